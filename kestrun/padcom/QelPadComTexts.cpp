/*
 * Turns the pad's numeric codes into exact text for logs and messages, and unpacks a few binary
 * values the pad delivers. Constant tables pair each number with its name, and small templates
 * search them and add the optional hexadecimal prefix; most public routines only choose a table, a
 * prefix and a fallback word. Tables built from the PadProtocol.h lists share their source with
 * the enums in the header, while the others are written out by hand. A code without a row still
 * produces text, so a new firmware code shows up as unknown instead of failing. The last routines
 * go the other way or handle raw bits: mode name to number, state block to TPadState, and packed
 * clock and touch driver words. Nothing is kept between calls, so there is no required order.
 */
#include "padcom/QelPadComTexts.h"

#include "base/Text.h"

#include <algorithm>

namespace kestrun {

namespace {

// One table row. Name is a view, so it must point at a string literal or other storage that lives
// as long as the table.
struct TValueName {
    std::uint32_t Value;
    std::u16string_view Name;
};

// Linear search that returns the first matching row, so an earlier row wins if a number appears
// twice. The result points into the table itself, which has static lifetime, and is null when no
// row matches. Taking the array by reference lets N be deduced, so callers never pass a length.
template <std::size_t N>
const std::u16string_view* FindName(const TValueName (&table)[N], std::uint32_t value)
{
    for (const TValueName& row : table)
        if (row.Value == value) return &row.Name;
    return nullptr;
}

// Copies the name into an owned string, so the result doesn't depend on the table. The caller
// supplies the fallback because the wording differs between value sets: "UNKNOWN", "unknown" or
// "MT_UNKNOWN".
template <std::size_t N>
std::u16string NameOr(const TValueName (&table)[N], std::uint32_t value, std::u16string_view unknown)
{
    const std::u16string_view* name = FindName(table, value);
    return std::u16string(name ? *name : unknown);
}

// The digit count is a minimum width, not a limit: SignPadModeTypeToText asks for 2 and a negative
// value still shows all eight digits.
std::u16string HexPrefix(std::uint32_t value, int digits)
{
    return u"[0x" + IntToHex(value, digits) + u"]";
}

// The common form: optional "[0xNN]" and the name or "UNKNOWN".
template <std::size_t N>
std::u16string PrefixedName(const TValueName (&table)[N], std::uint32_t value, bool withPrefix, int digits = 2,
                            std::u16string_view unknown = u"UNKNOWN")
{
    // The prefix is built from the number, not from the row, so an unnamed value still shows what
    // arrived. For example, open event type 1 gives "[0x01]OET_OPENED" and 9 gives
    // "[0x09]UNKNOWN".
    std::u16string text = withPrefix ? HexPrefix(value, digits) : std::u16string();
    return text + NameOr(table, value, unknown);
}

// The name tables, one row per value.
// clang-format off
// A row {value, u"NAME"} of a value list of PadProtocol.h.
#define PAD_VALUE_NAME(name, value) {value, u"" #name},

// The rows come from the same PAD_RETVALS list that defines TRetval, so adding a value there
// updates enum and text together. PAD_VALUE_NAME turns the enumerator's own name into the text,
// which means renaming an enumerator also changes the logged text.
constexpr TValueName kRetvalNames[] = {
    PAD_RETVALS(PAD_VALUE_NAME)
};

constexpr TValueName kCprNames[] = {
    PAD_CPR_RESULTS(PAD_VALUE_NAME)
};

// The GUI component answers with the common component results plus its own, so both lists are
// joined here. A GUI-only code passed to CprResultToText finds no row in kCprNames and reads as
// "UNKNOWN".
constexpr TValueName kGuiResultNames[] = {
    PAD_CPR_RESULTS(PAD_VALUE_NAME)
    PAD_GUI_RESULTS(PAD_VALUE_NAME)
};

// These names already contain their two-digit decimal prefix, so a new row must spell it out too.
// FuResultToText relies on this and adds a prefix only for values that have no row.
constexpr TValueName kFuResultNames[] = {
    {0, u"[00]FU_SUCCEED"},
    {1, u"[01]FU_HASH_NOT_EQUAL"},
    {2, u"[02]FU_FLASH_FAILURE"},
    {3, u"[03]FU_COMPARE_FAILURE"},
    {4, u"[04]FU_SECTOR_RANGE_ERROR"},
    {5, u"[05]FU_FLASHUPDATE_NOT_ALLOWED"},
    {6, u"[06]FU_SECTORNUM_ERROR"},
    {7, u"[07]FU_RAM_NOT_CLEARED"},
    {8, u"[08]FU_ADDRESS_ERROR"},
    {9, u"[09]FU_OUT_OF_SECTOR"},
    {10, u"[10]FU_KEY_ALREADY_SET"},
    {11, u"[11]FU_KEY_NOT_SET"},
    {12, u"[12]FU_CANT_OVERRIDE_VALID_FIRMWARE"},
};

constexpr TValueName kComponentTypeNames[] = {
    PAD_COMPONENT_TYPES(PAD_VALUE_NAME)
};

constexpr TValueName kConnectionTypeNames[] = {
    {0, u"CCT_HID"},
    {1, u"CCT_VCOM_MCT"},
    {2, u"CCT_VCOM_CDC_ACM"},
    {3, u"CCT_VCOM_CDC_ACM_AND_HID"},
    {4, u"CCT_UART"},
};

// The full set for display. PadModeFromText searches its own shorter table, so a new mode that
// should also be accepted as input needs a row in both.
constexpr TValueName kPadModeNames[] = {
    {0, u"SIGNATURE"},
    {1, u"CUSTOMERLOGO"},
    {2, u"CALIBRATE"},
    {3, u"SIGNATURE_BMP_PREPARE"},
    {4, u"SIGNATURE_BMP_RUN"},
    {5, u"DOC_VIEW"},
    {6, u"DOC_SIGN"},
    {7, u"CONFIGURATION"},
    {8, u"PAD_OPEN_SIGN"},
    {9, u"PAD_OPEN_DIRECT"},
    {10, u"DIALOG"},
    {11, u"BOOT"},
    {12, u"SUSPEND"},
};

constexpr TValueName kSignPadModeTypeNames[] = {
    PAD_SIGNPAD_MODE_TYPES(PAD_VALUE_NAME)
};

constexpr TValueName kCommandContainerStateNames[] = {
    PAD_COMMAND_CONTAINER_STATES(PAD_VALUE_NAME)
};

constexpr TValueName kConfigurationHandlerStateNames[] = {
    PAD_CONFIGURATION_HANDLER_STATES(PAD_VALUE_NAME)
};

// The values are bit masks, not codes: ErrorFlagsToText tests every row and may append several
// names. Each name starts with a blank because that blank is the only separator between them.
constexpr TValueName kErrorFlagNames[] = {
    {1u << 0, u" EF_FLASH"},
    {1u << 1, u" EF_RTC"},
    {1u << 2, u" EF_UNPROTECTED"},
};

constexpr TValueName kOpenStrategyNames[] = {
    {0, u" OS_STRATEGY_UNKNOWN"},
    {1, u" OS_STRATEGY_SILENT"},
    {2, u" OS_STRATEGY_WARN_IN_SIGNATURE"},
    {3, u" OS_STRATEGY_WARN_DIRECT"},
};

constexpr TValueName kOpenEventTypeNames[] = {
    {0, u"OET_UNKNOWN"},
    {1, u"OET_OPENED"},
    {2, u"OET_CLOSED"},
};

// 255 is a named value of its own and gives "ODT_UNKNOWN"; a number without a row, such as 3,
// gives plain "UNKNOWN".
constexpr TValueName kOpenDetectorTypeNames[] = {
    {0, u"ODT_LPC178x_INTERNAL_CLOCK"},
    {1, u"ODT_BUTTON_POLLING"},
    {2, u"ODT_BATTERY_CHECK"},
    {255, u"ODT_UNKNOWN"},
};

constexpr TValueName kLpc178xClockDataTypeNames[] = {
    {0, u"OEADLPC178xICT_UNKNOWN"},
    {1, u"OEADLPC178xICT_TIME"},
    {2, u"OEADLPC178xICT_BATTERY_REMOVED"},
};

constexpr TValueName kTiledGfxStatusNames[] = {
    PAD_TILED_GFX_STATUSES(PAD_VALUE_NAME)
};
#undef PAD_VALUE_NAME

constexpr TValueName kSspMessageTypeNames[] = {
    {SMT_SSP, u"SMT_SSP"},
    {SMT_COMPATIBILITY, u"SMT_COMPATIBILITY"},
};

constexpr TValueName kSspMessageCompatibilityTypeNames[] = {
    {SMCT_DATA, u"SMCT_DATA"},
    {SMCT_BIO_DATA, u"SMCT_BIO_DATA"},
};

// The top byte selects the family of the code and the low 24 bits the result within it: 0x02000003
// is family 0x02 (TCHEC), result 3. Every family has its own success at low bits 0 and its general
// failure at 0xFFFFFF, so success is not only the value 0; 0xFF000000 is a success as well.
constexpr TValueName kScriptExecutionErrorNames[] = {
    {0x00000000, u"ACHEC_SUCCESS"},
    {0x00000001, u"ACHEC_VARIABLE_HAS_WRONG_TYPE"},
    {0x00FFFFFE, u"ACHEC_COMMAND_NOT_FOUND"},
    {0x00FFFFFF, u"ACHEC_GENERAL_FAILURE"},
    {0x01000000, u"MCHEC_SUCCESS"},
    {0x01FFFFFF, u"MCHEC_GENERAL_FAILURE"},
    {0x02000000, u"TCHEC_SUCCESS"},
    {0x02000001, u"TCHEC_VARIABLE_HAS_WRONG_TYPE"},
    {0x02000002, u"TCHEC_SCRIPT_VERSION_IS_NOT_COMPATIBLE"},
    {0x02000003, u"TCHEC_UNKNOWN_INT_FORMAT"},
    {0x02000004, u"TCHEC_NOT_A_META_ELEMENT"},
    {0x02FFFFFE, u"TCHEC_COMMAND_NOT_FOUND"},
    {0x02FFFFFF, u"TCHEC_GENERAL_FAILURE"},
    {0xFE000000, u"MVREC_SUCCESS"},
    {0xFE000001, u"MVREC_COULD_NOT_READ_VARIABLE"},
    {0xFE000002, u"MVREC_COULD_NOT_READ_VARIABLE_TYPE"},
    {0xFE000003, u"MVREC_UNKNOWN_VARIABLE_TYPE"},
    {0xFE000004, u"MVREC_COULD_NOT_READ_VARIABLE_ID"},
    {0xFE000005, u"MVREC_COULD_NOT_READ_U8"},
    {0xFE000006, u"MVREC_COULD_NOT_READ_U16"},
    {0xFE000007, u"MVREC_COULD_NOT_READ_U32"},
    {0xFE000008, u"MVREC_COULD_NOT_READ_POINTER"},
    {0xFE000009, u"MVREC_COULD_NOT_READ_BYTE_ARRAY"},
    {0xFE00000A, u"MVREC_COULD_NOT_READ_BITMAP"},
    {0xFE00000B, u"MVREC_COULD_NOT_READ_FONT"},
    {0xFEFFFFFF, u"MVREC_GENERAL_FAILURE"},
    {0xFF000000, u"SPEC_SUCCESS"},
    {0xFF000001, u"SPEC_CAN_NOT_FIND_THE_COMMAND_HANDLER"},
    {0xFF000002, u"SPEC_COMMAND_HANDLER_NOT_REGISTERED"},
    {0xFF000003, u"SPEC_CAN_NOT_READ_THE_COMMAND"},
    {0xFF000004, u"SPEC_COMMAND_EXECUTION_FAILED"},
    {0xFFFFFFFF, u"SPEC_GENERAL_FAILURE"},
};

// The group decides which opcode table applies, because the groups reuse the same numbers: opcode
// 1 is SPAC_ADD, SPMC_ADD_META or SPTC_SCREEN_LOAD.
constexpr TValueName kDialogCommandGroupNames[] = {
    {DCG_ALU, u"ALU"},
    {DCG_META, u"META"},
    {DCG_TOOLS, u"TOOLS"},
};

// Numbers and spellings are kept by hand in step with TDialogAluOpcode in the header; nothing ties
// the two together at compile time. The numbering has gaps, for instance 39, and an opcode in a
// gap reads as "UNKNOWN".
constexpr TValueName kAluOpcodeNames[] = {
    {0, u"SPAC_ASSIGN"},
    {1, u"SPAC_ADD"},
    {2, u"SPAC_SUB"},
    {3, u"SPAC_MUL"},
    {4, u"SPAC_DIV"},
    {5, u"SPAC_LOG_AND"},
    {6, u"SPAC_LOG_OR"},
    {7, u"SPAC_LOG_NOT"},
    {8, u"SPAC_SHIFT_LEFT"},
    {9, u"SPAC_SHIFT_RIGHT"},
    {32, u"SPAC_EQUALS"},
    {33, u"SPAC_LESS_THAN"},
    {34, u"SPAC_LESS_OR_EQUAL"},
    {35, u"SPAC_GREATER_THAN"},
    {36, u"SPAC_GREATER_OR_EQUAL"},
    {37, u"SPAC_AND"},
    {38, u"SPAC_OR"},
    {40, u"SPAC_NOT"},
    {64, u"SPAC_JUMP"},
    {65, u"SPAC_JUMP_TRUE"},
    {66, u"SPAC_JUMP_FALSE"},
};

constexpr TValueName kMetaOpcodeNames[] = {
    {0, u"SPMC_CREATE_META"},
    {1, u"SPMC_ADD_META"},
    {2, u"SPMC_ADD_RENDERER"},
    {3, u"SPMC_ADD_EVENT_HANDLER"},
    {4, u"SPMC_ADD_VARIABLE"},
    {5, u"SPMC_ADD_EXISTING_VARIABLE"},
    {6, u"SPMC_SET_VARIABLE"},
};

// Also a hand-kept copy, here of TDialogToolsOpcode, so a new opcode has to be added in both
// places.
constexpr TValueName kToolsOpcodeNames[] = {
    {0, u"SPTC_RESET_METAS"},
    {1, u"SPTC_SCREEN_LOAD"},
    {2, u"SPTC_SCREEN_REDRAW"},
    {3, u"SPTC_SET_GUI_ELEMENT"},
    {4, u"SPTC_SEND_EVENT_TO_PC"},
    {5, u"SPTC_GE_GET_BOUNDS_ON_SCREEN"},
    {6, u"SPTC_GE_SEND_EVENT"},
    {7, u"SPTC_GET_FREE_DIALOG_ID"},
    {8, u"SPTC_GET_CURRENT_DIALOG_ID"},
    {9, u"SPTC_SELECT_DIALOG"},
    {10, u"SPTC_GET_DIALOG_NAME"},
    {11, u"SPTC_SET_DIALOG_NAME"},
    {12, u"SPTC_FIND_DIALOG_BY_NAME"},
    {13, u"SPTC_SET_DIALOG_TYPE"},
    {14, u"SPTC_GET_CURRENT_DIALOG_TYPE"},
    {15, u"SPTC_FORCE_REDRAW"},
    {16, u"SPTC_FB_SET_SIZE"},
    {17, u"SPTC_FB_GET_SIZE"},
    {18, u"SPTC_FB_SET_HALLIGN"},
    {19, u"SPTC_FB_GET_HALLIGN"},
    {20, u"SPTC_FB_SET_VALLIGN"},
    {21, u"SPTC_FB_GET_VALLIGN"},
    {22, u"SPTC_FB_SET_COLOR"},
    {23, u"SPTC_FB_GET_COLOR"},
    {24, u"SPTC_FB_SET_FONT"},
    {25, u"SPTC_FB_GET_FONT"},
    {26, u"SPTC_FB_SET_TEXT"},
    {27, u"SPTC_FB_GET_TEXT"},
    {28, u"SPTC_F_GET_NAME"},
    {29, u"SPTC_F_GET_TEXT_WIDTH"},
    {30, u"SPTC_F_GET_TEXT_HEIGHT"},
    {31, u"SPTC_F_GET_LETTER_ID_AT_X"},
    {32, u"SPTC_CB_GET_SIZE"},
    {33, u"SPTC_CB_SET_BITMAP"},
    {34, u"SPTC_CB_GET_BITMAP"},
    {35, u"SPTC_CB_GET_BITMAP_POSITION"},
    {48, u"SPTC_ARRAY_GET_LENGTH"},
    {49, u"SPTC_ARRAY_CUT"},
    {50, u"SPTC_ARRAY_INSERT"},
    {51, u"SPTC_ARRAY_FIND"},
    {52, u"SPTC_ARRAY_UPDATE"},
    {64, u"SPTC_TIMER_GET_INTERVAL"},
    {65, u"SPTC_TIMER_SET_INTERVAL"},
    {66, u"SPTC_TIMER_START"},
    {67, u"SPTC_TIMER_STOP"},
    {80, u"SPTC_STR_TO_INT"},
    {81, u"SPTC_INT_TO_STR"},
    {82, u"SPTC_SET_MODE"},
    {83, u"SPTC_GET_MODE"},
    {84, u"SPTC_SET_ORIENTATION"},
    {85, u"SPTC_GET_ORIENTATION"},
    {86, u"SPTC_SET_SIGN_RECT"},
    {87, u"SPTC_GET_SIGN_RECT"},
    {88, u"SPTC_SET_ROTATION_BUTTON_ENABLED"},
    {89, u"SPTC_GET_ROTATION_BUTTON_ENABLED"},
    {96, u"SPTC_BITMAP_COPY"},
    {97, u"SPTC_BITMAP_DRAW_LINE"},
    {98, u"SPTC_BITMAP_DRAW_RECT"},
    {112, u"SPTC_SUB_BITMAP_SET_SOURCE"},
    {113, u"SPTC_SUB_BITMAP_GET_SOURCE"},
    {114, u"SPTC_SUB_BITMAP_SET_POSITION"},
    {115, u"SPTC_SUB_BITMAP_GET_POSITION"},
    {120, u"SPTC_ZOOM_BITMAP_SET_SOURCE"},
    {121, u"SPTC_ZOOM_BITMAP_GET_SOURCE"},
    {122, u"SPTC_MULTI_COLOR_BITMAP_SET_SOURCE"},
    {123, u"SPTC_MULTI_COLOR_BITMAP_GET_SOURCE"},
    {128, u"SPTC_GFX_ELEMENT_SET_SIZE"},
    {129, u"SPTC_GFX_ELEMENT_GET_SIZE"},
    {144, u"SPTC_DISPLAY_SET_BRIGHTNESS"},
    {145, u"SPTC_DISPLAY_GET_BRIGHTNESS"},
    {152, u"SPTC_CONFIGURATION_VARIABLE_READ"},
    {153, u"SPTC_CONFIGURATION_VARIABLE_WRITE"},
    {154, u"SPTC_CONFIGURATION_VARIABLE_RESET"},
    {155, u"SPTC_CONFIGURATION_VARIABLE_INVALIDATE"},
    {224, u"SPTC_FULL_REDRAW"},
    {252, u"SPTC_ABNORMAL_TERMINATE"},
    {253, u"SPTC_SP_VERSION_CHECK"},
    {254, u"SPTC_SP_VERSION_GET"},
};

// Pad modes that PadModeFromText accepts: all but 8 and 9.
constexpr TValueName kPadModeFromTextNames[] = {
    {0, u"SIGNATURE"},
    {1, u"CUSTOMERLOGO"},
    {2, u"CALIBRATE"},
    {3, u"SIGNATURE_BMP_PREPARE"},
    {4, u"SIGNATURE_BMP_RUN"},
    {5, u"DOC_VIEW"},
    {6, u"DOC_SIGN"},
    {7, u"CONFIGURATION"},
    {10, u"DIALOG"},
    {11, u"BOOT"},
    {12, u"SUSPEND"},
};
// clang-format on

} // namespace

// Builds its own prefix because this one is decimal and always present, while PrefixedName writes
// hexadecimal.
std::u16string RetvalToText(std::uint8_t value)
{
    return u"[" + UIntToStr(value) + u"]" + NameOr(kRetvalNames, value, u"UNKNOWN");
}

std::u16string CprResultToText(std::uint8_t value, bool withPrefix)
{
    return PrefixedName(kCprNames, value, withPrefix);
}

std::u16string GuiResultToText(std::uint8_t value, bool withPrefix)
{
    return PrefixedName(kGuiResultNames, value, withPrefix);
}

// A found name is returned as it stands, since its prefix is part of the row. Rows cover 0 to 12,
// so the unpadded number in the fallback always has at least two digits and matches the look of
// the named texts.
std::u16string FuResultToText(std::uint8_t value)
{
    if (const std::u16string_view* name = FindName(kFuResultNames, value)) return std::u16string(*name);
    return u"[" + UIntToStr(value) + u"]UNKNOWN";
}

std::u16string ComponentTypeToText(std::uint8_t value, bool withPrefix)
{
    return PrefixedName(kComponentTypeNames, value, withPrefix);
}

std::u16string ConnectionTypeToText(std::uint8_t value)
{
    return PrefixedName(kConnectionTypeNames, value, true);
}

// Not fully reversible: mode 8 gives "PAD_OPEN_SIGN", which PadModeFromText answers with
// kPadModeUnknown.
std::u16string PadModeToText(std::uint8_t value, bool withPrefix)
{
    return PrefixedName(kPadModeNames, value, withPrefix);
}

std::u16string SignPadModeTypeToText(std::int8_t value, bool withPrefix)
{
    // The prefix shows the signed value as a 32-bit pattern.
    const auto pattern = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    // Widening through a signed 32-bit type first keeps the sign, so -1 is shown as
    // "[0xFFFFFFFF]", while 5 stays "[0x05]".
    std::u16string text = withPrefix ? HexPrefix(pattern, 2) : std::u16string();
    // Negative values leave before the lookup, so they are never converted to a large unsigned
    // number and compared with the rows.
    if (value < 0) return text + u"MT_UNKNOWN";
    return text + NameOr(kSignPadModeTypeNames, static_cast<std::uint32_t>(value), u"MT_UNKNOWN");
}

std::u16string CommandContainerStateToText(std::uint8_t value)
{
    // Values from 16 up belong to the individual command and have no common name, so the number is
    // shown unchanged: 20 appears as [20], with no offset taken off.
    if (value >= 16) return u"PCCS_COMMAND_SPECFIC[" + UIntToStr(value) + u"]";
    return NameOr(kCommandContainerStateNames, value, u"UNKNOWN");
}

std::u16string ConfigurationHandlerStateToText(std::uint8_t value, bool withPrefix)
{
    return PrefixedName(kConfigurationHandlerStateNames, value, withPrefix);
}

// Bits without a row appear only in the prefix: 0x9 gives "[0x00000009] EF_FLASH". " EF_EMPTY" is
// reserved for exactly 0, so 0x8 without the prefix gives an empty string.
std::u16string ErrorFlagsToText(std::uint32_t flags, bool withPrefix)
{
    std::u16string text = withPrefix ? HexPrefix(flags, 8) : std::u16string();
    if (flags == 0) text += u" EF_EMPTY";
    for (const TValueName& row : kErrorFlagNames)
        if (flags & row.Value) text += row.Name;
    return text;
}

std::u16string OpenStateToText(std::uint32_t value, bool withPrefix)
{
    std::u16string text = withPrefix ? HexPrefix(value, 8) : std::u16string();
    // Only bit 0 is tested, so higher bits don't affect this word: 3 reads as opened just as 1
    // does.
    text += (value & 1u) ? u" OS_OPENED" : u" OS_UNKNOWN";
    // The opening strategy is the value with the "opened" bit cleared.
    if (const std::u16string_view* name = FindName(kOpenStrategyNames, value & ~1u)) text += *name;
    return text;
}

std::u16string OpenEventTypeToText(std::uint8_t value, bool withPrefix)
{
    return PrefixedName(kOpenEventTypeNames, value, withPrefix);
}

std::u16string OpenDetectorTypeToText(std::uint8_t value, bool withPrefix)
{
    return PrefixedName(kOpenDetectorTypeNames, value, withPrefix);
}

std::u16string Lpc178xClockDataTypeToText(std::uint8_t value, bool withPrefix)
{
    return PrefixedName(kLpc178xClockDataTypeNames, value, withPrefix);
}

std::u16string TiledGfxElementHandlerStatusToText(std::uint8_t value)
{
    return NameOr(kTiledGfxStatusNames, value, u"unknown");
}

std::u16string SspMessageTypeToText(std::uint8_t value)
{
    return PrefixedName(kSspMessageTypeNames, value, true);
}

std::u16string SspMessageCompatibilityTypeToText(std::uint8_t value)
{
    return PrefixedName(kSspMessageCompatibilityTypeNames, value, true);
}

// Eight digits keep the family byte visible even when it is zero, as in
// "[0x00000001]ACHEC_VARIABLE_HAS_WRONG_TYPE".
std::u16string ScriptExecutionErrorToText(std::uint32_t value)
{
    return PrefixedName(kScriptExecutionErrorNames, value, true, 8);
}

std::u16string AluOpcodeToText(std::uint8_t opcode)
{
    return NameOr(kAluOpcodeNames, opcode, u"UNKNOWN");
}

std::u16string MetaOpcodeToText(std::uint8_t opcode)
{
    return NameOr(kMetaOpcodeNames, opcode, u"UNKNOWN");
}

std::u16string ToolsOpcodeToText(std::uint8_t opcode)
{
    return NameOr(kToolsOpcodeNames, opcode, u"UNKNOWN");
}

// The opcode is printed in hexadecimal although the tables list it in decimal: group 2 with opcode
// 32 gives "[2|TOOLS>0x20]SPTC_CB_GET_SIZE".
std::u16string DialogCommandToText(std::uint8_t group, std::uint8_t opcode)
{
    std::u16string opcodeName;
    switch (group) {
    case DCG_ALU:
        opcodeName = AluOpcodeToText(opcode);
        break;
    case DCG_META:
        opcodeName = MetaOpcodeToText(opcode);
        break;
    case DCG_TOOLS:
        opcodeName = ToolsOpcodeToText(opcode);
        break;
    // Without a known group the opcode has no meaning, so no table is searched; the raw numbers
    // still reach the text through the prefix.
    default:
        opcodeName = u"UNKNOWN";
        break;
    }
    return u"[" + UIntToStr(group) + u"|" + NameOr(kDialogCommandGroupNames, group, u"UNKNOWN") + u">0x" +
           IntToHex(opcode, 2) + u"]" + opcodeName;
}

// Every row value fits in a byte, so the cast loses nothing, and none of them is 255, so the
// "unknown" answer can't be confused with a mode.
std::uint8_t PadModeFromText(std::u16string_view text)
{
    for (const TValueName& row : kPadModeFromTextNames)
        if (SameText(text, row.Name)) return static_cast<std::uint8_t>(row.Value);
    return kPadModeUnknown;
}

void ParsePadState(std::span<const std::uint8_t> block, TPadState& state)
{
    // Cleared before the length check, so a short block leaves the state marked invalid even if an
    // earlier call had filled it. The other fields then still hold their old contents and must not
    // be read as current.
    state.Valid = false;
    // 19 bytes are needed because the highest index read unconditionally is 18.
    if (block.size() < 19) return;
    // The fields start at offset 4; the first four bytes of the block are not looked at here.
    state.PadLocked = block[4];
    state.AdminKeySet = block[5];
    state.PreDocHashSet = block[6];
    state.FinalDocHashSet = block[7];
    state.AesContextSet = block[8];
    state.Mode = block[9];
    state.Rotated = block[10];
    state.RsaSignStatus = block[11];
    state.ButtonEvent = block[12];
    state.BatteryState = block[13];
    state.RotationButtonVisible = block[14];
    state.Brightness = block[15];
    state.OpenState = block[16];
    state.UserScriptExecutionState = block[17];
    state.ConfigurationState = block[18];
    // The flags are an optional tail, stored with the lowest byte first: bytes 05 00 00 00 give 5,
    // which ErrorFlagsToText shows as " EF_FLASH EF_UNPROTECTED". Each byte is widened to unsigned
    // before the shift, because a plain byte would be promoted to signed int and a set top bit
    // would land in the sign. A block of 19 to 22 bytes skips this and still counts as valid.
    if (block.size() > 22)
        state.ErrorFlags = static_cast<std::uint32_t>(block[19]) | (static_cast<std::uint32_t>(block[20]) << 8) |
                           (static_cast<std::uint32_t>(block[21]) << 16) |
                           (static_cast<std::uint32_t>(block[22]) << 24);
    // Set last, once all the mandatory fields have been copied.
    state.Valid = true;
}

// Unpacks bit fields from the bottom up: 6 bits of seconds, 6 of minutes, 5 of hours and 10 for
// the day of the year; bits 27 to 31 are ignored. For example 0x00C8A78F gives 15 seconds, 30
// minutes, 10 hours and day 100. The fields are not range-checked, so a raw 63 comes back as 63
// seconds.
TLpc178xClockTime DecodeLpc178xClockTime(std::uint32_t value)
{
    TLpc178xClockTime t;
    t.Seconds = value & 0x3F;
    t.Minutes = (value >> 6) & 0x3F;
    t.Hours = (value >> 12) & 0x1F;
    t.DayOfYear = (value >> 17) & 0x3FF;
    return t;
}

// For example 0x02010304 splits into generation 0x02, type 0x01 and identifier 0x0304. The three
// fields cover all 32 bits, so JoinTouchDriverIdentifier restores the same number.
TTouchDriverIdentifier SplitTouchDriverIdentifier(std::uint32_t value)
{
    TTouchDriverIdentifier parts;
    parts.u16Identifier = static_cast<std::uint16_t>(value & 0xFFFF);
    parts.u8Type = static_cast<std::uint8_t>((value >> 16) & 0xFF);
    parts.u8Generation = static_cast<std::uint8_t>(value >> 24);
    return parts;
}

// Exact inverse of SplitTouchDriverIdentifier. The casts come before the shifts so that a
// generation of 0x80 or more doesn't shift into the sign bit of an int.
std::uint32_t JoinTouchDriverIdentifier(const TTouchDriverIdentifier& parts)
{
    return (static_cast<std::uint32_t>(parts.u8Generation) << 24) | (static_cast<std::uint32_t>(parts.u8Type) << 16) |
           parts.u16Identifier;
}

} // namespace kestrun
