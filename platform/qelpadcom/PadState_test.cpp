// The simulated pad's state and settings, driven through the library's
// feature reports as a pad user would.

#include "SimBytes.h"
#include "SimTestLibrary.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace qelsim::test {
namespace {

// Request and answer share one layout of 65 bytes: byte 1 holds the command, and byte 2 of an
// answer holds its result, where 0 means done. The helpers here build sparse requests and fetch
// the state block, so a test names just the bytes it cares about.
class SimPadState : public SimTest {
protected:
    using Report = std::array<uint8_t, 65>;

    // Builds a report from pairs of offset and value. Offsets are not checked and must stay below
    // 65; if an offset is given twice, the later pair wins.
    Report Make(std::initializer_list<std::pair<std::size_t, uint8_t>> bytes)
    {
        // The braces zero the whole report. Cases rely on this: command 101 with byte 6 alone set
        // sends a height of 0 in byte 8.
        Report r{};
        for (auto [at, value] : bytes)
            r[at] = value;
        return r;
    }

    // The state block: answer bytes 3 to 64.
    Report State() { return Exchange(Request(39)); }
};

TEST_F(SimPadState, CommandResultsForGoodAndBadParameters)
{
    // An initializer_list refers to its pairs without owning them. Initialised in place inside the
    // table, the pairs live as long as the table does, which the loop below needs.
    struct Case {
        std::initializer_list<std::pair<std::size_t, uint8_t>> request;
        uint8_t want;
    };
    // clang-format off
    const Case cases[] = {
        {{{1, 1}, {2, 10}}, 0},        // mode DIALOG
        {{{1, 1}, {2, 13}}, 41},       // no such mode
        {{{1, 1}, {2, 11}}, 27},       // BOOT only by invalidation and restart
        {{{1, 4}, {2, 1}}, 0},         // rotated
        {{{1, 4}, {2, 2}}, 41},
        {{{1, 2}, {2, 2}}, 41},        // drawing on/off only
        {{{1, 13}, {2, 0}}, 0},
        {{{1, 120}, {2, 100}}, 0},     // brightness percent
        {{{1, 120}, {2, 101}}, 41},
        {{{1, 120}, {2, 9}}, 41},      // below the minimal brightness
        {{{1, 250}, {2, 5}, {3, 3}}, 0},
        {{{1, 250}, {2, 5}, {3, 4}}, 41},
        {{{1, 250}, {2, 99}}, 42},     // special command not known
        {{{1, 101}, {6, 10}, {8, 10}}, 0},
        {{{1, 101}, {6, 10}}, 41},     // height 0
        {{{1, 212}, {2, 3}, {3, 2}}, 41},
        {{{1, 99}}, 42},               // unknown command
    };
    // clang-format on
    for (const auto& c : cases) {
        // All requests go to one pad in table order, so a mode or rotation accepted by an earlier
        // row is still set when later rows run.
        Report answer = Exchange(Make(c.request));
        Report request = Make(c.request);
        EXPECT_EQ(answer[1], request[1]);
        // 41 stands for a refused parameter and 42 for an unknown command or special command. The
        // casts to int make the failure text show numbers, since a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(answer[2], c.want) << "command " << int(request[1]) << " byte 2 " << int(request[2]);
    }
}

// Block byte 9 is the mode and byte 10 the rotation. The delays count reads of the state block, so
// a command can succeed at once while the block goes on showing the old value.
TEST_F(SimPadState, ModeAndRotationShowInTheStateBlockAfterTheConfiguredReads)
{
    // With no delay configured yet, the new mode shows in the very next read. This also sets the
    // old value, 10, that the delayed change is compared with.
    EXPECT_EQ(Exchange(Make({{1, 1}, {2, 10}}))[2], 0);
    EXPECT_EQ(State()[3 + 9], 10);

    ASSERT_EQ(Lib().qelsim_set_value(pad, "mode_delay_reads", 2), 0);
    ASSERT_EQ(Lib().qelsim_set_value(pad, "rotation_delay_reads", 1), 0);
    EXPECT_EQ(Exchange(Make({{1, 1}, {2, 5}}))[2], 0);
    EXPECT_EQ(Exchange(Make({{1, 4}, {2, 1}}))[2], 0);
    // Declarators in one declaration are initialised from left to right, so the three reads reach
    // the pad in this order. With a mode delay of 2, reads one and two still give 10 and the third
    // gives 5; with a rotation delay of 1, the second read already shows 1.
    Report first = State(), second = State(), third = State();
    EXPECT_EQ(first[3 + 9], 10);
    EXPECT_EQ(second[3 + 9], 10);
    EXPECT_EQ(third[3 + 9], 5);
    EXPECT_EQ(first[3 + 10], 0);
    EXPECT_EQ(second[3 + 10], 1);
}

// Offsets are written as 3 + n because block byte n sits at answer byte 3 + n; the error flags
// fill block bytes 19 to 22.
TEST_F(SimPadState, StateBlockCarriesFlagsBrightnessAndErrorFlags)
{
    ASSERT_EQ(Lib().qelsim_set_value(pad, "error_flags", 0x05), 0);
    ASSERT_EQ(Lib().qelsim_set_value(pad, "configuration_state", 2), 0);
    ASSERT_EQ(Lib().qelsim_set_value(pad, "battery_state", 3), 0);
    // Command 20 carries its hash from byte 7 on. It must raise the preliminary flag alone and
    // leave the flag of the final hash at 0.
    Report hash = Request(20);
    hash[7] = 0xAB;
    EXPECT_EQ(Exchange(hash)[2], 0);
    Report block = State();
    EXPECT_EQ(block[2], 0);
    EXPECT_EQ(block[3 + 6], 1); // preliminary hash set
    EXPECT_EQ(block[3 + 7], 0); // final hash not set
    EXPECT_EQ(block[3 + 13], 3);
    EXPECT_EQ(block[3 + 15], 80); // default brightness
    EXPECT_EQ(block[3 + 18], 2);
    EXPECT_EQ(Get32(block, 3 + 19), 0x05u);
}

// Command 11 writes the clock and 12 reads it, both with seconds, minutes, hours, day of week,
// day, month and year in bytes 7 to 13. BCD puts one decimal digit in each half byte, so 0x59
// means 59.
TEST_F(SimPadState, ClockKeepsWhatWasWrittenInBcdAndRefusesBadDates)
{
    // Starting at 30 seconds keeps the test stable: a tick gives 31 and cannot carry into the
    // minutes, although the rest of the value is the last minute of a year.
    Report write = Make({{1, 11}, {7, 0x30}, {8, 0x59}, {9, 0x23}, {10, 3}, {11, 0x31}, {12, 0x12}, {13, 0x99}});
    ASSERT_EQ(Exchange(write)[2], 0);
    Report read = Exchange(Request(12));
    ASSERT_EQ(read[2], 0);
    // Within the test the clock runs on by a second at most.
    EXPECT_TRUE(read[7] == 0x30 || read[7] == 0x31) << int(read[7]);
    EXPECT_EQ(read[8], 0x59);
    EXPECT_EQ(read[9], 0x23);
    EXPECT_EQ(read[10], 3);
    EXPECT_EQ(read[11], 0x31);
    EXPECT_EQ(read[12], 0x12);
    EXPECT_EQ(read[13], 0x99);

    // Day and month are set to 1 wherever the date is not the point, so one field is wrong per
    // request. 0x5A has a half byte above 9, while 0x24 is proper BCD and fails by its range
    // alone.
    const Report bad[] = {
        Make({{1, 11}, {7, 0x5A}, {11, 1}, {12, 1}}), // not BCD
        Make({{1, 11}, {11, 0x30}, {12, 0x02}}),      // 30 February
        Make({{1, 11}, {9, 0x24}, {11, 1}, {12, 1}}), // hour 24
        Make({{1, 11}, {10, 7}, {11, 1}, {12, 1}}),   // day of week 7
    };
    for (const auto& r : bad)
        EXPECT_EQ(Exchange(r)[2], 41);
}

// Stopping the clock removes the tolerance of a second, so all seven bytes can be compared
// exactly.
TEST_F(SimPadState, AStoppedClockAnswersExactlyWhatWasWritten)
{
    uint32_t running = 0;
    ASSERT_EQ(Lib().qelsim_get_value(pad, "clock_running", &running), 0);
    EXPECT_EQ(running, 1u);
    // The clock is stopped before the write. One tick after 23:59:59 would change the seconds,
    // minutes, hours, weekday, day and month together.
    ASSERT_EQ(Lib().qelsim_set_value(pad, "clock_running", 0), 0);
    ASSERT_EQ(Lib().qelsim_get_value(pad, "clock_running", &running), 0);
    EXPECT_EQ(running, 0u);

    // 29 February 2024, a Thursday (4), 23:59:59.
    Report write = Make({{1, 11}, {7, 0x59}, {8, 0x59}, {9, 0x23}, {10, 4}, {11, 0x29}, {12, 0x02}, {13, 0x24}});
    ASSERT_EQ(Exchange(write)[2], 0);
    // The second read shows that reading the stopped clock does not move it on.
    for (int i = 0; i < 2; ++i) {
        Report read = Exchange(Request(12));
        ASSERT_EQ(read[2], 0);
        // The end iterator is exclusive, so bytes 7 to 13 are compared. The outer parentheses keep
        // the commas of the braced list from splitting the macro's arguments.
        EXPECT_EQ((std::vector<uint8_t>(read.begin() + 7, read.begin() + 14)),
                  (std::vector<uint8_t>{0x59, 0x59, 0x23, 4, 0x29, 0x02, 0x24}));
    }
    // Running again, it starts from where it stood.
    ASSERT_EQ(Lib().qelsim_set_value(pad, "clock_running", 1), 0);
    // Just the year is checked, because a tick may already have turned the time into 1 March,
    // 00:00:00; the year is 24 either way.
    Report read = Exchange(Request(12));
    EXPECT_TRUE(read[13] == 0x24) << int(read[13]);
}

// Command 120 sets the brightness, 122 persists the current one and 121 goes back to the default.
TEST_F(SimPadState, BrightnessPersistsOverARestartOnlyWhenPersisted)
{
    Report set = Request(120);
    set[2] = 40;
    ASSERT_EQ(Exchange(set)[2], 0);
    // The answer is 10 while the brightness is 40: it is the lower limit, in line with the refusal
    // of 9 in the command table above.
    EXPECT_EQ(Exchange(Request(123))[3], 10);
    ASSERT_EQ(Exchange(Request(122))[2], 0); // persist 40
    // 60 takes effect at once but is not persisted, so the restart must drop it and bring back 40.
    set[2] = 60;
    ASSERT_EQ(Exchange(set)[2], 0);
    EXPECT_EQ(Value("brightness"), 60u);
    // The restart is written without reading an answer, unlike the other commands of this test.
    WriteFeature(Request(252)); // restart
    EXPECT_EQ(Value("brightness"), 40u);
    // The default is 80, not the persisted 40, which tells this command apart from another
    // restart.
    ASSERT_EQ(Exchange(Request(121))[2], 0);
    EXPECT_EQ(Value("brightness"), 80u);
}

// Setting a key does not lock the running pad; the restart does. The order of steps matters: key,
// restart, refusals, then the unlock that lifts them.
TEST_F(SimPadState, AdminKeyLocksThePadFromTheNextStart)
{
    // Without a key an unlock is harmless.
    EXPECT_EQ(Exchange(Request(40))[2], 0);
    Report key = Request(22);
    key[7] = 'k';
    key[8] = '1';
    ASSERT_EQ(Exchange(key)[2], 0);
    EXPECT_EQ(Value("locked"), 0u);
    WriteFeature(Request(252));
    EXPECT_EQ(Value("locked"), 1u);
    EXPECT_EQ(State()[3 + 4], 1);
    EXPECT_EQ(State()[3 + 5], 1);

    // A locked pad keeps its key, files and protected flash.
    key[8] = '2';
    // 16 refuses a new key while locked. The unlock with '1' further down proves that the refused
    // key '2' did not replace the first.
    EXPECT_EQ(Exchange(key)[2], 16);
    // The open request has the file name from byte 2 and the mode from byte 22.
    Report open = Request(58);
    open[2] = 'a';
    open[22] = 'w';
    EXPECT_EQ(Exchange(open)[2], 18);
    Report erase = Request(52);
    erase[2] = 2;
    EXPECT_EQ(Exchange(erase)[2], 18);

    Report unlock = Request(40);
    unlock[7] = 'k';
    unlock[8] = '2';
    // A wrong key gives 17 and leaves the pad locked, so the right one can still be tried
    // afterwards.
    EXPECT_EQ(Exchange(unlock)[2], 17);
    unlock[8] = '1';
    EXPECT_EQ(Exchange(unlock)[2], 0);
    // The same two requests that gave 18 now succeed, which shows that the lock alone was the
    // reason for refusing them.
    EXPECT_EQ(Exchange(open)[2], 0);
    EXPECT_EQ(Exchange(erase)[2], 0);
}

TEST_F(SimPadState, IdentityVersionAndTouchValues)
{
    Report version = Exchange(Request(17));
    EXPECT_EQ(version[2], 0);
    EXPECT_EQ(Get32(version, 5), 5u);
    EXPECT_EQ(Get32(version, 9), 1u);
    EXPECT_EQ(version[21], 'S');
    // The version comes from a setting, so a test can change what the pad reports about itself.
    ASSERT_EQ(Lib().qelsim_set_value(pad, "version1", 0), 0);
    EXPECT_EQ(Get32(Exchange(Request(17)), 5), 0u);

    Report bitmap = Exchange(Request(18));
    // Sizes are 16-bit with the low byte first: 640 arrives as 0x80, 0x02.
    EXPECT_EQ(bitmap[3] | (bitmap[4] << 8), 640);
    EXPECT_EQ(bitmap[5] | (bitmap[6] << 8), 200);

    // The request's values start at byte 2, but the answer has its result there and starts them at
    // byte 3. What is written at 14 is therefore read back at 15.
    Report calibration = Request(111);
    Put32(calibration, 2, 10);
    Put32(calibration, 6, 20);
    Put32(calibration, 10, 3000);
    Put32(calibration, 14, 2000);
    ASSERT_EQ(Exchange(calibration)[2], 0);
    Report got = Exchange(Request(110));
    EXPECT_EQ(Get32(got, 3), 10u);
    EXPECT_EQ(Get32(got, 15), 2000u);
    Put32(calibration, 10, 5); // right left of left
    EXPECT_EQ(Exchange(calibration)[2], 41);

    // Special command 5 stores a value and 6 answers it in byte 3.
    ASSERT_EQ(Exchange(Make({{1, 250}, {2, 5}, {3, 3}}))[2], 0);
    EXPECT_EQ(Exchange(Make({{1, 250}, {2, 6}}))[3], 3);
}

TEST_F(SimPadState, TransportProtocolFollowsOutputReport225)
{
    // The protocol is set by an output report and read back twice, through feature report 224 and
    // through the library's own call, which must agree.
    Report report = Request(225);
    report[2] = 1;
    uint32_t written = 0;
    ASSERT_EQ(Lib().WriteFile(pad, 0, report.data(), 65, &written), 0u);
    EXPECT_EQ(Exchange(Request(224))[3], 1);
    uint32_t protocol = 0;
    ASSERT_EQ(Lib().GetUsedTransportProtocol(pad, &protocol), 0u);
    EXPECT_EQ(protocol, 1u);
    // The write itself still succeeds with the unknown protocol 7; the pad just keeps protocol 1.
    report[2] = 7; // ignored
    ASSERT_EQ(Lib().WriteFile(pad, 1, report.data(), 65, &written), 0u);
    EXPECT_EQ(Exchange(Request(224))[3], 1);
}

} // namespace
} // namespace qelsim::test
