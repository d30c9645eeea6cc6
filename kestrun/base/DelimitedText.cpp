/*
 * Cuts the text in one pass: each round takes one piece, the blanks after it and at most one
 * delimiter, so p never goes back.
 */
#include "base/DelimitedText.h"

namespace kestrun {

namespace {

bool IsSpace(char16_t c)
{
    return c >= 1 && c <= u' ';
}

} // namespace

std::vector<std::u16string> SplitDelimitedText(std::u16string_view text, char16_t delimiter, char16_t quote)
{
    std::vector<std::u16string> pieces;
    // A NUL ends the text, as it ends a C string.
    const std::size_t end = std::min(text.size(), text.find(u'\0'));
    std::size_t p = 0;
    while (p < end && IsSpace(text[p]))
        ++p;
    while (p < end) {
        std::u16string piece;
        // No NUL lies before `end`, so a `quote` of 0 turns quoting off.
        if (text[p] == quote) {
            ++p;
            while (p < end) {
                if (text[p] == quote) {
                    if (p + 1 < end && text[p + 1] == quote) {
                        piece += quote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                piece += text[p++];
            }
        } else {
            // A quote inside an unquoted piece is an ordinary character: a"b stays one piece.
            while (p < end && text[p] > u' ' && text[p] != delimiter)
                piece += text[p++];
        }
        pieces.push_back(std::move(piece));
        while (p < end && IsSpace(text[p]))
            ++p;
        if (p < end && text[p] == delimiter) {
            // The loop ends before it could add this piece: "a:" gives "a" and "". With a blank
            // after the delimiter, "a: " gives just "a".
            if (p + 1 == end) pieces.emplace_back();
            do {
                ++p;
            } while (p < end && IsSpace(text[p]));
        }
    }
    return pieces;
}

} // namespace kestrun
