#include "interpreter/Heap.h"

#include "base/MyTools.h"
#include "base/Text.h"
#include "interpreter/SimpleCommandVariable.h"

#include "ShownText.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <typeinfo>

namespace kestrun {

namespace {
TCommandVariablePtr CopyOf(const TCommandVariablePtr& value)
{
    return value.IsNull() ? value : value->Copy();
}
} // namespace

THeapVariable::THeapVariable(std::u16string name, const TCommandVariablePtr& value)
    : m_name(std::move(name)), m_key(KeyOf(m_name)), m_value(CopyOf(value))
{
}

namespace {

// The stored simple variable when no one but the heap holds it: writing to it
// then looks to everyone like storing a new copy.
inline TSimpleCommandVariable* UnsharedSimple(const TCommandVariablePtr& stored)
{
    if (stored.IsNull() || !stored.Sole()) return nullptr;
    if (typeid(*stored) != typeid(TSimpleCommandVariable)) return nullptr;
    return static_cast<TSimpleCommandVariable*>(stored.Get());
}

} // namespace

void THeapVariable::WriteValue(const TCommandVariablePtr& value)
{
    if (value.Get() == m_value.Get() && !value.IsNull()) return;
    if (!value.IsNull() && typeid(*value) == typeid(TSimpleCommandVariable)) {
        if (TSimpleCommandVariable* stored = UnsharedSimple(m_value)) {
            stored->Assign(static_cast<const TSimpleCommandVariable&>(*value));
            return;
        }
    }
    m_value = CopyOf(value);
}

bool THeapVariable::Reusable() const
{
    return m_value.IsNull() || typeid(*m_value) == typeid(TSimpleCommandVariable);
}

bool THeapVariable::WriteNumberInPlace(std::int64_t value)
{
    TSimpleCommandVariable* stored = UnsharedSimple(m_value);
    if (!stored) return false;
    stored->SetInteger(value);
    return true;
}

bool IsPlainVariableName(std::u16string_view name)
{
    if (name.empty()) return false;
    for (const char16_t c : name)
        if (c <= u' ' || c == u'$' || c == u'"' || c == u'.' || c == u'[' || c == u']') return false;
    return true;
}

THeap::THeap(TLoggerPtr logger, THeapPtr parent) : m_logger(std::move(logger)), m_parent(std::move(parent)) {}

namespace {

char16_t AsciiUpper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// Names of the same length and key match when every character is the same
// or the same ASCII letter in the other case, as SameText compares them.
// Four characters at a time while they are the same (the name written as
// stored), one at a time where they differ.
bool SameName(std::u16string_view stored, std::u16string_view name)
{
    const std::size_t size = name.size();
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, stored.data() + i, sizeof a);
        std::memcpy(&b, name.data() + i, sizeof b);
        if (a != b) break;
    }
    for (; i < size; ++i) {
        const char16_t a = stored[i];
        const char16_t b = name[i];
        if (a != b && AsciiUpper(a) != AsciiUpper(b)) return false;
    }
    return true;
}

// The index's hash of a name: its characters with ASCII letters in upper
// case, so that the two spellings SameName takes for one name meet in one
// slot.
std::uint32_t NameHash(std::u16string_view name)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char16_t c : name)
        hash = (hash ^ AsciiUpper(c)) * 0x100000001b3ull;
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

constexpr std::uint64_t kPositionBits = 0xffffffffull;

bool Matches(const THeapVariable& variable, std::uint64_t key, std::u16string_view name)
{
    return variable.Key() == key && variable.Name().size() == name.size() && SameName(variable.Name(), name);
}

} // namespace

std::size_t THeap::PositionOf(std::u16string_view name) const
{
    if (!m_index.empty()) {
        const std::uint64_t hash = NameHash(name);
        const std::size_t mask = m_index.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const std::uint64_t entry = m_index[slot];
            if (entry == 0) return kNone;
            if (entry >> 32 != hash) continue;
            const std::size_t position = (entry & kPositionBits) - 1;
            const THeapVariable& variable = m_variables[position];
            if (variable.Name().size() == name.size() && SameName(variable.Name(), name)) return position;
        }
    }
    const std::uint64_t key = THeapVariable::KeyOf(name);
    for (std::size_t position = 0; position < m_live; ++position)
        if (Matches(m_variables[position], key, name)) return position;
    return kNone;
}

const THeapVariable* THeap::Find(std::u16string_view name) const
{
    // The entry found last is asked for again first (a loop reads its
    // counter on every pass); it is one of the heap's while it is known.
    const std::uint64_t key = THeapVariable::KeyOf(name);
    if (m_lastFound && Matches(*m_lastFound, key, name)) {
        Handing(m_lastFound);
        return m_lastFound;
    }
    const THeapVariable* found = nullptr;
    if (!m_index.empty()) {
        const std::size_t position = PositionOf(name);
        if (position != kNone) found = &m_variables[position];
    } else {
        // A small heap, entry by entry along the deque's iterator, which
        // steps on without working out where each position lies.
        auto it = m_variables.begin();
        for (std::size_t left = m_live; left != 0 && !found; --left, ++it)
            if (Matches(*it, key, name)) found = &*it;
    }
    if (found) m_lastFound = found;
    Handing(found);
    return found;
}

namespace {

// Puts a slot's entry into an index of a power-of-two size with a free slot.
void PutSlot(std::vector<std::uint64_t>& index, std::uint64_t entry)
{
    const std::size_t mask = index.size() - 1;
    std::size_t slot = (entry >> 32) & mask;
    while (index[slot] != 0)
        slot = (slot + 1) & mask;
    index[slot] = entry;
}

// The size of an index for `count` names: at most half full.
std::size_t IndexSize(std::size_t count)
{
    std::size_t size = 64;
    while (size < 2 * count)
        size *= 2;
    return size;
}

} // namespace

void THeap::IndexEntry(std::size_t position)
{
    if (m_index.empty()) {
        Reindex();
        return;
    }
    if (4 * m_live > 3 * m_index.size()) {
        // The index grows: the slots move over with the hashes they hold,
        // and no name is read again.
        std::vector<std::uint64_t> old(IndexSize(m_live), 0);
        old.swap(m_index);
        for (const std::uint64_t entry : old)
            if (entry != 0) PutSlot(m_index, entry);
    }
    PutSlot(m_index, std::uint64_t{NameHash(m_variables[position].Name())} << 32 | (position + 1));
}

void THeap::Reindex()
{
    m_index.clear();
    if (m_live <= kIndexFrom) {
        m_index.shrink_to_fit();
        return;
    }
    m_index.assign(IndexSize(m_live), 0);
    for (std::size_t position = 0; position < m_live; ++position)
        PutSlot(m_index, std::uint64_t{NameHash(m_variables[position].Name())} << 32 | (position + 1));
}

THeapVariable* THeap::AddEntry(std::u16string_view name)
{
    THeapVariable* entry = nullptr;
    if (m_live < m_variables.size()) {
        entry = &m_variables[m_live];
        entry->Rename(name);
    } else {
        entry = &m_variables.emplace_back(std::u16string(name), TCommandVariablePtr(), THeapVariable::TAdopt{});
    }
    ++m_live;
    CountEntries();
    if (m_live > kIndexFrom) IndexEntry(m_live - 1);
    return entry;
}

template <class TName>
THeapVariable& THeap::Entry(const TName& name)
{
    if (THeapVariable* variable = FindEntry(name)) return *variable;
    THeapVariable* added = AddEntry(TextOf(name));
    if constexpr (std::is_same_v<TName, TResultName>) m_known[static_cast<std::size_t>(name)] = added;
    return *added;
}

bool THeap::IsResult(std::u16string_view name)
{
    return name.size() == 6 && SameText(name, u"result");
}

namespace {

// WriteValue leaves the entry as it is: `value` is the stored variable.
bool KeepsValue(const THeapVariable& variable, const TCommandVariablePtr& value)
{
    return value.Get() == variable.Value().Get() && !value.IsNull();
}

} // namespace

// A kept entry's value is a simple variable or none: WriteValue overwrites it
// when no one else holds it, or stores a copy, as a new entry does.
void THeap::SetVariable(const std::u16string& name, const TCommandVariablePtr& value)
{
    TShortGuard guard(m_lock);
    THeapVariable& variable = Entry(std::u16string_view(name));
    if (IsResult(name) && !KeepsValue(variable, value)) ++m_resultWrites;
    variable.WriteValue(value);
}

void THeap::SetVariable(TResultName name, const TCommandVariablePtr& value)
{
    TShortGuard guard(m_lock);
    THeapVariable& variable = Entry(name);
    if (IsResult(name) && !KeepsValue(variable, value)) ++m_resultWrites;
    variable.WriteValue(value);
}

namespace {

void WriteNumber(THeapVariable& variable, std::int64_t value)
{
    if (!variable.WriteNumberInPlace(value)) variable.Adopt(TSimpleCommandVariable::FromInteger(value));
}

} // namespace

void THeap::SetNumber(std::u16string_view name, std::int64_t value)
{
    TShortGuard guard(m_lock);
    if (IsResult(name)) ++m_resultWrites;
    WriteNumber(Entry(name), value);
}

void THeap::SetNumber(TResultName name, std::int64_t value)
{
    const bool cmdRes = name == TResultName::CmdRes;
    // The same number again, in an entry nobody was handed since: nothing
    // to write (see m_cmdResNumber).
    if (cmdRes && value != kNoNumber && m_cmdResNumber.load(std::memory_order_acquire) == value) return;
    TShortGuard guard(m_lock);
    if (IsResult(name)) ++m_resultWrites;
    WriteNumber(Entry(name), value);
    // Entry's look-up forgot the number; the entry now holds a variable of
    // its own with this number's text.
    if (cmdRes) m_cmdResNumber.store(value, std::memory_order_release);
}

namespace {

// TryFindVariable for either kind of name: a share of the variable found.
template <class TName>
bool ShareOf(const THeap& heap, const TName& name, TCommandVariablePtr& value, const THeap** owner)
{
    return heap.ReadVariableWithOwner(name, [&](const TCommandVariablePtr& found, const THeap& holder) {
        value = found;
        if (owner) *owner = &holder;
    });
}

} // namespace

bool THeap::TryFindVariable(std::u16string_view name, TCommandVariablePtr& value, const THeap** owner) const
{
    return ShareOf(*this, name, value, owner);
}

bool THeap::TryFindVariable(TResultName name, TCommandVariablePtr& value, const THeap** owner) const
{
    return ShareOf(*this, name, value, owner);
}

TCommandVariablePtr THeap::FindVariable(std::u16string_view name) const
{
    TCommandVariablePtr value;
    if (!TryFindVariable(name, value))
        throw EVariableNotFoundException(u"Variable " + shown_text::Shown(name) + u" not found");
    return value;
}

namespace {

// The name a "$name" text stands for: blanks around it and the "$" go, then
// one pair of enclosing quotes (the last character goes with the first quote
// whatever it is).
std::u16string_view NormaliseName(std::u16string_view name)
{
    // Blanks as Trim counts them: every unit up to the space.
    const auto trim = [](std::u16string_view text) {
        while (!text.empty() && text.front() <= u' ')
            text.remove_prefix(1);
        while (!text.empty() && text.back() <= u' ')
            text.remove_suffix(1);
        return text;
    };
    std::u16string_view normalised = trim(name);
    if (normalised.starts_with(u'$')) normalised = trim(normalised.substr(1));
    if (normalised.starts_with(u'"')) {
        normalised.remove_prefix(1);
        if (!normalised.empty()) normalised.remove_suffix(1);
    }
    return normalised;
}

// A normalised name without a path and without "$" indirection, told in one
// pass over it: every read of a variable asks.
bool HasNoPath(std::u16string_view name)
{
    if (name.starts_with(u'$')) return false;
    for (const char16_t c : name)
        if (c == u'.' || c == u'[' || c == u']') return false;
    return true;
}

// A path is a name followed by members (".name") and indexes ("[index]"),
// none of them empty; brackets do not nest and nothing follows a closing one
// but a member or another index. Anything else ("a]", "a[]", "a[1", "a[1]x",
// "a..b") raises EArgumentException "can not parse: " + path rather than
// reading some other part of the value.
void CheckVariablePath(std::u16string_view path)
{
    const auto isMark = [](char16_t c) { return c == u'.' || c == u'[' || c == u']'; };
    std::size_t i = 0;
    const auto readPart = [&] {
        const std::size_t start = i;
        while (i < path.size() && !isMark(path[i]))
            ++i;
        return i > start;
    };
    bool wellFormed = readPart();
    while (wellFormed && i < path.size()) {
        const char16_t mark = path[i++];
        wellFormed = mark != u']' && readPart();
        if (wellFormed && mark == u'[') wellFormed = i < path.size() && path[i++] == u']';
    }
    if (!wellFormed) throw EArgumentException(u"can not parse: " + shown_text::Shown(path));
}

} // namespace

// A part of a path that starts with "$" names a variable whose text is the
// name. "$$$a" is a chain: the text of a names a variable, whose text names
// the one wanted. The chain is walked in a loop, one look-up per "$", so a
// name of any length costs no stack.
std::u16string THeap::ResolveNamePart(const std::u16string& part) const
{
    if (!StartsStr(u"$", part)) return part;
    std::size_t levels = 0;
    std::u16string_view name = part;
    while (name.starts_with(u'$')) {
        name = NormaliseName(name);
        ++levels;
    }
    std::u16string text(name);
    for (std::size_t level = 0; level < levels; ++level) {
        const TCommandVariablePtr value = FindVariable(text);
        if (value.IsNull()) throw EVariableNotFoundException(u"Variable " + shown_text::Shown(text) + u" has no value");
        text = value->GetValueAsString();
    }
    return text;
}

TCommandVariablePtr THeap::GetValue(std::u16string_view name) const
{
    const std::u16string_view plain = NormaliseName(name);
    // A plain name (no path, no "$" indirection) is one look-up, which takes
    // the lock of each heap it searches.
    if (HasNoPath(plain)) return FindVariable(plain);
    TShortGuard guard(m_lock);
    const std::u16string normalised(plain);
    CheckVariablePath(normalised);
    TStringList parts;
    SplitVariablePath(normalised, parts);
    TCommandVariablePtr current = FindVariable(parts.Empty() ? std::u16string() : ResolveNamePart(parts[0]));
    for (int i = 1; i < parts.Count(); ++i) {
        const std::u16string member = ResolveNamePart(parts[i]);
        if (current.IsNull())
            throw EMemberUnknownException(u"no value to take the member " + shown_text::Shown(member) + u" from: " +
                                          shown_text::Shown(normalised));
        current = current->GetMember(member);
    }
    return current;
}

void THeap::DelVariable(const std::u16string& name)
{
    TShortGuard guard(m_lock);
    const std::size_t position = PositionOf(name);
    if (position == kNone) return;
    if (IsResult(name)) ++m_resultWrites;
    m_variables.erase(m_variables.begin() + static_cast<std::ptrdiff_t>(position));
    --m_live;
    ForgetPositions();
    CountEntries();
    // The entries after it moved up one place.
    if (!m_index.empty()) Reindex();
}

void THeap::Clear()
{
    std::deque<THeapVariable> released; // values freed after the lock is gone
    TShortGuard guard(m_lock);
    released.swap(m_variables);
    ++m_resultWrites;
    m_live = 0;
    ForgetPositions();
    CountEntries();
    std::vector<std::uint64_t>().swap(m_index);
}

void THeap::ClearUnshared()
{
    // The entries stay, in their order, for the next names (mostly the same
    // again). Only simple values stay with them, which own nothing but their
    // text (a stream kept here would stay open); one that someone still
    // holds (a nested command's result) is written again only if that holder
    // has let go by the time the entry is reused, otherwise it is replaced.
    // The entries past m_live were looked at when they were kept and have
    // not been touched since (a kept entry is taken up as the next live
    // one), so only the live ones are looked at here.
    constexpr std::size_t kMaxKept = 8;
    if (m_variables.size() > kMaxKept) m_variables.erase(m_variables.begin() + kMaxKept, m_variables.end());
    const std::size_t live = std::min(m_live, m_variables.size());
    for (std::size_t position = 0; position < live; ++position)
        if (!m_variables[position].Reusable()) m_variables[position].DropValue();
    ++m_resultWrites;
    m_live = 0;
    ForgetPositions();
    CountEntries();
    // Only a heap that grew past kIndexFrom has an index to give up.
    if (!m_index.empty()) std::vector<std::uint64_t>().swap(m_index);
}

void THeap::PrintAll(TLogger& logger) const
{
    logger.PrintLn(u">> current Heap values are:");
    logger.AddMargin(3);
    try {
        {
            TShortGuard guard(m_lock);
            // The values go out to the logger.
            m_cmdResNumber.store(kNoNumber, std::memory_order_release);
            for (std::size_t i = 0; i < m_live; ++i)
                PrintNamedVariable(TNamedCommandVariable(m_variables[i].Name(), m_variables[i].Value()), logger);
        }
        if (!m_parent.IsNull()) m_parent->PrintAll(logger);
    } catch (...) {
        logger.AddMargin(-3);
        throw;
    }
    logger.AddMargin(-3);
}

std::vector<std::u16string> THeap::Names() const
{
    TShortGuard guard(m_lock);
    std::vector<std::u16string> names;
    for (std::size_t i = 0; i < m_live; ++i)
        names.push_back(m_variables[i].Name());
    return names;
}

} // namespace kestrun
