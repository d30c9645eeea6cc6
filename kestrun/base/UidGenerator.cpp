/*
 * Keeps a single counter: the constructor seeds it from the time of day and advances once, and
 * each Next call returns the counter before Advance moves it on.
 */
#include "base/UidGenerator.h"

#include "base/MyTools.h"

namespace kestrun {

TUidGenerator::TUidGenerator(std::uint64_t minValue, std::uint64_t maxValue)
    : nextUid(static_cast<std::uint64_t>(TimeOfDayMs())), FMinValue(minValue), FMaxValue(maxValue)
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
    if (nextUid > FMaxValue || nextUid == UINT64_MAX) nextUid = FMinValue;
    else ++nextUid;
}

std::uint32_t TUidGenerator::NextUInt32()
{
    // The remainder lies between 0 and 4294967294, so id 4294967295 comes out as 0 and id
    // 4294967296 as 1.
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
