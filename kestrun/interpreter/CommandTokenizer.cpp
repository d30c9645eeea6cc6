#include "interpreter/CommandTokenizer.h"

#include "base/Text.h"

#include <algorithm>
#include <vector>

namespace kestrun {

std::optional<TFirstToken> SplitFirstToken(std::u16string_view input)
{
    const std::u16string_view text = TrimView(input);
    if (text.empty()) return std::nullopt;
    std::size_t end; // one past the token
    if (text[0] == u'(') {
        end = 1;
    } else if (text[0] == u'"') {
        const auto close = text.find(u'"', 1);
        end = close == std::u16string_view::npos ? text.size() : close + 1;
    } else {
        const auto blank = text.find(u' ');
        end = blank == std::u16string_view::npos ? text.size() : blank;
    }
    return TFirstToken{TrimView(text.substr(0, end)), TrimView(text.substr(end))};
}

std::optional<std::size_t> FindClosingBracket(std::u16string_view text)
{
    // The text is read as the walk will cut it into tokens: a double quote
    // that starts a token opens a quoted text up to the next double quote (to
    // the end without one), and the brackets inside it are plain text. A
    // token starts at the beginning, after a blank, after a quoted text and
    // after a "(" that starts a token (a token of its own). A "(" inside a
    // word counts as a bracket but starts no token; after a ")" the walk goes
    // on with "$#n" and what follows the bracket, so a quote there is inside
    // a word.
    int depth = 1;
    bool tokenStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'"' && tokenStart) {
            const std::size_t close = text.find(u'"', i + 1);
            if (close == std::u16string_view::npos) return std::nullopt;
            i = close;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            if (--depth == 0) return i;
            tokenStart = false;
        } else {
            // A word ends at a blank; before a token, control characters are
            // trimmed away as blanks are.
            tokenStart = c == u' ' || (tokenStart && c < u' ');
        }
    }
    return std::nullopt;
}

int BracketDepth(std::u16string_view text, int limit)
{
    // One level per command that the walk would run nested, the command
    // itself first. The text is read in tokens as FindClosingBracket reads
    // it: brackets inside a quoted text are plain text, a "(" inside a word
    // is a bracket that the level's ")" must pass, and only a "(" that starts
    // a token opens a level below it (beyond `limit` it is counted as a
    // bracket of the level instead). A level counts once its ")" is met: the
    // walk runs none whose bracket is never closed, nor anything inside it.
    enum class TAt { Blank, Word, Quote };
    struct TLevel {
        int brackets = 0; // "(" of words not closed yet
        int deepest = 0;  // the deepest level closed inside it
        TAt at = TAt::Blank;
    };
    std::vector<TLevel> levels(1);
    for (const char16_t c : text) {
        TLevel& level = levels.back();
        const int depth = static_cast<int>(levels.size()) - 1;
        if (level.at == TAt::Quote) {
            if (c == u'"') level.at = TAt::Blank;
        } else if (c == u'(') {
            if (level.at == TAt::Blank && depth <= limit) levels.emplace_back();
            else ++level.brackets;
        } else if (c == u')') {
            if (level.brackets == 0 && depth > 0) {
                const int deepest = std::max(depth, level.deepest);
                levels.pop_back();
                levels.back().deepest = std::max(levels.back().deepest, deepest);
            } else if (level.brackets > 0) {
                --level.brackets;
            }
            // The walk goes on with "$#n" and what follows the bracket, one
            // word up to the next blank; a ")" of a word is inside one.
            levels.back().at = TAt::Word;
        } else if (level.at == TAt::Blank) {
            if (c == u'"') level.at = TAt::Quote;
            else if (c > u' ') level.at = TAt::Word;
        } else if (c == u' ') {
            level.at = TAt::Blank;
        }
    }
    return levels.front().deepest;
}

std::vector<std::u16string_view> SplitSyntaxWords(std::u16string_view syntax, std::forward_list<std::u16string>& kept)
{
    std::vector<std::u16string_view> words;
    words.reserve(8);
    std::size_t i = 0;
    const auto isSeparator = [](char16_t c) { return c == u',' || c <= u' '; };
    while (i < syntax.size()) {
        while (i < syntax.size() && isSeparator(syntax[i]))
            ++i;
        if (i >= syntax.size()) break;
        if (syntax[i] == u'"') {
            std::u16string& word = kept.emplace_front();
            ++i;
            while (i < syntax.size()) {
                if (syntax[i] == u'"') {
                    if (i + 1 < syntax.size() && syntax[i + 1] == u'"') {
                        word += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                word += syntax[i++];
            }
            words.push_back(word);
        } else {
            const std::size_t start = i;
            while (i < syntax.size() && !isSeparator(syntax[i]))
                ++i;
            words.push_back(syntax.substr(start, i - start));
        }
    }
    return words;
}

std::vector<std::u16string> SplitSyntax(std::u16string_view syntax)
{
    std::forward_list<std::u16string> kept;
    const std::vector<std::u16string_view> words = SplitSyntaxWords(syntax, kept);
    return {words.begin(), words.end()};
}

} // namespace kestrun
