#pragma once
// Byte buffers as pad reports, messages, file blocks and keys use them, and
// their hex text. Two forms occur: TBytes, a growable array, and views
// (std::span) on bytes owned elsewhere. Every operation that takes an index
// clips to the buffer: it never touches a byte outside it, and a negative
// index or count acts as an empty range.

#include "base/Logger.h"
#include "base/SmartPointer.h"

#include "base/SourceLocation.h"
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

class TStream;
class TStringList;

using TBytes = std::vector<std::uint8_t>;
using TByteView = std::span<const std::uint8_t>;
using TByteSpan = std::span<std::uint8_t>;

// Filling, copying, comparing.
TBytes CreateByteArray(std::size_t length, std::uint8_t value);
TBytes ConcatBytes(TByteView first, TByteView second);
// UTF-16 LE units of the text and two zero bytes (2 * length + 2 bytes).
TBytes StringToWideBytes(std::u16string_view text);
// Copies min(dstSize, srcSize) bytes when above 0; returns that number.
int CopyBuffer(void* dst, int dstSize, const void* src, int srcSize);
// 0 when equal over `length`; else (second - first) at the first difference
// as an 8-bit value, never 0.
std::uint8_t CompareBuffers(const void* first, const void* second, std::size_t length);
bool BytesEqual(TByteView first, TByteView second);
// The parts from the offsets to the ends have the same length and bytes.
bool BytesTailEqual(TByteView first, int firstOffset, TByteView second, int secondOffset);
// True when both are empty; false when one is empty or holds fewer than
// `count` bytes from its offset; else whether the `count` bytes are equal.
bool BytesRangeEqual(TByteView first, int firstOffset, TByteView second, int count, int secondOffset);
// Copies min(count, rest of the source, room of the destination) bytes;
// returns the number copied.
int CopyBytes(TByteSpan dst, int dstIndex, int count, int srcIndex, TByteView src);
int CopyBytes(TByteSpan dst, int dstIndex, int srcIndex, TByteView src);
// Reads from the stream's position into `bytes` at `offset`, clipped to the
// room in the array and the bytes left in the stream, in portions of at most
// 16 bytes until done or a read returns 0. Returns the number read.
int ReadStreamToBytes(TStream& stream, TBytes& bytes, int offset, int count);
int ReadStreamToBytes(const TSmartPointer<TStream>& stream, TBytes& bytes, int offset, int count);
// The whole stream from position 0 (a short read raises EReadError; a stream
// past the bound of an item held in memory, base/HeldItemBound.h, is refused
// from its size with EStreamError before the memory is taken).
TBytes StreamToBytes(TStream& stream);
TBytes StreamToBytes(const TSmartPointer<TStream>& stream);

// Little-endian numbers in report buffers; bytes beyond the buffer read as
// 0 and are not written.
std::uint8_t GetBufferU8(TByteView buffer, int index);
std::uint16_t GetBufferU16(TByteView buffer, int index);
std::uint32_t GetBufferU32(TByteView buffer, int index);
// Returns the byte written, or 0 when the index lies outside.
std::uint8_t SetBufferU8(TByteSpan buffer, int index, std::uint8_t value);
void SetBufferU16(TByteSpan buffer, int index, std::uint16_t value);
void SetBufferU32(TByteSpan buffer, int index, std::uint32_t value);

// 8-bit texts in report buffers (the 8-bit code page; the pads use ASCII).
// At most `count` bytes from `index`, cut before the first zero byte.
std::u16string GetBufferAnsiString(TByteView buffer, int index, int count);
std::u16string GetBufferAnsiString(TByteView buffer, int index);
// Writes at most `count` bytes of the text from `index`, no further than
// the buffer's end; no terminating zero, later bytes stay as they were.
void SetBufferAnsiString(TByteSpan buffer, int index, std::u16string_view text, int count);
// The low byte of each UTF-16 unit from `startChar`, at most `count` units;
// returns the number copied.
int CopyStringToBuffer(TByteSpan buffer, int index, int count, int startChar, std::u16string_view text);
int CopyStringToBuffer(TByteSpan buffer, int index, int startChar, std::u16string_view text);

// Packed decimal, lowest digit in the lowest nibble. 0 and negative values
// give 0; only the lowest eight digits of larger values fit.
std::int32_t IntToBcd(std::int32_t value);
std::int32_t BcdToInt(std::int32_t value);

// Hex text: two upper-case digits per byte, optionally one blank between.
std::u16string BytesToHex(const void* address, std::size_t count, bool withBlanks);
std::u16string BytesToHex(TByteView bytes, bool withBlanks = true);
// Appends the hex of `count` bytes from `start` (clipped) to `text`.
void BytesToHex(TByteView bytes, int start, int count, std::u16string& text, bool withBlanks);
std::u16string BytesToHexPlain(TByteView bytes);
// Lines of at most `width` characters ("XX " per byte, trimmed); a new line
// starts when fewer than 3 characters are left. No lines for width < 3.
TSmartPointer<TStringList> BytesToHexLines(TByteView bytes, int width);
// A text of odd length gets a leading "0"; each pair is one byte. A pair
// that is no hex number raises EConvertError.
TBytes HexToBytes(std::u16string_view text);
// Blanks are skipped, each other pair is one byte; one digit left at the end
// is ignored.
TBytes SpacedHexToBytes(std::u16string_view text);
// Each pair of hex digits is one character of that code; one digit left at
// the end is ignored.
std::u16string HexToText(std::u16string_view text);

// Hex dumps with PrintLn, 16 bytes a line: "[offset] hex  ascii". Bytes
// below 16 show as "." in the ASCII column. A null logger writes nothing.
// The lines carry the caller's location.
void LogHexDump(const TLoggerPtr& logger, const void* address, std::size_t count,
                const TSourceLocation& location = TSourceLocation::current());
void LogHexDump(const TLoggerPtr& logger, TByteView bytes,
                const TSourceLocation& location = TSourceLocation::current());
// The dump of bytes that stand at `offset` of a larger whole: the lines
// count from there, so that a large dump can be written part by part (parts
// of a multiple of 16 bytes give the lines of one dump of the whole).
void LogHexDumpAt(const TLoggerPtr& logger, TByteView bytes, std::size_t offset,
                  const TSourceLocation& location = TSourceLocation::current());
// Hex only, the first `count` bytes (clipped), no ASCII column.
void LogHexDump(const TLoggerPtr& logger, TByteView bytes, int count,
                const TSourceLocation& location = TSourceLocation::current());

} // namespace kestrun
