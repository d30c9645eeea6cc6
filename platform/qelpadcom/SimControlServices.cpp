// The control functions of the pad's services for tests (qelsim.h): HID
// streams, pen packets, dialog scripts and configuration variables. Like
// the library's exports they let no exception out; failures answer -1.

#include "PadPenGenerator.h"
#include "Simulator.h"
#include "qelsim.h"

#include <algorithm>
#include <cstring>

using qelsim::PadModel;
using qelsim::Simulator;

namespace {

// Runs `body` on the pad model of a present pad; false when there is none.
template <class Body>
int32_t OnModel(uint32_t device, Body&& body)
{
    // -1 stands for a missing pad, a false result and an exception alike, so callers cannot tell
    // these apart.
    try {
        auto pad = Simulator::Instance().FindPad(device);
        return pad && pad->WithModel(body) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

} // namespace

extern "C" {

int32_t qelsim_hid_stream_request(uint32_t device, uint32_t stream_id, uint32_t offset, uint32_t length)
{
    // Checked before the cast to 16 bits, which would otherwise turn an id such as 0x10001 into
    // stream 1.
    if (stream_id > 0xFFFF) return -1;
    return OnModel(device,
                   [&](PadModel& m) { return m.hidStreams.Request(static_cast<uint16_t>(stream_id), offset, length); });
}

int32_t qelsim_hid_stream_send(uint32_t device, uint32_t stream_id, uint32_t offset, const uint8_t* data,
                               uint32_t length)
{
    if (stream_id > 0xFFFF || (!data && length > 0)) return -1;
    return OnModel(device, [&](PadModel& m) {
        return m.hidStreams.SendData(static_cast<uint16_t>(stream_id), offset, std::span<const uint8_t>(data, length));
    });
}

int32_t qelsim_hid_stream_event(uint32_t device, const uint8_t* event, uint32_t length)
{
    // An event must have between 1 and kEventSize bytes; longer ones are refused, not cut.
    if (!event || length == 0 || length > qelsim::PadHidStreams::kEventSize) return -1;
    return OnModel(device, [&](PadModel& m) {
        m.hidStreams.QueueEvent(std::span<const uint8_t>(event, length));
        return true;
    });
}

// Copies up to capacity bytes and always reports the full amount on success: with 500 bytes
// received and capacity 200, the caller gets 200 bytes and a length of 500.
int32_t qelsim_hid_stream_received(uint32_t device, uint32_t stream_id, uint8_t* data, uint32_t capacity,
                                   uint32_t* length)
{
    if (stream_id > 0xFFFF || !length || (!data && capacity > 0)) return -1;
    return OnModel(device, [&](PadModel& m) {
        std::vector<uint8_t> bytes = m.hidStreams.Received(static_cast<uint16_t>(stream_id));
        std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), capacity), data);
        *length = static_cast<uint32_t>(bytes.size());
        return true;
    });
}

int32_t qelsim_pen_start(uint32_t device, const qelsim_pen_config* config)
{
    try {
        // The bounds are inclusive: a rate from 1 to 10000 and a packet length from 21 to 64. The
        // pad must exist when the generator is started.
        if (!config || config->rate < 1 || config->rate > 10000 || config->length < 21 || config->length > 64 ||
            !Simulator::Instance().FindPad(device))
            return -1;
        qelsim::PenConfig c;
        c.rate = config->rate;
        c.count = config->count;
        c.firstCounter = config->first_counter;
        c.gapEvery = config->gap_every;
        c.gapSize = config->gap_size;
        c.length = config->length;
        c.flags = config->flags;
        // The callback captures the device number, not the pad, so each packet goes through
        // InjectData with that number and no pad is kept alive here. It has its own try because
        // the outer one no longer protects it once this function has returned.
        qelsim::PenGenerators::Instance().Start(device, c, [device](const std::vector<uint8_t>& packet) {
            try {
                // Queued for ReadFile with the report id in front.
                return Simulator::Instance().InjectData(device, 0, packet, true);
            } catch (...) {
                return false; // the pad is gone
            }
        });
        return 0;
    } catch (...) {
        return -1;
    }
}

int32_t qelsim_pen_wait(uint32_t device, uint32_t timeout_ms)
{
    try {
        return qelsim::PenGenerators::Instance().Wait(device, timeout_ms) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int32_t qelsim_pen_stop(uint32_t device)
{
    try {
        return qelsim::PenGenerators::Instance().Stop(device) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

uint32_t qelsim_pen_sent(uint32_t device)
{
    try {
        return qelsim::PenGenerators::Instance().Sent(device);
    } catch (...) {
        return 0;
    }
}

uint32_t qelsim_dialog_script_count(uint32_t device)
{
    uint32_t count = 0;
    // The result of OnModel is ignored on purpose: when the pad is missing or the call fails,
    // count keeps its 0.
    OnModel(device, [&](PadModel& m) {
        count = static_cast<uint32_t>(m.dialogs.Scripts().size());
        return true;
    });
    return count;
}

// The byte count in script is the full size, even when capacity cuts the copy. The name is cut
// without notice: a 12-character name with name_capacity 8 arrives as 7 characters and the closing
// zero.
int32_t qelsim_dialog_script_read(uint32_t device, uint32_t index, qelsim_dialog_script* script, char* name,
                                  uint32_t name_capacity, uint8_t* bytes, uint32_t capacity)
{
    if (!script || (!name && name_capacity > 0) || (!bytes && capacity > 0)) return -1;
    return OnModel(device, [&](PadModel& m) {
        const auto& all = m.dialogs.Scripts();
        if (index >= all.size()) return false;
        const auto& s = all[index];
        *script = qelsim_dialog_script{s.source, s.baseMetaId, s.offset, s.size, static_cast<uint32_t>(s.bytes.size())};
        // With capacity 0 there is no room for the closing zero, and the unsigned name_capacity -
        // 1 would wrap to a huge number.
        if (name_capacity > 0) {
            std::size_t n = std::min<std::size_t>(s.fileName.size(), name_capacity - 1);
            std::memcpy(name, s.fileName.data(), n);
            name[n] = '\0';
        }
        std::copy_n(s.bytes.begin(), std::min<std::size_t>(s.bytes.size(), capacity), bytes);
        return true;
    });
}

int32_t qelsim_config_set(uint32_t device, const char* name, const char* text)
{
    // Only null pointers are refused here; an empty text is passed on to the configuration.
    if (!name || !text) return -1;
    return OnModel(device, [&](PadModel& m) { return m.configuration.SetText(name, text); });
}

int32_t qelsim_config_get(uint32_t device, const char* name, char* text, uint32_t capacity)
{
    // Capacity includes the closing zero, so 0 is refused. A 10-character value read with capacity
    // 5 gives 4 characters and the zero, and the call still answers 0.
    if (!name || !text || capacity == 0) return -1;
    return OnModel(device, [&](PadModel& m) {
        std::string value;
        // An unknown name ends here, before text is written, so the caller's buffer keeps its old
        // content.
        if (!m.configuration.GetText(name, value)) return false;
        std::size_t n = std::min<std::size_t>(value.size(), capacity - 1);
        std::memcpy(text, value.data(), n);
        text[n] = '\0';
        return true;
    });
}

} // extern "C"
