/*
 * Runs the stream manager against a pad held in memory and checks the events it sends, its log
 * lines and its table of streams. Tests queue events in FakePad, start the manager's worker
 * thread, and wait until the worker has polled beyond the last event or a certain line was logged.
 * FakePad records what comes back, and the tests read it as raw bytes at fixed places. Queue and
 * record are shared by the test and the worker under one mutex. The last tests let streams go on
 * different paths and check where a failed write-back is reported.
 */
#include "padcom/HidStreamManager.h"

#include "base/ByteTools.h"
#include "base/Text.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

using namespace kestrun;

namespace {

// Copies the bytes to the front of the event, where byte 0 is the event id. The list must not be
// longer than pu8Data, as std::copy checks no bounds. For example {HSEI_CLOSE_STREAM, 3, 0} closes
// stream 3: the 16-bit id follows with its low byte first.
THidStreamSetEvent Event(std::initializer_list<std::uint8_t> bytes)
{
    THidStreamSetEvent e;
    std::copy(bytes.begin(), bytes.end(), e.pu8Data.begin());
    return e;
}

// Lays out a request: stream id in bytes 1 to 2, offset in 3 to 6, length in 7 to 10. The length
// has 32 bits here, so a single request may ask for more than one data event can carry.
THidStreamSetEvent Request(std::uint16_t id, std::uint32_t offset, std::uint32_t length)
{
    THidStreamSetEvent e;
    e.pu8Data[0] = HSEI_REQUEST_DATA;
    SetBufferU16(e.pu8Data, 1, id);
    SetBufferU32(e.pu8Data, 3, offset);
    SetBufferU32(e.pu8Data, 7, length);
    return e;
}

// Lays out a data event: stream id at 1, offset in the stream at 3, a 16-bit length at 7, and at 9
// the position inside the event where the payload starts. Position 13 is the first byte behind
// these fields. Length and position are stored as given even when they do not fit, so that tests
// can build malformed events.
THidStreamSetEvent Data(std::uint16_t id, std::uint32_t offset, std::uint16_t length, std::uint32_t position,
                        std::uint8_t fill)
{
    THidStreamSetEvent e;
    e.pu8Data[0] = HSEI_SEND_DATA;
    SetBufferU16(e.pu8Data, 1, id);
    SetBufferU32(e.pu8Data, 3, offset);
    SetBufferU16(e.pu8Data, 7, length);
    SetBufferU32(e.pu8Data, 9, position);
    // The fill ends with the event: position 55 and length 10 mark only bytes 55 to 61 of the 62.
    // Position 0xFFFFFFF0 fails the size test at once and fills nothing.
    for (std::size_t i = position; i < e.pu8Data.size() && i < position + length; ++i)
        e.pu8Data[i] = fill;
    return e;
}

// A pad that hands out queued events and records what the host sends.
class FakePad : public THidStreamPadCom {
public:
    struct Sent {
        THidStreamSetEvent event;
        bool withAnswer;
    };

    // Records the event before byte 0 is overwritten, so tests see what was sent and not the pad's
    // answer. With result 45 the answer's byte 0 carries a second code, which the manager reports
    // as hidRes.
    std::uint8_t HidStreamSetEvent(THidStreamSetEvent& event) override
    {
        std::lock_guard lock(m_mutex);
        sent.push_back({event, true});
        if (setResult == 45) event.pu8Data[0] = hidResult;
        return setResult;
    }
    // The false flag is how tests tell events sent without waiting, such as data chunks, from
    // those that need an answer.
    void HidStreamSetEventNoResponse(THidStreamSetEvent& event) override
    {
        std::lock_guard lock(m_mutex);
        sent.push_back({event, false});
    }
    // Queued events go out first, even when getResult is set to a failure. With an empty queue the
    // poll returns getResult or, if that is 0, succeeds with a default event.
    std::uint8_t HidStreamGetEvent(THidStreamSetEvent& event) override
    {
        std::lock_guard lock(m_mutex);
        ++polls;
        // Counts empty polls unless the counter is -1. Queue sets -1, taking the event sets 0, and
        // the next two empty polls make 1 and 2. The worker polls again only when it is done with
        // the event before, so the count shows that the event was served.
        if (pollsAfterQueueEmpty >= 0 && events.empty()) ++pollsAfterQueueEmpty;
        if (getResult != 0 && events.empty()) return getResult;
        event = THidStreamSetEvent{};
        if (!events.empty()) {
            event = events.front();
            events.pop_front();
            pollsAfterQueueEmpty = 0;
        }
        m_changed.notify_all();
        return 0;
    }

    void Queue(const THidStreamSetEvent& e)
    {
        std::lock_guard lock(m_mutex);
        events.push_back(e);
        // Voids the empty polls counted so far; they say nothing about the event just added.
        pollsAfterQueueEmpty = -1;
    }
    // Waits until every queued event was fetched and served (two empty
    // polls after the last one).
    bool WaitServed()
    {
        // Gives up with false after ten seconds. A worker that leaves its loop on the last event
        // never makes the two further polls, so tests of that kind wait for a log line instead.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10),
                                  [this] { return events.empty() && pollsAfterQueueEmpty >= 2; });
    }
    std::vector<Sent> Taken()
    {
        // Hands out a copy made under the lock, so a test can walk through it while the worker
        // goes on sending.
        std::lock_guard lock(m_mutex);
        return sent;
    }
    void ClearSent()
    {
        std::lock_guard lock(m_mutex);
        sent.clear();
    }

    // Applies to each HidStreamSetEvent from the moment it is set, creation included. A test that
    // needs a stream first must create it before setting a refusal.
    std::uint8_t setResult = 0;
    // Used only together with setResult 45.
    std::uint8_t hidResult = 0;
    // Takes effect once the queue is empty; 0 means that polls succeed.
    std::uint8_t getResult = 0;
    int polls = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<THidStreamSetEvent> events;
    std::vector<Sent> sent;
    // -1 from Queue until an event is taken, otherwise the number of empty polls since the last
    // one taken.
    int pollsAfterQueueEmpty = 0;
};

class HidStreams : public ::testing::Test {
protected:
    // The short interval makes the two empty polls that WaitServed needs come quickly.
    void SetUp() override { manager.SetWorkerIntervall(1); }
    // A failed ASSERT returns from the test at once, perhaps with the worker still running.
    // Stopping here ends it before the members it uses are destroyed.
    void TearDown() override { manager.Stop(); }

    // Queues the events, lets the worker serve them and stops it.
    void Serve(std::initializer_list<THidStreamSetEvent> events)
    {
        // All events are queued before the start, so one run of the worker meets them in the order
        // of the list.
        for (const auto& e : events)
            pad.Queue(e);
        manager.Start();
        // On failure this leaves only Serve; the calling test goes on, and TearDown stops the
        // worker.
        ASSERT_TRUE(pad.WaitServed());
        manager.Stop();
    }
    // Waits until the worker's thread has brought `done` about, with a bound
    // that only a hung worker reaches.
    template <class P>
    static bool Eventually(P done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool Logged(const std::u16string& line) const
    {
        // Compares whole lines, so a text that is merely part of a longer line does not count.
        auto lines = logger->Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    TSmartPointer<TMemoryStream> Bytes(std::size_t n)
    {
        std::vector<std::uint8_t> b(n);
        // Byte i holds i modulo 256, so the content of a chunk shows which offset it was read
        // from.
        std::iota(b.begin(), b.end(), std::uint8_t(0));
        return MakeSmart<TMemoryStream>(b);
    }

    TSmartPointer<TCaptureLogger> logger = MakeSmart<TCaptureLogger>();
    FakePad pad;
    // Declared after the logger and the pad because it is given both. Members are destroyed in
    // reverse order, so the manager goes while the pad still exists.
    THidStreamManager manager{logger, &pad};
};

} // namespace

// An announcement holds the size at 1, the flags at 5 and the id at 9. Both ids share one stream
// of 120 bytes: the one the pad writes is announced with 0xFFFFFFFF for an unknown size, the one
// it reads with 120.
TEST_F(HidStreams, CreateAnnouncesSizeOrUnknownAndLogsTheStreamAddressAsWideAsAPointer)
{
    auto stream = Bytes(120);
    EXPECT_EQ(manager.CreateStream(3, stream, kHidStreamPadWrites), 3u);
    EXPECT_EQ(manager.CreateStream(4, stream, kHidStreamPadReads), 4u);
    auto sent = pad.Taken();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(GetBufferU32(sent[0].event.pu8Data, 1), 0xFFFFFFFFu);
    EXPECT_EQ(GetBufferU32(sent[0].event.pu8Data, 5), 1u);
    EXPECT_EQ(GetBufferU16(sent[0].event.pu8Data, 9), 3u);
    EXPECT_EQ(sent[1].event.pu8Data[0], HSEI_OPEN_STREAM);
    EXPECT_EQ(GetBufferU32(sent[1].event.pu8Data, 1), 120u);
    EXPECT_EQ(GetBufferU16(sent[1].event.pu8Data, 9), 4u);
    // Two hex digits for each byte of a pointer, so 8 bytes give 16 digits with the leading zeros
    // kept.
    std::u16string address = IntToHex(reinterpret_cast<std::uintptr_t>(stream.Get()), 2 * sizeof(void*));
    EXPECT_EQ(address.size(), sizeof(void*) == 8 ? 16u : 8u);
    EXPECT_TRUE(Logged(u"stream[" + address + u"] created with id: 3"));
    EXPECT_TRUE(Logged(u"creating the stream..."));
    EXPECT_TRUE(manager.GetStream(3));
    EXPECT_EQ(manager.GetStream(4)->Flags(), 2u);
    EXPECT_FALSE(manager.GetStream(5));
}

TEST_F(HidStreams, CreateTwiceReplacesTheEntryAndAnnouncesTwice)
{
    auto first = Bytes(1), second = Bytes(2);
    manager.CreateStream(7, first, 2);
    manager.CreateStream(7, second, 2);
    EXPECT_EQ(pad.Taken().size(), 2u);
    EXPECT_EQ(manager.Streams().size(), 1u);
    EXPECT_EQ(manager.GetStream(7)->ChildStream().Get(), second.Get());
}

// A refused create must leave no entry behind, or the manager would go on to serve a stream the
// pad never accepted. The cases share one fixture, so an entry left by one would show in the next.
TEST_F(HidStreams, RefusalsRaiseTheResultRuleTextsAndRegisterNothing)
{
    struct Case {
        std::uint8_t result, hid;
        std::u16string want;
    } cases[] = {
        {45, 1, u"PadCom.HidStreamSetEvent failed: hidRes = 1"},
        {42, 0, u"PadCom.HidStreamSetEvent failed: res = [42]RETVAL_COMMAND_NOT_IMPLEMENTED"},
        {255, 0, u"PadCom.HidStreamSetEvent failed: res = [255]UNKNOWN"},
    };
    for (const auto& c : cases) {
        pad.setResult = c.result;
        pad.hidResult = c.hid;
        try {
            manager.CreateStream(1, Bytes(1), 2);
            ADD_FAILURE() << "nothing raised";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.want);
        }
        EXPECT_TRUE(manager.Streams().empty());
    }
    try {
        // setResult is still 255 from the last case, yet the message names the nil stream: the
        // stream is checked before a refusal by the pad can be reported.
        manager.CreateStream(1, TSmartPointer<TStream>(), 2);
        ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"PadCom.HidStreamSetEvent failed: p_clientStream = nil!");
    }
}

TEST_F(HidStreams, CloseSendsForKnownIdsOnlyAndKeepsTheEntryOnRefusal)
{
    // An id that is not in the table is no error for the command: it is logged and the pad hears
    // nothing.
    manager.CloseStream(9);
    EXPECT_TRUE(Logged(u"streamId: 9not found!"));
    EXPECT_TRUE(pad.Taken().empty());

    manager.CreateStream(2, Bytes(1), 2);
    pad.setResult = 45;
    pad.hidResult = 1;
    // The pad refused, so the entry has to stay; otherwise the second close below would find
    // nothing to send.
    EXPECT_THROW(manager.CloseStream(2), Exception);
    EXPECT_TRUE(manager.GetStream(2));
    pad.setResult = 0;
    manager.CloseStream(2);
    EXPECT_FALSE(manager.GetStream(2));
    auto sent = pad.Taken();
    // The record also holds the create and the refused close, so the accepted close is the last
    // one.
    EXPECT_EQ(sent.back().event.pu8Data[0], HSEI_CLOSE_STREAM);
    EXPECT_EQ(GetBufferU16(sent.back().event.pu8Data, 1), 2u);
}

TEST_F(HidStreams, ResetStopsTheWorkerAndEmptiesTheTable)
{
    manager.CreateStream(1, Bytes(1), 2);
    manager.CreateStream(2, Bytes(1), 2);
    // The reset has to cope with a worker that is polling at that moment, so the worker is started
    // first.
    manager.Start();
    manager.Reset();
    EXPECT_FALSE(manager.IsActive());
    EXPECT_TRUE(manager.Streams().empty());
    EXPECT_EQ(pad.Taken().back().event.pu8Data[0], HSEI_RESET);
    EXPECT_TRUE(Logged(u"resetting the hidStreams..."));
}

// A data event has 62 bytes, 13 of them fields, which leaves 49 for the payload. A request for 100
// bytes becomes 49 at 0, 49 at 49 and 2 at 98. A request that runs past the end is cut there: 100
// bytes from offset 100 of 120 give 20.
TEST_F(HidStreams, RequestsAreServedInChunksOfAtMost49BytesThenCompleted)
{
    struct Case {
        const char* what;
        std::uint32_t size, offset, length;
        std::vector<std::pair<std::uint32_t, std::uint16_t>> chunks; // offset, length
    } cases[] = {
        {"100 of 120", 120, 0, 100, {{0, 49}, {49, 49}, {98, 2}}},
        {"to the end", 120, 100, 100, {{100, 20}}},
        {"beyond the end", 120, 200, 10, {}},
        {"nothing wanted", 120, 0, 0, {}},
        {"exactly one chunk", 49, 0, 49, {{0, 49}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pad.ClearSent();
        auto stream = Bytes(c.size);
        manager.CreateStream(5, stream, 2);
        // Drops the announcement of the create above, so that the record holds the answers to the
        // request alone. Each case reuses id 5 and so replaces the stream of the case before.
        pad.ClearSent();
        Serve({Request(5, c.offset, c.length)});
        auto sent = pad.Taken();
        // The one event more is the completion. It is sent even when there is no chunk, as for an
        // offset beyond the end or a length of 0.
        ASSERT_EQ(sent.size(), c.chunks.size() + 1);
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const auto& d = sent[i].event.pu8Data;
            // Chunks go out without an answer; only the completion that ends them waits for one.
            EXPECT_FALSE(sent[i].withAnswer);
            EXPECT_EQ(d[0], HSEI_SEND_DATA);
            EXPECT_EQ(GetBufferU16(d, 1), 5u);
            EXPECT_EQ(GetBufferU32(d, 3), c.chunks[i].first);
            EXPECT_EQ(GetBufferU16(d, 7), c.chunks[i].second);
            EXPECT_EQ(GetBufferU32(d, 9), 13u);
            for (std::uint16_t k = 0; k < c.chunks[i].second; ++k)
                EXPECT_EQ(d[13 + k], static_cast<std::uint8_t>(c.chunks[i].first + k));
        }
        EXPECT_TRUE(sent.back().withAnswer);
        EXPECT_EQ(sent.back().event.pu8Data[0], HSEI_SEND_COMPLETE);
    }
}

// A stream whose size promises more than a read gives.
class ShortStream : public TStream {
public:
    explicit ShortStream(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    // Promises 100 bytes whatever m_bytes holds, so a reader that trusts the size runs short.
    std::int64_t GetSize() override { return 100; }
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        // With 60 bytes and reads of 49, the first gives 49, the second 11 and a third 0. The
        // lower bound of 0 covers a position beyond the bytes.
        std::int64_t n = std::clamp<std::int64_t>(static_cast<std::int64_t>(m_bytes.size()) - m_position, 0, count);
        std::copy_n(m_bytes.begin() + m_position, n, static_cast<std::uint8_t*>(buffer));
        m_position += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        // An offset from the end counts from the promised 100, in line with GetSize.
        if (origin == TSeekOrigin::soBeginning) m_position = offset;
        else if (origin == TSeekOrigin::soCurrent) m_position += offset;
        else m_position = 100 + offset;
        return m_position;
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::int64_t m_position = 0;
};

// The request fits the promised size, but reading gives 49 and then 11 bytes. The second event
// must state 11 and not 49, or the pad would take stale bytes for data. The missing 100 - 60 = 40
// bytes are logged, and the completion still follows.
TEST_F(HidStreams, OnlyBytesReallyReadGoToThePad)
{
    manager.CreateStream(1, MakeSmart<ShortStream>(std::vector<std::uint8_t>(60, 0xAB)), 2);
    pad.ClearSent();
    Serve({Request(1, 0, 100)});
    auto sent = pad.Taken();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(GetBufferU16(sent[0].event.pu8Data, 7), 49u);
    EXPECT_EQ(GetBufferU16(sent[1].event.pu8Data, 7), 11u);
    EXPECT_EQ(GetBufferU32(sent[1].event.pu8Data, 3), 49u);
    EXPECT_EQ(sent[2].event.pu8Data[0], HSEI_SEND_COMPLETE);
    EXPECT_TRUE(Logged(u"could not read: 40 bytes"));
}

TEST_F(HidStreams, DataFromThePadIsWrittenAtItsOffsetAndBadEventsAreDropped)
{
    auto target = MakeSmart<TMemoryStream>();
    manager.CreateStream(2, target, 1);
    // The first two events fit and join up at offset 49. The third would end at 55 + 10 = 65, past
    // the 62 bytes. The fourth has a sum of 4295032815, which does not fit 32 bits. The fifth is
    // well formed but names a stream that does not exist, and the sixth has an unknown event id.
    Serve({Data(2, 0, 49, 13, 0x11), Data(2, 49, 3, 13, 0x22), Data(2, 60, 10, 55, 0x33),
           Data(2, 60, 0xFFFF, 0xFFFFFFF0u, 0x44), Data(9, 0, 1, 13, 0x55), Event({7})});
    std::vector<std::uint8_t> want(49, 0x11);
    want.insert(want.end(), 3, 0x22);
    // Exactly 49 + 3 bytes: the dropped events at offset 60 neither wrote nor extended the stream.
    EXPECT_EQ(target->Bytes(), want);
    EXPECT_TRUE(Logged(u"invalid data event dropped: position 55 + length 10 is beyond 62 bytes"));
    EXPECT_TRUE(Logged(u"invalid data event dropped: position 4294967280 + length 65535 is beyond 62 bytes"));
    EXPECT_TRUE(Logged(u"streamId: 9 not found!"));
    EXPECT_TRUE(Logged(u"THidStreamManager.WorkerMethod: getHidEvent.u8EventId is unknown: 7"));
}

TEST_F(HidStreams, PadEventsForUnknownStreamsOpenCloseAndReset)
{
    manager.CreateStream(3, Bytes(10), 2);
    manager.CreateStream(4, Bytes(10), 2);
    pad.ClearSent();
    // The close comes last, so its effect also shows that the worker survives the two events
    // before it.
    Serve({Request(8, 0, 5), Event({HSEI_OPEN_STREAM}), Event({HSEI_CLOSE_STREAM, 3, 0})});
    EXPECT_TRUE(pad.Taken().empty()); // an unknown request is not answered
    EXPECT_TRUE(Logged(u"streamId: 8 not found!"));
    EXPECT_TRUE(Logged(u"THidStreamManager.WorkerMethod: HSEI_OPEN_STREAM event is not implemented"));
    EXPECT_TRUE(Logged(u"closing streamId: 3"));
    EXPECT_FALSE(manager.GetStream(3));

    // Serve does not fit here: a reset ends the worker's loop, so the empty polls it waits for
    // would not come.
    pad.Queue(Event({HSEI_RESET}));
    manager.Start();
    // The worker empties the table before it shows itself inactive.
    ASSERT_TRUE(Eventually([&] { return Logged(u"THidStreamManager.WorkerMethod: got HSEI_RESET event"); }));
    ASSERT_TRUE(Eventually([&] { return !manager.IsActive(); }));
    EXPECT_TRUE(manager.Streams().empty());
    // After the pad's reset a new start polls again.
    manager.Start();
    // Stream 4 went with the reset, so this request finds no stream. What counts is that it is
    // fetched at all, which shows the new worker polling.
    pad.Queue(Request(4, 0, 1));
    EXPECT_TRUE(pad.WaitServed());
}

TEST_F(HidStreams, AFailedPollEndsTheLoopAndStartWaitsForStop)
{
    // Nothing is queued, so the very first poll fails.
    pad.getResult = 255;
    manager.Start();
    // The worker is no longer active once its last line is logged.
    ASSERT_TRUE(Eventually([&] { return Logged(u"THidStreamManager.WorkerMethod ended"); }));
    EXPECT_TRUE(Logged(u"PadCom.HidStreamGetEvent failed: res = [255]UNKNOWN"));
    EXPECT_FALSE(manager.IsActive());
    manager.Start(); // still held: nothing happens
    auto lines = logger->Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), u"THidStreamManager.WorkerMethod started"), 1);
    manager.Stop();
    // Changed only after Stop, when no worker is polling. Unlike after a pad's reset, the next
    // start takes effect only because of that Stop.
    pad.getResult = 0;
    manager.Start();
    pad.Queue(Event({0}));
    EXPECT_TRUE(pad.WaitServed());
    lines = logger->Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), u"THidStreamManager.WorkerMethod started"), 2);
}

TEST_F(HidStreams, AFailedCompletionEndsTheWorkerThroughTheExceptionPath)
{
    manager.CreateStream(1, Bytes(5), 2);
    // Set after the create, which would be refused too. The five data bytes go out without an
    // answer, so the completion is the first event to meet the refusal.
    pad.setResult = 45;
    pad.hidResult = 3;
    pad.Queue(Request(1, 0, 5));
    manager.Start();
    ASSERT_TRUE(Eventually([&] { return Logged(u"THidStreamManager.WorkerMethod ended"); }));
    EXPECT_TRUE(Logged(u"THidStreamManager.WorkerMethod: got an exception!"));
    EXPECT_TRUE(Logged(u"PadCom.HidStreamSetEvent failed: hidRes = 3"));
}

// The second Start of each cycle must do nothing. A second worker would log its own start line and
// push the count past i + 1.
TEST_F(HidStreams, StartStopCyclesNeverLeaveTwoWorkers)
{
    auto count = [this](const std::u16string& text) {
        auto lines = logger->Lines();
        return std::count(lines.begin(), lines.end(), text);
    };
    const std::u16string started = u"THidStreamManager.WorkerMethod started";
    for (int i = 0; i < 20; ++i) {
        manager.Start();
        manager.Start();
        // The cycle's one worker marks itself running as it starts.
        ASSERT_TRUE(Eventually([&] { return count(started) == i + 1; })) << "cycle " << i;
        EXPECT_TRUE(manager.IsActive()) << "cycle " << i;
        manager.Stop();
        EXPECT_FALSE(manager.IsActive()) << "cycle " << i;
    }
    EXPECT_EQ(count(started), 20);
    // Read straight after the last Stop, so Stop must not return before the worker has logged its
    // end.
    EXPECT_EQ(count(u"THidStreamManager.WorkerMethod ended"), 20);
}

TEST_F(HidStreams, TheLoggerCanBeExchangedWhileTheWorkerRuns)
{
    // The worker logs every event of an unknown id; it keeps serving while
    // the logger changes, and each line reaches one of the two loggers whole.
    auto other = MakeSmart<TCaptureLogger>();
    manager.Start();
    for (int i = 0; i < 50; ++i) {
        pad.Queue(Event({200}));
        // Even passes set the other logger and odd ones the fixture's. The last pass is 49, so the
        // fixture's logger is in place when the worker is stopped.
        manager.SetLogger(i % 2 ? TLoggerPtr(logger) : TLoggerPtr(other));
    }
    EXPECT_TRUE(pad.WaitServed());
    manager.Stop();
    manager.SetLogger(logger);

    const std::u16string started = u"THidStreamManager.WorkerMethod started";
    const std::u16string unknown = u"THidStreamManager.WorkerMethod: getHidEvent.u8EventId is unknown: 200";
    const std::u16string ended = u"THidStreamManager.WorkerMethod ended";
    std::map<std::u16string, int> lines;
    for (const auto& capture : {logger, other})
        for (const auto& line : capture->Lines())
            ++lines[line];
    // Both captures are added up, since it is open which of them gets a given line. A lost,
    // doubled or torn line would change a count or add a key.
    EXPECT_EQ(lines, (std::map<std::u16string, int>{{started, 1}, {unknown, 50}, {ended, 1}}));
    // The worker ends with the logger it had when it was stopped.
    auto own = logger->Lines();
    EXPECT_EQ(std::count(own.begin(), own.end(), ended), 1);
}

// ---- streams let go ----

// A write-back that always fails, as a file whose zip cannot be saved: it
// notes how it was asked (to raise, at a command, or to log), and raises or
// logs the failure.
THidStreamWriteBack FailingWriteBack(std::vector<std::u16string>& calls, const std::u16string& name)
{
    // The name is copied but calls is held by reference, so the vector must outlive each stream
    // that carries this write-back.
    return [&calls, name](TStream&, TLogger* failureLog) {
        calls.push_back(name + (failureLog ? u" logged" : u" raised"));
        if (!failureLog) throw Exception(u"no room for " + name);
        failureLog->PrintLn(u"ERROR: writing back " + name + u" failed: no room");
    };
}

// Each point where the manager lets its streams go writes them back: a
// command's (close, a create that replaces the entry, reset) raises the
// first failure once every stream was tried and logs the others; the
// worker's (the pad's close or reset event) and ReleaseStreams, which no
// command reports, log each failure on the manager's logger.
TEST_F(HidStreams, StreamsLetGoAreWrittenBackAndTheirFailuresReachTheCommandOrTheLog)
{
    // The pad resets its streams; the worker lets them go and leaves.
    const auto padReset = [this] {
        // Waits for the worker's last line instead of using Serve, as the worker leaves on the
        // reset and makes no further polls.
        pad.Queue(Event({HSEI_RESET}));
        manager.Start();
        ASSERT_TRUE(Eventually([&] { return Logged(u"THidStreamManager.WorkerMethod ended"); }));
        manager.Stop();
    };
    // In the reset case stream a is asked first and raises. The manager keeps that failure, hands
    // b its logger so that b logs, and only then raises "no room for a".
    const struct {
        const char* what;
        std::function<void()> letGo;
        std::u16string raises; // empty: nothing raises
        std::vector<std::u16string> calls;
    } cases[] = {
        // clang-format off
        {"closed", [this] { manager.CloseStream(1); }, u"no room for a", {u"a raised"}},
        {"created again", [this] { manager.CreateStream(1, Bytes(1), 2); }, u"no room for a", {u"a raised"}},
        {"reset", [this] { manager.Reset(); }, u"no room for a", {u"a raised", u"b logged"}},
        {"released", [this] { manager.ReleaseStreams(); }, u"", {u"a logged", u"b logged"}},
        {"closed by the pad", [this] { Serve({Event({HSEI_CLOSE_STREAM, 1, 0})}); }, u"", {u"a logged"}},
        {"reset by the pad", padReset, u"", {u"a logged", u"b logged"}},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new logger for each case keeps older lines out of Logged. Otherwise the reset by the
        // pad would find the "ended" line of the case before it and not wait for its own worker.
        logger = MakeSmart<TCaptureLogger>();
        manager.SetLogger(logger);
        // Lives for one pass only, so the streams that write to it have to be gone by the end of
        // the pass.
        std::vector<std::u16string> calls;
        manager.CreateStream(1, Bytes(1), 2, FailingWriteBack(calls, u"a"));
        manager.CreateStream(2, Bytes(1), 2, FailingWriteBack(calls, u"b"));
        std::u16string raised;
        try {
            c.letGo();
        } catch (const Exception& e) {
            raised = e.Message();
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(calls, c.calls);
        for (const auto& call : c.calls) {
            const std::u16string name = call.substr(0, 1);
            // The failure line must be there for a call marked "logged" and must be missing for
            // one marked "raised", so no failure is reported twice. The name is the call's first
            // letter: "b logged" gives "b".
            EXPECT_EQ(Logged(u"ERROR: writing back " + name + u" failed: no room"), call.ends_with(u"logged"))
                << Utf16ToUtf8(call);
        }
        // What is left goes without a write-back of its own.
        manager.ReleaseStreams();
        calls.clear();
    }
}

// A stream let go is no longer served to the pad, and writes back once.
TEST(HidStream, ALetGoStreamIsNotServedAndWritesBackOnce)
{
    int writes = 0;
    THidStream stream(1, 2, MakeSmart<TMemoryStream>(), [&writes](TStream&, TLogger*) { ++writes; });
    EXPECT_TRUE(stream.Serve([](TStream& child) { child.WriteBuffer("x", 1); }));
    EXPECT_EQ(stream.ChildStream()->Size(), 1);
    // Passes no failure log, which by the convention of the write-backs above asks for failures to
    // be raised.
    stream.LetGo(nullptr);
    stream.LetGo(nullptr);
    EXPECT_EQ(writes, 1);
    bool used = false;
    // False tells the caller that the stream is gone; the callback must not run, since its data
    // was already written back.
    EXPECT_FALSE(stream.Serve([&used](TStream&) { used = true; }));
    EXPECT_FALSE(used);
}
