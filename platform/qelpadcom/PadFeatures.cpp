#include "PadFeatures.h"

#include <algorithm>

namespace qelsim {

namespace {

using Report = PadFeatures::Report;

constexpr uint8_t kGetSerialNumber = 16;
constexpr uint8_t kSayHello = 200;

// Serial number: its length as 16 bits at byte 5, its ASCII characters from
// byte 7 on (as many as fit the report).
uint8_t GetSerialNumber(Report& answer, const PadIdentity& identity)
{
    std::size_t n = std::min<std::size_t>(identity.serial.size(), answer.size() - 7);
    answer[5] = static_cast<uint8_t>(n & 0xFF);
    answer[6] = static_cast<uint8_t>(n >> 8);
    std::copy_n(identity.serial.begin(), n, answer.begin() + 7);
    return RETVAL_SUCCESS;
}

uint8_t SayHello(PadState& state)
{
    state.CountHello();
    return RETVAL_SUCCESS;
}

} // namespace

Report PadFeatures::Answer(const Report& request, PadState& state, const PadIdentity& identity)
{
    Report answer{};
    uint8_t command = request[1];
    answer[1] = command;
    switch (command) {
    case kGetSerialNumber: answer[2] = GetSerialNumber(answer, identity); break;
    case kSayHello: answer[2] = SayHello(state); break;
    default: answer[2] = RETVAL_COMMAND_NOT_IMPLEMENTED; break;
    }
    return answer;
}

} // namespace qelsim
