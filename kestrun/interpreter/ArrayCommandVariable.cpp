/*
 * Keeps an array value as a list of elements behind a shared pointer, which makes Copy cheap and
 * lets variables share one list. Parse splits the text into frames and has TCommandVariableBuilder
 * build an element from the kind and text in a frame; ValueToString writes the frames back.
 * Changes are measured before the list is touched, so a refused one leaves the old value.
 * m_textEstimate is told about insertions, replacements and growth, and is made to forget where
 * the list is swapped or shortened. Depth guards bound the recursion through nested arrays.
 */
#include "interpreter/ArrayCommandVariable.h"

#include "base/SmartPointer.h"
#include "base/Text.h"
#include "interpreter/CommandVariableBuilder.h"
#include "interpreter/SimpleCommandVariable.h"

#include "ShownText.h"

namespace kestrun {

// The list exists from the start, because the other methods use m_values without a null check.
TArrayCommandVariable::TArrayCommandVariable() : TAbstractCommandVariable(u"array"), m_values(std::make_shared<TList>())
{
}

TArrayCommandVariable::TArrayCommandVariable(const std::u16string& src) : TArrayCommandVariable()
{
    Parse(src);
}

TArrayCommandVariable::TArrayCommandVariable(TSmartPointerArray<TAbstractCommandVariable> values)
    : TAbstractCommandVariable(u"array")
{
    CheckLength(values.size());
    m_values = std::make_shared<TList>(std::move(values));
    // A copy or a parse measured the whole value already.
    if (TValueTextDepthGuard::Depth() == 0) CheckValueTextLength(TextLength(kMaxValueTextLength), VarType());
}

TCommandVariablePtr TArrayCommandVariable::Builder(const std::u16string& src)
{
    return MakeSmart<TArrayCommandVariable>(src);
}

void AppendValueText(std::u16string& text, std::u16string_view piece, std::u16string_view kind)
{
    CheckValueTextLength(text.size() + piece.size(), kind);
    text += piece;
}

void TArrayCommandVariable::CheckLength(std::size_t length)
{
    if (length > static_cast<std::size_t>(kMaxLength))
        throw EArgumentOutOfRangeException(u"array length " + UIntToStr(length) + u" exceeds the maximum of " +
                                           IntToStr(kMaxLength) + u" elements");
}

void TArrayCommandVariable::CheckSimpleElements(std::size_t count)
{
    // "<<-((-simple-))((-" and "-))->>" around each element's text.
    constexpr std::size_t kSimpleFrame = 24;
    // The length comes first and bounds the product below: at most 16777216 * 24 = 402653184,
    // which cannot overflow. The 24 are the 18 characters of the frame and the 6 of "simple".
    CheckLength(count);
    CheckValueTextLength(count * kSimpleFrame, u"array");
}

namespace {

// <<-((-kind-))((-text-))->> around each element's text.
constexpr std::size_t kFrame = 18;
// "simple" and "nil" for an element without a value.
constexpr std::size_t kNilEntry = kFrame + 9;

// The characters an element takes in the text, its text counted no further
// than `limit`.
std::size_t EntryLength(const TCommandVariablePtr& element, std::size_t limit)
{
    // 18 + 6 + 3 = 27 characters, the length of the fixed text ValueToString writes for such an
    // element. The two have to stay in step.
    if (element.IsNull()) return kNilEntry;
    return kFrame + element->VarType().size() + element->TextLength(limit);
}

} // namespace

std::size_t TArrayCommandVariable::TextLength(std::size_t limit) const
{
    const TValueTextDepthGuard depth;
    std::size_t length = 0;
    for (const auto& element : *m_values) {
        // Stopping here also keeps limit - length from wrapping below zero. With a limit of 30 and
        // elements without a value the sum goes 27, 54 and ends there, so a result above the limit
        // says "too long" and is not the full length.
        if (length > limit) break;
        length += EntryLength(element, limit - length);
    }
    return length;
}

std::u16string TArrayCommandVariable::ValueToString() const
{
    std::u16string text;
    for (const auto& element : *m_values) {
        // The missing value is only written as nil here; ElementAt is what puts one into the list.
        if (element.IsNull()) AppendValueText(text, u"<<-((-simple-))((-nil-))->>", VarType());
        else
            AppendValueText(text, u"<<-((-" + element->VarType() + u"-))((-" + element->ValueToString() + u"-))->>",
                            VarType());
    }
    return text;
}

TCommandVariablePtr TArrayCommandVariable::Copy() const
{
    auto copy = MakeSmart<TArrayCommandVariable>();
    // Only the pointer is taken over. Changes of length part the two variables later, through
    // OwnList.
    copy->m_values = m_values;
    return copy;
}

TCommandVariablePtr TArrayCommandVariable::CopyValue() const
{
    // The whole value is measured once, before anything is copied: a value
    // that shares its members many times copies each share.
    if (TValueTextDepthGuard::Depth() == 0) CheckValueTextLength(TextLength(kMaxValueTextLength), VarType());
    // Bounded like the text form, which nests no deeper either.
    const TValueTextDepthGuard depth;
    TList elements;
    elements.reserve(m_values->size());
    for (const auto& element : *m_values)
        elements.push_back(element.IsNull() ? element : element->CopyValue());
    // The depth guard is still alive at this point, so the constructor finds a depth other than 0
    // and does not measure the nested value again.
    return MakeSmart<TArrayCommandVariable>(std::move(elements));
}

void TArrayCommandVariable::AssignValue(const TAbstractCommandVariable& source)
{
    const auto* other = dynamic_cast<const TArrayCommandVariable*>(&source);
    if (!other) {
        TAbstractCommandVariable::AssignValue(source);
        return;
    }
    // The copy is finished before m_values changes, so an exception leaves the old value, and
    // assigning a variable to itself works. Taking the list of the copy means nothing is shared
    // with the source, and variables that shared the old list keep it.
    const TCommandVariablePtr copy = other->CopyValue();
    m_values = static_cast<const TArrayCommandVariable&>(*copy).m_values;
    m_textEstimate.Forget();
}

void TArrayCommandVariable::Parse(const std::u16string& src)
{
    // Built aside and taken only when the whole text was read, so bad input
    // leaves the old value in place.
    const TValueTextDepthGuard depth;
    const std::vector<std::u16string> pieces = ExtractEnclosedTexts(src, u"<<-", u"->>");
    CheckLength(pieces.size());
    auto parsed = std::make_shared<TList>(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::vector<std::u16string> fields = ExtractEnclosedTexts(pieces[i], u"((-", u"-))");
        // A piece with any other number of fields keeps its empty place and reads as nil:
        // "<<-((-simple-))->>" has one field. An array inside comes back to Parse through Build,
        // one level deeper in the guard.
        if (fields.size() == 2) (*parsed)[i] = TCommandVariableBuilder::Build(fields[0], fields[1]);
    }
    m_values = std::move(parsed);
    m_textEstimate.Forget();
}

TCommandVariablePtr TArrayCommandVariable::ElementAt(std::size_t index)
{
    // A reference into the list, so the nil made here is stored and later changes to it are kept.
    // Variables sharing the list see it too.
    auto& element = (*m_values)[index];
    if (element.IsNull()) element = MakeSmart<TSimpleCommandVariable>(u"nil");
    return element;
}

TCommandVariablePtr TArrayCommandVariable::GetMember(const std::u16string& name)
{
    // A name that is no number fails in the conversion, before the range check. The size is made
    // signed for the message, so an empty array reports a max index of -1 instead of a wrapped
    // value.
    const std::int32_t index = StrToInt(name);
    if (index < 0 || static_cast<std::size_t>(index) >= m_values->size())
        throw EMemberUnknownException(u"[TArrayCommandVariable] index out of bounds: " + shown_text::Shown(name) +
                                      u" max index = " + IntToStr(static_cast<std::int64_t>(m_values->size()) - 1));
    return ElementAt(static_cast<std::size_t>(index));
}

TNamedCommandVariableArray TArrayCommandVariable::GetMembers()
{
    TNamedCommandVariableArray members;
    for (std::size_t i = 0; i < m_values->size(); ++i)
        members.emplace_back(UIntToStr(i), ElementAt(i));
    return members;
}

TArrayCommandVariable::TList& TArrayCommandVariable::OwnList()
{
    // Copies the list of pointers, not the elements, so an element changed in place is still seen
    // through both lists.
    if (!SoleShare(m_values)) m_values = std::make_shared<TList>(*m_values);
    return *m_values;
}

void TArrayCommandVariable::LengthSet(std::int32_t length)
{
    // Tested before the cast, which would turn -1 into a huge unsigned length.
    if (length < 0) throw EArgumentException(u"[TArrayCommandVariable] can not set length to " + IntToStr(length));
    const auto count = static_cast<std::size_t>(length);
    CheckLength(count);
    // Only growth can pass the text limit, so only growth is measured, and before OwnList. Going
    // from 1 to 3 elements adds 2 * 27 = 54 characters.
    if (count > m_values->size()) m_textEstimate.Change(*this, 0, (count - m_values->size()) * kNilEntry);
    else m_textEstimate.Forget();
    OwnList().resize(count);
}

void TArrayCommandVariable::InsertValue(TCommandVariablePtr value, std::uint32_t index)
{
    CheckLength(m_values->size() + 1);
    m_textEstimate.Change(*this, 0, EntryLength(value, kMaxValueTextLength));
    // Fetched before the position and the detaching, since both have to refer to the list that
    // will be changed. DetachedFrom keeps a value that holds this list from being stored inside
    // it.
    auto& list = OwnList();
    const std::size_t at = std::min<std::size_t>(index, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), DetachedFrom(&list, std::move(value)));
}

void TArrayCommandVariable::SetValue(std::size_t index, TCommandVariablePtr value, TAbstractCommandVariable* outer)
{
    if (index >= m_values->size())
        throw EArgumentOutOfRangeException(u"[TArrayCommandVariable] index out of bounds: " + UIntToStr(index));
    const std::size_t removed = EntryLength((*m_values)[index], kMaxValueTextLength);
    TTextEstimate* around = outer ? outer->TextEstimate() : nullptr;
    // A value that reaches this list is stored as a copy made from its text:
    // the whole is measured first, as a struct's member set does, so that
    // the set is refused before that copy is made.
    std::size_t added = 0;
    if (ValueSharesList(value, m_values.get())) {
        // The limit is raised by the length of the element that leaves, since its characters do
        // not count against the new text.
        const std::size_t whole = m_textEstimate.Measure(*this, kMaxValueTextLength + removed);
        const auto* self = dynamic_cast<const TArrayCommandVariable*>(value.Get());
        // When the value has this very list, its text is the one just measured, so only the frame
        // and the kind are added: 18 + 5 for "array". Any other value that reaches the list is
        // measured by itself.
        added = self && self->m_values == m_values ? kFrame + VarType().size() + whole
                                                   : EntryLength(value, kMaxValueTextLength);
        if (around) around->Measure(*outer, kMaxValueTextLength + removed);
    } else {
        added = EntryLength(value, kMaxValueTextLength);
    }
    // Both texts are tested before the element is replaced, because a value that fits this array
    // can still be too long for the one around it.
    if (around) around->Change(*outer, removed, added);
    m_textEstimate.Change(*this, removed, added);
    (*m_values)[index] = DetachedFrom(m_values.get(), std::move(value));
}

bool TArrayCommandVariable::SharesListWith(const void* list) const
{
    if (m_values.get() == list) return true;
    // Goes down through the elements and ends because storing a value detaches it from the list,
    // so that no list comes to hold itself.
    for (const auto& element : *m_values)
        if (ValueSharesList(element, list)) return true;
    return false;
}

void TArrayCommandVariable::Clear()
{
    // A new list instead of emptying the old one, which would also empty the variables that share
    // it.
    m_values = std::make_shared<TList>();
    m_textEstimate.Forget();
}

} // namespace kestrun
