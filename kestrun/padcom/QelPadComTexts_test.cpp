/*
 * Checks the functions that turn pad numbers into log texts, and the few that go the other way or
 * take packed values apart. The text tests are tables: a row holds a lambda that makes one call
 * and the text expected from it, and ExpectTexts runs the rows in order. The remaining tests feed
 * hand-made input to the mode lookup, the state block parser and the touch-driver and clock
 * decoders. No state is shared between tests.
 */
#include "padcom/QelPadComTexts.h"

#include "base/Text.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrun;

namespace {

// The call is wrapped in a function object so that functions with different parameters fit in one
// table, and so that it runs inside the loop, where a mismatch can be reported with its row.
struct TextCase {
    std::function<std::u16string()> make;
    const char* want;
};

void ExpectTexts(std::initializer_list<TextCase> cases)
{
    // Rows count from 0 within one table, so "row 3" is the fourth entry of the test that failed.
    int row = 0;
    for (const TextCase& c : cases) {
        // EXPECT rather than ASSERT: a wrong row is reported and the rows after it still run.
        EXPECT_EQ(Utf16ToUtf8(c.make()), c.want) << "row " << row;
        ++row;
    }
}

} // namespace

// The number in brackets has its own format per function: plain decimal for RetvalToText, at least
// two decimal digits for FuResultToText (3 gives 03, 200 stays 200), two hex digits for the CPR
// and GUI results, eight for script errors. Where a bool is passed, false drops the bracket. 44 is
// a gap between two known values, so a lookup must not assume an unbroken range.
TEST(QelPadComTexts, ResultTexts)
{
    ExpectTexts({
        {[] { return RetvalToText(0); }, "[0]RETVAL_SUCCESS"},
        {[] { return RetvalToText(7); }, "[7]RETVAL_IN_RROGRESS"},
        {[] { return RetvalToText(43); }, "[43]RETVAL_GENERAL_FAILURE"},
        {[] { return RetvalToText(44); }, "[44]UNKNOWN"},
        {[] { return RetvalToText(45); }, "[45]RETVAL_HID_STREAM_FAILURE"},
        {[] { return RetvalToText(255); }, "[255]UNKNOWN"},
        {[] { return CprResultToText(1, true); }, "[0x01]CPR_SUCCESS"},
        {[] { return CprResultToText(3, false); }, "CPR_INVALID_VALUE"},
        {[] { return CprResultToText(16, false); }, "UNKNOWN"},
        {[] { return CprResultToText(16, true); }, "[0x10]UNKNOWN"},
        {[] { return GuiResultToText(16, false); }, "GPR_DIALOG_NOT_FOUND"},
        {[] { return GuiResultToText(0, true); }, "[0x00]CPR_UNKNOWN_ERROR"},
        {[] { return FuResultToText(3); }, "[03]FU_COMPARE_FAILURE"},
        {[] { return FuResultToText(7); }, "[07]FU_RAM_NOT_CLEARED"},
        {[] { return FuResultToText(12); }, "[12]FU_CANT_OVERRIDE_VALID_FIRMWARE"},
        {[] { return FuResultToText(13); }, "[13]UNKNOWN"},
        {[] { return FuResultToText(200); }, "[200]UNKNOWN"},
        {[] { return ScriptExecutionErrorToText(0xFF000004); }, "[0xFF000004]SPEC_COMMAND_EXECUTION_FAILED"},
        {[] { return ScriptExecutionErrorToText(0); }, "[0x00000000]ACHEC_SUCCESS"},
        {[] { return ScriptExecutionErrorToText(0xFFFFFFFF); }, "[0xFFFFFFFF]SPEC_GENERAL_FAILURE"},
        {[] { return ScriptExecutionErrorToText(0x12345678); }, "[0x12345678]UNKNOWN"},
    });
}

// Negative mode types are widened with their sign before printing, so -128 shows as 0xFFFFFF80 and
// not as 0x80. Command container states put the number behind the name and only for some values:
// 20 gives a numbered text, 12 plain UNKNOWN. The fallback differs as well: MT_UNKNOWN, UNKNOWN or
// lower-case unknown, compared exactly.
TEST(QelPadComTexts, KindAndStateTexts)
{
    ExpectTexts({
        {[] { return ComponentTypeToText(11, true); }, "[0x0B]CT_SIGNPAD"},
        {[] { return ComponentTypeToText(255, false); }, "CT_BOOTLOADER"},
        {[] { return ComponentTypeToText(0, false); }, "UNKNOWN"},
        {[] { return ConnectionTypeToText(2); }, "[0x02]CCT_VCOM_CDC_ACM"},
        {[] { return ConnectionTypeToText(9); }, "[0x09]UNKNOWN"},
        {[] { return PadModeToText(10, true); }, "[0x0A]DIALOG"},
        {[] { return PadModeToText(1, false); }, "CUSTOMERLOGO"},
        {[] { return PadModeToText(13, false); }, "UNKNOWN"},
        {[] { return SignPadModeTypeToText(1, false); }, "MT_CUSTOMER_LOGO"},
        {[] { return SignPadModeTypeToText(13, true); }, "[0x0D]MT_SIGNATURE_CONFIRM"},
        {[] { return SignPadModeTypeToText(14, false); }, "MT_UNKNOWN"},
        {[] { return SignPadModeTypeToText(-128, true); }, "[0xFFFFFF80]MT_UNKNOWN"},
        {[] { return SignPadModeTypeToText(-1, true); }, "[0xFFFFFFFF]MT_UNKNOWN"},
        {[] { return CommandContainerStateToText(8); }, "PCCS_BUSSY"},
        {[] { return CommandContainerStateToText(12); }, "UNKNOWN"},
        {[] { return CommandContainerStateToText(20); }, "PCCS_COMMAND_SPECFIC[20]"},
        {[] { return ConfigurationHandlerStateToText(4, true); }, "[0x04]CHS_ERROR"},
        {[] { return OpenEventTypeToText(2, false); }, "OET_CLOSED"},
        {[] { return OpenDetectorTypeToText(255, true); }, "[0xFF]ODT_UNKNOWN"},
        {[] { return OpenDetectorTypeToText(0, false); }, "ODT_LPC178x_INTERNAL_CLOCK"},
        {[] { return Lpc178xClockDataTypeToText(2, false); }, "OEADLPC178xICT_BATTERY_REMOVED"},
        {[] { return TiledGfxElementHandlerStatusToText(3); }, "TGEHS_TILE_UPDATE_RUNNING"},
        {[] { return TiledGfxElementHandlerStatusToText(4); }, "unknown"},
        {[] { return SspMessageTypeToText(SMT_SSP); }, "[0x00]SMT_SSP"},
        {[] { return SspMessageTypeToText(2); }, "[0x02]UNKNOWN"},
        {[] { return SspMessageCompatibilityTypeToText(SMCT_BIO_DATA); }, "[0x01]SMCT_BIO_DATA"},
    });
}

// Each flag name brings its own leading blank. Error flags are single bits: 5 is bits 0 and 2, and
// 7 adds EF_RTC for bit 1. EF_EMPTY stands for the value 0 only; 0xFFFFFFF8 has bits set but none
// with a name, so its text is empty. In the open state, bit 0 gives OS_OPENED and the strategy is
// a separate part: 3 is opened plus the strategy chosen by bit 1, while 0x10 yields no strategy
// text.
TEST(QelPadComTexts, FlagTexts)
{
    ExpectTexts({
        {[] { return ErrorFlagsToText(0, false); }, " EF_EMPTY"},
        {[] { return ErrorFlagsToText(5, true); }, "[0x00000005] EF_FLASH EF_UNPROTECTED"},
        {[] { return ErrorFlagsToText(0xFFFFFFF8, false); }, ""},
        {[] { return ErrorFlagsToText(7, false); }, " EF_FLASH EF_RTC EF_UNPROTECTED"},
        {[] { return OpenStateToText(0, false); }, " OS_UNKNOWN OS_STRATEGY_UNKNOWN"},
        {[] { return OpenStateToText(1, true); }, "[0x00000001] OS_OPENED OS_STRATEGY_UNKNOWN"},
        {[] { return OpenStateToText(3, false); }, " OS_OPENED OS_STRATEGY_WARN_IN_SIGNATURE"},
        {[] { return OpenStateToText(0x10, false); }, " OS_UNKNOWN"},
    });
}

// The first number picks the command group and the second is looked up within that group only, so
// opcode 1 is SPAC_ADD in group 0 but UNKNOWN in group 7. The group prints in decimal and the
// opcode as two hex digits: 66 becomes 0x42.
TEST(QelPadComTexts, DialogCommands)
{
    ExpectTexts({
        {[] { return DialogCommandToText(0, 1); }, "[0|ALU>0x01]SPAC_ADD"},
        {[] { return DialogCommandToText(0, 66); }, "[0|ALU>0x42]SPAC_JUMP_FALSE"},
        {[] { return DialogCommandToText(0, 10); }, "[0|ALU>0x0A]UNKNOWN"},
        {[] { return DialogCommandToText(1, 6); }, "[1|META>0x06]SPMC_SET_VARIABLE"},
        {[] { return DialogCommandToText(2, 252); }, "[2|TOOLS>0xFC]SPTC_ABNORMAL_TERMINATE"},
        {[] { return DialogCommandToText(2, 35); }, "[2|TOOLS>0x23]SPTC_CB_GET_BITMAP_POSITION"},
        {[] { return DialogCommandToText(2, 36); }, "[2|TOOLS>0x24]UNKNOWN"},
        {[] { return DialogCommandToText(7, 1); }, "[7|UNKNOWN>0x01]UNKNOWN"},
        {[] { return ToolsOpcodeToText(SPTC_CONFIGURATION_VARIABLE_INVALIDATE); },
         "SPTC_CONFIGURATION_VARIABLE_INVALIDATE"},
        {[] { return MetaOpcodeToText(7); }, "UNKNOWN"},
    });
}

// The lookup ignores case but otherwise needs the whole name: a leading blank or an extra
// underscore gives 255, the answer for text that names no mode.
TEST(QelPadComTexts, PadModeFromText)
{
    struct Case {
        std::u16string text;
        std::uint8_t want;
    };
    // clang-format off
    const Case cases[] = {
        {u"signature", 0}, {u"SIGNATURE", 0},       {u"CustomerLogo", 1}, {u"Dialog", 10},
        {u"suspend", 12},  {u"PAD_OPEN_SIGN", 255}, {u"PAD_OPEN_DIRECT", 255},
        {u"", 255},        {u" DIALOG", 255},       {u"CUSTOMER_LOGO", 255},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(PadModeFromText(c.text), c.want) << Utf16ToUtf8(c.text);
}

TEST(QelPadComTexts, ParsePadState)
{
    // Every byte holds its own index, so the value of a parsed field shows the offset it was read
    // from.
    std::vector<std::uint8_t> block(62, 0);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i);

    TPadState state;
    // A marker value that the block cannot produce, to show whether the parser wrote the field.
    state.ErrorFlags = 0xCAFE;
    // 18 bytes cover offsets 0 to 17 and so end just before ConfigurationState at offset 18; such
    // a block is refused.
    ParsePadState(std::span(block).first(18), state);
    EXPECT_FALSE(state.Valid);
    EXPECT_EQ(state.PadLocked, 0u); // nothing read

    // 19 is the shortest length accepted. 22 ends one byte before the end of ErrorFlags, which
    // takes offsets 19 to 22, so the field must be left alone and not be put together from three
    // bytes.
    for (std::size_t n : {19u, 22u}) {
        TPadState s;
        s.ErrorFlags = 0xCAFE;
        ParsePadState(std::span(block).first(n), s);
        EXPECT_TRUE(s.Valid);
        EXPECT_EQ(s.ErrorFlags, 0xCAFEu) << n; // not taken from a short block
        EXPECT_EQ(s.ConfigurationState, 18u);
    }

    // The same record that failed above is used again: a full block must make it valid and replace
    // the marker.
    ParsePadState(block, state);
    EXPECT_TRUE(state.Valid);
    EXPECT_EQ(state.PadLocked, 4u);
    EXPECT_EQ(state.AesContextSet, 8u);
    EXPECT_EQ(state.Mode, 9);
    EXPECT_EQ(state.Rotated, 10u);
    EXPECT_EQ(state.OpenState, 16u);
    EXPECT_EQ(state.ConfigurationState, 18u);
    // Offsets 19 to 22 hold 0x13, 0x14, 0x15, 0x16; the lowest offset is the lowest byte.
    EXPECT_EQ(state.ErrorFlags, 0x16151413u);
}

TEST(QelPadComTexts, Decoders)
{
    const TTouchDriverIdentifier parts{0x1234, 0x02, 0x03};
    // Generation 0x03 goes to the top byte, type 0x02 below it and the identifier 0x1234 into the
    // low half.
    EXPECT_EQ(JoinTouchDriverIdentifier(parts), 0x03021234u);
    EXPECT_EQ(SplitTouchDriverIdentifier(0x03021234), parts);

    // Day 300, 23:59:58.
    const std::uint32_t time = (300u << 17) | (23u << 12) | (59u << 6) | 58u;
    // The fields are listed from the lowest bits up: seconds, minutes, hours, day. The extra
    // parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(DecodeLpc178xClockTime(time), (TLpc178xClockTime{58, 59, 23, 300}));
    EXPECT_EQ(DecodeLpc178xClockTime(0xF8000000u), (TLpc178xClockTime{0, 0, 0, 0})); // bits 27-31 ignored
}
