/*
 * Holds the simulated pads and the user's handlers, and carries out the library's calls on them.
 * One mutex guards pads, handlers, failures and the enumeration; a second, recursive one guards
 * logging. A change to the pads is made under the first mutex and reported on the event thread
 * after its release, because handlers may call back into the library. Library calls check for
 * initialisation and raise SimError, while the control functions for tests work in either state.
 */
#include "Simulator.h"

#include "SimError.h"
#include "WideText.h"

#include <cstdio>
#include <cstdlib>

namespace qelsim {

namespace {

// QELPADCOM_SIM_PADS: the number of pads present at load, 0 to 16; anything
// else leaves the one default pad.
uint32_t StartPadCount()
{
    const char* text = std::getenv("QELPADCOM_SIM_PADS");
    if (!text || !*text) return 1;
    char* end = nullptr;
    unsigned long n = std::strtoul(text, &end, 10);
    // strtoul accepts a minus sign and wraps the value, so the sign is checked separately. "16"
    // gives 16 pads and "0" none, while "17", "3x" and "-1" give 1.
    if (*end != 0 || text[0] == '-' || n > Simulator::kMaxStartPads) return 1;
    return static_cast<uint32_t>(n);
}

std::string DefaultSerial(uint32_t handle)
{
    char serial[16];
    // Handle 7 gives SIM00007. The remainder keeps the number to five digits, so handle 100007
    // gives the same text.
    std::snprintf(serial, sizeof serial, "SIM%05u", handle % 100000u);
    return serial;
}

} // namespace

Simulator& Simulator::Instance()
{
    static Simulator simulator;
    return simulator;
}

Simulator::Simulator()
{
    uint32_t n = StartPadCount();
    std::lock_guard lock(m_mutex);
    for (uint32_t i = 0; i < n; ++i)
        MakePad(PadIdentity{});
}

Simulator::~Simulator()
{
    // Stopped before the lock is taken, since the reporting tasks on that thread lock m_mutex
    // themselves.
    m_events.Stop();
    std::lock_guard lock(m_mutex);
    for (auto& pad : m_pads)
        pad->Unplug();
}

void Simulator::Initialize()
{
    // The thread is started before the flag is set, so a call that finds the library initialised
    // also finds the thread started.
    m_events.Start();
    std::lock_guard lock(m_mutex);
    m_initialized = true;
}

void Simulator::Deinitialize()
{
    // The event thread cannot wait for its own end, so this is refused before any state changes.
    if (m_events.OnThread()) throw SimError(QELPCEC_INTERNAL_ERROR, "Deinitialize cannot run inside a callback");
    {
        std::lock_guard lock(m_mutex);
        if (!m_initialized) return;
        m_initialized = false;
    }
    // The flag is already down, so new calls are refused meanwhile. The lock is free here because
    // a running report needs it to read its handler; the handlers are cleared only afterwards.
    // Pads, requested failures and the logging callback survive.
    m_events.Stop();
    std::lock_guard lock(m_mutex);
    m_arrived = {};
    m_removed = {};
    for (auto& pad : m_pads)
        pad->ClearDataCallbacks();
    m_enumeration.clear();
    m_enumerationNext = 0;
}

bool Simulator::IsInitialized() const
{
    std::lock_guard lock(m_mutex);
    return m_initialized;
}

void Simulator::RequireInitialized() const
{
    if (!IsInitialized()) throw SimError(QELPCEC_NOT_INITIALIZED, "the library is not initialized");
}

// The first matching entry in order of adding wins, and an entry for device 0 matches any device.
// An entry with 2 remaining fails two calls and is then erased; one with 0 is not counted down and
// stays. The code is copied first because erasing invalidates the iterator.
void Simulator::CheckFailure(const char* function, uint32_t device)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_failures.begin(); it != m_failures.end(); ++it) {
        if (it->function != function || (it->device != 0 && it->device != device)) continue;
        uint32_t code = it->code;
        if (it->remaining > 0 && --it->remaining == 0) m_failures.erase(it);
        throw SimError(code, std::string("simulated failure of ") + function);
    }
}

// Initialisation is checked first, so an uninitialised library gives that error even for an
// unknown handle. The shared pointer keeps the pad alive for the caller if it is removed
// meanwhile.
std::shared_ptr<Pad> Simulator::Device(uint32_t handle) const
{
    RequireInitialized();
    auto pad = FindPad(handle);
    if (!pad) throw SimError(QELPCEC_DEVICE_NOT_FOUND, "no device " + std::to_string(handle));
    return pad;
}

std::shared_ptr<Pad> Simulator::FindPad(uint32_t handle) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& pad : m_pads)
        if (pad->Handle() == handle) return pad;
    return nullptr;
}

// A log outlives the removal of its pad; only Reset drops it.
std::shared_ptr<PadLog> Simulator::FindLog(uint32_t handle) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_logs.find(handle);
    return it == m_logs.end() ? nullptr : it->second;
}

std::vector<uint32_t> Simulator::PresentDevices() const
{
    std::lock_guard lock(m_mutex);
    std::vector<uint32_t> handles;
    for (const auto& pad : m_pads)
        handles.push_back(pad->Handle());
    return handles;
}

uint32_t Simulator::EnumerateStart()
{
    RequireInitialized();
    // Taken before the lock, since PresentDevices locks the same non-recursive mutex.
    // EnumerateNext walks this snapshot, so pads that come or go later do not change it.
    auto devices = PresentDevices();
    std::lock_guard lock(m_mutex);
    m_enumeration = std::move(devices);
    m_enumerationNext = 0;
    return static_cast<uint32_t>(m_enumeration.size());
}

uint32_t Simulator::EnumerateNext()
{
    RequireInitialized();
    std::lock_guard lock(m_mutex);
    // 0 can mark the end because handles start at 1.
    if (m_enumerationNext >= m_enumeration.size()) return 0;
    return m_enumeration[m_enumerationNext++];
}

void Simulator::SetArrivedHandler(void* user, qelpc_device_callback callback)
{
    RequireInitialized();
    {
        std::lock_guard lock(m_mutex);
        m_arrived = callback ? DeviceHandler{user, callback} : DeviceHandler{};
    }
    // A report copies the handler before calling it, so the old one may still be running after the
    // exchange. Waiting lets the caller release the old user object afterwards.
    m_events.WaitIdle();
}

void Simulator::SetRemovedHandler(void* user, qelpc_device_callback callback)
{
    RequireInitialized();
    {
        std::lock_guard lock(m_mutex);
        m_removed = callback ? DeviceHandler{user, callback} : DeviceHandler{};
    }
    m_events.WaitIdle();
}

void Simulator::TriggerArrivals()
{
    RequireInitialized();
    ReportArrivals(PresentDevices());
}

void Simulator::ReportArrivals(const std::vector<uint32_t>& devices)
{
    if (devices.empty()) return;
    m_events.RunAndWait([this, devices] {
        for (uint32_t device : devices) {
            DeviceHandler handler;
            {
                std::lock_guard lock(m_mutex);
                handler = m_arrived;
            }
            // Called without the lock, so the handler can use the library. It is read again for
            // each device, so a change halfway applies to the devices that remain.
            if (handler.callback) handler.callback(handler.user, device);
        }
    });
}

// The pads have already left m_pads when this runs, so a handler that asks the library about the
// device gets QELPCEC_DEVICE_NOT_FOUND.
void Simulator::ReportRemovals(const std::vector<uint32_t>& devices)
{
    if (devices.empty()) return;
    m_events.RunAndWait([this, devices] {
        for (uint32_t device : devices) {
            DeviceHandler handler;
            {
                std::lock_guard lock(m_mutex);
                handler = m_removed;
            }
            if (handler.callback) handler.callback(handler.user, device);
        }
    });
}

void Simulator::SetDataHandler(uint32_t device, uint32_t endpoint, void* user, qelpc_data_callback callback)
{
    Device(device)->SetDataCallback(endpoint, DataCallback{user, callback});
    m_events.WaitIdle();
}

void Simulator::SetLogging(void* user, qelpc_logging_callback callback)
{
    std::lock_guard lock(m_logMutex);
    m_logUser = callback ? user : nullptr;
    m_logCallback = callback;
}

void Simulator::Log(const std::string& line)
{
    // Held during the callback, so SetLogging on another thread returns only once the old callback
    // has finished. The mutex is recursive so that a callback may cause another log line.
    std::lock_guard lock(m_logMutex);
    if (!m_logCallback) return;
    std::u16string text = u"\r\n" + ToUtf16(line);
    m_logCallback(m_logUser, text.c_str());
}

uint32_t Simulator::AddComDevice(const std::string& name)
{
    RequireInitialized();
    if (name.empty()) throw SimError(QELPCEC_INVALID_PARAMETER, "no port name given");
    std::lock_guard lock(m_mutex);
    auto it = m_comDevices.find(name);
    // A port name keeps its handle while its pad is present. After a removal the entry is stale:
    // the loop finds no pad, and a new one replaces it. No arrival is reported for a port.
    if (it != m_comDevices.end()) {
        for (const auto& pad : m_pads)
            if (pad->Handle() == it->second) return it->second;
    }
    PadIdentity identity;
    identity.productName = "signpad simulator (serial port)";
    identity.serial = name;
    identity.endpointCount = 1;
    uint32_t handle = MakePad(identity)->Handle();
    m_comDevices[name] = handle;
    return handle;
}

std::shared_ptr<Pad> Simulator::MakePad(PadIdentity identity)
{
    uint32_t handle = m_nextHandle++;
    // The default serial counts as none given, so a pad gets one made from its handle.
    if (identity.serial == PadIdentity{}.serial) identity.serial = DefaultSerial(handle);
    auto log = std::make_shared<PadLog>();
    m_logs[handle] = log;
    auto pad = std::make_shared<Pad>(handle, std::move(identity), log);
    m_pads.push_back(pad);
    return pad;
}

void Simulator::Reset(uint32_t padCount)
{
    std::vector<uint32_t> removed;
    {
        std::lock_guard lock(m_mutex);
        for (auto& pad : m_pads) {
            pad->Unplug();
            removed.push_back(pad->Handle());
        }
        m_pads.clear();
        m_logs.clear();
        m_comDevices.clear();
        m_failures.clear();
    }
    // Reported between the two locked parts, so handlers see the removals before any new pad
    // exists. Handle numbering is not restarted.
    ReportRemovals(removed);
    std::vector<uint32_t> added;
    {
        std::lock_guard lock(m_mutex);
        for (uint32_t i = 0; i < padCount; ++i)
            added.push_back(MakePad(PadIdentity{})->Handle());
    }
    ReportArrivals(added);
}

uint32_t Simulator::AddPad(const std::optional<PadIdentity>& identity)
{
    uint32_t handle;
    {
        std::lock_guard lock(m_mutex);
        handle = MakePad(identity.value_or(PadIdentity{}))->Handle();
    }
    ReportArrivals({handle});
    return handle;
}

bool Simulator::RemovePad(uint32_t handle)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_pads.begin(), m_pads.end(), [&](const auto& pad) { return pad->Handle() == handle; });
        if (it == m_pads.end()) return false;
        (*it)->Unplug();
        m_pads.erase(it);
    }
    ReportRemovals({handle});
    return true;
}

uint32_t Simulator::PadCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<uint32_t>(m_pads.size());
}

uint32_t Simulator::PadHandle(uint32_t index) const
{
    std::lock_guard lock(m_mutex);
    return index < m_pads.size() ? m_pads[index]->Handle() : 0;
}

void Simulator::AddFailure(uint32_t device, const std::string& function, uint32_t code, uint32_t times)
{
    std::lock_guard lock(m_mutex);
    m_failures.push_back(Failure{device, function, code, times});
}

void Simulator::ClearFailures(uint32_t device)
{
    std::lock_guard lock(m_mutex);
    // Compares the device exactly: clearing device 3 leaves the entries for device 0, which still
    // apply to it.
    std::erase_if(m_failures, [&](const Failure& f) { return f.device == device; });
}

bool Simulator::InjectData(uint32_t device, uint32_t endpoint, std::vector<uint8_t> data, bool reportId)
{
    auto pad = FindPad(device);
    if (!pad) return false;
    if (!pad->SendInputReport(endpoint, data, reportId)) return true;
    // The task holds the pad by shared pointer, so a removal cannot destroy it before delivery. If
    // the event thread does not run the task, the calling thread makes the delivery and passes
    // false.
    if (!m_events.RunAndWait(
            [pad, endpoint, data, reportId] { pad->DeliverInputReport(endpoint, data, true, reportId); }))
        pad->DeliverInputReport(endpoint, data, false, reportId);
    return true;
}

} // namespace qelsim
