#pragma once
// The parts of a simulated pad's model, each in a class of its own. The pad
// object owns one and guards it with its lock.

#include "PadBootloader.h"
#include "PadFileSystem.h"
#include "PadMemory.h"
#include "PadState.h"

namespace qelsim {

struct PadModel {
    PadState state;
    PadMemory memory;
    PadFileSystem files;
    PadBootloader bootloader;

    // The pad restarts in place (its handle stays): volatile memories, the
    // open file, mode and lock go back to their start; it comes up in the
    // bootloader when the firmware is invalid.
    void Restart()
    {
        state.Restart();
        memory.Restart();
        files.Restart();
        bootloader.Restart();
    }
};

} // namespace qelsim
