/*
 * Tests the signpad component against a fake pad that returns a prepared answer and keeps the last
 * request. One table checks the request bytes of nearly every command, and the other tests cover
 * decoding, failure texts and the reset that expects no answer. Answers carry a status in byte 1,
 * where 1 means success.
 */
#include "padcom/SignpadComponent.h"

#include "padcom/ComponentTestDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kestrun {
namespace {

using Bytes = std::vector<std::uint8_t>;

class SignpadComponentTest : public ::testing::Test {
protected:
    // Has to be declared before signpad, since members are built in this order and signpad is made
    // from test.pad.
    testutil::TAnsweringPad test;
    TSignpadComponent signpad{test.pad, 3};
};

TEST_F(SignpadComponentTest, EachMessageSendsItsRequest)
{
    struct Case {
        const char* what;
        std::function<void()> call;
        Bytes sent;
    };
    // The expected boot text request: six bytes written out, then resize adds zeros up to 35.
    const Bytes boot = [] {
        Bytes b{19, 4, 17, 'S', 'N', '1'};
        b.resize(3 + 32);
        return b;
    }();
    // The argument values differ in each byte where order matters, so swapped bytes or fields
    // would show.
    const Case cases[] = {
        {"soft reset", [&] { signpad.ResetSoft(0x01020304); }, {23, 4, 3, 2, 1}},
        {"enumerate", [&] { signpad.ModeEnumerate(); }, {18}},
        {"current get", [&] { signpad.ModeCurrentGet(); }, {20}},
        {"current set", [&] { signpad.ModeCurrentSet(5, 0x11, 0x2233); }, {21, 5, 0x11, 0, 0, 0, 0x33, 0x22, 0, 0}},
        {"buttons refresh", [&] { signpad.ButtonsRefresh(2, u"X"); }, {19, 2, 16}},
        {"size", [&] { signpad.SizeGet(2, u"X"); }, {19, 2, 17}},
        {"button event", [&] { signpad.ButtonLastEventGet(2, u"X"); }, {19, 2, 18}},
        {"confirm event", [&] { signpad.ConfirmButtonLastEventGet(1); }, {19, 1, 16}},
        {"boot progress", [&] { signpad.BootProgressSet(4, 300); }, {19, 4, 16, 0x2C, 1, 0, 0}},
        {"boot serial", [&] { signpad.BootSerialSet(4, u"SN1"); }, boot},
        {"boot serial reset", [&] { signpad.BootSerialReset(4); }, {19, 4, 18}},
        {"boot version reset", [&] { signpad.BootVersionReset(4); }, {19, 4, 20}},
        {"boot refresh", [&] { signpad.BootRefresh(4); }, {19, 4, 21}},
    };
    for (const Case& c : cases) {
        // An answer long enough for every message, values zero.
        Bytes answer(12, 0);
        // Marks success. Byte 2 stays 0, which ModeEnumerate reads as a count of no modes, so 12
        // bytes are enough for it too; SizeGet needs all 12.
        answer[1] = 1;
        test.Answer(answer);
        c.call();
        EXPECT_EQ(test.Sent(), c.sent) << c.what;
    }
}

TEST_F(SignpadComponentTest, ResetIsSentWithoutWaiting)
{
    signpad.Reset();
    EXPECT_EQ(test.Sent(), Bytes{22});
    EXPECT_EQ(test.device->timeout, 0u);
}

TEST_F(SignpadComponentTest, AnswersAreDecoded)
{
    // Two modes of four bytes each, lowest byte first: 1, then 05 01 00 00, which is 0x105.
    test.Answer({18, 1, 2, 1, 0, 0, 0, 0x05, 0x01, 0, 0});
    EXPECT_EQ(signpad.ModeEnumerate(), (std::vector<std::uint32_t>{1, 0x105}));
    test.Answer({20, 1, 7});
    EXPECT_EQ(signpad.ModeCurrentGet(), 7);
    // 20 03 is 0x320 = 800 and E0 01 is 0x1E0 = 480; bytes 2 and 3 are skipped.
    test.Answer({19, 1, 0, 0, 0x20, 3, 0, 0, 0xE0, 1, 0, 0});
    const TSignpadComponent::TSize size = signpad.SizeGet(1, u"X");
    EXPECT_EQ(size.width, 800u);
    EXPECT_EQ(size.height, 480u);
    test.Answer({19, 1, 0, 0, 9, 0, 0, 0});
    EXPECT_EQ(signpad.ButtonLastEventGet(1, u"X"), 9u);
}

TEST_F(SignpadComponentTest, FailuresNameTheCommand)
{
    test.NoAnswer();
    EXPECT_EQ(testutil::FailureText([&] { signpad.ModeCurrentGet(); }), "[SignPadModeCurrentGet] no result received");
    // Status 2 is a failure. ResetSoft returns nothing, yet the exchange still judges the status
    // and raises.
    test.Answer({23, 2});
    EXPECT_EQ(testutil::FailureText([&] { signpad.ResetSoft(0); }),
              "[SignPadResetSoft] some error occured: [0x02]CPR_MESSAGE_ID_UNKNOWN");
    // A count of two modes with one mode's bytes.
    test.Answer({18, 1, 2, 1, 0, 0, 0});
    EXPECT_EQ(testutil::FailureText([&] { signpad.ModeEnumerate(); }),
              "[SignPadModeEnumerate] not enough bytes received: 7 should be: 11");
    // Status is good but only 5 bytes came, so the length check fails before width is read.
    test.Answer({19, 1, 0, 0, 1});
    EXPECT_EQ(testutil::FailureText([&] { signpad.SizeGet(1, u"SignPadModeDocSignScrollViewSizGet"); }),
              "[SignPadModeDocSignScrollViewSizGet] not enough bytes received: 5 should be: 12");
}

} // namespace
} // namespace kestrun
