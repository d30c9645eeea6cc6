#pragma once
// TStreamEventProxy: a memory stream that hands itself to an event handler
// before it goes, while its content is still there. Archives that write an
// item back when its stream is released (the pad archive) build on it.
//
// The handler runs once: on an explicit FlushToDisk, which raises what the
// handler raises, or else at release, where a failure is logged and
// dropped; never once the content was given up (Discard).
// Changing the content after a flush makes the release write again.

#include "archive/WriteBackStream.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"

#include <cstdint>
#include <vector>

namespace kestrun {

class TStreamEventProxy : public TMemoryStream, public IWriteBackStream {
public:
    class TStreamEventHandler {
    public:
        virtual ~TStreamEventHandler() = default;
        virtual void OnDestroy(TStreamEventProxy& proxy) { (void)proxy; }
    };
    // Data for the handler; kinds of handler derive their own.
    class TStreamEventData {
    public:
        virtual ~TStreamEventData() = default;
    };

    // Empty.
    explicit TStreamEventProxy(TSmartPointer<TStreamEventHandler> handler, TLoggerPtr logger = {});
    // A copy of the whole source (nothing for an empty pointer), at 0.
    TStreamEventProxy(TSmartPointer<TStreamEventHandler> handler, TSmartPointer<TStream> source,
                      TLoggerPtr logger = {});
    // The bytes, at 0.
    TStreamEventProxy(TSmartPointer<TStreamEventHandler> handler, std::vector<std::uint8_t> bytes,
                      TLoggerPtr logger = {});
    ~TStreamEventProxy() override;

    const TSmartPointer<TStreamEventData>& EventData() const { return m_eventData; }
    void SetEventData(TSmartPointer<TStreamEventData> data) { m_eventData = std::move(data); }

    void FlushToDisk() override;
    bool FlushPerformed() const { return m_flushPerformed; }
    // The handler is not run at release.
    void Discard() override { m_discarded = true; }

    std::int64_t Write(const void* buffer, std::int64_t count) override;
    void SetSize(std::int64_t newSize) override;

private:
    TSmartPointer<TStreamEventHandler> m_eventHandler;
    TSmartPointer<TStreamEventData> m_eventData;
    TLoggerPtr m_logger;
    bool m_flushPerformed = false;
    bool m_discarded = false;
};

} // namespace kestrun
