// Feeds arbitrary bytes to both touch configuration record readers. A record
// either reads or raises one of the readers' own texts (too short, unknown
// filter type); a struct that was read writes back or is refused as too
// large, and what it writes reads back to the same struct unless the record
// now ends before a field that lay past the walk's end.
#include "base/Exceptions.h"
#include "base/Text.h"
#include "pad_commands/TouchConfiguration.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool StartsWith(const kestrun::Exception& e, std::u16string_view prefix)
{
    return e.Message().rfind(prefix, 0) == 0;
}

bool ReadFailure(const kestrun::Exception& e)
{
    return StartsWith(e, u"Touch configuration record too short: ") || StartsWith(e, u"Filter type is unknown: ");
}

template <class TParse, class TGenerate>
void RoundTrip(kestrun::TByteView bytes, TParse parse, TGenerate generate)
{
    kestrun::TCommandVariablePtr parsed;
    try {
        parsed = parse(bytes);
    } catch (const kestrun::Exception& e) {
        if (!ReadFailure(e)) std::abort();
        return;
    }
    kestrun::TBytes written;
    try {
        written = generate(*parsed);
    } catch (const kestrun::Exception& e) {
        if (!StartsWith(e, u"Touch configuration record passes ")) std::abort();
        return;
    }
    try {
        if (parse(written)->ValueToString() != parsed->ValueToString()) std::abort();
    } catch (const kestrun::Exception& e) {
        if (!StartsWith(e, u"Touch configuration record too short: ")) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrun::touch;
    const kestrun::TByteView bytes(data, size);
    RoundTrip(bytes, ParseRecord1, GenerateRecord1);
    RoundTrip(bytes, ParseRecord2, GenerateRecord2);
    return 0;
}
