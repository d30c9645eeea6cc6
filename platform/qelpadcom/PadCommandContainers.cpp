/*
 * Runs the containers of one pad file against the file system and the pad state. Process resets
 * the last outcome, then for each container checks the header, calls Execute and follows the next
 * offset until it is 0. Failures go through Fail, which leaves a code and a text behind for the
 * later ReadState and ErrorText calls.
 */
#include "PadCommandContainers.h"

#include "FeatureCommands.h"
#include "PadFileSystem.h"
#include "PadState.h"
#include "SimBytes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace qelsim {

namespace {

constexpr std::size_t kDefaultHeaderSize = container_file::kDefaultHeaderSize;
constexpr std::size_t kCheckSumOffset = container_file::kCheckSumOffset;
constexpr std::size_t kCheckSumSize = container_file::kCheckSumSize;

constexpr uint32_t kUpdateAdminKey = 0x007;
constexpr uint32_t kUpdateFileSystem = 0x009;
constexpr uint32_t kResetOpenState = 0x203;

// Values of the operation field, at header offset 48 of a 0x009 container.
constexpr uint32_t kFileWrite = 0;
constexpr uint32_t kFileDelete = 1;
constexpr uint32_t kFileCopy = 2;
constexpr uint32_t kFileFormat = 3;

std::string Hex(uint32_t value)
{
    char text[16];
    // Pads to three digits, so 9 becomes 0x009; larger ids simply get longer, and eight digits
    // still fit the buffer.
    std::snprintf(text, sizeof text, "0x%03X", value);
    return text;
}

std::string At(std::size_t position)
{
    return "at " + std::to_string(position) + ": ";
}

// The header must reach past the checksum field; Process makes sure of that with its size check
// before the call.
bool CheckSumMatches(std::span<const uint8_t> header)
{
    std::vector<uint8_t> zeroed(header.begin(), header.end());
    // The checksum lies inside the data it covers, so it was computed with its own field set to
    // zero. The work is done on a copy because the original field is still needed for the
    // comparison.
    std::fill_n(zeroed.begin() + kCheckSumOffset, kCheckSumSize, 0);
    std::array<uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(zeroed.data(), zeroed.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return false;
    return std::equal(digest.begin(), digest.end(), header.begin() + kCheckSumOffset);
}

} // namespace

void PadCommandContainers::Fail(uint32_t state, std::string text)
{
    m_status.state = state;
    // Cut to the size of the answer's text field. A text of exactly that length fills the field
    // and leaves no zero byte at its end.
    if (text.size() > kErrorTextSize) text.resize(kErrorTextSize);
    m_errorText = std::move(text);
}

void PadCommandContainers::Process(const std::string& name, PadFileSystem& files, PadState& state)
{
    m_status = Status{};
    m_errorText.clear();
    // Armed before anything can fail, so a failed run also shows as executing first when tests
    // asked for it.
    m_pendingExecutingReads = m_executingReads;
    const PadFileSystem::File* found = files.Find(name);
    if (!found) {
        Fail(PCCS_FILE_NOT_FOUND, "file not found: " + name);
        return;
    }
    // A copy: the commands may change the file system, this file included.
    const std::vector<uint8_t> file = found->data;
    std::size_t position = 0;
    for (;;) {
        // position never exceeds file.size() here, so the unsigned difference can't wrap. At the
        // very end it is 0 and fails the next check.
        const std::size_t left = file.size() - position;
        if (left < kDefaultHeaderSize) {
            Fail(PCCS_COULD_NOT_READ_COMMAND_HEADER, At(position) + "no room for a command header");
            return;
        }
        const std::span<const uint8_t> rest(file.data() + position, left);
        // Stored before the header is checked, so a failure reports the id of the container that
        // caused it.
        m_status.currentCommandId = Get32(rest, 0);
        const uint32_t next = Get32(rest, 4);
        const std::size_t size = Get16(rest, 8);
        // The size counts the header alone, without the payload. It has to be checked before
        // first(size) takes that many bytes for the checksum.
        if (size < kDefaultHeaderSize || size > left) {
            Fail(PCCS_CHECK_COMMAND_HEADER_FAILED, At(position) + "header size " + std::to_string(size) + " is wrong");
            return;
        }
        if (!CheckSumMatches(rest.first(size))) {
            Fail(PCCS_CHECK_COMMAND_HEADER_FAILED, At(position) + "header checksum is wrong");
            return;
        }
        // Execute has already set the state and text when it returns false.
        if (!Execute(file, position, size, files, state)) return;
        // Counted before the next offset is checked: a container that ran still counts when its
        // link turns out to be bad.
        ++m_status.processed;
        if (next == 0) break;
        // Offsets count from the start of the file. A header at 48 with size 48 must point to 96
        // or beyond, so a link to 10 fails. This makes position grow on each round, so the loop
        // ends even for a damaged file.
        if (next < position + size) {
            Fail(PCCS_CHECK_COMMAND_HEADER_FAILED, At(position) + "next header does not lead forward");
            return;
        }
        position = next;
        if (position > file.size()) {
            Fail(PCCS_COULD_NOT_READ_COMMAND_HEADER, At(position) + "no room for a command header");
            return;
        }
    }
    m_status.state = PCCS_SUCCESS;
}

bool PadCommandContainers::Execute(std::span<const uint8_t> file, std::size_t position, std::size_t headerSize,
                                   PadFileSystem& files, PadState& state)
{
    const std::span<const uint8_t> header = file.subspan(position, headerSize);
    // Runs to the end of the file, since a header states no total payload length; the lengths
    // below are checked against this rest.
    const std::span<const uint8_t> payload = file.subspan(position + headerSize);
    const uint32_t id = Get32(header, 0);
    const auto truncated = [&] {
        Fail(PCCS_UNKNOWN_ERROR, At(position) + "command data runs past the file");
        return false;
    };
    switch (id) {
    case kUpdateAdminKey:
        // The 32 key bytes follow the 48 common header bytes, hence 80.
        if (headerSize < 80) return truncated();
        state.SetAdminKey(header.subspan(48, 32));
        return true;
    case kResetOpenState:
        state.ResetOpenState();
        return true;
    case kUpdateFileSystem: {
        if (headerSize < 52) return truncated();
        const uint32_t operation = Get32(header, 48);
        // Format needs no name, so it is handled before the name length is read and a header of 52
        // bytes is enough.
        if (operation == kFileFormat) {
            files.Format();
            return true;
        }
        // The name length occupies bytes 52 to 55; only a write goes on to need the content length
        // at 56 to 59.
        if (headerSize < 56) return truncated();
        const std::size_t nameLength = Get32(header, 52);
        if (nameLength > payload.size()) return truncated();
        const std::string name(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(nameLength));
        const std::span<const uint8_t> afterName = payload.subspan(nameLength);
        switch (operation) {
        case kFileWrite: {
            if (headerSize < 60) return truncated();
            const std::size_t contentLength = Get32(header, 56);
            if (contentLength > afterName.size()) return truncated();
            if (!files.Store(name, afterName.first(contentLength))) {
                Fail(PCCS_UNKNOWN_ERROR, "could not write " + name);
                return false;
            }
            return true;
        }
        case kFileDelete:
            if (!files.Remove(name)) {
                Fail(PCCS_FILE_NOT_FOUND, "file not found: " + name);
                return false;
            }
            return true;
        case kFileCopy: {
            // The target's length sits in the payload, after the source name. Copying a.txt to
            // b.txt takes 5 + 4 + 5 = 14 bytes. This check also keeps the subtraction of 4 below
            // from wrapping.
            if (afterName.size() < 4) return truncated();
            const std::size_t targetLength = Get32(afterName, 0);
            if (targetLength > afterName.size() - 4) return truncated();
            const std::string target(afterName.begin() + 4,
                                     afterName.begin() + 4 + static_cast<std::ptrdiff_t>(targetLength));
            const PadFileSystem::File* source = files.Find(name);
            if (!source) {
                Fail(PCCS_FILE_NOT_FOUND, "file not found: " + name);
                return false;
            }
            // Copied out first because source points into the file system that Store is about to
            // change.
            const std::vector<uint8_t> data = source->data;
            if (!files.Store(target, data)) {
                Fail(PCCS_UNKNOWN_ERROR, "could not write " + target);
                return false;
            }
            return true;
        }
        default:
            Fail(PCCS_UNKNOWN_COMMAND, "file system operation " + std::to_string(operation) + " is not supported");
            return false;
        }
    }
    default:
        Fail(PCCS_UNKNOWN_COMMAND, "command " + Hex(id) + " is not supported");
        return false;
    }
}

PadCommandContainers::Status PadCommandContainers::ReadState()
{
    if (m_pendingExecutingReads > 0) {
        --m_pendingExecutingReads;
        // Only the state is replaced; the count and command id already show the finished run.
        Status executing = m_status;
        executing.state = PCCS_EXECUTING;
        return executing;
    }
    return m_status;
}

bool PadCommandContainers::SetValue(const std::string& name, uint32_t value)
{
    if (name != "cc_executing_reads") return false;
    // Takes effect with the next Process, which copies it into the pending count.
    m_executingReads = value;
    return true;
}

bool PadCommandContainers::GetValue(const std::string& name, uint32_t& value) const
{
    // Shows the real outcome at once and uses up no pending executing read, unlike ReadState.
    if (name == "cc_state") value = m_status.state;
    else if (name == "cc_processed") value = m_status.processed;
    else return false;
    return true;
}

} // namespace qelsim
