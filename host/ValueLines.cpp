#include "ValueLines.h"

#include <optional>
#include <string_view>

namespace host_values {

namespace {

using std::u16string;
using std::u16string_view;

// The pieces of `text` enclosed in `open` ... `close`, one after the other
// with nothing between them, each matched with its own close marker (an
// inner piece opens and closes inside). Nothing when the text is not wholly
// made of such pieces.
std::optional<std::vector<u16string_view>> Pieces(u16string_view text, u16string_view open, u16string_view close)
{
    std::vector<u16string_view> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.substr(at, open.size()) != open) return std::nullopt;
        const std::size_t start = at + open.size();
        std::size_t depth = 1;
        std::size_t i = start;
        while (depth > 0) {
            if (i >= text.size()) return std::nullopt;
            if (text.substr(i, close.size()) == close) {
                --depth;
                i += close.size();
            } else if (text.substr(i, open.size()) == open) {
                ++depth;
                i += open.size();
            } else {
                ++i;
            }
        }
        pieces.push_back(text.substr(start, i - close.size() - start));
        at = i;
    }
    return pieces;
}

bool IsKind(u16string_view kind, u16string_view name)
{
    if (kind.size() != name.size()) return false;
    for (std::size_t i = 0; i < kind.size(); ++i) {
        char16_t c = kind[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != name[i]) return false;
    }
    return true;
}

struct TMember {
    u16string_view kind;
    u16string_view name; // empty for an array element
    u16string_view text;
};

std::optional<std::vector<TMember>> StructMembers(u16string_view text)
{
    const auto pieces = Pieces(text, u"(--", u"||)");
    if (!pieces || pieces->empty()) return std::nullopt;
    std::vector<TMember> members;
    for (const auto piece : *pieces) {
        const auto fields = Pieces(piece, u"<//", u"\\\\>");
        if (!fields || fields->size() != 3) return std::nullopt;
        members.push_back({(*fields)[0], (*fields)[1], (*fields)[2]});
    }
    return members;
}

std::optional<std::vector<TMember>> ArrayElements(u16string_view text)
{
    const auto pieces = Pieces(text, u"<<-", u"->>");
    if (!pieces || pieces->empty()) return std::nullopt;
    std::vector<TMember> elements;
    for (const auto piece : *pieces) {
        const auto fields = Pieces(piece, u"((-", u"-))");
        if (!fields || fields->size() != 2) return std::nullopt;
        elements.push_back({(*fields)[0], {}, (*fields)[1]});
    }
    return elements;
}

// Depth bound of the nesting followed; deeper values print as their text.
constexpr int kMaxDepth = 64;

void Append(std::vector<u16string>& lines, const u16string& path, u16string_view kind, u16string_view text, int depth)
{
    if (depth < kMaxDepth) {
        // Members and elements name their kind; the variable itself is told
        // by the shape of its text.
        const bool anyKind = kind.empty();
        if (anyKind || IsKind(kind, u"struct")) {
            if (const auto members = StructMembers(text)) {
                for (const auto& m : *members)
                    Append(lines, path + u"." + u16string(m.name), m.kind, m.text, depth + 1);
                return;
            }
        }
        if (anyKind || IsKind(kind, u"array")) {
            if (const auto elements = ArrayElements(text)) {
                for (std::size_t i = 0; i < elements->size(); ++i) {
                    const std::string index = std::to_string(i);
                    Append(lines, path + u"[" + u16string(index.begin(), index.end()) + u"]", (*elements)[i].kind,
                           (*elements)[i].text, depth + 1);
                }
                return;
            }
        }
    }
    lines.push_back(path + u"=" + u16string(text));
}

} // namespace

std::vector<u16string> Lines(const u16string& name, const u16string& value)
{
    std::vector<u16string> lines;
    Append(lines, name, {}, value, 0);
    return lines;
}

} // namespace host_values
