#pragma once
// TStringList: the class library's ordered list of texts. Look-ups by text and
// by name ignore letter case, as the class library's list does by default.
// Lines of the form name, separator, value give Names and Values.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

class TStream;

class TStringList {
public:
    TStringList() = default;

    int Count() const { return static_cast<int>(m_items.size()); }
    bool Empty() const { return m_items.empty(); }

    // Appends the text; returns its index.
    int Add(std::u16string text);
    // Inserts before `index` (0..Count); EListError otherwise.
    void Insert(int index, std::u16string text);
    // Removes one entry; EListError for an index out of range.
    void Delete(int index);
    void Clear() { m_items.clear(); }
    // Moves the entries out, leaving the list empty.
    std::vector<std::u16string> TakeStrings()
    {
        std::vector<std::u16string> items;
        items.swap(m_items);
        return items;
    }

    // Entries by index; EListError "List index out of bounds (i)" when out of range.
    const std::u16string& Strings(int index) const;
    const std::u16string& operator[](int index) const { return Strings(index); }

    // Index of the first entry equal to the text ignoring letter case, or -1.
    int IndexOf(std::u16string_view text) const;

    // Every entry followed by CR LF (the class library's form, so an empty
    // list gives an empty text and one entry "a" gives "a\r\n").
    std::u16string Text() const;
    // Replaces the entries by the lines of the text; CR LF, CR and LF each
    // end a line, and a line break at the very end adds no empty entry.
    void SetText(std::u16string_view text);

    // Name-value entries: the name is the text before the first separator
    // (not trimmed), the value the text after it.
    void SetNameValueSeparator(char16_t separator) { m_separator = separator; }
    // The name part of entry `index`; empty when the entry has no separator.
    std::u16string Names(int index) const;
    std::u16string ValueFromIndex(int index) const;
    // Index of the first entry whose name equals `name` ignoring case, or -1.
    int IndexOfName(std::u16string_view name) const;
    // The value of the first entry named `name`; empty when there is none.
    std::u16string Values(std::u16string_view name) const;
    // Sets the value of the entry named `name`, appending one when missing.
    void SetValues(std::u16string_view name, std::u16string_view value);

    // Text with a byte-order mark (UTF-8, UTF-16 LE/BE) or in the 8-bit code
    // page. LoadFromFile raises EFOpenError when the file cannot be read.
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::u16string& fileName);
    // Writes Text() as UTF-8 without a byte-order mark.
    void SaveToFile(const std::u16string& fileName) const;

    std::vector<std::u16string>::const_iterator begin() const { return m_items.begin(); }
    std::vector<std::u16string>::const_iterator end() const { return m_items.end(); }

private:
    void CheckIndex(int index) const;

    std::vector<std::u16string> m_items;
    char16_t m_separator = u'=';
};

} // namespace kestrun
