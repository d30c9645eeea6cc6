#pragma once
// The pad's value sets and their texts. Pad results, states, modes and
// component kinds travel as small numbers; logs, failure messages and script
// results show them through these routines, so every text is exact.
//
// Routines with a `withPrefix` flag begin the text with "[0x" + the value in
// upper-case hexadecimal (digits as stated) + "]" when the flag is set.

#include "PadProtocol.h"
#include "padcom/QelPadComTypes.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrun {

// An enumerator NAME = value of a value list of PadProtocol.h.
#define PAD_ENUMERATOR(name, value) name = value,

// Feature-command result (every feature-report command answers one); 44 has no name.
// clang-format off
enum TRetval : std::uint8_t {
    PAD_RETVALS(PAD_ENUMERATOR)
};
// clang-format on

// Component-protocol result (in answers to component messages).
// clang-format off
enum TCprResult : std::uint8_t {
    PAD_CPR_RESULTS(PAD_ENUMERATOR)
    PAD_GUI_RESULTS(PAD_ENUMERATOR) // GUI component only
};
// clang-format on

// Pad component type.
// clang-format off
enum TComponentType : std::uint8_t {
    PAD_COMPONENT_TYPES(PAD_ENUMERATOR)
};
// clang-format on

// Mode type of the signpad component.
// clang-format off
enum TSignPadModeType : std::uint8_t {
    PAD_SIGNPAD_MODE_TYPES(PAD_ENUMERATOR)
};
// clang-format on

// State of a command container's processing.
// clang-format off
enum TCommandContainerState : std::uint8_t {
    PAD_COMMAND_CONTAINER_STATES(PAD_ENUMERATOR)
};
// clang-format on

// State of the configuration handler's job.
// clang-format off
enum TConfigurationHandlerState : std::uint8_t {
    PAD_CONFIGURATION_HANDLER_STATES(PAD_ENUMERATOR)
};
// clang-format on

// Status of a tiled graphics element.
// clang-format off
enum TTiledGfxStatus : std::uint8_t {
    PAD_TILED_GFX_STATUSES(PAD_ENUMERATOR)
};
// clang-format on

#undef PAD_ENUMERATOR

// Dialog-script command groups.
enum TDialogCommandGroup : std::uint8_t { DCG_ALU = 0, DCG_META = 1, DCG_TOOLS = 2 };

// Dialog-script opcodes of the ALU group (0).
enum TDialogAluOpcode : std::uint8_t {
    SPAC_ASSIGN = 0,
    SPAC_ADD = 1,
    SPAC_SUB = 2,
    SPAC_MUL = 3,
    SPAC_DIV = 4,
    SPAC_LOG_AND = 5,
    SPAC_LOG_OR = 6,
    SPAC_LOG_NOT = 7,
    SPAC_SHIFT_LEFT = 8,
    SPAC_SHIFT_RIGHT = 9,
    SPAC_EQUALS = 32,
    SPAC_LESS_THAN = 33,
    SPAC_LESS_OR_EQUAL = 34,
    SPAC_GREATER_THAN = 35,
    SPAC_GREATER_OR_EQUAL = 36,
    SPAC_AND = 37,
    SPAC_OR = 38,
    SPAC_NOT = 40,
    SPAC_JUMP = 64,
    SPAC_JUMP_TRUE = 65,
    SPAC_JUMP_FALSE = 66,
};

// Dialog-script opcodes of the META group (1).
enum TDialogMetaOpcode : std::uint8_t {
    SPMC_CREATE_META = 0,
    SPMC_ADD_META = 1,
    SPMC_ADD_RENDERER = 2,
    SPMC_ADD_EVENT_HANDLER = 3,
    SPMC_ADD_VARIABLE = 4,
    SPMC_ADD_EXISTING_VARIABLE = 5,
    SPMC_SET_VARIABLE = 6,
};

// Dialog-script opcodes of the TOOLS group (2).
enum TDialogToolsOpcode : std::uint8_t {
    SPTC_RESET_METAS = 0,
    SPTC_SCREEN_LOAD = 1,
    SPTC_SCREEN_REDRAW = 2,
    SPTC_SET_GUI_ELEMENT = 3,
    SPTC_SEND_EVENT_TO_PC = 4,
    SPTC_GE_GET_BOUNDS_ON_SCREEN = 5,
    SPTC_GE_SEND_EVENT = 6,
    SPTC_GET_FREE_DIALOG_ID = 7,
    SPTC_GET_CURRENT_DIALOG_ID = 8,
    SPTC_SELECT_DIALOG = 9,
    SPTC_GET_DIALOG_NAME = 10,
    SPTC_SET_DIALOG_NAME = 11,
    SPTC_FIND_DIALOG_BY_NAME = 12,
    SPTC_SET_DIALOG_TYPE = 13,
    SPTC_GET_CURRENT_DIALOG_TYPE = 14,
    SPTC_FORCE_REDRAW = 15,
    SPTC_FB_SET_SIZE = 16,
    SPTC_FB_GET_SIZE = 17,
    SPTC_FB_SET_HALLIGN = 18,
    SPTC_FB_GET_HALLIGN = 19,
    SPTC_FB_SET_VALLIGN = 20,
    SPTC_FB_GET_VALLIGN = 21,
    SPTC_FB_SET_COLOR = 22,
    SPTC_FB_GET_COLOR = 23,
    SPTC_FB_SET_FONT = 24,
    SPTC_FB_GET_FONT = 25,
    SPTC_FB_SET_TEXT = 26,
    SPTC_FB_GET_TEXT = 27,
    SPTC_F_GET_NAME = 28,
    SPTC_F_GET_TEXT_WIDTH = 29,
    SPTC_F_GET_TEXT_HEIGHT = 30,
    SPTC_F_GET_LETTER_ID_AT_X = 31,
    SPTC_CB_GET_SIZE = 32,
    SPTC_CB_SET_BITMAP = 33,
    SPTC_CB_GET_BITMAP = 34,
    SPTC_CB_GET_BITMAP_POSITION = 35,
    SPTC_ARRAY_GET_LENGTH = 48,
    SPTC_ARRAY_CUT = 49,
    SPTC_ARRAY_INSERT = 50,
    SPTC_ARRAY_FIND = 51,
    SPTC_ARRAY_UPDATE = 52,
    SPTC_TIMER_GET_INTERVAL = 64,
    SPTC_TIMER_SET_INTERVAL = 65,
    SPTC_TIMER_START = 66,
    SPTC_TIMER_STOP = 67,
    SPTC_STR_TO_INT = 80,
    SPTC_INT_TO_STR = 81,
    SPTC_SET_MODE = 82,
    SPTC_GET_MODE = 83,
    SPTC_SET_ORIENTATION = 84,
    SPTC_GET_ORIENTATION = 85,
    SPTC_SET_SIGN_RECT = 86,
    SPTC_GET_SIGN_RECT = 87,
    SPTC_SET_ROTATION_BUTTON_ENABLED = 88,
    SPTC_GET_ROTATION_BUTTON_ENABLED = 89,
    SPTC_BITMAP_COPY = 96,
    SPTC_BITMAP_DRAW_LINE = 97,
    SPTC_BITMAP_DRAW_RECT = 98,
    SPTC_SUB_BITMAP_SET_SOURCE = 112,
    SPTC_SUB_BITMAP_GET_SOURCE = 113,
    SPTC_SUB_BITMAP_SET_POSITION = 114,
    SPTC_SUB_BITMAP_GET_POSITION = 115,
    SPTC_ZOOM_BITMAP_SET_SOURCE = 120,
    SPTC_ZOOM_BITMAP_GET_SOURCE = 121,
    SPTC_MULTI_COLOR_BITMAP_SET_SOURCE = 122,
    SPTC_MULTI_COLOR_BITMAP_GET_SOURCE = 123,
    SPTC_GFX_ELEMENT_SET_SIZE = 128,
    SPTC_GFX_ELEMENT_GET_SIZE = 129,
    SPTC_DISPLAY_SET_BRIGHTNESS = 144,
    SPTC_DISPLAY_GET_BRIGHTNESS = 145,
    SPTC_CONFIGURATION_VARIABLE_READ = 152,
    SPTC_CONFIGURATION_VARIABLE_WRITE = 153,
    SPTC_CONFIGURATION_VARIABLE_RESET = 154,
    SPTC_CONFIGURATION_VARIABLE_INVALIDATE = 155,
    SPTC_FULL_REDRAW = 224,
    SPTC_ABNORMAL_TERMINATE = 252,
    SPTC_SP_VERSION_CHECK = 253,
    SPTC_SP_VERSION_GET = 254,
};

// The "no such mode" answer of PadModeFromText.
inline constexpr std::uint8_t kPadModeUnknown = 255;

// "[" + decimal + "]" + name; unnamed values (44, 46..255) give "[n]UNKNOWN".
std::u16string RetvalToText(std::uint8_t value);
std::u16string CprResultToText(std::uint8_t value, bool withPrefix = false);
// As CprResultToText, plus 16 "GPR_DIALOG_NOT_FOUND".
std::u16string GuiResultToText(std::uint8_t value, bool withPrefix = false);
// Bootloader firmware-update result: "[07]FU_RAM_NOT_CLEARED"; unnamed "[13]UNKNOWN".
std::u16string FuResultToText(std::uint8_t value);
std::u16string ComponentTypeToText(std::uint8_t value, bool withPrefix = false);
// Always prefixed: "[0x02]CCT_VCOM_CDC_ACM".
std::u16string ConnectionTypeToText(std::uint8_t value);
std::u16string PadModeToText(std::uint8_t value, bool withPrefix = false);
// Signed byte; a negative value shows its prefix as 32 bits ("[0xFFFFFF80]").
std::u16string SignPadModeTypeToText(std::int8_t value, bool withPrefix = false);
// 9 to 15 "UNKNOWN"; 16 and above "PCCS_COMMAND_SPECFIC[n]".
std::u16string CommandContainerStateToText(std::uint8_t value);
std::u16string ConfigurationHandlerStateToText(std::uint8_t value, bool withPrefix = false);
// Each flag adds a leading blank: "[0x00000005] EF_FLASH EF_UNPROTECTED"; 0 gives " EF_EMPTY".
std::u16string ErrorFlagsToText(std::uint32_t flags, bool withPrefix = false);
// " OS_OPENED" / " OS_UNKNOWN" from bit 0, then the opening strategy from bits 1-2.
std::u16string OpenStateToText(std::uint32_t value, bool withPrefix = false);
std::u16string OpenEventTypeToText(std::uint8_t value, bool withPrefix = false);
std::u16string OpenDetectorTypeToText(std::uint8_t value, bool withPrefix = false);
std::u16string Lpc178xClockDataTypeToText(std::uint8_t value, bool withPrefix = false);
// No prefix; unnamed values give "unknown" (lower case).
std::u16string TiledGfxElementHandlerStatusToText(std::uint8_t value);
// Always prefixed with 2 digits.
std::u16string SspMessageTypeToText(std::uint8_t value);
std::u16string SspMessageCompatibilityTypeToText(std::uint8_t value);
// Always prefixed with 8 digits: "[0xFF000004]SPEC_COMMAND_EXECUTION_FAILED".
std::u16string ScriptExecutionErrorToText(std::uint32_t value);
// Opcode names of one group; "UNKNOWN" for unnamed opcodes.
std::u16string AluOpcodeToText(std::uint8_t opcode);
std::u16string MetaOpcodeToText(std::uint8_t opcode);
std::u16string ToolsOpcodeToText(std::uint8_t opcode);
// "[0|ALU>0x01]SPAC_ADD"; another group gives "[7|UNKNOWN>0x01]UNKNOWN".
std::u16string DialogCommandToText(std::uint8_t group, std::uint8_t opcode);

// Pad-mode number from its name, ignoring letter case; 255 for any other
// text. The names of modes 8 and 9 are not accepted.
std::uint8_t PadModeFromText(std::u16string_view text);

// Fills `state` from the pad state block. Fewer than 19 bytes: only Valid is
// cleared. ErrorFlags come from bytes 19-22 only when the block has more than
// 22 bytes; otherwise they keep what `state` held.
void ParsePadState(std::span<const std::uint8_t> block, TPadState& state);

TLpc178xClockTime DecodeLpc178xClockTime(std::uint32_t value);
TTouchDriverIdentifier SplitTouchDriverIdentifier(std::uint32_t value);
std::uint32_t JoinTouchDriverIdentifier(const TTouchDriverIdentifier& parts);

} // namespace kestrun
