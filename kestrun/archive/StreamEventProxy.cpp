/*
 * Holds an item's content in memory and lets a handler write it back, at a flush or at release. A
 * write or resize clears m_flushPerformed, a successful flush sets it, and the release calls the
 * handler only while it is clear. The constructors leave it clear, so content that was loaded and
 * not touched since still reaches the handler.
 */
#include "archive/StreamEventProxy.h"

#include "base/Text.h"

namespace kestrun {

TStreamEventProxy::TStreamEventProxy(TSmartPointer<TStreamEventHandler> handler, TLoggerPtr logger)
    : m_eventHandler(std::move(handler)), m_logger(std::move(logger))
{
}

TStreamEventProxy::TStreamEventProxy(TSmartPointer<TStreamEventHandler> handler, TSmartPointer<TStream> source,
                                     TLoggerPtr logger)
    : TStreamEventProxy(std::move(handler), std::move(logger))
{
    if (!source.IsNull()) {
        source->SetPosition(0);
        const std::vector<std::uint8_t> bytes = source->ReadAll();
        TMemoryStream::Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        SetPosition(0);
    }
}

TStreamEventProxy::TStreamEventProxy(TSmartPointer<TStreamEventHandler> handler, std::vector<std::uint8_t> bytes,
                                     TLoggerPtr logger)
    : TStreamEventProxy(std::move(handler), std::move(logger))
{
    TMemoryStream::Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    SetPosition(0);
}

std::int64_t TStreamEventProxy::Write(const void* buffer, std::int64_t count)
{
    m_flushPerformed = false;
    return TMemoryStream::Write(buffer, count);
}

void TStreamEventProxy::SetSize(std::int64_t newSize)
{
    m_flushPerformed = false;
    TMemoryStream::SetSize(newSize);
}

void TStreamEventProxy::FlushToDisk()
{
    // Given up: nothing goes back, at a flush as at the release.
    if (m_eventHandler.IsNull() || m_discarded) return;
    // The handler may move the position as it reads, so the caller's is put back. The flag comes
    // last: when the handler throws, changed content still counts as unflushed and the release
    // tries again.
    const std::int64_t position = Position();
    m_eventHandler->OnDestroy(*this);
    SetPosition(position);
    m_flushPerformed = true;
}

TStreamEventProxy::~TStreamEventProxy()
{
    if (m_eventHandler.IsNull() || m_flushPerformed || m_discarded) return;
    try {
        m_eventHandler->OnDestroy(*this);
    } catch (const std::exception& e) {
        // Building or printing the line can throw too, and an exception leaving the destructor
        // would end the process.
        try {
            if (m_logger) m_logger->PrintLn(u"ERROR: writing back a stream failed: " + Utf8ToUtf16(e.what()));
        } catch (...) {
        }
    } catch (...) {
    }
}

} // namespace kestrun
