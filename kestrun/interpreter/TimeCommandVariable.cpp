/*
 * Supplies the time kind's names, separator and weights to the shared field code, which does the
 * parsing and packing. Hours, minutes and seconds keep the same order in the names, the weights
 * and the constructor arguments, and these must change together.
 */
#include "interpreter/TimeCommandVariable.h"

#include "interpreter/SimpleCommandVariable.h"

namespace kestrun {

namespace {
const std::vector<std::u16string> kNames = {u"hours", u"minutes", u"seconds"};
}

TTimeCommandVariable::TTimeCommandVariable() : TFieldsCommandVariable(u"time", u"TTimeCommandVariable", kNames, {}) {}

TTimeCommandVariable::TTimeCommandVariable(TCommandVariablePtr hours, TCommandVariablePtr minutes,
                                           TCommandVariablePtr seconds)
    : TFieldsCommandVariable(u"time", u"TTimeCommandVariable", kNames,
                             {std::move(hours), std::move(minutes), std::move(seconds)})
{
}

TTimeCommandVariable::TTimeCommandVariable(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds)
    : TTimeCommandVariable(MakeSmart<TSimpleCommandVariable>(hours), MakeSmart<TSimpleCommandVariable>(minutes),
                           MakeSmart<TSimpleCommandVariable>(seconds))
{
}

TCommandVariablePtr TTimeCommandVariable::Builder(const std::u16string& src)
{
    TCommandVariablePtr variable = MakeSmart<TTimeCommandVariable>();
    variable->Parse(src);
    return variable;
}

TCommandVariablePtr TTimeCommandVariable::Copy() const
{
    auto fields = CopyFields();
    return MakeSmart<TTimeCommandVariable>(fields[0], fields[1], fields[2]);
}

void TTimeCommandVariable::Parse(const std::u16string& src)
{
    // 13:5:9 and 47109 mean the same time: 13 * 3600 + 5 * 60 + 9 = 47109. Minutes and seconds are
    // bounded by 60; hours have 0 there, as they are not reduced to a day.
    ParseFields(src, u':', {3600, 60, 1}, {0, 60, 60});
}

std::int32_t TTimeCommandVariable::GetValueAsInteger() const
{
    // These weights must equal those in Parse, or a time's number would not read back as the same
    // time.
    return PackFields({3600, 60, 1});
}

} // namespace kestrun
