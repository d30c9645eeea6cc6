/*
 * Keeps the pad's side of the host's byte streams and moves data both ways as fixed-size events.
 * What the pad has to say goes through one queue: SendData, Request and QueueEvent append to it,
 * and the host takes one event per poll. What the host says enters through HostEvent, which
 * changes the open streams or feeds the read in progress. There is one read at a time for all
 * streams; Request starts it, the host's events advance it, and its outcome stays readable until
 * ClearRead or the next Request.
 */
#include "PadHidStreams.h"

#include "FeatureCommands.h"
#include "PadModel.h"
#include "SimBytes.h"

#include <algorithm>

namespace qelsim {

namespace {

constexpr uint32_t kDataPosition = hid_stream::kDataPosition;
constexpr uint32_t kPadWrites = 1;
constexpr uint32_t kPadReads = 2;

uint8_t Failure(std::span<uint8_t> answerData, uint8_t streamResult)
{
    if (!answerData.empty()) answerData[0] = streamResult;
    return RETVAL_HID_STREAM_FAILURE;
}

} // namespace

uint8_t PadHidStreams::HostEvent(std::span<const uint8_t> event, std::span<uint8_t> answerData)
{
    // Short events are filled up with zeros, so the fixed offsets read below lie inside the event
    // whatever length came in.
    Event e{};
    std::copy_n(event.begin(), std::min(event.size(), e.size()), e.begin());
    switch (e[0]) {
    case OPEN_STREAM: {
        uint16_t id = Get16(e, 9);
        // Opening an id that is already open replaces its size and flags and empties its
        // reception, and is allowed even with 8 streams open.
        if (!m_streams.contains(id) && m_streams.size() >= kMaxStreams)
            return Failure(answerData, HSR_TOO_MANY_STREAMS);
        m_streams[id] = Stream{Get32(e, 1), Get32(e, 5)};
        m_received[id].clear();
        return RETVAL_SUCCESS;
    }
    case CLOSE_STREAM: {
        uint16_t id = Get16(e, 1);
        if (!m_streams.erase(id)) return Failure(answerData, HSR_UNKNOWN_STREAM);
        // Events for a stream the host closed are no longer sent.
        std::erase_if(m_padEvents, [id](const Event& q) {
            return (q[0] == SEND_DATA || q[0] == REQUEST_DATA) && Get16(q, 1) == id;
        });
        // A read waiting on the closed stream can get no more data, so it ends as failed instead
        // of blocking the next Request.
        if (m_readState == ReadState::Waiting && m_readStream == id) FailRead();
        return RETVAL_SUCCESS;
    }
    case RESET:
        Clear();
        return RETVAL_SUCCESS;
    case SEND_DATA: {
        uint16_t id = Get16(e, 1);
        uint32_t offset = Get32(e, 3);
        uint32_t length = Get16(e, 7);
        uint32_t position = Get32(e, 9);
        // Comparing with the remainder avoids a sum that could wrap: at position 13, 62 - 13
        // leaves 49 bytes, so length 49 passes and 50 is refused.
        if (position > kEventSize || length > kEventSize - position) return Failure(answerData, HSR_INVALID_EVENT);
        if (!m_streams.contains(id)) return Failure(answerData, HSR_UNKNOWN_STREAM);
        // The data must lie inside the requested range. After a request for 100 bytes from 200,
        // offset 280 takes 20 bytes (80 + 20 = 100) but not 21.
        if (m_readState != ReadState::Waiting || m_readStream != id || offset < m_readOffset ||
            offset - m_readOffset + length > m_readWanted)
            return Failure(answerData, HSR_NOT_REQUESTED);
        auto data = std::span<const uint8_t>(e).subspan(position, length);
        std::vector<uint8_t>& all = m_received[id];
        if (all.size() < offset + length) all.resize(offset + length);
        std::copy(data.begin(), data.end(), all.begin() + offset);
        // The same bytes are kept twice: m_received places them by stream offset, m_readData by
        // distance from the read's start, here 80 for offset 280 of a read from 200.
        std::size_t at = offset - m_readOffset;
        if (m_readData.size() < at + length) m_readData.resize(at + length);
        std::copy(data.begin(), data.end(), m_readData.begin() + static_cast<std::ptrdiff_t>(at));
        return RETVAL_SUCCESS;
    }
    case SEND_COMPLETE:
        // The completion carries whatever the last data event left in its
        // bytes, so it ends the one outstanding read whatever they say.
        if (m_readState != ReadState::Waiting) return Failure(answerData, HSR_NOT_REQUESTED);
        m_readState = ReadState::Complete;
        return RETVAL_SUCCESS;
    default:
        return Failure(answerData, HSR_INVALID_EVENT);
    }
}

PadHidStreams::Event PadHidStreams::NextPadEvent()
{
    if (m_padEvents.empty()) return Event{};
    Event e = m_padEvents.front();
    m_padEvents.pop_front();
    return e;
}

std::optional<PadHidStreams::Stream> PadHidStreams::Find(uint16_t id) const
{
    auto it = m_streams.find(id);
    if (it == m_streams.end()) return std::nullopt;
    return it->second;
}

bool PadHidStreams::SendData(uint16_t id, uint32_t offset, std::span<const uint8_t> data)
{
    auto stream = Find(id);
    if (!stream || !(stream->flags & kPadWrites)) return false;
    // 120 bytes become three events of 49, 49 and 22 bytes at offset, offset + 49 and offset + 98;
    // empty data queues nothing and still succeeds.
    for (std::size_t done = 0; done < data.size();) {
        std::size_t n = std::min(kMaxChunk, data.size() - done);
        Event e{};
        e[0] = SEND_DATA;
        Put16(e, 1, id);
        Put32(e, 3, offset + static_cast<uint32_t>(done));
        Put16(e, 7, static_cast<uint16_t>(n));
        Put32(e, 9, kDataPosition);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), n, e.begin() + kDataPosition);
        m_padEvents.push_back(e);
        done += n;
    }
    return true;
}

bool PadHidStreams::Request(uint16_t id, uint32_t offset, uint32_t length)
{
    auto stream = Find(id);
    if (!stream || !(stream->flags & kPadReads) || m_readState == ReadState::Waiting) return false;
    Event e{};
    e[0] = REQUEST_DATA;
    Put16(e, 1, id);
    Put32(e, 3, offset);
    Put32(e, 7, length);
    m_padEvents.push_back(e);
    m_readState = ReadState::Waiting;
    m_readStream = id;
    m_readOffset = offset;
    m_readWanted = length;
    m_readData.clear();
    return true;
}

void PadHidStreams::QueueEvent(std::span<const uint8_t> event)
{
    Event e{};
    std::copy_n(event.begin(), std::min(event.size(), e.size()), e.begin());
    // The pad forgets what it closes or resets itself.
    if (e[0] == RESET) {
        // The queue is cleared before the reset is appended below; the other way round the host
        // would never see the reset.
        Clear();
    } else if (e[0] == CLOSE_STREAM) {
        m_streams.erase(Get16(e, 1));
        if (m_readState == ReadState::Waiting && m_readStream == Get16(e, 1)) FailRead();
    }
    m_padEvents.push_back(e);
}

void PadHidStreams::ClearRead()
{
    m_readState = ReadState::None;
    m_readData.clear();
}

std::vector<uint8_t> PadHidStreams::Received(uint16_t id) const
{
    auto it = m_received.find(id);
    return it == m_received.end() ? std::vector<uint8_t>{} : it->second;
}

void PadHidStreams::FailRead()
{
    m_readState = ReadState::Failed;
}

void PadHidStreams::Clear()
{
    // m_received is left alone, so Received still answers after a reset, and a read that already
    // finished keeps its outcome.
    m_streams.clear();
    m_padEvents.clear();
    if (m_readState == ReadState::Waiting) FailRead();
}

namespace {

constexpr std::size_t kEventAt = 3;

// Command 90: the pad's next event in the answer.
uint8_t GetEvent(FeatureCall& call)
{
    PadHidStreams::Event e = call.pad.hidStreams.NextPadEvent();
    std::copy(e.begin(), e.end(), call.answer.begin() + kEventAt);
    return RETVAL_SUCCESS;
}

// Command 91: an event of the host; a served request lets a configuration
// read go on at once.
uint8_t SetEvent(FeatureCall& call)
{
    auto event = std::span<const uint8_t>(call.request).subspan(kEventAt);
    auto answer = std::span<uint8_t>(call.answer).subspan(kEventAt);
    uint8_t result = call.pad.hidStreams.HostEvent(event, answer);
    // Runs whatever the result was and only after HostEvent, so the configuration sees the read
    // state this event left.
    call.pad.configuration.StreamProgress(call.pad.hidStreams, call.pad.ConfigurationFileStore());
    return result;
}

constexpr FeatureCommand kCommands[] = {
    {feature::kHidStreamGetEvent, GetEvent},
    {feature::kHidStreamSetEvent, SetEvent},
};

} // namespace

std::span<const FeatureCommand> PadHidStreams::Commands()
{
    return kCommands;
}

} // namespace qelsim
