/*
 * Compares, copies and fills raw byte buffers, reads and writes little-endian numbers and ANSI
 * text in them, and converts bytes to hex text and back. Offsets are signed and may lie outside a
 * buffer: Rest turns such an offset into 0 bytes left, on which the copies and accessors do
 * nothing or yield zero. The 16-bit and 32-bit accessors are built from the byte ones, so their
 * range check sits in one place. Hex parsing goes through HexPair, which throws on a bad digit.
 */
#include "base/ByteTools.h"

#include "base/Exceptions.h"
#include "base/Stream.h"
#include "base/StringList.h"
#include "base/Text.h"

#include <algorithm>
#include <cstring>

namespace kestrun {

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// The number of bytes from `index` to the end, 0 for an index outside.
std::size_t Rest(std::size_t size, int index)
{
    // The negative test comes first, since the cast would turn -1 into a huge index. With size 10,
    // index 4 leaves 6 bytes and index 10 leaves 0.
    if (index < 0 || static_cast<std::size_t>(index) >= size) return 0;
    return size - static_cast<std::size_t>(index);
}

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    // No digit has the value -1, so HexPair can tell a bad character from u'0'.
    return -1;
}

std::uint8_t HexPair(char16_t high, char16_t low)
{
    const int h = HexDigit(high);
    const int l = HexDigit(low);
    if (h < 0 || l < 0) {
        // The message shows both characters, even when only one of them is wrong.
        throw EConvertError(u"'$" + std::u16string{high, low} + u"' is not a valid integer value");
    }
    return static_cast<std::uint8_t>(h * 16 + l);
}

void AppendHex(std::u16string& text, std::uint8_t byte)
{
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0x0F]);
}

} // namespace

TBytes CreateByteArray(std::size_t length, std::uint8_t value)
{
    return TBytes(length, value);
}

TBytes ConcatBytes(TByteView first, TByteView second)
{
    TBytes out(first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

TBytes StringToWideBytes(std::u16string_view text)
{
    TBytes out;
    // Two bytes for each UTF-16 unit, low byte first, and two for the closing zero unit: "A"
    // becomes 41 00 00 00.
    out.reserve(text.size() * 2 + 2);
    for (const char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

int CopyBuffer(void* dst, int dstSize, const void* src, int srcSize)
{
    // Signed sizes: a negative one makes n negative, and nothing is copied.
    const int n = std::min(dstSize, srcSize);
    if (n <= 0 || dst == nullptr || src == nullptr) return 0;
    // memmove, so source and destination may overlap.
    std::memmove(dst, src, static_cast<std::size_t>(n));
    return n;
}

// Returns 0 for equal buffers, else the first differing byte of the second minus that of the
// first, modulo 256: 5 against 3 gives 254. Two different bytes never differ by a multiple of 256,
// so 0 always means equal. Both buffers must hold length bytes; nothing here checks it.
std::uint8_t CompareBuffers(const void* first, const void* second, std::size_t length)
{
    const auto* a = static_cast<const std::uint8_t*>(first);
    const auto* b = static_cast<const std::uint8_t*>(second);
    for (std::size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) return static_cast<std::uint8_t>(b[i] - a[i]);
    }
    return 0;
}

bool BytesEqual(TByteView first, TByteView second)
{
    return std::equal(first.begin(), first.end(), second.begin(), second.end());
}

// Compares what follows each offset; the tails must have the same length. Five bytes from offset 3
// and four bytes from offset 2 both leave 2 to compare. An offset outside its buffer counts as an
// empty tail, so two such offsets compare as equal.
bool BytesTailEqual(TByteView first, int firstOffset, TByteView second, int secondOffset)
{
    const std::size_t a = Rest(first.size(), firstOffset);
    const std::size_t b = Rest(second.size(), secondOffset);
    if (a != b) return false;
    return a == 0 || std::equal(first.end() - a, first.end(), second.end() - b);
}

bool BytesRangeEqual(TByteView first, int firstOffset, TByteView second, int count, int secondOffset)
{
    // Two empty buffers are equal whatever the offsets and count; the next line makes a single
    // empty one unequal even for a count of 0.
    if (first.empty() && second.empty()) return true;
    if (first.empty() || second.empty() || count < 0) return false;
    const auto n = static_cast<std::size_t>(count);
    if (Rest(first.size(), firstOffset) < n || Rest(second.size(), secondOffset) < n) {
        // An offset at the very end leaves room for a count of 0 only.
        if (n != 0) return false;
        return firstOffset >= 0 && secondOffset >= 0;
    }
    return std::equal(first.begin() + firstOffset, first.begin() + firstOffset + count, second.begin() + secondOffset);
}

int CopyBytes(TByteSpan dst, int dstIndex, int count, int srcIndex, TByteView src)
{
    if (count <= 0) return 0;
    // The count is cut to what the source still has and what the destination can take. A count of
    // 8 from index 2 of a 5-byte source copies 3 bytes, if the destination has room for them.
    const std::size_t n =
        std::min({static_cast<std::size_t>(count), Rest(src.size(), srcIndex), Rest(dst.size(), dstIndex)});
    if (n == 0) return 0;
    std::memmove(dst.data() + dstIndex, src.data() + srcIndex, n);
    return static_cast<int>(n);
}

int CopyBytes(TByteSpan dst, int dstIndex, int srcIndex, TByteView src)
{
    return CopyBytes(dst, dstIndex, static_cast<int>(Rest(src.size(), srcIndex)), srcIndex, src);
}

// Reads from the stream's current position into the room that bytes already has from offset on;
// the vector is never enlarged. Returns the number of bytes read, which can be less than count.
int ReadStreamToBytes(TStream& stream, TBytes& bytes, int offset, int count)
{
    if (count <= 0) return 0;
    const std::int64_t left = std::max<std::int64_t>(0, stream.Size() - stream.Position());
    const std::int64_t n = std::min<std::int64_t>({count, static_cast<std::int64_t>(Rest(bytes.size(), offset)), left});
    std::int64_t done = 0;
    while (done < n) {
        // Portions of at most 16 bytes: 40 bytes are read as 16, 16 and 8.
        const std::int64_t portion = std::min<std::int64_t>(16, n - done);
        const std::int64_t got = stream.Read(bytes.data() + offset + done, portion);
        // A read that delivers nothing ends the loop; what came before it stays in the buffer and
        // is counted.
        if (got <= 0) break;
        done += got;
    }
    return static_cast<int>(done);
}

int ReadStreamToBytes(const TSmartPointer<TStream>& stream, TBytes& bytes, int offset, int count)
{
    return ReadStreamToBytes(*stream, bytes, offset, count);
}

TBytes StreamToBytes(TStream& stream)
{
    // ReadAll measures what it reads before it takes the memory: a stream
    // (a file) past the bound of an item held in memory is refused from its
    // size, and a file stream names its file.
    stream.SetPosition(0);
    const std::int64_t size = stream.Size();
    TBytes out = stream.ReadAll();
    // Fewer bytes than the size measured beforehand is an error, so a caller never takes a
    // truncated content for the whole.
    if (static_cast<std::int64_t>(out.size()) < size) throw EReadError(u"Stream read error");
    return out;
}

TBytes StreamToBytes(const TSmartPointer<TStream>& stream)
{
    return StreamToBytes(*stream);
}

std::uint8_t GetBufferU8(TByteView buffer, int index)
{
    return Rest(buffer.size(), index) > 0 ? buffer[static_cast<std::size_t>(index)] : 0;
}

// Low byte first: 34 12 reads as 0x1234. Each byte is checked by itself, so at the last byte of a
// buffer the high half reads as 0 and the low half is still used.
std::uint16_t GetBufferU16(TByteView buffer, int index)
{
    return static_cast<std::uint16_t>(GetBufferU8(buffer, index) | (GetBufferU8(buffer, index + 1) << 8));
}

std::uint32_t GetBufferU32(TByteView buffer, int index)
{
    // Widened to unsigned before the shift, so that a set top bit does not land in a signed int's
    // sign.
    return static_cast<std::uint32_t>(GetBufferU16(buffer, index)) |
           (static_cast<std::uint32_t>(GetBufferU16(buffer, index + 2)) << 16);
}

// Returns the value written, or 0 when the index is outside; writing a 0 gives the same answer
// either way.
std::uint8_t SetBufferU8(TByteSpan buffer, int index, std::uint8_t value)
{
    if (Rest(buffer.size(), index) == 0) return 0;
    buffer[static_cast<std::size_t>(index)] = value;
    return value;
}

// The two bytes are checked apart: at the last index the low byte is written and the high one
// dropped. SetBufferU32 inherits this and can also write only part of its value.
void SetBufferU16(TByteSpan buffer, int index, std::uint16_t value)
{
    SetBufferU8(buffer, index, static_cast<std::uint8_t>(value & 0xFF));
    SetBufferU8(buffer, index + 1, static_cast<std::uint8_t>(value >> 8));
}

void SetBufferU32(TByteSpan buffer, int index, std::uint32_t value)
{
    SetBufferU16(buffer, index, static_cast<std::uint16_t>(value & 0xFFFF));
    SetBufferU16(buffer, index + 2, static_cast<std::uint16_t>(value >> 16));
}

std::u16string GetBufferAnsiString(TByteView buffer, int index, int count)
{
    if (count <= 0) return {};
    const std::size_t n = std::min(Rest(buffer.size(), index), static_cast<std::size_t>(count));
    if (n == 0) return {};
    const auto* begin = reinterpret_cast<const char*>(buffer.data() + index);
    std::string_view bytes(begin, n);
    const std::size_t zero = bytes.find('\0');
    // The text ends at the first zero byte, so a zero-padded field yields only its text; a field
    // without a zero is taken up to n bytes.
    if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
    return AnsiToUtf16(bytes);
}

std::u16string GetBufferAnsiString(TByteView buffer, int index)
{
    return GetBufferAnsiString(buffer, index, static_cast<int>(Rest(buffer.size(), index)));
}

void SetBufferAnsiString(TByteSpan buffer, int index, std::u16string_view text, int count)
{
    if (count <= 0) return;
    const std::string bytes = Utf16ToAnsi(text);
    // The limit counts converted ANSI bytes, not characters. No closing zero is written and the
    // rest of the field keeps its old bytes, so a shorter text over a longer one needs the field
    // cleared first.
    const std::size_t n = std::min({Rest(buffer.size(), index), static_cast<std::size_t>(count), bytes.size()});
    if (n > 0) std::memcpy(buffer.data() + index, bytes.data(), n);
}

int CopyStringToBuffer(TByteSpan buffer, int index, int count, int startChar, std::u16string_view text)
{
    if (count <= 0) return 0;
    const std::size_t n =
        std::min({static_cast<std::size_t>(count), Rest(text.size(), startChar), Rest(buffer.size(), index)});
    for (std::size_t i = 0; i < n; ++i) {
        // Keeps the low byte of each unit without a code page conversion, unlike
        // SetBufferAnsiString: U+0141 is stored as 0x41.
        buffer[static_cast<std::size_t>(index) + i] =
            static_cast<std::uint8_t>(text[static_cast<std::size_t>(startChar) + i] & 0xFF);
    }
    return static_cast<int>(n);
}

int CopyStringToBuffer(TByteSpan buffer, int index, int startChar, std::u16string_view text)
{
    return CopyStringToBuffer(buffer, index, static_cast<int>(Rest(text.size(), startChar)), startChar, text);
}

// Puts one decimal digit into each nibble, the lowest digit in the lowest nibble: 1234 becomes
// 0x1234. Zero and negative values give 0. Only eight digits fit, so 123456789 loses its leading 1
// and becomes 0x23456789. From 80000000 on the top bit is set and the result is negative.
std::int32_t IntToBcd(std::int32_t value)
{
    if (value <= 0) return 0;
    std::uint32_t result = 0;
    for (int shift = 0; shift < 32 && value > 0; shift += 4) {
        result |= static_cast<std::uint32_t>(value % 10) << shift;
        value /= 10;
    }
    return static_cast<std::int32_t>(result);
}

std::int32_t BcdToInt(std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    std::int64_t result = 0;
    for (int shift = 28; shift >= 0; shift -= 4) {
        // Goes from the top nibble down, so 0x1234 gives 1234. A nibble above 9 is not refused but
        // counts with its full value: 0x1A gives 1 * 10 + 10 = 20.
        result = result * 10 + ((bits >> shift) & 0x0F);
    }
    // Nibbles above 9 can push eight digits past the 32-bit range.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(result));
}

std::u16string BytesToHex(const void* address, std::size_t count, bool withBlanks)
{
    if (address == nullptr) return {};
    return BytesToHex(TByteView(static_cast<const std::uint8_t*>(address), count), withBlanks);
}

std::u16string BytesToHex(TByteView bytes, bool withBlanks)
{
    std::u16string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The blank goes before every byte but the first, so the text has none at its ends: 0A FF.
        if (withBlanks && i > 0) text.push_back(u' ');
        AppendHex(text, bytes[i]);
    }
    return text;
}

void BytesToHex(TByteView bytes, int start, int count, std::u16string& text, bool withBlanks)
{
    if (count <= 0) return;
    const std::size_t n = std::min(Rest(bytes.size(), start), static_cast<std::size_t>(count));
    // Appends to what text already holds, without a blank between the old and the new part.
    text += BytesToHex(bytes.subspan(static_cast<std::size_t>(std::max(start, 0)), n), withBlanks);
}

std::u16string BytesToHexPlain(TByteView bytes)
{
    return BytesToHex(bytes, false);
}

TSmartPointer<TStringList> BytesToHexLines(TByteView bytes, int width)
{
    auto lines = MakeSmart<TStringList>();
    // A byte takes three characters, two digits and a blank; a narrower line could hold none.
    if (width < 3) return lines;
    std::u16string line;
    for (const std::uint8_t b : bytes) {
        // The blank counts towards the width although Trim removes it at the line's end. With
        // width 8 the line grows to 3 and then 6; only 2 characters are left, so the third byte
        // starts a new line.
        if (width - static_cast<int>(line.size()) < 3) {
            lines->Add(Trim(line));
            line.clear();
        }
        AppendHex(line, b);
        line.push_back(u' ');
    }
    // A line is closed only when another byte follows, so the last one, full or not, is added
    // here.
    if (!line.empty()) lines->Add(Trim(line));
    return lines;
}

TBytes HexToBytes(std::u16string_view text)
{
    std::u16string even;
    // An odd number of digits is read as if a zero stood in front: "ABC" gives 0A BC. Blanks are
    // not skipped here; they throw as any other non-digit does.
    if (text.size() % 2 != 0) even.push_back(u'0');
    even += text;
    TBytes out;
    out.reserve(even.size() / 2);
    for (std::size_t i = 0; i + 1 < even.size(); i += 2)
        out.push_back(HexPair(even[i], even[i + 1]));
    return out;
}

TBytes SpacedHexToBytes(std::u16string_view text)
{
    TBytes out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == u' ') {
            ++i;
            continue;
        }
        // A single digit left at the end is dropped: "12 3" gives only 12. A blank inside a pair,
        // as in "1 2", throws instead.
        if (i + 1 >= text.size()) break;
        out.push_back(HexPair(text[i], text[i + 1]));
        i += 2;
    }
    return out;
}

// Each pair becomes one character with a code from 0 to 255: "4142" gives "AB". An odd last digit
// is ignored, where HexToBytes would pad the text.
std::u16string HexToText(std::u16string_view text)
{
    std::u16string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(HexPair(text[i], text[i + 1]));
    return out;
}

namespace {

void Dump(const TLoggerPtr& logger, TByteView bytes, bool withAscii, const TSourceLocation& location,
          std::size_t offset = 0)
{
    // A dump is made only when it reaches a destination.
    if (logger.IsNull() || bytes.empty() || !logger->Receives()) return;
    // The width of a full row with a four-digit offset: 7 for "[0000] ", 32 digits, 14 single
    // blanks and the double one in the middle. A shorter last row is padded to it, so that its
    // text column lines up.
    constexpr std::size_t kHexWidth = 55;
    auto startLine = [](std::size_t offset) { return u"[" + IntToHex(offset, 4) + u"] "; };
    std::u16string hex = startLine(offset);
    std::u16string ascii;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        AppendHex(hex, b);
        // Bytes below 16, among them tab, line feed and carriage return, show as dots, so that
        // they cannot break the row.
        ascii.push_back(b < 16 ? u'.' : static_cast<char16_t>(b));
        // Leaves before any separator is added; the last row is printed after the loop. Exactly 16
        // bytes thus give one row and no empty second one.
        if (i + 1 == bytes.size()) break;
        if ((i + 1) % 16 == 0) {
            logger->PrintLn(withAscii ? hex + u" " + ascii : hex, location);
            // The label is that of the next byte: with offset 0x20, the row after i = 15 starts at
            // 0x30.
            hex = startLine(offset + i + 1);
            ascii.clear();
        } else if ((i + 1) % 8 == 0) {
            hex += u"  ";
            ascii.push_back(u' ');
        } else {
            hex.push_back(u' ');
        }
    }
    if (withAscii) {
        if (hex.size() < kHexWidth) hex.append(kHexWidth - hex.size(), u' ');
        logger->PrintLn(hex + u" " + ascii, location);
    } else {
        logger->PrintLn(hex, location);
    }
}

} // namespace

void LogHexDump(const TLoggerPtr& logger, const void* address, std::size_t count, const TSourceLocation& location)
{
    if (address == nullptr) return;
    Dump(logger, TByteView(static_cast<const std::uint8_t*>(address), count), true, location);
}

void LogHexDump(const TLoggerPtr& logger, TByteView bytes, const TSourceLocation& location)
{
    Dump(logger, bytes, true, location);
}

// The offset changes only the row labels; the dump still starts at the first byte of the view.
void LogHexDumpAt(const TLoggerPtr& logger, TByteView bytes, std::size_t offset, const TSourceLocation& location)
{
    Dump(logger, bytes, true, location, offset);
}

void LogHexDump(const TLoggerPtr& logger, TByteView bytes, int count, const TSourceLocation& location)
{
    if (count <= 0) return;
    // A count past the end is cut to the view's size. Unlike the other overloads, this one prints
    // the hex digits without the text column.
    Dump(logger, bytes.first(std::min(bytes.size(), static_cast<std::size_t>(count))), false, location);
}

} // namespace kestrun
