// How a simulated pad answers feature reports and protocol messages, the
// answers tests script, and the log of what it received.

#include "SimTestLibrary.h"

#include <chrono>
#include <future>
#include <thread>

using namespace qelsim::test;

// Drives one simulated pad through the library's exported functions and checks what comes back.
// Feature tests write a request and poll for the echo of its command in byte 1; message tests send
// to an endpoint and receive from it. Scripts registered beforehand change the answers for a
// number of transactions, after which the pad's own behaviour returns. Many checks build on the
// state that earlier steps of the same test left in the pad.
class SimPad : public SimTest {};

TEST_F(SimPad, ScriptedFeatureTransactions)
{
    struct Case {
        const char* what;
        qelsim_feature_script script;
        // As the cases show, failed reads come first, then polls that echo 0, then wrong echoes,
        // then the real answer, which can be read again. With 2 failures, 1 empty poll and 1 wrong
        // echo of 5, the reads give: failed, failed, 0, 5, 200.
        std::vector<int> wantEchoes; // byte 1 of each read; -1: the read fails
    } cases[] = {
        {"answers at once", {-1, 0, 0, 0, 0, 0, 0, -1, 1}, {200}},
        {"two not-ready polls", {200, 0, 0, 0, 2, 0, 0, -1, 1}, {0, 0, 200, 200}},
        {"a wrong echo", {-1, 0, 0, 0, 0, 1, 17, -1, 1}, {17, 200}},
        {"failed reads first", {-1, 0, 0, 2, 1, 1, 5, -1, 1}, {-1, -1, 0, 5, 200}},
        {"no echo at all", {-1, 0, 0, 0, 5, 0, 0, -1, 1}, {0, 0, 0, 0, 0, 200}},
    };
    for (const auto& c : cases) {
        // Each script ends with a count of 1, so it is used up by its own write and cannot disturb
        // the next case.
        ASSERT_EQ(Lib().qelsim_script_feature(pad, &c.script), 0) << c.what;
        EXPECT_EQ(WriteFeature(Request(200)), 1u) << c.what;
        for (int want : c.wantEchoes) {
            uint32_t reply = 0;
            auto answer = ReadFeature(0, &reply);
            if (want < 0) {
                EXPECT_EQ(reply, 0u) << c.what;
            } else {
                EXPECT_EQ(reply, 1u) << c.what;
                EXPECT_EQ(answer[1], want) << c.what;
            }
        }
    }
}

TEST_F(SimPad, ScriptMatchingResultAndFailedWrites)
{
    // Registered first but bound to command 16, so the requests for 200 below must pass it by and
    // find the second script. Its last field, 0, sets no limit on the transactions served.
    qelsim_feature_script other{16, 0, 0, 0, 3, 0, 0, -1, 0};
    qelsim_feature_script result{200, 0, 0, 0, 0, 0, 0, 43, 2};
    ASSERT_EQ(Lib().qelsim_script_feature(pad, &other), 0);
    ASSERT_EQ(Lib().qelsim_script_feature(pad, &result), 0);
    for (int i = 0; i < 3; ++i) {
        WriteFeature(Request(200));
        auto answer = ReadFeature();
        EXPECT_EQ(answer[1], 200);
        EXPECT_EQ(answer[2], i < 2 ? 43 : 0) << "the script serves two transactions";
    }
    // A script kept until cleared.
    WriteFeature(Request(16));
    // The first of the script's three empty polls. The script is then cleared, so the next write
    // must be echoed at once.
    EXPECT_EQ(ReadFeature()[1], 0);
    ASSERT_EQ(Lib().qelsim_clear_scripts(pad), 0);
    WriteFeature(Request(16));
    EXPECT_EQ(ReadFeature()[1], 16);

    // A failed write: the pad never sees the report and keeps its old answer.
    Lib().qelsim_log_clear(pad);
    qelsim_feature_script fails{-1, 0, 1, 0, 0, 0, 0, -1, 1};
    ASSERT_EQ(Lib().qelsim_script_feature(pad, &fails), 0);
    EXPECT_EQ(WriteFeature(Request(200)), 0u);
    // 16 is the echo of the last write that succeeded, not of the failed 200.
    EXPECT_EQ(ReadFeature()[1], 16);
    EXPECT_EQ(Lib().qelsim_log_count(pad), 0u);

    // Command 256 does not fit into the one byte that carries a command, so the script is refused;
    // so is a good script for an unknown pad.
    qelsim_feature_script bad{256, 0, 0, 0, 0, 0, 0, -1, 1};
    EXPECT_EQ(Lib().qelsim_script_feature(pad, &bad), -1);
    EXPECT_EQ(Lib().qelsim_script_feature(pad + 100, &fails), -1);
}

TEST_F(SimPad, TheLogHoldsEverythingThePadReceivedAndOutlivesTheRemoval)
{
    auto feature = Request(200);
    feature[2] = 0xAB;
    WriteFeature(feature, 1);
    std::vector<uint8_t> out(65, 0x11);
    uint32_t moved = 0;
    ASSERT_EQ(Lib().WriteFile(pad, 0, out.data(), 65, &moved), 0u);
    Send(Ssp(0, {16}));
    ReadFeature(); // reads are not logged

    // The pad goes before its log is read, so the entries cannot depend on the pad being present.
    ASSERT_EQ(Lib().qelsim_remove_pad(pad), 0);
    auto log = PadLog(pad);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, uint32_t(QELSIM_LOG_FEATURE));
    EXPECT_EQ(log[0].endpoint, 1u);
    EXPECT_EQ(log[0].data, std::vector<uint8_t>(feature.begin(), feature.end()));
    EXPECT_EQ(log[1].kind, uint32_t(QELSIM_LOG_OUTPUT_REPORT));
    EXPECT_EQ(log[1].data, out);
    EXPECT_EQ(log[2].kind, uint32_t(QELSIM_LOG_MESSAGE));
    // Component 0, a two-byte length that holds the payload size less one, then the payload: one
    // byte gives length 0.
    EXPECT_EQ(log[2].data, (std::vector<uint8_t>{0, 0, 0, 16}));

    qelsim_log_entry entry{};
    uint8_t two[2];
    ASSERT_EQ(Lib().qelsim_log_read(pad, 0, &entry, two, 2), 0);
    EXPECT_EQ(entry.length, 65u); // the whole length, bytes cut to the capacity
    EXPECT_EQ(two[1], 200);
    // Three entries have the indexes 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(Lib().qelsim_log_read(pad, 3, &entry, two, 2), -1);

    ASSERT_EQ(Lib().qelsim_reset(1), 0);
    EXPECT_EQ(Lib().qelsim_log_count(pad), 0u);
}

// The order of the cases matters: connection type 2 must survive the unknown switch 5, and the
// output control read back must return what the set before it stored. In the component answers the
// byte after the message id is the result: 1 for accepted, 2 for an unknown message, 3 for bad
// parameters.
TEST_F(SimPad, ComponentAnswers)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        std::vector<uint8_t> want; // empty: no answer
    } cases[] = {
        {"component types", Ssp(0, {16}), Ssp(0, {16, 1, 15, 9, 1, 3, 7, 5, 14, 11, 8, 16, 17, 20, 23, 18, 4, 2})},
        {"maximum payload length", {0xC0, 1}, {0xC1, 0xFD, 0x03}},
        {"other compatibility message", {0x80, 1}, {}},
        {"connection type", Ssp(1, {16}), Ssp(1, {16, 1, 0})},
        {"connection switch is not answered", Ssp(1, {17, 2}), {}},
        {"switched connection type", Ssp(1, {16}), Ssp(1, {16, 1, 2})},
        {"unknown switch ignored", Ssp(1, {17, 5}), {}},
        {"still the switched type", Ssp(1, {16}), Ssp(1, {16, 1, 2})},
        {"output control default", Ssp(1, {19}), Ssp(1, {19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"output control set", Ssp(1, {20, 1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x01, 0x02, 0x03, 0x04}),
         Ssp(1, {20, 1})},
        {"output control read back", Ssp(1, {19}),
         Ssp(1, {19, 1, 1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x01, 0x02, 0x03, 0x04})},
        {"output control too short", Ssp(1, {20, 1}), Ssp(1, {20, 3})},
        {"output control bad flag", Ssp(1, {20, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Ssp(1, {20, 3})},
        {"unknown message of the kernel", Ssp(0, {99}), Ssp(0, {99, 2})},
        {"a component without messages yet", Ssp(6, {16}), Ssp(6, {16, 2})},
        {"no such component", Ssp(99, {16}), {}},
    };
    for (const auto& c : cases) {
        Send(c.request);
        // Where no answer is expected, the receive does not wait, so these cases cost no time.
        EXPECT_EQ(Receive(c.want.empty() ? 0 : 1000), c.want) << c.what;
    }
}

TEST_F(SimPad, MessagesMustBeWholeAndLongAnswersAreCut)
{
    struct Case {
        // Nothing at all, a header cut short, one payload byte where length 1 asks for two, a
        // compatibility message without its data byte, one with a byte too many, and a component
        // message with a byte too many.
        std::vector<uint8_t> bytes;
    } bad[] = {{{}},     {{0x05, 0x01}}, {{0x05, 0x01, 0x00, 0xAA}},
               {{0x80}}, {{0x80, 1, 2}}, {{0x00, 0x00, 0x00, 0x10, 0x99}}};
    for (const auto& c : bad) {
        uint8_t dummy = 0;
        // An empty vector may give a null pointer; the dummy makes sure that the length of 0 is
        // what gets refused.
        const uint8_t* data = c.bytes.empty() ? &dummy : c.bytes.data();
        EXPECT_EQ(Code(Lib().SendSspMessage(pad, 0, data, static_cast<uint32_t>(c.bytes.size()))),
                  uint32_t(QELPCEC_INVALID_MESSAGE))
            << c.bytes.size();
    }
    EXPECT_EQ(Lib().qelsim_log_count(pad), 0u);

    Send(Ssp(0, {16}));
    uint8_t small[4] = {};
    uint32_t length = 0;
    ASSERT_EQ(Lib().ReceiveSspMessage(pad, 0, small, 4, 1000, &length), 0u);
    // Three header bytes and 18 payload bytes: the id, the result and 16 component types.
    EXPECT_EQ(length, 21u); // the whole message's length
    EXPECT_EQ(small[3], 16);
    EXPECT_TRUE(Receive(0).empty()); // and it was consumed

    // Answers come back on the endpoint that asked.
    Send(Ssp(1, {16}), 1);
    EXPECT_TRUE(Receive(0, 0).empty());
    EXPECT_EQ(Receive(1000, 1), Ssp(1, {16, 1, 0}));
}

TEST_F(SimPad, ScriptedMessageAnswers)
{
    // The header announces six payload bytes but only one follows; the receiver must get these
    // bytes unchanged.
    std::vector<uint8_t> truncated{0x00, 0x05, 0x00, 16};
    qelsim_message_script none{1, 16, QELSIM_ANSWER_NONE, nullptr, 0, 0, 1};
    // -1 matches any component and any message id. It would also fit the first request below, but
    // the script registered before it wins. The -2 of the next script selects compatibility
    // messages.
    qelsim_message_script bytes{-1, -1, QELSIM_ANSWER_BYTES, truncated.data(), 4, 0, 1};
    qelsim_message_script late{-2, -1, QELSIM_ANSWER_PAD, nullptr, 0, 60000, 1};
    ASSERT_EQ(Lib().qelsim_script_message(pad, &none), 0);
    ASSERT_EQ(Lib().qelsim_script_message(pad, &bytes), 0);
    ASSERT_EQ(Lib().qelsim_script_message(pad, &late), 0);

    Send(Ssp(1, {16}));
    EXPECT_TRUE(Receive(0).empty());
    Send(Ssp(0, {16}));
    EXPECT_EQ(Receive(), truncated);
    Send({0xC0, 1}); // answered a minute later
    EXPECT_TRUE(Receive(0).empty());
    Send(Ssp(1, {16})); // not delayed: comes out first
    EXPECT_EQ(Receive(), Ssp(1, {16, 1, 0}));

    // A delay of 20 ms against a wait of 10 s leaves room for a slow machine; at(3) throws if no
    // answer came at all.
    qelsim_message_script soon{0, 16, QELSIM_ANSWER_PAD, nullptr, 0, 20, 1};
    ASSERT_EQ(Lib().qelsim_script_message(pad, &soon), 0);
    Send(Ssp(0, {16}));
    EXPECT_EQ(Receive(10000).at(3), 16);

    std::vector<uint8_t> unsolicited{0x06, 0x00, 0x00, 16};
    ASSERT_EQ(Lib().qelsim_queue_message(pad, 0, unsolicited.data(), 4), 0);
    EXPECT_EQ(Receive(), unsolicited);

    // 128 is no component number: first bytes from $80 up belong to compatibility messages.
    qelsim_message_script invalid{128, -1, QELSIM_ANSWER_PAD, nullptr, 0, 0, 1};
    EXPECT_EQ(Lib().qelsim_script_message(pad, &invalid), -1);
}

TEST_F(SimPad, RemovalEndsAWaitingReceive)
{
    // The async policy is needed: a deferred call would run only in get(), after the removal, and
    // never wait at all.
    auto waiting = std::async(std::launch::async, [this] {
        std::vector<uint8_t> buffer(1024);
        uint32_t length = 0;
        return Lib().ReceiveSspMessage(pad, 0, buffer.data(), 1024, 60000, &length);
    });
    // Whether the receive started before or after the removal, it fails.
    ASSERT_EQ(Lib().qelsim_remove_pad(pad), 0);
    EXPECT_EQ(Code(waiting.get()), uint32_t(QELPCEC_DEVICE_NOT_FOUND));
    uint32_t count = 0;
    EXPECT_EQ(Code(Lib().GetEndPointCount(pad, &count)), uint32_t(QELPCEC_DEVICE_NOT_FOUND));
    EXPECT_EQ(Lib().qelsim_remove_pad(pad), -1);
}
