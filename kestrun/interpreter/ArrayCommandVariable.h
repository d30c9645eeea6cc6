#pragma once
// The "array" kind: elements by index from 0. Text: per element
// <<-((-kind-))((-text-))->>. An element may be stored without a value (after
// LengthSet); it is written, and read, as the simple value "nil". A copy
// shares the element list until one of the two changes its length.

#include "interpreter/CommandVariable.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace kestrun {

// Appends a member's text to the text of a struct or array value (`kind`);
// EValueTooLargeException, leaving `text` as it was, when the text would
// pass kMaxValueTextLength characters.
void AppendValueText(std::u16string& text, std::u16string_view piece, std::u16string_view kind);

class TArrayCommandVariable : public TAbstractCommandVariable {
public:
    TArrayCommandVariable();
    explicit TArrayCommandVariable(const std::u16string& src);
    explicit TArrayCommandVariable(TSmartPointerArray<TAbstractCommandVariable> values);

    static TCommandVariablePtr Builder(const std::u16string& src);

    std::u16string ValueToString() const override;
    // A new array over the same element list.
    TCommandVariablePtr Copy() const override;
    // Reads the text form; on malformed text the value stays as it was.
    void Parse(const std::u16string& src) override;
    TCommandVariablePtr CopyValue() const override;
    void AssignValue(const TAbstractCommandVariable& source) override;
    // The element at the decimal index `name`. Out of range raises
    // EMemberUnknownException; an element without a value becomes a simple
    // "nil" in its place and is returned.
    TCommandVariablePtr GetMember(const std::u16string& name) override;
    // One entry per element, named "0", "1", ...
    TNamedCommandVariableArray GetMembers() override;

    // The most elements an array holds, however it is made or grows: a
    // script's typo must not take the memory of the process.
    static constexpr std::int32_t kMaxLength = 16 * 1024 * 1024;
    // The one check of that bound: EArgumentOutOfRangeException "array
    // length <length> exceeds the maximum of 16777216 elements".
    static void CheckLength(std::size_t length);
    // Checks an array of `count` simple elements before they are made: its
    // length, and its text, which takes at least the frame of each element.
    static void CheckSimpleElements(std::size_t count);

    std::size_t TextLength(std::size_t limit) const override;
    TTextEstimate* TextEstimate() override { return &m_textEstimate; }

    // Keeps the first `length` elements or adds elements without a value.
    // A negative length raises EArgumentException, one above kMaxLength
    // EArgumentOutOfRangeException, and one whose elements would make the
    // text pass kMaxValueTextLength EValueTooLargeException; none changes
    // anything.
    void LengthSet(std::int32_t length);
    // Inserts `value` itself at min(index, length). Like SetValue, refuses a
    // value that would make the whole text pass kMaxValueTextLength.
    void InsertValue(TCommandVariablePtr value, std::uint32_t index);
    // Replaces element `index` in place (seen by copies sharing the list);
    // EArgumentOutOfRangeException when the index is out of range, and
    // EValueTooLargeException, changing nothing, when the whole text, or that
    // of `outer` (a struct or array that holds this one), would pass
    // kMaxValueTextLength.
    void SetValue(std::size_t index, TCommandVariablePtr value, TAbstractCommandVariable* outer = nullptr);
    void Clear();
    std::size_t Length() const { return m_values->size(); }

    // True when this value's member list is `list`, or one of its elements
    // (at any depth) shares it: storing this value into that list would make
    // a value that holds itself.
    bool SharesListWith(const void* list) const;

private:
    using TList = TSmartPointerArray<TAbstractCommandVariable>;
    // Gives this variable a list of its own before its length changes.
    TList& OwnList();
    // The element at `index` with a "nil" put in place of a missing value.
    TCommandVariablePtr ElementAt(std::size_t index);

    std::shared_ptr<TList> m_values;
    TTextEstimate m_textEstimate;
};

} // namespace kestrun
