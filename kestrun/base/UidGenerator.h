#pragma once
// Hands out unique ids, used as handles by TDataRegistry. Ids are consecutive
// from a start value and wrap from MaxValue back to MinValue.

#include <cstdint>

namespace kestrun {

class TUidGenerator {
public:
    // Starts at the milliseconds since local midnight plus one, so the ids of
    // separate runs tend not to meet.
    TUidGenerator(std::uint64_t minValue, std::uint64_t maxValue);

    std::uint64_t MinValue() const { return FMinValue; }
    std::uint64_t MaxValue() const { return FMaxValue; }
    // A value above MaxValue is lowered to it; 0 becomes 1.
    void SetMinValue(std::uint64_t value);
    // A value below MinValue is raised to it.
    void SetMaxValue(std::uint64_t value);

    // The current id modulo 4294967295 (not 2^32), then advances.
    std::uint32_t NextUInt32();
    // The current id, then advances.
    std::uint64_t NextUInt64();

    // The id that the next call hands out (before the 32-bit reduction).
    std::uint64_t Peek() const { return nextUid; }
    // Moves the next id forward to `value` when it is below; never back.
    void SkipTo(std::uint64_t value);

private:
    void Advance();

    std::uint64_t nextUid;
    std::uint64_t FMinValue;
    std::uint64_t FMaxValue;
};

} // namespace kestrun
