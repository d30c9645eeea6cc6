/*
 * Takes text apart and puts it together for the library: strips value tokens, cuts strings at
 * delimiters or brackets, translates open modes, builds paths and lists folders. The functions
 * keep no state between calls and hand results back directly or through the caller's list, which
 * SplitString clears first, while SplitVariablePath, ExtractEnclosed and ListFolderEntries append
 * to it. The splitters work with 0-based offsets; FindTextFrom gives 1-based positions, and
 * ExtractEnclosed is built on those. Text that cannot be parsed raises an exception that quotes
 * it.
 */
#include "base/MyTools.h"

#include "base/TextFinder.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include "ShownText.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace kestrun {

bool IsLiteralValue(std::u16string_view text)
{
    if (text.empty()) return false;
    const char16_t c = text[0];
    // A sign alone is no value, but whatever follows it is not looked at: "-" gives false, "-x"
    // true.
    if (c == u'-' || c == u'+') return text.size() > 1;
    return (c >= u'0' && c <= u'9') || c == u'$' || c == u'"';
}

std::u16string StripDollarPrefix(std::u16string_view text)
{
    std::u16string t = Trim(text);
    // Takes off a single "$", so "$$a" becomes "$a". Blanks behind the "$" stay.
    if (!t.empty() && t[0] == u'$') t.erase(0, 1);
    return t;
}

std::u16string StripQuotes(std::u16string_view text)
{
    std::u16string t = Trim(text);
    // A lone quote needs its own case, since size() - 2 would wrap around. The last character goes
    // unseen: "ab with no closing quote gives a.
    if (!t.empty() && t[0] == u'"') return t.size() < 2 ? std::u16string() : t.substr(1, t.size() - 2);
    return t;
}

std::u16string StripValueMarkers(std::u16string_view text)
{
    // The order matters: $"41" becomes 41, while "$41" in quotes keeps its "$", which is not in
    // front when the first step looks for it.
    return StripQuotes(StripDollarPrefix(text));
}

void SplitString(std::u16string_view text, std::u16string_view delimiter, TStringList& list, bool trim)
{
    list.Clear();
    if (text.empty()) return;
    auto add = [&](std::u16string_view part) { list.Add(trim ? Trim(part) : std::u16string(part)); };
    // Equal length counts as too long as well: "," split at "," gives the one part ",", not an
    // empty one.
    if (delimiter.empty() || delimiter.size() >= text.size()) {
        add(text);
        return;
    }
    const TTextFinder finder(delimiter);
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = finder.Find(text, start);
        if (found == std::u16string_view::npos) break;
        add(text.substr(start, found - start));
        // Going on behind the whole delimiter keeps matches from overlapping: "aaaaa" split at
        // "aa" gives two empty parts and "a".
        start = found + delimiter.size();
    }
    if (start < text.size()) add(text.substr(start));
}

// Repeats the branches of SplitString, so a change to one must be made in the other. "a,,b,"
// counts 3: a delimiter was found three times and nothing is left after the last.
std::size_t SplitStringCount(std::u16string_view text, std::u16string_view delimiter)
{
    if (text.empty()) return 0;
    if (delimiter.empty() || delimiter.size() >= text.size()) return 1;
    const TTextFinder finder(delimiter);
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = finder.Find(text, start);
        if (found == std::u16string_view::npos) break;
        ++count;
        start = found + delimiter.size();
    }
    return start < text.size() ? count + 1 : count;
}

TSmartPointer<TStringList> SplitString(std::u16string_view text, std::u16string_view delimiter, bool trim)
{
    auto list = MakeSmart<TStringList>();
    SplitString(text, delimiter, *list, trim);
    return list;
}

// The delimiter comes first here, the reverse of SplitString; both are string views, so the
// compiler accepts swapped arguments.
TSmartPointer<TStringList> SplitStringLimited(std::u16string_view delimiter, std::u16string_view text, int count)
{
    auto list = MakeSmart<TStringList>();
    if (text.empty() || count < 0) return list;
    if (delimiter.empty()) {
        list->Add(std::u16string(text));
        return list;
    }
    const TTextFinder finder(delimiter);
    std::size_t start = 0;
    // A delimiter at the end stops the loop with no empty last part. There is no shortcut for long
    // delimiters as in SplitString: "," cut at "," gives one empty part.
    while (start < text.size()) {
        // Checked before searching, so the last allowed part takes the rest uncut: "a,b,c" with
        // count 2 gives "a" and "b,c".
        if (count > 0 && list->Count() == count - 1) {
            list->Add(std::u16string(text.substr(start)));
            break;
        }
        const std::size_t found = finder.Find(text, start);
        if (found == std::u16string_view::npos) {
            list->Add(std::u16string(text.substr(start)));
            break;
        }
        list->Add(std::u16string(text.substr(start, found - start)));
        start = found + delimiter.size();
    }
    return list;
}

void SplitVariablePath(std::u16string_view path, TStringList& list)
{
    std::size_t partStart = 0;
    // True while a part is being collected. A "]" ends its part and opens no new one, which the
    // next "." or "[" does.
    bool open = true;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (c == u'.' || c == u'[') {
            // Right after a "]" there is nothing to add: "a.b[2].c" gives a, b, 2 and c, with no
            // empty part between 2 and c.
            if (open) list.Add(std::u16string(path.substr(partStart, i - partStart)));
            partStart = i + 1;
            open = true;
        } else if (c == u']') {
            if (!open) throw EArgumentException(u"can not parse: " + shown_text::Shown(path));
            list.Add(std::u16string(path.substr(partStart, i - partStart)));
            open = false;
        }
    }
    // A path that ends in "]" is complete already. An empty path gives one empty part, and "a."
    // gives a and an empty one.
    if (open) list.Add(std::u16string(path.substr(partStart)));
}

int FindTextFrom(std::u16string_view text, std::u16string_view search, int start)
{
    if (search.empty()) return -1;
    const std::size_t from = static_cast<std::size_t>(std::max(start, 0));
    if (from >= text.size()) return -1;
    const std::size_t found = TTextFinder(search).Find(text, from);
    // The 1-based result is also the 0-based offset just behind the match's first character, so
    // passing it back as `start` finds the next match: "(" in "a(b(" gives 2, then 4.
    return found == std::u16string_view::npos ? -1 : static_cast<int>(found) + 1;
}

void ExtractEnclosed(std::u16string_view source, std::u16string_view openId, std::u16string_view closeId,
                     TStringList& list)
{
    auto malformed = [&]() {
        return Exception(u"malformed src string: openId: \"" + shown_text::Shown(openId) + u"\" closeId: \"" +
                         shown_text::Shown(closeId) + u"\" src: \"" + shown_text::Shown(source) + u"\"");
    };
    int pos = 0;
    for (;;) {
        const int start = FindTextFrom(source, openId, pos);
        int end = FindTextFrom(source, closeId, pos);
        if (end == -1) {
            // With no closing marker left, a remaining opening one is an error. Texts found before
            // that point are already in the list when the exception leaves.
            if (start != -1) throw malformed();
            return;
        }
        if (start == -1 || end < start) throw malformed();
        int nested = FindTextFrom(source, openId, start);
        // Each opening marker ahead of `end` moves `end` on by one closing marker. In "(a(b)c)",
        // start is 1 and end 5; the nested one at 3 moves end to 7, and the text is "a(b)c".
        while (nested != -1 && nested < end) {
            end = FindTextFrom(source, closeId, end);
            if (end == -1) throw malformed();
            nested = FindTextFrom(source, openId, nested);
        }
        const std::size_t from = static_cast<std::size_t>(start - 1) + openId.size();
        const std::size_t to = static_cast<std::size_t>(end - 1);
        list.Add(std::u16string(source.substr(from, to > from ? to - from : 0)));
        pos = end;
    }
}

int IndexOfText(std::u16string_view text, std::span<const std::u16string> texts)
{
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (AnsiSameText(texts[i], text)) return static_cast<int>(i);
    }
    return -1;
}

std::uint8_t StrToOpenMode(std::u16string_view text)
{
    if (text == u"read") return omRead;
    if (text == u"write") return omWrite;
    if (text == u"readWrite") return omReadWrite;
    if (text == u"create") return omCreate;
    throw Exception(u"openMode unknown: " + shown_text::Shown(text) +
                    u" possible modes are: \"create\", \"read\", \"readWrite\", \"write\"");
}

// Takes an int, so numbers outside the four modes arrive unchanged and raise the exception.
std::u16string OpenModeToStr(int mode)
{
    switch (mode) {
    case omRead:
        return u"read";
    case omWrite:
        return u"write";
    case omReadWrite:
        return u"readWrite";
    case omCreate:
        return u"create";
    default:
        throw Exception(u"openMode unknown: " + IntToStr(mode));
    }
}

std::u16string MakeAbsolutePath(std::u16string_view root, std::u16string_view name)
{
    // Both slashes and any second character ":" count, so Windows paths are left alone too.
    const bool absolute =
        (!name.empty() && (name[0] == u'/' || name[0] == u'\\')) || (name.size() > 1 && name[1] == u':');
    // The working folder adds nothing: a name in it is a path as it stands,
    // and stays as typed ("./out/a.txt", not "././out/a.txt").
    const bool workingFolder = root == u"." || root == u"./" || root == u".\\";
    if (absolute || root.empty() || workingFolder) return std::u16string(name);
    std::u16string path(root);
    if (path.back() != u'/' && path.back() != u'\\') path += u'/';
    path += name;
    return path;
}

void ListFolderEntries(std::u16string_view folder, TStringList& list)
{
    std::u16string osFolder(folder);
    std::replace(osFolder.begin(), osFolder.end(), u'\\', u'/');
    const std::string path = ToOsPath(osFolder.empty() ? u"." : osFolder);
    DIR* dir = ::opendir(path.c_str());
    // A folder that cannot be opened is no error; the list stays as it was.
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        const std::string full = path + "/" + name;
        // stat follows links, so a link to a folder is skipped. An entry whose stat fails, such as
        // a link to nothing, stays in the list.
        if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order. The sort compares UTF-8 bytes, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    std::u16string prefix(folder);
    if (prefix.empty() || (prefix.back() != u'/' && prefix.back() != u'\\')) prefix += u'/';
    for (const auto& name : names)
        list.Add(prefix + Utf8ToUtf16(name));
}

std::int32_t TimeOfDayMs()
{
    using namespace std::chrono;
    // One reading serves both the seconds and the milliseconds; two could fall on either side of a
    // full second.
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // 01:02:03.004 gives 3723 * 1000 + 4 = 3723004. The day's last millisecond, 86399999, fits
    // easily into 32 bits.
    return ((local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000) + static_cast<std::int32_t>(ms);
}

} // namespace kestrun
