// The answers of the simulated pad's RAM, CPU, GUI, component-container and
// touch components, refusals included, and what their messages keep.

#include "SimTestLibrary.h"

using namespace qelsim::test;

namespace {

// Joins the parts in order, so a message can mix literal bytes with 32-bit values from Le32.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Each cast keeps the lowest eight bits, giving the low byte first: 0x20000010 becomes 10 00 00 20
// in hexadecimal.
std::vector<uint8_t> Le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Builds a dialog request of fixed size: message id 16, the type, then 40 bytes of name.
std::vector<uint8_t> Gui(uint8_t type, const std::string& name)
{
    std::vector<uint8_t> payload{16, type};
    // Zero-fills the name field before the copy, so a short name ends in zeros. A name beyond 40
    // characters is cut to the field.
    payload.resize(42, 0);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 40), payload.begin() + 2);
    return payload;
}

// Both request and want are complete messages, compared byte for byte; what labels a failure.
struct Case {
    const char* what;
    std::vector<uint8_t> request;
    std::vector<uint8_t> want;
};

} // namespace

class SimComponents : public SimTest {
protected:
    // Takes one answer per request before sending the next. The cases share one pad and run in
    // order, so a later case may test what an earlier one set. A mismatch is recorded without
    // stopping the run.
    void Check(const std::vector<Case>& cases)
    {
        for (const auto& c : cases) {
            Send(c.request);
            EXPECT_EQ(Receive(), c.want) << c.what;
        }
    }
};

TEST_F(SimComponents, RamCpuGuiAndContainer)
{
    // The debug RAM of the special commands, read through the RAM component.
    std::array<uint8_t, 65> write{};
    // Special command 17 writes the debug RAM: address in bytes 3 to 6, count in byte 7, data from
    // byte 8.
    write[1] = 250, write[2] = 17;
    const auto address = Le32(0x20000010);
    std::copy(address.begin(), address.end(), write.begin() + 3);
    // The three bytes land at 0x20000010 to 0x20000012. Reading five bytes from 0x2000000F must
    // then show them with one untouched zero on either side.
    write[7] = 3, write[8] = 0xA1, write[9] = 0xA2, write[10] = 0xA3;
    ASSERT_EQ(Exchange(write)[2], 0);

    // The second byte of an answer is the result: 1 success, 2 unknown message, 3 invalid value,
    // and 16 for a dialog not found. The read of 1012 bytes lies well inside the debug RAM and
    // fails by the size limit alone, one byte above the 1011 allowed.
    Check({
        {"free space in units", Ssp(12, Cat({{16}, Le32(1000000)})), Ssp(12, Cat({{16, 1}, Le32(4000000)}))},
        {"granularity 0", Ssp(12, Cat({{16}, Le32(0)})), Ssp(12, {16, 3})},
        {"short free-space request", Ssp(12, {16, 1}), Ssp(12, {16, 3})},
        {"debug RAM read", Ssp(12, Cat({{17}, Le32(0x2000000F), Le32(5)})),
         Ssp(12, Cat({{17, 1}, Le32(0x2000000F), Le32(5), {0, 0xA1, 0xA2, 0xA3, 0}}))},
        {"read of nothing", Ssp(12, Cat({{17}, Le32(0x20000000), Le32(0)})),
         Ssp(12, Cat({{17, 1}, Le32(0x20000000), Le32(0)}))},
        {"last byte of the debug RAM", Ssp(12, Cat({{17}, Le32(0x2000FFFF), Le32(1)})),
         Ssp(12, Cat({{17, 1}, Le32(0x2000FFFF), Le32(1), {0}}))},
        {"past the debug RAM", Ssp(12, Cat({{17}, Le32(0x2000FFFF), Le32(2)})), Ssp(12, {17, 3})},
        {"below the debug RAM", Ssp(12, Cat({{17}, Le32(0x1FFFFFFF), Le32(1)})), Ssp(12, {17, 3})},
        {"more than one answer holds", Ssp(12, Cat({{17}, Le32(0x20000000), Le32(1012)})), Ssp(12, {17, 3})},
        {"unknown RAM message", Ssp(12, {18}), Ssp(12, {18, 2})},
        {"ticks", Ssp(13, {16}), Ssp(13, Cat({{16, 1}, Le32(120000000)}))},
        {"ticks set", Ssp(13, Cat({{17}, Le32(1000), Le32(0)})), Ssp(13, {17, 1})},
        {"ticks kept", Ssp(13, {16}), Ssp(13, Cat({{16, 1}, Le32(1000)}))},
        {"no ticks", Ssp(13, Cat({{17}, Le32(0), Le32(0)})), Ssp(13, {17, 3})},
        {"a known dialog", Ssp(7, Gui(1, "docView")), Ssp(7, Cat({{16, 1}, Le32(3)}))},
        {"names compare exactly", Ssp(7, Gui(1, "DocView")), Ssp(7, {16, 16})},
        {"another type", Ssp(7, Gui(2, "docView")), Ssp(7, {16, 16})},
        {"short GUI request", Ssp(7, {16, 1, 'a'}), Ssp(7, {16, 3})},
        {"inactive", Ssp(14, Cat({{17}, Le32(2), Le32(3)})), Ssp(14, {17, 1})},
        {"the container itself", Ssp(14, Cat({{17}, Le32(2), Le32(14)})), Ssp(14, {17, 1})},
        {"no such component", Ssp(14, Cat({{17}, Le32(2), Le32(15)})), Ssp(14, {17, 3})},
        {"neither state", Ssp(14, Cat({{17}, Le32(0), Le32(3)})), Ssp(14, {17, 3})},
        {"unknown container message", Ssp(14, {16}), Ssp(14, {16, 2})},
    });
    // Components 3 and 14 were accepted, giving 0x4008; the refused messages for 15 and for state
    // 0 left no trace.
    EXPECT_EQ(Value("inactive_components"), (1u << 3) | (1u << 14));
    // Still 1000, so the refused request for 0 ticks did not overwrite it.
    EXPECT_EQ(Value("cpu_ticks_per_second"), 1000u);

    // A restart forgets what the messages set.
    ASSERT_EQ(Lib().qelsim_set_value(pad, "bootloader", 0), 0);
    // Writing the "bootloader" value made the pad restart, so both settings are back at their
    // defaults.
    EXPECT_EQ(Value("inactive_components"), 0u);
    EXPECT_EQ(Value("cpu_ticks_per_second"), 120000000u);
}

TEST_F(SimComponents, Touch)
{
    // Addresses driver 2, filter message 2, filter 1, simulator command 16. Sub-command 0 follows,
    // then the length 9 in four bytes, type 1, x 100, y 200, z 50 and the duration, whose bytes
    // 0x2C, 1 make 0x012C, or 300.
    std::vector<uint8_t> simulator{17, 2, 2, 1, 16, 0, 9, 0, 0, 0, 1, 100, 0, 200, 0, 50, 0, 0x2C, 1};
    // The copy keeps its 19 bytes and changes just the declared length to 8, so it is that field
    // which gets it refused, not the size of the message.
    std::vector<uint8_t> badLength = simulator;
    badLength[6] = 8;
    // Driver and filter answers put the result right after the message id and then repeat the
    // request's routing bytes. Asking driver 0, filter 2 for its type sends 17, 0, 2, 2, 0 and
    // gets 17, 1, 0, 2, 2, 0, 3, where the last 3 is the type.
    Check({
        {"driver count", Ssp(5, {16}), Ssp(5, Cat({{16, 1}, Le32(3)}))},
        {"available count", Ssp(5, {19}), Ssp(5, Cat({{19, 1}, Le32(4)}))},
        {"available identifier", Ssp(5, {20, 3}), Ssp(5, Cat({{20, 1}, Le32(0x01020040)}))},
        {"no such available driver", Ssp(5, {20, 4}), Ssp(5, {20, 3})},
        {"select", Ssp(5, {18, 2}), Ssp(5, {18, 1})},
        {"no such driver", Ssp(5, {18, 3}), Ssp(5, {18, 3})},
        {"identifier", Ssp(5, {17, 1, 0}), Ssp(5, Cat({{17, 1, 1, 0}, Le32(0x02010020)}))},
        {"filter count", Ssp(5, {17, 2, 1}), Ssp(5, {17, 1, 2, 1, 2})},
        {"filter type", Ssp(5, {17, 0, 2, 2, 0}), Ssp(5, {17, 1, 0, 2, 2, 0, 3})},
        {"no such filter", Ssp(5, {17, 0, 2, 3, 0}), Ssp(5, {17, 3, 0, 2, 3, 0})},
        {"unknown driver message", Ssp(5, {17, 0, 7}), Ssp(5, {17, 2, 0, 7})},
        {"unknown filter message", Ssp(5, {17, 0, 2, 0, 9}), Ssp(5, {17, 2, 0, 2, 0, 9})},
        {"no such driver's identifier", Ssp(5, {17, 3, 0}), Ssp(5, {17, 3, 3, 0})},
        {"simulator command", Ssp(5, simulator), Ssp(5, {17, 1, 2, 2, 1, 16})},
        {"a filter that is no simulator", Ssp(5, {17, 1, 2, 2, 16, 0, 9, 0, 0, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0}),
         Ssp(5, {17, 2, 1, 2, 2, 16})},
        {"simulator data of another length", Ssp(5, badLength), Ssp(5, {17, 3, 2, 2, 1, 16})},
        {"disable", Ssp(5, {21, 0}), Ssp(5, {21, 1})},
        {"enabled value 2", Ssp(5, {21, 2}), Ssp(5, {21, 3})},
        {"unknown touch message", Ssp(5, {22}), Ssp(5, {22, 2})},
    });
    // The refused selection of driver 3 must leave driver 2 selected.
    EXPECT_EQ(Value("touch_selected_driver"), 2u);
    EXPECT_EQ(Value("touch_enabled"), 0u);
    // Three simulator commands were sent, but the one to another filter and the one with the wrong
    // length do not count.
    EXPECT_EQ(Value("touch_simulator_commands"), 1u);
    EXPECT_EQ(Value("touch_simulator_duration"), 300u);
    // The touch of 300 ms comes as 30 pen packets on endpoint 0.
    ASSERT_EQ(Lib().qelsim_pen_wait(pad, 10000), 0);
    // Counted after the wait, since the packets are sent over time and an earlier look could find
    // fewer.
    EXPECT_EQ(Lib().qelsim_pen_sent(pad), 30u);
}
