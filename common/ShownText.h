#pragma once
// A text that a message quotes from outside (a script's parameter, a name
// read from a file) as the message shows it: whole up to 4096 characters, as
// long as the longest host file name, so that every real name, type or
// token is shown as it is; a longer one shows its first 4096 characters,
// "..." and its length, "... (16777216 characters)". A script's text of
// megabytes makes no message of megabytes, which would be copied, logged and
// written out for seconds while a stop waits. Header only, compiled into
// each library that uses it, as UtfText.h is.

#include <cstddef>
#include <string>
#include <string_view>

namespace shown_text {

// The characters (UTF-16 units) shown whole.
inline constexpr std::size_t kShownWhole = 4096;

// The length counts UTF-16 units; the cut never parts a surrogate pair.
inline std::u16string Shown(std::u16string_view text)
{
    if (text.size() <= kShownWhole) return std::u16string(text);
    std::u16string_view start = text.substr(0, kShownWhole);
    if (start.back() >= 0xD800 && start.back() < 0xDC00) start.remove_suffix(1);
    std::u16string shown(start);
    shown += u"... (";
    for (const char c : std::to_string(text.size()))
        shown += static_cast<char16_t>(c);
    shown += u" characters)";
    return shown;
}

} // namespace shown_text
