#pragma once
// A logger that keeps its lines in memory, for tests that check what was
// logged. Print continues the last line, PrintLn starts a new one.

#include "base/Logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace kestrun {

class TCaptureLogger : public TLogger {
public:
    void Print(std::u16string_view text) override
    {
        std::lock_guard lock(m_mutex);
        if (m_lines.empty()) m_lines.emplace_back();
        m_lines.back() += text;
    }
    std::vector<std::u16string> Lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

protected:
    void DoPrintLn(std::u16string_view text, const TSourceLocation&) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(text);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::u16string> m_lines;
};

} // namespace kestrun
