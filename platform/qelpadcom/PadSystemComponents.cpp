/*
 * Answers the protocol messages of four pad components. Each handler picks its action by the first
 * payload byte, checks length and values, and builds its reply from the message id, a result code
 * and any data. Payloads must therefore hold at least one byte. RAM and GUI requests only read,
 * from the memory and maintenance objects passed in or from a fixed table. CPU and container
 * requests change the ticks and the set of inactive components, which GetValue reports by name.
 */
#include "PadSystemComponents.h"

#include "PadComponents.h"
#include "PadMaintenance.h"
#include "PadMemory.h"
#include "SimBytes.h"
#include "UiComponentReply.h"

#include <algorithm>
#include <iterator>

namespace qelsim {

namespace {

// Type and name together form the key, so "docView" is found under type 1, with id 3, and not
// under type 2.
struct Dialog {
    uint8_t type;
    const char* name;
    uint32_t id;
};

// The dialogs the simulated GUI knows; names compare exactly.
constexpr Dialog kDialogs[] = {
    {0, "start", 1},     {1, "docSign", 2},           {1, "docView", 3},
    {2, "signature", 4}, {2, "signature confirm", 5}, {3, "boot", 6},
};

} // namespace

SimMessage PadSystemComponents::Ram(uint8_t component, const SimMessage& request, const PadMemory& memory,
                                    const PadMaintenance& special) const
{
    const auto& p = request.payload;
    const uint8_t id = p[0];
    switch (id) {
    case ram::kCurrentFreeSpaceGet: {
        // The free space counted in whole units of the granularity.
        const uint32_t granularity = Get32(p, 1);
        // The zero test also guards the modulo below, which would otherwise divide by zero.
        if (p.size() < ram::kCurrentFreeSpaceGetLength || granularity == 0)
            return UiReply(component, id, CPR_INVALID_VALUE);
        // The answer is in bytes, rounded down to a multiple of the granularity. With 4,500,000
        // bytes free and units of 1,000,000 it is 4,000,000; a granularity above the free space
        // gives 0.
        const auto free = static_cast<uint32_t>(memory.FreeRam());
        return UiReply(component, id, CPR_SUCCESS, U32Bytes(free - free % granularity));
    }
    case ram::kRead: {
        const uint32_t address = Get32(p, 1);
        const uint32_t length = Get32(p, 5);
        const std::span<const uint8_t> debugRam = special.DebugRam();
        // The order of the tests keeps the unsigned subtractions from wrapping: the address must
        // reach the base before the base is subtracted, and the offset must fit the size before
        // the rest is computed. Comparing the length with the rest avoids address + length, which
        // could overflow. One byte before the end the rest is 1, so a length of 2 fails.
        const bool inside = address >= PadMaintenance::kRamBase &&
                            address - PadMaintenance::kRamBase <= debugRam.size() &&
                            length <= debugRam.size() - (address - PadMaintenance::kRamBase);
        if (p.size() < ram::kReadLength || length > kMaxRamRead || !inside)
            return UiReply(component, id, CPR_INVALID_VALUE);
        // Address and length are repeated ahead of the bytes read. A length of 0 is valid and
        // gives these eight bytes alone.
        std::vector<uint8_t> data = U32Bytes(address);
        const std::vector<uint8_t> count = U32Bytes(length);
        data.insert(data.end(), count.begin(), count.end());
        // Computed after the range check, so both iterators stay within the debug RAM.
        const auto first = debugRam.begin() + (address - PadMaintenance::kRamBase);
        data.insert(data.end(), first, first + length);
        return UiReply(component, id, CPR_SUCCESS, std::move(data));
    }
    default:
        return UiReply(component, id, CPR_MESSAGE_ID_UNKNOWN);
    }
}

SimMessage PadSystemComponents::Cpu(uint8_t component, const SimMessage& request)
{
    const auto& p = request.payload;
    const uint8_t id = p[0];
    switch (id) {
    case cpu::kTicksPerSecondGet:
        return UiReply(component, id, CPR_SUCCESS, U32Bytes(m_ticksPerSecond));
    case cpu::kTicksPerSecondSet: {
        const uint32_t ticks = Get32(p, 1);
        // A refused value leaves the old ticks in place. Bytes after the first 32-bit value are
        // not looked at.
        if (p.size() < cpu::kTicksPerSecondSetLength || ticks == 0) return UiReply(component, id, CPR_INVALID_VALUE);
        m_ticksPerSecond = ticks;
        return UiReply(component, id, CPR_SUCCESS);
    }
    default:
        return UiReply(component, id, CPR_MESSAGE_ID_UNKNOWN);
    }
}

SimMessage PadSystemComponents::Gui(uint8_t component, const SimMessage& request) const
{
    const auto& p = request.payload;
    const uint8_t id = p[0];
    if (id != gui::kDialogIdGet) return UiReply(component, id, CPR_MESSAGE_ID_UNKNOWN);
    if (p.size() < gui::kDialogIdGetLength) return UiReply(component, id, CPR_INVALID_VALUE);
    const uint8_t type = p[1];
    const std::string name = GetText(p, 2, gui::kDialogNameLength);
    // The name is a std::string, so the comparison is by text and case counts.
    const auto found = std::find_if(std::begin(kDialogs), std::end(kDialogs),
                                    [&](const Dialog& d) { return d.type == type && name == d.name; });
    // A well-formed request for an unlisted dialog gets its own result code, distinct from the one
    // for a short request.
    if (found == std::end(kDialogs)) return UiReply(component, id, GPR_DIALOG_NOT_FOUND);
    return UiReply(component, id, CPR_SUCCESS, U32Bytes(found->id));
}

SimMessage PadSystemComponents::Container(uint8_t component, const SimMessage& request, std::size_t componentCount)
{
    const auto& p = request.payload;
    const uint8_t id = p[0];
    if (id != component_container::kComponentActiveSet) return UiReply(component, id, CPR_MESSAGE_ID_UNKNOWN);
    const uint32_t state = Get32(p, 1);
    const uint32_t target = Get32(p, 5);
    // Ids count from 0: with 15 components, 14 is the last one accepted. The container may itself
    // be the target.
    if (p.size() < component_container::kComponentActiveSetLength ||
        (state != component_container::kActive && state != component_container::kInactive) || target >= componentCount)
        return UiReply(component, id, CPR_INVALID_VALUE);
    // The set holds inactive ids, so a component is active until a message says otherwise.
    // Repeating a message changes nothing.
    if (state == component_container::kActive) m_inactive.erase(target);
    else m_inactive.insert(target);
    return UiReply(component, id, CPR_SUCCESS);
}

// An unknown name returns false and leaves value untouched.
bool PadSystemComponents::GetValue(const std::string& name, uint32_t& value) const
{
    if (name == "cpu_ticks_per_second") {
        value = m_ticksPerSecond;
        return true;
    }
    if (name == "inactive_components") {
        value = 0;
        // Ids from 32 up are left out, as shifting a 32-bit value that far is undefined.
        // Components 3 and 14 give 0x4008.
        for (uint32_t component : m_inactive)
            if (component < 32) value |= 1u << component;
        return true;
    }
    return false;
}

} // namespace qelsim
