#pragma once
// The HID streams of a simulated pad: byte streams of the host that the pad
// reads and writes under the names "hid://N". The host announces, closes and
// resets streams and serves the pad's requests with feature command 91; it
// polls the pad's own events (data it sends, ranges it asks for, closes and
// resets) with command 90. Events are the 62 bytes from report byte 3 on,
// byte 0 the event id (see HidStreamManager.h on the host's side).
//
// The pad side: the configuration writes into a stream (SendData queues data
// events) and reads one (Request queues a request event; the host's data
// events fill the reception, its completion event ends it).

#include "PadCommand.h"
#include "PadProtocol.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qelsim {

class PadHidStreams {
public:
    static constexpr std::size_t kEventSize = 62;
    static constexpr std::size_t kMaxChunk = pad_protocol::hid_stream::kMaxChunk;
    static constexpr std::size_t kMaxStreams = 8;
    using Event = std::array<uint8_t, kEventSize>;

    enum EventId : uint8_t {
        NONE = 0,
        SEND_DATA = 1,
        SEND_COMPLETE = 2,
        REQUEST_DATA = 3,
        OPEN_STREAM = 4,
        CLOSE_STREAM = 5,
        RESET = 6,
    };

    // The pad's stream results, in answer byte 3 with the feature result 45.
    enum StreamResult : uint8_t {
        HSR_UNKNOWN_STREAM = 1,
        HSR_INVALID_EVENT = 2,
        HSR_NOT_REQUESTED = 3,
        HSR_TOO_MANY_STREAMS = 4,
        HSR_NOT_PERMITTED = 5,
    };

    struct Stream {
        uint32_t size = 0;  // 0xFFFFFFFF: unknown
        uint32_t flags = 0; // bit 0 the pad writes, bit 1 the pad reads
    };

    // The state of a read the pad asked for.
    enum class ReadState { None, Waiting, Complete, Failed };

    // Command 91: an event from the host. The answer's result (0, or 45
    // with the stream result at answer byte 3).
    uint8_t HostEvent(std::span<const uint8_t> event, std::span<uint8_t> answerData);
    // Command 90: the pad's next event (all zero when none is pending).
    Event NextPadEvent();

    std::optional<Stream> Find(uint16_t id) const;
    std::size_t PendingEvents() const { return m_padEvents.size(); }

    // The pad writes `data` into the stream from `offset`, in data events of
    // at most 49 bytes at position 13. False (nothing queued) when the
    // stream is not open for the pad's writing.
    bool SendData(uint16_t id, uint32_t offset, std::span<const uint8_t> data);
    // The pad asks for `length` bytes from `offset`. False when the stream
    // is not open for the pad's reading or a read is outstanding.
    bool Request(uint16_t id, uint32_t offset, uint32_t length);
    // Queues any event of the pad (tests); shorter events are zero-filled.
    // A close (5) or reset (6) also closes the pad's side of the streams.
    void QueueEvent(std::span<const uint8_t> event);

    ReadState Read() const { return m_readState; }
    // The bytes received for the outstanding or last read, from its offset.
    const std::vector<uint8_t>& ReadData() const { return m_readData; }
    uint16_t ReadStream() const { return m_readStream; }
    // Forgets a finished read.
    void ClearRead();
    // Every byte the host sent into a stream, by offset (zero-filled gaps).
    std::vector<uint8_t> Received(uint16_t id) const;

    // Streams and events go; the pad restarts or resets its streams.
    void Clear();

    static std::span<const FeatureCommand> Commands();

private:
    void FailRead();

    std::map<uint16_t, Stream> m_streams;
    std::deque<Event> m_padEvents;
    std::map<uint16_t, std::vector<uint8_t>> m_received;

    ReadState m_readState = ReadState::None;
    uint16_t m_readStream = 0;
    uint32_t m_readOffset = 0;
    uint32_t m_readWanted = 0;
    std::vector<uint8_t> m_readData;
};

} // namespace qelsim
