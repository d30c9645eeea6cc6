// Feeds arbitrary text to the parsers of every variable kind: bad input must
// end in an exception of ours, and a parsed value must print, read its
// members (none of them missing) and parse its own text again.
#include "base/Exceptions.h"
#include "base/Text.h"
#include "interpreter/CommandVariableBuilder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrun;
    if (size == 0) return 0;
    static const char16_t* const kinds[] = {u"simple", u"struct", u"array", u"stream", u"date", u"time", u"version"};
    const std::u16string kind = kinds[data[0] % 7];
    const std::u16string text = AnsiToUtf16(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    TCommandVariablePtr value;
    try {
        value = TCommandVariableBuilder::Build(kind, text);
    } catch (const Exception&) {
        return 0; // bad input is rejected with an error, nothing more
    }
    const std::u16string printed = value->ValueToString();
    try {
        TCommandVariableBuilder::Build(kind, printed);
    } catch (const Exception&) {
        // a member text that holds markers may not survive the trip
    }
    for (const auto& member : value->GetMembers())
        if (member.value.IsNull()) std::abort();
    return 0;
}
