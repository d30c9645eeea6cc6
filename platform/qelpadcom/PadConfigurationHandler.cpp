/*
 * Answers the configuration-handler messages by working on the same PadConfiguration that the
 * feature commands use, but with a job and state of its own. Answer checks the id, then whether a
 * job is active, then the length; it does the work at once and hands the outcome to Start. From
 * then on only state queries move the job: StateQuery counts them and, at the end, sets the final
 * state and publishes the value of a get. Persisted values are kept here by name and serve as the
 * target of a later reset.
 */
#include "PadConfigurationHandler.h"

#include "PadComponents.h"
#include "PadModel.h"
#include "SimBytes.h"
#include "UiComponentReply.h"

#include <algorithm>

namespace qelsim {

namespace {

SimMessage Reply(uint8_t messageId, uint8_t result, std::vector<uint8_t> data = {})
{
    return UiReply(PadConfigurationHandler::kComponentId, messageId, result, std::move(data));
}

// The request's length for each message (kLoad's from a file; from the transfer
// RAM it is shorter).
std::size_t RequestLength(uint8_t id)
{
    switch (id) {
    case configuration_handler::kSave:
        return configuration_handler::kSaveLength;
    case configuration_handler::kLoad:
        return configuration_handler::kLoadLength;
    case configuration_handler::kVariableGet:
        return configuration_handler::kVariableGetLength;
    case configuration_handler::kVariableSet:
        return configuration_handler::kVariableSetLength;
    case configuration_handler::kVariableSave:
        return configuration_handler::kVariableSaveLength;
    // Reset, persist and invalidate share one layout: the id and a variable name. Answer refuses
    // unknown ids before it asks for a length, so they do not get here.
    default:
        return configuration_handler::kVariableLength;
    }
}

} // namespace

bool PadConfigurationHandler::SetValue(const std::string& name, uint32_t value)
{
    if (name != "configuration_handler_busy_queries") return false;
    // Read afresh at each state query, so a change also affects a job that is already active.
    m_busyQueries = value;
    return true;
}

// Persisted values and the busy query count stay, so a variable reset after a restart still goes
// back to the persisted value.
void PadConfigurationHandler::Restart()
{
    m_job = Job{};
    m_state = CHS_IDLE;
    m_haveResult = false;
    m_result.clear();
}

void PadConfigurationHandler::Start(bool failed, bool isGet, std::string value)
{
    // The values follow the member order of Job; a member added in between has to be added here
    // too.
    m_job = Job{true, failed, 0, isGet, std::move(value)};
}

// The final state stays until another job ends. With m_busyQueries at 3, the first query gives
// waiting, the second to fourth running (up to 1 + 3), and the fifth ends the job. At 0 the second
// query already ends it.
uint8_t PadConfigurationHandler::StateQuery()
{
    if (!m_job.active) return m_state;
    ++m_job.queries;
    if (m_job.queries == 1) return CHS_WAITING;
    if (m_job.queries <= 1 + m_busyQueries) return CHS_RUNNING;
    m_state = m_job.failed ? CHS_ERROR : CHS_FINISHED;
    // Only a get touches the stored result, and a failed one clears it. This has to happen before
    // m_job is replaced, which discards the value.
    if (m_job.isGet) {
        m_haveResult = !m_job.failed;
        m_result = m_job.failed ? std::string() : m_job.value;
    }
    m_job = Job{};
    return m_state;
}

SimMessage PadConfigurationHandler::Answer(const SimMessage& request, PadModel& model)
{
    const std::vector<uint8_t>& p = request.payload;
    const uint8_t id = p[0];
    // Must stay ahead of the check for an active job: these queries are what brings a job to its
    // end.
    if (id == configuration_handler::kStateGet) return Reply(id, CPR_SUCCESS, {StateQuery()});
    if (id < configuration_handler::kSave || id > configuration_handler::kVariableInvalidate)
        return Reply(id, CPR_MESSAGE_ID_UNKNOWN);
    // One job at a time.
    if (m_job.active) return Reply(id, CPR_UNKNOWN_ERROR);
    // The size is tested before p[1] is read. A bare {18} therefore falls through to the ordinary
    // length check and is refused, while {18, 1} is complete as it stands.
    const bool fromTransferRam = id == configuration_handler::kLoad &&
                                 p.size() >= configuration_handler::kLoadTransferRamLength &&
                                 p[1] == configuration_handler::kLoadFromTransferRam;
    if (p.size() < (fromTransferRam ? configuration_handler::kLoadTransferRamLength : RequestLength(id)))
        return Reply(id, CPR_INVALID_VALUE);

    PadConfiguration& configuration = model.configuration;
    const ConfigurationFiles files = model.ConfigurationFileStore();
    auto store = [&](const std::string& file, const std::string& text) {
        return !file.empty() &&
               files.store(file, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    // A file that cannot be loaded and one with a malformed line both give false, and in both
    // cases no variable changes.
    auto load = [&](const std::string& file) {
        std::vector<uint8_t> bytes;
        return !file.empty() && files.load(file, bytes) && configuration.Apply(std::string(bytes.begin(), bytes.end()));
    };
    std::string text;
    switch (id) {
    case configuration_handler::kSave:
        Start(!store(GetText(p, 1, configuration_handler::kFileNameLength), configuration.SaveText()));
        break;
    case configuration_handler::kLoad:
        if (fromTransferRam) {
            // Only the part of the RAM counted as valid is read as text. The smaller of the two
            // sizes is used because first() must not be asked for more than the span holds.
            const std::span<const uint8_t> ram = model.memory.TransferRam().first(
                std::min(model.memory.ValidBytes(), model.memory.TransferRam().size()));
            Start(!configuration.Apply(GetText(ram, 0, ram.size())));
        } else if (p[1] == configuration_handler::kLoadFromFile) {
            Start(!load(GetText(p, 2, configuration_handler::kFileNameLength)));
        } else {
            // Returns without starting a job, so the state of the last one remains.
            return Reply(id, CPR_INVALID_VALUE);
        }
        break;
    case configuration_handler::kVariableGet:
        if (p[1] == configuration_handler::kGetResult) {
            // The value of the last finished get job.
            if (!m_haveResult) return Reply(id, CPR_INVALID_VALUE);
            // A fixed-size answer: a zero byte, then the value in a field padded with zeros.
            std::vector<uint8_t> data(1 + configuration_handler::kValueLength, 0);
            PutText(data, 1, m_result, configuration_handler::kValueLength);
            return Reply(id, CPR_SUCCESS, std::move(data));
        }
        if (p[1] != configuration_handler::kGetStart) return Reply(id, CPR_INVALID_VALUE);
        {
            // The value is captured now, so a change made before the job ends does not show in the
            // result. For an unknown name text stays empty and the job fails.
            const bool known = configuration.WireValue(GetText(p, 2, configuration_handler::kNameLength), text);
            Start(!known, true, text);
        }
        break;
    case configuration_handler::kVariableSet:
        Start(!configuration.SetWire(
            GetText(p, 1, configuration_handler::kSetNameLength),
            GetText(p, 1 + configuration_handler::kSetNameLength, configuration_handler::kSetValueLength)));
        break;
    case configuration_handler::kVariableSave: {
        const std::string name = GetText(p, 1, configuration_handler::kNameLength);
        const std::string file =
            GetText(p, 1 + configuration_handler::kNameLength, configuration_handler::kVariableFileNameLength);
        // Writes the plain text form, such as 115200, not the hex pairs that a get returns for
        // texts. The store runs only if the name is known.
        Start(!configuration.GetText(name, text) || !store(file, text));
        break;
    }
    case configuration_handler::kVariableReset: {
        const std::string name = GetText(p, 1, configuration_handler::kNameLength);
        auto persisted = m_persisted.find(name);
        // The default is looked up only when nothing is persisted for the name; otherwise the next
        // line supplies the text.
        const bool known = persisted != m_persisted.end() || configuration.DefaultText(name, text);
        if (persisted != m_persisted.end()) text = persisted->second;
        // SetText ignores access rights, so Writable has to be asked first. With 42 persisted and
        // 50 set, a reset brings back 42.
        Start(!known || !configuration.Writable(name) || !configuration.SetText(name, text));
        break;
    }
    case configuration_handler::kVariablePersist: {
        const std::string name = GetText(p, 1, configuration_handler::kNameLength);
        // Takes the current value and replaces any earlier one under the name. Read-only and
        // unknown names fail and leave the map unchanged.
        const bool ok = configuration.Writable(name) && configuration.GetText(name, text);
        if (ok) m_persisted[name] = text;
        Start(!ok);
        break;
    }
    case configuration_handler::kVariableInvalidate: {
        const std::string name = GetText(p, 1, configuration_handler::kNameLength);
        // Sets the variable to its default and then forgets the persisted value, so later resets
        // also give the default. Invalidating a name with nothing persisted still succeeds, as
        // erase then does nothing.
        const bool ok =
            configuration.Writable(name) && configuration.DefaultText(name, text) && configuration.SetText(name, text);
        if (ok) m_persisted.erase(name);
        Start(!ok);
        break;
    }
    }
    // Success here means only that the job was accepted; whether it worked shows in the state
    // queries.
    return Reply(id, CPR_SUCCESS);
}

} // namespace qelsim
