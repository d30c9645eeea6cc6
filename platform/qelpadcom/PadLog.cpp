/*
 * Keeps received messages in a mutex-guarded queue with limits on entry count and total bytes.
 */
#include "PadLog.h"

namespace qelsim {

void PadLog::Add(uint32_t kind, uint32_t endpoint, std::span<const uint8_t> data)
{
    Entry entry{kind, endpoint, std::vector<uint8_t>(data.begin(), data.end())};
    std::lock_guard lock(m_mutex);
    // The empty test ends the loop for an entry that alone exceeds kByteCapacity, which is then
    // kept by itself. m_bytes must follow every removal, or the limit drifts.
    while (!m_entries.empty() && (m_entries.size() >= kCapacity || m_bytes + entry.data.size() > kByteCapacity)) {
        m_bytes -= m_entries.front().data.size();
        m_entries.pop_front();
    }
    m_bytes += entry.data.size();
    m_entries.push_back(std::move(entry));
}

std::size_t PadLog::Count() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

bool PadLog::Read(std::size_t index, Entry& entry) const
{
    std::lock_guard lock(m_mutex);
    if (index >= m_entries.size()) return false;
    entry = m_entries[index];
    return true;
}

void PadLog::Clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_bytes = 0;
}

} // namespace qelsim
