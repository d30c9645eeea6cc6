#pragma once
// The small parsers of the command tree: how a command text is cut into
// tokens during the walk, how a nested "( ... )" finds its end, and how a
// registration syntax becomes words.

#include <cstddef>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

// Both parts are views into the text that was split.
struct TFirstToken {
    std::u16string_view token; // trimmed
    std::u16string_view rest;  // what follows the token, trimmed
};

// Splits the first token off the trimmed input: "(" alone; a text from a
// double quote up to and including the next one (to the end without one);
// otherwise the text up to the first blank. Nothing for a blank input. No
// text is copied: the walk splits the same command on every pass of a loop.
std::optional<TFirstToken> SplitFirstToken(std::u16string_view input);

// The index of the ")" that closes a "(" opened just before `text`: depth 1
// at the start, "(" adds one, ")" takes one away, and a quoted text (one that
// starts a token, as SplitFirstToken cuts it) is skipped with the brackets
// in it. Nothing when the bracket is never closed, also when an unclosed
// quote runs to the end.
std::optional<std::size_t> FindClosingBracket(std::u16string_view text);

// How deep the walk of `text` would run nested commands: a "(" that starts a
// token opens a nested command up to the ")" that FindClosingBracket finds,
// while brackets inside a quoted text or a word nest nothing, and a bracket
// that is never closed runs nothing. Levels below `limit` + 1 are not told
// apart: a command is measured before the walk cuts it up.
int BracketDepth(std::u16string_view text, int limit);

// The words of a registration syntax: separated by commas and blanks, where a
// run of blanks or blanks around a comma count as one separator; a word in
// double quotes may hold blanks and commas (its quotes are removed, a doubled
// quote inside stands for one).
std::vector<std::u16string> SplitSyntax(std::u16string_view syntax);
// The same words without copies where that can be: a plain word is a view
// into `syntax`, a quoted word a view of its unquoted text in `kept`.
std::vector<std::u16string_view> SplitSyntaxWords(std::u16string_view syntax, std::forward_list<std::u16string>& kept);

} // namespace kestrun
