// Reads arbitrary bytes as a command container and as a chain of them: "cc
// dump", "cc dump combined" and the header rewrite of "cc combine commands"
// may refuse damaged input with one of our exceptions, nothing else; no read
// may leave the stream and no chain may run for ever.
#include "archive/CommandContainer.h"
#include "base/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace kestrun;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    TMemoryStream stream(bytes);
    try {
        const cc::TContainerDump dump = cc::DumpContainer(stream);
        if (dump.header.size < 48 || dump.remainingHeader.size() + 48 + dump.data.size() != size) std::abort();
    } catch (const Exception&) {
    }
    try {
        const auto headers = cc::DumpCombined(stream);
        // Every header starts past the previous one, so a chain holds at most
        // one header per 48 bytes.
        if (headers.size() > size / 48) std::abort();
    } catch (const Exception&) {
    }
    try {
        const auto rewritten = cc::RewriteContainerHeader(stream, 0x12345678);
        if (rewritten->Size() != static_cast<std::int64_t>(size)) std::abort();
        const cc::TContainerDump again = cc::DumpContainer(*rewritten);
        if (!again.CheckSumMatches() || again.header.nextHeader != 0x12345678) std::abort();
    } catch (const Exception&) {
    }
    return 0;
}
