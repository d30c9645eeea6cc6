#pragma once
// The state of the library: whether it is initialised, the simulated pads
// that are plugged in, the callbacks of its user, the exceptions it handed
// out and the failures that tests asked for. One instance per loaded library.

#include "EventThread.h"
#include "ExceptionStore.h"
#include "Pad.h"
#include "PadIdentity.h"
#include "PadLog.h"
#include "qelPadCom.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qelsim {

class Simulator {
public:
    static constexpr uint32_t kMaxStartPads = 16;

    static Simulator& Instance();

    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Library life cycle.
    void Initialize();
    void Deinitialize();
    bool IsInitialized() const;
    void RequireInitialized() const;

    ExceptionStore& Exceptions() { return m_exceptions; }

    // Raises the failure a test asked for on this function and device.
    void CheckFailure(const char* function, uint32_t device);

    // A plugged-in pad of the initialised library; raises otherwise.
    std::shared_ptr<Pad> Device(uint32_t handle) const;
    std::vector<uint32_t> PresentDevices() const;
    uint32_t EnumerateStart();
    uint32_t EnumerateNext();

    void SetArrivedHandler(void* user, qelpc_device_callback callback);
    void SetRemovedHandler(void* user, qelpc_device_callback callback);
    void TriggerArrivals();
    void SetDataHandler(uint32_t device, uint32_t endpoint, void* user, qelpc_data_callback callback);

    void SetLogging(void* user, qelpc_logging_callback callback);
    // Hands one line to the logging callback (a new line: CR LF first).
    void Log(const std::string& line);

    uint32_t AddComDevice(const std::string& name);

    // Control functions for tests.
    void Reset(uint32_t padCount);
    uint32_t AddPad(const std::optional<PadIdentity>& identity);
    bool RemovePad(uint32_t handle);
    uint32_t PadCount() const;
    uint32_t PadHandle(uint32_t index) const;
    // A plugged-in pad whether or not the library is initialised; null if none.
    std::shared_ptr<Pad> FindPad(uint32_t handle) const;
    std::shared_ptr<PadLog> FindLog(uint32_t handle) const;
    void AddFailure(uint32_t device, const std::string& function, uint32_t code, uint32_t times);
    void ClearFailures(uint32_t device);
    // `reportId`: a report that is queued gets the report id 0 in front.
    bool InjectData(uint32_t device, uint32_t endpoint, std::vector<uint8_t> data, bool reportId = false);

private:
    struct DeviceHandler {
        void* user = nullptr;
        qelpc_device_callback callback = nullptr;
    };
    struct Failure {
        uint32_t device;
        std::string function;
        uint32_t code;
        uint32_t remaining; // 0: until cleared
    };

    std::shared_ptr<Pad> MakePad(PadIdentity identity); // holds m_mutex
    void ReportArrivals(const std::vector<uint32_t>& devices);
    void ReportRemovals(const std::vector<uint32_t>& devices);

    mutable std::mutex m_mutex;
    bool m_initialized = false;
    std::vector<std::shared_ptr<Pad>> m_pads; // in arrival order
    std::map<uint32_t, std::shared_ptr<PadLog>> m_logs;
    std::map<std::string, uint32_t> m_comDevices;
    uint32_t m_nextHandle = 1;
    DeviceHandler m_arrived;
    DeviceHandler m_removed;
    std::vector<Failure> m_failures;
    std::vector<uint32_t> m_enumeration;
    std::size_t m_enumerationNext = 0;

    std::recursive_mutex m_logMutex; // held while the logging callback runs
    void* m_logUser = nullptr;
    qelpc_logging_callback m_logCallback = nullptr;

    ExceptionStore m_exceptions;
    EventThread m_events;
};

} // namespace qelsim
