/*
 * Holds changed zip entries as finished records, one after another in a single store, until they
 * are needed. The store starts in memory and moves to an unnamed temporary file when all stores
 * together would pass a shared budget. Add appends a record and returns an id that stays valid,
 * while the index IndexOf gives can change with a compaction. MarkDeleted only marks a record;
 * CompactIfWorthIt later closes the gaps, and Extract writes a record's content, inflated if need
 * be, to a target.
 */
#include "archive/HeldZipStore.h"

#include "archive/Archive.h"
#include "base/Exceptions.h"
#include "base/Text.h"

#include "FileReplacement.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace kestrun {

namespace {

// The total over all stores of the process. Each store adds only its own share, which it remembers
// in m_counted.
std::atomic<std::int64_t> g_bytesInMemory{0};

// Below this much dead space a store is not worth compacting.
constexpr std::int64_t kCompactFloor = 1 << 20;
constexpr std::size_t kPiece = 1 << 20;

// Moves `length` bytes of `store` from `from` down to `to` (to <= from), in
// pieces: each piece is read before anything at or past it is written.
void MoveDown(TStream& store, std::int64_t from, std::int64_t to, std::int64_t length,
              std::vector<std::uint8_t>& buffer)
{
    // The buffer must not be empty, or the loop would never advance.
    for (std::int64_t done = 0; done < length;) {
        const std::int64_t piece = std::min<std::int64_t>(length - done, static_cast<std::int64_t>(buffer.size()));
        store.SetPosition(from + done);
        store.ReadBuffer(buffer.data(), piece);
        store.SetPosition(to + done);
        store.WriteBuffer(buffer.data(), piece);
        done += piece;
    }
}

} // namespace

THeldZipStore::THeldZipStore() = default;

THeldZipStore::~THeldZipStore()
{
    g_bytesInMemory -= m_counted;
}

std::int64_t THeldZipStore::BytesInMemory()
{
    return g_bytesInMemory.load();
}

void THeldZipStore::CountInMemory()
{
    // Adds the difference to the last count: a store grown from 100 to 300 bytes adds 200, and one
    // moved to a file takes its whole share back. It must run after each change of the store's
    // size or place.
    const std::int64_t now = m_inFile || !m_store ? 0 : m_store->Size();
    g_bytesInMemory += now - m_counted;
    m_counted = now;
}

std::uint64_t THeldZipStore::Add(std::string name, const std::vector<std::uint8_t>& bytes, TZipDeflateMemory& memory,
                                 bool deflate)
{
    if (!m_store) m_store = std::make_unique<TMemoryStream>();
    // A record takes at most its bytes, its name and a header.
    const std::int64_t needed = static_cast<std::int64_t>(bytes.size() + name.size()) + 64;
    // The budget is shared but only the store being added to moves. Without a path to spill
    // beside, it stays in memory whatever the total.
    if (!m_inFile && !m_spillBeside.empty() && g_bytesInMemory.load() + needed > kHeldMemoryBudget) MoveToFile();
    const std::int64_t before = m_store->Size();
    THeldZipEntry entry;
    // What was written of a record that failed goes, and its space with it.
    const auto giveBack = [&] {
        // A failure here is swallowed so that the caller gets the exception that made the record
        // fail.
        try {
            m_store->SetSize(before);
        } catch (...) {
        }
        CountInMemory();
    };
    // Cleared so that a value found after a failure comes from this write and not from an earlier
    // call.
    errno = 0;
    try {
        entry = HoldZipEntry(std::move(name), bytes, *m_store, memory, deflate);
    } catch (const EWriteError&) {
        // Read before giveBack, whose own calls may change errno.
        const int error = errno;
        giveBack();
        if (m_inFile && error != 0)
            throw EWriteError(u"Cannot write the held changes beside \"" + Utf8ToUtf16(m_spillBeside) + u"\". " +
                              Utf8ToUtf16(std::strerror(error)));
        throw;
    } catch (...) {
        giveBack();
        throw;
    }
    CountInMemory();
    // Given only once the record is complete, so a failed add uses up no id and the entries stay
    // sorted by id.
    entry.id = ++m_lastId;
    m_liveBytes += entry.length;
    m_entries.push_back(std::move(entry));
    return m_lastId;
}

std::size_t THeldZipStore::IndexOf(std::uint64_t id) const
{
    // Ids grow with the adds, and a compaction keeps the order.
    const auto found =
        std::lower_bound(m_entries.begin(), m_entries.end(), id,
                         [](const THeldZipEntry& entry, std::uint64_t wanted) { return entry.id < wanted; });
    if (found == m_entries.end() || found->id != id) return std::string::npos;
    return static_cast<std::size_t>(found - m_entries.begin());
}

void THeldZipStore::MarkDeleted(std::uint64_t id, bool deleted)
{
    const std::size_t index = IndexOf(id);
    if (index == std::string::npos) return;
    THeldZipEntry& entry = m_entries[index];
    // Without this, marking twice would change the live byte count twice. The mark can be taken
    // back until a compaction drops the record; an unknown id is ignored.
    if (entry.deleted == deleted) return;
    entry.deleted = deleted;
    m_liveBytes += deleted ? -entry.length : entry.length;
}

bool THeldZipStore::CompactIfWorthIt()
{
    if (!m_store || m_store->Size() - m_liveBytes < kCompactFloor) return false;
    const auto kept = [](const THeldZipEntry& entry) { return !entry.deleted; };
    std::int64_t removable = 0;
    std::int64_t largest = 0;
    for (const THeldZipEntry& entry : m_entries) {
        if (!kept(entry)) {
            removable += entry.length;
        } else {
            largest = std::max(largest, entry.length);
        }
    }
    // The deleted records must reach the floor and also outweigh the live ones, so that less is
    // copied than is gained: 3 MiB deleted against 2 MiB live compacts, 2 against 2 does not.
    if (removable < kCompactFloor || removable <= m_liveBytes) return false;
    // Sized by the largest record that moves, so that a small live store
    // still moves in pieces, not a byte at a time.
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::clamp<std::int64_t>(largest, 1, static_cast<std::int64_t>(kPiece))));
    std::vector<THeldZipEntry> live;
    std::int64_t end = 0;
    for (THeldZipEntry& entry : m_entries) {
        if (!kept(entry)) continue;
        // Relies on the entries being in the order of their positions. With lengths 4, 6 and 5 and
        // the first deleted, the second moves from 4 to 0 and the third from 10 to 6, and the
        // store ends at 11.
        if (entry.position != end) MoveDown(*m_store, entry.position, end, entry.length, buffer);
        entry.position = end;
        end += entry.length;
        live.push_back(std::move(entry));
    }
    // Cut only after the last move. The live byte count needs no change, since it left the deleted
    // records out already.
    m_store->SetSize(end);
    m_entries = std::move(live);
    CountInMemory();
    return true;
}

void THeldZipStore::MoveToFile()
{
    // Named as a temporary file is, so that a zip of the longest name
    // still gets one.
    const std::string folder = file_replacement::FolderOf(m_spillBeside);
    std::string pattern =
        file_replacement::TemporaryModel(m_spillBeside, folder, file_replacement::NameLimit(folder), ".held-XXXXXX");
    // Named in a failure as the pattern, which mkostemp leaves undefined.
    const std::string named = pattern;
    // mkostemp creates the file and fills in the name; O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw EFCreateError(u"Cannot create file \"" + Utf8ToUtf16(named) + u"\". " +
                            Utf8ToUtf16(std::strerror(errno)));
    std::unique_ptr<TStream> file;
    try {
        // Opened a second time by name, so the name may go only after this. The open stream then
        // keeps the file usable, and its space is freed when the stream closes.
        file = std::make_unique<TFileStream>(Utf8ToUtf16(pattern), TFileMode::fmOpenReadWrite);
    } catch (...) {
        ::close(fd);
        ::unlink(pattern.c_str());
        throw;
    }
    // Nobody else needs its name.
    ::close(fd);
    ::unlink(pattern.c_str());
    // Copied whole from 0, so the positions in the entries stay right. The old store is replaced
    // only after the copy; if that raises, the records are still in memory.
    if (m_store && m_store->Size() > 0) CopyStreamRange(*m_store, 0, *file, m_store->Size());
    m_store = std::move(file);
    m_inFile = true;
    CountInMemory();
}

// Returns false when the caller asked to stop; the target may then hold part of the content. An
// index out of range raises from at().
bool THeldZipStore::Extract(std::size_t index, const std::u16string& item, TStream& target,
                            const std::function<bool()>& stopRequested) const
{
    const THeldZipEntry& entry = m_entries.at(index);
    const auto stopped = [&] { return stopRequested && stopRequested(); };
    // A stored record is copied in one go, and the stop request is looked at only afterwards.
    if (entry.method == 0) {
        CopyStreamRange(*m_store, entry.DataPosition(), target, static_cast<std::int64_t>(entry.compressedSize));
        return !stopped();
    }
    // Read and inflated in pieces, as an entry of the zip is: its memory
    // does not depend on its size.
    z_stream z{};
    // Negative window bits select raw deflate data, without a zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw EOutOfMemory(u"Out of memory");
    // Releases zlib's memory on each way out, including an exception from a read or from the
    // target.
    struct TEnd {
        z_stream& z;
        ~TEnd() { inflateEnd(&z); }
    } end{z};
    std::vector<std::uint8_t> input(static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressedSize, kPiece)));
    std::vector<std::uint8_t> buffer(65536);
    std::uint64_t left = entry.compressedSize;
    std::int64_t position = entry.DataPosition();
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    for (int result = Z_OK; result != Z_STREAM_END;) {
        // Refilled only once zlib has used up the last piece, since next_in points into this
        // buffer.
        if (z.avail_in == 0 && left > 0) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, input.size()));
            m_store->SetPosition(position);
            m_store->ReadBuffer(input.data(), static_cast<std::int64_t>(piece));
            position += static_cast<std::int64_t>(piece);
            z.next_in = input.data();
            z.avail_in = static_cast<uInt>(piece);
            left -= piece;
        }
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        result = inflate(&z, Z_NO_FLUSH);
        // Data that ends too early also lands here: with no input left inflate makes no progress
        // and returns Z_BUF_ERROR, so the loop cannot run forever.
        if (result != Z_OK && result != Z_STREAM_END)
            throw EArchiveException(item + u": the held data cannot be inflated");
        const std::size_t produced = buffer.size() - z.avail_out;
        crc = static_cast<std::uint32_t>(crc32(crc, buffer.data(), static_cast<uInt>(produced)));
        target.WriteBuffer(buffer.data(), static_cast<std::int64_t>(produced));
        if (stopped()) return false;
    }
    // Size and checksum are known only at the end, when the target already has all the bytes; on
    // this error the caller must not use them.
    if (z.total_out != entry.size || crc != entry.crc) throw EArchiveException(item + u": CRC error");
    return true;
}

void THeldZipStore::Clear()
{
    m_entries.clear();
    m_store.reset();
    m_inFile = false;
    m_liveBytes = 0;
    // Runs after the store is gone, so its share of the total drops to 0. The id counter is not
    // reset, so ids from before the clear match no later record, and the next Add starts in memory
    // again.
    CountInMemory();
}

} // namespace kestrun
