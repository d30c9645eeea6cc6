#pragma once
// A block of bytes of a fixed size that starts as zero without being filled.
// A large block is mapped from the system, whose new pages are zero and cost
// nothing until first used; a small one comes from calloc. A pad holds some
// hundred KiB of memories that most runs never read.

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <utility>

namespace qelsim {

class ZeroBytes {
public:
    // From this size on a block is mapped.
    static constexpr std::size_t kMapFrom = 16384;

    explicit ZeroBytes(std::size_t size) : m_bytes(Allocate(size)), m_size(size) {}
    ZeroBytes(const ZeroBytes& other) : ZeroBytes(other.m_size)
    {
        if (m_size > 0) std::memcpy(m_bytes, other.m_bytes, m_size);
    }
    ZeroBytes(ZeroBytes&& other) noexcept
        : m_bytes(std::exchange(other.m_bytes, nullptr)), m_size(std::exchange(other.m_size, 0))
    {
    }
    ZeroBytes& operator=(ZeroBytes other) noexcept
    {
        std::swap(m_bytes, other.m_bytes);
        std::swap(m_size, other.m_size);
        return *this;
    }
    ~ZeroBytes() { Release(m_bytes, m_size); }

    std::size_t size() const { return m_size; }
    uint8_t* data() { return m_bytes; }
    const uint8_t* data() const { return m_bytes; }
    uint8_t* begin() { return m_bytes; }
    uint8_t* end() { return m_bytes + m_size; }
    const uint8_t* begin() const { return m_bytes; }
    const uint8_t* end() const { return m_bytes + m_size; }
    uint8_t& operator[](std::size_t i) { return m_bytes[i]; }
    uint8_t operator[](std::size_t i) const { return m_bytes[i]; }

    operator std::span<uint8_t>() { return {m_bytes, m_size}; }
    operator std::span<const uint8_t>() const { return {m_bytes, m_size}; }

private:
    static uint8_t* Allocate(std::size_t size)
    {
        if (size >= kMapFrom) {
            void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            return static_cast<uint8_t*>(p);
        }
        void* p = std::calloc(size > 0 ? size : 1, 1);
        if (!p) throw std::bad_alloc();
        return static_cast<uint8_t*>(p);
    }

    static void Release(uint8_t* bytes, std::size_t size) noexcept
    {
        if (!bytes) return;
        if (size >= kMapFrom) ::munmap(bytes, size);
        else std::free(bytes);
    }

    uint8_t* m_bytes;
    std::size_t m_size;
};

} // namespace qelsim
