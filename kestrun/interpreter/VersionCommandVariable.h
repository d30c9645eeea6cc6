#pragma once
// The "version" kind: members major, minor, manufacturer, patch and revision,
// text like "1.05a.3.12" (minor zero-padded to two digits, the manufacturer
// letter right after it). Versions compare field by field; a field of the
// left version that starts with X or x is a wildcard.

#include "interpreter/FieldsCommandVariable.h"

namespace kestrun {

class TVersionCommandVariable : public TFieldsCommandVariable {
public:
    // Five simple members holding "0".
    TVersionCommandVariable();
    // Holds the given variables themselves.
    TVersionCommandVariable(TCommandVariablePtr major, TCommandVariablePtr minor, TCommandVariablePtr patch,
                            TCommandVariablePtr revision, TCommandVariablePtr manufacturer);

    static TCommandVariablePtr Builder(const std::u16string& src);

    std::u16string ValueToString() const override;
    TCommandVariablePtr Copy() const override;
    // At least four "."-separated parts, the second being minor followed by
    // the manufacturer letter; otherwise EParseVariableException.
    void Parse(const std::u16string& src) override;
    // The refusal of a version text that lacks a part, in the words of its
    // declaration ("[TVersionCommandVariable] can not parse: 1.12 Exception:
    // a version is written ..."), for the commands that read a version text
    // in their own way.
    static EParseVariableException TextLacksPart(const std::u16string& src);
    // A version has no number: ENoNumberException.
    std::int32_t GetValueAsInteger() const override;
    // Versions have members but list none.
    TNamedCommandVariableArray GetMembers() override { return {}; }

protected:
    std::u16string_view Form() const override
    {
        return u"a version is written major.minor and manufacturer letter.patch.revision, such as 1.05a.3.12";
    }

    bool LessThan(const TAbstractCommandVariable& other) const override;
    bool LessOrEqualThan(const TAbstractCommandVariable& other) const override;
    bool GreaterThan(const TAbstractCommandVariable& other) const override;
    bool GreaterOrEqualThan(const TAbstractCommandVariable& other) const override;
    bool EqualThan(const TAbstractCommandVariable& other) const override;

private:
    enum { kMajor, kMinor, kPatch, kRevision, kManufacturer };
    // The first differing field decides (its GreaterThan or LessThan); a wildcard or all
    // fields equal give false.
    bool OrderedBefore(const TVersionCommandVariable& other, bool greater) const;
    bool IsWildcard(std::size_t field) const;
};

} // namespace kestrun
