/*
 * Runs the command-container component against a simulated pad that gives prepared answers. Each
 * test sets the answer first, makes the call and then looks at the bytes sent, the values returned
 * or the text of the exception. Together they fix the layout of the requests, the decoding of the
 * answers and the refusal of answers with a wrong length.
 */
#include "padcom/CommandContainerComponent.h"

#include "padcom/ComponentTestDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace kestrun {
namespace {

using TBytes = std::vector<std::uint8_t>;
using testutil::Cat;
using testutil::Le32;

// The error text answer: the text, zero-filled to 64 bytes.
TBytes ErrorTextAnswer(const TBytes& text)
{
    // Message id 18 and result 1 for success; with the 64 text bytes this makes the 66 set below.
    TBytes answer{18, 1};
    answer.insert(answer.end(), text.begin(), text.end());
    answer.resize(66, 0);
    return answer;
}

class CommandContainerComponentTest : public ::testing::Test {
protected:
    // Declared before cc, which takes its pad: members are built in this order and destroyed in
    // reverse.
    testutil::TAnsweringPad test;
    TCommandContainerComponent cc{test.pad, 8};
};

TEST_F(CommandContainerComponentTest, RequestsCarryTheirParameters)
{
    // The name's first 20 Windows-1252 bytes ("\u20ac" is 0x80), zero-filled.
    TBytes longName(20, 'n');
    // The euro sign is one byte here, so it and the 19 letters after it fill the 20 bytes and TAIL
    // must not be sent.
    longName[0] = 0x80;
    TBytes shortName(20, 0);
    shortName[0] = 'a';
    shortName[1] = 0xE9;
    struct Case {
        std::function<void()> call;
        TBytes answer;
        TBytes sent;
    };
    // The expected requests start with the message id and carry no result byte; only answers have
    // one.
    const Case cases[] = {
        {[&] { cc.Process(0x01020304, u"\u20acnnnnnnnnnnnnnnnnnnnTAIL"); },
         {16, 1},
         Cat({{16}, Le32(0x01020304), longName})},
        {[&] { cc.Process(0, u"a\u00e9"); }, {16, 1}, Cat({{16}, Le32(0), shortName})},
        {[&] { cc.GetState(); }, Cat({{17, 1}, Le32(0), Le32(0), Le32(0)}), {17}},
        {[&] { cc.GetErrorText(); }, ErrorTextAnswer({}), {18}},
    };
    for (const Case& c : cases) {
        test.Answer(c.answer);
        c.call();
        EXPECT_EQ(test.Sent(), c.sent);
        // Checked for every message: the request goes to the component the fixture was made with,
        // and the default timeout is used.
        EXPECT_EQ(test.device->sent->Header.SspHeader.ComponentId, 8);
        EXPECT_EQ(test.device->timeout, kComponentTimeout);
    }
}

TEST_F(CommandContainerComponentTest, AnswersGiveTheirValues)
{
    // Three different values, so that a mix-up of the fields would show.
    test.Answer(Cat({{17, 1}, Le32(0x104), Le32(3), Le32(0x203)}));
    const TCommandContainerStatus state = cc.GetState();
    EXPECT_EQ(state.state, 0x104u);
    EXPECT_EQ(state.processedCommandCount, 3u);
    EXPECT_EQ(state.currentCommandId, 0x203u);
    // The text ends at its first zero byte; its bytes are Windows-1252.
    test.Answer(ErrorTextAnswer({'f', 0x80, 'x', 0, 'y'}));
    EXPECT_EQ(cc.GetErrorText(), u"f\u20acx");
    // No zero byte at all: the text must end with its field and keep all 64 characters.
    TBytes full(64, 'e');
    test.Answer(ErrorTextAnswer(full));
    EXPECT_EQ(cc.GetErrorText(), std::u16string(64, u'e'));
}

TEST_F(CommandContainerComponentTest, FailuresNameTheMessage)
{
    struct Case {
        std::function<void()> call;
        // Empty stands for a pad that does not answer.
        std::optional<TBytes> answer;
        std::string want;
    };
    const auto process = [&] { cc.Process(0, u"f"); };
    const auto state = [&] { cc.GetState(); };
    const auto errorText = [&] { cc.GetErrorText(); };
    TBytes longErrorText = ErrorTextAnswer({});
    // One byte more than the 66 expected; the text itself would be readable, but the length alone
    // must lead to refusal.
    longErrorText.push_back(0);
    const Case cases[] = {
        {process, std::nullopt, "[CcProcessCommandContainer] no result received"},
        {process, TBytes{16, 3}, "[CcProcessCommandContainer] some error occured: [0x03]CPR_INVALID_VALUE"},
        {state, TBytes{17, 2}, "[CcGetState] some error occured: [0x02]CPR_MESSAGE_ID_UNKNOWN"},
        // Exactly three values: a shorter and a longer answer are refused.
        {state, Cat({{17, 1}, Le32(0), Le32(0)}), "[CcGetState] not enough bytes received: 10 should be: 14"},
        {state, Cat({{17, 1}, Le32(0), Le32(0), Le32(0), {0}}),
         "[CcGetState] not enough bytes received: 15 should be: 14"},
        {errorText, std::nullopt, "[CcGetErrorText] no result received"},
        {errorText, TBytes{18, 1, 'e'}, "[CcGetErrorText] not enough bytes received: 3 should be: 66"},
        {errorText, longErrorText, "[CcGetErrorText] not enough bytes received: 67 should be: 66"},
    };
    for (const Case& c : cases) {
        if (c.answer) test.Answer(*c.answer);
        else test.NoAnswer();
        // Comparing the full text also proves that each failure carries the prefix of its own
        // message.
        EXPECT_EQ(testutil::FailureText(c.call), c.want);
    }
}

} // namespace
} // namespace kestrun
