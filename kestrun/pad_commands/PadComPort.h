#pragma once
// What the COM-port commands compute apart from the line: the sizes of the
// throughput test (refusing sizes that leave no room for a message header)
// and the script value of the port list.

#include "interpreter/CommandContext.h"
#include "serial/ComPerformance.h"
#include "serial/ComPortInformation.h"

#include <cstdint>
#include <string>

namespace kestrun::pad {

// The largest payload and packet of the throughput test's messages.
inline constexpr std::int64_t kComMaximumPayloadLength = 64;
inline constexpr std::int64_t kComMaximumPacketSize = 67;

// The test's sizes for a byte count and chunk size; false with the refusal's
// text when either is below 4 (no room for the 3-byte header and a payload).
bool ComPerformancePlan(std::int64_t byteCount, std::int64_t chunkSize, TComPerformancePlan& plan,
                        std::u16string& refusal);

// An array of one struct per port: "BusName", "FileName", "FriendlyName",
// "VID", "PID" ("$" and 4 hexadecimal digits) and "IsUseable" ("-1" or "0").
TVariablePtr ComPortList(const TComPortInformationArray& ports);

} // namespace kestrun::pad
