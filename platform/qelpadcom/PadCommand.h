#pragma once
// The shape of a simulated pad's commands. Each part of the pad model (state,
// memory, file system, bootloader) keeps its feature-report commands in a
// table at the bottom of its own file; PadFeatures looks a command up in the
// tables of the mode the pad runs in.
//
// A feature request carries the command byte at byte 1 and its parameters
// after it. The answer echoes the command at byte 1 and carries the result
// (the handler's return value) at byte 2 and its data from byte 3. Commands
// whose answer changes with every read (the transfer-RAM read and the file
// listings) set `stream`: every feature read then takes its next report.

#include "PadIdentity.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace qelsim {

struct PadModel;

using Report = std::array<uint8_t, 65>;

// Results of the firmware's feature commands.
enum PadRetval : uint8_t {
    RETVAL_SUCCESS = 0,
    RETVAL_WRITE_OUTSIDE_RAM = 1,
    RETVAL_READ_OUTSIDE_RAM = 2,
    RETVAL_INVALID_SECTOR = 8,
    RETVAL_SECTOR_WRITE_PROTECTED = 10,
    RETVAL_WRITE_OUTSIDE_SECTOR = 12,
    RETVAL_READ_OUTSIDE_SECTOR = 13,
    RETVAL_ADMINKEY_NOT_SET = 15,
    RETVAL_ADMINKEY_ALREADY_SET = 16,
    RETVAL_WRONG_ADMINKEY = 17,
    RETVAL_PAD_IS_LOCKED = 18,
    RETVAL_FINAL_DOCHASH_NOT_SET = 20,
    RETVAL_SWITCHMODE_NOT_ALLOWED = 27,
    RETVAL_INVALID_ADDRESS = 28,
    RETVAL_FILE_ALREADY_OPEN = 29,
    RETVAL_FOPEN_FAILED = 30,
    RETVAL_FILE_NOT_OPEN = 31,
    RETVAL_DELETE_FAILED = 33,
    RETVAL_FILE_READ_FAILED = 34,
    RETVAL_NO_DIRECTORY_ENTRY = 35,
    RETVAL_OUT_OF_MEMORY = 37,
    RETVAL_ACTION_NOT_ALLOWED = 40,
    RETVAL_INVALID_VALUE = 41,
    RETVAL_COMMAND_NOT_IMPLEMENTED = 42,
    RETVAL_HID_STREAM_FAILURE = 45,
};

struct FeatureCall {
    PadModel& pad;
    const PadIdentity& identity;
    const Report& request;
    Report& answer;
    std::function<Report()> stream;
};

using FeatureHandler = uint8_t (*)(FeatureCall& call);

struct FeatureCommand {
    uint8_t command;
    FeatureHandler handler;
};

// Output reports change the pad but are never answered.
using OutputHandler = void (*)(PadModel& pad, const Report& report);

struct OutputCommand {
    uint8_t command;
    OutputHandler handler;
};

} // namespace qelsim
