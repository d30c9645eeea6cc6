#pragma once
// Unsigned little-endian numbers on a shared byte stream, for the image
// coders. The stream is shared with the creator of the writer or reader.

#include "base/SmartPointer.h"
#include "base/Stream.h"

#include <cstdint>
#include <string>

namespace kestrun {

class TQelStreamWriter {
public:
    explicit TQelStreamWriter(TSmartPointer<TStream> dst) : m_dst(std::move(dst)) {}

    // Each write goes to the stream's position; a stream that takes fewer
    // bytes raises EWriteError, so no byte is lost unnoticed.
    void WriteU8(std::uint8_t value);
    void WriteU16(std::uint16_t value);
    void WriteU32(std::uint32_t value);
    // Raises Exception "not implemented".
    void WriteString(const std::u16string& value);

private:
    TSmartPointer<TStream> m_dst;
};

class TQelStreamReader {
public:
    explicit TQelStreamReader(TSmartPointer<TStream> src) : m_src(std::move(src)) {}

    // Exactly `size` bytes from the stream's position, or Exception "End of
    // stream!" (the position has then moved past the bytes that were there).
    void Read(void* buffer, std::uint32_t size);
    std::uint8_t ReadU8();
    std::uint16_t ReadU16();
    std::uint32_t ReadU32();
    // Raises Exception "not implemented".
    std::u16string ReadString();

private:
    TSmartPointer<TStream> m_src;
};

} // namespace kestrun
