#include "interpreter/StructCommandVariable.h"

#include "base/SmartPointer.h"
#include "base/Text.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/CommandVariableBuilder.h"
#include "interpreter/SimpleCommandVariable.h"

namespace kestrun {

TStructCommandVariable::TStructCommandVariable()
    : TAbstractCommandVariable(u"struct"), m_values(std::make_shared<TList>())
{
}

TStructCommandVariable::TStructCommandVariable(const std::u16string& src) : TStructCommandVariable()
{
    Parse(src);
}

TStructCommandVariable::TStructCommandVariable(TNamedCommandVariableArray values)
    : TAbstractCommandVariable(u"struct"), m_values(std::make_shared<TList>(std::move(values)))
{
    // A copy or a parse measured the whole value already.
    if (TValueTextDepthGuard::Depth() == 0) CheckValueTextLength(TextLength(kMaxValueTextLength), VarType());
}

TCommandVariablePtr TStructCommandVariable::Builder(const std::u16string& src)
{
    return MakeSmart<TStructCommandVariable>(src);
}

std::u16string TStructCommandVariable::ValueToString() const
{
    std::u16string text;
    for (const auto& member : *m_values) {
        const bool nil = member.value.IsNull();
        AppendValueText(text,
                        u"(--<//" + (nil ? std::u16string(u"simple") : member.value->VarType()) + u"\\\\><//" +
                            member.name + u"\\\\><//" + (nil ? std::u16string(u"nil") : member.value->ValueToString()) +
                            u"\\\\>||)",
                        VarType());
    }
    return text;
}

namespace {

// The characters a member takes in the text, (--<//kind\\><//name\\><//text\\>||),
// with "simple" and "nil" for one without a value; its text counted no
// further than `limit`.
std::size_t EntryLength(const std::u16string& name, std::u16string_view kind, std::size_t textLength)
{
    constexpr std::size_t kFrame = 24;
    return kFrame + name.size() + kind.size() + textLength;
}

std::size_t EntryLength(const TNamedCommandVariable& member, std::size_t limit)
{
    if (member.value.IsNull()) return EntryLength(member.name, u"simple", 3);
    return EntryLength(member.name, member.value->VarType(), member.value->TextLength(limit));
}

} // namespace

std::size_t TStructCommandVariable::TextLength(std::size_t limit) const
{
    const TValueTextDepthGuard depth;
    std::size_t length = 0;
    for (const auto& member : *m_values) {
        if (length > limit) break;
        length += EntryLength(member, limit - length);
    }
    return length;
}

TCommandVariablePtr TStructCommandVariable::Copy() const
{
    auto copy = MakeSmart<TStructCommandVariable>();
    copy->m_values = m_values;
    return copy;
}

TCommandVariablePtr TStructCommandVariable::CopyValue() const
{
    // The whole value is measured once, before anything is copied: a value
    // that shares its members many times copies each share.
    if (TValueTextDepthGuard::Depth() == 0) CheckValueTextLength(TextLength(kMaxValueTextLength), VarType());
    // Bounded like the text form, which nests no deeper either.
    const TValueTextDepthGuard depth;
    TNamedCommandVariableArray members;
    members.reserve(m_values->size());
    for (const auto& member : *m_values)
        members.emplace_back(member.name, member.value.IsNull() ? member.value : member.value->CopyValue());
    return MakeSmart<TStructCommandVariable>(std::move(members));
}

void TStructCommandVariable::AssignValue(const TAbstractCommandVariable& source)
{
    const auto* other = dynamic_cast<const TStructCommandVariable*>(&source);
    if (!other) {
        TAbstractCommandVariable::AssignValue(source);
        return;
    }
    const TCommandVariablePtr copy = other->CopyValue();
    m_values = static_cast<const TStructCommandVariable&>(*copy).m_values;
    m_textEstimate.Forget();
}

void TStructCommandVariable::Parse(const std::u16string& src)
{
    // Built aside and taken only when the whole text was read, so bad input
    // leaves the old value in place.
    const TValueTextDepthGuard depth;
    TStructCommandVariable parsed;
    for (const auto& piece : ExtractEnclosedTexts(src, u"(--", u"||)")) {
        const std::vector<std::u16string> fields = ExtractEnclosedTexts(piece, u"<//", u"\\\\>");
        if (fields.size() != 3) continue;
        parsed.AddMember(TNamedCommandVariable(fields[1], TCommandVariableBuilder::Build(fields[0], fields[2])));
    }
    m_values = parsed.m_values;
    m_textEstimate = parsed.m_textEstimate;
}

std::ptrdiff_t TStructCommandVariable::IndexOf(const std::u16string& name) const
{
    for (std::size_t i = 0; i < m_values->size(); ++i)
        if (SameText((*m_values)[i].name, name)) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

TStructCommandVariable::TList& TStructCommandVariable::OwnList()
{
    if (!SoleShare(m_values)) m_values = std::make_shared<TList>(*m_values);
    return *m_values;
}

bool TStructCommandVariable::HasMember(const std::u16string& name) const
{
    return IndexOf(name) >= 0;
}

TCommandVariablePtr TStructCommandVariable::GetMember(const std::u16string& name)
{
    const std::ptrdiff_t index = IndexOf(name);
    if (index < 0) {
        TCommandVariablePtr created = MakeSmart<TSimpleCommandVariable>();
        OwnList().emplace_back(name, created);
        return created;
    }
    auto& member = (*m_values)[static_cast<std::size_t>(index)];
    // A member stored without a value reads as the "nil" its text shows.
    if (member.value.IsNull()) member.value = MakeSmart<TSimpleCommandVariable>(u"nil");
    return member.value;
}

bool ValueSharesList(const TCommandVariablePtr& value, const void* list)
{
    if (value.IsNull()) return false;
    if (const auto* array = dynamic_cast<const TArrayCommandVariable*>(value.Get())) return array->SharesListWith(list);
    if (const auto* structure = dynamic_cast<const TStructCommandVariable*>(value.Get()))
        return structure->SharesListWith(list);
    return false;
}

TCommandVariablePtr DetachedFrom(const void* list, TCommandVariablePtr value)
{
    // A value that reaches the list it is stored into is stored as a copy
    // made from its text, which shares nothing: the list holds what the
    // value was, never itself.
    if (!ValueSharesList(value, list)) return value;
    return TCommandVariableBuilder::Build(value->VarType(), value->ValueToString());
}

bool TStructCommandVariable::SharesListWith(const void* list) const
{
    if (m_values.get() == list) return true;
    for (const auto& member : *m_values)
        if (ValueSharesList(member.value, list)) return true;
    return false;
}

void TStructCommandVariable::AddMember(TNamedCommandVariable newMember, TAbstractCommandVariable* outer)
{
    const std::ptrdiff_t index = IndexOf(newMember.name);
    const std::size_t removed =
        index >= 0 ? EntryLength((*m_values)[static_cast<std::size_t>(index)], kMaxValueTextLength) : 0;
    TTextEstimate* around = outer ? outer->TextEstimate() : nullptr;
    // A value that reaches this list is stored as a copy made from its text
    // (DetachedFrom), which costs as much as the value. The whole is then
    // measured first, so that the set is refused before that copy is made:
    // an estimate may have missed a change made through another holder of
    // a shared list. The struct itself, the usual such value, is measured
    // once for both sides.
    std::size_t added = 0;
    if (ValueSharesList(newMember.value, m_values.get())) {
        const std::size_t whole = m_textEstimate.Measure(*this, kMaxValueTextLength + removed);
        const auto* self = dynamic_cast<const TStructCommandVariable*>(newMember.value.Get());
        added = self && self->m_values == m_values ? EntryLength(newMember.name, VarType(), whole)
                                                   : EntryLength(newMember, kMaxValueTextLength);
        if (around) around->Measure(*outer, kMaxValueTextLength + removed);
    } else {
        added = EntryLength(newMember, kMaxValueTextLength);
    }
    if (around) around->Change(*outer, removed, added);
    m_textEstimate.Change(*this, removed, added);
    newMember.value = DetachedFrom(m_values.get(), std::move(newMember.value));
    if (index >= 0) (*m_values)[static_cast<std::size_t>(index)] = std::move(newMember);
    else OwnList().push_back(std::move(newMember));
}

void TStructCommandVariable::RemMember(const std::u16string& name)
{
    const std::ptrdiff_t index = IndexOf(name);
    if (index >= 0) {
        auto& list = OwnList();
        list.erase(list.begin() + index);
        m_textEstimate.Forget();
    }
}

void TStructCommandVariable::Clear()
{
    m_values = std::make_shared<TList>();
    m_textEstimate.Forget();
}

} // namespace kestrun
