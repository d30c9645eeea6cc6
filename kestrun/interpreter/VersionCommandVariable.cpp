/*
 * Keeps a version as five separate fields, reads them from dotted text, prints them back and
 * compares two versions field by field. The state is the inherited m_fields array, which the enum
 * in the class indexes in the order major, minor, patch, revision, manufacturer. In the text the
 * manufacturer follows the minor instead, so Parse and ValueToString translate between the two
 * orders. OrderedBefore serves the four ordering operators and EqualThan walks the fields itself;
 * against a variable of another kind all five hand over to the base class.
 */
#include "interpreter/VersionCommandVariable.h"

#include "base/Text.h"

#include "ShownText.h"

namespace kestrun {

namespace {
// The order must match the enum that indexes m_fields and the argument order of the five-variable
// constructor. A name moved here alone would make GetMember reach the wrong field.
const std::vector<std::u16string> kNames = {u"major", u"minor", u"patch", u"revision", u"manufacturer"};

// printf's "%.2d": at least two digits, the sign before them.
std::u16string TwoDigits(std::int32_t value)
{
    // Widened to 64 bits before the minus sign, because the smallest 32-bit value has no positive
    // counterpart in 32 bits: -2147483648 becomes 2147483648 without overflow.
    const std::uint64_t magnitude =
        value < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(value)) : static_cast<std::uint64_t>(value);
    std::u16string digits = UIntToStr(magnitude);
    // Padding looks at the digits alone: 5 gives "05", -5 gives "-05", and 123 stays as it is.
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), u'0');
    return value < 0 ? u"-" + digits : digits;
}
} // namespace

TVersionCommandVariable::TVersionCommandVariable()
    : TFieldsCommandVariable(u"version", u"TVersionCommandVariable", kNames, {})
{
}

TVersionCommandVariable::TVersionCommandVariable(TCommandVariablePtr major, TCommandVariablePtr minor,
                                                 TCommandVariablePtr patch, TCommandVariablePtr revision,
                                                 TCommandVariablePtr manufacturer)
    : TFieldsCommandVariable(
          u"version", u"TVersionCommandVariable", kNames,
          {std::move(major), std::move(minor), std::move(patch), std::move(revision), std::move(manufacturer)})
{
}

// A text that Parse refuses leaves by exception, so the caller never receives a half-filled
// version.
TCommandVariablePtr TVersionCommandVariable::Builder(const std::u16string& src)
{
    TCommandVariablePtr variable = MakeSmart<TVersionCommandVariable>();
    variable->Parse(src);
    return variable;
}

std::u16string TVersionCommandVariable::ValueToString() const
{
    std::u16string minor;
    // A minor that is no number, such as "xx" or an empty one, is no error here: the failed
    // conversion is caught and the field's own text is printed without padding.
    try {
        minor = TwoDigits(m_fields[kMinor]->GetValueAsInteger());
    } catch (...) {
        minor = m_fields[kMinor]->ValueToString();
    }
    return m_fields[kMajor]->ValueToString() + u"." + minor + m_fields[kManufacturer]->ValueToString() + u"." +
           m_fields[kPatch]->ValueToString() + u"." + m_fields[kRevision]->ValueToString();
}

TCommandVariablePtr TVersionCommandVariable::Copy() const
{
    // The constructor holds the variables it is given, so it must get copies; handing it m_fields
    // would let a change to one version show in the other.
    auto f = CopyFields();
    return MakeSmart<TVersionCommandVariable>(f[kMajor], f[kMinor], f[kPatch], f[kRevision], f[kManufacturer]);
}

// Fields are filled one after the other and not rolled back: "7.12c" leaves major 7, minor 12 and
// manufacturer c behind when the missing patch raises.
void TVersionCommandVariable::Parse(const std::u16string& src)
{
    try {
        // Quotes go first, so they end up in neither the major nor the last part. Parts after the
        // fourth are ignored: "1.123z.0.0.9" reads like "1.123z.0.0".
        const std::vector<std::u16string> parts = SplitDottedText(StripSurroundingQuotes(src), u'.');
        m_fields[kMajor]->Parse(RequiredPart(parts, 0, src));
        const std::u16string& minorAndMaker = RequiredPart(parts, 1, src);
        // The last character is the manufacturer, whatever it is: "05a" splits at 2 into "05" and
        // "a", while "a" splits at 0 and leaves the minor empty. The test for empty keeps size() -
        // 1 from wrapping around.
        const std::size_t split = minorAndMaker.empty() ? 0 : minorAndMaker.size() - 1;
        m_fields[kMinor]->Parse(minorAndMaker.substr(0, split));
        m_fields[kManufacturer]->Parse(minorAndMaker.substr(split));
        m_fields[kPatch]->Parse(RequiredPart(parts, 2, src));
        m_fields[kRevision]->Parse(RequiredPart(parts, 3, src));
    } catch (const EParseVariableException&) {
        throw; // a missing part, already told in the kind's words
    } catch (const Exception& e) {
        // Other failures, such as one from a field's own Parse, are turned into the parse
        // exception with the whole source text, so the message shows more than the part that
        // failed.
        throw EParseVariableException(u"[TVersionCommandVariable] can not parse: " + shown_text::Shown(src) +
                                      u" Exception: " + e.Message());
    }
}

EParseVariableException TVersionCommandVariable::TextLacksPart(const std::u16string& src)
{
    return TVersionCommandVariable().LacksPart(src);
}

std::int32_t TVersionCommandVariable::GetValueAsInteger() const
{
    throw ENoNumberException(u"[TVersionCommandVariable] can not be converterd to Integer");
}

// Only the first character counts, so "xx" is a wildcard too; the test for empty must come before
// text[0] is read.
bool TVersionCommandVariable::IsWildcard(std::size_t field) const
{
    const std::u16string text = m_fields[field]->ValueToString();
    return !text.empty() && (text[0] == u'X' || text[0] == u'x');
}

// For 1.05b.0.0 against 1.06a.0.0 the majors are equal and the minors differ, so 5 < 6 decides and
// the manufacturers are never looked at.
bool TVersionCommandVariable::OrderedBefore(const TVersionCommandVariable& other, bool greater) const
{
    for (std::size_t field : {kMajor, kMinor, kPatch, kRevision, kManufacturer}) {
        // Only this side's wildcard ends the comparison, so swapping the operands can change the
        // answer.
        if (IsWildcard(field)) return false;
        const auto& mine = *m_fields[field];
        const auto& theirs = *other.m_fields[field];
        if (!mine.EqualThan(theirs)) return greater ? mine.GreaterThan(theirs) : mine.LessThan(theirs);
    }
    return false;
}

bool TVersionCommandVariable::LessThan(const TAbstractCommandVariable& other) const
{
    const auto* version = dynamic_cast<const TVersionCommandVariable*>(&other);
    return version ? OrderedBefore(*version, false) : TFieldsCommandVariable::LessThan(other);
}

bool TVersionCommandVariable::GreaterThan(const TAbstractCommandVariable& other) const
{
    const auto* version = dynamic_cast<const TVersionCommandVariable*>(&other);
    return version ? OrderedBefore(*version, true) : TFieldsCommandVariable::GreaterThan(other);
}

// Computed as "not greater". A wildcard reached before any difference makes OrderedBefore false in
// both directions, so <= and >= both hold, even where EqualThan is false because the manufacturers
// differ.
bool TVersionCommandVariable::LessOrEqualThan(const TAbstractCommandVariable& other) const
{
    const auto* version = dynamic_cast<const TVersionCommandVariable*>(&other);
    return version ? !OrderedBefore(*version, true) : TFieldsCommandVariable::LessOrEqualThan(other);
}

bool TVersionCommandVariable::GreaterOrEqualThan(const TAbstractCommandVariable& other) const
{
    const auto* version = dynamic_cast<const TVersionCommandVariable*>(&other);
    return version ? !OrderedBefore(*version, false) : TFieldsCommandVariable::GreaterOrEqualThan(other);
}

bool TVersionCommandVariable::EqualThan(const TAbstractCommandVariable& other) const
{
    const auto* version = dynamic_cast<const TVersionCommandVariable*>(&other);
    if (!version) return TFieldsCommandVariable::EqualThan(other);
    // Checked before the loop, because a wildcard in an earlier field returns true at once and
    // would skip the manufacturer: X.00a.0.0 must not equal 7.33b.1.2.
    if (!IsWildcard(kManufacturer) && !m_fields[kManufacturer]->EqualThan(*version->m_fields[kManufacturer]))
        return false;
    for (std::size_t field : {kMajor, kMinor, kPatch, kRevision}) {
        // A wildcard accepts its own field and all numeric fields after it: X.00a.0.0 equals
        // 7.33a.1.2 although minor and patch differ.
        if (IsWildcard(field)) return true;
        if (!m_fields[field]->EqualThan(*version->m_fields[field])) return false;
    }
    return true;
}

} // namespace kestrun
