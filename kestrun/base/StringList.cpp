/*
 * Keeps an ordered list of texts in one vector and works everything else out from it at each call.
 * Names and values are cut from the entries on demand with the current separator, so changing the
 * separator gives existing entries new names. Loading decodes the bytes and hands them to SetText,
 * which splits them into lines; saving joins the entries through Text and writes UTF-8. The
 * look-ups scan from the front, so the first match wins.
 */
#include "base/StringList.h"

#include "base/Exceptions.h"
#include "base/ReplacingFileStream.h"
#include "base/Stream.h"
#include "base/Text.h"

namespace kestrun {

void TStringList::CheckIndex(int index) const
{
    if (index < 0 || index >= Count()) {
        throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
    }
}

int TStringList::Add(std::u16string text)
{
    m_items.push_back(std::move(text));
    return Count() - 1;
}

void TStringList::Insert(int index, std::u16string text)
{
    // CheckIndex would refuse Count(), which is valid here and appends.
    if (index < 0 || index > Count()) {
        throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
    }
    m_items.insert(m_items.begin() + index, std::move(text));
}

void TStringList::Delete(int index)
{
    CheckIndex(index);
    m_items.erase(m_items.begin() + index);
}

const std::u16string& TStringList::Strings(int index) const
{
    CheckIndex(index);
    return m_items[static_cast<std::size_t>(index)];
}

int TStringList::IndexOf(std::u16string_view text) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (AnsiSameText(m_items[i], text)) return static_cast<int>(i);
    }
    return -1;
}

std::u16string TStringList::Text() const
{
    std::u16string out;
    for (const auto& item : m_items) {
        out += item;
        out += u"\r\n";
    }
    return out;
}

void TStringList::SetText(std::u16string_view text)
{
    // The old entries go first, so the text must not be a view into one of them.
    m_items.clear();
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            m_items.emplace_back(text.substr(start, i - start));
            // Skips the LF of a CR LF pair, which would otherwise end a second, empty line.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            start = i + 1;
        }
        ++i;
    }
    // Adds a last line that has no break: "a\nb" leaves start at 2 of 3 and adds "b", while "a\n"
    // leaves it at 2 of 2 and adds nothing.
    if (start < text.size()) m_items.emplace_back(text.substr(start));
}

std::u16string TStringList::Names(int index) const
{
    const std::u16string& item = Strings(index);
    const std::size_t p = item.find(m_separator);
    return p == std::u16string::npos ? std::u16string() : item.substr(0, p);
}

std::u16string TStringList::ValueFromIndex(int index) const
{
    const std::u16string& item = Strings(index);
    const std::size_t p = item.find(m_separator);
    // Only the first separator splits, so "a=b=c" has the value "b=c".
    return p == std::u16string::npos ? std::u16string() : item.substr(p + 1);
}

int TStringList::IndexOfName(std::u16string_view name) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const std::size_t p = m_items[i].find(m_separator);
        // An entry without a separator has no name and is passed over, even when its whole text
        // equals the name.
        if (p != std::u16string::npos && AnsiSameText(std::u16string_view(m_items[i]).substr(0, p), name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::u16string TStringList::Values(std::u16string_view name) const
{
    const int i = IndexOfName(name);
    return i < 0 ? std::u16string() : ValueFromIndex(i);
}

void TStringList::SetValues(std::u16string_view name, std::u16string_view value)
{
    std::u16string entry(name);
    entry += m_separator;
    entry += value;
    const int i = IndexOfName(name);
    if (i < 0) {
        Add(std::move(entry));
    } else {
        // The whole entry is replaced, so the name takes the caller's spelling: setting "KEY" to
        // "2" turns "Key=1" into "KEY=2". An empty value keeps the entry as "KEY=".
        m_items[static_cast<std::size_t>(i)] = std::move(entry);
    }
}

void TStringList::LoadFromStream(TStream& stream)
{
    SetText(DecodeTextBytes(stream.ReadAll()));
}

void TStringList::LoadFromFile(const std::u16string& fileName)
{
    TFileStream file(fileName, TFileMode::fmOpenRead);
    LoadFromStream(file);
}

void TStringList::SaveToFile(const std::u16string& fileName) const
{
    TReplacingFileStream file(fileName);
    const std::string bytes = Utf16ToUtf8(Text());
    file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // Commit comes last: an exception from the conversion or the write leaves the function before
    // it.
    file.Commit();
}

} // namespace kestrun
