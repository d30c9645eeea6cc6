#pragma once
// One simulated pad behind the library's device functions: its endpoints with
// their feature answers, input-report queues and message queues, the pad
// model (state, components, feature commands), the answers that tests script,
// and the log of what it received. Every operation may be called from any
// thread; a removed pad fails every call with QELPCEC_DEVICE_NOT_FOUND.

#include "PadComponents.h"
#include "PadFeatures.h"
#include "PadIdentity.h"
#include "PadLog.h"
#include "PadModel.h"
#include "PadProtocol.h"
#include "qelPadCom.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qelsim {

// A scripted feature-report transaction (see qelsim_feature_script).
struct FeatureScript {
    int32_t command = -1;
    uint32_t delayMs = 0;
    bool writeFails = false;
    uint32_t failedReads = 0;
    uint32_t notReadyPolls = 0;
    uint32_t wrongEchoPolls = 0;
    uint8_t wrongEcho = 0;
    int32_t result = -1;
    uint32_t times = 0;
};

// A scripted message answer (see qelsim_message_script).
struct MessageScript {
    enum Kind : uint32_t { Pad = 0, None = 1, Bytes = 2 };
    int32_t component = -1; // -2: compatibility-form messages
    int32_t messageId = -1;
    uint32_t kind = Pad;
    std::vector<uint8_t> bytes;
    uint32_t delayMs = 0;
    uint32_t times = 0;
};

struct PadStatistics {
    uint64_t setFeatureCalls = 0;
    uint64_t failedSetFeatureCalls = 0;
    uint64_t getFeatureCalls = 0;
    uint64_t failedGetFeatureCalls = 0;
    uint64_t outputReports = 0;
    uint64_t inputReports = 0;
    uint64_t messagesSent = 0;
    uint64_t messagesReceived = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    uint64_t droppedInputReports = 0;
};

struct DataCallback {
    void* user = nullptr;
    qelpc_data_callback callback = nullptr;
};

class Pad {
public:
    static constexpr uint32_t kReportSize = pad_protocol::kFeatureReportSize;
    static constexpr std::size_t kMaxQueuedReports = 4096;

    Pad(uint32_t handle, PadIdentity identity, std::shared_ptr<PadLog> log);

    uint32_t Handle() const { return m_handle; }
    PadIdentity Identity() const;
    void SetIdentity(const PadIdentity& identity);
    uint32_t EndpointCount() const;

    // Unplugging wakes every waiting receiver; every later call fails.
    void Unplug();
    bool IsPlugged() const;

    // Feature reports: the answer to a report waits on its endpoint until the
    // next report there.
    bool SetFeature(uint32_t endpoint, std::span<const uint8_t> report);
    bool GetFeature(uint32_t endpoint, std::span<uint8_t> report);

    // One output report; one queued input report (0 when none is queued).
    uint32_t WriteReport(uint32_t endpoint, std::span<const uint8_t> report);
    uint32_t ReadReport(uint32_t endpoint, std::span<uint8_t> report);
    // Whole 65-byte reports over the endpoints of a mask, round robin.
    uint32_t WriteReports(uint32_t mask, std::span<const uint8_t> data);
    uint32_t ReadReports(uint32_t mask, std::span<uint8_t> data);

    // A message to the pad; its answer (if any) queues on the same endpoint.
    void SendMessage(uint32_t endpoint, std::span<const uint8_t> bytes);
    // The whole length of the next message, cut into buffer; 0 when none
    // came within timeoutMs.
    uint32_t ReceiveMessage(uint32_t endpoint, std::span<uint8_t> buffer, uint32_t timeoutMs);
    // A message of the pad's own accord.
    void QueueMessage(uint32_t endpoint, std::vector<uint8_t> bytes, uint32_t delayMs = 0);

    uint32_t TransportProtocol() const;
    void SetTransportProtocol(uint32_t protocol);

    void SetDataCallback(uint32_t endpoint, DataCallback callback);
    void ClearDataCallbacks();
    void SetReceivingEnabled(uint32_t endpoint, bool enabled);
    uint32_t PacketsAvailable(uint32_t endpoint) const;
    void FlushPackets(uint32_t endpoint);
    // The pad sends an input report. True when it is for the data callback
    // (the caller then hands it over with DeliverInputReport on the event
    // thread), false when it was queued.
    // `reportId`: a queued report gets the report id 0 in front (pen packets
    // carry none; the data callback gets them as they are).
    bool SendInputReport(uint32_t endpoint, std::vector<uint8_t> data, bool reportId = false);
    // Calls the endpoint's data callback with the report, or queues the
    // report when receiving was disabled or the callback removed meanwhile
    // (always when mayCallBack is false).
    void DeliverInputReport(uint32_t endpoint, const std::vector<uint8_t>& data, bool mayCallBack = true,
                            bool reportId = false);

    void AddFeatureScript(const FeatureScript& script);
    void AddMessageScript(const MessageScript& script);
    void ClearScripts();

    PadStatistics Statistics() const;

    // Test access to the pad model (qelsim_set_value and its siblings).
    bool SetValue(const std::string& name, uint32_t value);
    bool GetValue(const std::string& name, uint32_t& value) const;
    // Runs `body` on the pad model under the pad's lock (control functions
    // of the pad's services); raises when the pad was removed.
    template <class Body>
    auto WithModel(Body&& body)
    {
        std::lock_guard lock(m_mutex);
        CheckPlugged();
        return body(m_model);
    }
    bool ReadMemory(uint32_t area, uint32_t address, std::span<uint8_t> data);
    bool WriteMemory(uint32_t area, uint32_t address, std::span<const uint8_t> data);
    bool StoreFile(const std::string& name, std::span<const uint8_t> data);
    // False when the pad has no such file; else its bytes.
    bool LoadFile(const std::string& name, std::vector<uint8_t>& data);

private:
    using Clock = std::chrono::steady_clock;

    struct QueuedMessage {
        Clock::time_point readyAt;
        std::vector<uint8_t> bytes;
    };

    struct Endpoint {
        PadFeatures::Report answer{};
        // Answers that change with every read (see PadCommand.h).
        std::function<PadFeatures::Report()> stream;
        int32_t resultOverride = -1;
        uint32_t failedReads = 0;
        uint32_t notReadyPolls = 0;
        uint32_t wrongEchoPolls = 0;
        uint8_t wrongEcho = 0;
        std::deque<std::vector<uint8_t>> inputReports;
        std::deque<QueuedMessage> messages;
        bool receiving = false;
        DataCallback dataCallback;
    };

    void CheckPlugged() const;
    Endpoint& At(uint32_t endpoint);
    const Endpoint& At(uint32_t endpoint) const;
    std::vector<uint32_t> MaskEndpoints(uint32_t mask) const;
    void QueueInputReport(Endpoint& endpoint, std::vector<uint8_t> data, bool reportId = false);
    void QueueMessageLocked(Endpoint& endpoint, std::vector<uint8_t> bytes, uint32_t delayMs);
    FeatureScript TakeFeatureScript(uint8_t command, bool& found);
    MessageScript TakeMessageScript(const SimMessage& message, bool& found);

    const uint32_t m_handle;
    const std::shared_ptr<PadLog> m_log;

    mutable std::mutex m_mutex;
    std::condition_variable m_messageQueued;
    bool m_plugged = true;
    PadIdentity m_identity;
    std::vector<Endpoint> m_endpoints;
    PadModel m_model;
    PadComponents m_components;
    std::deque<FeatureScript> m_featureScripts;
    std::deque<MessageScript> m_messageScripts;
    PadStatistics m_statistics;
};

} // namespace qelsim
