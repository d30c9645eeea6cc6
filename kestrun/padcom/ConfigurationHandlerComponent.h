#pragma once
// The configuration-handler component of a pad. Each job message (save,
// load, a variable's get, set, save, reset, persist or invalidate) starts a
// job on the pad; the method sends it, waits 1 ms, then polls the
// component's state until it is no longer busy and raises unless the job
// finished. Failure texts carry the command's name in brackets, e.g.
// "[ConfigurationHandlerConfigurationSave] could not save: [0x04]CHS_ERROR";
// an answer with an error result goes into the log before it raises.

#include "padcom/ComponentRequest.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kestrun {

class TConfigurationHandlerComponent : public TComponent {
public:
    // Asked between the state polls of a job: true ends the wait with the
    // state the component last reported.
    using TStopRequest = std::function<bool()>;

    // How long the variable get, set, save, reset, persist and invalidate
    // jobs are waited for, and the load from a file.
    static constexpr std::uint32_t kLongWait = 10000;
    static constexpr std::uint32_t kShortWait = 1000;

    TConfigurationHandlerComponent(TPadCom& pad, std::int32_t componentId, TLoggerPtr log = {},
                                   TStopRequest stopRequested = {});
    // The same, holding the pad for as long as the component lives, so that
    // a pad closed during a job stays whole until the job is done.
    TConfigurationHandlerComponent(TPadComPtr pad, std::int32_t componentId, TLoggerPtr log = {},
                                   TStopRequest stopRequested = {});

    // The component's state (PAD_CONFIGURATION_HANDLER_STATES); the answer
    // must come from this component and repeat the message id
    // ("[ConfigurationHandlerConfigurationStateGetImplementation] ...").
    std::uint8_t StateGet() const;
    // Polls the state every 100 ms while it is busy (waiting or running) and
    // `timeout` ms have not passed, or until a stop is requested; the poll
    // after the last pause is made even when the time is up. Logs the
    // time-out and the time used; answers the last state.
    std::uint8_t WaitUntilNotBusy(std::uint32_t timeout) const;

    // Saves the configuration to `file` (at most 30 characters).
    void Save(std::u16string_view file, std::uint32_t timeout) const;
    // Loads the configuration from `file` (at most 30 characters).
    void Load(std::u16string_view file) const;
    // Loads the configuration from the transfer RAM.
    void LoadTransferRam(std::uint32_t timeout) const;
    // The value of `variable` (at most 60 characters): a get job, then its
    // result. VariableGetString names itself so in its texts and waits
    // kShortWait; the value is then the hex pairs of the variable's bytes.
    std::u16string VariableGet(std::u16string_view variable) const;
    std::u16string VariableGetString(std::u16string_view variable) const;
    // Sets `variable` (at most 40 characters) to the value's bytes (at most
    // 20); the request goes into the log.
    void VariableSet(std::u16string_view variable, std::span<const std::uint8_t> value) const;
    // Sets `variable` to a text of hex pairs (at most 20 characters); the
    // request and the answer go into the log.
    void VariableSetString(std::u16string_view variable, std::u16string_view hex) const;
    // Saves `variable` (at most 60 characters) to `file` (at most 20).
    void VariableSave(std::u16string_view variable, std::u16string_view file) const;
    // Resets, persists or invalidates `variable` (at most 60 characters).
    void VariableReset(std::u16string_view variable) const;
    void VariablePersist(std::u16string_view variable) const;
    void VariableInvalidate(std::u16string_view variable) const;

private:
    struct TJob;

    // Judges an answer as CheckComponentAnswer does, but logs an answer with
    // an error result before it raises.
    void Check(const TSspMessage& answer, const std::u16string& prefix) const;
    // Sends the job's request, waits for the component and judges its end
    // state.
    void RunJob(const TJob& job, TSspMessage& request) const;
    std::u16string GetVariable(std::u16string_view name, std::u16string_view variable, std::uint32_t timeout) const;
    void VariableJob(std::u16string_view name, std::uint8_t messageId, std::u16string_view failure,
                     std::u16string_view variable) const;

    TStopRequest m_stopRequested;
};

} // namespace kestrun
