// The touch configuration commands through the exports against the simulated
// pad: the configuration read and written through "hid://" streams (the text
// the pad read, the struct read back, the events and requests the pad saw),
// the failures that leave the manager running, and both record versions
// parsed and generated.

#include "PadCommandTest.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kSetEvent = 91;
constexpr std::uint8_t kSaveVariable = 75;
constexpr std::uint8_t kConfigurationRead = 74;

// 34 bytes, little-endian: 28 fixed ones, the filter count at offset 28, then one filter of five
// bytes. In the filters used here the second byte equals the number of bytes after it, as in 03 03
// 01 02 00.
const std::string kDefault =
    "01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 01 03 03 01 02 00";

// Expects two digits and exactly one separator per byte, hence the step of 3. "01 0A" gives 1 at
// index 0 and 10 at index 3. Empty text gives no bytes, and text that is not hex makes std::stoi
// throw.
TBytes Hex(const std::string& text)
{
    TBytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

class PadTouchConfigurationCommands : public PadCommandTest {
protected:
    // A test may end with streams still registered, so the manager is stopped here, while the
    // members and the base fixture still exist.
    ~PadTouchConfigurationCommands() override { k.Exec("pad hid stream manager stop"); }

    std::string Path(const std::string& name) const { return dir.Path(name); }
    TBytes Host(const std::string& name)
    {
        // Binary mode keeps the bytes as the script wrote them. A file that can't be opened yields
        // an empty vector, so the comparison fails instead of the read throwing.
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Members of the struct in "result" read through a script.
    std::string Member(const std::string& path)
    {
        // Works on whatever "result" holds at the moment. The tests run the producing command
        // again before they read a second member. An unset "m" comes back as "-", which no
        // expectation here matches.
        EXPECT_EQ(k.Exec("$struct $c = $result\n$simple $m = $c." + path), 0u) << path;
        return k.Variable("m").value.value_or("-");
    }

    TCaseDirectory dir{"kestrun_pad_touch_e2e"};
};

TEST_F(PadTouchConfigurationCommands, TheConfigurationComesThroughAHidStream)
{
    TLogCapture::Clear();
    EXPECT_EQ(Run("pad touch configuration get 5"), "0");
    // The pad saved its variable into "hid://5", which the host announced as
    // a stream the pad writes and closed afterwards.
    const auto events = Requests(kSetEvent);
    // Must be an ASSERT: front() and back() below are undefined on an empty vector.
    ASSERT_GE(events.size(), 2u);
    // From byte 3: the event kind (4 announces), a 32-bit size, 32-bit flags and the 16-bit stream
    // id. The size is all ones here, while the set command gives the length of its text.
    EXPECT_EQ(TBytes(events.front().begin() + 3, events.front().begin() + 14),
              (TBytes{4, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 5, 0}));
    EXPECT_EQ(TBytes(events.back().begin() + 3, events.back().begin() + 6), (TBytes{5, 5, 0}));
    const std::string saveName = "hid://5";
    const std::string variable = "qel.pad.touch.configuration";
    TBytes save = F(kSaveVariable, 2, TBytes(saveName.begin(), saveName.end()));
    // The stream name starts at byte 2 and one byte separates it from the variable name, which
    // therefore starts at 2 + 7 + 1 = 10.
    std::copy(variable.begin(), variable.end(), save.begin() + 2 + saveName.size() + 1);
    EXPECT_EQ(Requests(kSaveVariable), std::vector<TBytes>{save});
    // Counts characters of the saved text, not record bytes: 34 pairs and 33 spaces are 101.
    EXPECT_TRUE(LogContains("data.Size = 101"));
    EXPECT_TRUE(LogContains("[0000] 01 0A 00 14 00 1E 00 14  02 00 05 01 E8 03 00 00"));
    // Kept before Member runs further scripts, for the comparison with the host's own parse at the
    // end.
    const std::string struct1 = k.Variable("result").value.value_or("-");
    EXPECT_EQ(Member("sHardware.sConfiguration.u32RzMax"), "10000");
    EXPECT_EQ(Result("pad hid stream manager worker intervall get"), "10");

    // The same bytes parsed on the host give the same struct.
    EXPECT_EQ(Result("pad touch configuration \"" + kDefault + "\" parse"), struct1);
}

TEST_F(PadTouchConfigurationCommands, SetThenGetRoundTrips)
{
    // RzMax 20000, touch id 9, a second filter of type 4 with a negative distance.
    const std::string changed = "01 0A 00 14 00 1E 00 14 02 00 09 01 E8 03 00 00 20 4E 00 00 64 00 00 00 C8 00 00 00 "
                                "02 03 03 01 02 00 04 07 01 FE FF 05 00 06 00";
    TLogCapture::Clear();
    EXPECT_EQ(Run("pad touch configuration \"" + changed +
                  "\" parse\n$struct $c = $result\n"
                  "pad touch configuration set 6 $c"),
              "0");
    // Here the size is that of the binary record: 29 bytes up to the filter count, then filters of
    // 5 and 9 bytes.
    EXPECT_TRUE(LogContains("data.Size = 43"));
    EXPECT_TRUE(LogContains("data = \"qel.pad.touch.configuration: " + changed + "\""));
    EXPECT_EQ(PadVariable("qel.pad.touch.configuration"), changed);
    // The pad read it from "hid://6", a stream it reads (flags 2).
    TBytes read = F(kConfigurationRead, 2, TBytes{'h', 'i', 'd', ':', '/', '/', '6'});
    EXPECT_EQ(Requests(kConfigurationRead), std::vector<TBytes>{read});
    const auto events = Requests(kSetEvent);
    ASSERT_GE(events.size(), 2u);
    // The announced size covers the name prefix as well: 29 + 128 = 157. It stays below 256, so
    // the cast loses nothing and the upper three size bytes are 0.
    const std::size_t textSize = std::string("qel.pad.touch.configuration: ").size() + changed.size();
    EXPECT_EQ(TBytes(events.front().begin() + 3, events.front().begin() + 14),
              (TBytes{4, static_cast<std::uint8_t>(textSize), 0, 0, 0, 2, 0, 0, 0, 6, 0}));
    EXPECT_EQ(TBytes(events.back().begin() + 3, events.back().begin() + 6), (TBytes{5, 6, 0}));

    EXPECT_EQ(Run("pad touch configuration get 7"), "0");
    EXPECT_EQ(Member("sHardware.sConfiguration.u32RzMax"), "20000");
    EXPECT_EQ(Run("pad touch configuration get 7"), "0");
    // Filters are indexed from 0, so 1 is the added one. Its bytes FE FF are $FFFE, which is -2 as
    // a signed 16-bit value.
    EXPECT_EQ(Member("sFilter.1.sConfiguration.s16MaxDistanceX"), "-2");

    // A struct without filters: 29 pairs after the name.
    const std::string bare = "01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 00";
    EXPECT_EQ(Run("pad touch configuration \"" + bare +
                  "\" parse\n$struct $c = $result\n"
                  "pad touch configuration set 6 $c"),
              "0");
    EXPECT_EQ(PadVariable("qel.pad.touch.configuration"), bare);
}

TEST_F(PadTouchConfigurationCommands, PadFailuresLeaveTheManagerRunning)
{
    // The 40 is the result code the pad answers with; it reappears in the failure line below.
    qelsim_feature_script refuse{kSaveVariable, 0, 0, 0, 0, 0, 0, 40, 1};
    ASSERT_EQ(sim.qelsim_script_feature(pad, &refuse), 0);
    // The seeded "old" shows that a refused get leaves "result" untouched.
    EXPECT_EQ(Run("$simple $result = \"old\"\npad touch configuration get 5"), "1");
    EXPECT_TRUE(
        LogContains("p_context.DefaultPadCom.ConfigurationSaveVariable failed: res = [40]RETVAL_ACTION_NOT_ALLOWED"));
    EXPECT_EQ(k.Variable("result").value.value_or("-"), "old");
    // The stream stays registered: closing it now sends the close event.
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Run("pad hid stream 5 close"), "0");
    const auto events = Requests(kSetEvent);
    // Exactly one, because the log was cleared after the failed get: only the close can have sent
    // it.
    ASSERT_EQ(events.size(), 1u);
    // Byte 3 is the event kind, 5 for close. The stream id, also 5 here, would follow at byte 4.
    EXPECT_EQ(events[0][3], 5);

    // The pad refuses to read: the stream stays registered too.
    qelsim_feature_script refuseRead{kConfigurationRead, 0, 0, 0, 0, 0, 0, 41, 1};
    ASSERT_EQ(sim.qelsim_script_feature(pad, &refuseRead), 0);
    EXPECT_EQ(Run("pad touch configuration \"" + kDefault +
                  "\" parse\n$struct $c = $result\n"
                  "pad touch configuration set 8 $c"),
              "1");
    EXPECT_TRUE(LogContains("p_context.DefaultPadCom.ConfigurationRead failed: res = [41]RETVAL_INVALID_VALUE"));
    EXPECT_EQ(Run("pad hid stream 8 close"), "0");
    EXPECT_TRUE(LogContains("closing streamId: 8 done"));

    // Parameters count from 0: the stream id 6 is parameter 0 and the struct parameter 1. For
    // generate the struct itself is parameter 0.
    EXPECT_EQ(Raised("pad touch configuration set 6 \"abc\""),
              std::make_pair(std::string("Exception"), std::string("Parameter 1 is not a struct: simple")));
    EXPECT_EQ(Raised("pad touch configuration \"abc\" generate"),
              std::make_pair(std::string("Exception"), std::string("Parameter 0 is not a struct: simple")));
    EXPECT_EQ(Raised("pad touch configuration2 \"abc\" generate"),
              std::make_pair(std::string("Exception"), std::string("Parameter 0 is not a struct: simple")));
    // The first byte and the 16-bit value at offsets 1 and 2 use up the record, so the next field
    // at offset 3 finds nothing.
    EXPECT_EQ(Raised("pad touch configuration \"01 0A 00\" parse").second,
              "Touch configuration record too short: s16SizeY at offset 3 needs 2 bytes, the record has 3");
    // The record is complete up to its last two bytes: one driver without data, then one filter of
    // type 7 and length 0. So the type is what fails, not the length.
    EXPECT_EQ(Raised("pad touch configuration2 \"02 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 01 07 00\" "
                     "parse")
                  .second,
              "Filter type is unknown: 7");
}

TEST_F(PadTouchConfigurationCommands, BothVersionsGenerateTheirRecords)
{
    // The wanted bytes stand apart from the input because parsing and generating need not
    // reproduce every input byte, as the second case shows.
    struct TCase {
        std::string command;
        std::string record;
        std::string want;
    };
    // clang-format off
    const std::vector<TCase> cases = {
        {"pad touch configuration", kDefault, kDefault},
        // The surplus byte of the filter comes back as 0.
        {"pad touch configuration",
         "01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 01 03 03 01 02 09",
         kDefault},
        {"pad touch configuration2",
         "02 10 00 20 00 30 00 01 01 34 12 02 03 07 00 00 00 07 02 AB CD 01 06 00",
         "02 10 00 20 00 30 00 01 01 34 12 02 03 07 00 00 00 07 02 AB CD 01 06 00"},
        {"pad touch configuration2", "02 10 00 20 00 30 00 00 00", "02 10 00 20 00 30 00 00 00"},
    };
    // clang-format on
    for (const TCase& c : cases) {
        // Parses the record, holds the struct in $c, generates from it and writes the bytes to a
        // file, so that they are compared raw and not as script text. All cases share this file,
        // so each write has to replace the previous content, also when a 9-byte record follows one
        // of 24.
        EXPECT_EQ(Run(c.command + " \"" + c.record + "\" parse\n$struct $c = $result\n" + c.command +
                      " $c generate\nfs file \"" + Path("record.bin") + "\" write $result"),
                  "0")
            << c.record;
        EXPECT_EQ(Host("record.bin"), Hex(c.want)) << c.record;
    }
    // The identifier in both forms.
    EXPECT_EQ(Run("pad touch configuration2 \"02 10 00 20 00 30 00 01 01 34 12 02 03 07 00 00 00 07 02 AB CD 01 06 "
                  "00\" parse"),
              "0");
    // The driver's bytes 34 12 02 03 read as one little-endian 32-bit number.
    EXPECT_EQ(Member("sDriver.0.uDriverIdentifier.u32DriverIdentifier"), "$03021234");
    ASSERT_EQ(Run("pad touch configuration2 \"02 10 00 20 00 30 00 01 01 34 12 02 03 07 00 00 00 07 02 AB CD 01 06 "
                  "00\" parse"),
              "0");
    // The same bytes seen through the other form of the identifier: its 16-bit part is 34 12, so
    // $1234 = 4660.
    EXPECT_EQ(Member("sDriver.0.uDriverIdentifier.sDriverIdentifier.u16Identifier"), "4660");
}

} // namespace
} // namespace e2e
