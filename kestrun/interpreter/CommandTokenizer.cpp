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

std::vector<std::u16string> SplitSyntax(std::u16string_view syntax)
{
    std::vector<std::u16string> words;
    std::size_t i = 0;
    const auto isSeparator = [](char16_t c) { return c == u',' || c <= u' '; };
    while (i < syntax.size()) {
        while (i < syntax.size() && isSeparator(syntax[i]))
            ++i;
        if (i >= syntax.size()) break;
        std::u16string word;
        if (syntax[i] == u'"') {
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
        } else {
            while (i < syntax.size() && !isSeparator(syntax[i]))
                word += syntax[i++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace kestrun
