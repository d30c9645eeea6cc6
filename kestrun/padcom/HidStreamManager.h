#pragma once
// HID streams: a byte stream of the host that the pad reads from or writes
// into as if it were one of its own files, named "hid://" + the stream id in
// decimal on the pad. The host registers a stream under a 16-bit id and
// announces it to the pad; a worker thread then polls the pad for its events
// (feature command 90) and serves them: data the pad sends is written into
// the stream, ranges the pad asks for are sent back in events of at most 49
// data bytes (feature command 91) followed by a completion event.
//
// Events are 62 bytes (THidStreamSetEvent), byte 0 the event id:
//   1 send data      1-2 stream id, 3-6 offset, 7-8 length n, 9-12 position
//                    of the data within the event, the n data bytes there
//   2 send complete  the host has sent every chunk of a request
//   3 request data   1-2 stream id, 3-6 offset, 7-10 bytes wanted (pad)
//   4 open stream    1-4 size (0xFFFFFFFF when the pad writes), 5-8 flags,
//                    9-10 stream id (host)
//   5 close stream   1-2 stream id
//   6 reset          all streams
//
// Threads: the script's thread calls CreateStream, CloseStream, Reset,
// Start, Stop and the properties; the worker looks streams up, removes them
// and serves them. The table, the logger and the worker are guarded; Stop
// waits until the worker has left (so no two workers ever poll at once and
// no worker outlives its pad object).
//
// A stream that the manager lets go is written back to where it came from
// (its THidStreamWriteBack: a file of an archive that holds its content in
// memory until then), after the worker has stopped touching it and outside
// every lock of the manager. Let go by a command (CloseStream, a CreateStream
// that replaces an entry, Reset), a failure raises to that command; let go
// outside every command (the pad's close or reset event on the worker,
// ReleaseStreams at the library's stop, the pad object going), it is logged
// as an ERROR line.

#include "PadProtocol.h"
#include "base/AsyncWorker.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"
#include "padcom/QelPadComTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrun {

// Event ids.
enum THidStreamEventId : std::uint8_t {
    HSEI_NONE = 0,
    HSEI_SEND_DATA = 1,
    HSEI_SEND_COMPLETE = 2,
    HSEI_REQUEST_DATA = 3,
    HSEI_OPEN_STREAM = 4,
    HSEI_CLOSE_STREAM = 5,
    HSEI_RESET = 6,
};

// Stream flags, handed to the pad unchanged in the open event.
inline constexpr std::uint32_t kHidStreamPadWrites = 1; // size announced as unknown
inline constexpr std::uint32_t kHidStreamPadReads = 2;

// The pad side the manager talks through (the pad object implements it).
class THidStreamPadCom {
public:
    virtual ~THidStreamPadCom() = default;
    // Gives the pad an event and waits for its answer: a feature-command
    // result (0 success, 255 no exchange); on 0 the event holds the answer.
    virtual std::uint8_t HidStreamSetEvent(THidStreamSetEvent& event) = 0;
    // Gives the pad an event without waiting for an answer.
    virtual void HidStreamSetEventNoResponse(THidStreamSetEvent& event) = 0;
    // Asks the pad for its next event; on 0 the event holds it.
    virtual std::uint8_t HidStreamGetEvent(THidStreamSetEvent& event) = 0;
};

// Writes a host stream back to where it came from when the manager lets it
// go. Without a logger it raises when that fails (a release at a command);
// with one it logs the failure there and returns (a release that no command
// reports). Empty for a stream that writes through.
using THidStreamWriteBack = std::function<void(TStream& stream, TLogger* failureLog)>;

// One registered stream.
class THidStream {
public:
    THidStream(std::uint32_t streamId, std::uint32_t flags, TSmartPointer<TStream> childStream,
               THidStreamWriteBack writeBack = {})
        : m_streamId(streamId), m_childStream(std::move(childStream)), m_flags(flags), m_writeBack(std::move(writeBack))
    {
    }
    THidStream(const THidStream&) = delete;
    THidStream& operator=(const THidStream&) = delete;

    std::uint32_t StreamId() const { return m_streamId; }
    const TSmartPointer<TStream>& ChildStream() const { return m_childStream; }
    std::uint32_t Flags() const { return m_flags; }

    // Runs `use` on the child stream for the worker and answers true, unless
    // the stream was let go (false, and `use` does not run). Nothing that
    // logs runs in `use`: the stream's guard is held meanwhile.
    template <typename Use>
    bool Serve(Use use)
    {
        std::lock_guard lock(m_serveMutex);
        if (m_letGo) return false;
        use(*m_childStream);
        return true;
    }
    // Lets the stream go: the worker touches it no more (a use under way
    // ends first), and it is written back as its THidStreamWriteBack says,
    // outside the guard. Only the first call writes back.
    void LetGo(TLogger* failureLog);

private:
    std::uint32_t m_streamId;
    TSmartPointer<TStream> m_childStream;
    std::uint32_t m_flags;
    THidStreamWriteBack m_writeBack;
    std::mutex m_serveMutex; // m_letGo, and the child stream while the worker uses it
    bool m_letGo = false;
};

using THidStreamPtr = TSmartPointer<THidStream>;
using THidStreamTable = std::map<std::uint32_t, THidStreamPtr>;

class THidStreamManager {
public:
    static constexpr std::uint32_t kDefaultWorkerIntervall = 25;
    static constexpr std::size_t kMaxChunk = pad_protocol::hid_stream::kMaxChunk;
    static constexpr std::uint32_t kDataPosition = pad_protocol::hid_stream::kDataPosition;

    // `padCom` is not owned; the pad object detaches itself (DetachPadCom)
    // before it goes.
    THidStreamManager(TLoggerPtr logger, THidStreamPadCom* padCom);
    // Stops and waits for the worker.
    ~THidStreamManager();
    THidStreamManager(const THidStreamManager&) = delete;
    THidStreamManager& operator=(const THidStreamManager&) = delete;

    // Announces the stream to the pad (flags bit 0: its size as unknown) and
    // registers it, replacing an entry of the same id; returns the id.
    // Raises "PadCom.HidStreamSetEvent failed: p_clientStream = nil!" for a
    // null stream, and the result-rule texts when the pad refuses (nothing
    // is registered then). A replaced entry is let go and written back; its
    // failure raises, with the new entry in place.
    std::uint32_t CreateStream(std::uint16_t streamId, TSmartPointer<TStream> stream, std::uint32_t flags,
                               THidStreamWriteBack writeBack = {});
    // Tells the pad to close the stream, forgets it and writes it back. An
    // unknown id is logged and nothing is sent; a refusal raises and keeps
    // the entry; a failed write-back raises once the entry is gone.
    void CloseStream(std::uint32_t p_streamId);
    // The entry, or null.
    THidStreamPtr GetStream(std::uint32_t id) const;
    // A copy of the table.
    THidStreamTable Streams() const;
    // Stops the worker, tells the pad to reset every stream and empties the
    // table (a refusal raises and keeps the table). Every stream is written
    // back; the first failure raises once all were tried, the others are
    // logged.
    void Reset();
    // Stops the worker, empties the table without telling the pad and
    // writes every stream back, logging each failure: for the library's
    // stop and the pad object going, where no command is there to fail.
    void ReleaseStreams();

    // Starts the polling worker unless one is held. A worker whose loop
    // ended on a failed poll or an exception is still held: Stop drops it.
    void Start();
    // Asks the worker to leave and waits until it has.
    void Stop();
    // True while a worker is held and its loop runs.
    bool IsActive() const;

    THidStreamPadCom* PadCom() const;
    // After this every pad exchange raises "the pad object is gone"; the
    // worker is stopped and the streams released (ReleaseStreams) first.
    void DetachPadCom();

    TLoggerPtr Logger() const;
    void SetLogger(TLoggerPtr logger);
    std::uint32_t WorkerIntervall() const { return m_workerIntervall.load(); }
    void SetWorkerIntervall(std::uint32_t value) { m_workerIntervall.store(value); }

private:
    void WorkerMethod(const TAsyncWorker& worker);
    void HandleSendEvent(const THidStreamSetEvent& event);
    void HandleRequestEvent(const THidStreamSetEvent& event);
    void HandleCloseEvent(const THidStreamSetEvent& event);
    // The pad's reset event: the worker leaves its loop and the table empties.
    void StopFromWorker();
    // Takes the entry out of the table; null for none.
    THidStreamPtr RemoveStream(std::uint32_t id);
    // Takes every stream out of the table, to be let go outside the lock.
    std::vector<THidStreamPtr> TakeStreams();
    // Lets the streams go (THidStream::LetGo). `raise`: the first failure
    // raises once every stream was tried, and the others are logged; else
    // each failure is logged. Called outside every lock of the manager.
    void LetGo(const std::vector<THidStreamPtr>& streams, bool raise);

    // Sends the event with answer and applies the result rule.
    void SetEventChecked(THidStreamSetEvent& event);
    THidStreamPadCom& Pad() const;
    // Waits up to `milliseconds` or until Stop.
    void Pause(std::uint32_t milliseconds);
    void Log(std::u16string_view text, const TSourceLocation& location = TSourceLocation::current()) const;

    mutable std::mutex m_mutex; // m_streams, m_logger, m_padCom
    THidStreamTable m_streams;
    THidStreamPadCom* m_padCom;
    TLoggerPtr m_logger;

    std::mutex m_controlMutex; // Start, Stop, Reset: one at a time
    std::unique_ptr<TAsyncWorker> m_workerThread;
    std::atomic<bool> m_workerDropped{false}; // set by the worker on the pad's reset
    std::atomic<bool> m_workerRunning{false};
    std::atomic<bool> m_terminateWorker{false};
    std::atomic<std::uint32_t> m_workerIntervall{kDefaultWorkerIntervall};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseWake;
};

using THidStreamManagerPtr = TSmartPointer<THidStreamManager>;

} // namespace kestrun
