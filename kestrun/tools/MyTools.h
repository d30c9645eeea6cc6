#pragma once
// The plain procedures the whole library shares: the clock of the day, and
// (through ByteTools.h) byte buffers, hex text and hex dumps.

#include "tools/ByteTools.h"
#include "tools/StringList.h"

#include <cstdint>

namespace kestrun {

// Milliseconds since local midnight: ((h * 3600 + m * 60 + s) * 1000 + ms).
// It restarts at 0 at midnight; measure spans with TStopWatch instead.
std::int32_t TimeOfDayMs();

} // namespace kestrun
