/*
 * Reads the wall clock as milliseconds since local midnight.
 */
#include "tools/MyTools.h"

#include <chrono>
#include <ctime>

namespace kestrun {

std::int32_t TimeOfDayMs()
{
    using namespace std::chrono;
    // One reading serves both the seconds and the fraction; 01:00:02.250 gives 3602 * 1000 + 250 =
    // 3602250.
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return ((local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000) + static_cast<std::int32_t>(ms);
}

} // namespace kestrun
