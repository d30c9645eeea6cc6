/*
 * Builds the date kind on a base class that works on a list of named fields. The constructors pass
 * it the four names and their variables; text comes in through ParseFields, and the integer form
 * goes out through PackFields. Both get the same weights, so a number splits into members that
 * pack back to it.
 */
#include "interpreter/DateCommandVariable.h"

#include "interpreter/SimpleCommandVariable.h"

namespace kestrun {

namespace {
const std::vector<std::u16string> kNames = {u"year", u"month", u"day", u"dayOfWeek"};
}

TDateCommandVariable::TDateCommandVariable() : TFieldsCommandVariable(u"date", u"TDateCommandVariable", kNames, {}) {}

TDateCommandVariable::TDateCommandVariable(TCommandVariablePtr year, TCommandVariablePtr month, TCommandVariablePtr day,
                                           TCommandVariablePtr dayOfWeek)
    : TFieldsCommandVariable(u"date", u"TDateCommandVariable", kNames,
                             {std::move(year), std::move(month), std::move(day), std::move(dayOfWeek)})
{
}

TDateCommandVariable::TDateCommandVariable(std::uint32_t year, std::uint32_t month, std::uint32_t day,
                                           std::uint32_t dayOfWeek)
    : TDateCommandVariable(MakeSmart<TSimpleCommandVariable>(year), MakeSmart<TSimpleCommandVariable>(month),
                           MakeSmart<TSimpleCommandVariable>(day), MakeSmart<TSimpleCommandVariable>(dayOfWeek))
{
}

TCommandVariablePtr TDateCommandVariable::Builder(const std::u16string& src)
{
    TCommandVariablePtr variable = MakeSmart<TDateCommandVariable>();
    variable->Parse(src);
    return variable;
}

TCommandVariablePtr TDateCommandVariable::Copy() const
{
    // The constructor holds the variables it is given, so the fields are copied first to make the
    // new date independent.
    auto fields = CopyFields();
    return MakeSmart<TDateCommandVariable>(fields[0], fields[1], fields[2], fields[3]);
}

void TDateCommandVariable::Parse(const std::u16string& src)
{
    // Each limit is the previous weight divided by its own: 48000 / 4000 = 12, 4000 / 10 = 400, 10
    // / 1 = 10; the year's 0 means no limit. So 97172175 gives year 2024, month 24293 % 12 = 5,
    // day 9717217 % 400 = 17 and dayOfWeek 5.
    ParseFields(src, u'.', {48000, 4000, 10, 1}, {0, 12, 400, 10});
}

std::int32_t TDateCommandVariable::GetValueAsInteger() const
{
    return PackFields({48000, 4000, 10, 1});
}

} // namespace kestrun
