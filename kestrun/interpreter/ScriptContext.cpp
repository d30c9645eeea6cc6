#include "interpreter/ScriptContext.h"

#include "interpreter/Heap.h"

namespace kestrun {

TScriptContext::TScriptContext(std::u16string name, TArchive* archive, THeapPtr heap, TLoggerPtr logger,
                               TSmartPointer<TThreadParam> threadParam, TSmartPointer<TScriptContext> parent)
    : m_threadParam(std::move(threadParam)),
      m_logger(std::move(logger)),
      m_heap(std::move(heap)),
      m_archive(archive),
      m_name(std::move(name)),
      m_parent(std::move(parent))
{
    Update();
}

TScriptContext::TScriptContext(std::u16string name, const TSmartPointer<TScriptContext>& parent)
    : TScriptContext(std::move(name), parent->m_archive, MakeSmart<THeap>(parent->m_logger, parent->m_heap),
                     parent->m_logger, parent->m_threadParam, parent)
{
}

TScriptContext::~TScriptContext() = default;

void TScriptContext::Update()
{
    m_commandContext = MakeSmart<TCommandContext>(m_name, m_archive, m_heap, m_logger, m_threadParam);
}

} // namespace kestrun
