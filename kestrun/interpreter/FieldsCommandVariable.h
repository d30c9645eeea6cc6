#pragma once
// The common ground of the date, time and version kinds: a fixed record of
// named fields, each itself a variable (normally a simple one) that is handed
// out shared, so changing a member changes the value.

#include "interpreter/CommandVariable.h"

#include <string_view>
#include <vector>

namespace kestrun {

class TFieldsCommandVariable : public TAbstractCommandVariable {
public:
    // The field of that name (ignoring letter case) itself; any other name
    // raises EMemberUnknownException "[<class>] this class has no member called: ".
    TCommandVariablePtr GetMember(const std::u16string& name) override;
    // The fields in their order, under their member names.
    TNamedCommandVariableArray GetMembers() override;

    const TCommandVariablePtr& Field(std::size_t index) const { return m_fields.at(index); }

protected:
    // `fields` may hold null entries, which become simple "0" fields.
    TFieldsCommandVariable(std::u16string varType, std::u16string className, std::vector<std::u16string> names,
                           std::vector<TCommandVariablePtr> fields);

    // Copies of every field, for Copy.
    std::vector<TCommandVariablePtr> CopyFields() const;
    // The fields' texts joined by `delimiter`.
    std::u16string JoinFields(char16_t delimiter) const;
    // How a text of the kind is written, with an example, for the refusal of
    // a text that lacks a part.
    virtual std::u16string_view Form() const = 0;
    // The refusal of a text that lacks a part: EParseVariableException
    // "[<class>] can not parse: " + src + " Exception: " + Form(). A date or
    // time needs a value, and a value cut short says what it lacks rather
    // than which list index it missed.
    EParseVariableException LacksPart(const std::u16string& src) const;
    // Part `index` of the parts of `src`; a text without it is refused with
    // LacksPart.
    const std::u16string& RequiredPart(const std::vector<std::u16string>& parts, std::size_t index,
                                       const std::u16string& src) const;
    // Splits `src` (quotes stripped) at `delimiter`; with fewer than two parts
    // the first is read as the packed number and unpacked with `divisors` and
    // `moduli` (0 for none), otherwise each field parses its part in order
    // (the fields before a missing part keep the parts they took).
    void ParseFields(const std::u16string& src, char16_t delimiter, const std::vector<std::int32_t>& divisors,
                     const std::vector<std::int32_t>& moduli);
    // Sum of the fields' integers times `weights`, wrapping in 32 bits.
    std::int32_t PackFields(const std::vector<std::int32_t>& weights) const;

    const std::u16string m_className;
    const std::vector<std::u16string> m_names;
    std::vector<TCommandVariablePtr> m_fields;
};

} // namespace kestrun
