#pragma once
// The "date" kind: members year, month, day and dayOfWeek, text
// "year.month.day.dayOfWeek", integer form year*48000 + month*4000 + day*10 +
// dayOfWeek, which its comparisons use and its parser accepts.

#include "interpreter/FieldsCommandVariable.h"

namespace kestrun {

class TDateCommandVariable : public TFieldsCommandVariable {
public:
    // Four simple members holding "0".
    TDateCommandVariable();
    // Holds the given variables themselves.
    TDateCommandVariable(TCommandVariablePtr year, TCommandVariablePtr month, TCommandVariablePtr day,
                         TCommandVariablePtr dayOfWeek);
    TDateCommandVariable(std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t dayOfWeek);

    static TCommandVariablePtr Builder(const std::u16string& src);

    std::u16string ValueToString() const override { return JoinFields(u'.'); }
    TCommandVariablePtr Copy() const override;
    // One number (the integer form) or at least four "."-separated parts;
    // the empty text, or two or three parts, raise EParseVariableException
    // (a text that is no number: EConvertError).
    void Parse(const std::u16string& src) override;
    std::int32_t GetValueAsInteger() const override;
    std::int64_t GetValueAsInt64() const override { return GetValueAsInteger(); }

protected:
    std::u16string_view Form() const override
    {
        return u"a date is written year.month.day.dayOfWeek, such as 2024.5.17.5, or as its number, such as 97172175";
    }
};

} // namespace kestrun
