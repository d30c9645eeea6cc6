#pragma once
// The "struct" kind: named members in order, names unique ignoring letter
// case. Text: per member (--<//kind\\><//name\\><//text\\>||). A copy shares
// the member list until one of the two changes its number of members.

#include "interpreter/CommandVariable.h"

#include <memory>

namespace kestrun {

class TStructCommandVariable : public TAbstractCommandVariable {
public:
    TStructCommandVariable();
    explicit TStructCommandVariable(const std::u16string& src);
    explicit TStructCommandVariable(TNamedCommandVariableArray values);

    static TCommandVariablePtr Builder(const std::u16string& src);

    std::u16string ValueToString() const override;
    std::size_t TextLength(std::size_t limit) const override;
    TTextEstimate* TextEstimate() override { return &m_textEstimate; }
    // A new struct over the same member list.
    TCommandVariablePtr Copy() const override;
    // Reads the text form; on malformed text the value stays as it was.
    void Parse(const std::u16string& src) override;
    TCommandVariablePtr CopyValue() const override;
    void AssignValue(const TAbstractCommandVariable& source) override;
    bool HasMember(const std::u16string& name) const override;
    // The member of that name; a missing one is added as an empty simple
    // variable first, so reading a member never fails.
    TCommandVariablePtr GetMember(const std::u16string& name) override;
    TNamedCommandVariableArray GetMembers() override { return *m_values; }

    // Replaces the member of the same name (taking the new spelling) in place,
    // or appends it. A member that would make the whole text, or that of
    // `outer` (a struct or array that holds this one), pass
    // kMaxValueTextLength is refused (EValueTooLargeException), and nothing
    // changes.
    void AddMember(TNamedCommandVariable newMember, TAbstractCommandVariable* outer = nullptr);
    // Removes the first member of that name; an unknown name is ignored.
    void RemMember(const std::u16string& name);
    void Clear();
    std::size_t Count() const { return m_values->size(); }

    // True when this value's member list is `list`, or one of its members (at
    // any depth) shares it: storing this value into that list would make a
    // value that holds itself.
    bool SharesListWith(const void* list) const;

private:
    using TList = TNamedCommandVariableArray;
    // Index of the member of that name, or -1.
    std::ptrdiff_t IndexOf(const std::u16string& name) const;
    // Gives this variable a list of its own before its length changes.
    TList& OwnList();

    std::shared_ptr<TList> m_values;
    TTextEstimate m_textEstimate;
};

} // namespace kestrun
