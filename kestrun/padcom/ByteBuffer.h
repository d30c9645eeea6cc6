#pragma once
// A growable byte array with insertion and removal at any position, used to
// collect the bytes of serial frames. Every index is clipped to the buffer:
// no operation touches bytes outside it. Not thread-safe: one owner at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrun {

class TByteBuffer {
public:
    explicit TByteBuffer(std::uint32_t size = 0) : FBuffer(size, 0) {}

    const std::vector<std::uint8_t>& Buffer() const { return FBuffer; }
    void SetBuffer(std::vector<std::uint8_t> buffer) { FBuffer = std::move(buffer); }
    std::uint32_t Count() const { return static_cast<std::uint32_t>(FBuffer.size()); }

    // Inserts `data` before `index`; an index beyond Count appends.
    void Insert(std::span<const std::uint8_t> data, std::uint32_t index);
    void Add(std::span<const std::uint8_t> data) { Insert(data, Count()); }
    void AddFront(std::span<const std::uint8_t> data) { Insert(data, 0); }

    // Removes up to `length` bytes from `index`; an index at or beyond Count
    // changes nothing.
    void Delete(std::uint32_t index, std::uint32_t length);
    void DeleteFront(std::uint32_t length) { Delete(0, length); }
    // Removes the last `length` bytes, or everything when there are fewer.
    void DeleteBack(std::uint32_t length);
    // Returns up to `length` bytes from `index` and removes them.
    std::vector<std::uint8_t> Extract(std::uint32_t index, std::uint32_t length);
    void Clear() { FBuffer.clear(); }

private:
    std::vector<std::uint8_t> FBuffer;
};

} // namespace kestrun
