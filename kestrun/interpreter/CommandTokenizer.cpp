#include "interpreter/CommandTokenizer.h"

#include "base/Text.h"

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
    int depth = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'(') {
            ++depth;
        } else if (text[i] == u')') {
            if (--depth == 0) return i;
        }
    }
    return std::nullopt;
}

int BracketDepth(std::u16string_view text, int limit)
{
    int depth = 0;
    int deepest = 0;
    for (const char16_t c : text) {
        if (c == u'(') {
            if (++depth > deepest && (deepest = depth) > limit) break;
        } else if (c == u')' && depth > 0) {
            --depth;
        }
    }
    return deepest;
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
