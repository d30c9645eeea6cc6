/*
 * Simulates one pad in memory. Reports and messages sent to it are logged and handed to the model,
 * while feature answers, input reports and messages wait at their endpoint until a reading method
 * takes them. m_mutex guards the plugged flag, the endpoints, the scripts, the model and the
 * counters; helpers such as At, MaskEndpoints and QueueInputReport rely on the caller holding it.
 * Scripts added beforehand delay, change or fail the calls they match. Sleeps, data callbacks and
 * the touch generator run with the mutex released, so the pad can be used meanwhile.
 */
#include "Pad.h"

#include "SimError.h"
#include "qelsim.h"

#include <algorithm>
#include <thread>

namespace qelsim {

// m_endpoints takes its size from the member, as the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so the class must declare m_identity
// before m_endpoints.
Pad::Pad(uint32_t handle, PadIdentity identity, std::shared_ptr<PadLog> log)
    : m_handle(handle), m_log(std::move(log)), m_identity(std::move(identity)), m_endpoints(m_identity.endpointCount)
{
}

PadIdentity Pad::Identity() const
{
    std::lock_guard lock(m_mutex);
    return m_identity;
}

// Endpoints that remain keep their answers and queues: going from 2 to 3 adds an empty third one,
// and going back drops it with all it holds. The resize may move the endpoints, so no reference to
// one may be kept once the mutex is released.
void Pad::SetIdentity(const PadIdentity& identity)
{
    std::lock_guard lock(m_mutex);
    m_identity = identity;
    m_endpoints.resize(identity.endpointCount);
}

uint32_t Pad::EndpointCount() const
{
    std::lock_guard lock(m_mutex);
    CheckPlugged();
    return static_cast<uint32_t>(m_endpoints.size());
}

// The flag is changed under the mutex, so a ReceiveMessage about to wait cannot miss the wake-up
// that follows. Once woken it calls At again and leaves with QELPCEC_DEVICE_NOT_FOUND instead of
// sitting out its timeout.
void Pad::Unplug()
{
    {
        std::lock_guard lock(m_mutex);
        m_plugged = false;
    }
    m_messageQueued.notify_all();
}

bool Pad::IsPlugged() const
{
    std::lock_guard lock(m_mutex);
    return m_plugged;
}

void Pad::CheckPlugged() const
{
    if (!m_plugged) throw SimError(QELPCEC_DEVICE_NOT_FOUND, "device " + std::to_string(m_handle) + " was removed");
}

// Looks at the plugged flag first, so a removed pad gives QELPCEC_DEVICE_NOT_FOUND whatever the
// endpoint. The caller must hold m_mutex for as long as it uses the reference.
Pad::Endpoint& Pad::At(uint32_t endpoint)
{
    CheckPlugged();
    if (endpoint >= m_endpoints.size())
        throw SimError(QELPCEC_INVALID_ENDPOINT, "endpoint " + std::to_string(endpoint) +
                                                     " not present, the device has " +
                                                     std::to_string(m_endpoints.size()));
    return m_endpoints[endpoint];
}

const Pad::Endpoint& Pad::At(uint32_t endpoint) const
{
    return const_cast<Pad*>(this)->At(endpoint);
}

// Gives the endpoints of the set bits in rising order: 0b11 gives 0 and 1, while 0b101 on a pad
// with two endpoints throws at bit 2. The returned list is not empty, which the callers need
// because they divide by its size.
std::vector<uint32_t> Pad::MaskEndpoints(uint32_t mask) const
{
    CheckPlugged();
    std::vector<uint32_t> endpoints;
    for (uint32_t e = 0; e < 32; ++e) {
        if (!(mask & (1u << e))) continue;
        if (e >= m_endpoints.size())
            throw SimError(QELPCEC_INVALID_ENDPOINT, "endpoint mask " + std::to_string(mask) + " names endpoint " +
                                                         std::to_string(e) + ", the device has " +
                                                         std::to_string(m_endpoints.size()));
        endpoints.push_back(e);
    }
    if (endpoints.empty()) throw SimError(QELPCEC_INVALID_ENDPOINT, "endpoint mask 0 names no endpoint");
    return endpoints;
}

// The script added first wins, and a negative command matches every command. A positive times
// counts down and removes the script at 0, so times 2 serves two calls; with times 0 it stays
// until ClearScripts.
FeatureScript Pad::TakeFeatureScript(uint8_t command, bool& found)
{
    found = false;
    for (auto it = m_featureScripts.begin(); it != m_featureScripts.end(); ++it) {
        if (it->command >= 0 && it->command != command) continue;
        FeatureScript script = *it;
        if (it->times > 0 && --it->times == 0) m_featureScripts.erase(it);
        found = true;
        return script;
    }
    // SetFeature applies this default script without looking at found, so the defaults have to
    // mean an undisturbed call.
    return {};
}

// Component -2 stands for compatibility messages alone, 0 and above for other messages of that
// component, and -1 for both. A message id is compared with the first payload byte. Search order
// and times work as in TakeFeatureScript.
MessageScript Pad::TakeMessageScript(const SimMessage& message, bool& found)
{
    found = false;
    for (auto it = m_messageScripts.begin(); it != m_messageScripts.end(); ++it) {
        if (it->component == -2 && !message.compatibility) continue;
        if (it->component >= 0 && (message.compatibility || it->component != message.component)) continue;
        if (it->messageId >= 0 && it->messageId != message.payload[0]) continue;
        MessageScript script = *it;
        if (it->times > 0 && --it->times == 0) m_messageScripts.erase(it);
        found = true;
        return script;
    }
    return {};
}

// Works in two locked steps with the script's delay between them. The pad may be unplugged or lose
// the endpoint during the sleep, so the second step checks both again.
bool Pad::SetFeature(uint32_t endpoint, std::span<const uint8_t> report)
{
    if (report.empty() || report.size() > kReportSize)
        throw SimError(QELPCEC_INVALID_PARAMETER,
                       "a feature report holds 1 to 65 bytes, not " + std::to_string(report.size()));
    PadFeatures::Report request{};
    std::copy(report.begin(), report.end(), request.begin());

    bool scripted = false;
    FeatureScript script;
    {
        std::lock_guard lock(m_mutex);
        // Comes before anything is counted or taken, so a call to a missing endpoint does not use
        // up a script.
        At(endpoint);
        ++m_statistics.setFeatureCalls;
        script = TakeFeatureScript(request[1], scripted);
    }
    if (script.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(script.delayMs));

    std::lock_guard lock(m_mutex);
    At(endpoint);
    // A scripted failure is counted, but the report is neither logged nor answered, and the
    // previous answer stays readable.
    if (script.writeFails) {
        ++m_statistics.failedSetFeatureCalls;
        return false;
    }
    // The log gets the report padded to 65 bytes, while bytesSent counts what the caller gave: a
    // 2-byte report is logged as 65 bytes and counted as 2.
    m_log->Add(QELSIM_LOG_FEATURE, endpoint, request);
    m_statistics.bytesSent += report.size();
    PadFeatures::Reply reply = PadFeatures::Answer(request, m_model, m_identity);
    Endpoint& target = At(endpoint);
    target.answer = reply.answer;
    target.stream = std::move(reply.stream);
    // Kept beside the patched answer below because a stream makes its reports later, and
    // GetFeature has to put the result into each one.
    target.resultOverride = script.result;
    if (script.result >= 0) target.answer[2] = static_cast<uint8_t>(script.result);
    target.failedReads = script.failedReads;
    target.notReadyPolls = script.notReadyPolls;
    target.wrongEchoPolls = script.wrongEchoPolls;
    target.wrongEcho = script.wrongEcho;
    return true;
}

// Works off the script's disturbances in a fixed order: failed reads, polls without an answer,
// polls with a wrong echo, then the real answer. With failedReads 1 and notReadyPolls 2 the first
// call returns false, the next two give zeros and the fourth gets the answer.
bool Pad::GetFeature(uint32_t endpoint, std::span<uint8_t> report)
{
    if (report.empty()) throw SimError(QELPCEC_INVALID_PARAMETER, "a feature report holds at least 1 byte");
    std::lock_guard lock(m_mutex);
    Endpoint& ep = At(endpoint);
    ++m_statistics.getFeatureCalls;
    if (ep.failedReads > 0) {
        --ep.failedReads;
        ++m_statistics.failedGetFeatureCalls;
        return false;
    }
    PadFeatures::Report out{};
    if (ep.notReadyPolls > 0) {
        --ep.notReadyPolls;
    } else if (ep.wrongEchoPolls > 0) {
        // A streamed answer does not advance on a wrong echo.
        --ep.wrongEchoPolls;
        if (!ep.stream) out = ep.answer;
        out[1] = ep.wrongEcho;
    } else if (ep.stream) {
        out = ep.stream();
        if (ep.resultOverride >= 0) out[2] = static_cast<uint8_t>(ep.resultOverride);
    } else {
        out = ep.answer;
    }
    std::size_t n = std::min<std::size_t>(report.size(), kReportSize);
    std::copy_n(out.begin(), n, report.begin());
    m_statistics.bytesReceived += n;
    return true;
}

uint32_t Pad::WriteReport(uint32_t endpoint, std::span<const uint8_t> report)
{
    if (report.empty() || report.size() > kReportSize)
        throw SimError(QELPCEC_INVALID_PARAMETER,
                       "an output report holds 1 to 65 bytes, not " + std::to_string(report.size()));
    std::lock_guard lock(m_mutex);
    At(endpoint);
    m_log->Add(QELSIM_LOG_OUTPUT_REPORT, endpoint, report);
    ++m_statistics.outputReports;
    m_statistics.bytesSent += report.size();
    PadFeatures::Report padded{};
    std::copy(report.begin(), report.end(), padded.begin());
    PadFeatures::OutputReport(padded, m_model);
    return static_cast<uint32_t>(report.size());
}

// Does not wait: an empty queue gives 0. An empty buffer gives 0 as well and leaves the report
// queued, while a short one cuts the report and loses the rest.
uint32_t Pad::ReadReport(uint32_t endpoint, std::span<uint8_t> report)
{
    std::lock_guard lock(m_mutex);
    Endpoint& ep = At(endpoint);
    if (ep.inputReports.empty() || report.empty()) return 0;
    const auto& front = ep.inputReports.front();
    std::size_t n = std::min(front.size(), report.size());
    std::copy_n(front.begin(), n, report.begin());
    ep.inputReports.pop_front();
    ++m_statistics.inputReports;
    m_statistics.bytesReceived += n;
    return static_cast<uint32_t>(n);
}

// Mask and size are checked before the loop, so a refused call sends nothing. 195 bytes with mask
// 0b11 are three reports, for endpoints 0, 1 and 0.
uint32_t Pad::WriteReports(uint32_t mask, std::span<const uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    std::vector<uint32_t> endpoints = MaskEndpoints(mask);
    if (data.empty() || data.size() % kReportSize != 0)
        throw SimError(QELPCEC_INVALID_PARAMETER, "a report buffer holds whole reports of 65 bytes, not " +
                                                      std::to_string(data.size()) + " bytes");
    std::size_t reports = data.size() / kReportSize;
    for (std::size_t k = 0; k < reports; ++k) {
        auto report = data.subspan(k * kReportSize, kReportSize);
        m_log->Add(QELSIM_LOG_BUFFER_REPORT, endpoints[k % endpoints.size()], report);
        ++m_statistics.outputReports;
        PadFeatures::Report copy{};
        std::copy(report.begin(), report.end(), copy.begin());
        PadFeatures::OutputReport(copy, m_model);
    }
    m_statistics.bytesSent += data.size();
    return static_cast<uint32_t>(data.size());
}

// Stops at the first endpoint whose turn finds no report, even if another still has some; skipping
// it would break the rule that slot k belongs to entry k modulo the number of endpoints named.
uint32_t Pad::ReadReports(uint32_t mask, std::span<uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    std::vector<uint32_t> endpoints = MaskEndpoints(mask);
    std::size_t slots = data.size() / kReportSize;
    std::size_t filled = 0;
    for (; filled < slots; ++filled) {
        Endpoint& ep = m_endpoints[endpoints[filled % endpoints.size()]];
        if (ep.inputReports.empty()) break;
        auto slot = data.subspan(filled * kReportSize, kReportSize);
        const auto& report = ep.inputReports.front();
        std::size_t n = std::min<std::size_t>(report.size(), kReportSize);
        std::copy_n(report.begin(), n, slot.begin());
        std::fill(slot.begin() + n, slot.end(), 0);
        ep.inputReports.pop_front();
        ++m_statistics.inputReports;
    }
    // Whole slots are counted, padding included: a 3-byte report adds 65.
    m_statistics.bytesReceived += filled * kReportSize;
    return static_cast<uint32_t>(filled * kReportSize);
}

// The caller holds the mutex and notifies m_messageQueued after releasing it. upper_bound puts a
// message behind those with the same time, so equals keep their order, while one with delay 0
// passes an earlier one that still has 100 ms to go.
void Pad::QueueMessageLocked(Endpoint& endpoint, std::vector<uint8_t> bytes, uint32_t delayMs)
{
    QueuedMessage message{Clock::now() + std::chrono::milliseconds(delayMs), std::move(bytes)};
    // Answers come out in the order they become ready.
    auto it = std::upper_bound(endpoint.messages.begin(), endpoint.messages.end(), message.readyAt,
                               [](Clock::time_point t, const QueuedMessage& m) { return t < m.readyAt; });
    endpoint.messages.insert(it, std::move(message));
}

void Pad::SendMessage(uint32_t endpoint, std::span<const uint8_t> bytes)
{
    std::optional<SimMessage> message = ParseWholeMessage(bytes);
    if (!message)
        throw SimError(QELPCEC_INVALID_MESSAGE,
                       "the " + std::to_string(bytes.size()) + " bytes given are not one whole protocol message");
    std::optional<uint32_t> play; // pen packets of a simulated touch
    {
        std::lock_guard lock(m_mutex);
        Endpoint& ep = At(endpoint);
        m_log->Add(QELSIM_LOG_MESSAGE, endpoint, bytes);
        ++m_statistics.messagesSent;
        m_statistics.bytesSent += bytes.size();

        bool scripted = false;
        MessageScript script = TakeMessageScript(*message, scripted);
        // The message is logged and counted by now, but neither this kind nor Bytes hands it to
        // the model, whose state stays as it was.
        if (script.kind == MessageScript::None) return;
        if (script.kind == MessageScript::Bytes) {
            QueueMessageLocked(ep, script.bytes, script.delayMs);
        } else {
            std::optional<SimMessage> answer = m_components.Answer(*message, m_model);
            if (!answer) return;
            QueueMessageLocked(ep, answer->Generate(), script.delayMs + answer->delayMs);
            play = m_model.touch.TakePlay();
        }
    }
    m_messageQueued.notify_all();
    // The generator's thread delivers through the pad, so it starts outside
    // the lock.
    if (play) PadTouchComponent::Play(m_handle, *play);
}

void Pad::QueueMessage(uint32_t endpoint, std::vector<uint8_t> bytes, uint32_t delayMs)
{
    {
        std::lock_guard lock(m_mutex);
        QueueMessageLocked(At(endpoint), std::move(bytes), delayMs);
    }
    m_messageQueued.notify_all();
}

// Returns the full size of the message even when the buffer is smaller: 300 bytes with room for
// 100 copies 100, returns 300 and still removes the message. When nothing becomes ready in time
// the result is 0.
uint32_t Pad::ReceiveMessage(uint32_t endpoint, std::span<uint8_t> buffer, uint32_t timeoutMs)
{
    std::unique_lock lock(m_mutex);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looked up anew in each round, since waiting releases the mutex and the endpoint may be
        // gone or moved.
        Endpoint& ep = At(endpoint);
        auto now = Clock::now();
        if (!ep.messages.empty() && ep.messages.front().readyAt <= now) {
            std::vector<uint8_t> bytes = std::move(ep.messages.front().bytes);
            ep.messages.pop_front();
            std::size_t n = std::min(bytes.size(), buffer.size());
            std::copy_n(bytes.begin(), n, buffer.begin());
            ++m_statistics.messagesReceived;
            m_statistics.bytesReceived += bytes.size();
            return static_cast<uint32_t>(bytes.size());
        }
        if (now >= deadline) return 0;
        auto until = deadline;
        // The queue is sorted by time, so its front is the next to become ready; without this a
        // delayed message could go unnoticed until the deadline.
        if (!ep.messages.empty()) until = std::min(until, ep.messages.front().readyAt);
        m_messageQueued.wait_until(lock, until);
    }
}

uint32_t Pad::TransportProtocol() const
{
    std::lock_guard lock(m_mutex);
    CheckPlugged();
    return m_model.state.TransportProtocol();
}

void Pad::SetTransportProtocol(uint32_t protocol)
{
    if (protocol > 1)
        throw SimError(QELPCEC_INVALID_PARAMETER, "unknown transport protocol " + std::to_string(protocol));
    std::lock_guard lock(m_mutex);
    CheckPlugged();
    m_model.state.SetTransportProtocol(protocol);
}

void Pad::SetDataCallback(uint32_t endpoint, DataCallback callback)
{
    std::lock_guard lock(m_mutex);
    At(endpoint).dataCallback = callback.callback ? callback : DataCallback{};
}

void Pad::ClearDataCallbacks()
{
    std::lock_guard lock(m_mutex);
    for (auto& ep : m_endpoints)
        ep.dataCallback = {};
}

void Pad::SetReceivingEnabled(uint32_t endpoint, bool enabled)
{
    std::lock_guard lock(m_mutex);
    At(endpoint).receiving = enabled;
}

uint32_t Pad::PacketsAvailable(uint32_t endpoint) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<uint32_t>(At(endpoint).inputReports.size());
}

void Pad::FlushPackets(uint32_t endpoint)
{
    std::lock_guard lock(m_mutex);
    At(endpoint).inputReports.clear();
}

// The caller holds the mutex. reportId puts a zero byte in front, which shifts the data by one. A
// full queue gives up its oldest report, which is counted, to keep the newest.
void Pad::QueueInputReport(Endpoint& endpoint, std::vector<uint8_t> data, bool reportId)
{
    if (reportId) data.insert(data.begin(), 0);
    if (endpoint.inputReports.size() >= kMaxQueuedReports) {
        endpoint.inputReports.pop_front();
        ++m_statistics.droppedInputReports;
    }
    endpoint.inputReports.push_back(std::move(data));
}

// True means that the report was not stored, because receiving is on and a callback is set;
// delivering it is then up to the caller. False means that it was queued.
bool Pad::SendInputReport(uint32_t endpoint, std::vector<uint8_t> data, bool reportId)
{
    std::lock_guard lock(m_mutex);
    Endpoint& ep = At(endpoint);
    if (ep.receiving && ep.dataCallback.callback) return true;
    QueueInputReport(ep, std::move(data), reportId);
    return false;
}

// Returns quietly for a removed pad or a missing endpoint, where At would throw. reportId matters
// for queued reports only; the callback gets the data as it came.
void Pad::DeliverInputReport(uint32_t endpoint, const std::vector<uint8_t>& data, bool mayCallBack, bool reportId)
{
    DataCallback target;
    {
        std::lock_guard lock(m_mutex);
        if (!m_plugged || endpoint >= m_endpoints.size()) return;
        Endpoint& ep = m_endpoints[endpoint];
        if (!mayCallBack || !ep.receiving || !ep.dataCallback.callback) {
            QueueInputReport(ep, data, reportId);
            return;
        }
        target = ep.dataCallback;
        ++m_statistics.inputReports;
        m_statistics.bytesReceived += data.size();
    }
    target.callback(target.user, m_handle, endpoint, data.data(), static_cast<uint32_t>(data.size()));
}

void Pad::AddFeatureScript(const FeatureScript& script)
{
    std::lock_guard lock(m_mutex);
    m_featureScripts.push_back(script);
}

void Pad::AddMessageScript(const MessageScript& script)
{
    std::lock_guard lock(m_mutex);
    m_messageScripts.push_back(script);
}

// Drops the scripts not yet taken. What SetFeature has already copied to an endpoint, such as
// failedReads, still runs its course.
void Pad::ClearScripts()
{
    std::lock_guard lock(m_mutex);
    m_featureScripts.clear();
    m_messageScripts.clear();
}

PadStatistics Pad::Statistics() const
{
    std::lock_guard lock(m_mutex);
    CheckPlugged();
    return m_statistics;
}

bool Pad::SetValue(const std::string& name, uint32_t value)
{
    std::lock_guard lock(m_mutex);
    CheckPlugged();
    if (name == "bootloader") {
        // Brings the pad up in its bootloader (1) or its firmware (0).
        m_model.bootloader.SetFirmwareValid(value == 0);
        m_model.Restart();
        return true;
    }
    // The first part that knows the name takes the value and the others are not asked; false means
    // that none accepted it.
    return m_model.state.SetValue(name, value) || m_model.bootloader.SetValue(name, value) ||
           m_model.SetServiceValue(name, value);
}

bool Pad::GetValue(const std::string& name, uint32_t& value) const
{
    std::lock_guard lock(m_mutex);
    CheckPlugged();
    if (name == "transfer_ram_valid_bytes") {
        value = static_cast<uint32_t>(m_model.memory.ValidBytes());
        return true;
    }
    if (name == "fs_free") {
        value = static_cast<uint32_t>(m_model.files.Free());
        return true;
    }
    return m_model.state.GetValue(name, value) || m_model.bootloader.GetValue(name, value) ||
           m_model.GetServiceValue(name, value);
}

bool Pad::ReadMemory(uint32_t area, uint32_t address, std::span<uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    CheckPlugged();
    return m_model.memory.Read(static_cast<MemoryArea>(area), address, data);
}

bool Pad::WriteMemory(uint32_t area, uint32_t address, std::span<const uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    CheckPlugged();
    bool written = m_model.memory.Write(static_cast<MemoryArea>(area), address, data);
    // A write may bring or remove a key, so the state is set anew each time, even after a refused
    // write.
    m_model.state.SetAesContext(m_model.memory.KeyPresent());
    return written;
}

bool Pad::StoreFile(const std::string& name, std::span<const uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    CheckPlugged();
    return m_model.files.Store(name, data);
}

// Gives a copy, which stays valid after the mutex is released; data is left as it was when no such
// file exists.
bool Pad::LoadFile(const std::string& name, std::vector<uint8_t>& data)
{
    std::lock_guard lock(m_mutex);
    CheckPlugged();
    const PadFileSystem::File* file = m_model.files.Find(name);
    if (!file) return false;
    data = file->data;
    return true;
}

} // namespace qelsim
