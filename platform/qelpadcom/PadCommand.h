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
#include "PadProtocol.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace qelsim {

struct PadModel;

using Report = std::array<uint8_t, 65>;

// Results of the firmware's feature commands (the list is shared with the
// engine).
#define PAD_ENUMERATOR(name, value) name = value,
// clang-format off
enum PadRetval : uint8_t {
    PAD_RETVALS(PAD_ENUMERATOR)
};
// clang-format on
#undef PAD_ENUMERATOR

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
