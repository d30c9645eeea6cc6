#pragma once
// Finding a text in another in time linear in both.

#include <cstddef>
#include <string_view>
#include <vector>

namespace kestrun {

// Knuth-Morris-Pratt: std::u16string::find compares the whole pattern again
// at every position, which for a pattern of millions of characters that
// almost matches everywhere takes hours. Keeps a view of the pattern: the
// caller keeps it alive.
class TTextFinder {
public:
    explicit TTextFinder(std::u16string_view pattern);
    // The first occurrence at or after `from`; npos when there is none (an
    // empty pattern is found at `from` up to the text's end).
    std::size_t Find(std::u16string_view text, std::size_t from) const;

private:
    std::u16string_view m_pattern;
    std::vector<std::size_t> m_border; // the longest proper border of each prefix
};

} // namespace kestrun
