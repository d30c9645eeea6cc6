/*
 * Drives the request and answer path of TComponent through a probe with one message, on a pad
 * whose device keeps what was sent and hands back a prepared payload. A test sets the answer first
 * and then calls the probe, because the whole exchange runs within that one call. The checks cover
 * the bytes sent, the value read and the text raised for a missing, refused or short answer.
 */
#include "padcom/ComponentRequest.h"

#include "padcom/ComponentTestDevice.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrun {
namespace {

// A component whose one message carries a byte parameter and answers a
// 16-bit value.
class TProbe : public TComponent {
public:
    using TComponent::TComponent;
    std::uint32_t Get(std::uint8_t value) const
    {
        TSspMessage request = Request(3, 0x21);
        Payload(request)[1] = value;
        const TSspMessage answer = Exchange(request, u"RamRead");
        // Exchange vouches only for bytes 0 and 1, so the two value bytes need a check of their
        // own before they are read.
        NeedComponentPayload(answer, 4, ComponentPrefix(u"RamRead"));
        return answer.Payload[2] | answer.Payload[3] << 8;
    }
};

class ComponentRequestTest : public ::testing::Test {
protected:
    void Answer(std::vector<std::uint8_t> payload) { test.Answer(std::move(payload)); }
    std::string Failure(const TProbe& probe)
    {
        return testutil::FailureText([&] { probe.Get(0); });
    }

    testutil::TAnsweringPad test;
    // Refers into `test`, which therefore has to be declared before it.
    TSmartPointer<testutil::TAnsweringDevice>& device = test.device;
    TProbe probe{test.pad, 3};
};

TEST_F(ComponentRequestTest, RequestCarriesTheIdAndParametersAndTheAnswerItsValues)
{
    Answer({0x21, 1, 0x34, 0x12});
    EXPECT_EQ(probe.Get(0x44), 0x1234u);
    ASSERT_TRUE(device->sent.has_value());
    EXPECT_EQ(device->sent->Generate(), (std::vector<std::uint8_t>{3, 2, 0, 0x21, 0x44, 0}));
    EXPECT_EQ(device->timeout, kComponentTimeout);
    // A component id beyond 127 raises before anything is sent.
    device->sent.reset();
    EXPECT_NE(Failure(TProbe(test.pad, 128)), "");
    EXPECT_FALSE(device->sent.has_value());
    EXPECT_EQ(Utf16ToUtf8(ComponentPrefix(u"RamRead")), "[RamRead] ");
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
        {std::vector<std::uint8_t>{0x21, 1, 5}, "[RamRead] not enough bytes received: 3 should be: 4"},
    };
    for (const Case& c : cases) {
        // Clears the answer of the case before, so that a case without one really gets nothing
        // back.
        test.NoAnswer();
        if (c.answer) Answer(*c.answer);
        EXPECT_EQ(Failure(probe), c.want);
    }
    TSspMessage shortAnswer;
    shortAnswer.Payload = {0x21, 1, 5};
    try {
        NeedComponentPayload(shortAnswer, 6, u"TouchDriverCountGet: ");
        // Without this line a call that raises nothing would pass the test.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()), "TouchDriverCountGet: not enough bytes received: 3 should be: 6");
    }
}

} // namespace
} // namespace kestrun
