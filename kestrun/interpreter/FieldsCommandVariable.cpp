/*
 * Keeps a value as two parallel lists, names and field variables, which the constructor brings to
 * equal length so that one index serves both. Text comes in through ParseFields, either as
 * separate parts or as one packed integer, and goes out through JoinFields or PackFields. Parsing
 * writes into the existing field variables instead of replacing them, so a holder of a field from
 * GetMember sees the new value.
 */
#include "interpreter/FieldsCommandVariable.h"

#include "base/Text.h"
#include "interpreter/SimpleCommandVariable.h"

#include "ShownText.h"

namespace kestrun {

TFieldsCommandVariable::TFieldsCommandVariable(std::u16string varType, std::u16string className,
                                               std::vector<std::u16string> names,
                                               std::vector<TCommandVariablePtr> fields)
    : TAbstractCommandVariable(std::move(varType)), m_className(std::move(className)), m_names(std::move(names)),
      m_fields(std::move(fields))
{
    // Resizing comes first: it drops surplus fields and adds null ones for names without a field,
    // which the loop then fills. The other methods dereference fields without a null check.
    m_fields.resize(m_names.size());
    for (auto& field : m_fields)
        if (field.IsNull()) field = MakeSmart<TSimpleCommandVariable>(u"0");
}

TCommandVariablePtr TFieldsCommandVariable::GetMember(const std::u16string& name)
{
    for (std::size_t i = 0; i < m_names.size(); ++i)
        if (SameText(m_names[i], name)) return m_fields[i];
    throw EMemberUnknownException(u"[" + m_className + u"] this class has no member called: " +
                                  shown_text::Shown(name));
}

TNamedCommandVariableArray TFieldsCommandVariable::GetMembers()
{
    TNamedCommandVariableArray members;
    for (std::size_t i = 0; i < m_names.size(); ++i)
        members.emplace_back(m_names[i], m_fields[i]);
    return members;
}

std::vector<TCommandVariablePtr> TFieldsCommandVariable::CopyFields() const
{
    std::vector<TCommandVariablePtr> copies;
    for (const auto& field : m_fields)
        copies.push_back(field->Copy());
    return copies;
}

std::u16string TFieldsCommandVariable::JoinFields(char16_t delimiter) const
{
    std::u16string text;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (i > 0) text += delimiter;
        text += m_fields[i]->ValueToString();
    }
    return text;
}

EParseVariableException TFieldsCommandVariable::LacksPart(const std::u16string& src) const
{
    return EParseVariableException(u"[" + m_className + u"] can not parse: " + shown_text::Shown(src) +
                                   u" Exception: " + std::u16string(Form()));
}

const std::u16string& TFieldsCommandVariable::RequiredPart(const std::vector<std::u16string>& parts, std::size_t index,
                                                           const std::u16string& src) const
{
    // Callers pass the whole source text along so that the refusal quotes it, not just the parts.
    if (index >= parts.size()) throw LacksPart(src);
    return parts[index];
}

void TFieldsCommandVariable::ParseFields(const std::u16string& src, char16_t delimiter,
                                         const std::vector<std::int32_t>& divisors,
                                         const std::vector<std::int32_t>& moduli)
{
    const std::vector<std::u16string> parts = SplitDottedText(StripSurroundingQuotes(src), delimiter);
    if (parts.size() < 2) {
        const std::int32_t packed = StrToInt(RequiredPart(parts, 0, src));
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            // With divisors 3600, 60, 1 and moduli 0, 60, 60, packed 3725 gives 1, then 62 % 60 =
            // 2, then 5. Both lists need an entry for each field, and no divisor may be 0.
            std::int32_t value = packed / divisors[i];
            if (moduli[i] != 0) value %= moduli[i];
            m_fields[i]->Parse(IntToStr(value));
        }
        return;
    }
    // Parts beyond the last field are ignored.
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        m_fields[i]->Parse(RequiredPart(parts, i, src));
}

std::int32_t TFieldsCommandVariable::PackFields(const std::vector<std::int32_t>& weights) const
{
    // Unsigned arithmetic, because signed overflow would be undefined. Fields 1, 2, 5 with weights
    // 3600, 60, 1 give 3725.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        sum += static_cast<std::uint32_t>(m_fields[i]->GetValueAsInteger()) * static_cast<std::uint32_t>(weights[i]);
    return static_cast<std::int32_t>(sum);
}

} // namespace kestrun
