// The control functions of the pad's user-interface components for tests
// (qelsim.h): texts the signpad component keeps. Like the library's exports
// they let no exception out; failures answer -1.

#include "Simulator.h"
#include "qelsim.h"

#include <algorithm>
#include <cstring>

extern "C" {

int32_t qelsim_get_text(uint32_t device, const char* name, char* text, uint32_t capacity)
{
    if (!name || !text || capacity == 0) return -1;
    try {
        auto pad = qelsim::Simulator::Instance().FindPad(device);
        if (!pad) return -1;
        return pad->WithModel([&](qelsim::PadModel& m) {
            std::string value;
            if (!m.signpad.GetText(name, value)) return -1;
            const std::size_t n = std::min<std::size_t>(value.size(), capacity - 1);
            std::memcpy(text, value.data(), n);
            text[n] = '\0';
            return 0;
        });
    } catch (...) {
        return -1;
    }
}

} // extern "C"
