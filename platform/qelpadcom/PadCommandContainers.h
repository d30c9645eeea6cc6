#pragma once
// The command-container component of a simulated pad: it executes a chain of
// command containers stored as a file of the pad's file system. Each
// container's header is checked (its Size and its SHA-256 CheckSum), the
// chain is followed along NextHeader, forward only, and a few commands are
// executed: the admin key (0x007), file writes, deletes, copies and the
// format (0x009), and the reset of the open state (0x203). Processing stops
// at the first container that fails; what ran before it stays done.

#include "ComponentValues.h"

#include <cstdint>
#include <span>
#include <string>

namespace qelsim {

class PadFileSystem;
class PadState;

class PadCommandContainers {
public:
    static constexpr std::size_t kErrorTextSize = command_container::kErrorTextLength;

    // Runs the chain in the file `name` at once. The state reads that
    // follow show PCCS_EXECUTING as many times as tests set
    // ("cc_executing_reads"), then the outcome.
    void Process(const std::string& name, PadFileSystem& files, PadState& state);

    struct Status {
        uint32_t state = PCCS_PENDING;
        uint32_t processed = 0;
        uint32_t currentCommandId = 0;
    };
    // A state read; it lets a pending PCCS_EXECUTING advance.
    Status ReadState();
    const std::string& ErrorText() const { return m_errorText; }

    // A restart forgets the last processing.
    void Restart()
    {
        m_status = Status{};
        m_errorText.clear();
        m_pendingExecutingReads = 0;
    }

    bool SetValue(const std::string& name, uint32_t value);
    bool GetValue(const std::string& name, uint32_t& value) const;

private:
    void Fail(uint32_t state, std::string text);
    // Executes one container; false (with the state set) when it fails.
    bool Execute(std::span<const uint8_t> file, std::size_t position, std::size_t headerSize, PadFileSystem& files,
                 PadState& state);

    Status m_status;
    std::string m_errorText;
    uint32_t m_executingReads = 0;
    uint32_t m_pendingExecutingReads = 0;
};

} // namespace qelsim
