#pragma once
// Builds the byte stream of a pad dialog script: tagged numbers, byte
// strings, pointers into the dialog's element tree, registers and commands.
// Encoding (multi-byte values little-endian):
//
//   0x00 u8 | 0x01 u16 | 0x02 u32               tagged numbers
//   0x03 flags first second n path[n]           pointer (numbers tagged, path u16 each)
//   0x04 length bytes                           byte string (length a tagged number)
//   0x10 id+1 | 0x10 id+9                       bool / int register 0-7
//   0x10+d id+17                                user register dereferenced d times (0-15)
//   group opcode                                command (0 ALU, 1 META, 2 TOOLS)
//
// Every write appends at the stream's current position and returns the
// writer, so calls chain. Failures raise Exception; register writes check
// before they write.

#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"
#include "padcom/QelPadComTexts.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrun {

class TQelJxStreamWriter {
public:
    // Over a new, empty memory stream.
    explicit TQelJxStreamWriter(TLoggerPtr logger);
    // Over a given shared stream.
    TQelJxStreamWriter(TSmartPointer<TStream> stream, TLoggerPtr logger);

    const TSmartPointer<TStream>& Stream() const { return m_stream; }
    const TLoggerPtr& Logger() const { return m_logger; }

    // Replaces the stream by a new, empty memory stream.
    TQelJxStreamWriter& Clear();
    // The whole stream from position 0 (leaves the position at the end).
    std::vector<std::uint8_t> ToBytes();
    // Copies the first min(count, stream size) bytes into `bytes` at `index`,
    // clipped to the array; returns the number copied.
    std::size_t CopyTo(std::span<std::uint8_t> bytes, std::size_t index, std::size_t count);
    // Writes the whole stream into the region [offset, offset + reservedLength)
    // of `destination` and leaves the destination positioned at its end. The
    // rest of the region keeps its bytes. Raises
    // "TQelJxStreamWriter.CopyTo: Destination stream is null!",
    // "TQelJxStreamWriter.CopyTo: Destination stream is too short!" or
    // "TQelJxStreamWriter.CopyTo: Src does not fit into reserved space!".
    TQelJxStreamWriter& CopyTo(const TSmartPointer<TStream>& destination, std::int64_t offset,
                               std::int64_t reservedLength);

    // Raw bytes and untagged little-endian values.
    TQelJxStreamWriter& Write(const void* buffer, std::size_t count);
    TQelJxStreamWriter& WriteRaw(std::span<const std::uint8_t> bytes);
    TQelJxStreamWriter& WriteRawU8(std::uint8_t value);
    TQelJxStreamWriter& WriteRawU16(std::uint16_t value);
    TQelJxStreamWriter& WriteRawU32(std::uint32_t value);

    // Tagged numbers of fixed width, and the smallest tagged form of a value.
    TQelJxStreamWriter& WriteU8(std::uint8_t value);
    TQelJxStreamWriter& WriteU16(std::uint16_t value);
    TQelJxStreamWriter& WriteU32(std::uint32_t value);
    TQelJxStreamWriter& WriteNumber(std::uint32_t value);

    // Tag 0x04, the length as a tagged number, the bytes.
    TQelJxStreamWriter& WriteBytes(std::span<const std::uint8_t> bytes);
    // The same with the text in the 8-bit code page.
    TQelJxStreamWriter& WriteString(const std::u16string& value);

    // "Bool register id is too high: N" above 7.
    TQelJxStreamWriter& WriteRegisterBool(std::uint32_t id);
    // "Int register id is too high: N" above 7.
    TQelJxStreamWriter& WriteRegisterInt(std::uint32_t id);
    // "Dereference count have to be less then 16: N" above 15.
    TQelJxStreamWriter& WriteRegisterUser(std::uint32_t id, std::uint32_t dereferenceCount);

    // Flags byte = (kind << 4, kept to 8 bits) | 1 when relative | 2 for the
    // second flag. An absolute pointer needs a path: "an absolute Pointer
    // needs at least one path element!" (raised after the flags, numbers and
    // count were written). The path count is one byte: more than 255 elements
    // raise "a Pointer path has at most 255 elements: N" before anything is
    // written.
    TQelJxStreamWriter& WritePointer(bool relative, bool secondFlag, std::uint32_t firstNumber,
                                     std::uint32_t secondNumber, std::uint8_t kind,
                                     std::span<const std::uint16_t> path);

    TQelJxStreamWriter& WriteCommand(TDialogAluOpcode opcode);
    TQelJxStreamWriter& WriteCommand(TDialogMetaOpcode opcode);
    TQelJxStreamWriter& WriteCommand(TDialogToolsOpcode opcode);

private:
    TSmartPointer<TStream> m_stream;
    TLoggerPtr m_logger; // kept for the writer's owner; the writer logs nothing
};

using TQelJxStreamWriterPtr = TSmartPointer<TQelJxStreamWriter>;

} // namespace kestrun
