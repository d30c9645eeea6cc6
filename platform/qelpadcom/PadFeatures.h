#pragma once
// The feature-report commands of a simulated pad. A request carries the
// command byte at byte 1 and its parameters after it; the answer echoes the
// command byte at byte 1, carries the result at byte 2 and the answer data
// from byte 3 on.

#include "PadIdentity.h"
#include "PadState.h"

#include <array>
#include <cstdint>

namespace qelsim {

enum PadRetval : uint8_t {
    RETVAL_SUCCESS = 0,
    RETVAL_COMMAND_NOT_IMPLEMENTED = 42,
};

class PadFeatures {
public:
    static constexpr std::size_t kReportSize = 65;
    using Report = std::array<uint8_t, kReportSize>;

    // The answer report to a request. Commands the pad does not know are
    // answered with RETVAL_COMMAND_NOT_IMPLEMENTED.
    static Report Answer(const Report& request, PadState& state, const PadIdentity& identity);
};

} // namespace qelsim
