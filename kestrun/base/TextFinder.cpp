/*
 * The constructor tabulates the pattern's borders once; Find then moves through the text without
 * stepping back, falling back through that table on a mismatch.
 */
#include "base/TextFinder.h"

namespace kestrun {

TTextFinder::TTextFinder(std::u16string_view pattern) : m_pattern(pattern), m_border(pattern.size(), 0)
{
    for (std::size_t i = 1, k = 0; i < m_pattern.size(); ++i) {
        while (k > 0 && m_pattern[i] != m_pattern[k])
            k = m_border[k - 1];
        if (m_pattern[i] == m_pattern[k]) ++k;
        m_border[i] = k;
    }
}

std::size_t TTextFinder::Find(std::u16string_view text, std::size_t from) const
{
    if (m_pattern.empty()) return from <= text.size() ? from : std::u16string_view::npos;
    for (std::size_t i = from, k = 0; i < text.size(); ++i) {
        // For "aab" in "aaab", the third a drops k from 2 to 1, then raises it to 2 again, and b
        // completes the match at 1.
        while (k > 0 && text[i] != m_pattern[k])
            k = m_border[k - 1];
        if (text[i] == m_pattern[k] && ++k == m_pattern.size()) return i + 1 - k;
    }
    return std::u16string_view::npos;
}

} // namespace kestrun
