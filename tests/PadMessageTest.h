#pragma once
// End-to-end tests of pad commands that talk to the pad's components by
// protocol messages: the messages the simulated pad received, answers
// scripted per component and message id, and the exception a script ends
// with.

#include "PadCommandTest.h"

#include <string>
#include <utility>
#include <vector>

namespace e2e {

// Little-endian bytes of a 32-bit value.
inline TBytes Le32(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

inline TBytes Cat(std::initializer_list<TBytes> parts)
{
    TBytes out;
    for (const TBytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

class PadMessageTest : public PadScriptTest {
protected:
    // The protocol messages the pad received, oldest first.
    std::vector<TBytes> Messages()
    {
        std::vector<TBytes> out;
        for (auto& entry : Received(QELSIM_LOG_MESSAGE))
            out.push_back(entry.data);
        return out;
    }
    // The pad answers the next message `id` to `component` with these
    // payload bytes (none: it does not answer).
    void Answer(std::uint8_t component, std::uint8_t id, const TBytes& payload)
    {
        const TBytes bytes = payload.empty() ? TBytes{} : Ssp(component, payload);
        qelsim_message_script script{component,
                                     id,
                                     payload.empty() ? QELSIM_ANSWER_NONE : QELSIM_ANSWER_BYTES,
                                     bytes.data(),
                                     static_cast<std::uint32_t>(bytes.size()),
                                     0,
                                     1};
        ASSERT_EQ(sim.qelsim_script_message(pad, &script), 0);
    }
    // The hex text of the stream in "result".
    std::string ResultHex() { return Var("hex"); }

    struct TRaisedCase {
        std::string script;
        std::uint8_t component;
        std::uint8_t id;
        TBytes answer; // empty: no answer
        std::string message;
    };
    // Each script ends with an Exception of the message after the pad gave
    // the scripted answer.
    void RunRaised(const std::vector<TRaisedCase>& cases)
    {
        for (const TRaisedCase& c : cases) {
            Answer(c.component, c.id, c.answer);
            EXPECT_EQ(Raised(c.script), std::make_pair(std::string("Exception"), c.message)) << c.script;
            sim.qelsim_clear_scripts(pad);
        }
    }
};

} // namespace e2e
