#pragma once
// Helpers of the e2e tests of the pad's user-interface components (signpad,
// tiled graphics, display): the protocol messages the pad received, answers
// scripted per component and message, and the exception a script ends with.

#include "PadMessageTest.h"

#include <string>
#include <utility>
#include <vector>

namespace e2e {

inline void Put32(TBytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void Put16(TBytes& bytes, std::size_t at, std::uint32_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

class PadUiTest : public PadMessageTest {
protected:
    using PadCommandTest::Run;

    // The next message `id` to the component gets these payload bytes as answer.
    void AnswerWith(std::uint8_t component, std::uint8_t id, const TBytes& payload, std::uint32_t delayMs = 0)
    {
        const TBytes bytes = Ssp(component, payload);
        qelsim_message_script script{
            component, id, QELSIM_ANSWER_BYTES, bytes.data(), static_cast<std::uint32_t>(bytes.size()), delayMs, 1};
        ASSERT_EQ(sim.qelsim_script_message(pad, &script), 0);
    }
    // The next message `id` to the component gets no answer.
    void NoAnswer(std::uint8_t component, std::uint8_t id)
    {
        qelsim_message_script script{component, id, QELSIM_ANSWER_NONE, nullptr, 0, 0, 1};
        ASSERT_EQ(sim.qelsim_script_message(pad, &script), 0);
    }
    std::string SimText(const char* name)
    {
        char text[64] = {};
        EXPECT_EQ(sim.qelsim_get_text(pad, name, text, sizeof text), 0) << name;
        return text;
    }

    // A script that must send exactly one message: its payload to `component`.
    struct TRequestCase {
        std::string script;
        TBytes payload;
    };
    void ExpectRequests(std::uint8_t component, const std::vector<TRequestCase>& cases)
    {
        for (const auto& c : cases) {
            sim.qelsim_log_clear(pad);
            EXPECT_EQ(Run(c.script), "0") << c.script;
            const auto sent = Messages();
            ASSERT_EQ(sent.size(), 1u) << c.script;
            EXPECT_EQ(sent[0], Ssp(component, c.payload)) << c.script;
        }
    }

    // A script whose request gets the scripted answer (or none) and must end
    // with the exception text.
    struct TFailureCase {
        std::string script;
        std::uint8_t id;
        std::optional<TBytes> answer; // none: no answer at all
        std::string text;
    };
    void ExpectFailures(std::uint8_t component, const std::vector<TFailureCase>& cases)
    {
        for (const auto& c : cases) {
            if (c.answer) AnswerWith(component, c.id, *c.answer);
            else NoAnswer(component, c.id);
            EXPECT_EQ(Raised(c.script), std::make_pair(std::string("Exception"), c.text)) << c.script;
            sim.qelsim_clear_scripts(pad);
        }
    }
};

} // namespace e2e
