#pragma once
// The settings a simulated pad keeps while it is plugged in. Its components
// and feature commands read and change them; the pad object guards them with
// its lock.

#include <cstdint>

namespace qelsim {

// Connection types of the communication component.
enum ConnectionType : uint8_t {
    CCT_HID = 0,
    CCT_VCOM_MCT = 1,
    CCT_VCOM_CDC_ACM = 2,
    CCT_VCOM_CDC_ACM_AND_HID = 3,
    CCT_UART = 4,
};

class PadState {
public:
    uint8_t ConnectionType() const { return m_connectionType; }
    // Only the known connection types are taken; the answer says whether.
    bool SetConnectionType(uint8_t type);

    bool OutputControlEnabled() const { return m_outputControlEnabled; }
    uint32_t OutputControlValue1() const { return m_outputControlValue1; }
    uint32_t OutputControlValue2() const { return m_outputControlValue2; }
    void SetOutputControl(bool enabled, uint32_t value1, uint32_t value2);

    // How many "say hello" commands the pad has seen.
    uint32_t HelloCount() const { return m_helloCount; }
    void CountHello() { ++m_helloCount; }

private:
    uint8_t m_connectionType = CCT_HID;
    bool m_outputControlEnabled = false;
    uint32_t m_outputControlValue1 = 0;
    uint32_t m_outputControlValue2 = 0;
    uint32_t m_helloCount = 0;
};

} // namespace qelsim
