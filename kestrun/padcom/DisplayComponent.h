#pragma once
// The display component: a screenshot that the pad saves as one of its files
// and announces later on its own, the screen's dimensions and the display's
// power.

#include "padcom/ComponentRequest.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace kestrun {

class TDisplayComponent : public TComponent {
public:
    // The part of the screen a screenshot takes; all zero: the whole screen.
    struct TBounds {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    struct TDimensions {
        std::int32_t x = 0;
        std::int32_t y = 0;
    };

    using TComponent::TComponent;

    // Asks the pad to save the screen as `fileName` (kFileNameLength bytes,
    // one per character) and waits for its announcement, polling once a
    // second and logging each poll; `stopRequested` ends the wait with "no
    // result received". The request and the announcement go to the log.
    void ScreenSave(std::uint32_t screenId, const TBounds& bounds, std::u16string_view fileName,
                    const std::function<bool()>& stopRequested) const;
    TDimensions ScreenDimensionsGet(std::uint32_t screenId) const;
    // Its answer is not logged.
    void PowerSet(bool on) const;
};

} // namespace kestrun
