/*
 * Runs TDisplayComponent against a simulated pad that is given its answer beforehand and keeps the
 * bytes sent. The cases compare whole requests, decoded values and exception texts, and a stop
 * callback driven by a call count ends the waits that get no matching answer.
 */
#include "padcom/DisplayComponent.h"

#include "padcom/ComponentTestDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrun {
namespace {

using Bytes = std::vector<std::uint8_t>;

class DisplayComponentTest : public ::testing::Test {
protected:
    testutil::TAnsweringPad test;
    TDisplayComponent display{test.pad, 3};
    // Asks for a stop once `polls` checks have passed.
    static std::function<bool()> StopAfter(int polls)
    {
        // The count lives inside the returned function, so each StopAfter call starts afresh;
        // StopAfter(2) yields false, false, then true.
        return [count = 0, polls]() mutable { return count++ >= polls; };
    }
};

TEST_F(DisplayComponentTest, ScreenSaveSendsTheBoundsAndNameAndWaitsForTheAnnouncement)
{
    test.Answer({16, 1});
    display.ScreenSave(2, {1, 2, 300, 0x1FF}, u"shot.png", StopAfter(1000));
    // Filled with zeros so that the bytes after the short file name are checked as zero padding.
    Bytes want(41, 0);
    // Numbers go out lowest byte first: 300 is 0x012C and becomes 0x2C, 1, and 0x1FF becomes 0xFF,
    // 1.
    const Bytes head{16, 2, 0,    0, 0, 1, 0,   0,   0,   2,   0,   0,   0,   0x2C, 1,
                     0,  0, 0xFF, 1, 0, 0, 's', 'h', 'o', 't', '.', 'p', 'n', 'g'};
    std::copy(head.begin(), head.end(), want.begin());
    EXPECT_EQ(test.Sent(), want);
}

TEST_F(DisplayComponentTest, ScreenSaveFailures)
{
    test.Answer({16, 3});
    EXPECT_EQ(testutil::FailureText([&] { display.ScreenSave(0, {}, u"a", StopAfter(1000)); }),
              "[DisplayScreenSave] some error occured: [0x03]CPR_INVALID_VALUE");
    // Nothing comes and a stop ends the wait.
    test.NoAnswer();
    // The two false checks go to the loop and to the first slice of the pause, so one poll runs
    // and the test ends after about 50 ms.
    EXPECT_EQ(testutil::FailureText([&] { display.ScreenSave(0, {}, u"a", StopAfter(2)); }),
              "[DisplayScreenSave] no result received");
    // An answer of another message is no announcement.
    test.Answer({17, 1});
    // The first byte is 17 where the announcement has 16, so the message is passed over and the
    // wait ends as if nothing had come.
    EXPECT_EQ(testutil::FailureText([&] { display.ScreenSave(0, {}, u"a", StopAfter(2)); }),
              "[DisplayScreenSave] no result received");
}

TEST_F(DisplayComponentTest, DimensionsAndPower)
{
    // Bytes 6 to 9 give 0x00000320 = 800. Bytes 10 to 13 give 0xFFFFFFFE, which is -2 only when
    // read as signed.
    test.Answer({17, 1, 0, 0, 0, 0, 0x20, 3, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF});
    const TDisplayComponent::TDimensions d = display.ScreenDimensionsGet(0x0102);
    EXPECT_EQ(test.Sent(), (Bytes{17, 2, 1, 0, 0}));
    EXPECT_EQ(d.x, 800);
    EXPECT_EQ(d.y, -2);
    test.Answer({17, 1, 0});
    EXPECT_EQ(testutil::FailureText([&] { display.ScreenDimensionsGet(0); }),
              "[DisplayScreenDimensionsGet] not enough bytes received: 3 should be: 14");
    test.Answer({18, 1});
    display.PowerSet(true);
    EXPECT_EQ(test.Sent(), (Bytes{18, 1}));
    test.NoAnswer();
    EXPECT_EQ(testutil::FailureText([&] { display.PowerSet(false); }), "[DisplayPowerSet] no result received");
    EXPECT_EQ(test.Sent(), (Bytes{18, 0}));
}

} // namespace
} // namespace kestrun
