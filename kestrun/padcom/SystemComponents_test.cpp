/*
 * Runs the four components against a pad that gives a prepared answer and keeps the request it was
 * sent. The tests cover the request bytes, the decoded values, the exact failure texts and the
 * limit on component ids. An answer has to be prepared before the call, since each call sends and
 * receives in one go.
 */
#include "padcom/SystemComponents.h"

#include "padcom/ComponentTestDevice.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace kestrun {
namespace {

using TBytes = std::vector<std::uint8_t>;
using testutil::Cat;
using testutil::Le32;

// The components share one pad and one log but have different ids, so a request addressed with the
// wrong id shows. The pad and the log are declared first because members are initialised in that
// order and the components take both. gtest builds a new fixture for each test, so no answer or
// log line carries over.
class SystemComponentsTest : public ::testing::Test {
protected:
    testutil::TAnsweringPad test;
    TSmartPointer<TCaptureLogger> log = MakeSmart<TCaptureLogger>();
    TRamComponent ram{test.pad, 12, log};
    TCpuComponent cpu{test.pad, 13, log};
    TGuiComponent gui{test.pad, 7, log};
    TComponentContainer container{test.pad, 14, log};
};

TEST_F(SystemComponentsTest, RequestsCarryTheirParameters)
{
    // The name field is always 40 bytes: the six characters of the expected text are followed by
    // 34 zeros.
    TBytes name(40, 0);
    const std::string ascii = "sign?d";
    std::copy(ascii.begin(), ascii.end(), name.begin());
    struct Case {
        std::function<void()> call;
        TBytes answer;
        std::int32_t componentId;
        TBytes sent;
    };
    // The answers only have to let each call return. The RAM read, for example, gets ten bytes
    // that announce no data, and the setters get just id and result.
    const Case cases[] = {
        {[&] { ram.CurrentFreeSpaceGet(1000); }, Cat({{16, 1}, Le32(0)}), 12, Cat({{16}, Le32(1000)})},
        {[&] { ram.Read(0x20000010, 16); }, Cat({{17, 1}, Le32(0), Le32(0)}), 12,
         Cat({{17}, Le32(0x20000010), Le32(16)})},
        {[&] { cpu.TicksPerSecondGet(); }, Cat({{16, 1}, Le32(0)}), 13, {16}},
        {[&] { cpu.TicksPerSecondSet(48000000); }, {17, 1}, 13, Cat({{17}, Le32(48000000), Le32(0)})},
        // The name as ASCII, a character above 127 as "?", zero-filled.
        {[&] { gui.DialogIdGet(2, u"sign\u00e9d"); }, Cat({{16, 1}, Le32(4)}), 7, Cat({{16, 2}, name})},
        {[&] { container.ComponentActiveSet(5, true); }, {17, 1}, 14, Cat({{17}, Le32(1), Le32(5)})},
        {[&] { container.ComponentActiveSet(300, false); }, {17, 1}, 14, Cat({{17}, Le32(2), Le32(300)})},
    };
    for (const Case& c : cases) {
        test.Answer(c.answer);
        c.call();
        EXPECT_EQ(test.Sent(), c.sent);
        // The component id travels in the header, not in the payload bytes compared above, so it
        // is checked separately.
        EXPECT_EQ(test.device->sent->Header.SspHeader.ComponentId, c.componentId);
        EXPECT_EQ(test.device->timeout, kComponentTimeout);
    }
}

TEST_F(SystemComponentsTest, AnswersGiveTheirValues)
{
    test.Answer(Cat({{16, 1}, Le32(0x3F1000)}));
    EXPECT_EQ(ram.CurrentFreeSpaceGet(10240), 0x3F1000u);
    // The data the answer announces, not what was asked for.
    test.Answer(Cat({{17, 1}, Le32(0x20000000), Le32(2), {9, 8, 7}}));
    // Two bytes are announced, so the 7 behind them is left out.
    EXPECT_EQ(ram.Read(0x20000000, 16), (TBytes{9, 8}));
    // A longer answer of the CPU is taken.
    test.Answer(Cat({{16, 1}, Le32(120000000), {0}}));
    EXPECT_EQ(cpu.TicksPerSecondGet(), 120000000u);
    test.Answer(Cat({{16, 1}, Le32(4)}));
    EXPECT_EQ(gui.DialogIdGet(2, u"signature"), 4u);
    // This compares the whole log, so it also shows that the RAM and CPU calls above wrote nothing
    // to it.
    EXPECT_EQ(log->Lines(), (std::vector<std::u16string>{u"Gui[7] searching signature[2]", u"signature[2] id = 4"}));
}

TEST_F(SystemComponentsTest, FailuresNameTheMessage)
{
    struct Case {
        std::function<void()> call;
        // An empty optional means that no answer comes at all, which is not the same as an answer
        // that is too short.
        std::optional<TBytes> answer;
        std::string want;
    };
    const auto freeSpace = [&] { ram.CurrentFreeSpaceGet(10240); };
    const auto read = [&] { ram.Read(0, 16); };
    const auto dialog = [&] { gui.DialogIdGet(2, u"signature"); };
    // The cases reach the separate checks of a method one by one. For the RAM read, 9 bytes miss
    // the ten-byte header, while 14 bytes contain it but not the 16 data bytes it announces. For
    // the dialog, they are a missing answer, a foreign message id, a missing result, a missing
    // dialog id and an error result.
    const Case cases[] = {
        {freeSpace, std::nullopt, "[RamCurrentFreeSpaceGet] no result received"},
        {freeSpace, TBytes{16, 1, 0, 0, 1}, "[RamCurrentFreeSpaceGet] not enough bytes received: 5 should be: 6"},
        {freeSpace, TBytes{16, 1, 0, 0, 1, 0, 0}, "[RamCurrentFreeSpaceGet] not enough bytes received: 7 should be: 6"},
        {read, TBytes{17, 2}, "[RamRead] some error occured: [0x02]CPR_MESSAGE_ID_UNKNOWN"},
        {read, TBytes{17, 1, 0, 0, 0, 0, 16, 0, 0}, "[RamRead] not enough bytes received: 9 should be: 10"},
        {read, Cat({{17, 1}, Le32(0), Le32(16), {1, 2, 3, 4}}),
         "[RamRead] not enough bytes received: 14 should be: 26"},
        {[&] { cpu.TicksPerSecondGet(); }, TBytes{16, 1, 0x10, 0x27},
         "[CpuCurrentTicksPerSecondGet] not enough bytes received: 4 should be: 6"},
        {[&] { cpu.TicksPerSecondSet(5); }, TBytes{17, 0},
         "[CpuCurrentTicksPerSecondSet] some error occured: [0x00]CPR_UNKNOWN_ERROR"},
        {[&] { container.ComponentActiveSet(99, true); }, TBytes{17, 3},
         "[ComponentContainerComponentActiveSet] some error occured: [0x03]CPR_INVALID_VALUE"},
        {dialog, std::nullopt, "GuiGetDialogId: SspReceive failed!"},
        {dialog, TBytes{17, 1, 1, 0, 0, 0}, "GuiGetDialogId: unknown message id received: 17"},
        {dialog, TBytes{16}, "GuiGetDialogId: not enough bytes received: 1 should be: 2"},
        {dialog, TBytes{16, 1, 1}, "GuiGetDialogId: not enough bytes received: 3 should be: 6"},
        {dialog, TBytes{16, 16},
         "GuiGetDialogId: dialog type: 2 name: \"signature\" not found component id: 7 error: "
         "[0x10]GPR_DIALOG_NOT_FOUND"},
    };
    for (const Case& c : cases) {
        // The dialog's not-found text quotes the component id of the answer's header, so that must
        // be 7 here. The other expected texts do not mention it.
        if (c.answer) test.Answer(*c.answer, 7);
        else test.NoAnswer();
        EXPECT_EQ(testutil::FailureText(c.call), c.want);
    }
}

TEST_F(SystemComponentsTest, AComponentIdBeyond127SendsNothing)
{
    // 128 is the first id beyond the limit. Construction accepts it; the exception comes when a
    // method builds its request.
    const TRamComponent far(test.pad, 128);
    EXPECT_EQ(testutil::FailureText([&] { far.Read(0, 1); }), "Maximum component id = 127 requested: 128");
    // Nothing was sent earlier in this test, so an empty value proves that the exception came
    // before the pad was reached.
    EXPECT_FALSE(test.device->sent.has_value());
    // The GUI logs its search only for a request that could be made.
    const TGuiComponent farGui(test.pad, 128, log);
    EXPECT_EQ(testutil::FailureText([&] { farGui.DialogIdGet(0, u"start"); }),
              "Maximum component id = 127 requested: 128");
    EXPECT_TRUE(log->Lines().empty());
}

} // namespace
} // namespace kestrun
