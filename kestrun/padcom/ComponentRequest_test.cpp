#include "padcom/ComponentRequest.h"

#include "padcom/ComponentTestDevice.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrun {
namespace {

class ComponentRequestTest : public ::testing::Test {
protected:
    void Answer(std::vector<std::uint8_t> payload) { test.Answer(std::move(payload)); }
    // The text the exchange raises, or "" when it raises nothing.
    std::string Failure(TSspMessage& message, std::u16string_view prefix)
    {
        return testutil::FailureText([&] { ExchangeComponentMessage(pad, message, prefix); });
    }

    testutil::TAnsweringPad test;
    TSmartPointer<testutil::TAnsweringDevice>& device = test.device;
    TPadCom& pad = test.pad;
};

TEST_F(ComponentRequestTest, RequestCarriesTheIdAndZeroParameters)
{
    TSspMessage message;
    std::uint8_t* payload = NewComponentRequest(message, 9, 8, 0x21);
    payload[1] = 0x44;
    EXPECT_EQ(message.Generate(), (std::vector<std::uint8_t>{8, 8, 0, 0x21, 0x44, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_THROW(NewComponentRequest(message, 3, 128, 1), Exception);
    EXPECT_EQ(Utf16ToUtf8(ComponentPrefix(u"RamRead")), "[RamRead] ");
}

TEST_F(ComponentRequestTest, AnswerReplacesTheRequest)
{
    Answer({0x21, 1, 0x34, 0x12});
    TSspMessage message;
    NewComponentRequest(message, 3, 8, 0x21);
    EXPECT_EQ(Failure(message, u"[RamRead] "), "");
    ASSERT_TRUE(device->sent.has_value());
    EXPECT_EQ(device->sent->Payload, (std::vector<std::uint8_t>{0x21, 0, 0}));
    EXPECT_EQ(device->timeout, kComponentTimeout);
    EXPECT_EQ(message.Payload, (std::vector<std::uint8_t>{0x21, 1, 0x34, 0x12}));
    EXPECT_NO_THROW(NeedComponentPayload(message, 4, u"[RamRead] "));
}

TEST_F(ComponentRequestTest, FailuresNameTheCommand)
{
    struct Case {
        std::optional<std::vector<std::uint8_t>> answer;
        std::string want;
    };
    const Case cases[] = {
        {std::nullopt, "[RamRead] no result received"},
        {std::vector<std::uint8_t>{0x21, 2}, "[RamRead] some error occured: [0x02]CPR_MESSAGE_ID_UNKNOWN"},
        {std::vector<std::uint8_t>{0x21, 0}, "[RamRead] some error occured: [0x00]CPR_UNKNOWN_ERROR"},
        {std::vector<std::uint8_t>{0x21}, "[RamRead] not enough bytes received: 1 should be: 2"},
    };
    for (const Case& c : cases) {
        device->answer = TSspMessage{};
        if (c.answer) Answer(*c.answer);
        TSspMessage message;
        NewComponentRequest(message, 1, 3, 0x21);
        EXPECT_EQ(Failure(message, u"[RamRead] "), c.want);
    }
    TSspMessage shortAnswer;
    shortAnswer.Payload = {0x21, 1, 5};
    try {
        NeedComponentPayload(shortAnswer, 6, u"TouchDriverCountGet: ");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()), "TouchDriverCountGet: not enough bytes received: 3 should be: 6");
    }
}

} // namespace
} // namespace kestrun
