// Reads arbitrary bytes as the pad's open-event cache and as a button state:
// a damaged cache may be refused with one of our exceptions, nothing else;
// every event read used at least its 9 bytes plus its size, and a button
// state built from what was read reads back the same.
#include "base/Exceptions.h"
#include "padcom/PadUiRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace kestrun;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const auto events = ParseOpenEventCache(bytes);
        // Header and first size, then per event its 9 bytes and, but for the
        // last, the following size.
        if (!events.empty() && 6 + 11 * (events.size() - 1) + 9 > size) std::abort();
        for (const TOpenEvent& e : events) {
            if (e.year < 2000 || e.year > 2255) std::abort();
            if (e.additionalData.has_value() != (e.detector == kInternalClockDetector)) std::abort();
            if (e.additionalData && e.additionalData->time.has_value() != (e.additionalData->kind == kClockDataTime))
                std::abort();
            if (e.additionalData && e.additionalData->time) {
                const TLpc178xClockTime& t = *e.additionalData->time;
                if (t.Seconds > 63 || t.Minutes > 63 || t.Hours > 31 || t.DayOfYear > 1023) std::abort();
                (void)Lpc178xClockTimeText(t);
            }
        }
    } catch (const Exception&) {
    }
    try {
        const TButtonState state = ParseButtonState(bytes);
        if (size < kButtonStateSize) std::abort();
        if (ParseButtonState(BuildButtonState(state)) != state) std::abort();
        if (state.color != TPadColor::FromCardinal(state.color.Cardinal())) std::abort();
    } catch (const Exception&) {
        if (size >= kButtonStateSize) std::abort();
    }
    return 0;
}
