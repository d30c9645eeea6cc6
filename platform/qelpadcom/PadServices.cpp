// The pad model's glue for its services: HID streams, configuration,
// special commands and dialog scripts (each in a class of its own).

#include "PadModel.h"

namespace qelsim {

// The two callbacks hold `this` and reach the pad's file system through it, so the store must not
// be used after the pad model is gone.
ConfigurationFiles PadModel::ConfigurationFileStore()
{
    return ConfigurationFiles{[this](const std::string& name, std::vector<uint8_t>& data) {
                                  const PadFileSystem::File* file = files.Find(name);
                                  if (!file) return false;
                                  // Copies the contents, so a later change to the file does not
                                  // reach the caller; a missing name leaves `data` untouched.
                                  data = file->data;
                                  return true;
                              },
                              [this](const std::string& name, std::span<const uint8_t> data) {
                                  // The length is tested first, so a name that is too long never
                                  // gets to Store. A save to a 25-character name fails here and
                                  // ends as 255 in the state block.
                                  return name.size() <= PadFileSystem::kMaxNameLength && files.Store(name, data);
                              }};
}

void PadModel::ConfigurationStateRead()
{
    // Each state read gives the configuration job its chance to move on. Without a new value the
    // state block keeps the last one.
    if (auto value = configuration.StateRead(hidStreams, ConfigurationFileStore()))
        state.SetValue("configuration_state", *value);
}

bool PadModel::SetServiceValue(const std::string& name, uint32_t value)
{
    // Names matched by this chain fall through to the final true. The components are asked in
    // turn, and the first that takes the name ends the search.
    if (name == "configuration_busy_reads") configuration.SetBusyReads(value);
    else if (name == "bio_line") special.SetBioData(0, value);
    else if (name == "bio_x") special.SetBioData(1, value);
    else if (name == "bio_y") special.SetBioData(2, value);
    else if (name == "bio_z") special.SetBioData(3, value);
    else if (name == "dialog_last_event") dialogs.SetLastEvent(static_cast<int32_t>(value));
    else if (configurationHandler.SetValue(name, value)) return true;
    else if (commandContainers.SetValue(name, value)) return true;
    else if (uht.SetValue(name, value)) return true;
    else if (signpad.SetValue(name, value) || display.SetValue(name, value)) return true;
    else return false;
    return true;
}

bool PadModel::GetServiceValue(const std::string& name, uint32_t& value) const
{
    // The || stops at the first component that knows the name, so its value is not overwritten by
    // a later one.
    if (commandContainers.GetValue(name, value) || system.GetValue(name, value) || touch.GetValue(name, value) ||
        signpad.GetValue(name, value) || display.GetValue(name, value) || tiledGfx.GetValue(name, value))
        return true;
    if (uht.GetValue(name, value)) return true;
    // These values have no lookup by name in their own classes, so they are fetched through single
    // getters here.
    if (name == "display_frequency") value = special.DisplayFrequency();
    else if (name == "forced_mode") value = special.ForcedMode();
    else if (name == "debug_active") value = special.DebugActive() ? 1 : 0;
    else if (name == "pixel_clock_divider") value = special.PixelClockDivider();
    else if (name == "nvram_compatibility") value = special.NvramCompatibility();
    else if (name == "preparer_1x_to_311_runs") value = special.PreparerRuns(1);
    else if (name == "preparer_nvram_runs") value = special.PreparerRuns(2);
    else if (name == "preparer_check_serial_runs") value = special.PreparerRuns(3);
    else if (name == "dialog_gui_element") value = dialogs.GuiElement();
    else if (name == "dialog_last_error") value = dialogs.LastError();
    else if (name == "hid_stream_pending_events") value = static_cast<uint32_t>(hidStreams.PendingEvents());
    else return false;
    return true;
}

} // namespace qelsim
