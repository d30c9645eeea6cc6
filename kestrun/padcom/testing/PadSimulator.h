/*
 * Opens the simulator library at run time and offers its control functions as members that are
 * called like ordinary functions. Each pointer is looked up by name while a PadSimulator is being
 * constructed, and a missing name throws. The pointers hold only as long as the object does, since
 * its destructor closes the library handle. Log builds on two of them to return a device's
 * recorded entries as plain values.
 */
#pragma once
// Test helper: the control functions of the pad simulator (qelsim.h), taken
// from the same library file that the binding under test loads, so both
// reach one simulator.

#include "qelsim.h"

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrun::testing {

// Widens the path char by char, which is right only for ASCII paths.
inline std::u16string SimulatorPath(const std::string& file = "libqelPadCom.so")
{
    std::string path = std::string(KESTRUN_LIB_DIR) + "/" + file;
    return std::u16string(path.begin(), path.end());
}

class PadSimulator {
public:
    PadSimulator()
        : m_handle(dlopen((std::string(KESTRUN_LIB_DIR) + "/libqelPadCom.so").c_str(),
                          RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle)
            throw std::runtime_error(dlerror());
    }
    ~PadSimulator() { dlclose(m_handle); }
    // A copy would close the same handle a second time.
    PadSimulator(const PadSimulator&) = delete;
    PadSimulator& operator=(const PadSimulator&) = delete;

    // Nothing checks at run time that F fits the function found. The members below take F from the
    // declaration in qelsim.h, so a changed signature carries over, while a wrong name shows only
    // when the lookup throws.
    template <class F>
    F Get(const char* name) const
    {
        void* p = dlsym(m_handle, name);
        if (!p)
            throw std::runtime_error(std::string("missing ") + name);
        return reinterpret_cast<F>(p);
    }

    struct LogEntry {
        std::uint32_t kind;
        std::uint32_t endpoint;
        std::vector<std::uint8_t> data;
    };
    // The count is read once, so entries recorded during the loop are not included.
    std::vector<LogEntry> Log(std::uint32_t device) const
    {
        std::vector<LogEntry> entries;
        std::uint32_t n = log_count(device);
        for (std::uint32_t i = 0; i < n; ++i) {
            qelsim_log_entry e{};
            // Allocated anew for each entry, because the resize below cuts it to the length the
            // simulator reported.
            std::vector<std::uint8_t> data(70000);
            log_read(device, i, &e, data.data(), static_cast<std::uint32_t>(data.size()));
            data.resize(e.length);
            entries.push_back({e.kind, e.endpoint, data});
        }
        return entries;
    }

private:
    // Must stay above the function pointers: members are initialized in declaration order, and
    // each Get below already uses the handle.
    void* m_handle;

public:
    // decltype does not evaluate its operand, so these lines take only the type from qelsim.h and
    // do not make the test link against the library. A new control function needs its name in all
    // three places.
    decltype(&::qelsim_reset) reset = Get<decltype(&::qelsim_reset)>("qelsim_reset");
    decltype(&::qelsim_add_pad) add_pad = Get<decltype(&::qelsim_add_pad)>("qelsim_add_pad");
    decltype(&::qelsim_remove_pad) remove_pad = Get<decltype(&::qelsim_remove_pad)>("qelsim_remove_pad");
    decltype(&::qelsim_pad_count) pad_count = Get<decltype(&::qelsim_pad_count)>("qelsim_pad_count");
    decltype(&::qelsim_pad_handle) pad_handle = Get<decltype(&::qelsim_pad_handle)>("qelsim_pad_handle");
    decltype(&::qelsim_default_identity) default_identity =
        Get<decltype(&::qelsim_default_identity)>("qelsim_default_identity");
    decltype(&::qelsim_set_identity) set_identity = Get<decltype(&::qelsim_set_identity)>("qelsim_set_identity");
    decltype(&::qelsim_script_feature) script_feature =
        Get<decltype(&::qelsim_script_feature)>("qelsim_script_feature");
    decltype(&::qelsim_script_message) script_message =
        Get<decltype(&::qelsim_script_message)>("qelsim_script_message");
    decltype(&::qelsim_fail_function) fail_function =
        Get<decltype(&::qelsim_fail_function)>("qelsim_fail_function");
    decltype(&::qelsim_clear_scripts) clear_scripts = Get<decltype(&::qelsim_clear_scripts)>("qelsim_clear_scripts");
    decltype(&::qelsim_inject_data) inject_data = Get<decltype(&::qelsim_inject_data)>("qelsim_inject_data");
    decltype(&::qelsim_queue_message) queue_message = Get<decltype(&::qelsim_queue_message)>("qelsim_queue_message");
    decltype(&::qelsim_log_count) log_count = Get<decltype(&::qelsim_log_count)>("qelsim_log_count");
    decltype(&::qelsim_log_read) log_read = Get<decltype(&::qelsim_log_read)>("qelsim_log_read");
    decltype(&::qelsim_log_clear) log_clear = Get<decltype(&::qelsim_log_clear)>("qelsim_log_clear");
    decltype(&::qelsim_set_value) set_value = Get<decltype(&::qelsim_set_value)>("qelsim_set_value");
    decltype(&::qelsim_get_value) get_value = Get<decltype(&::qelsim_get_value)>("qelsim_get_value");
    decltype(&::qelsim_memory_read) memory_read = Get<decltype(&::qelsim_memory_read)>("qelsim_memory_read");
    decltype(&::qelsim_memory_write) memory_write = Get<decltype(&::qelsim_memory_write)>("qelsim_memory_write");
    decltype(&::qelsim_file_write) file_write = Get<decltype(&::qelsim_file_write)>("qelsim_file_write");
    decltype(&::qelsim_file_read) file_read = Get<decltype(&::qelsim_file_read)>("qelsim_file_read");
};

} // namespace kestrun::testing
