#include "interpreter/SimpleCommandVariable.h"

#include "tools/Text.h"

namespace kestrun {

TSimpleCommandVariable::TSimpleCommandVariable(std::u16string value)
    : TAbstractCommandVariable(u"simple"), m_value(std::move(value))
{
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

TCommandVariablePtr TSimpleCommandVariable::Copy() const { return MakeSmart<TSimpleCommandVariable>(m_value); }

TCommandVariablePtr TSimpleCommandVariable::GetMember(const std::u16string& name)
{
    throw EMemberUnknownException(u"[TSimpleCommandVariable] this class has no member called: " + name);
}

} // namespace kestrun
