/*
 * Keeps the pad's variables as text in one table, builds a node tree over them, and runs the
 * feature commands that read, change, save and load them. Command passes tree requests to Tree,
 * which answers at once, and turns the others into a single job held in m_job. File and variable
 * work is done when the job starts, while transfers over a HID stream go on afterwards. StateRead
 * moves a job through its states, and Finish frees the slot and publishes the result of a get.
 * Until then a further variable command is refused.
 */
#include "PadConfiguration.h"

#include "FeatureCommands.h"
#include "PadModel.h"
#include "SimBytes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qelsim {

namespace {

// Also the end mark of a stream read: StreamProgress takes a portion of exactly this size as a
// sign that more may follow, and a shorter one as the last.
constexpr uint32_t kReadPortion = 1024;
constexpr uint32_t kMinStateReads = 3; // waiting, running, then the end
constexpr std::size_t kMaxGetText = 60;
constexpr std::size_t kTreeValueBytes = 50;
constexpr std::size_t kTreeSetAt = 56;
constexpr std::size_t kTreeSetBytes = 8;
constexpr const char* kHidPrefix = "hid://";

// The touch configuration of a new pad: a version 1 record (34 bytes, one
// filter) as blank-separated hex pairs.
constexpr const char* kTouchConfiguration =
    "01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 01 03 03 01 02 00";

// Two upper-case digits per byte, without blanks: "AB" gives "4142". The loop variable is unsigned
// because a negative char would be widened to int and print as FFFFFFC8 instead of C8.
std::string Hex(const std::string& bytes)
{
    std::string s;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", c);
        s += pair;
    }
    return s;
}

// The reverse of Hex, in either letter case. An odd length or a non-hex character fails, and an
// empty string gives empty bytes. On failure bytes may hold the pairs converted so far, so callers
// must use it only after true.
bool FromHex(const std::string& hex, std::string& bytes)
{
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return false;
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return true;
}

bool HidStreamId(const std::string& file, uint16_t& id)
{
    if (file.rfind(kHidPrefix, 0) != 0) return false;
    std::string digits = file.substr(std::char_traits<char>::length(kHidPrefix));
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    unsigned long value = std::stoul(digits);
    if (value > 0xFFFF) return false;
    id = static_cast<uint16_t>(value);
    return true;
}

std::string Trim(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// For numeric variables only: stoul throws on text without digits. The defaults, Valid and the
// tree's set all leave plain decimal digits in such a variable.
uint32_t Number(const std::string& text)
{
    return static_cast<uint32_t>(std::stoul(text));
}

} // namespace

PadConfiguration::PadConfiguration()
{
    Reset();
}

void PadConfiguration::Reset()
{
    // The order of this table fixes the indexes by which the tree addresses nodes and values, so
    // inserting or moving an entry changes the paths a host has to send.
    m_variables = {
        {"qel.pad.name", TEXT, kReadOnly, "signpad simulator", {}},
        {"qel.pad.display.brightness", U8, kReadWrite, "80", {}},
        {"qel.pad.display.timeout", U16, kReadWrite, "300", {}},
        {"qel.pad.com.baudrate", U32, kReadWrite, "115200", {}},
        {"qel.pad.touch.configuration", TEXT, kReadWrite, kTouchConfiguration, {}},
    };
    for (Variable& v : m_variables)
        v.text = v.defaultText;
    // Nodes hold positions in m_variables, so the tree has to be built after the table is filled.
    BuildTree();
    m_job = Job{};
    m_idleState = kIdle;
    m_anyJob = false;
    m_busyReads = 0;
    m_haveResult = false;
    m_result.clear();
}

// Variables and the result of the last finished get survive. m_anyJob stays set too, so once a job
// has run, the next state read reports idle instead of nothing.
void PadConfiguration::Restart()
{
    m_job = Job{};
    m_idleState = kIdle;
}

// Only the parts before a dot become nodes; the last part is a value of the node reached.
// "qel.pad.display.brightness" makes qel, pad and display and adds its table index to display's
// values. The timeout variable then finds all three nodes again and becomes display's second
// value.
void PadConfiguration::BuildTree()
{
    m_nodes.assign(1, Node{"config", {}, {}});
    for (std::size_t v = 0; v < m_variables.size(); ++v) {
        const std::string& name = m_variables[v].name;
        std::size_t node = 0;
        std::size_t start = 0;
        for (std::size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', start)) {
            std::string part = name.substr(start, dot - start);
            auto& children = m_nodes[node].children;
            auto it =
                std::find_if(children.begin(), children.end(), [&](std::size_t c) { return m_nodes[c].name == part; });
            if (it == children.end()) {
                m_nodes.push_back(Node{part, {}, {}});
                // The push_back above may move the nodes and leave the children reference
                // dangling, so the parent is reached by its index again.
                m_nodes[node].children.push_back(m_nodes.size() - 1);
                node = m_nodes.size() - 1;
            } else {
                node = *it;
            }
            start = dot + 1;
        }
        m_nodes[node].values.push_back(v);
    }
}

// The pointer leads into m_variables and holds until Reset replaces the table. Names must match in
// full, including case.
PadConfiguration::Variable* PadConfiguration::Find(const std::string& name)
{
    auto it = std::find_if(m_variables.begin(), m_variables.end(), [&](const Variable& v) { return v.name == name; });
    return it == m_variables.end() ? nullptr : &*it;
}

const PadConfiguration::Variable* PadConfiguration::Find(const std::string& name) const
{
    return const_cast<PadConfiguration*>(this)->Find(name);
}

// Numbers are digits only, without sign or blanks. Ten digits are enough for 4294967295 and cannot
// overflow stoull, so the range check by type is reliable: 256 is refused for U8. Leading zeros
// go, so "0080" is kept as "80". Any text passes unchanged for TEXT.
bool PadConfiguration::Valid(Type type, const std::string& text, std::string& normal)
{
    if (type == TEXT) {
        normal = text;
        return true;
    }
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    unsigned long long value = std::stoull(text);
    unsigned long long max = type == U8 ? 0xFF : type == U16 ? 0xFFFF : 0xFFFFFFFFull;
    if (value > max) return false;
    normal = std::to_string(value);
    return true;
}

// Does not look at the access rights, unlike SetWire; a caller acting for the host has to ask
// Writable first.
bool PadConfiguration::SetText(const std::string& name, const std::string& text)
{
    Variable* v = Find(name);
    std::string normal;
    if (!v || !Valid(v->type, text, normal)) return false;
    v->text = normal;
    return true;
}

bool PadConfiguration::GetText(const std::string& name, std::string& text) const
{
    const Variable* v = Find(name);
    if (!v) return false;
    text = v->text;
    return true;
}

bool PadConfiguration::WireValue(const std::string& name, std::string& wire) const
{
    const Variable* v = Find(name);
    if (!v) return false;
    wire = v->type == TEXT ? Hex(v->text) : v->text;
    return true;
}

bool PadConfiguration::SetWire(const std::string& name, const std::string& wire)
{
    Variable* v = Find(name);
    std::string text, normal;
    // The null check has to come first, as the later conditions use v. Texts are decoded from hex
    // pairs before the check, numbers are taken as they are, and the variable is touched only when
    // every step has passed.
    bool ok = v && v->rights != kReadOnly && (v->type == TEXT ? FromHex(wire, text) : (text = wire, true)) &&
              Valid(v->type, text, normal);
    if (ok) v->text = normal;
    return ok;
}

bool PadConfiguration::Writable(const std::string& name) const
{
    const Variable* v = Find(name);
    return v && v->rights != kReadOnly;
}

bool PadConfiguration::DefaultText(const std::string& name, std::string& text) const
{
    const Variable* v = Find(name);
    if (!v) return false;
    text = v->defaultText;
    return true;
}

// Each path byte is an index into the children of the node reached so far, and an empty path is
// the root. {0, 0, 1} goes through qel and pad to com. An index past the last child gives null.
const PadConfiguration::Node* PadConfiguration::NodeAt(std::span<const uint8_t> path) const
{
    std::size_t node = 0;
    for (uint8_t index : path) {
        if (index >= m_nodes[node].children.size()) return nullptr;
        node = m_nodes[node].children[index];
    }
    return &m_nodes[node];
}

// All bytes but the last lead to the node and the last picks one of its values: {0, 0, 0, 1} is
// the display timeout. An empty path names no value and has to be refused before path.back() is
// used.
PadConfiguration::Variable* PadConfiguration::ValueAt(std::span<const uint8_t> path)
{
    if (path.empty()) return nullptr;
    const Node* node = NodeAt(path.first(path.size() - 1));
    if (!node || path.back() >= node->values.size()) return nullptr;
    return &m_variables[node->values[path.back()]];
}

// The request holds the sub-command in byte 2, the path length in byte 4 and the path from byte 5.
// Answers put their value at byte 5, and names also their length in byte 4.
uint8_t PadConfiguration::Tree(const Report& request, Report& answer)
{
    std::size_t length = request[4];
    if (5 + length > request.size()) return RETVAL_INVALID_VALUE;
    std::span<const uint8_t> path(request.data() + 5, length);
    uint8_t sub = request[2];
    // This relies on the node sub-commands being numbered up to kNodeGetValueCount and the value
    // sub-commands above it; the same path bytes are read differently in the two groups.
    if (sub <= configuration::kNodeGetValueCount) {
        const Node* node = NodeAt(path);
        if (!node) return RETVAL_INVALID_VALUE;
        if (sub == configuration::kNodeGetName) {
            std::string name = node->name.substr(0, answer.size() - 5);
            answer[4] = static_cast<uint8_t>(name.size());
            PutText(answer, 5, name, name.size());
        } else {
            std::size_t count =
                sub == configuration::kNodeGetChildNodeCount ? node->children.size() : node->values.size();
            Put32(answer, 5, static_cast<uint32_t>(count));
        }
        return RETVAL_SUCCESS;
    }
    Variable* v = ValueAt(path);
    if (!v) return RETVAL_INVALID_VALUE;
    switch (sub) {
    case configuration::kValueGetType:
        Put32(answer, 5, v->type);
        return RETVAL_SUCCESS;
    case configuration::kValueGetName: {
        // Only the part after the last dot, such as "timeout". For a name without a dot, rfind
        // gives npos and adding 1 wraps to 0, which takes the whole name.
        std::string name = v->name.substr(v->name.rfind('.') + 1);
        answer[4] = static_cast<uint8_t>(name.size());
        PutText(answer, 5, name, answer.size() - 5);
        return RETVAL_SUCCESS;
    }
    case configuration::kValueGetAccessRights:
        Put32(answer, 5, v->rights);
        return RETVAL_SUCCESS;
    case configuration::kValueGetValue:
        if (v->type == TEXT) PutText(answer, 5, v->text, kTreeValueBytes);
        else Put32(answer, 5, Number(v->text)); // the caller cuts to the type's width
        return RETVAL_SUCCESS;
    case configuration::kValueSetValue: {
        if (v->rights == kReadOnly) return RETVAL_ACTION_NOT_ALLOWED;
        if (v->type == TEXT) {
            v->text = qelsim::GetText(request, kTreeSetAt, kTreeSetBytes);
        } else {
            // The width read follows the type, so the number fits without a call to Valid, and
            // to_string writes the same plain decimal form that Valid produces.
            uint32_t value = v->type == U8    ? request[kTreeSetAt]
                             : v->type == U16 ? Get16(request, kTreeSetAt)
                                              : Get32(request, kTreeSetAt);
            v->text = std::to_string(value);
        }
        return RETVAL_SUCCESS;
    }
    default:
        return RETVAL_COMMAND_NOT_IMPLEMENTED;
    }
}

uint8_t PadConfiguration::Command(const Report& request, Report& answer, PadHidStreams& streams,
                                  const ConfigurationFiles& files)
{
    uint8_t command = request[1];
    // Tree requests come before the busy check: they start no job and are answered even while one
    // runs.
    if (command == feature::kConfigurationTree) return Tree(request, answer);
    bool busy = m_job.kind != JobKind::None;

    // Fetching a result starts no job either, so it leaves the state alone and can be repeated. It
    // is refused while any job runs, and after a get that failed.
    if (command == feature::kVariableGet && request[2] == configuration::kGetResult) {
        if (busy || !m_haveResult) return RETVAL_ACTION_NOT_ALLOWED;
        PutText(answer, 3, m_result, kMaxGetText);
        return RETVAL_SUCCESS;
    }
    if (busy) return RETVAL_ACTION_NOT_ALLOWED;

    // The cases below do their work now and keep only the outcome in the job. An unknown name or
    // bad value is therefore still answered with success, and shows as kError when the state reads
    // reach the end of the job.
    Job job;
    job.kind = JobKind::Plain;
    switch (command) {
    case feature::kVariableGet: {
        if (request[2] != configuration::kGetStart) return RETVAL_INVALID_VALUE;
        job.isGet = true;
        job.failed = !WireValue(qelsim::GetText(request, 3, 60), job.getValue);
        break;
    }
    case feature::kVariableSet:
        job.failed = !SetWire(qelsim::GetText(request, 2, 40), qelsim::GetText(request, 42, 20));
        break;
    case feature::kVariableReset: {
        Variable* v = Find(qelsim::GetText(request, 2, 60));
        if (v) v->text = v->defaultText;
        job.failed = !v;
        break;
    }
    case feature::kConfigurationSave:
        StartFileWrite(job, qelsim::GetText(request, 2, 30), SaveText(), streams, files);
        break;
    case feature::kConfigurationRead:
        StartFileRead(job, qelsim::GetText(request, 2, 30), streams, files);
        break;
    case feature::kSaveVariable: {
        // Two texts in a row: the variable name starts after the file name's closing zero. With
        // "a.txt" at byte 2 it starts at 2 + 5 + 1 = 8. The file receives the bare value, without
        // the name.
        std::string file = qelsim::GetText(request, 2, request.size());
        const Variable* v = Find(qelsim::GetText(request, 2 + file.size() + 1, 30));
        if (v) StartFileWrite(job, file, v->text, streams, files);
        else job.failed = true;
        break;
    }
    default:
        return RETVAL_COMMAND_NOT_IMPLEMENTED;
    }
    return StartJob(std::move(job));
}

// Replaces m_job as a whole, so the caller must have made sure that no job is running. The read
// count starts at 0 because StateRead counts up before it decides.
uint8_t PadConfiguration::StartJob(Job job)
{
    m_job = std::move(job);
    m_job.reads = 0;
    m_anyJob = true;
    return RETVAL_SUCCESS;
}

// A pad file is written here and the job stays Plain. For a stream, the job becomes StreamWrite
// only once the data has been accepted, and StateRead then waits until no events are pending.
void PadConfiguration::StartFileWrite(Job& job, const std::string& file, const std::string& text,
                                      PadHidStreams& streams, const ConfigurationFiles& files)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    uint16_t id = 0;
    if (HidStreamId(file, id)) {
        if (streams.SendData(id, 0, bytes)) {
            job.kind = JobKind::StreamWrite;
            job.stream = id;
        } else {
            job.failed = true;
        }
        return;
    }
    // The order matters: calling an empty std::function throws, so its presence is tested before
    // the call.
    job.failed = file.empty() || !files.store || !files.store(file, bytes);
}

// A pad file is loaded and applied at once. For a stream only the first portion is requested here;
// StreamProgress collects the rest and applies it.
void PadConfiguration::StartFileRead(Job& job, const std::string& file, PadHidStreams& streams,
                                     const ConfigurationFiles& files)
{
    uint16_t id = 0;
    if (HidStreamId(file, id)) {
        if (streams.Request(id, 0, kReadPortion)) {
            job.kind = JobKind::StreamRead;
            job.stream = id;
            job.requested = kReadPortion;
        } else {
            job.failed = true;
        }
        return;
    }
    std::vector<uint8_t> bytes;
    job.failed =
        file.empty() || !files.load || !files.load(file, bytes) || !Apply(std::string(bytes.begin(), bytes.end()));
}

void PadConfiguration::StreamProgress(PadHidStreams& streams, const ConfigurationFiles&)
{
    // A failed read keeps its kind until StateRead ends it, so the failed flag has to be tested
    // too, or further portions would be requested.
    if (m_job.kind != JobKind::StreamRead || m_job.failed) return;
    switch (streams.Read()) {
    case PadHidStreams::ReadState::Waiting:
        return;
    case PadHidStreams::ReadState::Complete: {
        const std::vector<uint8_t>& got = streams.ReadData();
        m_job.data.insert(m_job.data.end(), got.begin(), got.end());
        // 2500 bytes arrive as 1024, 1024 and 452, and the short portion ends the read. For
        // exactly 2048 bytes a third, empty portion is needed to show the end. The size is taken
        // before ClearRead because got refers to the stream's own data.
        bool more = got.size() == kReadPortion;
        streams.ClearRead();
        if (more) {
            // The bytes collected so far are the offset of the next portion.
            if (streams.Request(m_job.stream, static_cast<uint32_t>(m_job.data.size()), kReadPortion))
                m_job.requested += kReadPortion;
            else m_job.failed = true;
            return;
        }
        // The text is applied only when complete, since a portion may end in the middle of a line.
        m_job.failed = !Apply(std::string(m_job.data.begin(), m_job.data.end()));
        m_job.kind = JobKind::Plain; // the transfer is over; the job ends as any other
        return;
    }
    default:
        streams.ClearRead();
        m_job.failed = true;
        return;
    }
}

std::optional<uint8_t> PadConfiguration::StateRead(PadHidStreams& streams, const ConfigurationFiles& files)
{
    if (!m_anyJob) return std::nullopt;
    if (m_job.kind == JobKind::None) return m_idleState;
    ++m_job.reads;
    if (m_job.reads == 1) return kWaiting;
    // Comes before the checks below, so a read that completes here already counts as a finished
    // transfer in this same state read.
    if (m_job.kind == JobKind::StreamRead) StreamProgress(streams, files);
    bool transferring = false;
    if (m_job.kind == JobKind::StreamRead && !m_job.failed) transferring = true;
    if (m_job.kind == JobKind::StreamWrite && !m_job.failed) {
        if (!streams.Find(m_job.stream)) m_job.failed = true; // the host closed the stream before it had everything
        else transferring = streams.PendingEvents() > 0;
    }
    // Without extra busy reads the states are 1, 2, 3: the second read is below 3 and the third
    // ends the job. With m_busyReads at 2, reads two to four report running and the fifth ends it.
    // Failed jobs take the same path, while an open transfer stays running for as long as it
    // needs.
    if (transferring || m_job.reads < kMinStateReads + m_busyReads) return kRunning;
    Finish(m_job.failed);
    return m_idleState;
}

// The only place where the result of a get changes while the pad runs: a failed get drops the
// earlier value, and other jobs leave it alone. Clearing m_job comes last, as it wipes the value
// copied here and lets Command accept the next job.
void PadConfiguration::Finish(bool failed)
{
    m_idleState = failed ? kError : kFinished;
    if (m_job.isGet) {
        m_haveResult = !failed;
        m_result = failed ? std::string() : m_job.getValue;
    }
    m_job = Job{};
}

// Works in two passes so that a bad line leaves everything as it was: the first checks each line
// and collects the new values, the second writes them. If a name occurs twice, the later line
// wins. Empty text has no lines to reject and succeeds.
bool PadConfiguration::Apply(const std::string& text)
{
    std::vector<std::pair<Variable*, std::string>> updates;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        if (line.empty()) continue;
        // The first colon separates name and value, so a value may contain colons itself. Trim
        // also takes off the CR that SaveText puts at the line end.
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) return false;
        Variable* v = Find(Trim(line.substr(0, colon)));
        if (!v || v->rights == kReadOnly) continue; // what this pad does not know or keep is left alone
        std::string normal;
        if (!Valid(v->type, Trim(line.substr(colon + 1)), normal)) return false;
        updates.emplace_back(v, normal);
    }
    for (auto& [v, value] : updates)
        v->text = value;
    return true;
}

// Read-only variables are written as well; Apply passes over them when the text is loaded again.
std::string PadConfiguration::SaveText() const
{
    std::string text;
    for (const Variable& v : m_variables)
        text += v.name + ": " + v.text + "\r\n";
    return text;
}

namespace {

// All the commands of the table share this function, and Command tells them apart by the request's
// command byte. A new command needs both a table entry and a case there.
uint8_t ConfigurationCommand(FeatureCall& call)
{
    return call.pad.configuration.Command(call.request, call.answer, call.pad.hidStreams,
                                          call.pad.ConfigurationFileStore());
}

// clang-format off
constexpr FeatureCommand kCommands[] = {
    {feature::kConfigurationTree, ConfigurationCommand},
    {feature::kVariableGet, ConfigurationCommand},
    {feature::kVariableSet, ConfigurationCommand},
    {feature::kConfigurationSave, ConfigurationCommand},
    {feature::kConfigurationRead, ConfigurationCommand},
    {feature::kSaveVariable, ConfigurationCommand},
    {feature::kVariableReset, ConfigurationCommand},
};
// clang-format on

} // namespace

std::span<const FeatureCommand> PadConfiguration::Commands()
{
    return kCommands;
}

} // namespace qelsim
