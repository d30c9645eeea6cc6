// The special and dialog-script commands of the pad object against the
// simulated pad: the exact reports, the local refusals and the answers.

#include "testing/PadComSimFixture.h"

#include "base/Text.h"

#include <functional>
#include <numeric>

using namespace kestrun;
using kestrun::testing::PadComSimFixture;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Expected bytes of a dialog command that carries its script in the report itself. Four 0xFF bytes
// stand where the other execute commands put their script number, then come 2 and the script
// length. Counted from the start of the report, the length is byte 8 and the script begins at byte
// 9.
Bytes Inline(std::initializer_list<std::uint8_t> script)
{
    Bytes b{0, 0xFF, 0xFF, 0xFF, 0xFF, 2, static_cast<std::uint8_t>(script.size())};
    b.insert(b.end(), script);
    return b;
}

// Gives 0, 1, 2 and so on, so a lost or shifted byte shows up in a comparison.
Bytes Counting(std::size_t n)
{
    Bytes b(n);
    std::iota(b.begin(), b.end(), std::uint8_t(0));
    return b;
}

class SpecialAndDialog : public PadComSimFixture {
protected:
    // One command call and the report it must produce. The code that call returns is not looked at
    // by Check.
    struct Case {
        const char* what;
        std::function<std::uint8_t(TPadCom&)> call;
        std::uint8_t command;
        Bytes from2; // report bytes from 2 on
    };
    // Clearing the log first ties the report to this one call, and a second feature report would
    // fail the case as well. A failed ASSERT leaves only Check, so the loop goes on with the next
    // case, and the trace names the one that failed.
    void Check(const Case& c)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sim.qelsim_log_clear(handle), 0);
        c.call(*pad);
        auto features = Features();
        ASSERT_EQ(features.size(), 1u);
        EXPECT_EQ(features[0], Report(c.command, c.from2));
    }
};

} // namespace

// Multi-byte numbers are listed low byte first, so address 0x20000010 appears as 0x10, 0, 0, 0x20.
// Trailing zeros may be left out: {9, 1} covers the 32-bit value 1 of the debug switch.
TEST_F(SpecialAndDialog, SpecialCommandsSendTheirExactReports)
{
    // clang-format off
    const Case cases[] = {
        {"display frequency", [](TPadCom& p) { return p.SpecialSetDisplayFrequency(60); }, 250, {1, 60, 0, 0, 0}},
        {"force mode", [](TPadCom& p) { return p.SpecialForceMode(3); }, 250, {8, 3, 0, 0, 0}},
        {"debug on", [](TPadCom& p) { return p.SpecialSetDbgActive(true); }, 250, {9, 1}},
        {"debug off", [](TPadCom& p) { return p.SpecialSetDbgActive(false); }, 250, {9, 0}},
        {"pixel clock", [](TPadCom& p) { return p.SpecialSetPixelClockDivider(0x01020304); }, 250, {11, 4, 3, 2, 1}},
        {"ram read of 50",
         [](TPadCom& p) {
             // Takes the answer, which is not examined; the case is about the request.
             Bytes d;
             return p.SpecialRamRead(0x20000010, 50, d);
         },
         250,
         {16, 0x10, 0, 0, 0x20, 50}},
        {"ram write", [](TPadCom& p) { return p.SpecialRamWrite(0x20000010, {7, 8, 9}); }, 250,
         {17, 0x10, 0, 0, 0x20, 3, 7, 8, 9}},
        {"special command keeps 60 of 70 data bytes", [](TPadCom& p) { return p.SendSpecialCommand(7, Counting(70), false); },
         250, [] {
             // Sub-command 7 is followed by the values 0 to 59; 60 to 69 must not appear.
             Bytes b{7};
             auto d = Counting(60);
             b.insert(b.end(), d.begin(), d.end());
             return b;
         }()},
        {"to firmware", [](TPadCom& p) { return p.SpecialToFirmware({9, 8}, false); }, 250, {4, 9, 8}},
        {"preparer 1.x to 3.11", [](TPadCom& p) { return p.UpdatePreparer1xTo311(); }, 250, {4, 1}},
        {"preparer nvram", [](TPadCom& p) { return p.UpdatePreparerNvramCompatibilitySet(0x11223344); }, 250,
         {4, 2, 0x44, 0x33, 0x22, 0x11}},
        {"preparer serial", [](TPadCom& p) { return p.UpdatePreparerCheckSerial(); }, 250, {4, 3}},
    };
    // clang-format on
    for (const auto& c : cases)
        Check(c);
}

// After the 32-bit script number one byte tells the source: 0 for a file name, 1 for memory with
// two 32-bit numbers, 2 for script bytes in the report. The casts to uint8_t in the text case
// choose the overload with byte-sized numbers.
TEST_F(SpecialAndDialog, DialogCommandsSendTheirExactReports)
{
    // clang-format off
    const Case cases[] = {
        {"execute a file", [](TPadCom& p) { return p.DialogExecuteScript(5, u"dlg.bin"); }, 220,
         {0, 5, 0, 0, 0, 0, 'd', 'l', 'g', '.', 'b', 'i', 'n'}},
        {"execute a 19-character file", [](TPadCom& p) { return p.DialogExecuteScript(1, u"abcdefghijklmnopqrs"); },
         220, [] {
             // The letters a to s make 19 characters, the longest name accepted;
             // LocalRefusalsSendNothing tries 20.
             Bytes b{0, 1, 0, 0, 0, 0};
             for (char c = 'a'; c <= 's'; ++c)
                 b.push_back(static_cast<std::uint8_t>(c));
             return b;
         }()},
        {"execute from memory", [](TPadCom& p) { return p.DialogExecuteScriptFromMemory(7, 0x100, 0x200); }, 220,
         {0, 7, 0, 0, 0, 1, 0, 1, 0, 0, 0, 2, 0, 0}},
        {"last event",
         [](TPadCom& p) {
             std::int32_t e;
             return p.DialogGetLastEvent(e);
         },
         220,
         {1}},
        {"read data",
         [](TPadCom& p) {
             std::u16string t;
             return p.DialogReadData(0x0A, 0x0B, t);
         },
         220,
         {2, 0x0A, 0, 0, 0, 0x0B, 0, 0, 0}},
        {"last result",
         [](TPadCom& p) {
             TScriptExecutionResult r;
             return p.DialogGetLastScriptExecutionResult(r);
         },
         42,
         {}},
        {"write a number", [](TPadCom& p) { return p.DialogWriteData(1u, 2u, 3u); }, 220,
         Inline({1, 6, 2, 1, 0, 0, 0, 2, 2, 0, 0, 0, 2, 3, 0, 0, 0})},
        {"write a text", [](TPadCom& p) { return p.DialogWriteData(std::uint8_t(4), std::uint8_t(5), u"Hi"); }, 220,
         Inline({1, 6, 0, 4, 0, 5, 4, 0, 2, 'H', 'i'})},
        {"bitmap from the buffer", [](TPadCom& p) { return p.DialogSetBitmapFromBuffer(1, 2, 0x10, 0x20); }, 220,
         Inline({1, 6, 0, 1, 0, 2, 5, 0, 1, 2, 0x10, 0, 0, 0, 2, 0x20, 0, 0, 0})},
        {"font from the buffer", [](TPadCom& p) { return p.DialogSetFontBitmapFontFromBuffer(0x0102, 7, 0x10, 0x2000); },
         220,
         Inline({2, 0x18, 3, 0xF2, 1, 2, 1, 0, 7, 1, 2, 1, 6, 0, 1, 0, 0x10, 1, 0, 0x20, 4, 0, 0})},
        {"font from a stream", [](TPadCom& p) { return p.DialogSetFontBitmapFontFromStream(3, 4, 9); }, 220,
         Inline({2, 0x18, 3, 0xF2, 0, 3, 0, 4, 1, 3, 0, 6, 0, 3, 0, 9, 4, 0, 0})},
        {"gui element", [](TPadCom& p) { return p.DialogSetGuiElement(0x11223344); }, 220,
         Inline({2, 3, 2, 0x44, 0x33, 0x22, 0x11})},
        {"button grayed", [](TPadCom& p) { return p.DialogSetButtonGrayed(3); }, 220,
         Inline({0, 0, 3, 0x13, 0, 3, 0, 9, 0, 3, 0x13, 0, 3, 0, 0x0C, 0, 2, 2, 0, 0, 0, 0, 2, 0x80, 2, 0, 0, 2,
                 0xE0, 1, 0, 0})},
        {"button ungrayed", [](TPadCom& p) { return p.DialogSetButtonUngrayed(3); }, 220,
         Inline({0, 0, 3, 0x13, 0, 3, 0, 9, 0, 3, 0x13, 0, 3, 0, 0x0A, 0, 2, 2, 0, 0, 0, 0, 2, 0x80, 2, 0, 0, 2,
                 0xE0, 1, 0, 0})},
        {"clear", [](TPadCom& p) { return p.DialogClear(); }, 220, Inline({2, 0, 0, 0})},
    };
    // clang-format on
    for (const auto& c : cases)
        Check(c);
}

// The limit comes from the report size: of 65 bytes, 9 go to the report header and 9 to the script
// bytes before the text, which leaves 47.
TEST_F(SpecialAndDialog, AWriteOfAFiftyCharacterTextSendsFortySeven)
{
    ASSERT_EQ(sim.qelsim_log_clear(handle), 0);
    pad->DialogWriteData(std::uint8_t(1), std::uint8_t(2), std::u16string(50, u'x'));
    auto r = LastFeature();
    ASSERT_EQ(r.size(), 65u);
    // The script length counts its own 9 leading bytes and the 47 characters, 56 in all.
    EXPECT_EQ(r[8], 56);
    // The script starts at report byte 9, and its byte at offset 8 holds the text length.
    EXPECT_EQ(r[9 + 8], 47); // 01 06 00 01 00 02 04 00 n
    // The text fills bytes 18 to 64, the end of the report.
    EXPECT_EQ(std::count(r.begin() + 18, r.end(), 'x'), 47);
}

// Each input is one past its limit: 51 bytes against 50, and 20 characters against 19. The log is
// cleared once, so its being empty at the end covers all three calls.
TEST_F(SpecialAndDialog, LocalRefusalsSendNothing)
{
    ASSERT_EQ(sim.qelsim_log_clear(handle), 0);
    Bytes data;
    EXPECT_EQ(pad->SpecialRamRead(0x20000000, 51, data), 41);
    // The parentheses matter: they make 51 bytes of value 1, while braces would make a list of two
    // bytes, which is within the limit.
    EXPECT_EQ(pad->SpecialRamWrite(0x20000000, Bytes(51, 1)), 41);
    EXPECT_EQ(pad->DialogExecuteScript(1, u"abcdefghijklmnopqrst"), 255);
    EXPECT_TRUE(PadLogged(u"[DialogLoadScreen]file Name is too long: abcdefghijklmnopqrst"));
    EXPECT_TRUE(sim.Log(handle).empty());
}

// An output report has the same layout as the feature report, with sub-command 4 ahead of the
// data. The single log entry also shows that no feature report was sent beside it.
TEST_F(SpecialAndDialog, SpecialCommandsByOutputReport)
{
    ASSERT_EQ(sim.qelsim_log_clear(handle), 0);
    EXPECT_EQ(pad->SpecialToFirmware({5, 6}, true), 0);
    auto log = sim.Log(handle);
    // Has to be an ASSERT, because the next lines index the log.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, std::uint32_t(QELSIM_LOG_OUTPUT_REPORT));
    EXPECT_EQ(log[0].data, Report(250, {4, 5, 6}));
}
