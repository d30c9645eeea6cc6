#include "padcom/HidStreamManager.h"

#include "base/ByteTools.h"
#include "base/Text.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace kestrun {

namespace {

constexpr std::size_t kEventSize = sizeof(THidStreamSetEvent::pu8Data);

THidStreamSetEvent MakeEvent(THidStreamEventId id)
{
    THidStreamSetEvent event;
    event.pu8Data[0] = id;
    return event;
}

} // namespace

void THidStream::LetGo(TLogger* failureLog)
{
    {
        std::lock_guard lock(m_serveMutex);
        if (m_letGo) return;
        m_letGo = true;
    }
    if (m_writeBack) m_writeBack(*m_childStream, failureLog);
}

THidStreamManager::THidStreamManager(TLoggerPtr logger, THidStreamPadCom* padCom)
    : m_padCom(padCom), m_logger(std::move(logger))
{
}

THidStreamManager::~THidStreamManager()
{
    try {
        ReleaseStreams();
    } catch (...) {
        // Stopping only joins a thread and the write-backs log their
        // failures; nothing is left to report to.
    }
}

TLoggerPtr THidStreamManager::Logger() const
{
    std::lock_guard lock(m_mutex);
    return m_logger;
}

void THidStreamManager::SetLogger(TLoggerPtr logger)
{
    std::lock_guard lock(m_mutex);
    m_logger = std::move(logger);
}

void THidStreamManager::Log(std::u16string_view text, const TSourceLocation& location) const
{
    if (TLoggerPtr logger = Logger()) logger->PrintLn(text, location);
}

THidStreamPadCom* THidStreamManager::PadCom() const
{
    std::lock_guard lock(m_mutex);
    return m_padCom;
}

void THidStreamManager::DetachPadCom()
{
    ReleaseStreams();
    std::lock_guard lock(m_mutex);
    m_padCom = nullptr;
}

void THidStreamManager::ReleaseStreams()
{
    Stop();
    LetGo(TakeStreams(), false);
}

std::vector<THidStreamPtr> THidStreamManager::TakeStreams()
{
    THidStreamTable old;
    {
        std::lock_guard lock(m_mutex);
        old.swap(m_streams);
    }
    std::vector<THidStreamPtr> streams;
    for (const auto& [id, stream] : old)
        streams.push_back(stream);
    return streams;
}

void THidStreamManager::LetGo(const std::vector<THidStreamPtr>& streams, bool raise)
{
    // A logger that outlives the calls below, also when a command gives the
    // manager another one meanwhile; a write-back given none would raise.
    TLoggerPtr logger = Logger();
    if (!logger) logger = MakeSmart<TSilentLogger>();
    std::exception_ptr first;
    for (const THidStreamPtr& stream : streams) {
        if (!raise || first) {
            try {
                stream->LetGo(logger.Get());
            } catch (...) {
                // A write-back told to log its failure has nothing more to
                // say; the next stream is let go all the same.
            }
            continue;
        }
        try {
            stream->LetGo(nullptr);
        } catch (...) {
            first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

THidStreamPadCom& THidStreamManager::Pad() const
{
    THidStreamPadCom* pad = PadCom();
    if (!pad) throw Exception(u"THidStreamManager: the pad object is gone");
    return *pad;
}

void THidStreamManager::SetEventChecked(THidStreamSetEvent& event)
{
    std::uint8_t result = Pad().HidStreamSetEvent(event);
    if (result == 0) return;
    if (result == RETVAL_HID_STREAM_FAILURE)
        // The pad puts its own stream result into the first byte of its answer.
        throw Exception(u"PadCom.HidStreamSetEvent failed: hidRes = " + UIntToStr(event.pu8Data[0]));
    throw Exception(u"PadCom.HidStreamSetEvent failed: res = " + RetvalToText(result));
}

std::uint32_t THidStreamManager::CreateStream(std::uint16_t streamId, TSmartPointer<TStream> stream,
                                              std::uint32_t flags, THidStreamWriteBack writeBack)
{
    if (!stream) throw Exception(u"PadCom.HidStreamSetEvent failed: p_clientStream = nil!");
    THidStreamSetEvent event = MakeEvent(HSEI_OPEN_STREAM);
    std::uint32_t size = (flags & kHidStreamPadWrites)
                             ? 0xFFFFFFFFu
                             : static_cast<std::uint32_t>(static_cast<std::uint64_t>(stream->Size()));
    SetBufferU32(event.pu8Data, 1, size);
    SetBufferU32(event.pu8Data, 5, flags);
    SetBufferU16(event.pu8Data, 9, streamId);
    Log(u"creating the stream...");
    SetEventChecked(event);
    // The address as wide as a pointer: 16 digits on 64-bit systems.
    Log(u"stream[" + IntToHex(reinterpret_cast<std::uintptr_t>(stream.Get()), static_cast<int>(2 * sizeof(void*))) +
        u"] created with id: " + UIntToStr(streamId));
    THidStreamPtr replaced;
    {
        std::lock_guard lock(m_mutex);
        THidStreamPtr& entry = m_streams[streamId];
        replaced = std::move(entry);
        entry = MakeSmart<THidStream>(streamId, flags, std::move(stream), std::move(writeBack));
    }
    if (replaced) LetGo({replaced}, true);
    return streamId;
}

void THidStreamManager::CloseStream(std::uint32_t p_streamId)
{
    if (!GetStream(p_streamId)) {
        Log(u"streamId: " + UIntToStr(p_streamId) + u"not found!");
        return;
    }
    THidStreamSetEvent event = MakeEvent(HSEI_CLOSE_STREAM);
    SetBufferU16(event.pu8Data, 1, static_cast<std::uint16_t>(p_streamId));
    SetEventChecked(event);
    if (THidStreamPtr removed = RemoveStream(p_streamId)) LetGo({removed}, true);
}

THidStreamPtr THidStreamManager::GetStream(std::uint32_t id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_streams.find(id);
    return it == m_streams.end() ? THidStreamPtr() : it->second;
}

THidStreamTable THidStreamManager::Streams() const
{
    std::lock_guard lock(m_mutex);
    return m_streams;
}

THidStreamPtr THidStreamManager::RemoveStream(std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_streams.find(id);
    if (it == m_streams.end()) return {};
    THidStreamPtr removed = std::move(it->second);
    m_streams.erase(it);
    return removed;
}

void THidStreamManager::Reset()
{
    Log(u"resetting the hidStreams...");
    Stop();
    THidStreamSetEvent event = MakeEvent(HSEI_RESET);
    SetEventChecked(event);
    LetGo(TakeStreams(), true);
}

void THidStreamManager::Start()
{
    std::lock_guard control(m_controlMutex);
    if (m_workerThread && !m_workerDropped.load()) return;
    // A worker that dropped itself on the pad's reset has left its loop or
    // is about to: wait for it before a new one polls.
    m_workerThread.reset();
    m_workerDropped.store(false);
    m_terminateWorker.store(false);
    m_workerThread = std::make_unique<TAsyncWorker>(
        TAsyncWorker::TWorkProcedure([this](const TAsyncWorker& worker) { WorkerMethod(worker); }));
}

void THidStreamManager::Stop()
{
    std::lock_guard control(m_controlMutex);
    m_terminateWorker.store(true);
    {
        std::lock_guard lock(m_pauseMutex);
        m_pauseWake.notify_all();
    }
    // Destroying the worker asks it to end and waits for its thread.
    m_workerThread.reset();
    m_workerDropped.store(false);
}

void THidStreamManager::StopFromWorker()
{
    // The worker cannot wait for itself: it leaves its loop at the next test
    // of the flag, and the next Start or Stop waits for its thread.
    m_terminateWorker.store(true);
    m_workerDropped.store(true);
}

bool THidStreamManager::IsActive() const
{
    return m_workerRunning.load() && !m_workerDropped.load() && !m_terminateWorker.load();
}

void THidStreamManager::Pause(std::uint32_t milliseconds)
{
    std::unique_lock lock(m_pauseMutex);
    m_pauseWake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_terminateWorker.load(); });
}

void THidStreamManager::WorkerMethod(const TAsyncWorker& worker)
{
    m_workerRunning.store(true);
    Log(u"THidStreamManager.WorkerMethod started");
    THidStreamSetEvent event; // the last answer goes out with the next poll
    bool served = false;
    while (!m_terminateWorker.load() && !worker.IsTerminated()) {
        try {
            if (!served) Pause(m_workerIntervall.load());
            served = false;
            if (m_terminateWorker.load() || worker.IsTerminated()) break;
            std::uint8_t result = Pad().HidStreamGetEvent(event);
            if (result != 0) {
                Log(u"PadCom.HidStreamGetEvent failed: res = " + RetvalToText(result));
                break;
            }
            std::uint8_t id = event.u8EventId();
            switch (id) {
            case HSEI_NONE:
            case HSEI_SEND_COMPLETE:
                break;
            case HSEI_SEND_DATA:
                HandleSendEvent(event);
                served = true;
                break;
            case HSEI_REQUEST_DATA:
                HandleRequestEvent(event);
                served = true;
                break;
            case HSEI_OPEN_STREAM:
                Log(u"THidStreamManager.WorkerMethod: HSEI_OPEN_STREAM event is not implemented");
                break;
            case HSEI_CLOSE_STREAM:
                HandleCloseEvent(event);
                break;
            case HSEI_RESET: {
                Log(u"THidStreamManager.WorkerMethod: got HSEI_RESET event");
                // The pad forgot its streams: they are gone, and written
                // back, before the worker shows itself inactive.
                LetGo(TakeStreams(), false);
                StopFromWorker();
                break;
            }
            default:
                Log(u"THidStreamManager.WorkerMethod: getHidEvent.u8EventId is unknown: " + UIntToStr(id));
                break;
            }
        } catch (const Exception& e) {
            Log(u"THidStreamManager.WorkerMethod: got an exception!");
            Log(e.Message());
            Log(e.ClassName()); // no stack traces here: the class tells the kind
            break;
        } catch (const std::exception& e) {
            Log(u"THidStreamManager.WorkerMethod: got an exception!");
            Log(Utf8ToUtf16(e.what()));
            Log(u"std::exception");
            break;
        }
    }
    // The flag clears before the line is logged, so that whoever sees the
    // line finds the worker no longer active.
    m_workerRunning.store(false);
    Log(u"THidStreamManager.WorkerMethod ended");
}

void THidStreamManager::HandleSendEvent(const THidStreamSetEvent& event)
{
    const auto& d = event.pu8Data;
    std::uint32_t id = GetBufferU16(d, 1);
    std::uint32_t offset = GetBufferU32(d, 3);
    std::uint32_t length = GetBufferU16(d, 7);
    std::uint32_t position = GetBufferU32(d, 9);
    THidStreamPtr stream = GetStream(id);
    if (!stream) {
        Log(u"streamId: " + UIntToStr(id) + u" not found!");
        return;
    }
    // The data must lie inside the event; anything else would read past it.
    if (position > kEventSize || length > kEventSize - position) {
        Log(u"invalid data event dropped: position " + UIntToStr(position) + u" + length " + UIntToStr(length) +
            u" is beyond " + UIntToStr(kEventSize) + u" bytes");
        return;
    }
    // Logged once the stream's guard is released.
    bool sought = false;
    bool written = false;
    const bool served = stream->Serve([&](TStream& child) {
        sought = child.Seek(offset, TSeekOrigin::soBeginning) == offset;
        written = sought && child.Write(d.data() + position, length) >= static_cast<std::int64_t>(length);
    });
    if (!served) {
        Log(u"streamId: " + UIntToStr(id) + u" not found!");
    } else if (!sought) {
        Log(u"could not seek to : " + UIntToStr(offset));
    } else if (!written) {
        Log(u"could not write: " + UIntToStr(length) + u" bytes");
    }
}

void THidStreamManager::HandleRequestEvent(const THidStreamSetEvent& request)
{
    std::uint32_t id = GetBufferU16(request.pu8Data, 1);
    std::uint32_t offset = GetBufferU32(request.pu8Data, 3);
    std::uint32_t wanted = GetBufferU32(request.pu8Data, 7);
    THidStreamPtr stream = GetStream(id);
    if (!stream) {
        Log(u"streamId: " + UIntToStr(id) + u" not found!");
        return;
    }
    // The stream is used under its guard, the pad is talked to and lines
    // are logged outside it.
    std::uint64_t position = 0;
    std::uint64_t remaining = 0;
    bool sought = false;
    const bool served = stream->Serve([&](TStream& child) {
        const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(child.Size(), 0));
        position = std::min<std::uint64_t>(offset, size);
        remaining = std::min<std::uint64_t>(wanted, size - position);
        sought = child.Seek(static_cast<std::int64_t>(position), TSeekOrigin::soBeginning) ==
                 static_cast<std::int64_t>(position);
    });
    if (!served) {
        Log(u"streamId: " + UIntToStr(id) + u" not found!");
        return;
    }
    if (!sought) {
        Log(u"could not seek to : " + UIntToStr(position));
        return;
    }
    THidStreamSetEvent event;
    auto& d = event.pu8Data;
    while (remaining > 0 && !m_terminateWorker.load()) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kMaxChunk));
        std::int64_t got = 0;
        // A stream let go meanwhile (closed by a command) gives nothing more.
        if (!stream->Serve(
                [&](TStream& child) { got = child.Read(d.data() + kDataPosition, static_cast<std::int64_t>(want)); }))
            break;
        if (got <= 0) {
            // Only bytes the stream really gave go to the pad.
            Log(u"could not read: " + UIntToStr(want) + u" bytes");
            break;
        }
        std::uint16_t n = static_cast<std::uint16_t>(got);
        d[0] = HSEI_SEND_DATA;
        SetBufferU16(d, 1, static_cast<std::uint16_t>(stream->StreamId()));
        SetBufferU32(d, 3, static_cast<std::uint32_t>(position));
        SetBufferU16(d, 7, n);
        SetBufferU32(d, 9, kDataPosition);
        Pad().HidStreamSetEventNoResponse(event);
        position += n;
        remaining -= n;
    }
    d[0] = HSEI_SEND_COMPLETE;
    SetEventChecked(event);
}

void THidStreamManager::HandleCloseEvent(const THidStreamSetEvent& event)
{
    std::uint32_t id = GetBufferU16(event.pu8Data, 1);
    Log(u"closing streamId: " + UIntToStr(id));
    if (THidStreamPtr removed = RemoveStream(id)) LetGo({removed}, false);
}

} // namespace kestrun
