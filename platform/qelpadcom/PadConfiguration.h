#pragma once
// The configuration of a simulated pad: named variables, the tree they form
// (nodes by the dots of the names, values at the leaves), and the jobs that
// the variable commands start: each job shows in the configuration state of
// the pad's state block, busy (1, then 2) and then done (3) or failed (255).
//
// Feature commands: 15 (the tree, sub-command at byte 2), 71 (variable get:
// start and result), 72 (set), 73 (save all into a file), 74 (read a file),
// 75 (save one variable into a file), 76 (reset). A file name "hid://N"
// is the host's HID stream N (PadHidStreams); other names are pad files.

#include "PadHidStreams.h"

#include "PadCommand.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qelsim {

// Where pad files go; empty functions mean the pad has no file system.
struct ConfigurationFiles {
    std::function<bool(const std::string& name, std::vector<uint8_t>& data)> load;
    std::function<bool(const std::string& name, std::span<const uint8_t> data)> store;
};

class PadConfiguration {
public:
    // Value types as the tree reports them.
    enum Type : uint32_t { U8 = 0, U16 = 1, U32 = 2, TEXT = 3 };
    static constexpr uint32_t kReadOnly = 1;
    static constexpr uint32_t kReadWrite = 3;

    // Configuration states of the state block.
    static constexpr uint8_t kIdle = 0;
    static constexpr uint8_t kWaiting = 1;
    static constexpr uint8_t kRunning = 2;
    static constexpr uint8_t kFinished = 3;
    static constexpr uint8_t kError = 255;

    PadConfiguration();

    // A feature command of this part (15, 71 to 76): fills the answer from
    // byte 3 and returns the result byte.
    uint8_t Command(const Report& request, Report& answer, PadHidStreams& streams, const ConfigurationFiles& files);
    // The configuration state at a state read; the job moves on by it.
    // None before the first job: the state block keeps what it holds.
    std::optional<uint8_t> StateRead(PadHidStreams& streams, const ConfigurationFiles& files);
    // The host served a stream event: a read job asks for more at once.
    void StreamProgress(PadHidStreams& streams, const ConfigurationFiles& files);

    // Tests: the next jobs stay running for this many more state reads.
    void SetBusyReads(uint32_t reads) { m_busyReads = reads; }
    // Tests: a variable's value as its text form (numbers in decimal).
    bool SetText(const std::string& name, const std::string& text);
    bool GetText(const std::string& name, std::string& text) const;
    // For the configuration-handler component: a value as command 71 shows
    // it (numbers in decimal, texts as hex pairs of their bytes); false for
    // an unknown name.
    bool WireValue(const std::string& name, std::string& wire) const;
    // Sets a value given as command 72 takes it; false (nothing changes) for
    // an unknown name, a read-only variable or a bad value.
    bool SetWire(const std::string& name, const std::string& wire);
    // True for a known variable that may be written.
    bool Writable(const std::string& name) const;
    // The value a variable has on a new pad; false for an unknown name.
    bool DefaultText(const std::string& name, std::string& text) const;
    // Every variable as a line "name: value" (CR LF), and such lines applied
    // (false, nothing changed, for a malformed line or a bad value).
    std::string SaveText() const;
    bool Apply(const std::string& text);
    // Everything back to the defaults (a new pad).
    void Reset();
    // A restart drops a running job.
    void Restart();

    static std::span<const FeatureCommand> Commands();

private:
    struct Variable {
        std::string name;
        Type type;
        uint32_t rights;
        std::string defaultText;
        std::string text;
    };
    struct Node {
        std::string name;
        std::vector<std::size_t> children; // node indexes
        std::vector<std::size_t> values;   // variable indexes
    };
    enum class JobKind { None, Plain, StreamWrite, StreamRead };
    struct Job {
        JobKind kind = JobKind::None;
        bool failed = false;
        uint32_t reads = 0;
        uint16_t stream = 0;
        uint32_t requested = 0; // stream read: bytes asked for so far
        std::vector<uint8_t> data;
        bool isGet = false;
        std::string getValue;
    };

    Variable* Find(const std::string& name);
    const Variable* Find(const std::string& name) const;
    // A value text that fits the type, normalised; false when it does not.
    static bool Valid(Type type, const std::string& text, std::string& normal);
    void BuildTree();
    const Node* NodeAt(std::span<const uint8_t> path) const;
    Variable* ValueAt(std::span<const uint8_t> path);

    uint8_t Tree(const Report& request, Report& answer);
    uint8_t StartJob(Job job);
    void StartFileWrite(Job& job, const std::string& file, const std::string& text, PadHidStreams& streams,
                        const ConfigurationFiles& files);
    void StartFileRead(Job& job, const std::string& file, PadHidStreams& streams, const ConfigurationFiles& files);
    void Finish(bool failed);

    std::vector<Variable> m_variables;
    std::vector<Node> m_nodes; // 0 is the root
    Job m_job;
    uint8_t m_idleState = kIdle;
    bool m_anyJob = false;
    uint32_t m_busyReads = 0;
    bool m_haveResult = false;
    std::string m_result;
};

} // namespace qelsim
