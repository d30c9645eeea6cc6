// The control functions for tests (qelsim.h). Like the library's exports they
// let no exception out; failures answer -1 (or 0 for handles).

#include "Simulator.h"
#include "qelsim.h"

#include <algorithm>
#include <cstring>
#include <optional>

using qelsim::Simulator;

namespace {

// Turns the outcome of body into the C result: 0 when it returns true, -1 when it returns false or
// throws. Instance() is called inside the try, so an exception from there cannot cross the C
// boundary either.
template <class Body>
int32_t Control(Body&& body)
{
    try {
        return body(Simulator::Instance()) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

// Has three outcomes: a null identity gives the default one, an endpoint count outside 1 to
// kMaxEndpoints gives nullopt, and anything else is converted field by field. A null string inside
// a given identity becomes empty and does not fall back to the default text.
std::optional<qelsim::PadIdentity> ToIdentity(const qelsim_identity* identity)
{
    qelsim::PadIdentity out;
    if (!identity) return out;
    if (identity->endpoint_count < 1 || identity->endpoint_count > qelsim::PadIdentity::kMaxEndpoints)
        return std::nullopt;
    out.vendorId = identity->vendor_id;
    out.productId = identity->product_id;
    out.vendorName = identity->vendor_name ? identity->vendor_name : "";
    out.productName = identity->product_name ? identity->product_name : "";
    out.serial = identity->serial ? identity->serial : "";
    out.endpointCount = identity->endpoint_count;
    out.usbVersion = identity->usb_version;
    return out;
}

} // namespace

extern "C" {

void qelsim_default_identity(qelsim_identity* identity)
{
    if (!identity) return;
    // Static because the caller receives pointers into these strings, which must stay valid after
    // the function returns.
    static const qelsim::PadIdentity defaults;
    identity->vendor_id = defaults.vendorId;
    identity->product_id = defaults.productId;
    identity->vendor_name = defaults.vendorName.c_str();
    identity->product_name = defaults.productName.c_str();
    identity->serial = defaults.serial.c_str();
    identity->endpoint_count = defaults.endpointCount;
    identity->usb_version = defaults.usbVersion;
}

int32_t qelsim_reset(uint32_t pad_count)
{
    return Control([&](Simulator& sim) {
        // Checked before Reset, so a refused count leaves the present pads as they are.
        if (pad_count > Simulator::kMaxStartPads) return false;
        sim.Reset(pad_count);
        return true;
    });
}

// Returns a handle, with 0 for failure, so it cannot use Control. A null identity is allowed and
// adds a pad with the default one.
uint32_t qelsim_add_pad(const qelsim_identity* identity)
{
    try {
        auto converted = ToIdentity(identity);
        if (!converted) return 0;
        return Simulator::Instance().AddPad(*converted);
    } catch (...) {
        return 0;
    }
}

int32_t qelsim_remove_pad(uint32_t device)
{
    return Control([&](Simulator& sim) { return sim.RemovePad(device); });
}

// A 0 can mean that there are no pads or that the call failed.
uint32_t qelsim_pad_count(void)
{
    try {
        return Simulator::Instance().PadCount();
    } catch (...) {
        return 0;
    }
}

uint32_t qelsim_pad_handle(uint32_t index)
{
    try {
        return Simulator::Instance().PadHandle(index);
    } catch (...) {
        return 0;
    }
}

int32_t qelsim_set_identity(uint32_t device, const qelsim_identity* identity)
{
    return Control([&](Simulator& sim) {
        auto pad = sim.FindPad(device);
        auto converted = ToIdentity(identity);
        // A null identity needs its own test here: ToIdentity would turn it into the defaults, and
        // the pad would silently lose the identity it has.
        if (!pad || !identity || !converted) return false;
        pad->SetIdentity(*converted);
        return true;
    });
}

int32_t qelsim_script_feature(uint32_t device, const qelsim_feature_script* script)
{
    return Control([&](Simulator& sim) {
        auto pad = sim.FindPad(device);
        // Command and result arrive as 32-bit numbers but must fit in one byte, so 255 is the
        // largest value accepted.
        if (!pad || !script || script->command > 255 || script->result > 255) return false;
        qelsim::FeatureScript s;
        s.command = script->command;
        s.delayMs = script->delay_ms;
        s.writeFails = script->write_fails != 0;
        s.failedReads = script->failed_reads;
        s.notReadyPolls = script->not_ready_polls;
        s.wrongEchoPolls = script->wrong_echo_polls;
        s.wrongEcho = script->wrong_echo;
        s.result = script->result;
        s.times = script->times;
        pad->AddFeatureScript(s);
        return true;
    });
}

int32_t qelsim_script_message(uint32_t device, const qelsim_message_script* script)
{
    return Control([&](Simulator& sim) {
        auto pad = sim.FindPad(device);
        // Components from -2 to 127 are accepted, so the negative values must reach the script
        // unchanged. A null byte pointer is fine as long as the length is 0.
        if (!pad || !script || script->component < -2 || script->component > 127 || script->message_id > 255 ||
            script->kind > QELSIM_ANSWER_BYTES || (script->length > 0 && !script->bytes))
            return false;
        qelsim::MessageScript s;
        s.component = script->component;
        s.messageId = script->message_id;
        s.kind = script->kind;
        // The bytes are copied into the script, so the caller may release its buffer after the
        // call. With length 0 the script's bytes stay empty.
        if (script->length > 0) s.bytes.assign(script->bytes, script->bytes + script->length);
        s.delayMs = script->delay_ms;
        s.times = script->times;
        pad->AddMessageScript(s);
        return true;
    });
}

int32_t qelsim_fail_function(uint32_t device, const char* function, uint32_t code, uint32_t times)
{
    return Control([&](Simulator& sim) {
        // A code of 0 is refused, as is an empty function name. The device is not looked up here
        // but passed on as given.
        if (!function || !*function || code == 0) return false;
        sim.AddFailure(device, function, code, times);
        return true;
    });
}

int32_t qelsim_clear_scripts(uint32_t device)
{
    return Control([&](Simulator& sim) {
        // Runs before the pad lookup, so the failures for this device number are cleared even when
        // the call then answers -1 for an unknown pad. Device 0 stops after this step and touches
        // no pad's scripts.
        sim.ClearFailures(device);
        if (device == 0) return true;
        auto pad = sim.FindPad(device);
        if (!pad) return false;
        pad->ClearScripts();
        return true;
    });
}

int32_t qelsim_inject_data(uint32_t device, uint32_t endpoint, const uint8_t* data, uint32_t length)
{
    return Control([&](Simulator& sim) {
        // Null data with length 0 is let through and gives an empty vector; qelsim_queue_message,
        // in contrast, demands at least one byte.
        if (!data && length > 0) return false;
        return sim.InjectData(device, endpoint, std::vector<uint8_t>(data, data + length));
    });
}

int32_t qelsim_queue_message(uint32_t device, uint32_t endpoint, const uint8_t* data, uint32_t length)
{
    return Control([&](Simulator& sim) {
        auto pad = sim.FindPad(device);
        if (!pad || !data || length == 0) return false;
        pad->QueueMessage(endpoint, std::vector<uint8_t>(data, data + length));
        return true;
    });
}

uint32_t qelsim_log_count(uint32_t device)
{
    try {
        auto log = Simulator::Instance().FindLog(device);
        return log ? static_cast<uint32_t>(log->Count()) : 0;
    } catch (...) {
        return 0;
    }
}

// Copies at most capacity bytes but reports the full size of the record. A 64-byte record read
// with capacity 16 gives 16 bytes and a length of 64, so a caller detects a cut record by
// comparing length with capacity. Null data with capacity 0 asks for the length alone.
int32_t qelsim_log_read(uint32_t device, uint32_t index, qelsim_log_entry* entry, uint8_t* data, uint32_t capacity)
{
    return Control([&](Simulator& sim) {
        auto log = sim.FindLog(device);
        qelsim::PadLog::Entry e;
        // Read comes last in the condition, so it runs only with a log present and usable
        // arguments; on failure entry and data are not written.
        if (!log || !entry || (!data && capacity > 0) || !log->Read(index, e)) return false;
        entry->kind = e.kind;
        entry->endpoint = e.endpoint;
        entry->length = static_cast<uint32_t>(e.data.size());
        std::copy_n(e.data.begin(), std::min<std::size_t>(e.data.size(), capacity), data);
        return true;
    });
}

int32_t qelsim_log_clear(uint32_t device)
{
    return Control([&](Simulator& sim) {
        auto log = sim.FindLog(device);
        if (!log) return false;
        log->Clear();
        return true;
    });
}

int32_t qelsim_set_value(uint32_t device, const char* name, uint32_t value)
{
    return Control([&](Simulator& sim) {
        auto pad = sim.FindPad(device);
        return pad && name && pad->SetValue(name, value);
    });
}

int32_t qelsim_get_value(uint32_t device, const char* name, uint32_t* value)
{
    return Control([&](Simulator& sim) {
        auto pad = sim.FindPad(device);
        // The result goes through a local variable, so the caller's value stays unchanged when the
        // name is refused.
        uint32_t v = 0;
        if (!pad || !name || !value || !pad->GetValue(name, v)) return false;
        *value = v;
        return true;
    });
}

int32_t qelsim_memory_read(uint32_t device, uint32_t area, uint32_t address, uint8_t* data, uint32_t length)
{
    return Control([&](Simulator& sim) {
        auto pad = sim.FindPad(device);
        // The span is a view of the caller's buffer, so the pad works on that memory directly.
        // Null data is accepted only with length 0, which makes an empty span.
        return pad && (data || length == 0) && pad->ReadMemory(area, address, std::span<uint8_t>(data, length));
    });
}

int32_t qelsim_memory_write(uint32_t device, uint32_t area, uint32_t address, const uint8_t* data, uint32_t length)
{
    return Control([&](Simulator& sim) {
        auto pad = sim.FindPad(device);
        return pad && (data || length == 0) && pad->WriteMemory(area, address, std::span<const uint8_t>(data, length));
    });
}

int32_t qelsim_file_write(uint32_t device, const char* name, const uint8_t* data, uint32_t length)
{
    return Control([&](Simulator& sim) {
        auto pad = sim.FindPad(device);
        return pad && name && (data || length == 0) && pad->StoreFile(name, std::span<const uint8_t>(data, length));
    });
}

// Works in two steps for files of unknown size: a call with null data and capacity 0 stores the
// size in length, and a second call with a large enough buffer fetches the bytes. With a smaller
// buffer the call still answers 0, and length exceeds capacity.
int32_t qelsim_file_read(uint32_t device, const char* name, uint8_t* data, uint32_t capacity, uint32_t* length)
{
    return Control([&](Simulator& sim) {
        auto pad = sim.FindPad(device);
        std::vector<uint8_t> bytes;
        if (!pad || !name || !length || (!data && capacity > 0) || !pad->LoadFile(name, bytes)) return false;
        std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), capacity), data);
        *length = static_cast<uint32_t>(bytes.size());
        return true;
    });
}

} // extern "C"
