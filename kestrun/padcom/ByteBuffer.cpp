/*
 * Edits a byte vector at arbitrary positions, clipping each index and length to what the vector
 * holds instead of raising. The header's front, back and append forms rest on these methods, and
 * Extract is a copy followed by Delete.
 */
#include "padcom/ByteBuffer.h"

#include <algorithm>

namespace kestrun {

void TByteBuffer::Insert(std::span<const std::uint8_t> data, std::uint32_t index)
{
    if (data.empty()) return;
    const std::size_t at = std::min<std::size_t>(index, FBuffer.size());
    FBuffer.insert(FBuffer.begin() + static_cast<std::ptrdiff_t>(at), data.begin(), data.end());
}

void TByteBuffer::Delete(std::uint32_t index, std::uint32_t length)
{
    if (index >= FBuffer.size()) return;
    // Comparing with the bytes left avoids adding index and length, which could overflow 32 bits.
    // With 10 bytes, index 8 and length 5, n is 2.
    const std::size_t n = std::min<std::size_t>(length, FBuffer.size() - index);
    const auto first = FBuffer.begin() + static_cast<std::ptrdiff_t>(index);
    FBuffer.erase(first, first + static_cast<std::ptrdiff_t>(n));
}

void TByteBuffer::DeleteBack(std::uint32_t length)
{
    if (length >= FBuffer.size()) {
        FBuffer.clear();
        return;
    }
    FBuffer.erase(FBuffer.end() - static_cast<std::ptrdiff_t>(length), FBuffer.end());
}

std::vector<std::uint8_t> TByteBuffer::Extract(std::uint32_t index, std::uint32_t length)
{
    if (index >= FBuffer.size()) return {};
    const std::size_t n = std::min<std::size_t>(length, FBuffer.size() - index);
    const auto first = FBuffer.begin() + static_cast<std::ptrdiff_t>(index);
    std::vector<std::uint8_t> out(first, first + static_cast<std::ptrdiff_t>(n));
    // Delete clips the same way, so exactly the bytes copied above are removed.
    Delete(index, length);
    return out;
}

} // namespace kestrun
