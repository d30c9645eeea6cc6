#pragma once
// Everything a simulated pad received, for tests to read back.

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace qelsim {

class PadLog {
public:
    static constexpr std::size_t kCapacity = 65536;
    // The bytes of all kept entries together; the oldest go first when a new
    // entry would pass it (the newest entry is always kept).
    static constexpr std::size_t kByteCapacity = 64u * 1024u * 1024u;

    struct Entry {
        uint32_t kind = 0;
        uint32_t endpoint = 0;
        std::vector<uint8_t> data;
    };

    // Keeps the entry; the oldest go when the log is full.
    void Add(uint32_t kind, uint32_t endpoint, std::span<const uint8_t> data);
    std::size_t Count() const;
    bool Read(std::size_t index, Entry& entry) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
    std::size_t m_bytes = 0;
};

} // namespace qelsim
