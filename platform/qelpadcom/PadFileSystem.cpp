/*
 * Holds a simulated pad's files in memory and carries out the feature commands on them. At most
 * one file is open at a time, remembered by its id with a mode and a read position. A host opens a
 * file, moves data between it and the transfer RAM in pieces, and closes it. Store and Remove
 * change files directly, without the checks of mode and lock that the commands make. Listings are
 * handed back as a stream that gives one entry per read.
 */
#include "PadFileSystem.h"

#include "FeatureCommands.h"
#include "PadModel.h"
#include "SimBytes.h"

#include <algorithm>
#include <cctype>

namespace qelsim {

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast is needed because tolower is undefined for negative values, which a
               // plain char can hold above 0x7F.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// On a mismatch the last "*" takes one more character and matching resumes after it. With name
// "abab" and pattern "*ab", the first "ab" matches but leaves name over, so the star grows to "a"
// and then "ab", and the rest matches.
bool MatchesPattern(const std::string& name, const std::string& pattern)
{
    // Iterative glob match with one back-tracking point for the last "*".
    std::size_t n = 0, p = 0, star = std::string::npos, resume = 0;
    auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which may stand for nothing, can remain in a match.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The pointer leads into m_files, so it must not be used after a file is created or erased.
PadFileSystem::File* PadFileSystem::Find(const std::string& name)
{
    for (auto& f : m_files)
        if (SameName(f.name, name)) return &f;
    return nullptr;
}

PadFileSystem::File* PadFileSystem::FindId(int32_t id)
{
    for (auto& f : m_files)
        if (f.id == id) return &f;
    return nullptr;
}

// Checks neither the name, a duplicate nor the file limit; callers do that first. The counter only
// moves up here, so a new file does not take over the id of a removed one.
PadFileSystem::File& PadFileSystem::Create(const std::string& name)
{
    m_files.push_back(File{name, m_nextId++, {}});
    return m_files.back();
}

bool PadFileSystem::Remove(const std::string& name)
{
    File* file = Find(name);
    if (!file) return false;
    // Closing the file keeps m_open from naming a missing id, which the copy commands rely on when
    // they use the result of FindId unchecked. It must come before the erase, after which file no
    // longer points to this entry.
    if (m_open && m_open->id == file->id) m_open.reset();
    m_files.erase(m_files.begin() + (file - m_files.data()));
    return true;
}

void PadFileSystem::Format()
{
    m_open.reset();
    m_files.clear();
}

std::size_t PadFileSystem::Used() const
{
    std::size_t used = 0;
    for (const auto& f : m_files)
        used += f.data.size();
    return used;
}

bool PadFileSystem::Store(const std::string& name, std::span<const uint8_t> data)
{
    if (name.empty() || name.size() > kMaxNameLength) return false;
    File* file = Find(name);
    // The old content of a replaced file does not count against the capacity: with 300 bytes used
    // and an old copy of 100, others is 200.
    std::size_t others = Used() - (file ? file->data.size() : 0);
    // Comparing with the remaining room avoids an overflow in a sum. The file limit matters only
    // for a new name.
    if (data.size() > kCapacity - others || (!file && m_files.size() >= kMaxFiles)) return false;
    if (!file) file = &Create(name);
    file->data.assign(data.begin(), data.end());
    return true;
}

// ---------------------------------------------------------------------------
// Feature commands.

struct PadFileSystemCommands {
    static PadFileSystem& F(FeatureCall& call) { return call.pad.files; }

    static Report Entry(uint8_t command, const PadFileSystem::File& file)
    {
        // Byte 2 stays 0, which marks the entry as a success; size, id and name follow at 3, 7 and
        // 11.
        Report answer{};
        answer[1] = command;
        Put32(answer, 3, static_cast<uint32_t>(file.data.size()));
        Put32(answer, 7, static_cast<uint32_t>(file.id));
        PutText(answer, 11, file.name, PadFileSystem::kMaxNameLength);
        return answer;
    }

    // Every read answers the next entry (result 0); after the last one every
    // read answers RETVAL_NO_DIRECTORY_ENTRY. The entries are those present
    // when the listing was asked for.
    static void Listing(FeatureCall& call, uint8_t command, const std::string* pattern)
    {
        std::vector<Report> entries;
        for (const auto& f : F(call).m_files)
            if (!pattern || MatchesPattern(f.name, *pattern)) entries.push_back(Entry(command, f));
        std::size_t next = 0;
        // The stream is read after the request has ended, so it owns its entries and refers to
        // neither the call nor the pattern. It is mutable because each read moves next on.
        call.stream = [entries = std::move(entries), next, command]() mutable {
            if (next < entries.size()) return entries[next++];
            Report end{};
            end[1] = command;
            end[2] = RETVAL_NO_DIRECTORY_ENTRY;
            return end;
        };
    }

    static uint8_t FileOpen(FeatureCall& call)
    {
        PadFileSystem& fs = F(call);
        std::string name = GetText(call.request, 2, PadFileSystem::kMaxNameLength);
        uint8_t mode = call.request[22];
        if (mode != 'r' && mode != 'w') return RETVAL_INVALID_VALUE;
        // A second open is refused even for the same file; the first must be closed.
        if (fs.m_open) return RETVAL_FILE_ALREADY_OPEN;
        if (name.empty()) return RETVAL_FOPEN_FAILED;
        PadFileSystem::File* file = fs.Find(name);
        if (mode == 'r') {
            if (!file) return RETVAL_FOPEN_FAILED;
            fs.m_open = PadFileSystem::OpenFile{file->id, false, 0};
            return RETVAL_SUCCESS;
        }
        // Only writing is refused on a locked pad; opening for reading has already returned above.
        if (call.pad.state.Locked()) return RETVAL_PAD_IS_LOCKED;
        if (!file) {
            if (fs.m_files.size() >= PadFileSystem::kMaxFiles) return RETVAL_OUT_OF_MEMORY;
            file = &fs.Create(name);
        }
        // Opening for writing empties an existing file at once, even if nothing is written later.
        file->data.clear();
        // The id is kept instead of the pointer, because creating or erasing files can move the
        // entries.
        fs.m_open = PadFileSystem::OpenFile{file->id, true, 0};
        return RETVAL_SUCCESS;
    }

    static uint8_t FileClose(FeatureCall& call)
    {
        if (!F(call).m_open) return RETVAL_FILE_NOT_OPEN;
        F(call).m_open.reset();
        return RETVAL_SUCCESS;
    }

    static uint8_t DeleteFile(FeatureCall& call)
    {
        PadFileSystem& fs = F(call);
        std::string name = GetText(call.request, 2, call.request.size());
        if (call.pad.state.Locked()) return RETVAL_PAD_IS_LOCKED;
        PadFileSystem::File* file = fs.Find(name);
        if (!file) return RETVAL_DELETE_FAILED;
        // Unlike Remove, which closes an open file, the command refuses to delete it.
        if (fs.m_open && fs.m_open->id == file->id) return RETVAL_ACTION_NOT_ALLOWED;
        fs.m_files.erase(fs.m_files.begin() + (file - fs.m_files.data()));
        return RETVAL_SUCCESS;
    }

    static uint8_t CopyTrToFile(FeatureCall& call)
    {
        PadFileSystem& fs = F(call);
        std::size_t length = Get32(call.request, 2);
        if (!fs.m_open) return RETVAL_FILE_NOT_OPEN;
        if (!fs.m_open->writing) return RETVAL_ACTION_NOT_ALLOWED;
        // Must precede the iterator arithmetic below, which would otherwise run past the transfer
        // RAM.
        if (length > PadMemory::kTransferRamSize) return RETVAL_READ_OUTSIDE_RAM;
        if (length > fs.Free()) return RETVAL_OUT_OF_MEMORY;
        PadFileSystem::File* file = fs.FindId(fs.m_open->id);
        auto tr = call.pad.memory.TransferRam();
        // Data is added at the end, so a large file is built from several copies. A length of 0
        // succeeds and adds nothing.
        file->data.insert(file->data.end(), tr.begin(), tr.begin() + static_cast<std::ptrdiff_t>(length));
        return RETVAL_SUCCESS;
    }

    // The next bytes of the open file into the transfer RAM from address 0;
    // their count at 3. At the end of the file: RETVAL_FILE_READ_FAILED.
    static uint8_t CopyFileToTr(FeatureCall& call)
    {
        PadFileSystem& fs = F(call);
        std::size_t length = Get32(call.request, 2);
        if (!fs.m_open) return RETVAL_FILE_NOT_OPEN;
        if (fs.m_open->writing) return RETVAL_ACTION_NOT_ALLOWED;
        if (length == 0) return RETVAL_INVALID_VALUE;
        if (length > PadMemory::kTransferRamSize) return RETVAL_WRITE_OUTSIDE_RAM;
        PadFileSystem::File* file = fs.FindId(fs.m_open->id);
        std::size_t at = fs.m_open->position;
        // Store can shorten a file while it is open, so the position may lie past the end; the
        // subtraction below would then wrap.
        if (at >= file->data.size()) return RETVAL_FILE_READ_FAILED;
        // A file of 100 bytes read with length 64 gives 64, then 36, and the third read fails at
        // the end of the file.
        std::size_t n = std::min(length, file->data.size() - at);
        call.pad.memory.LoadTransferRam(std::span(file->data).subspan(at, n));
        fs.m_open->position += n;
        Put32(call.answer, 3, static_cast<uint32_t>(n));
        return RETVAL_SUCCESS;
    }

    static uint8_t GetDirectoryListing(FeatureCall& call)
    {
        Listing(call, 63, nullptr);
        return RETVAL_SUCCESS;
    }

    static uint8_t GetFileInfo(FeatureCall& call)
    {
        // A local pattern is enough, since Listing matches the names before it returns.
        std::string pattern = GetText(call.request, 2, PadFileSystem::kMaxNameLength);
        // An empty name matches no file.
        Listing(call, 64, &pattern);
        return RETVAL_SUCCESS;
    }

    static uint8_t FormatFs(FeatureCall& call)
    {
        PadFileSystem& fs = F(call);
        if (call.pad.state.Locked()) return RETVAL_PAD_IS_LOCKED;
        fs.m_files.clear();
        // The open file is closed too, as its id no longer exists.
        fs.m_open.reset();
        return RETVAL_SUCCESS;
    }

    static uint8_t GetFreeFsSpace(FeatureCall& call)
    {
        Put32(call.answer, 3, static_cast<uint32_t>(F(call).Free()));
        return RETVAL_SUCCESS;
    }
};

namespace {

using C = PadFileSystemCommands;

constexpr FeatureCommand kCommands[] = {
    {feature::kFileOpen, C::FileOpen},
    {feature::kFileClose, C::FileClose},
    {feature::kDeleteFile, C::DeleteFile},
    {feature::kCopyTrToFile, C::CopyTrToFile},
    {feature::kCopyFileToTr, C::CopyFileToTr},
    {feature::kGetDirectoryListing, C::GetDirectoryListing},
    {feature::kGetFileInfo, C::GetFileInfo},
    {feature::kFormatFs, C::FormatFs},
    {feature::kGetFreeFsSpace, C::GetFreeFsSpace},
};

} // namespace

// The span refers to a table with static lifetime, so callers may keep it.
std::span<const FeatureCommand> PadFileSystem::Commands()
{
    return kCommands;
}

} // namespace qelsim
