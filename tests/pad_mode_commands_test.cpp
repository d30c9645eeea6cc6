// The pad's mode, setting, lock, signature-capture and calibration commands
// through the exports, against the pad simulator: the feature reports the
// pad received are read back from its log, the results through GetVariable.

#include "PadCommandTest.h"

#include "ScriptTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {
namespace {

// A mode or rotation change that the pad accepts is followed by this request. The refused boot
// mode ends without it, so its presence in a row's request list also tells that the change went
// through.
constexpr std::uint8_t kGetState = 39;

TBytes Bytes(const std::string& text)
{
    return TBytes(text.begin(), text.end());
}

// Little-endian 16- and 32-bit values at a position of a request.
void Put16(TBytes& report, std::size_t at, std::uint16_t value)
{
    // The low byte goes first: 300 is 0x012C and is stored as 0x2C, 0x01. Neither helper checks
    // the size, so the report must already reach past the last byte written.
    report[at] = static_cast<std::uint8_t>(value);
    report[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(TBytes& report, std::size_t at, std::uint32_t value)
{
    // Byte i takes bits 8*i and up: 790 is 0x316 and becomes 0x16, 0x03, 0, 0.
    for (int i = 0; i < 4; ++i)
        report[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The entries must stand in the order the command logs them, because the tests compare whole
// vectors. Numbers below ten are padded with a space here and unpadded in the list for two
// parameters.
const std::vector<std::string> kModesOneParameter = {
    "[ 0]signature",
    "[ 1]customerlogo",
    "[ 2]calibrate",
    "[ 3]signature_bmp_prepare",
    "[ 4]signature_bmp_run",
    "[ 5]doc_view",
    "[ 6]doc_sign",
    "[ 7]configuration",
    "[10]dialog",
    "[11]boot",
    "[12]suspend",
};
// There is no entry for dialog here, although the form with a parameter takes that name: "dialog"
// 1 reaches the pad as mode 10.
const std::vector<std::string> kModesTwoParameters = {
    "[0]signature",
    "[1]customerlogo",
    "[2]calibrate",
    "[3]signature_bmp_prepare",
    "[4]signature_bmp_run",
    "[5]doc_view",
    "[6]doc_sign",
    "[7]configuration",
    "[11]boot",
    "[12]suspend",
};

// Fixture for the command tables. A row holds the script, its expected result text, the requests
// the pad should receive, the variables to read back, texts expected in the log and, last, a step
// that prepares the simulator, such as an answer code to give. Rows share one pad, so later rows
// build on the state left by earlier ones.
class PadModeCommands : public PadScriptTest {
protected:
    // The lines of the log that end with one of the mode list's entries.
    std::vector<std::string> ListedModes(const std::vector<std::string>& known)
    {
        // Matches are collected in log order, so comparing the outcome with the known list finds
        // missing, repeated and reordered entries. An entry that is not in the known list goes
        // unnoticed. The size test comes first because the subtraction would wrap around for a
        // line shorter than the entry.
        std::vector<std::string> listed;
        for (const auto& line : TLogCapture::Lines())
            for (const auto& mode : known)
                if (line.size() >= mode.size() && line.compare(line.size() - mode.size(), mode.size(), mode) == 0)
                    listed.push_back(mode);
        return listed;
    }
};

TEST_F(PadModeCommands, ModesByNumberAndByQuotedNameInAnyCase)
{
    // Byte 2 carries the mode and byte 3 the optional parameter. 261 is 0x105, so its low byte
    // gives mode 5 again.
    Run({
        {"pad set mode 5", "0", {F(1, {{2, 5}}), F(kGetState)}, {}, {"setting mode to [0x05]DOC_VIEW... "}},
        {"pad set mode \"doc_view\"", "0", {F(1, {{2, 5}}), F(kGetState)}},
        {"pad set mode \"Doc_VIEW\"", "0", {F(1, {{2, 5}}), F(kGetState)}},
        // The low byte of the number; 8 has no name but goes to the pad.
        {"pad set mode 261", "0", {F(1, {{2, 5}}), F(kGetState)}},
        {"pad set mode 8", "0", {F(1, {{2, 8}}), F(kGetState)}},
        {"pad set mode 5 7",
         "0",
         {F(1, {{2, 5}, {3, 7}}), F(kGetState)},
         {},
         {"setting mode to [0x05]DOC_VIEW with param: 7... "}},
        {"pad set mode \"dialog\" 1", "0", {F(1, {{2, 10}, {3, 1}}), F(kGetState)}},
        // The pad refuses the bootloader mode.
        {"pad set mode \"boot\"",
         "1",
         {F(1, {{2, 11}})},
         {},
         {"p_context.DefaultPadCom.SetMode failed: res = [27]RETVAL_SWITCHMODE_NOT_ALLOWED"}},
    });
    // The last accepted row set dialog, which is 10; the refused boot request must leave that in
    // place.
    EXPECT_EQ(SimValue("mode"), 10u);
}

TEST_F(PadModeCommands, UnknownModesListWhatEachFormOffers)
{
    // The empty request list shows that an unknown name is turned down before anything is sent.
    // The comparison after it relies on the log holding this run's lines only, since leftovers
    // would appear as repeated entries.
    Run({{"pad set mode \"sign\"", "1", {}, {}, {"mode: \"sign\" unknown possible modes are:"}}});
    EXPECT_EQ(ListedModes(kModesOneParameter), kModesOneParameter);
    Run({{"pad set mode 255", "1", {}, {}, {"mode: \"\" unknown possible modes are:"}}});
    EXPECT_EQ(ListedModes(kModesOneParameter), kModesOneParameter);
    Run({{"pad set mode \"PAD_OPEN_SIGN\"", "1", {}, {}, {"mode: \"PAD_OPEN_SIGN\" unknown possible modes are:"}}});
    Run({{"pad set mode \"x\" 1", "1", {}, {}, {"mode: \"x\" unknown possible modes are:"}}});
    // "[11]boot" and "[12]suspend" are spelled alike in both lists, so lines left from the runs
    // with one parameter would be counted here too.
    EXPECT_EQ(ListedModes(kModesTwoParameters), kModesTwoParameters);
    Run({{"pad set mode 255 1", "1", {}, {}, {"mode: \"\" unknown possible modes are:"}}});
    // Mode 0 at the end confirms from the pad's side that none of these scripts changed it.
    EXPECT_EQ(SimValue("mode"), 0u);
}

TEST_F(PadModeCommands, HelloWithNoneToSixBytes)
{
    // The values fill the request from byte 2 onwards, up to byte 7 for six of them. In the last
    // row the pad does receive the request, and only its answer code, 43, makes the script return
    // 1.
    Run({
        {"pad say hello", "0", {F(200)}},
        {"pad say hello 1", "0", {F(200, {{2, 1}})}},
        {"pad say hello 1 2 3", "0", {F(200, {{2, 1}, {3, 2}, {4, 3}})}},
        {"pad say hello 1 2 3 4 5 255", "0", {F(200, 2, {1, 2, 3, 4, 5, 255})}},
        {"pad say hello 9",
         "1",
         {F(200, {{2, 9}})},
         {},
         {"p_context.DefaultPadCom.SayHello failed: res = [43]RETVAL_GENERAL_FAILURE"},
         Answer(200, 43)},
    });
}

TEST_F(PadModeCommands, DocumentHashBlocks)
{
    // Sixteen blocks of two bytes give the 32 bytes 0x00 to 0x1F, exactly the limit. Appending
    // "-2021" below makes 34 bytes, the count named in the message.
    const std::string blocks16 = "0001-0203-0405-0607-0809-0A0B-0C0D-0E0F-1011-1213-1415-1617-1819-1A1B-1C1D-1E1F";
    TBytes hash32;
    for (int i = 0; i < 32; ++i)
        hash32.push_back(static_cast<std::uint8_t>(i));
    // Blocks may be parted by a dash or a space, and the hash bytes start at byte 7 of the
    // request. The format and length errors leave the request list empty, while code 41 comes from
    // the pad after it has received the hash.
    Run({
        {"pad set final doc hash \"0123-4567-89AB\"", "0", {F(21, 7, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB})}},
        {"pad set preliminary doc hash \"0123 4567\"", "0", {F(20, 7, {0x01, 0x23, 0x45, 0x67})}},
        {"pad set final doc hash \"\"", "0", {F(21)}},
        {"pad set final doc hash \"" + blocks16 + "\"", "0", {F(21, 7, hash32)}},
        {"pad set final doc hash \"0123-456\"",
         "1",
         {},
         {},
         {"\"0123-456\" not valid. It has to have 4 digits in each block: 1234-5678-9ABC"}},
        // More than the pad keeps is refused whole.
        {"pad set preliminary doc hash \"" + blocks16 + "-2021\"",
         "1",
         {},
         {},
         {"\"" + blocks16 + "-2021\" not valid. The hash has 34 bytes, the pad keeps at most 32"}},
        {"pad set final doc hash \"0123\"",
         "1",
         {F(21, 7, {0x01, 0x23})},
         {},
         {"DefaultPadCom.SetFinalDocHash failed: res = [41]RETVAL_INVALID_VALUE"},
         Answer(21, 41)},
    });
    // A block that is no hexadecimal number ends the script.
    const std::uint32_t handle = k.Exec("pad set final doc hash \"01G3\"");
    // The exception is looked up by this handle, so a zero handle has to stop the test first. The
    // script ends without a result text, which is why it is not a table row.
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(k.Exception(handle).name, "EConvertError");
}

TEST_F(PadModeCommands, SettingsAndLocks)
{
    // Left, top, width and height take two bytes each from byte 2. Only the width of 300 needs its
    // high byte, so the row with width 0 can list single low bytes instead.
    TBytes rect = F(101);
    Put16(rect, 2, 10);
    Put16(rect, 4, 20);
    Put16(rect, 6, 300);
    Put16(rect, 8, 100);
    TBytes invalidation = F(255);
    // The end is exclusive: bytes 2 to 51 are filled, leaving byte 52 for the checksum.
    std::fill(invalidation.begin() + 2, invalidation.begin() + 52, 0xA5);
    std::uint8_t crc = 0;
    // An 8-bit CRC with polynomial 0x07, start value 0 and the highest bit first. It covers the
    // command byte at 1 and the filled bytes 2 to 50, but not byte 51; changing either bound gives
    // a different checksum and fails the invalidate row.
    for (std::size_t i = 1; i <= 50; ++i) {
        crc ^= invalidation[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    invalidation[52] = crc;
    // Order matters here: 60 is persisted before the refused 5 and the reset, and the admin key
    // "abc" is set before the unlocks that match or miss it.
    Run({
        {"pad set brightness 60", "0", {F(120, {{2, 60}})}},
        {"pad persist brightness", "0", {F(122)}},
        {"pad set brightness 5",
         "1",
         {F(120, {{2, 5}})},
         {},
         {"DefaultPadCom.SetBrightness failed: res = [41]RETVAL_INVALID_VALUE"}},
        {"pad reset brightness", "0", {F(121)}},
        {"pad get brightness minimum", "0", {F(123)}, {{"result", "10"}}},
        // The value the pad answered stands also after a failure.
        {"pad get brightness minimum",
         "1",
         {F(123)},
         {{"result", "10"}},
         {"DefaultPadCom.GetMinimalBrightness failed: res = [43]RETVAL_GENERAL_FAILURE"},
         Answer(123, 43)},
        {"pad memory clear", "0", {F(112)}},
        {"pad persist rotation state", "0", {F(23)}},
        {"pad set rotate 1", "0", {F(4, {{2, 1}}), F(kGetState)}},
        {"pad set rotation button visible 0", "0", {F(13)}},
        {"pad set battery state 1", "0", {F(14, {{2, 1}})}},
        {"pad set button enabled state 3 1", "0", {F(212, {{2, 3}, {3, 1}})}},
        {"pad set page text \"1 / 12\"", "0", {F(70, 2, Bytes("1 / 12"))}},
        {"pad calibrate", "0", {F(3)}},
        {"pad enable drawing 1", "0", {F(2, {{2, 1}})}},
        {"pad create sign rect 10 20 300 100", "0", {rect}},
        {"pad create sign rect 10 20 0 100",
         "1",
         {F(101, {{2, 10}, {4, 20}, {8, 100}})},
         {},
         {"p_context.DefaultPadCom.CreateSignatureRect failed: res = [41]RETVAL_INVALID_VALUE"}},
        {"pad set admin key \"abc\"", "0", {F(22, 7, Bytes("abc"))}},
        {"pad unlock \"abc\"", "0", {F(40, 7, Bytes("abc"))}},
        {"pad unlock \"abd\"",
         "1",
         {F(40, 7, Bytes("abd"))},
         {},
         {"p_context.DefaultPadCom.Unlock failed: res = [17]RETVAL_WRONG_ADMINKEY"}},
        {"pad invalidate", "0", {invalidation}},
        {"pad reset", "0", {F(252)}, {}, {"resetting pad..."}},
    });
    // Still 60, so neither the refused brightness nor the later reset touched the persisted value.
    EXPECT_EQ(SimValue("persisted_brightness"), 60u);
    EXPECT_EQ(SimValue("rotation_button_enabled"), 0u);
    EXPECT_EQ(SimValue("battery_state"), 1u);
    EXPECT_EQ(SimValue("firmware_valid"), 0u);
}

TEST_F(PadModeCommands, TransportProtocolGoesToTheDevice)
{
    // These rows expect no feature request at all, so the simulator's own value is read afterwards
    // to show that the setting arrived and that the refused 2 left it at 1.
    Run({
        {"pad set used transport protocol 1", "0", {}},
        {"pad get used transport protocol", "0", {}, {{"result", "1"}}},
        {"pad set used transport protocol 2", "1", {}, {}, {"the new protocol is unknown: 2"}},
    });
    EXPECT_EQ(SimValue("transport_protocol"), 1u);
    // Going to 0 first makes the final check meaningful: 257 is 0x101, and only its low byte can
    // bring the value back to 1.
    Run({
        {"pad set used transport protocol 0", "0", {}},
        {"pad set used transport protocol 257", "0", {}},
    });
    EXPECT_EQ(SimValue("transport_protocol"), 1u);
}

TEST_F(PadModeCommands, CaptureAndCalibration)
{
    // Left, top, right and bottom are 32-bit values at bytes 2, 6, 10 and 14.
    TBytes calibration = F(111);
    Put32(calibration, 2, 10);
    Put32(calibration, 6, 20);
    Put32(calibration, 10, 790);
    Put32(calibration, 14, 460);
    // The second read must return what the row before it wrote, in place of the initial 0 to 4095
    // range. For the pressure resolution, byte 2 tells a read (6) from a write (5), and a write
    // puts the value in byte 3.
    Run({
        {"pad touch calibration data get",
         "0",
         {F(110)},
         {{"result.Left", "0"}, {"result.Top", "0"}, {"result.Right", "4095"}, {"result.Bottom", "4095"}}},
        {"pad touch calibration data set 10 20 790 460", "0", {calibration}},
        {"pad touch calibration data get",
         "0",
         {F(110)},
         {{"result.Left", "10"}, {"result.Top", "20"}, {"result.Right", "790"}, {"result.Bottom", "460"}}},
        {"pad touch calibration data get",
         "1",
         {F(110)},
         {{"result.Left", "10"}, {"result.Bottom", "460"}},
         {"DefaultPadCom.TouchCalibrationDataGet failed: res = [43]RETVAL_GENERAL_FAILURE"},
         Answer(110, 43)},
        {"pad touch pressure resolution get", "0", {F(250, {{2, 6}})}, {{"result", "2"}}},
        {"pad touch pressure resolution set 3 \"\"", "0", {F(40), F(250, {{2, 5}, {3, 3}})}},
        {"pad touch pressure resolution get", "0", {F(250, {{2, 6}})}, {{"result", "3"}}},
        {"pad get user input", "0", {F(57)}, {{"result", "7"}}, {}, Value("user_input", 7)},
        // A failed read writes 0.
        {"pad get user input",
         "1",
         {F(57)},
         {{"result", "0"}},
         {"DefaultPadCom.GetUserInput failed: res = [43]RETVAL_GENERAL_FAILURE"},
         Answer(57, 43)},
        {"$simple $kept = \"kept\"; pad get bitmap param",
         "0",
         {F(18)},
         {{"result", "kept"}},
         {"BitmapParam: width: 640 height: 200"}},
    });

    // A wrong admin key: the unlock fails, the resolution is still sent.
    ASSERT_EQ(PadCommandTest::Run("pad set admin key \"abc\""), "0");
    // The script returns 1 because of the unlock alone; the second request is accepted.
    Run({{"pad touch pressure resolution set 1 \"wrong\"",
          "1",
          {F(40, 7, Bytes("wrong")), F(250, {{2, 5}, {3, 1}})},
          {},
          {"DefaultPadCom.Unlock failed: res = [17]RETVAL_WRONG_ADMINKEY"}}});
    // The earlier table left 3 here, so 1 proves that the write took effect despite the failed
    // result.
    EXPECT_EQ(SimValue("touch_resolution"), 1u);
}

TEST_F(PadModeCommands, SignatureTakingOpensAndClosesItsFile)
{
    // Both files begin with three bytes of old content, so that emptying them on start can be seen
    // at the end.
    TTempFile first("kestrun_signature_1.bin", "old");
    TTempFile second("kestrun_signature_2.bin", "old");
    // Start asks the pad for its bitmap parameters, while stop sends nothing. A stop also returns
    // 0 after a start that failed on that request.
    Run({
        {"pad signature taking start \"" + first.Path() + "\"", "0", {F(18)}, {}, {"Starting signature taking..."}},
        // A second start replaces the first file.
        {"pad signature taking start \"" + second.Path() + "\"", "0", {F(18)}},
        {"pad signature taking stop", "0", {}, {}, {"Stopping signature taking..."}},
        // Nothing is held any more: a stop closes nothing.
        {"pad signature taking stop", "0", {}},
        {"pad signature taking start \"" + first.Path() + "\"",
         "1",
         {F(18)},
         {},
         {"DefaultPadCom.GetBitmapParam failed: res = [43]RETVAL_GENERAL_FAILURE"},
         Answer(18, 43)},
        {"pad signature taking stop", "0", {}},
    });
    // No signature data arrives in this test, so a size of 0 rather than 3 shows that each start
    // emptied its file.
    EXPECT_EQ(std::filesystem::file_size(first.Path()), 0u);
    EXPECT_EQ(std::filesystem::file_size(second.Path()), 0u);
}

} // namespace
} // namespace e2e
