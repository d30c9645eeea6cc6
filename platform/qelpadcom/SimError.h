#pragma once
// The failure that the simulator's functions raise inside the library. The
// exported functions turn it into an exception handle with its code.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qelsim {

class SimError : public std::runtime_error {
public:
    SimError(uint32_t code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    uint32_t Code() const noexcept { return m_code; }

private:
    uint32_t m_code;
};

// "QELPCEC_DEVICE_NOT_FOUND" for a known code, "UNKNOWN" otherwise.
std::string ErrorCodeName(uint32_t code);

} // namespace qelsim
