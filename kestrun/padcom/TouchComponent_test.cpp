/*
 * Runs every public touch call against a pad that returns prepared answers. One table checks the
 * success path: exact request bytes, decoded value and timeout. The other feeds missing, short or
 * wrong answers and compares the whole exception text, which pins both the order of the checks and
 * the tag of each method.
 */
#include "padcom/TouchComponent.h"

#include "padcom/ComponentTestDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace kestrun {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `test` must stay declared before `touch`: members are built in that order, and `touch` is
// constructed from `test.pad`.
class TouchComponentTest : public ::testing::Test {
protected:
    testutil::TAnsweringPad test;
    TTouchComponent touch{test.pad, 3};
};

TEST_F(TouchComponentTest, EachMessageSendsItsRequestAndDecodesItsAnswer)
{
    struct Case {
        const char* what;
        // The 64-bit return holds every 32-bit value and still leaves -1 free. Methods returning
        // void get their -1 through the comma operator.
        std::function<std::int64_t()> call; // -1: no value
        Bytes answer;
        Bytes sent;
        std::int64_t want;
    };
    // The payload up to the duration, low bytes first: 300 is 0x012C and goes as 0x2C, 0x01. The
    // resize appends seven zero bytes, so the unused tail of the request is compared as well.
    Bytes simulator = {17, 2, 2, 1, 16, 0, 9, 0, 0, 0, 1, 0x64, 0, 0xC8, 0, 0x32, 0, 0x2C, 0x01};
    simulator.resize(26);
    const TTouchSimulatorCommand command{1, 100, 200, 50, 300};
    // The answers also fix the byte order: 0x30, 0, 2, 3 must decode to 0x03020030. In the
    // "disable" row the answer's 1 is the success code, while the request's 0 is the flag.
    const Case cases[] = {
        {"driver count", [&] { return touch.DriverCountGet(); }, {16, 1, 3, 0, 0, 0}, {16}, 3},
        {"select", [&] { return touch.DriverSelect(1), -1; }, {18, 1}, {18, 1}, -1},
        {"available count", [&] { return touch.AvailableDriverCountGet(); }, {19, 1, 4, 0, 0, 0}, {19}, 4},
        {"available identifier",
         [&] { return touch.AvailableDriverIdentifierGet(2); },
         {20, 1, 0x30, 0, 2, 3},
         {20, 2},
         0x03020030},
        {"driver identifier",
         [&] { return touch.DriverIdentifierGet(0); },
         {17, 1, 0, 0, 0x10, 0, 1, 1},
         {17, 0, 0},
         0x01010010},
        {"filter count", [&] { return touch.DriverFilterCountGet(1); }, {17, 1, 1, 1, 3}, {17, 1, 1}, 3},
        {"filter type", [&] { return touch.DriverFilterTypeGet(1, 2); }, {17, 1, 1, 2, 2, 0, 6}, {17, 1, 2, 2, 0}, 6},
        {"simulator",
         [&] { return touch.SimulatorCommandSend(2, 1, command), -1; },
         {17, 1, 2, 2, 1, 16},
         simulator,
         -1},
        {"enable", [&] { return touch.EnabledSet(true), -1; }, {21, 1}, {21, 1}, -1},
        {"disable", [&] { return touch.EnabledSet(false), -1; }, {21, 1}, {21, 0}, -1},
    };
    for (const Case& c : cases) {
        // The answer has to be in place before the call, which sends and judges within one step.
        test.Answer(c.answer);
        // No row expects 0, so a call that throws before assigning also fails the value
        // comparison.
        std::int64_t value = 0;
        EXPECT_EQ(testutil::FailureText([&] { value = c.call(); }), "") << c.what;
        EXPECT_EQ(test.Sent(), c.sent) << c.what;
        EXPECT_EQ(value, c.want) << c.what;
        EXPECT_EQ(test.device->timeout, kComponentTimeout) << c.what;
    }
}

// The checks in their order: answered, id, result, driver id, filter id,
// length; the first that fails names the message.
TEST_F(TouchComponentTest, TheFirstFailedCheckNamesTheMessage)
{
    struct Case {
        std::function<void()> call;
        // An absent answer is kept apart from a short one: the first must give "no result
        // received", the second a byte count.
        std::optional<Bytes> answer; // none: nothing comes
        std::string want;
    };
    // One call for each nesting level, so the same kinds of fault can be tried at every depth.
    const auto count = [&] { touch.DriverCountGet(); };
    const auto filterCount = [&] { touch.DriverFilterCountGet(1); };
    const auto filterType = [&] { touch.DriverFilterTypeGet(1, 2); };
    // Neighbouring rows differ by little, to show where one check hands over to the next. For the
    // filter type, five bytes pass the driver id at byte 3 and stop at "should be: 6"; a sixth
    // byte of 0 satisfies the filter id, and the missing value then gives "should be: 7".
    const Case cases[] = {
        {count, std::nullopt, "TouchDriverCountGet: no result received"},
        {filterType, std::nullopt, "TouchDriverIdentifierGet: no result received"},
        {count, Bytes{17, 2}, "TouchDriverCountGet: unknown message id received: 17"},
        {count, Bytes{16}, "TouchDriverCountGet: not enough bytes received: 1 should be: 2"},
        {count, Bytes{16, 2}, "TouchDriverCountGet: error: [0x02]CPR_MESSAGE_ID_UNKNOWN"},
        {count, Bytes{16, 1, 5}, "TouchDriverCountGet: not enough bytes received: 3 should be: 6"},
        {[&] { touch.AvailableDriverCountGet(); }, Bytes{19, 1, 5},
         "TouchDriverCountGet: not enough bytes received: 3 should be: 6"},
        {[&] { touch.DriverIdentifierGet(0); }, Bytes{18, 1},
         "TouchDriverIdentifierGet: unknown touch message id received: 18"},
        {filterCount, Bytes{17, 3}, "TouchDriverFilterCountGet: error: [0x03]CPR_INVALID_VALUE"},
        {filterCount, Bytes{17, 1, 1}, "TouchDriverFilterCountGet: not enough bytes received: 3 should be: 4"},
        {filterCount, Bytes{17, 1, 1, 0, 3}, "TouchDriverFilterCountGet: unknown driver message id received: 0"},
        {filterType, Bytes{17, 1, 1, 2, 2}, "TouchDriverFilterTypeGet: not enough bytes received: 5 should be: 6"},
        {filterType, Bytes{17, 1, 1, 2, 2, 16, 6}, "TouchDriverFilterTypeGet: unknown filter message id received: 16"},
        {filterType, Bytes{17, 1, 1, 2, 2, 0}, "TouchDriverFilterTypeGet: not enough bytes received: 6 should be: 7"},
        {[&] { touch.SimulatorCommandSend(2, 1, {}); }, Bytes{17, 1, 2, 2, 1, 0},
         "TouchDriverFilterSimulatorCommandSend: unknown filter message id received: 0"},
        {[&] { touch.EnabledSet(true); }, Bytes{21, 3}, "TouchEnabledSet: error: [0x03]CPR_INVALID_VALUE"},
    };
    for (const Case& c : cases) {
        if (c.answer) test.Answer(*c.answer);
        else test.NoAnswer();
        // The full text is compared, so a changed tag, number or wording fails here even if the
        // same check raised it.
        EXPECT_EQ(testutil::FailureText(c.call), c.want);
    }
}

} // namespace
} // namespace kestrun
