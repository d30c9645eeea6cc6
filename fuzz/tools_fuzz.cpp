// Feeds arbitrary bytes to the text parsers of the runtime (hex text, heap
// paths, enclosed texts, splitting, hardware ids, string-list lines) and to
// the reassembly ring: bad input may raise one of our exceptions, nothing
// else, and no operation may touch memory outside its buffers.
#include "base/Exceptions.h"
#include "base/MyTools.h"
#include "base/RandomWriteFifo.h"
#include "base/StringList.h"
#include "base/Text.h"
#include "serial/ComPortInformation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace kestrun;

void Texts(const std::u16string& text)
{
    try {
        HexToBytes(text);
    } catch (const EConvertError&) {
    }
    try {
        SpacedHexToBytes(text);
    } catch (const EConvertError&) {
    }
    try {
        HexToText(text);
    } catch (const EConvertError&) {
    }
    TStringList list;
    try {
        SplitVariablePath(text, list);
    } catch (const EArgumentException&) {
    }
    try {
        ExtractEnclosed(text, u"(", u")", list);
    } catch (const Exception&) {
    }
    try {
        ExtractEnclosed(text, u"<<", u">", list);
    } catch (const Exception&) {
    }

    // Splitting without trimming loses nothing but the delimiters.
    SplitString(text, u";", list, false);
    std::u16string joined;
    for (int i = 0; i < list.Count(); ++i)
        joined += (i ? u";" : u"") + list[i];
    if (text.size() > 1 && joined != text && joined + u";" != text) std::abort();
    SplitStringLimited(u",", text, static_cast<int>(text.size() % 4) - 1);

    std::u16string bus;
    std::uint32_t vid, pid;
    ParseHardwareId(text, bus, vid, pid);
    if (vid > 0xFFFF || pid > 0xFFFF) std::abort();

    list.SetText(text);
    TStringList again;
    again.SetText(list.Text());
    if (again.Count() != list.Count()) std::abort();
    list.SetNameValueSeparator(u':');
    list.Values(u"FileLogger.Enabled");
}

// Each 4-byte step: operation, offset, count, data index.
void Ring(const std::uint8_t* data, std::size_t size)
{
    TRandomWriteFifo fifo(1 + data[0] % 64, MakeSmart<TSilentLogger>());
    TBytes block(32);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i);
    TBytes out(40);
    for (std::size_t i = 1; i + 3 < size; i += 4) {
        const int offset = static_cast<std::int8_t>(data[i + 1]);
        const int count = data[i + 2] % 48;
        const int index = data[i + 3] % 40;
        if (data[i] % 3 == 0) {
            const int popped = fifo.Pop(out, index, count);
            if (popped < 0 || popped > count) std::abort();
        } else if (data[i] % 3 == 1) {
            const int stored = fifo.Push(offset, block, count, index);
            if (stored < 0 || stored > count) std::abort();
        } else {
            const int region = fifo.GetFirstRegionSize();
            if (region < 0 || region > fifo.Size()) std::abort();
        }
        if (fifo.ReadPointer() < 0 || fifo.ReadPointer() >= fifo.Size()) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 0x80) {
        Ring(data, size);
    } else {
        Texts(AnsiToUtf16(std::string(reinterpret_cast<const char*>(data) + 1, size - 1)));
    }
    return 0;
}
