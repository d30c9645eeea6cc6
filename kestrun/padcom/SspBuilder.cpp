/*
 * Turns messages into marked, byte-stuffed frames for a sink, and turns received bytes back into
 * messages. A send either frames and writes on the caller's thread or goes through a queue to a
 * worker, which gathers frames in a buffer and writes from there; whether the send queue exists
 * decides which. Received chunks pass through the token parser into a buffer that is tested for a
 * whole message after each parse step, and finished messages go to the handler or the receive
 * queue. The receive handler and the direct-mode sink run with none of the builder's locks held,
 * while the worker calls the sink under the send buffer's lock.
 */
#include "padcom/SspBuilder.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include <cerrno>
#include <cstring>

namespace kestrun {

TSspBuilder::TSspBuilder(TBytesToSend onBytesToSend, std::u16string logPrefix, TLoggerPtr logger)
    : FLogPrefix(std::move(logPrefix)), FLogger(std::move(logger)), FReceivedMessages(MakeSmart<TSspMessageQueue>()),
      FOnBytesToSend(std::move(onBytesToSend))
{
}

TSspBuilder::~TSspBuilder()
{
    // Set before anything is torn down, so a GetMessage that starts from here on raises instead of
    // waiting on a queue that is about to shut down.
    m_closing.store(true);
    try {
        // The worker's procedure uses this object's members, so its thread has to end before they
        // are destroyed. In direct mode the call changes nothing.
        SetDirectSend(true);
    } catch (...) {
        // Stopping the sender must not throw out of a destructor.
    }
    // Wakes a GetMessage still waiting; it holds its own share of the queue.
    FReceivedMessages->DoShutDown();
}

// ---------------------------------------------------------------------------
// Settings

TLoggerPtr TSspBuilder::Logger() const
{
    std::lock_guard lock(m_settingsLock);
    return FLogger;
}

void TSspBuilder::SetLogger(TLoggerPtr logger)
{
    std::lock_guard lock(m_settingsLock);
    FLogger = std::move(logger);
}

TSspBuilder::TMessageReceived TSspBuilder::OnMessageReceived() const
{
    std::lock_guard lock(m_settingsLock);
    return FOnMessageReceived;
}

void TSspBuilder::SetOnMessageReceived(TMessageReceived handler)
{
    std::lock_guard lock(m_settingsLock);
    FOnMessageReceived = std::move(handler);
}

TSspBuilder::TBytesToSend TSspBuilder::OnBytesToSend() const
{
    std::lock_guard lock(FSendingDataLock);
    return FOnBytesToSend;
}

void TSspBuilder::SetOnBytesToSend(TBytesToSend sink)
{
    {
        // The worker calls the sink under this same lock, so the swap waits for a write in
        // progress and the worker does not use the old sink afterwards. A direct-mode SendMessage
        // may still be running its own copy.
        std::lock_guard lock(FSendingDataLock);
        FOnBytesToSend = std::move(sink);
    }
    // A worker that found no sink is resting in SenderPause; the wake-up lets it try the new one
    // without sitting out the rest of its time.
    WakeSender();
}

void TSspBuilder::SetIsByteSendingPaused(bool paused)
{
    m_isByteSendingPaused.store(paused);
    WakeSender();
}

void TSspBuilder::SenderLog(std::u16string_view text)
{
    std::lock_guard lock(m_settingsLock);
    if (FLogger.IsNull()) return;
    FLogger->PrintLn(FLogPrefix + u"> " + std::u16string(text));
}

void TSspBuilder::ModeLog(std::u16string_view text)
{
    const TLoggerPtr logger = Logger();
    if (!logger.IsNull()) logger->PrintLn(text);
}

// ---------------------------------------------------------------------------
// Frames

TBytes TSspBuilder::GenerateMessageBytes(const TSspMessage& message) const
{
    const TBytes bytes = message.Generate();
    if (bytes.empty()) return {};
    // Every frame starts from a clean codec state, so a generator of its own
    // gives the same bytes as a shared one and lets any thread frame.
    TTokenGenerator generator(kSerialToken);
    // Three bytes for the start marker, plus three for each message byte. Stuffing turns the two
    // bytes $AA $55 into three, so a message of 4 bytes made of two pairs needs 3 + 6 = 9 of the
    // 15 bytes reserved.
    TBytes out(3 * bytes.size() + 3);
    auto room = [&](std::size_t used) { return static_cast<std::uint32_t>(out.size() - used); };
    std::size_t used = generator.GenerateAction(kStartOfFrameAction, out.data(), room(0));
    std::uint32_t read = 0;
    used +=
        generator.Generate(bytes.data(), static_cast<std::uint32_t>(bytes.size()), out.data() + used, room(used), read);
    if (read != bytes.size()) throw Exception(u"TSspBuilder.GenerateMessageBytes: not enough space");
    // The generator adds the escape when it sees what follows a token, and at the end of a message
    // nothing follows. Without the $00 here, the first byte of the next frame would be read as
    // belonging to that token.
    if (generator.EscapeOwed()) {
        if (room(used) == 0) throw Exception(u"TSspBuilder.GenerateMessageBytes: not enough space");
        out[used++] = 0x00;
    }
    out.resize(used);
    return out;
}

void TSspBuilder::SendMessage(const TSspMessage& message)
{
    TBytesToSend sink;
    {
        // The lock spans both the test and the push, so SetDirectSend cannot release the queue
        // between them. It is dropped before a direct write, so a slow sink does not hold up mode
        // changes.
        std::lock_guard mode(m_modeLock);
        if (!FSendingMessages.IsNull()) {
            FSendingMessages->Push(message);
            return;
        }
    }
    sink = OnBytesToSend();
    if (!sink) return;
    const TBytes frame = GenerateMessageBytes(message);
    const std::uint32_t taken = sink(frame);
    if (taken != frame.size()) throw Exception(u"Could not send all bytes!");
}

std::uint32_t TSspBuilder::PendingBytes() const
{
    std::lock_guard mode(m_modeLock);
    if (FSendingMessages.IsNull()) return 0;
    std::lock_guard data(FSendingDataLock);
    const std::uint32_t buffered = FSendingData ? FSendingData->Count() : 0;
    // With 100 bytes buffered and two messages queued the result is 100 + 2 * 70 = 240. Queued
    // messages are not framed yet, so their true size on the line is not known here.
    return buffered + kQueuedMessageEstimate * static_cast<std::uint32_t>(FSendingMessages->Count());
}

void TSspBuilder::ClearOutputBuffer()
{
    std::lock_guard mode(m_modeLock);
    if (!FSendingMessages.IsNull()) FSendingMessages->Clear();
    std::lock_guard data(FSendingDataLock);
    if (FSendingData) FSendingData->Clear();
}

// ---------------------------------------------------------------------------
// Receiving

void TSspBuilder::HandleBytes(TByteView data)
{
    if (data.empty()) return;
    std::vector<TSspMessage> complete;
    {
        std::lock_guard lock(m_receiveLock);
        const TLoggerPtr logger = Logger();
        std::size_t position = 0;
        while (position < data.size()) {
            const auto remaining = static_cast<std::uint32_t>(data.size() - position);
            // Bytes the parser held from the last chunk come out in front of
            // this one's, up to two more than the chunk holds.
            TBytes out(remaining + 2);
            std::uint32_t read = 0;
            std::uint32_t written = 0;
            // Parse stops after a marker and reports in read how much it used, so one chunk may
            // take several rounds. For $99 $98 $AA $55 $02 $04 the first round reads five bytes
            // and gives out $99 $98, and the second starts at the $04.
            const std::uint32_t action = FTokenParser.Parse(data.data() + position, remaining, read, out.data(),
                                                            static_cast<std::uint32_t>(out.size()), written);
            out.resize(written);

            if (!FReceiverWaitingForStartOfFrame) {
                FReceivingData.Add(out);
                TSspMessage message;
                // Parse returns true while the message still lacks bytes. The data in front of a
                // marker is handled before the marker itself, so a message completed in this round
                // is delivered and not taken for a fragment.
                if (!message.Parse(FReceivingData.Buffer(), 0)) {
                    // Whatever else the frame holds is dropped.
                    complete.push_back(std::move(message));
                    FReceivingData.Clear();
                    FReceiverWaitingForStartOfFrame = true;
                }
            }
            if (action != kNoAction) {
                // Any marker starts a frame; an unfinished one is discarded.
                if (!FReceiverWaitingForStartOfFrame && FReceivingData.Count() > 0 && !logger.IsNull()) {
                    logger->PrintLn(u"deleting message fragment:");
                    LogHexDump(logger, TByteView(FReceivingData.Buffer()));
                    logger->PrintLn(u"srcPos: " + IntToHex(position, 4));
                    LogHexDump(logger, data);
                }
                FReceivingData.Clear();
                FReceiverWaitingForStartOfFrame = false;
            }
            position += read;
        }

        // The parser holds a lone $AA at the end of a chunk until the next
        // byte tells whether a token starts. When that $AA is exactly the
        // last byte the frame's message still needs, it is data: the sender
        // has nothing more to send, so waiting for the next byte would hold
        // the answer back until some later frame arrives.
        if (!FReceiverWaitingForStartOfFrame && FTokenParser.HoldsTokenPartA()) {
            TBytes candidate = FReceivingData.Buffer();
            candidate.push_back(FTokenParser.TokenA());
            TSspMessage message;
            // Take a message $02 $02 $00 $10 $55 $AA: five bytes are in the buffer and the sixth
            // is held, so the candidate of 6 equals the length in the header. If more bytes were
            // due, the $AA could still open a marker and has to stay with the parser.
            if (!message.Parse(candidate, 0) && message.Header.GetMessageLength() == candidate.size()) {
                complete.push_back(std::move(message));
                FReceivingData.Clear();
                // The parser still holds the $AA just used. It comes out in front of the next
                // chunk's bytes and is dropped because the receiver is waiting for a marker, so it
                // is not delivered twice.
                FReceiverWaitingForStartOfFrame = true;
            }
        }
    }
    // Runs after the receive lock is released, so a handler may call ClearReceivingData without
    // deadlocking on it.
    Deliver(complete);
}

void TSspBuilder::Deliver(std::vector<TSspMessage>& messages)
{
    if (messages.empty()) return;
    // One copy serves the whole batch: a handler replaced during delivery takes effect with the
    // next batch.
    const TMessageReceived handler = OnMessageReceived();
    for (TSspMessage& message : messages) {
        if (handler) handler(message);
        else FReceivedMessages->Push(std::move(message));
    }
}

void TSspBuilder::ClearReceivingData()
{
    {
        std::lock_guard lock(m_receiveLock);
        FReceivingData.Clear();
        // The rest of a frame in progress must not be read as a new message.
        FReceiverWaitingForStartOfFrame = true;
        // Drops a held $AA or half a marker, which would otherwise join up with the first bytes of
        // the next chunk.
        FTokenParser.Reset();
    }
    FReceivedMessages->Clear();
}

TSspMessage TSspBuilder::GetMessage(std::chrono::milliseconds timeout)
{
    if (OnMessageReceived()) throw Exception(u"GetMessage can only be used if no OnMessageReceived Handler is set!");
    if (m_closing.load()) throw Exception(u"The instance is not initialized");
    // Sharing the queue keeps it alive for this wait even if the builder is destroyed meanwhile;
    // the shutdown then ends the wait.
    const TSmartPointer<TSspMessageQueue> queue = FReceivedMessages;
    TSspMessage message;
    const TWaitResult r = queue->PopFor(timeout, message);
    switch (r) {
    case TWaitResult::wrSignaled:
        return message;
    case TWaitResult::wrTimeout:
    case TWaitResult::wrAbandoned:
        return TSspMessage{};
    default: {
        const int error = errno;
        throw Exception(u"Some Error occured: " + IntToStr(error) + u" \"" + Utf8ToUtf16(std::strerror(error)) + u"\"");
    }
    }
}

int TSspBuilder::MessageCount() const
{
    return FReceivedMessages->Count();
}

// ---------------------------------------------------------------------------
// Sender thread

bool TSspBuilder::DirectSend() const
{
    std::lock_guard mode(m_modeLock);
    return FWorker == nullptr;
}

void TSspBuilder::SetDirectSend(bool directSend)
{
    std::lock_guard mode(m_modeLock);
    if (directSend && FWorker) {
        ModeLog(u"stopping sender...");
        // The order matters: the terminate flag is set first, so that the worker sees it whether
        // the queue's shutdown wakes it from Pop or WakeSender wakes it from a pause.
        FWorker->Terminate();
        FSendingMessages->DoShutDown();
        WakeSender();
        // The buffer lock must not be held here, since the worker may need it to finish. Queue and
        // buffer are released only after the thread has ended, because it uses both until then.
        FWorker->Wait();
        FWorker.reset();
        FSendingMessages.Purge();
        {
            std::lock_guard data(FSendingDataLock);
            FSendingData.reset();
        }
        ModeLog(u"stopping sender done");
    } else if (!directSend && !FWorker) {
        ModeLog(u"starting sender...");
        // Queue and buffer must exist before the worker is made, as its thread may use them at
        // once.
        FSendingMessages = MakeSmart<TSspMessageQueue>();
        {
            std::lock_guard data(FSendingDataLock);
            FSendingData = std::make_unique<TByteBuffer>();
        }
        FWorker = std::make_unique<TAsyncWorker>(TAsyncWorker::TWorkProcedure(
            [this, queue = FSendingMessages](const TAsyncWorker& worker) { SenderThread(worker, queue); }));
        ModeLog(u"starting sender done");
    }
}

void TSspBuilder::WakeSender()
{
    std::lock_guard lock(m_wakeLock);
    // Counting under the lock lets a waiter tell a real wake-up from a spurious one.
    ++m_wakeGeneration;
    m_wake.notify_all();
}

bool TSspBuilder::SenderPause(const TAsyncWorker& worker, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_wakeLock);
    // Only wake-ups after this point end the pause early; an earlier one is not noticed, and then
    // the timeout bounds the delay.
    const std::uint64_t generation = m_wakeGeneration;
    m_wake.wait_for(lock, timeout, [&] { return worker.IsTerminated() || m_wakeGeneration != generation; });
    return worker.IsTerminated();
}

void TSspBuilder::SenderThread(const TAsyncWorker& worker, const TSmartPointer<TSspMessageQueue>& queue)
{
    SenderLog(u"Sender: startup");
    try {
        std::uint32_t pending = 0;
        while (!worker.IsTerminated() && !queue->ShutDown()) {
            while (pending < kSendBufferLimit) {
                TSspMessage message;
                // With nothing buffered the worker sleeps until a message or the shutdown arrives.
                // With data in hand it takes only what is already queued, so a burst is gathered
                // into one write without delaying it.
                const TWaitResult r = queue->Pop(pending == 0 ? kInfinite : 0, message);
                if (worker.IsTerminated()) break;
                if (r == TWaitResult::wrSignaled) {
                    const TBytes frame = GenerateMessageBytes(message);
                    std::lock_guard data(FSendingDataLock);
                    FSendingData->Add(frame);
                    pending = FSendingData->Count();
                } else if (!(r == TWaitResult::wrTimeout && pending == 0)) {
                    // An empty queue with data buffered, or a queue shut down, ends the
                    // collecting; a time-out with nothing buffered just tries again.
                    break;
                }
            }
            if (worker.IsTerminated() || queue->ShutDown()) break;

            bool sent = false;
            {
                std::lock_guard data(FSendingDataLock);
                if (FOnBytesToSend && !m_isByteSendingPaused.load() && pending >= 1) {
                    const std::uint32_t taken = FOnBytesToSend(FSendingData->Buffer());
                    // Only what the sink took is removed. If it takes 100 of 250 bytes, the other
                    // 150 stay in front and new frames are added behind them, so the byte order on
                    // the line holds.
                    FSendingData->DeleteFront(taken);
                    pending = FSendingData->Count();
                    sent = true;
                    // A sink that takes nothing gets a rest before the same bytes again.
                    if (taken == 0) SenderPause(worker, std::chrono::milliseconds(100));
                }
            }
            // Paused or without a sink: wait to be woken instead of spinning.
            if (!sent && SenderPause(worker, std::chrono::milliseconds(100))) break;
        }
    } catch (const Exception& e) {
        // An exception from framing or from the sink ends the thread, but the worker object
        // remains, so the builder counts as being in sender mode until SetDirectSend(true) clears
        // it away.
        SenderLog(u"Sender: exception: " + e.Message());
    } catch (const std::exception& e) {
        SenderLog(u"Sender: exception: " + Utf8ToUtf16(e.what()));
    }
    SenderLog(u"Sender: shutdown");
}

} // namespace kestrun
