/*
 * Builds a byte sequence by layering small writers: tagged forms call the raw ones, and those all
 * end in Write, which appends to m_stream. Numbers, byte strings and registers put a marker byte
 * first, and WriteNumber also encodes the length of a byte string and the two numbers of a
 * pointer. The stream may be shared with other holders, so what they do to its content or position
 * affects the next write. The finished bytes are taken out with ToBytes or one of the two CopyTo
 * forms. Nothing here locks, so calls on one writer must not overlap.
 */
#include "padcom/QelJxStreamWriter.h"

#include "base/ByteTools.h"
#include "base/Exceptions.h"
#include "base/Text.h"

#include <algorithm>

namespace kestrun {

namespace {

// Takes a 64-bit value so that register ids and path sizes both fit without narrowing. Being
// noreturn, it can stand as the whole body of a range check.
[[noreturn]] void RaiseWithNumber(const char* text, std::uint64_t value)
{
    throw Exception(AsciiToUtf16(text) + UIntToStr(value));
}

} // namespace

TQelJxStreamWriter::TQelJxStreamWriter(TLoggerPtr logger)
    : m_stream(MakeSmart<TMemoryStream>()), m_logger(std::move(logger))
{
}

// Writes go to wherever the given stream is currently positioned; nothing is rewound or cleared
// here.
TQelJxStreamWriter::TQelJxStreamWriter(TSmartPointer<TStream> stream, TLoggerPtr logger)
    : m_stream(std::move(stream)), m_logger(std::move(logger))
{
}

TQelJxStreamWriter& TQelJxStreamWriter::Clear()
{
    // A new stream is put in place instead of truncating the old one, so other holders of the old
    // stream keep its content and no longer see this writer's output.
    m_stream = MakeSmart<TMemoryStream>();
    return *this;
}

std::vector<std::uint8_t> TQelJxStreamWriter::ToBytes()
{
    return StreamToBytes(m_stream);
}

std::size_t TQelJxStreamWriter::CopyTo(std::span<std::uint8_t> bytes, std::size_t index, std::size_t count)
{
    // This check also protects the subtraction below: with an index beyond the end, bytes.size() -
    // index would wrap to a huge unsigned number and the copy would run out of the array.
    if (index >= bytes.size()) return 0;
    const std::vector<std::uint8_t> own = ToBytes();
    // The smallest of request, content and room wins. With count 10, 4 bytes in the stream and
    // index 1 in an array of 3, the result is min(10, 4, 2) = 2.
    const std::size_t n = std::min({count, own.size(), bytes.size() - index});
    std::copy_n(own.begin(), n, bytes.begin() + static_cast<std::ptrdiff_t>(index));
    return n;
}

TQelJxStreamWriter& TQelJxStreamWriter::CopyTo(const TSmartPointer<TStream>& destination, std::int64_t offset,
                                               std::int64_t reservedLength)
{
    if (destination.IsNull()) throw Exception(u"TQelJxStreamWriter.CopyTo: Destination stream is null!");
    // All three checks come before the destination is moved or written, so a refused copy leaves
    // it as it was. The whole reserved region must already exist; the copy does not grow the
    // destination to make room.
    if (destination->Size() < offset + reservedLength)
        throw Exception(u"TQelJxStreamWriter.CopyTo: Destination stream is too short!");
    // The limit is the reserved length, not the room left in the destination: 10 bytes fit a
    // region of 16 but are refused for one of 8, even if more bytes follow it.
    if (m_stream->Size() > reservedLength)
        throw Exception(u"TQelJxStreamWriter.CopyTo: Src does not fit into reserved space!");
    destination->SetPosition(offset);
    // The count 0 stands for the whole source from its start, wherever the writer's own position
    // is. An empty writer skips the call and changes no byte.
    if (m_stream->Size() > 0) destination->CopyFrom(*m_stream, 0);
    destination->Seek(0, TSeekOrigin::soEnd);
    return *this;
}

TQelJxStreamWriter& TQelJxStreamWriter::Write(const void* buffer, std::size_t count)
{
    // An empty span may carry a null data pointer, so a count of 0 returns before the stream sees
    // the pointer.
    if (count > 0) m_stream->WriteBuffer(buffer, static_cast<std::int64_t>(count));
    return *this;
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteRaw(std::span<const std::uint8_t> bytes)
{
    return Write(bytes.data(), bytes.size());
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteRawU8(std::uint8_t value)
{
    return Write(&value, 1);
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteRawU16(std::uint16_t value)
{
    // Shifting fixes the low byte first whatever the byte order of the host: 0x0302 is written as
    // 02 03.
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    return Write(bytes, sizeof bytes);
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteRawU32(std::uint32_t value)
{
    // Same order over four bytes: 0x07060504 becomes 04 05 06 07.
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return Write(bytes, sizeof bytes);
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteU8(std::uint8_t value)
{
    return WriteRawU8(0x00).WriteRawU8(value);
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteU16(std::uint16_t value)
{
    return WriteRawU8(0x01).WriteRawU16(value);
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteU32(std::uint32_t value)
{
    return WriteRawU8(0x02).WriteRawU32(value);
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteNumber(std::uint32_t value)
{
    // The limits decide the width: 255 takes one byte after its tag, 256 and 65535 take two, 65536
    // takes four. So 300 is written as 01 2C 01.
    if (value < 256) return WriteU8(static_cast<std::uint8_t>(value));
    if (value > 65535) return WriteU32(value);
    return WriteU16(static_cast<std::uint16_t>(value));
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteBytes(std::span<const std::uint8_t> bytes)
{
    WriteRawU8(0x04);
    // The length is itself a tagged number, so its own size varies: 3 bytes are announced as 00
    // 03, 300 bytes as 01 2C 01.
    WriteNumber(static_cast<std::uint32_t>(bytes.size()));
    return WriteRaw(bytes);
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteString(const std::u16string& value)
{
    // Conversion comes first because the length must count the encoded bytes, not the UTF-16 units
    // of the text.
    const std::string ansi = Utf16ToAnsi(value);
    return WriteBytes(std::span(reinterpret_cast<const std::uint8_t*>(ansi.data()), ansi.size()));
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteRegisterBool(std::uint32_t id)
{
    if (id > 7) RaiseWithNumber("Bool register id is too high: ", id);
    // Ids 0 to 7 become 1 to 8, just below the int registers, which take 9 to 16. The range check
    // keeps the two groups from overlapping under their common first byte.
    return WriteRawU8(0x10).WriteRawU8(static_cast<std::uint8_t>(id + 1));
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteRegisterInt(std::uint32_t id)
{
    if (id > 7) RaiseWithNumber("Int register id is too high: ", id);
    return WriteRawU8(0x10).WriteRawU8(static_cast<std::uint8_t>(id + 9));
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteRegisterUser(std::uint32_t id, std::uint32_t dereferenceCount)
{
    // The count is added to the tag 0x10, so 15 gives 0x1F; 16 would give 0x20 and leave the tag
    // range of user registers.
    if (dereferenceCount > 15) RaiseWithNumber("Dereference count have to be less then 16: ", dereferenceCount);
    return WriteRawU8(static_cast<std::uint8_t>(0x10 + dereferenceCount))
        .WriteRawU8(static_cast<std::uint8_t>((id + 17) & 0xFF));
}

TQelJxStreamWriter& TQelJxStreamWriter::WritePointer(bool relative, bool secondFlag, std::uint32_t firstNumber,
                                                     std::uint32_t secondNumber, std::uint8_t kind,
                                                     std::span<const std::uint16_t> path)
{
    // The count is one byte: a longer path would leave elements the pad
    // reads as the next values.
    if (path.size() > 255) RaiseWithNumber("a Pointer path has at most 255 elements: ", path.size());
    // The kind keeps its low four bits, in the upper half of the byte, which leaves the low bits
    // free for the two flags: kind 15 with both flags gives 0xF0 | 1 | 2 = 0xF3.
    auto flags = static_cast<std::uint8_t>((kind << 4) & 0xFF);
    if (relative) flags |= 1;
    if (secondFlag) flags |= 2;
    WriteRawU8(0x03).WriteRawU8(flags);
    WriteNumber(firstNumber).WriteNumber(secondNumber);
    WriteRawU8(static_cast<std::uint8_t>(path.size()));
    if (!relative && path.empty()) throw Exception(u"an absolute Pointer needs at least one path element!");
    for (std::uint16_t element : path)
        WriteRawU16(element);
    return *this;
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteCommand(TDialogAluOpcode opcode)
{
    // The enum type of the opcode selects the overload and with it the group byte, so a caller
    // cannot pair an opcode with the wrong group. SPAC_ADD gives 00 01, the same bytes as
    // WriteU8(1); the place in the script must tell them apart.
    return WriteRawU8(DCG_ALU).WriteRawU8(opcode);
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteCommand(TDialogMetaOpcode opcode)
{
    return WriteRawU8(DCG_META).WriteRawU8(opcode);
}

TQelJxStreamWriter& TQelJxStreamWriter::WriteCommand(TDialogToolsOpcode opcode)
{
    return WriteRawU8(DCG_TOOLS).WriteRawU8(opcode);
}

} // namespace kestrun
