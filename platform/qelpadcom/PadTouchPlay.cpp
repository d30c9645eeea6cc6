// The touches the touch component's simulator filter plays: pen packets on
// endpoint 0 through the pen generator, delivered as qelsim_pen_start's are.

#include "PadPenGenerator.h"
#include "PadTouchComponent.h"
#include "Simulator.h"

namespace qelsim {

void PadTouchComponent::Play(uint32_t device, uint32_t packets)
{
    PenConfig config;
    config.rate = 100;
    config.count = packets;
    config.length = 64;
    config.flags = 6;
    PenGenerators::Instance().Start(device, config, [device](const std::vector<uint8_t>& packet) {
        try {
            return Simulator::Instance().InjectData(device, 0, packet, true);
        } catch (...) {
            return false; // the pad is gone
        }
    });
}

} // namespace qelsim
