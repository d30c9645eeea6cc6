// TPadCom: the HID stream events (feature commands 90 and 91).

#include "padcom/PadCom.h"

#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>

namespace kestrun {

namespace {

constexpr std::size_t kEventOffset = 3;

TFeatureReport EventReport(std::uint8_t command, const THidStreamSetEvent& event)
{
    TFeatureReport report{};
    report[1] = command;
    std::copy(event.pu8Data.begin(), event.pu8Data.end(), report.begin() + kEventOffset);
    return report;
}

// Command 90 or 91 with answer. The event takes the pad's answer on
// success, and on 45 too: that answer carries the pad's stream result.
std::uint8_t EventExchange(TPadCom& pad, std::uint8_t command, THidStreamSetEvent& event)
{
    TFeatureReport report = EventReport(command, event);
    std::uint8_t result = pad.SetFeature(command, report);
    if (result != 0) pad.LogMessage(u"SetFeature failed retval = " + RetvalToText(result));
    if (result == 0 || (result == RETVAL_HID_STREAM_FAILURE && report[1] == command))
        std::copy_n(report.begin() + kEventOffset, event.pu8Data.size(), event.pu8Data.begin());
    return result;
}

} // namespace

std::uint8_t TPadCom::HidStreamGetEvent(THidStreamSetEvent& event)
{
    return EventExchange(*this, feature::kHidStreamGetEvent, event);
}

std::uint8_t TPadCom::HidStreamSetEvent(THidStreamSetEvent& event)
{
    return EventExchange(*this, feature::kHidStreamSetEvent, event);
}

void TPadCom::HidStreamSetEventNoResponse(THidStreamSetEvent& event)
{
    TFeatureReport report = EventReport(feature::kHidStreamSetEvent, event);
    // The pad takes data events without answering them; the outcome of the
    // write is not looked at.
    SendRawFeature(report);
}

} // namespace kestrun
