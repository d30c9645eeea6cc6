#pragma once
// Test support: a device that keeps the last SSP message sent and answers
// the one a test set, so that a component's typed messages can be checked
// byte for byte without a pad. Included by tests only.

#include "padcom/ComponentRequest.h"
#include "padcom/TestHidDevice.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace kestrun::testutil {

// A device that keeps the message sent and answers the one a test set.
class TAnsweringDevice : public TQuietHidDevice {
public:
    std::optional<TSspMessage> sent;
    TSspMessage answer; // invalid header: nothing came
    std::uint32_t timeout = 0;

    void SendSspMessage(const TSspMessage& message, std::int32_t) override { sent = message; }
    TSspMessage ReceiveSspMessage(std::uint32_t timeOut, std::int32_t) override
    {
        timeout = timeOut;
        return answer;
    }
};

// A pad on a TAnsweringDevice.
struct TAnsweringPad {
    TSmartPointer<TAnsweringDevice> device = MakeSmart<TAnsweringDevice>();
    TPadCom pad{device, nullptr};

    // The next answer: an SSP message of the component with this payload.
    void Answer(std::vector<std::uint8_t> payload, std::int32_t componentId = 3)
    {
        device->answer = TSspMessage{};
        device->answer.InitialiseSspMessage(static_cast<std::int32_t>(payload.size()), componentId);
        device->answer.Payload = std::move(payload);
        device->answer.Header.IsValid = true;
    }
    // Nothing comes back.
    void NoAnswer() { device->answer = TSspMessage{}; }
    // The payload of the last request sent.
    std::vector<std::uint8_t> Sent() const
    {
        return device->sent ? device->sent->Payload : std::vector<std::uint8_t>{};
    }
};

// The parts one after the other, for payloads written field by field.
inline std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const std::vector<std::uint8_t>& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A 32-bit field, little-endian.
inline std::vector<std::uint8_t> Le32(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// The text a call raises, or "" when it raises nothing.
template <class TCall>
std::string FailureText(TCall call)
{
    try {
        call();
    } catch (const Exception& e) {
        return Utf16ToUtf8(e.Message());
    }
    return {};
}

} // namespace kestrun::testutil
