/*
 * Builds the three command-container requests, sends each through TComponent::Exchange and decodes
 * what comes back. Exchange raises on a missing or failed answer, so the code after it deals only
 * with successful ones, and the two queries check the exact length before they read any value.
 */
#include "padcom/CommandContainerComponent.h"

#include "base/Text.h"
#include "padcom/FeatureCommands.h"

#include <algorithm>

namespace kestrun {

namespace {

// An answer's values follow its id and result.
constexpr std::size_t kValues = 2;

} // namespace

void TCommandContainerComponent::Process(std::uint32_t flags, std::u16string_view fileName) const
{
    std::string name = Utf16ToAnsi(fileName);
    // Cut after the conversion, so the limit counts bytes of the narrow text and not UTF-16 units.
    if (name.size() > command_container::kFileNameLength) name.resize(command_container::kFileNameLength);
    TSspMessage request = Request(command_container::kProcessLength, command_container::kProcess);
    // The message id is in byte 0, the flags take bytes 1 to 4 and the name starts at byte 5.
    PutU32(Payload(request), 1, flags);
    std::copy(name.begin(), name.end(), Payload(request) + 5);
    Exchange(request, u"CcProcessCommandContainer");
}

TCommandContainerStatus TCommandContainerComponent::GetState() const
{
    constexpr std::u16string_view kName = u"CcGetState";
    TSspMessage request = Request(1, command_container::kGetState);
    const TSspMessage answer = Exchange(request, kName);
    // A longer answer is refused as well as a shorter one.
    NeedExactComponentPayload(answer, kValues + command_container::kStateValuesLength, ComponentPrefix(kName));
    // The values lie at bytes 2, 6 and 10 of the payload; the length check above keeps these reads
    // inside it.
    return {U32At(answer.Payload, kValues), U32At(answer.Payload, kValues + 4), U32At(answer.Payload, kValues + 8)};
}

std::u16string TCommandContainerComponent::GetErrorText() const
{
    constexpr std::u16string_view kName = u"CcGetErrorText";
    TSspMessage request = Request(1, command_container::kGetErrorText);
    const TSspMessage answer = Exchange(request, kName);
    NeedExactComponentPayload(answer, kValues + command_container::kErrorTextLength, ComponentPrefix(kName));
    const auto first = answer.Payload.begin() + kValues;
    // Without a zero byte find gives the end, so a text that fills its whole field is returned
    // complete.
    const auto last = std::find(first, answer.Payload.end(), 0);
    return AnsiToUtf16(std::string(first, last));
}

} // namespace kestrun
