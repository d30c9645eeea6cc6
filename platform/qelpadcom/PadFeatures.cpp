/*
 * Routes a report to its handler by using the command byte as an index into a 256-entry table. The
 * tables are filled once from the command lists of the model's parts, and an empty entry means an
 * unknown command. Which program the pad runs is checked for each report, so a switch to or from
 * the bootloader counts from the next one.
 */
#include "PadFeatures.h"

#include "FeatureCommands.h"
#include "PadModel.h"

#include <array>

namespace qelsim {

namespace {

using FeatureTable = std::array<FeatureHandler, 256>;
using OutputTable = std::array<OutputHandler, 256>;

// A command listed twice keeps the handler added last.
void Add(FeatureTable& table, std::span<const FeatureCommand> commands)
{
    for (const auto& c : commands)
        table[c.command] = c.handler;
}

const FeatureTable& FirmwareTable()
{
    // Built on the first call and shared by all pads afterwards; handlers therefore get their pad
    // as an argument.
    static const FeatureTable table = [] {
        FeatureTable t{};
        Add(t, PadState::Commands());
        Add(t, PadMemory::Commands());
        Add(t, PadFileSystem::Commands());
        Add(t, PadBootloader::FirmwareCommands());
        Add(t, PadHidStreams::Commands());
        Add(t, PadConfiguration::Commands());
        Add(t, PadDialogScripts::Commands());
        return t;
    }();
    return table;
}

const FeatureTable& BootloaderTable()
{
    static const FeatureTable table = [] {
        FeatureTable t{};
        Add(t, PadBootloader::Commands());
        return t;
    }();
    return table;
}

const OutputTable& FirmwareOutputTable()
{
    static const OutputTable table = [] {
        OutputTable t{};
        for (auto commands : {PadState::OutputCommands(), PadMemory::OutputCommands(), PadUhtTest::OutputCommands()})
            for (const auto& c : commands)
                t[c.command] = c.handler;
        return t;
    }();
    return table;
}

} // namespace

PadFeatures::Reply PadFeatures::Answer(const Report& request, PadModel& pad, const PadIdentity& identity)
{
    Reply reply;
    uint8_t command = request[1];
    reply.answer[1] = command;
    const FeatureTable& table = pad.bootloader.Active() ? BootloaderTable() : FirmwareTable();
    FeatureHandler handler = table[command];
    if (!handler) {
        reply.answer[2] = RETVAL_COMMAND_NOT_IMPLEMENTED;
        return reply;
    }
    if (command == feature::kGetState) pad.ConfigurationStateRead(); // a state read moves a configuration job on
    // The call refers to reply.answer, so the handler writes straight into the reply. Byte 2 is
    // set from its return value afterwards and replaces anything the handler put there.
    FeatureCall call{pad, identity, request, reply.answer, {}};
    reply.answer[2] = handler(call);
    reply.stream = std::move(call.stream);
    return reply;
}

void PadFeatures::OutputReport(const Report& report, PadModel& pad)
{
    if (pad.bootloader.Active()) return;
    if (OutputHandler handler = FirmwareOutputTable()[report[1]]) handler(pad, report);
}

} // namespace qelsim
