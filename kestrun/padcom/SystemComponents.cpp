/*
 * Carries out each call as one request and one answer: parameters are written behind the message
 * id in byte 0, the answer's length is checked, and its values are read from byte 2 on. Exchange
 * judges the result for all methods but the dialog search, which uses Send and makes its own
 * checks. A length check has to come before each read of a value, so that a short answer raises an
 * exception instead of being read past its end.
 */
#include "padcom/SystemComponents.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <string>

namespace kestrun {

namespace {

// An answer's values follow its id and result.
constexpr std::size_t kValues = 2;
// The answer of a single 32-bit value.
constexpr std::size_t kU32Answer = kValues + 4;

} // namespace

std::uint32_t TRamComponent::CurrentFreeSpaceGet(std::uint32_t granularity) const
{
    constexpr std::u16string_view kName = u"RamCurrentFreeSpaceGet";
    TSspMessage request = Request(ram::kCurrentFreeSpaceGetLength, ram::kCurrentFreeSpaceGet);
    PutU32(Payload(request), 1, granularity);
    const TSspMessage answer = Exchange(request, kName);
    // The answer has exactly this length; a longer one is refused as well.
    NeedExactComponentPayload(answer, kU32Answer, ComponentPrefix(kName));
    return U32At(answer.Payload, kValues);
}

// Checks the length twice, because the announced count can be read only once the ten bytes of id,
// result, address and length are known to be there. An answer of 14 bytes passes the first check,
// but if it announces 16 bytes of data it needs 10 + 16 = 26 and is refused.
std::vector<std::uint8_t> TRamComponent::Read(std::uint32_t address, std::uint32_t length) const
{
    constexpr std::u16string_view kName = u"RamRead";
    constexpr std::size_t kHeader = kValues + ram::kReadValuesHeader;
    TSspMessage request = Request(ram::kReadLength, ram::kRead);
    PutU32(Payload(request), 1, address);
    PutU32(Payload(request), 5, length);
    const TSspMessage answer = Exchange(request, kName);
    const std::u16string prefix = ComponentPrefix(kName);
    NeedComponentPayload(answer, kHeader, prefix);
    // The data the answer announces must all be there.
    const std::uint32_t count = U32At(answer.Payload, kValues + 4);
    NeedComponentPayload(answer, kHeader + count, prefix);
    // The count is the answer's, not `length`, so the caller may get fewer or more bytes than it
    // asked for. Bytes after the announced ones are dropped.
    const auto first = answer.Payload.begin() + kHeader;
    return {first, first + count};
}

std::uint32_t TCpuComponent::TicksPerSecondGet() const
{
    constexpr std::u16string_view kName = u"CpuCurrentTicksPerSecondGet";
    TSspMessage request = Request(1, cpu::kTicksPerSecondGet);
    const TSspMessage answer = Exchange(request, kName);
    // This is a minimum only: bytes after the sixth are ignored, unlike in the exact check of the
    // free RAM.
    NeedComponentPayload(answer, kU32Answer, ComponentPrefix(kName));
    return U32At(answer.Payload, kValues);
}

void TCpuComponent::TicksPerSecondSet(std::uint32_t ticks) const
{
    TSspMessage request = Request(cpu::kTicksPerSecondSetLength, cpu::kTicksPerSecondSet);
    // The ticks fill bytes 1 to 4; the rest of the request stays zero.
    PutU32(Payload(request), 1, ticks);
    Exchange(request, u"CpuCurrentTicksPerSecondSet");
}

// The order of the checks decides which text a failure gets. An error answer may consist of id and
// result alone, so the six bytes of a full answer are demanded only after the result has proved to
// be a success: the answer {16, 16} is reported as a dialog not found, not as too short.
std::uint32_t TGuiComponent::DialogIdGet(std::uint8_t type, std::u16string_view name) const
{
    const std::u16string prefix = u"GuiGetDialogId: ";
    const std::u16string dialog = std::u16string(name) + u"[" + UIntToStr(type) + u"]";
    TSspMessage request = Request(gui::kDialogIdGetLength, gui::kDialogIdGet);
    Payload(request)[1] = type;
    PutAsciiText(Payload(request), 2, name, gui::kDialogNameLength);
    // Comes after Request, which throws for a component id beyond 127, so no search is logged that
    // could not be sent.
    LogText(u"Gui[" + IntToStr(ComponentId()) + u"] searching " + dialog);

    // This component's answers are judged by their own texts, not the
    // common ones of Exchange.
    const TSspMessage answer = Send(request);
    if (!answer.Header.IsValid) throw Exception(prefix + u"SspReceive failed!");
    NeedComponentPayload(answer, 1, prefix);
    if (answer.Payload[0] != gui::kDialogIdGet)
        throw Exception(prefix + u"unknown message id received: " + UIntToStr(answer.Payload[0]));
    NeedComponentPayload(answer, kValues, prefix);
    const std::uint8_t result = answer.Payload[1];
    // The component id in this text is the one in the answer's header, not this object's own.
    if (result != CPR_SUCCESS)
        throw Exception(prefix + u"dialog type: " + UIntToStr(type) + u" name: \"" + std::u16string(name) +
                        u"\" not found component id: " + IntToStr(answer.Header.SspHeader.ComponentId) + u" error: " +
                        GuiResultToText(result, true));
    NeedComponentPayload(answer, kU32Answer, prefix);
    const std::uint32_t id = U32At(answer.Payload, kValues);
    LogText(dialog + u" id = " + UIntToStr(id));
    return id;
}

void TComponentContainer::ComponentActiveSet(std::uint32_t componentId, bool active) const
{
    TSspMessage request =
        Request(component_container::kComponentActiveSetLength, component_container::kComponentActiveSet);
    // The state goes before the component id, and off has a code of its own, 2 and not 0. The id
    // here is plain data, so it may exceed the 127 that limits the component a request is
    // addressed to.
    PutU32(Payload(request), 1, active ? component_container::kActive : component_container::kInactive);
    PutU32(Payload(request), 5, componentId);
    Exchange(request, u"ComponentContainerComponentActiveSet");
}

} // namespace kestrun
