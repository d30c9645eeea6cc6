#pragma once
// What the USB descriptors of a simulated pad say about it.

#include <cstdint>
#include <string>

namespace qelsim {

struct PadIdentity {
    uint32_t vendorId = 0x2B9A;
    uint32_t productId = 0x2002;
    std::string vendorName = "QEL Simulated Devices";
    std::string productName = "signpad simulator";
    std::string serial = "SIM00000";
    uint32_t endpointCount = 2;
    uint32_t usbVersion = 0x0200;

    static constexpr uint32_t kMaxEndpoints = 8;
};

} // namespace qelsim
