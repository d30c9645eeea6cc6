#pragma once
// The "time" kind: members hours, minutes and seconds, text
// "hours:minutes:seconds" without padding, integer form the seconds of the
// day (hours are not reduced modulo 24).

#include "interpreter/FieldsCommandVariable.h"

namespace kestrun {

class TTimeCommandVariable : public TFieldsCommandVariable {
public:
    // Three simple members holding "0".
    TTimeCommandVariable();
    // Holds the given variables themselves.
    TTimeCommandVariable(TCommandVariablePtr hours, TCommandVariablePtr minutes, TCommandVariablePtr seconds);
    TTimeCommandVariable(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds);

    static TCommandVariablePtr Builder(const std::u16string& src);

    std::u16string ValueToString() const override { return JoinFields(u':'); }
    TCommandVariablePtr Copy() const override;
    // One number (the integer form) or at least three ":"-separated parts;
    // the empty text, or two parts, raise EParseVariableException (a text
    // that is no number: EConvertError).
    void Parse(const std::u16string& src) override;
    std::int32_t GetValueAsInteger() const override;
    std::int64_t GetValueAsInt64() const override { return GetValueAsInteger(); }

protected:
    std::u16string_view Form() const override
    {
        return u"a time is written hours:minutes:seconds, such as 13:5:9, or as its number of seconds, such as 47109";
    }
};

} // namespace kestrun
