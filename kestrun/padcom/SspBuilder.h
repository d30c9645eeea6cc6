#pragma once
// Protocol messages over a serial byte stream. One frame is the start marker
// of the byte-stuffing codec (action 1: $AA $55 $02) followed by the stuffed
// bytes (token $AA55) of exactly one message, header and payload; the header
// tells the length, the next start marker begins the next frame.
//
// Sending: in direct mode (the default) SendMessage frames the message and
// hands it to the byte sink at once. With DirectSend switched off, a sender
// thread collects frames into one buffer of up to 10240 bytes and hands the
// whole buffer to the sink in one call.
//
// Receiving: the owner of the line calls HandleBytes for every chunk that
// arrives, in any size down to one byte. Complete messages go to the receive
// handler when one is set, else into a queue that GetMessage reads. A message
// is delivered as soon as its last byte has arrived. Bytes outside a frame are
// dropped; a frame cut short by the next start marker is discarded with a
// "deleting message fragment:" log entry.
//
// Threads: HandleBytes runs on the thread that delivers serial input (one
// thread feeds one builder), GetMessage on another. Mode switches, sending
// and the clear functions may come from any thread. The byte sink runs on the
// sender thread in sender mode and must not call back into this builder.

#include "base/AsyncWorker.h"
#include "base/ByteTools.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "padcom/ByteBuffer.h"
#include "padcom/QelPadComTypes.h"
#include "padcom/QelThreadedQueue.h"
#include "padcom/TokenProcessor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kestrun {

using TSspMessageQueue = TQelThreadedQueue<TSspMessage>;

class TSspBuilder {
public:
    // Receives one message, on the thread that called HandleBytes.
    using TMessageReceived = std::function<void(const TSspMessage&)>;
    // Writes bytes to the line and returns how many it took.
    using TBytesToSend = std::function<std::uint32_t(const TBytes&)>;

    // The action id of a frame's start marker.
    static constexpr std::uint8_t kStartOfFrameAction = pad_protocol::ssp::kStartOfFrameAction;
    // The sender hands the sink at most this much collected data at once.
    static constexpr std::uint32_t kSendBufferLimit = 10240;
    // PendingBytes counts this much for each message still queued.
    static constexpr std::uint32_t kQueuedMessageEstimate = 70;

    // Direct mode, no receive handler. `logger` must not be null.
    TSspBuilder(TBytesToSend onBytesToSend, std::u16string logPrefix, TLoggerPtr logger);
    // Ends the sender mode, then wakes every GetMessage waiting.
    ~TSspBuilder();
    TSspBuilder(const TSspBuilder&) = delete;
    TSspBuilder& operator=(const TSspBuilder&) = delete;

    // Direct mode: frames the message and hands it to the sink; raises
    // "Could not send all bytes!" when the sink takes fewer bytes than the
    // frame holds (the frame is not retried). Without a sink nothing is sent.
    // Sender mode: queues the message and returns.
    void SendMessage(const TSspMessage& message);

    // The next received message, waiting at most `timeout`; a time-out (or the
    // builder closing) gives an empty message whose header is not valid. It
    // never waits without limit. Raises "GetMessage can only be used if no
    // OnMessageReceived Handler is set!" or, while the builder is being
    // destroyed, "The instance is not initialized".
    TSspMessage GetMessage(std::chrono::milliseconds timeout);

    // Feeds bytes received from the line.
    void HandleBytes(TByteView data);

    // Empties the receive buffer and the received-message queue; the
    // receiver waits for the next start of frame.
    void ClearReceivingData();
    // Empties the sending queue and the sending buffer (sender mode).
    void ClearOutputBuffer();

    // One whole frame for a message: start marker, stuffed message and, when
    // the message ends in $AA $55, the escape $00. Raises as
    // TSspMessage::Generate. Safe from any thread.
    TBytes GenerateMessageBytes(const TSspMessage& message) const;

    // Bytes waiting in the sending buffer plus 70 per queued message; 0 in direct mode.
    std::uint32_t PendingBytes() const;
    // Messages waiting in the received-message queue.
    int MessageCount() const;

    bool DirectSend() const;
    // Switching off starts the sender thread; switching on stops it and waits
    // for it to end (whatever it had not handed to the sink is dropped).
    void SetDirectSend(bool directSend);

    // While paused the sender thread hands nothing to the sink.
    void SetIsByteSendingPaused(bool paused);

    TLoggerPtr Logger() const;
    void SetLogger(TLoggerPtr logger);
    TMessageReceived OnMessageReceived() const;
    void SetOnMessageReceived(TMessageReceived handler);
    TBytesToSend OnBytesToSend() const;
    void SetOnBytesToSend(TBytesToSend sink);

private:
    void SenderThread(const TAsyncWorker& worker, const TSmartPointer<TSspMessageQueue>& queue);
    void SenderLog(std::u16string_view text);
    void ModeLog(std::u16string_view text);
    // Waits up to `timeout` or until WakeSender; true when the worker is
    // told to terminate.
    bool SenderPause(const TAsyncWorker& worker, std::chrono::milliseconds timeout);
    void WakeSender();
    void Deliver(std::vector<TSspMessage>& messages);

    // The prefix of the frame log lines, fixed when the builder is made.
    const std::u16string FLogPrefix;
    // Logger and receive event (shared by every thread).
    mutable std::mutex m_settingsLock;
    TLoggerPtr FLogger;
    TMessageReceived FOnMessageReceived;

    // Receive side.
    TSmartPointer<TSspMessageQueue> FReceivedMessages;
    std::mutex m_receiveLock;
    TByteBuffer FReceivingData;
    TTokenParser FTokenParser{kSerialToken};
    bool FReceiverWaitingForStartOfFrame = true;

    // Send side. Lock order: m_modeLock, then FSendingDataLock.
    mutable std::mutex m_modeLock;
    TSmartPointer<TSspMessageQueue> FSendingMessages; // null in direct mode
    std::unique_ptr<TAsyncWorker> FWorker;            // null in direct mode
    mutable std::mutex FSendingDataLock;
    std::unique_ptr<TByteBuffer> FSendingData; // exists while the sender runs
    TBytesToSend FOnBytesToSend;               // guarded by FSendingDataLock
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    std::uint64_t m_wakeGeneration = 0; // guarded by m_wakeLock

    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_isByteSendingPaused{false};
};

} // namespace kestrun
