#include "interpreter/Heap.h"

#include "tools/MyTools.h"
#include "tools/Text.h"

namespace kestrun {

namespace {
TCommandVariablePtr CopyOf(const TCommandVariablePtr& value) { return value.IsNull() ? value : value->Copy(); }
} // namespace

THeapVariable::THeapVariable(std::u16string name, const TCommandVariablePtr& value)
    : m_name(std::move(name)), m_value(CopyOf(value))
{
}

void THeapVariable::WriteValue(const TCommandVariablePtr& value)
{
    if (value.Get() == m_value.Get() && !value.IsNull()) return;
    m_value = CopyOf(value);
}

THeap::THeap(TLoggerPtr logger, THeapPtr parent) : m_logger(std::move(logger)), m_parent(std::move(parent)) {}

const THeapVariable* THeap::Find(std::u16string_view name) const
{
    for (const auto& variable : m_variables)
        if (SameText(variable.Name(), name)) return &variable;
    return nullptr;
}

THeapVariable* THeap::Find(std::u16string_view name)
{
    return const_cast<THeapVariable*>(static_cast<const THeap*>(this)->Find(name));
}

void THeap::SetVariable(const std::u16string& name, const TCommandVariablePtr& value)
{
    TWriteGuard guard(m_rwLock);
    if (THeapVariable* variable = Find(name))
        variable->WriteValue(value);
    else
        m_variables.emplace_back(name, value);
}

TCommandVariablePtr THeap::FindVariable(const std::u16string& name) const
{
    {
        TReadGuard guard(m_rwLock);
        if (const THeapVariable* variable = Find(name)) return variable->Value();
    }
    if (!m_parent.IsNull()) return m_parent->FindVariable(name);
    throw EVariableNotFoundException(u"Variable " + name + u" not found");
}

TCommandVariablePtr THeap::GetValue(const std::u16string& name) const
{
    TReadGuard guard(m_rwLock);
    std::u16string normalised = Trim(name);
    if (StartsStr(u"$", normalised)) normalised = Trim(std::u16string_view(normalised).substr(1));
    if (StartsStr(u"\"", normalised)) {
        normalised.erase(0, 1);
        if (!normalised.empty()) normalised.pop_back();
    }
    TStringList parts;
    SplitVariablePath(normalised, parts);
    // A part that starts with "$" names a variable whose text is the name.
    auto resolve = [this](const std::u16string& part) {
        return StartsStr(u"$", part) ? GetValue(part)->GetValueAsString() : part;
    };
    TCommandVariablePtr current = FindVariable(parts.Empty() ? std::u16string() : resolve(parts[0]));
    for (int i = 1; i < parts.Count(); ++i) {
        const std::u16string member = resolve(parts[i]);
        if (current.IsNull())
            throw EMemberUnknownException(u"no value to take the member " + member + u" from: " + normalised);
        current = current->GetMember(member);
    }
    return current;
}

void THeap::DelVariable(const std::u16string& name)
{
    TWriteGuard guard(m_rwLock);
    for (auto it = m_variables.begin(); it != m_variables.end(); ++it) {
        if (SameText(it->Name(), name)) {
            m_variables.erase(it);
            return;
        }
    }
}

void THeap::Clear()
{
    std::vector<THeapVariable> released; // values freed after the lock is gone
    TWriteGuard guard(m_rwLock);
    released.swap(m_variables);
}

void THeap::PrintAll(TLogger& logger) const
{
    logger.PrintLn(u">> current Heap values are:");
    logger.AddMargin(3);
    try {
        {
            TReadGuard guard(m_rwLock);
            for (const auto& variable : m_variables)
                PrintNamedVariable(TNamedCommandVariable(variable.Name(), variable.Value()), logger);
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
    TReadGuard guard(m_rwLock);
    std::vector<std::u16string> names;
    for (const auto& variable : m_variables) names.push_back(variable.Name());
    return names;
}

} // namespace kestrun
