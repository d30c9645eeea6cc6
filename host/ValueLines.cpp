#include "ValueLines.h"

#include <string_view>

namespace host_values {

namespace {

using std::u16string;
using std::u16string_view;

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

// The markers of an entry: `open` kind `separator` [name `separator`] text
// `close`.
struct TForm {
    u16string_view open;
    u16string_view separator;
    u16string_view close;
    bool named;
};
constexpr TForm kStruct{u"(--<//", u"\\\\><//", u"\\\\>||)", true};
constexpr TForm kArray{u"<<-((-", u"-))((-", u"-))->>", false};

struct TEntry {
    u16string kind;
    u16string path;
    u16string text;
};

// A member name that a path reaches as it stands: the path splits at ".",
// "[" and "]", and a part that starts with "$" names another variable.
bool ReachableName(u16string_view name)
{
    if (name.empty() || name.front() <= u' ' || name.back() <= u' ' || name.front() == u'$' || name.front() == u'"')
        return false;
    return name.find_first_of(u".[]") == u16string_view::npos;
}

// The entries of a struct or array text of the value at `path`: kinds and
// names are taken from the text, each entry's text is read by its path and
// must stand in the text there. Nothing when the text is not wholly made of
// such entries.
std::optional<std::vector<TEntry>> Entries(const u16string& path, u16string_view text, const TForm& form,
                                           const TReader& read)
{
    if (text.empty()) return std::nullopt;
    std::vector<TEntry> entries;
    std::size_t at = 0;
    const auto take = [&](u16string_view marker) {
        if (text.substr(at, marker.size()) != marker) return false;
        at += marker.size();
        return true;
    };
    // The text up to the next separator.
    const auto field = [&]() -> std::optional<u16string_view> {
        const std::size_t end = text.find(form.separator, at);
        if (end == u16string_view::npos) return std::nullopt;
        const u16string_view part = text.substr(at, end - at);
        at = end + form.separator.size();
        return part;
    };
    while (at < text.size()) {
        if (!take(form.open)) return std::nullopt;
        const auto kind = field();
        if (!kind) return std::nullopt;
        u16string entryPath;
        if (form.named) {
            const auto name = field();
            if (!name || !ReachableName(*name)) return std::nullopt;
            entryPath = path + u"." + u16string(*name);
        } else {
            const std::string index = std::to_string(entries.size());
            entryPath = path + u"[" + u16string(index.begin(), index.end()) + u"]";
        }
        // An element without a value is written, and read, as "nil".
        auto value = read(entryPath);
        if (!value) return std::nullopt;
        if (text.substr(at, value->size()) != *value) return std::nullopt;
        at += value->size();
        if (!take(form.close)) return std::nullopt;
        entries.push_back({u16string(*kind), std::move(entryPath), std::move(*value)});
    }
    return entries;
}

// Depth bound of the nesting followed; deeper values print as their text.
constexpr int kMaxDepth = 64;

void Append(std::vector<u16string>& lines, const u16string& path, u16string_view kind, const u16string& text, int depth,
            const TReader& read)
{
    if (depth < kMaxDepth) {
        // Members and elements name their kind; the variable itself is told
        // by the shape of its text, and its members by their paths.
        const bool anyKind = kind.empty();
        for (const TForm* form : {&kStruct, &kArray}) {
            if (!anyKind && !IsKind(kind, form == &kStruct ? u"struct" : u"array")) continue;
            if (const auto entries = Entries(path, text, *form, read)) {
                for (const TEntry& e : *entries)
                    Append(lines, e.path, e.kind, e.text, depth + 1, read);
                return;
            }
        }
    }
    lines.push_back(path + u"=" + text);
}

} // namespace

std::vector<u16string> Lines(const u16string& name, const u16string& value, const TReader& read)
{
    std::vector<u16string> lines;
    Append(lines, name, {}, value, 0, read);
    return lines;
}

} // namespace host_values
