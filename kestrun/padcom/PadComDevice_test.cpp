// TPadCom's device, state, settings, key and touch commands against the
// pad simulator: request bytes, answers and failures.

#include "padcom/PadCom.h"

#include "base/Text.h"
#include "testing/SimPadCom.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrun;
using kestrun::testing::SimPadComTest;

namespace {

// The fixture adds nothing of its own. The simulator handle, the connected pad, the log and
// helpers such as ScriptResult, LastFeature and LastLine all come from SimPadComTest.
class PadComDevice : public SimPadComTest {};

// One row pairs a call with the bytes its last feature report must hold. Only the non-zero bytes
// are listed; Expected fills the rest with zeros, so a stray byte anywhere in the report also
// fails the row.
struct RequestCase {
    const char* name;
    std::function<std::uint8_t(TPadCom&)> call;
    // Offset and value. Offsets count from the start of the 65-byte report and must stay below 65,
    // because Expected writes them without a range check.
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes; // byte 1 is the command
};

// Builds the full 65-byte report for a row. For SetBatteryState(4) the pairs {1, 14} and {2, 4}
// give 0, 14, 4 and then 62 zeros.
std::vector<std::uint8_t> Expected(const RequestCase& c)
{
    std::vector<std::uint8_t> report(65, 0);
    for (auto [at, value] : c.bytes)
        report[at] = value;
    return report;
}

TEST_F(PadComDevice, RequestBytesAndSuccess)
{
    // Targets for the calls that return values. The lambdas hold references to them, so they must
    // outlive the table; their contents are not checked in this test.
    std::uint32_t u32 = 0;
    std::uint16_t u16a = 0, u16b = 0;
    std::uint8_t u8 = 0;
    std::u16string text;
    // clang-format off
    const RequestCase cases[] = {
        {"GetSerialNumber", [&](TPadCom& p) { return p.GetSerialNumber(text); }, {{1, 16}}},
        {"GetBitmapParam", [&](TPadCom& p) { return p.GetBitmapParam(u16a, u16b); }, {{1, 18}}},
        {"GetFreeRamSpace", [&](TPadCom& p) { return p.GetFreeRamSpace(u32); }, {{1, 80}}},
        {"GetUserInput", [&](TPadCom& p) { return p.GetUserInput(u8); }, {{1, 57}}},
        {"SayHello", [&](TPadCom& p) { const std::uint8_t d[] = {1, 2, 3}; return p.SayHello(d, 2); },
         {{1, 200}, {2, 1}, {3, 2}}},
        {"SetMode", [&](TPadCom& p) { return p.SetMode(10, 7); }, {{1, 39}}}, // the last report is the poll
        {"PersistRotationState", [&](TPadCom& p) { return p.PersistRotationState(); }, {{1, 23}}},
        {"EnableDrawing", [&](TPadCom& p) { return p.EnableDrawing(1); }, {{1, 2}, {2, 1}}},
        {"Calibrate", [&](TPadCom& p) { return p.Calibrate(); }, {{1, 3}}},
        {"SetBatteryState", [&](TPadCom& p) { return p.SetBatteryState(4); }, {{1, 14}, {2, 4}}},
        {"SetRotationButtonEnabled", [&](TPadCom& p) { return p.SetRotationButtonEnabled(1); }, {{1, 13}, {2, 1}}},
        {"SetButtonEnabledState", [&](TPadCom& p) { return p.SetButtonEnabledState(7, 1); },
         {{1, 212}, {2, 7}, {3, 1}}},
        {"CreateSignatureRect",
         [&](TPadCom& p) { return p.CreateSignatureRect(0x0102, 0x0304, 0x0506, 0x0708, 0x0A0B0C0D); },
         {{1, 101}, {2, 2}, {3, 1}, {4, 4}, {5, 3}, {6, 6}, {7, 5}, {8, 8}, {9, 7}, {10, 0x0D}, {11, 0x0C},
          {12, 0x0B}, {13, 0x0A}}},
        {"SetPageNumStr", [&](TPadCom& p) { return p.SetPageNumStr(u"Page 1 of 2 and more text"); },
         [] {
             // The text passed in has 25 characters, but the report may carry only the first 20,
             // at bytes 2 to 21. Byte 22 and those after it must stay zero.
             std::vector<std::pair<std::size_t, std::uint8_t>> b{{1, 70}};
             std::string t = "Page 1 of 2 and more";
             for (std::size_t i = 0; i < t.size(); ++i)
                 b.push_back({2 + i, static_cast<std::uint8_t>(t[i])});
             return b;
         }()},
        {"WriteRtc", [&](TPadCom& p) { return p.WriteRtc(2031, 12, 24, 3, 18, 45, 9); },
         {{1, 11}, {7, 0x09}, {8, 0x45}, {9, 0x18}, {10, 3}, {11, 0x24}, {12, 0x12}, {13, 0x31}}},
        {"SetBrightness", [&](TPadCom& p) { return p.SetBrightness(55); }, {{1, 120}, {2, 55}}},
        {"PersistBrighness", [&](TPadCom& p) { return p.PersistBrighness(); }, {{1, 122}}},
        {"ResetBrightness", [&](TPadCom& p) { return p.ResetBrightness(); }, {{1, 121}}},
        {"GetMinimalBrightness", [&](TPadCom& p) { return p.GetMinimalBrightness(u8); }, {{1, 123}}},
        {"SetFinalDocHash", [&](TPadCom& p) { std::vector<std::uint8_t> h(40, 0xAA); return p.SetFinalDocHash(h); },
         [] {
             std::vector<std::pair<std::size_t, std::uint8_t>> b{{1, 21}};
             // The call passes 40 bytes and 32 are expected, at bytes 7 to 38. The hash of two
             // bytes in the next row shows the other side: a short hash is accepted and the rest
             // of its field stays zero.
             for (std::size_t i = 0; i < 32; ++i)
                 b.push_back({7 + i, 0xAA});
             return b;
         }()},
        {"SetPreliminaryDocHash", [&](TPadCom& p) { const std::uint8_t h[] = {5, 6}; return p.SetPreliminaryDocHash(h); },
         {{1, 20}, {7, 5}, {8, 6}}},
        {"TouchResolutionSet", [&](TPadCom& p) { return p.TouchResolutionSet(3); }, {{1, 250}, {2, 5}, {3, 3}}},
        {"TouchResolutionGet", [&](TPadCom& p) { return p.TouchResolutionGet(u8); }, {{1, 250}, {2, 6}}},
        {"TouchCalibrationDataSet", [&](TPadCom& p) { return p.TouchCalibrationDataSet(1, 2, 300, 400); },
         {{1, 111}, {2, 1}, {6, 2}, {10, 0x2C}, {11, 1}, {14, 0x90}, {15, 1}}},
        {"TouchCalibrationDataGet", [&](TPadCom& p) { std::uint32_t a, b, c, d; return p.TouchCalibrationDataGet(a, b, c, d); },
         {{1, 110}}},
        {"GetUsedTransportProtocol", [&](TPadCom& p) { return p.GetUsedTransportProtocol(u8); }, {{1, 224}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name
        // tells which row it was.
        EXPECT_EQ(c.call(*pad), 0) << c.name;
        // This has to follow the call directly, since it looks at the latest report only. A method
        // that sends several reports is therefore judged here by its last one.
        EXPECT_EQ(LastFeature(), Expected(c)) << c.name;
    }
    // SetMode's own report before its poll.
    auto features = Entries(QELSIM_LOG_FEATURE);
    // The loop never clears the log, so the report from the SetMode(10, 7) row is still in it. It
    // is found by command 1 with the two arguments in bytes 2 and 3.
    bool found = false;
    for (const auto& f : features)
        found = found || (f.data[1] == 1 && f.data[2] == 10 && f.data[3] == 7);
    EXPECT_TRUE(found);
}

// Scripts result 41 for one command at a time and checks that the method hands it back unchanged
// and logs its own text followed by the number and name of the result.
TEST_F(PadComDevice, FailureTextsCarryTheResultText)
{
    struct Case {
        // The command number the scripted result is attached to. It is the same number the method
        // puts in byte 1 of its request, so a wrong one would leave the call succeeding.
        int command;
        std::function<std::uint8_t(TPadCom&)> call;
        // The text without prefix and result. The wording differs between methods: GetSerialNumber
        // and GetFreeRamSpace log no method name in brackets, so each row spells its text out.
        std::u16string text;
    };
    std::uint8_t u8 = 0;
    std::uint32_t u32 = 0;
    // clang-format off
    const Case cases[] = {
        {16, [&](TPadCom& p) { std::u16string s; return p.GetSerialNumber(s); }, u"SetFeature failed retval = "},
        {200, [&](TPadCom& p) { return p.SayHello({}, 0); }, u"[SayHello] SetFeature failed retval = "},
        {4, [&](TPadCom& p) { return p.SetRotated(1); }, u"[SetRotated] SetFeature failed retval = "},
        {23, [&](TPadCom& p) { return p.PersistRotationState(); }, u"[PersistRotationState] SetFeature failed retval = "},
        {2, [&](TPadCom& p) { return p.EnableDrawing(0); }, u"[EnableDrawing] SetFeature failed retval = "},
        {12, [&](TPadCom& p) {
             std::uint32_t y;
             std::uint8_t a, b, c, d, e, f;
             return p.ReadRtc(y, a, b, c, d, e, f);
         }, u"[ReadRtc] SetFeature failed retval = "},
        {120, [&](TPadCom& p) { return p.SetBrightness(50); }, u"[SetBrightness] SetFeature failed retval = "},
        {123, [&](TPadCom& p) { return p.GetMinimalBrightness(u8); }, u"[GetMinimalBrightness] SetFeature failed retval = "},
        {22, [&](TPadCom& p) { return p.SetAdminKey(u"k"); }, u"[SetAdminKey] SetFeature failed retval = "},
        {40, [&](TPadCom& p) { return p.Unlock(u"k"); }, u"[Unlock] SetFeature failed retval = "},
        {20, [&](TPadCom& p) { return p.SetPreliminaryDocHash({}); }, u"[SetPreliminaryDocHash] SetFeature failed retval = "},
        {250, [&](TPadCom& p) { return p.TouchResolutionGet(u8); }, u"[TouchResolutionGet] SetFeature failed retval = "},
        {80, [&](TPadCom& p) { return p.GetFreeRamSpace(u32); }, u"SetFeature failed retval = "},
        {224, [&](TPadCom& p) { return p.GetUsedTransportProtocol(u8); }, u"[GetUsedTransportProtocol] SetFeature failed retval = "},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The result must be scripted before the call, as the request is answered within it.
        ScriptResult(c.command, 41);
        EXPECT_EQ(c.call(*pad), 41) << c.command;
        EXPECT_EQ(LastLine(), kPrefix + c.text + u"[41]RETVAL_INVALID_VALUE") << c.command;
    }
    // No answer at all: 255.
    qelsim_feature_script silent{17, 0, 0, 0, 3, 0, 0, -1, 1};
    ScriptFeature(silent);
    std::uint32_t a, b, c, d;
    std::u16string t;
    EXPECT_EQ(pad->GetVersion(a, b, c, d, t), 255);
    // The pause count is part of the expected behaviour, so changing how often an unanswered
    // request is waited for needs a change here as well.
    EXPECT_EQ(pad->Pauses().size(), 3u);
}

// Reads the normal version first, then sets its first number to zero, which makes GetVersion
// choose the numbers by product id.
TEST_F(PadComDevice, VersionAndItsFallbackByProductId)
{
    std::uint32_t n[4] = {};
    std::u16string text;
    ASSERT_EQ(pad->GetVersion(n[0], n[1], n[2], n[3], text), 0);
    EXPECT_EQ((std::vector<std::uint32_t>{n[0], n[1], n[2], n[3]}), (std::vector<std::uint32_t>{5, 1, 0, 3}));
    EXPECT_EQ(text, u"S");

    struct Case {
        std::uint32_t productId;
        std::vector<std::uint32_t> want;
        std::u16string text;
    };
    // The 0x200x ids have fixed replacement versions marked "E", while 0xFE12 and 1 give zeros and
    // "?". An id outside the list, such as 0x1234, keeps what the pad sent: 5, 1, 0, 3 with the
    // first number zeroed is 0, 1, 0, 3, still marked "S".
    const Case cases[] = {
        {0x2000, {1, 40, 1, 1}, u"E"}, {0x2001, {3, 11, 1, 1}, u"E"}, {0x2002, {3, 12, 1, 1}, u"E"},
        {0xFE12, {0, 0, 0, 0}, u"?"},  {1, {0, 0, 0, 0}, u"?"},       {0x1234, {0, 1, 0, 3}, u"S"},
    };
    for (const auto& c : cases) {
        qelsim_identity id{};
        // Starting from the default identity means that only the product id differs between rows.
        sim.qelsim_default_identity(&id);
        id.product_id = c.productId;
        ASSERT_EQ(sim.qelsim_set_identity(handle, &id), 0);
        Connect();
        // Without this zero the pad would report a usable version and the product id would play no
        // part.
        ASSERT_EQ(sim.qelsim_set_value(handle, "version1", 0), 0);
        ASSERT_EQ(pad->GetVersion(n[0], n[1], n[2], n[3], text), 0);
        EXPECT_EQ((std::vector<std::uint32_t>{n[0], n[1], n[2], n[3]}), c.want) << c.productId;
        EXPECT_EQ(text, c.text) << c.productId;
    }
}

// A serial of 20 letters comes back as its first nine, and one of three letters comes back without
// padding.
TEST_F(PadComDevice, SerialNumberIsCutToNineCharactersAndItsLength)
{
    struct Case {
        const char* serial;
        std::u16string want;
    };
    const Case cases[] = {{"ABCDEFGHIJKLMNOPQRST", u"ABCDEFGHI"}, {"XYZ", u"XYZ"}};
    for (const auto& c : cases) {
        qelsim_identity id{};
        sim.qelsim_default_identity(&id);
        id.serial = c.serial;
        ASSERT_EQ(sim.qelsim_set_identity(handle, &id), 0);
        std::u16string serial;
        ASSERT_EQ(pad->GetSerialNumber(serial), 0);
        EXPECT_EQ(serial, c.want);
    }
    // An empty serial is asked for once more.
    qelsim_identity id{};
    sim.qelsim_default_identity(&id);
    id.serial = "";
    ASSERT_EQ(sim.qelsim_set_identity(handle, &id), 0);
    // Clearing the log here makes the count at the end cover this one call and not the reads in
    // the loop above.
    ASSERT_EQ(sim.qelsim_log_clear(handle), 0);
    // The old content shows that an empty serial really overwrites the caller's string instead of
    // leaving it alone.
    std::u16string serial = u"old";
    // An empty serial is not an error: after the repeat the call still returns 0.
    EXPECT_EQ(pad->GetSerialNumber(serial), 0);
    EXPECT_EQ(serial, u"");
    // The first request and exactly one repeat.
    EXPECT_EQ(Entries(QELSIM_LOG_FEATURE).size(), 2u);
}

// SetMode and SetRotated send their request and then read the state until the new value shows. The
// simulator's delay values set how many reads still show the old one, and the recorded pauses
// reveal how many polls were made.
TEST_F(PadComDevice, ModeAndRotationPolls)
{
    ASSERT_EQ(sim.qelsim_set_value(handle, "mode_delay_reads", 2), 0);
    EXPECT_EQ(pad->SetMode(10), 0);
    // Two reads show the old mode and the third shows 10, so there is one pause of 100 after each
    // of the first two.
    EXPECT_EQ(pad->Pauses(), (std::vector<std::uint32_t>{100, 100}));
    TPadState state;
    ASSERT_EQ(pad->GetState(state), 0);
    EXPECT_TRUE(state.Valid);
    EXPECT_EQ(state.Mode, 10);

    // Pauses accumulate across calls, so they are cleared before each new expectation.
    pad->ClearPauses();
    ASSERT_EQ(sim.qelsim_set_value(handle, "mode_delay_reads", 5), 0);
    // The third argument limits the polls. Three polls cannot outlast a delay of five reads, so
    // the call gives up with 255 after two pauses; no pause follows the last poll.
    EXPECT_EQ(pad->SetMode(5, 0, 3), 255);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"[SetMode] timeout = 0");
    EXPECT_EQ(pad->Pauses(), (std::vector<std::uint32_t>{100, 100}));
    EXPECT_EQ(pad->SetMode(5, 0, 0), 255);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"[SetMode] timeout = 0");
    // A negative limit also returns 255 but logs nothing. LastLine would still show the previous
    // timeout, so the number of lines is compared instead.
    std::size_t lines = logger->Lines().size();
    EXPECT_EQ(pad->SetMode(5, 0, -1), 255);
    EXPECT_EQ(logger->Lines().size(), lines);

    pad->ClearPauses();
    ASSERT_EQ(sim.qelsim_set_value(handle, "rotation_delay_reads", 1), 0);
    EXPECT_EQ(pad->SetRotated(1), 0);
    // Rotation waits 200 between polls where the mode waits 100.
    EXPECT_EQ(pad->Pauses(), (std::vector<std::uint32_t>{200}));
    pad->ClearPauses();
    ASSERT_EQ(sim.qelsim_set_value(handle, "rotation_delay_reads", 50), 0);
    EXPECT_EQ(pad->SetRotated(0), 255);
    EXPECT_EQ(pad->Pauses().size(), 9u); // ten polls
    // The logged name is SetOrientation although the method is SetRotated, which matters when
    // searching a log.
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"[SetOrientation] timeout = 0");

    // A failing state read ends the poll with its result.
    ASSERT_EQ(sim.qelsim_set_value(handle, "mode_delay_reads", 0), 0);
    // Command 39 is the state read, not the mode request, so SetMode's own report succeeds and the
    // first poll fails. The caller gets 43 rather than the 255 of a timeout.
    ScriptResult(39, 43);
    EXPECT_EQ(pad->SetMode(3), 43);
    EXPECT_TRUE(Logged(u"GetState failed retval = [43]RETVAL_GENERAL_FAILURE"));
}

// A caller's array shorter than the state block receives just the front of it, without an error.
TEST_F(PadComDevice, StateBlockIsCopiedClippedToTheCallersArray)
{
    // Four different bytes make a wrong byte order visible when the flags are read back.
    ASSERT_EQ(sim.qelsim_set_value(handle, "error_flags", 0x01020304), 0);
    ASSERT_EQ(sim.qelsim_set_value(handle, "mode", 7), 0);
    std::array<std::uint8_t, 12> small{};
    EXPECT_EQ(pad->GetState(TByteSpan(small)), 0);
    // Byte 9 of the block holds the mode.
    EXPECT_EQ(small[9], 7);
    TPadState state;
    ASSERT_EQ(pad->GetState(state), 0);
    EXPECT_EQ(state.ErrorFlags, 0x01020304u);
    EXPECT_EQ(state.Brightness, 80u);
}

TEST_F(PadComDevice, ClockRoundTripAndRefusedYears)
{
    ASSERT_EQ(pad->WriteRtc(2042, 6, 15, 0, 12, 30, 0), 0);
    std::uint32_t year = 0;
    std::uint8_t month, day, dow, hour, minute, second;
    ASSERT_EQ(pad->ReadRtc(year, month, day, dow, hour, minute, second), 0);
    EXPECT_EQ(year, 2042u);
    EXPECT_EQ(month, 6);
    EXPECT_EQ(day, 15);
    EXPECT_EQ(hour, 12);
    EXPECT_EQ(minute, 30);
    // The simulated clock may tick between the write and the read, so second 1 is accepted as well
    // as 0.
    EXPECT_LE(second, 1);

    // With an empty log, the check after both refusals proves that a year outside 2000 to 2099 is
    // turned down before anything is sent.
    ASSERT_EQ(sim.qelsim_log_clear(handle), 0);
    EXPECT_EQ(pad->WriteRtc(1999, 1, 1, 0, 0, 0, 0), 255);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"[WriteRtc] Year must be at least 2000: 1999");
    EXPECT_EQ(pad->WriteRtc(2100, 1, 1, 0, 0, 0, 0), 255);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"[WriteRtc] Year must be at most 2099: 2100");
    EXPECT_TRUE(Entries(QELSIM_LOG_FEATURE).empty());
    // The pad refuses an impossible date.
    EXPECT_EQ(pad->WriteRtc(2023, 2, 30, 0, 0, 0, 0), 41);
    // The result is 41 and not 255: only the year is checked before sending, so this date reaches
    // the pad and its own answer comes back.
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"[WriteRtc] SetFeature failed retval = [41]RETVAL_INVALID_VALUE");
}

// The block is 62 bytes: 32 for the key, 10 for the serial and 20 for the group. The key passed in
// has 40 bytes, of which the first 32 are used.
TEST_F(PadComDevice, SetAesKeyWritesTheKeyBlockIntoSectorZero)
{
    std::vector<std::uint8_t> aes(40, 0x11), serial{'S', 'N', '1'}, group(20, 0x22);
    ASSERT_EQ(pad->SetAesKey(aes, serial, group, u""), 0);
    auto block = Memory(QELSIM_MEMORY_FLASH, 0, 64);
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 32), std::vector<std::uint8_t>(32, 0x11));
    EXPECT_EQ(block[32], 'S');
    // The serial has three characters, so its field is zero from byte 35 on.
    EXPECT_EQ(block[35], 0);
    EXPECT_EQ(block[42], 0x22);
    EXPECT_EQ(block[62], 0xFF); // 62 bytes written
    TPadState state;
    ASSERT_EQ(pad->GetState(state), 0);
    EXPECT_EQ(state.AesContextSet, 1u);

    // With an admin key and a locked pad the wrong key stops at the unlock.
    ASSERT_EQ(pad->SetAdminKey(u"secret"), 0);
    // The reset after setting the admin key is what leaves the pad locked. Without it, the wrong
    // key below would not be put to the test.
    ASSERT_EQ(pad->ResetFirmWare(), 0);
    EXPECT_EQ(pad->SetAesKey(aes, serial, group, u"wrong"), 17);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"[SetAesKey]Unlock failed: [17]RETVAL_WRONG_ADMINKEY");
    EXPECT_EQ(pad->SetAesKey(aes, serial, group, u"secret"), 0);

    // The right key passes the unlock, so failing command 36 shows the next step, which has its
    // own log text. Its result is returned as it is.
    ScriptResult(36, 43);
    EXPECT_EQ(pad->SetAesKey(aes, serial, group, u"secret"), 43);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"[SetAesKey]ClearTr failed: [43]RETVAL_GENERAL_FAILURE");
}

TEST_F(PadComDevice, TouchValuesFromInputReports)
{
    // These starting values are recognisable, so a read that should leave the outputs alone can be
    // told from one that writes them.
    std::uint8_t counter = 9;
    std::uint16_t v[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    // Captures by reference, so every read works on the same variables and values from an earlier
    // read persist.
    auto read140 = [&] { return pad->Get140TouchValues(counter, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]); };

    EXPECT_EQ(read140(), 255); // nothing queued
    EXPECT_TRUE(Logged(u"[Get140TouchValues] Device.ReadFile returned false"));

    std::vector<std::uint8_t> noData(21, 0);
    // A 255 in byte 1 means there is no sample. The call still returns 0, and the counter keeps
    // its 9.
    noData[1] = 255;
    ASSERT_EQ(sim.qelsim_inject_data(handle, 0, noData.data(), 21), 0);
    EXPECT_EQ(read140(), 0);
    EXPECT_EQ(counter, 9);

    std::vector<std::uint8_t> sample(21, 0);
    sample[1] = 2;
    sample[2] = 5;
    // Eight 16-bit values start at byte 3, low byte first. The last one has its low byte at 3 + 2
    // * 7 = 17, which is set to 8 and read back as v[7].
    for (int i = 0; i < 8; ++i)
        sample[3 + 2 * i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_EQ(sim.qelsim_inject_data(handle, 0, sample.data(), 21), 0);
    EXPECT_EQ(read140(), 0);
    EXPECT_EQ(counter, 5);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[7], 8);

    std::vector<std::uint8_t> other(21, 0);
    other[1] = 3;
    ASSERT_EQ(sim.qelsim_inject_data(handle, 0, other.data(), 21), 0);
    EXPECT_EQ(read140(), 255);
    EXPECT_TRUE(Logged(u"[Get140TouchValues] unknown data received"));

    TTouchValues record{};
    std::vector<std::uint8_t> full(65, 0);
    // The record starts at byte 1 of the report, so byte 1 lands in record[0] and byte 62 in
    // record[61].
    full[1] = 2;
    full[62] = 0x77;
    ASSERT_EQ(sim.qelsim_inject_data(handle, 0, full.data(), 65), 0);
    EXPECT_EQ(pad->GetTouchValues(record), 0);
    EXPECT_EQ(record[0], 2);
    EXPECT_EQ(record[61], 0x77);
    // GetTouchValues treats the same marker differently from Get140TouchValues: it returns 255 and
    // logs that no data came.
    full[1] = 255;
    ASSERT_EQ(sim.qelsim_inject_data(handle, 0, full.data(), 65), 0);
    EXPECT_EQ(pad->GetTouchValues(record), 255);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"[GetTouchValues] no data received");
    full[1] = 4;
    // The log text gives the length received, here 30, which tells a short report from a full one.
    ASSERT_EQ(sim.qelsim_inject_data(handle, 0, full.data(), 30), 0);
    EXPECT_EQ(pad->GetTouchValues(record), 255);
    EXPECT_TRUE(Logged(u"[GetTouchValues] unknown data received len = 30"));
}

// Setting the protocol uses command 225 in an output report, while reading it back is a feature
// request with command 224. Hence the separate log kind checked here.
TEST_F(PadComDevice, TransportProtocolGoesAsAnOutputReport)
{
    EXPECT_EQ(pad->SetUsedTransportProtocol(1), 0);
    auto outputs = Entries(QELSIM_LOG_OUTPUT_REPORT);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].data.size(), 65u);
    EXPECT_EQ(outputs[0].data[1], 225);
    EXPECT_EQ(outputs[0].data[2], 1);
    std::uint8_t protocol = 0;
    EXPECT_EQ(pad->GetUsedTransportProtocol(protocol), 0);
    EXPECT_EQ(protocol, 1);
    std::uint32_t vid = 0, pid = 0;
    EXPECT_EQ(pad->GetVID(vid), 0);
    EXPECT_EQ(pad->GetPID(pid), 0);
    EXPECT_EQ(vid, 0x2B9Au);
    EXPECT_EQ(pid, 0x2002u);
}

} // namespace
