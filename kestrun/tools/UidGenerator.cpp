/*
 * Hands out rising numbers that start from the local time of day in milliseconds and go back to
 * FMinValue after passing FMaxValue. nextUid holds the value that the next call works from: both
 * Next methods copy it first and then call Advance. SkipTo raises nextUid and leaves it alone when
 * it is already higher.
 */
#include "tools/UidGenerator.h"

#include <chrono>
#include <ctime>

namespace kestrun {

namespace {
std::uint64_t MillisecondsSinceLocalMidnight()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // At 01:02:03.004 this gives (3600 + 120 + 3) * 1000 + 4 = 3723004.
    return (static_cast<std::uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000
        + static_cast<std::uint64_t>(ms);
}
} // namespace

TUidGenerator::TUidGenerator(std::uint64_t minValue, std::uint64_t maxValue)
    : nextUid(MillisecondsSinceLocalMidnight()), FMinValue(minValue), FMaxValue(maxValue)
{
    Advance();
}

void TUidGenerator::SetMinValue(std::uint64_t value)
{
    if (value > FMaxValue) value = FMaxValue;
    if (value == 0) value = 1;
    FMinValue = value;
}

void TUidGenerator::SetMaxValue(std::uint64_t value)
{
    if (value < FMinValue) value = FMinValue;
    FMaxValue = value;
}

void TUidGenerator::Advance()
{
    // The second test matters when FMaxValue is UINT64_MAX: no value compares greater then, and ++
    // would wrap to 0.
    if (nextUid > FMaxValue || nextUid == UINT64_MAX)
        nextUid = FMinValue;
    else
        ++nextUid;
}

std::uint32_t TUidGenerator::NextUInt32()
{
    const auto result = static_cast<std::uint32_t>(nextUid % 4294967295u);
    Advance();
    return result;
}

std::uint64_t TUidGenerator::NextUInt64()
{
    const std::uint64_t result = nextUid;
    Advance();
    return result;
}

void TUidGenerator::SkipTo(std::uint64_t value)
{
    if (nextUid < value) nextUid = value;
}

} // namespace kestrun
