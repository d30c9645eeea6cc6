/*
 * Checks framing, receiving and both send modes of the builder by comparing bytes and messages,
 * with no real line involved. Sinks are lambdas that collect, refuse or throw, and received
 * messages are read back through a small fixture with a capturing logger. The framing and
 * direct-send tests pin bytes as literals; most others build their input with the Frame helper and
 * so rely on those two. Tests with a sender thread wait for bytes, a flag or the thread's end
 * before they check results.
 */
#include "padcom/SspBuilder.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

using namespace kestrun;
using namespace std::chrono_literals;

namespace {

// The header is filled from the payload's size, so that call has to come before the payload is
// moved away.
TSspMessage Ssp(int component, TBytes payload)
{
    TSspMessage m;
    m.InitialiseSspMessage(static_cast<std::int32_t>(payload.size()), component);
    m.Payload = std::move(payload);
    return m;
}

TSspMessage Compatibility(TSspMessageCompatibilityType type, TBytes payload)
{
    TSspMessage m;
    m.InitialiseCompatibilityMessage(static_cast<std::int32_t>(payload.size()), type);
    m.Payload = std::move(payload);
    return m;
}

// Collects what a sink is given, and lets a test wait for an amount.
class TByteCollector {
public:
    // The returned sink keeps a pointer to this collector, so the collector has to outlive the
    // builder using it; the tests declare it first for that reason. It may run on the sender
    // thread, hence the lock around the bytes and the counter.
    TSspBuilder::TBytesToSend Sink()
    {
        return [this](const TBytes& bytes) -> std::uint32_t {
            std::lock_guard lock(m_mutex);
            m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
            ++m_calls;
            m_changed.notify_all();
            return static_cast<std::uint32_t>(bytes.size());
        };
    }
    // Waits until `count` bytes arrived; the limit only guards against a hang.
    bool WaitFor(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_bytes.size() >= count; });
    }
    TBytes Bytes()
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    int Calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    TBytes m_bytes;
    int m_calls = 0;
};

// Members are built in this order and destroyed in reverse, so the logger is there for the
// builder's whole life. The null sink is enough because only the receive side is used.
struct TReceiver {
    TSmartPointer<TCaptureLogger> capture = MakeSmart<TCaptureLogger>();
    TLoggerPtr logger{capture};
    TSspBuilder builder{nullptr, u"rx", logger};

    std::vector<TSspMessage> Drain()
    {
        std::vector<TSspMessage> out;
        // The count is tested first because GetMessage answers a time-out with an empty message
        // instead of an error. Nothing else reads this queue, so a message that was counted is
        // still there to fetch.
        while (builder.MessageCount() > 0)
            out.push_back(builder.GetMessage(0ms));
        return out;
    }
    bool Logged(const std::string& text) const
    {
        // Compares whole lines, so the text has to be the complete log entry and not just a part
        // of it.
        for (const std::u16string& line : capture->Lines())
            if (Utf16ToUtf8(line) == text) return true;
        return false;
    }
};

// Checks the fields of both header forms whatever the message type, so the fields of the form not
// in use must agree too.
void ExpectSameMessage(const TSspMessage& got, const TSspMessage& want)
{
    EXPECT_TRUE(got.IsValid());
    EXPECT_EQ(got.Header.MessageType, want.Header.MessageType);
    EXPECT_EQ(got.Header.GetPayloadLength(), want.Header.GetPayloadLength());
    EXPECT_EQ(got.Header.SspHeader.ComponentId, want.Header.SspHeader.ComponentId);
    EXPECT_EQ(got.Header.CompatibilityHeader.MessageCompatibilityType,
              want.Header.CompatibilityHeader.MessageCompatibilityType);
    EXPECT_EQ(got.Payload, want.Payload);
}

// Framing uses neither the sink nor any state kept in the builder, so a throwaway builder without
// a sink gives the same bytes as the one under test.
TBytes Frame(const TSspMessage& m)
{
    TSspBuilder b(nullptr, u"", MakeSmart<TSilentLogger>());
    return b.GenerateMessageBytes(m);
}

} // namespace

TEST(SspBuilder, FramesMessages)
{
    struct Case {
        TSspMessage message;
        TBytes want;
    };
    // clang-format off
    const Case cases[] = {
        {Ssp(3, {0x10, 0x20}), {0xAA, 0x55, 0x02, 0x03, 0x01, 0x00, 0x10, 0x20}},
        // A message ending in the token carries its escape inside the frame.
        {Ssp(3, {0xAA, 0x55}), {0xAA, 0x55, 0x02, 0x03, 0x01, 0x00, 0xAA, 0x55, 0x00}},
        {Ssp(3, {0x01, 0xAA}), {0xAA, 0x55, 0x02, 0x03, 0x01, 0x00, 0x01, 0xAA}},
        // Header byte $AA (compatibility, 43 bytes) followed by $55 data.
        {Compatibility(SMCT_DATA, TBytes(43, 0x55)), [] {
             // The header byte $AA equals $80 plus 42, one less than the payload's 43 bytes.
             // Together with the first $55 it forms a token, so the escape $00 falls between the
             // first payload byte and the other 42.
             TBytes b{0xAA, 0x55, 0x02, 0xAA, 0x55, 0x00};
             b.insert(b.end(), 42, 0x55);
             return b;
         }()},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(Frame(c.message), c.want);

    // Worst case: a payload of nothing but token pairs fits the frame buffer.
    TBytes pairs;
    // 32768 pairs make 65536 payload bytes, whose length less one, 65535, just fits the header's
    // two length bytes. Each pair grows to three bytes, so the frame has 3 + 3 + 98304 = 98310.
    for (int i = 0; i < 32768; ++i)
        pairs.insert(pairs.end(), {0xAA, 0x55});
    EXPECT_EQ(Frame(Ssp(1, pairs)).size(), 3u + 3u + 3u * 32768u);
}

TEST(SspBuilder, DirectSend)
{
    TByteCollector collector;
    TSspBuilder b(collector.Sink(), u"tx", MakeSmart<TSilentLogger>());
    EXPECT_TRUE(b.DirectSend());
    b.SendMessage(Ssp(5, {1, 2, 3}));
    EXPECT_EQ(collector.Bytes(), (TBytes{0xAA, 0x55, 0x02, 0x05, 0x02, 0x00, 1, 2, 3}));
    EXPECT_EQ(b.PendingBytes(), 0u);

    // Reports one byte less than it was given: 6 for this frame of 3 marker, 3 header and 1
    // payload bytes.
    b.SetOnBytesToSend([](const TBytes& bytes) { return static_cast<std::uint32_t>(bytes.size() - 1); });
    try {
        b.SendMessage(Ssp(5, {1}));
        ADD_FAILURE() << "a short write must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()), "Could not send all bytes!");
    }
    b.SetOnBytesToSend(nullptr);
    b.SendMessage(Ssp(5, {1})); // without a sink nothing is sent
}

TEST(SspBuilder, ReceivesFramesSplitAnyWay)
{
    const TSspMessage first = Ssp(7, {0x01, 0x02, 0x03});
    const TSspMessage second = Compatibility(SMCT_BIO_DATA, {0xAA, 0x55, 0xAA, 0x00});
    TBytes wire = Frame(first);
    const TBytes f2 = Frame(second);
    wire.insert(wire.end(), f2.begin(), f2.end());

    // The first frame is 9 bytes long, so the second marker starts at offset 9. Chunks of 2 and of
    // 5 both end right after its $AA, which makes the parser carry half a token over to the next
    // call.
    for (std::size_t chunk : {wire.size(), std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
        TReceiver r;
        for (std::size_t at = 0; at < wire.size(); at += chunk)
            r.builder.HandleBytes(TByteView(wire).subspan(at, std::min(chunk, wire.size() - at)));
        const auto got = r.Drain();
        ASSERT_EQ(got.size(), 2u) << "chunk " << chunk;
        ExpectSameMessage(got[0], first);
        ExpectSameMessage(got[1], second);
    }
}

TEST(SspBuilder, DeliversAMessageAsSoonAsItsLastByteArrives)
{
    // The frame is all the sender sends: nothing follows that could push the
    // last bytes out of the parser.
    const TSspMessage endsInPair = Ssp(2, {0x10, 0xAA, 0x55});
    // Ends in a lone $AA that the parser holds back, so only the check at the end of HandleBytes
    // can deliver this message.
    const TSspMessage endsInA = Ssp(2, {0x10, 0x55, 0xAA});
    // A two-byte message, header and $AA, so the held byte is the whole payload.
    const TSspMessage justA = Compatibility(SMCT_DATA, {0xAA});
    for (const TSspMessage* m : {&endsInPair, &endsInA, &justA}) {
        for (bool byteByByte : {false, true}) {
            TReceiver r;
            const TBytes frame = Frame(*m);
            if (byteByByte) {
                for (std::uint8_t b : frame)
                    r.builder.HandleBytes(TByteView(&b, 1));
            } else {
                r.builder.HandleBytes(frame);
            }
            ASSERT_EQ(r.builder.MessageCount(), 1);
            ExpectSameMessage(r.builder.GetMessage(0ms), *m);

            // The next frame is read normally after the early delivery.
            const TSspMessage next = Ssp(9, {0x42});
            // The parser may still hold the $AA already delivered, followed now by the $AA of this
            // marker. The old byte must be dropped and the marker still recognised.
            r.builder.HandleBytes(Frame(next));
            ASSERT_EQ(r.builder.MessageCount(), 1);
            ExpectSameMessage(r.builder.GetMessage(0ms), next);
            EXPECT_FALSE(r.Logged("deleting message fragment:"));
        }
    }
}

TEST(SspBuilder, DiscardsFragmentsAndBytesOutsideFrames)
{
    TReceiver r;
    const TSspMessage m = Ssp(4, {0x0A, 0x0B});
    TBytes wire{0x99, 0x98}; // before any frame: dropped
    const TBytes whole = Frame(Ssp(4, {1, 2, 3, 4}));
    // Leaves a header that announces four payload bytes with only two of them present, so the
    // parser meets the next marker while the message is incomplete.
    wire.insert(wire.end(), whole.begin(), whole.end() - 2); // a frame cut short...
    const TBytes f = Frame(m);                               // ...by the next start of frame
    wire.insert(wire.end(), f.begin(), f.end());
    wire.insert(wire.end(), {0x77, 0x01, 0x02}); // after a delivered message: dropped
    r.builder.HandleBytes(wire);

    const auto got = r.Drain();
    ASSERT_EQ(got.size(), 1u);
    ExpectSameMessage(got[0], m);
    EXPECT_TRUE(r.Logged("deleting message fragment:"));
    // The first parse step reads $99 $98 and the marker, 5 bytes in all. The second starts at
    // position 5, gives out the fragment and ends with the marker that cuts it off, so 5 is the
    // position logged.
    EXPECT_TRUE(r.Logged("srcPos: 0005")) << "where the parse step that met the marker began";
}

TEST(SspBuilder, ClearReceivingDataForgetsTheFrameInProgress)
{
    TReceiver r;
    const TBytes frame = Frame(Ssp(1, {1, 2, 3, 4, 5, 6}));
    r.builder.HandleBytes(Frame(Ssp(1, {9})));
    // Six bytes are the marker and the three header bytes, so the clear falls exactly between
    // header and payload.
    r.builder.HandleBytes(TByteView(frame).first(6));
    r.builder.ClearReceivingData();
    EXPECT_EQ(r.builder.MessageCount(), 0);
    // The rest of the cleared frame is not read as a message of its own.
    r.builder.HandleBytes(TByteView(frame).subspan(6));
    EXPECT_EQ(r.builder.MessageCount(), 0);
    r.builder.HandleBytes(Frame(Ssp(1, {7})));
    EXPECT_EQ(r.builder.MessageCount(), 1);
}

TEST(SspBuilder, GetMessageWaitsAtMostItsTimeOut)
{
    TReceiver r;
    // Nothing was fed in, so the wait runs out and gives the empty message.
    const TSspMessage none = r.builder.GetMessage(1ms);
    EXPECT_FALSE(none.Header.IsValid);

    std::vector<TSspMessage> handled;
    r.builder.SetOnMessageReceived([&](const TSspMessage& m) { handled.push_back(m); });
    try {
        r.builder.GetMessage(0ms);
        ADD_FAILURE() << "GetMessage with a handler must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()), "GetMessage can only be used if no OnMessageReceived Handler is set!");
    }
    // The handler runs inside this call on the same thread, so the result can be checked right
    // after it without waiting.
    r.builder.HandleBytes(Frame(Ssp(3, {5})));
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].Payload, TBytes{5});
    EXPECT_EQ(r.builder.MessageCount(), 0);
}

TEST(SspBuilder, SenderThreadCollectsAndSends)
{
    TByteCollector collector;
    auto capture = MakeSmart<TCaptureLogger>();
    TLoggerPtr logger(capture);
    std::vector<TSspMessage> sent;
    TBytes want;
    {
        TSspBuilder b(collector.Sink(), u"tx", logger);
        b.SetDirectSend(false);
        EXPECT_FALSE(b.DirectSend());
        for (int i = 0; i < 300; ++i) {
            // Payloads run from 1 to 90 bytes of only $55 or only $AA, so neighbouring frames
            // differ in length and content and a swap or loss shows up in the comparison.
            sent.push_back(Ssp(i % 128, TBytes(1 + i % 90, static_cast<std::uint8_t>(i % 2 ? 0xAA : 0x55))));
            const TBytes f = Frame(sent.back());
            want.insert(want.end(), f.begin(), f.end());
            b.SendMessage(sent.back());
        }
        ASSERT_TRUE(collector.WaitFor(want.size()));
        EXPECT_EQ(collector.Bytes(), want); // in order, nothing lost
        // The wait can end while the worker is still inside the sink. PendingBytes needs the
        // buffer lock that the worker holds until the sent bytes are removed, so it cannot see
        // them as pending.
        EXPECT_EQ(b.PendingBytes(), 0u);
        b.SetDirectSend(true);
        EXPECT_TRUE(b.DirectSend());
        b.SendMessage(Ssp(1, {1})); // direct again
        // A direct send has reached the sink by the time it returns, so no wait is needed; the 7
        // bytes are 3 marker, 3 header and 1 payload.
        EXPECT_EQ(collector.Bytes().size(), want.size() + 7);
    }
    std::vector<std::string> lines;
    for (const auto& l : capture->Lines())
        lines.push_back(Utf16ToUtf8(l));
    // Only the presence of the lines is checked, not their order, since the worker's startup line
    // and the caller's lines come from different threads.
    const std::vector<std::string> expected{"starting sender...", "starting sender done", "tx> Sender: startup",
                                            "stopping sender...", "tx> Sender: shutdown", "stopping sender done"};
    for (const std::string& line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

TEST(SspBuilder, SenderWaitsWhilePausedAndRetriesARefusingSink)
{
    TByteCollector collector;
    auto forward = collector.Sink();
    std::atomic<int> refusals{1};
    TSspBuilder b(
        [&](const TBytes& bytes) -> std::uint32_t {
            if (refusals.load() > 0) {
                --refusals;
                return 0; // the line takes nothing this time
            }
            return forward(bytes);
        },
        u"tx", MakeSmart<TSilentLogger>());
    // Paused before the thread starts, so the worker has no chance to send before the checks
    // below.
    b.SetIsByteSendingPaused(true);
    b.SetDirectSend(false);
    const TSspMessage m = Ssp(6, {1, 2, 3});
    b.SendMessage(m);
    b.SendMessage(m);
    // Queued or collected, the two messages are pending and nothing is sent.
    EXPECT_GT(b.PendingBytes(), 0u);
    EXPECT_EQ(collector.Calls(), 0);
    b.SetIsByteSendingPaused(false);
    ASSERT_TRUE(collector.WaitFor(2 * Frame(m).size()));
    // The first call was refused and took nothing, so the bytes had to stay in the buffer and be
    // offered again for the comparison below to hold.
    EXPECT_EQ(refusals.load(), 0);
    TBytes want = Frame(m);
    want.insert(want.end(), want.begin(), want.end());
    EXPECT_EQ(collector.Bytes(), want);

    b.ClearOutputBuffer();
    EXPECT_EQ(b.PendingBytes(), 0u);
}

TEST(SspBuilder, SenderStopsOnASinkException)
{
    auto capture = MakeSmart<TCaptureLogger>();
    std::atomic<bool> thrown{false};
    TSspBuilder b(
        [&](const TBytes&) -> std::uint32_t {
            thrown = true;
            throw Exception(u"line gone");
        },
        u"tx", TLoggerPtr(capture));
    b.SetDirectSend(false);
    b.SendMessage(Ssp(1, {1}));
    // Switching back earlier could end the worker before it ever called the sink, and then there
    // would be no exception to log.
    while (!thrown)
        std::this_thread::yield();
    // The flag is raised before the exception is logged; waiting for the thread here makes sure
    // the line is there when it is searched for.
    b.SetDirectSend(true); // waits for the thread, which has ended already
    bool logged = false;
    for (const auto& l : capture->Lines())
        logged |= Utf16ToUtf8(l) == "tx> Sender: exception: line gone";
    EXPECT_TRUE(logged);
}

TEST(SspBuilder, DestroyingARunningSenderEndsItCleanly)
{
    // The sender may be waiting for messages, collecting, or inside the sink
    // when the builder goes; each time the thread ends without a failure, and
    // what reached the line is the start of the frames in their order.
    for (int round = 0; round < 20; ++round) {
        // Collector and logger live outside the inner block, so both can still be read once the
        // builder's destructor has ended the thread.
        TByteCollector collector;
        auto capture = MakeSmart<TCaptureLogger>();
        TBytes frames;
        {
            TSspBuilder b(collector.Sink(), u"tx", TLoggerPtr(capture));
            b.SetDirectSend(false);
            // Round 0 sends nothing, so the worker is likely still waiting on an empty queue at
            // the end; later rounds give it up to 19 messages.
            for (int i = 0; i < round; ++i) {
                TSspMessage message = Ssp(1, TBytes(100, static_cast<std::uint8_t>(i)));
                TBytes frame = b.GenerateMessageBytes(message);
                frames.insert(frames.end(), frame.begin(), frame.end());
                b.SendMessage(message);
            }
            if (round % 2) b.SetIsByteSendingPaused(true);
        }
        TBytes delivered = collector.Bytes();
        ASSERT_LE(delivered.size(), frames.size()) << "round " << round;
        // Frames not yet handed over are dropped on destruction, so fewer bytes are fine, but
        // those that arrived must match the beginning of the sequence without a gap.
        EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), frames.begin())) << "round " << round;

        // The sender thread's own lines, and around them the mode changes.
        std::vector<std::string> mode, sender;
        // Lines of the two threads may interleave, but each thread's own lines keep their order,
        // so they are split by prefix and compared exactly.
        for (const auto& line : capture->Lines()) {
            std::string text = Utf16ToUtf8(line);
            (text.starts_with("tx> ") ? sender : mode).push_back(text);
        }
        EXPECT_EQ(sender, (std::vector<std::string>{"tx> Sender: startup", "tx> Sender: shutdown"})) << round;
        EXPECT_EQ(mode, (std::vector<std::string>{"starting sender...", "starting sender done", "stopping sender...",
                                                  "stopping sender done"}))
            << "round " << round;
    }
}

TEST(SspBuilder, RandomMessagesSurviveRandomChunks)
{
    // The fixed seed gives the same messages and chunks on each run, so a failure can be repeated.
    std::mt19937 rng(20261212);
    TByteCollector collector;
    TSspBuilder sender(collector.Sink(), u"tx", MakeSmart<TSilentLogger>());
    std::vector<TSspMessage> sent;
    for (int i = 0; i < 4000; ++i) {
        // Lengths favour short messages but reach the limits of both forms.
        const bool compatibility = rng() % 3 == 0;
        // Compatibility messages stop at 64 bytes. The others mostly stop at 300, and about one in
        // fifty of them may be as long as 65536.
        const unsigned maxLength = compatibility ? 64 : (rng() % 50 == 0 ? 65536 : 300);
        const std::size_t length = 1 + rng() % maxLength;
        TBytes payload(length);
        const unsigned style = rng() % 4;
        for (std::size_t k = 0; k < length; ++k) {
            switch (style) {
            case 0:
                payload[k] = static_cast<std::uint8_t>(rng());
                break;
            case 1:
                payload[k] = k % 2 ? 0x55 : 0xAA;
                break; // token runs
            case 2:
                // Mixes the two token bytes with the escape and the marker's action number, so
                // payloads often look like markers or escaped tokens.
                payload[k] = std::array<std::uint8_t, 4>{0xAA, 0x55, 0x00, 0x02}[rng() % 4];
                break;
            default:
                // About half the bytes are $AA, which gives runs of it and many messages that end
                // in one.
                payload[k] = rng() % 2 ? 0xAA : static_cast<std::uint8_t>(rng());
                break;
            }
        }
        sent.push_back(compatibility ? Compatibility(rng() % 2 ? SMCT_BIO_DATA : SMCT_DATA, payload)
                                     : Ssp(static_cast<int>(rng() % 128), payload));
        sender.SendMessage(sent.back());
    }
    const TBytes wire = collector.Bytes();

    TReceiver r;
    std::size_t at = 0;
    while (at < wire.size()) {
        // Mostly tiny chunks, down to one byte, now and then a big one.
        const std::size_t chunk = rng() % 10 == 0 ? 1 + rng() % 4096 : 1 + rng() % 8;
        const std::size_t n = std::min(chunk, wire.size() - at);
        r.builder.HandleBytes(TByteView(wire).subspan(at, n));
        at += n;
    }
    const auto got = r.Drain();
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Comparing the generated bytes covers header and payload together.
        ASSERT_EQ(got[i].Generate(), sent[i].Generate()) << "message " << i;
    }
    // Each frame arrived whole and was followed by a complete one, so a logged fragment would mean
    // that the parser took payload data for a marker.
    EXPECT_FALSE(r.Logged("deleting message fragment:"));
}
