#pragma once
// The parts of a simulated pad's model, each in a class of its own. The pad
// object owns one and guards it with its lock.

#include "DisplayComponent.h"
#include "PadBootloader.h"
#include "PadCommandContainers.h"
#include "PadConfiguration.h"
#include "PadConfigurationHandler.h"
#include "PadDialogScripts.h"
#include "PadFileSystem.h"
#include "PadHidStreams.h"
#include "PadMaintenance.h"
#include "PadMemory.h"
#include "PadState.h"
#include "PadSystemComponents.h"
#include "PadTouchComponent.h"
#include "PadUhtTest.h"
#include "SignpadComponent.h"
#include "TiledGfxComponent.h"

#include <string>

namespace qelsim {

struct PadModel {
    PadState state;
    PadMemory memory;
    PadFileSystem files;
    PadBootloader bootloader;
    PadHidStreams hidStreams;
    PadConfiguration configuration;
    PadConfigurationHandler configurationHandler;
    PadMaintenance special;
    PadDialogScripts dialogs;
    PadCommandContainers commandContainers;
    PadSystemComponents system;
    PadTouchComponent touch;
    PadUhtTest uht;
    SignpadComponent signpad;
    DisplayComponent display;
    TiledGfxComponent tiledGfx;

    // The configuration's pad files live in the file system.
    ConfigurationFiles ConfigurationFileStore();
    // A state read shows the configuration job's state (PadServices.cpp).
    void ConfigurationStateRead();
    // Values of the services for qelsim_set_value and qelsim_get_value.
    bool SetServiceValue(const std::string& name, uint32_t value);
    bool GetServiceValue(const std::string& name, uint32_t& value) const;

    // The pad restarts in place (its handle stays): volatile memories, the
    // open file, mode and lock go back to their start; it comes up in the
    // bootloader when the firmware is invalid.
    void Restart()
    {
        state.Restart();
        memory.Restart();
        files.Restart();
        bootloader.Restart();
        hidStreams.Clear();
        configuration.Restart();
        configurationHandler.Restart();
        commandContainers.Restart();
        system.Restart();
        touch.Restart();
        signpad.Restart();
        display.Restart();
        tiledGfx.Restart();
    }
};

} // namespace qelsim
