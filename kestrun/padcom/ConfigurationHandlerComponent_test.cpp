/*
 * Runs the configuration handler against a device that records each request and plays back a queue
 * of payloads, so a whole job passes without a pad. A test queues the job's answer, then the
 * states to be polled and, for a variable's get, the value; the order must match the order of the
 * handler's requests. The tests compare the bytes sent, the decoded values, the log lines and the
 * failure texts. The real pauses between polls still run, so the queues are kept short.
 */
#include "padcom/ConfigurationHandlerComponent.h"

#include "padcom/ComponentTestDevice.h"

#include "base/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kestrun {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps every request and answers the queued answers in turn; once they are
// used up, the last one again.
class TJobDevice : public testutil::TAnsweringDevice {
public:
    std::vector<Bytes> requests;
    std::deque<Bytes> answers;

    void SendSspMessage(const TSspMessage& message, std::int32_t endpoint) override
    {
        // The base class keeps only the last message, and a job sends at least two once its
        // request is accepted.
        requests.push_back(message.Payload);
        TAnsweringDevice::SendSspMessage(message, endpoint);
    }
    TSspMessage ReceiveSspMessage(std::uint32_t timeOut, std::int32_t endpoint) override
    {
        // With an empty queue `answer` stays as it was, so the last payload is repeated. If none
        // was ever set, its header is invalid, which the handler takes as nothing received.
        if (!answers.empty()) {
            answer = TSspMessage{};
            // The answers come from component 3, the id of the fixture's handler; a handler with
            // another id refuses them as a state.
            answer.InitialiseSspMessage(static_cast<std::int32_t>(answers.front().size()), 3);
            answer.Payload = answers.front();
            answer.Header.IsValid = true;
            answers.pop_front();
        }
        return TAnsweringDevice::ReceiveSspMessage(timeOut, endpoint);
    }
};

// The lines of the log, each as it was started.
class TLines : public TLogger {
public:
    std::vector<std::string> lines;
    void Print(std::u16string_view text) override
    {
        // Text printed before a line was started opens the first one, as back() on an empty vector
        // is undefined.
        if (lines.empty()) lines.emplace_back();
        lines.back() += Utf16ToUtf8(text);
    }

protected:
    void DoPrintLn(std::u16string_view text, const TSourceLocation&) override { lines.push_back(Utf16ToUtf8(text)); }
};

// A request of `length` bytes: `head`, then `text` from `at`.
Bytes Request(std::size_t length, Bytes head, std::size_t at = 0, const std::string& text = "")
{
    // The bytes not written stay zero, as in the handler's own requests. `head` and `text` must
    // fit into `length`, since the copies do not check it.
    Bytes bytes(length, 0);
    std::copy(head.begin(), head.end(), bytes.begin());
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

class ConfigurationHandlerComponentTest : public ::testing::Test {
protected:
    // The answers in turn: the job's, then the states polled.
    void Answers(std::deque<Bytes> answers) { device->answers = std::move(answers); }
    std::string Failure(const std::function<void()>& call) { return testutil::FailureText(call); }

    TSmartPointer<TJobDevice> device = MakeSmart<TJobDevice>();
    TPadCom pad{device, nullptr};
    TSmartPointer<TLines> log = MakeSmart<TLines>();
    bool stop = false;
    // The stop request reads `stop` through the fixture on each call, so a test can change it
    // after the handler was built. The members it uses are declared above, because they are built
    // in that order.
    TConfigurationHandlerComponent handler{pad, 3, log, [this] { return stop; }};
};

TEST_F(ConfigurationHandlerComponentTest, EachJobSendsItsRequestThenPollsTheState)
{
    struct Case {
        const char* what;
        std::function<void()> call;
        Bytes sent;
    };
    const std::string longName(70, 'n');
    // The lengths follow from the fields: a save is the id and 30 characters, 31 bytes; a set is
    // the id, 40 for the name and 20 for the value, 61 bytes, with the value at 41.
    const Case cases[] = {
        {"save", [&] { handler.Save(u"cfg.txt", 500); }, Request(31, {17}, 1, "cfg.txt")},
        {"save cut", [&] { handler.Save(Utf8ToUtf16(longName), 500); }, Request(31, {17}, 1, longName.substr(0, 30))},
        {"load", [&] { handler.Load(u"a.cfg"); }, Request(32, {18, 0}, 2, "a.cfg")},
        {"load transfer RAM", [&] { handler.LoadTransferRam(5); }, {18, 1}},
        {"get", [&] { handler.VariableGet(u"qel.x"); }, Request(62, {19, 0}, 2, "qel.x")},
        {"get string", [&] { handler.VariableGetString(u"qel.x"); }, Request(62, {19, 0}, 2, "qel.x")},
        {"set",
         [&] {
             handler.VariableSet(u"v", Bytes{'4', '2'});
         },
         Request(61, {20, 'v'}, 41, "42")},
        {"set string", [&] { handler.VariableSetString(u"v", u"0A0B"); }, Request(61, {20, 'v'}, 41, "0A0B")},
        {"save variable", [&] { handler.VariableSave(u"v", u"f.txt"); }, Request(81, {21, 'v'}, 61, "f.txt")},
        // A character beyond ASCII goes as "?".
        {"reset", [&] { handler.VariableReset(u"v\u00E9"); }, Request(61, {22, 'v', '?'})},
        {"persist", [&] { handler.VariablePersist(u"v"); }, Request(61, {23, 'v'})},
        {"invalidate", [&] { handler.VariableInvalidate(u"v"); }, Request(61, {24, 'v'})},
    };
    for (const Case& c : cases) {
        device->requests.clear();
        // Finished: a job's answer and every state.
        Answers({{16, 1, 3}});
        // One payload serves for everything. As the job's answer only its result in byte 1 is
        // judged, not its id 16; as a state it reads 3, finished; and as a get's result it ends
        // before byte 3 and gives an empty value.
        EXPECT_EQ(Failure(c.call), "") << c.what;
        ASSERT_GE(device->requests.size(), 2u) << c.what;
        EXPECT_EQ(device->requests[0], c.sent) << c.what;
        EXPECT_EQ(device->requests[1], Bytes{16}) << c.what;
    }
    // A get fetches the value of the finished job with sub-command 1.
    device->requests.clear();
    // The queue is used up by now, so the finished state from the last case answers all three
    // requests.
    handler.VariableGet(u"qel.x");
    EXPECT_EQ(device->requests,
              (std::vector<Bytes>{Request(62, {19, 0}, 2, "qel.x"), {16}, Request(62, {19, 1}, 2, "qel.x")}));
    // The last request was the fetch, which uses the default time-out; the state query below asks
    // for its own longer one.
    EXPECT_EQ(device->timeout, kComponentTimeout);
    handler.StateGet();
    EXPECT_EQ(device->requests.back(), Bytes{16});
    EXPECT_EQ(device->timeout, 10000u);
}

TEST_F(ConfigurationHandlerComponentTest, AnswersAreDecoded)
{
    Answers({{16, 1, 2}});
    EXPECT_EQ(handler.StateGet(), 2);
    // The value from byte 3 up to its first zero.
    device->requests.clear();
    // In turn: the job is accepted, the state is waiting, the state is finished, then the value.
    // The 'x' behind the zero must not show up in the result.
    Answers({{19, 1}, {16, 1, 1}, {16, 1, 3}, {19, 1, 0, '8', '0', 0, 'x'}});
    EXPECT_EQ(Utf16ToUtf8(handler.VariableGet(u"v")), "80");
    EXPECT_EQ(device->requests.size(), 4u) << "a waiting state is polled again";
    // At most 60 characters.
    Bytes longValue(3 + 70, 'a');
    // Only the id and the result have to be set; byte 2 keeps its 'a', as the handler does not
    // look at it.
    longValue[0] = 19;
    longValue[1] = 1;
    Answers({{19, 1}, {16, 1, 3}, longValue});
    EXPECT_EQ(Utf16ToUtf8(handler.VariableGetString(u"v")), std::string(60, 'a'));
}

TEST_F(ConfigurationHandlerComponentTest, TheWaitEndsAtItsTimeOutOrAStop)
{
    // Still running after a time-out of 0: one state query, no pause.
    Answers({{17, 1}, {16, 1, 2}});
    EXPECT_EQ(Failure([&] { handler.Save(u"f", 0); }),
              "[ConfigurationHandlerConfigurationSave] could not save: [0x02]CHS_RUNNING");
    EXPECT_EQ(device->requests.size(), 2u);
    // The time used is exactly 0 and not merely small, because the loop that reads the watch is
    // never entered.
    EXPECT_EQ(log->lines,
              (std::vector<std::string>{"ConfigurationHandlerConfigurationStateWaitUntilNotBusy: timeout: 0",
                                        "ConfigurationHandlerConfigurationStateWaitUntilNotBusy: time used: 0"}));
    // A stop ends a long wait at the first query.
    device->requests.clear();
    // The reset would otherwise be polled for up to 10 seconds. The state is still queried once,
    // since the stop is only asked after the first query.
    stop = true;
    Answers({{22, 1}, {16, 1, 1}});
    EXPECT_EQ(Failure([&] { handler.VariableReset(u"v"); }),
              "[ConfigurationHandlerConfigurationVariableReset] could not reset variable: [0x01]CHS_WAITING");
    EXPECT_EQ(device->requests.size(), 2u);
}

TEST_F(ConfigurationHandlerComponentTest, TheSetsLogTheirRequestAndAnswer)
{
    Answers({{20, 1}, {16, 1, 3}});
    handler.VariableSet(u"v", Bytes{1});
    // Guards the indexing below: with fewer lines the test ends here instead of reading past the
    // vector.
    ASSERT_GE(log->lines.size(), 3u);
    EXPECT_EQ(log->lines[0], "request:");
    EXPECT_EQ(log->lines[1], "Ssp.MessageType: [0x00]SMT_SSP");
    EXPECT_EQ(log->lines[2], "Ssp.SspHeader.ComponentId: 3");
    EXPECT_EQ(std::count(log->lines.begin(), log->lines.end(), "response:"), 0);

    // Clears the lines of the first set, so that the counts below belong to the second alone.
    log->lines.clear();
    Answers({{20, 1}, {16, 1, 3}});
    handler.VariableSetString(u"v", u"01");
    EXPECT_EQ(std::count(log->lines.begin(), log->lines.end(), "request:"), 1);
    EXPECT_EQ(std::count(log->lines.begin(), log->lines.end(), "response:"), 1);
}

TEST_F(ConfigurationHandlerComponentTest, FailuresNameTheCommand)
{
    struct Case {
        std::deque<Bytes> answers; // empty: nothing comes
        std::string want;
        bool logged; // the answer went into the log
    };
    const std::string state = "[ConfigurationHandlerConfigurationStateGetImplementation] ";
    const std::string save = "[ConfigurationHandlerConfigurationSave] ";
    // The first three cases fail on the job's own answer and carry the command's name. The next
    // three fail on the state query and carry that one's name instead. In the last both answers
    // are good, but the job ended in state 4.
    const Case cases[] = {
        {{}, save + "no result received", false},
        {{{17, 3}}, save + "some error occured: [0x03]CPR_INVALID_VALUE", true},
        {{{17}}, save + "not enough bytes received: 1 should be: 2", false},
        {{{17, 1}, {17, 1, 3}}, state + "unknown respons message id: 17", true},
        {{{17, 1}, {16, 2}}, state + "some error occured: [0x02]CPR_MESSAGE_ID_UNKNOWN", true},
        {{{17, 1}, {16, 1}}, state + "not enough bytes received: 2 should be: 3", false},
        {{{17, 1}, {16, 1, 4}}, save + "could not save: [0x04]CHS_ERROR", false},
    };
    for (const Case& c : cases) {
        // The device repeats its last answer when the queue is empty, so an old one must not be
        // left for a case that expects nothing.
        device->answer = TSspMessage{};
        Answers(c.answers);
        log->lines.clear();
        EXPECT_EQ(Failure([&] { handler.Save(u"f", 100); }), c.want);
        // A save logs neither its request nor its response, so a header line in the log can only
        // come from a refused answer.
        EXPECT_EQ(std::count(log->lines.begin(), log->lines.end(), "Ssp.MessageType: [0x00]SMT_SSP"), c.logged ? 1 : 0)
            << c.want;
    }
    // A state from another component.
    TConfigurationHandlerComponent other(pad, 4, log);
    Answers({{16, 1, 3}});
    // The payload itself is a good finished state; only the sender's id, 3 instead of 4, makes it
    // fail.
    EXPECT_EQ(Failure([&] { other.StateGet(); }), state + "unknown respons component id: 3");
    // The result of a get that is refused.
    Answers({{19, 1}, {16, 1, 3}, {19, 3}});
    // The job finishes and only the fetch is refused, which is still reported under the command's
    // name.
    EXPECT_EQ(Failure([&] { handler.VariableGet(u"v"); }),
              "[ConfigurationHandlerConfigurationVariableGet] some error occured: [0x03]CPR_INVALID_VALUE");
}

} // namespace
} // namespace kestrun
