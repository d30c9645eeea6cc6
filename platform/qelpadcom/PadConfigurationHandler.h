#pragma once
// The configuration-handler component of a simulated pad (component id 2):
// protocol messages 16 to 24 on the configuration's variables and the pad's
// files. Each message from 17 on starts a job and is answered at once; the
// job then shows in the state of message 16: 1 (waiting) at the first query,
// 2 (running) for a number of queries that tests set, then 3 (finished) or 4
// (error: an unknown name, a bad value, a read-only variable, a missing or
// unwritable file). See README.md.

#include "ComponentValues.h"
#include "SimMessage.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qelsim {

struct PadModel;

class PadConfigurationHandler {
public:
    static constexpr uint8_t kComponentId = 2;

    // The answer to a message of this component.
    SimMessage Answer(const SimMessage& request, PadModel& model);

    // Tests: "configuration_handler_busy_queries" (state queries at 2 before
    // a job ends; 1 on a new pad).
    bool SetValue(const std::string& name, uint32_t value);
    // A restart drops a running job and the value of the last get.
    void Restart();

private:
    struct Job {
        bool active = false;
        bool failed = false;
        uint32_t queries = 0;
        bool isGet = false;
        std::string value;
    };

    uint8_t StateQuery();
    // Starts a job whose outcome is known at once; it shows as it ends.
    void Start(bool failed, bool isGet = false, std::string value = {});

    Job m_job;
    uint8_t m_state = CHS_IDLE;
    uint32_t m_busyQueries = 1;
    bool m_haveResult = false;
    std::string m_result;
    // Values persisted by message 23, by name; others persist their default.
    std::map<std::string, std::string> m_persisted;
};

} // namespace qelsim
