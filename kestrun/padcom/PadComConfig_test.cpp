// The configuration variables and tree of the pad object: requests, the
// state polls and their limits, against a device whose answers the test
// writes per command (and, for the whole road, against the simulator).

#include "padcom/PadCom.h"
#include "padcom/TestHidDevice.h"

#include "base/ByteTools.h"
#include "base/Text.h"
#include "testing/CaptureLogger.h"
#include "testing/PadComSimFixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>

using namespace kestrun;
using kestrun::testing::QuickPadCom;

namespace {

// Answers each request at once: the echo, a result and data chosen per
// command; state reads (39) take their configuration state from a queue.
class ConfigDevice : public testutil::TQuietHidDevice {
public:
    ConfigDevice() : TQuietHidDevice(u"cfg") {}

    // Holds state reads as well as commands, in the order sent, so front() is the command and
    // back() the last exchange of the job.
    std::vector<TFeatureReport> requests;
    // An empty queue answers 0, which ends a poll as done.
    std::deque<std::uint8_t> states; // the last one repeats
    std::map<std::uint8_t, std::uint8_t> results;
    // Runs after the header bytes are set, so it can add data or overwrite them; state reads do
    // not reach it.
    std::function<void(const TFeatureReport& request, TFeatureReport& answer)> fill;

    std::size_t StateReads() const
    {
        return std::count_if(requests.begin(), requests.end(), [](const TFeatureReport& r) { return r[1] == 39; });
    }

protected:
    // The answer is made when the request arrives and kept until DoGetFeature collects it. It
    // starts from zeros, so no data of an earlier answer shows through.
    bool DoSetFeature(const std::uint8_t* s, std::uint32_t n, std::int32_t) override
    {
        TFeatureReport r{};
        std::copy_n(s, std::min<std::uint32_t>(n, 65), r.begin());
        requests.push_back(r);
        m_answer = TFeatureReport{};
        m_answer[1] = r[1];
        m_answer[2] = results.count(r[1]) ? results[r[1]] : 0;
        if (r[1] == 39) {
            // Answer data starts at byte 3, and the configuration state is byte 18 of the state
            // block, hence byte 21 of the report.
            m_answer[3 + 18] = states.empty() ? 0 : states.front();
            // The last state is never taken off, so a queue of just 2 plays a pad that stays busy.
            if (states.size() > 1) states.pop_front();
        } else if (fill) {
            fill(r, m_answer);
        }
        return true;
    }
    bool DoGetFeature(std::uint8_t* d, std::uint32_t n, std::int32_t) override
    {
        std::copy_n(m_answer.begin(), std::min<std::uint32_t>(n, 65), d);
        return true;
    }

private:
    TFeatureReport m_answer{};
};

class Config : public ::testing::Test {
protected:
    bool Logged(const std::u16string& text) const
    {
        auto lines = logger->Lines();
        return std::find(lines.begin(), lines.end(), u"[TPadCom cfg]: " + text) != lines.end();
    }
    TSmartPointer<TCaptureLogger> logger = MakeSmart<TCaptureLogger>();
    TSmartPointer<ConfigDevice> device = MakeSmart<ConfigDevice>();
    // Declared last, because members are built in order and the pad needs the logger and the
    // device to exist.
    QuickPadCom pad{device, logger};
};

} // namespace

// A text that fills its field is sent whole; one character more is refused
// before anything is sent, as the field would cut it.
TEST_F(Config, VariableRequestsCarryTheirFieldsWholeAndRefuseWhatTheyWouldCut)
{
    // State 3 is neither busy nor an error, so each job here ends after one state read.
    device->states = {3};
    EXPECT_EQ(pad.ConfigurationVariableSet(std::u16string(41, u'n'), u"v"), kPadResultInvalidValue);
    EXPECT_EQ(pad.ConfigurationVariableSet(u"n", std::u16string(21, u'v')), kPadResultInvalidValue);
    EXPECT_TRUE(device->requests.empty());
    std::u16string name40(40, u'n'), value20(20, u'v');
    EXPECT_EQ(pad.ConfigurationVariableSet(name40, value20), 0);
    const TFeatureReport& set = device->requests.front();
    EXPECT_EQ(set[1], 72);
    EXPECT_EQ(std::count(set.begin() + 2, set.begin() + 42, 'n'), 40);
    EXPECT_EQ(std::count(set.begin() + 42, set.end(), 'v'), 20);
    // The same total over the whole report shows that no byte of the name landed outside its
    // field.
    EXPECT_EQ(std::count(set.begin(), set.end(), 'n'), 40);

    // The reference set points into this vector and must not be used after the clear.
    device->requests.clear();
    EXPECT_EQ(pad.ConfigurationSaveVariable(u"hid://3", u"x"), 0);
    const TFeatureReport& save = device->requests.front();
    EXPECT_EQ(save[1], 75);
    EXPECT_EQ(GetBufferAnsiString(save, 2, 7), u"hid://3");
    EXPECT_EQ(save[9], 0);
    EXPECT_EQ(save[10], 'x');
    EXPECT_TRUE(Logged(u"GetState state.ConfigurationState = 3"));

    device->requests.clear();
    EXPECT_EQ(pad.ConfigurationVariableSetString(u"s", u"AB"), 0);
    EXPECT_EQ(GetBufferAnsiString(device->requests.front(), 42, 20), u"4142");
    EXPECT_TRUE(Logged(u"setiing: s = 4142 [AB]"));

    // Each row calls with a text of the given length and names the command, the byte where the
    // field starts and its width, so that one loop tries width + 1, which must not be sent, and
    // then width.
    struct Case {
        std::function<std::uint8_t(std::size_t)> call;
        std::uint8_t command;
        int at, width;
    } cases[] = {
        {[&](std::size_t n) { return pad.ConfigurationSave(std::u16string(n, u'f')); }, 73, 2, 30},
        {[&](std::size_t n) { return pad.ConfigurationRead(std::u16string(n, u'f')); }, 74, 2, 30},
        {[&](std::size_t n) { return pad.ConfigurationVariableReset(std::u16string(n, u'f')); }, 76, 2, 60},
        {[&](std::size_t n) {
             std::u16string v;
             return pad.ConfigurationVariableGet(std::u16string(n, u'f'), v);
         },
         71, 3, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        device->requests.clear();
        EXPECT_EQ(c.call(static_cast<std::size_t>(c.width) + 1), kPadResultInvalidValue);
        EXPECT_TRUE(device->requests.empty());
        EXPECT_EQ(c.call(static_cast<std::size_t>(c.width)), 0);
        const TFeatureReport& r = device->requests.front();
        EXPECT_EQ(r[1], c.command);
        EXPECT_EQ(std::count(r.begin(), r.end(), 'f'), c.width);
        EXPECT_EQ(r[c.at], 'f');
    }
}

TEST_F(Config, PollAReadsThenSleepsUntilTheJobIsDone)
{
    // Three states, three reads and also three pauses: poll A pauses after the read that finds the
    // job done, too.
    device->states = {1, 2, 3};
    EXPECT_EQ(pad.ConfigurationSave(u"cfg.txt"), 0);
    EXPECT_EQ(device->StateReads(), 3u);
    EXPECT_EQ(pad.pauses, (std::vector<std::uint32_t>{100, 100, 100}));
}

TEST_F(Config, PollBSleepsFirst)
{
    device->states = {2, 0};
    EXPECT_EQ(pad.ConfigurationVariableSet(u"a", u"1"), 0);
    EXPECT_EQ(device->StateReads(), 2u);
    EXPECT_EQ(pad.pauses, (std::vector<std::uint32_t>{100, 100}));
}

TEST_F(Config, GetTakesTheResultAfterTheJobAndGetStringDecodesHexPairs)
{
    device->states = {1, 3};
    device->fill = [](const TFeatureReport& r, TFeatureReport& a) {
        // Step 1 is the result request, so the value is missing from the answer to the start
        // request.
        if (r[1] == 71 && r[2] == 1) SetBufferAnsiString(a, 3, u"414243", 60);
    };
    std::u16string value;
    EXPECT_EQ(pad.ConfigurationVariableGet(u"v", value), 0);
    EXPECT_EQ(value, u"414243");
    device->states = {3};
    EXPECT_EQ(pad.ConfigurationVariableGetString(u"v", value), 0);
    EXPECT_EQ(value, u"ABC");
    const TFeatureReport last = device->requests.back();
    EXPECT_EQ(last[1], 71);
    EXPECT_EQ(last[2], 1);
}

TEST_F(Config, FailuresOfTheCommandTheStateReadAndTheJob)
{
    // The pad's code 42 comes back unchanged, and no state is read after a command that failed.
    device->results[72] = 42;
    EXPECT_EQ(pad.ConfigurationVariableSet(u"a", u"1"), 42);
    EXPECT_TRUE(Logged(u"SetFeature failed retval = [42]RETVAL_COMMAND_NOT_IMPLEMENTED"));
    EXPECT_EQ(device->StateReads(), 0u);

    device->results.clear();
    // State 255 turns into the general failure code 43, and the last request is a state read, not
    // the fetch of the result.
    device->states = {255};
    std::u16string v;
    device->requests.clear();
    EXPECT_EQ(pad.ConfigurationVariableGet(u"a", v), 43);
    EXPECT_TRUE(Logged(u"ConfigurationState = CS_ERROR!"));
    EXPECT_EQ(device->requests.back()[1], 39); // no result request

    device->results[71] = 0;
    // The queue still holds 255, but the failed read is reported first, so the result is 18 and
    // not 43.
    device->results[39] = 18;
    EXPECT_EQ(pad.ConfigurationVariableGet(u"a", v), 18);
    EXPECT_TRUE(Logged(u"GetState failed retval = [18]RETVAL_PAD_IS_LOCKED"));
}

TEST_F(Config, ABusyPadIsGivenUpOnAfterTheLimitOrWhenTerminated)
{
    device->states = {2};
    // Ten pauses of 100 add up to the limit. The 255 returned is the method's own result code, not
    // the state byte 255 of a failed job.
    pad.SetConfigurationPollLimit(1000);
    EXPECT_EQ(pad.ConfigurationSave(u"x"), 255);
    EXPECT_EQ(pad.pauses.size(), 10u);
    EXPECT_TRUE(Logged(u"ConfigurationState = 2 still busy after 1000 ms: giving up"));

    TThreadParam terminate;
    // Set before the call, yet one read and one pause happen, since the flag is looked at only
    // after a state that is still busy.
    terminate.SetTerminate(true);
    pad.pauses.clear();
    EXPECT_EQ(pad.ConfigurationRead(u"x", &terminate), 255);
    EXPECT_EQ(pad.pauses.size(), 1u);
    EXPECT_TRUE(Logged(u"ConfigurationState poll terminated"));
}

TEST_F(Config, TreeRequestsAndTheirAnswers)
{
    device->fill = [](const TFeatureReport& r, TFeatureReport& a) {
        if (r[1] != 15) return;
        switch (r[2]) {
        case 0:
        case 17:
            a[4] = 4;
            SetBufferAnsiString(a, 5, u"node", 10);
            break;
        case 19:
            // Fills the answer to its last byte, 60 values, of which ConfigurationValueGetValue
            // takes the first 50.
            for (int i = 0; i < 60; ++i)
                a[5 + i] = static_cast<std::uint8_t>(i + 1);
            break;
        default:
            // Adds the subcommand to the number, so each expected value shows which one was sent:
            // 0x01020314 is 0x01020304 + 16.
            SetBufferU32(a, 5, 0x01020304u + r[2]);
        }
    };
    TBytes path{0, 2, 44};
    std::u16string name;
    std::uint32_t n = 0;
    EXPECT_EQ(pad.ConfigurationNodeGetName(path, name), 0);
    EXPECT_EQ(name, u"node");
    const TFeatureReport r = device->requests.back();
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], 0);
    EXPECT_EQ(r[4], 3);
    EXPECT_EQ(r[5], 0);
    EXPECT_EQ(r[6], 2);
    EXPECT_EQ(r[7], 44);
    EXPECT_EQ(pad.ConfigurationNodeGetChildNodeCount(path, n), 0);
    EXPECT_EQ(n, 0x01020305u);
    EXPECT_EQ(pad.ConfigurationNodeGetValueCount(path, n), 0);
    EXPECT_EQ(n, 0x01020306u);
    EXPECT_EQ(pad.ConfigurationValueGetType(path, n), 0);
    EXPECT_EQ(n, 0x01020314u);
    EXPECT_EQ(pad.ConfigurationValueGetAccessRights(path, n), 0);
    EXPECT_EQ(n, 0x01020316u);
    EXPECT_EQ(pad.ConfigurationValueGetName(path, name), 0);
    TBytes value;
    EXPECT_EQ(pad.ConfigurationValueGetValue(path, value), 0);
    ASSERT_EQ(value.size(), 50u);
    EXPECT_EQ(value.front(), 1);
    EXPECT_EQ(value.back(), 50);

    TBytes twelve(12, 7);
    EXPECT_EQ(pad.ConfigurationValueSetValue(path, twelve), 0);
    const TFeatureReport set = device->requests.back();
    EXPECT_EQ(set[2], 20);
    EXPECT_EQ(std::count(set.begin() + 56, set.end(), 7), 8);
    EXPECT_EQ(set[63], 7);
    EXPECT_EQ(set[64], 0);

    device->results[15] = 41;
    EXPECT_EQ(pad.ConfigurationNodeGetName(path, name), 41);
    EXPECT_TRUE(Logged(u"[ConfigurationNodeGetName]SetFeature failed retval = [41]RETVAL_INVALID_VALUE"));
}

TEST_F(Config, TreePathsTooLongAreRefusedUnsent)
{
    std::u16string name;
    device->requests.clear();
    // One byte over each limit: 51 for a write, whose value starts at byte 56, and 60 for a read,
    // whose path may run to the end of the report.
    EXPECT_EQ(pad.ConfigurationValueSetValue(TBytes(52, 1), TBytes{9}), 41);
    EXPECT_EQ(pad.ConfigurationNodeGetName(TBytes(61, 1), name), 41);
    EXPECT_TRUE(device->requests.empty());
    EXPECT_EQ(pad.ConfigurationValueSetValue(TBytes(51, 1), TBytes{9}), 0);
    EXPECT_EQ(pad.ConfigurationNodeGetName(TBytes(60, 1), name), 0);
    EXPECT_EQ(device->requests.size(), 2u);
    // The value follows the 51-byte path with no gap and was not overwritten by it.
    EXPECT_EQ(device->requests[0][56], 9);
}
