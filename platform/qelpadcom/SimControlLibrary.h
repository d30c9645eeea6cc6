#pragma once
// Test helper: loads libqelPadCom.so with dlopen and resolves the simulator's
// control functions (qelsim.h). Tests of code that loads the library itself
// take the control functions from the same file, so both reach one
// simulator. It needs qelsim.h only, so hosts whose own headers declare
// functions named like the pad library's (kestrun.h) can use it;
// SimTestLibrary.h adds the pad library's functions.

#include "qelsim.h"

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qelsim::test {

inline std::string LibraryPath(const std::string& file = "libqelPadCom.so")
{
    return std::string(KESTRUN_LIB_DIR) + "/" + file;
}

class ControlLibrary {
public:
    explicit ControlLibrary(const std::string& path = LibraryPath())
        : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    }
    ControlLibrary(const ControlLibrary&) = delete;
    ControlLibrary& operator=(const ControlLibrary&) = delete;
    ~ControlLibrary() { dlclose(m_handle); }

    void* Find(const char* name) const { return dlsym(m_handle, name); }

    template <class F>
    F Get(const char* name) const
    {
        void* p = Find(name);
        if (!p) throw std::runtime_error(std::string("missing function ") + name);
        return reinterpret_cast<F>(p);
    }

    // One record of what a pad received (qelsim_log_read).
    struct LogEntry {
        uint32_t kind;
        uint32_t endpoint;
        std::vector<uint8_t> data;
    };

    // Everything the pad received, oldest first; raises when a record cannot be read.
    std::vector<LogEntry> Log(uint32_t device) const
    {
        std::vector<LogEntry> entries;
        uint32_t n = qelsim_log_count(device);
        for (uint32_t i = 0; i < n; ++i) {
            qelsim_log_entry entry{};
            std::vector<uint8_t> data(70000);
            if (qelsim_log_read(device, i, &entry, data.data(), static_cast<uint32_t>(data.size())) != 0)
                throw std::runtime_error("qelsim_log_read failed");
            data.resize(entry.length);
            entries.push_back({entry.kind, entry.endpoint, std::move(data)});
        }
        return entries;
    }

private:
    void* m_handle;

#define QELSIM_TEST_BIND(name) decltype(&::name) name = Get<decltype(&::name)>(#name)
public:
    QELSIM_TEST_BIND(qelsim_default_identity);
    QELSIM_TEST_BIND(qelsim_reset);
    QELSIM_TEST_BIND(qelsim_add_pad);
    QELSIM_TEST_BIND(qelsim_remove_pad);
    QELSIM_TEST_BIND(qelsim_pad_count);
    QELSIM_TEST_BIND(qelsim_pad_handle);
    QELSIM_TEST_BIND(qelsim_set_identity);
    QELSIM_TEST_BIND(qelsim_script_feature);
    QELSIM_TEST_BIND(qelsim_script_message);
    QELSIM_TEST_BIND(qelsim_fail_function);
    QELSIM_TEST_BIND(qelsim_clear_scripts);
    QELSIM_TEST_BIND(qelsim_inject_data);
    QELSIM_TEST_BIND(qelsim_queue_message);
    QELSIM_TEST_BIND(qelsim_hid_stream_request);
    QELSIM_TEST_BIND(qelsim_hid_stream_send);
    QELSIM_TEST_BIND(qelsim_hid_stream_event);
    QELSIM_TEST_BIND(qelsim_hid_stream_received);
    QELSIM_TEST_BIND(qelsim_pen_start);
    QELSIM_TEST_BIND(qelsim_pen_wait);
    QELSIM_TEST_BIND(qelsim_pen_stop);
    QELSIM_TEST_BIND(qelsim_pen_sent);
    QELSIM_TEST_BIND(qelsim_dialog_script_count);
    QELSIM_TEST_BIND(qelsim_dialog_script_read);
    QELSIM_TEST_BIND(qelsim_config_set);
    QELSIM_TEST_BIND(qelsim_config_get);
    QELSIM_TEST_BIND(qelsim_log_count);
    QELSIM_TEST_BIND(qelsim_log_read);
    QELSIM_TEST_BIND(qelsim_log_clear);
    QELSIM_TEST_BIND(qelsim_set_value);
    QELSIM_TEST_BIND(qelsim_get_value);
    QELSIM_TEST_BIND(qelsim_memory_read);
    QELSIM_TEST_BIND(qelsim_memory_write);
    QELSIM_TEST_BIND(qelsim_file_write);
    QELSIM_TEST_BIND(qelsim_file_read);
    QELSIM_TEST_BIND(qelsim_serial_open);
    QELSIM_TEST_BIND(qelsim_serial_close);
    QELSIM_TEST_BIND(qelsim_serial_get);
    QELSIM_TEST_BIND(qelsim_serial_received);
    QELSIM_TEST_BIND(qelsim_serial_message);
    QELSIM_TEST_BIND(qelsim_serial_clear);
    QELSIM_TEST_BIND(qelsim_serial_wait);
    QELSIM_TEST_BIND(qelsim_get_text);
#undef QELSIM_TEST_BIND
};

} // namespace qelsim::test
