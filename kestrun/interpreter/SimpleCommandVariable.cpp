/*
 * Holds a script value as text, with its number cached beside it once known. WriteInteger sets
 * text and number together; otherwise the first GetValueAsUInt64 parses the text and keeps the
 * number for later calls.
 */
#include "interpreter/SimpleCommandVariable.h"

#include "base/Text.h"

#include "ShownText.h"

namespace kestrun {

TSimpleCommandVariable::TSimpleCommandVariable(std::u16string value)
    : TAbstractCommandVariable(u"simple"), m_value(std::move(value))
{
    CheckValueTextLength(m_value.size(), VarType());
}

TSimpleCommandVariable::TSimpleCommandVariable(std::uint32_t value)
    : TAbstractCommandVariable(u"simple"), m_value(UIntToStr(value))
{
}

TSimpleCommandVariable::TSimpleCommandVariable(std::int32_t value)
    : TAbstractCommandVariable(u"simple"), m_value(IntToStr(value))
{
}

TSimpleCommandVariable::TSimpleCommandVariable(bool value)
    : TAbstractCommandVariable(u"simple"), m_value(value ? u"-1" : u"0")
{
}

TCommandVariablePtr TSimpleCommandVariable::Builder(const std::u16string& src)
{
    TCommandVariablePtr variable = MakeSmart<TSimpleCommandVariable>();
    variable->Parse(src);
    return variable;
}

TCommandVariablePtr TSimpleCommandVariable::FromInteger(std::int64_t value)
{
    auto variable = MakeSmart<TSimpleCommandVariable>();
    variable->SetInteger(value);
    return variable;
}

TCommandVariablePtr TSimpleCommandVariable::Copy() const
{
    auto copy = MakeSmart<TSimpleCommandVariable>(m_value);
    // The constructor gets only the text, so the cached number is carried over to spare the copy a
    // second parse.
    copy->m_number = m_number;
    copy->m_decimal = m_decimal;
    return copy;
}

void TSimpleCommandVariable::WriteInteger(std::int64_t value)
{
    // Filled from the back, since digits come out lowest first: -42 writes 2, 4, then the sign.
    // The longest value takes 20 characters.
    char16_t digits[24];
    char16_t* end = digits + 24;
    char16_t* p = end;
    // Negating as unsigned avoids signed overflow for the lowest value, whose magnitude
    // 9223372036854775808 does not fit an int64.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // The body runs once even for 0, giving "0" instead of empty text.
    do {
        *--p = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = u'-';
    TakeChars(std::u16string_view(p, static_cast<std::size_t>(end - p)));
    m_number = value;
    m_decimal = true;
}

std::uint64_t TSimpleCommandVariable::GetValueAsUInt64() const
{
    if (!m_number) m_number = StrToInt64(m_value);
    // Negative numbers wrap modulo 2^64: -1 comes back as 18446744073709551615.
    return static_cast<std::uint64_t>(*m_number);
}

TCommandVariablePtr TSimpleCommandVariable::GetMember(const std::u16string& name)
{
    throw EMemberUnknownException(u"[TSimpleCommandVariable] this class has no member called: " +
                                  shown_text::Shown(name));
}

} // namespace kestrun
