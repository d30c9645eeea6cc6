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

    struct Entry {
        uint32_t kind = 0;
        uint32_t endpoint = 0;
        std::vector<uint8_t> data;
    };

    // Keeps the entry; the oldest goes when the log is full.
    void Add(uint32_t kind, uint32_t endpoint, std::span<const uint8_t> data);
    std::size_t Count() const;
    bool Read(std::size_t index, Entry& entry) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
};

} // namespace qelsim
