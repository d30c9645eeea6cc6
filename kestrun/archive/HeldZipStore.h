#pragma once
// THeldZipStore: the new entries of a zip that wait for a save, as their
// local records (made once, by HoldZipEntry), in a store of their own.
//
// The store is in memory while all stores of the process together stay
// within kHeldMemoryBudget; the one whose add would pass it moves to a file
// beside the zip (".NAME.held-XXXXXX", its name removed as soon as it is
// made, so that a kill leaves nothing behind). An entry replaced or deleted
// before the save stops counting (LiveBytes), and once the dead records
// outweigh the live ones the store is compacted in place, so that what it
// takes follows what it holds, not how often it was rewritten.
//
// Not thread-safe: its zip guards it.

#include "archive/ZipDirectory.h"
#include "base/Stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrun {

class THeldZipStore {
public:
    // All stores in memory together.
    static constexpr std::int64_t kHeldMemoryBudget = 64 << 20;

    THeldZipStore();
    ~THeldZipStore();
    THeldZipStore(const THeldZipStore&) = delete;
    THeldZipStore& operator=(const THeldZipStore&) = delete;

    // Where a store that leaves memory goes: beside this path (the zip's
    // file, links followed). Empty: the store stays in memory, budget or not.
    void SetSpillBeside(std::string path) { m_spillBeside = std::move(path); }

    // Makes the entry's local record and holds it; its id. Moves the store
    // to a file first when memory would pass the budget. When the record
    // cannot be made the store is as it was (the part written is given
    // back) and the exception names the cause, such as "No space left on
    // device".
    // `deflate` false: the record is stored as it is.
    std::uint64_t Add(std::string name, const std::vector<std::uint8_t>& bytes, TZipDeflateMemory& memory,
                      bool deflate = true);
    // Marks the entry of that id deleted (or live again); nothing when no
    // entry has it.
    void MarkDeleted(std::uint64_t id, bool deleted);
    // The index in Entries() of the entry of that id; npos when none has it.
    std::size_t IndexOf(std::uint64_t id) const;

    // Drops the deleted records when they outweigh the live ones; true when
    // it did, which renumbers Entries() (ids stay). Records move in pieces
    // of up to 1 MiB.
    bool CompactIfWorthIt();

    const std::vector<THeldZipEntry>& Entries() const { return m_entries; }
    // The bytes of the records not deleted.
    std::int64_t LiveBytes() const { return m_liveBytes; }
    // The records as WriteZip reads them; null while nothing was added.
    TStream* Records() const { return m_store.get(); }
    bool InFile() const { return m_inFile; }

    // Inflates the held entry (its index) into `target` at its position, checking its
    // CRC; `item` names it in errors. False when `stopRequested` said true.
    bool Extract(std::size_t index, const std::u16string& item, TStream& target,
                 const std::function<bool()>& stopRequested) const;

    // Lets every entry go (after a save, or when they are dropped).
    void Clear();

    // The bytes all stores hold in memory now.
    static std::int64_t BytesInMemory();

private:
    void MoveToFile();
    // Counts a change of the memory store's size against the budget.
    void CountInMemory();

    std::vector<THeldZipEntry> m_entries;
    std::unique_ptr<TStream> m_store;
    bool m_inFile = false;
    std::int64_t m_liveBytes = 0;
    // What this store has counted against the budget.
    std::int64_t m_counted = 0;
    std::string m_spillBeside;
    std::uint64_t m_lastId = 0;
};

} // namespace kestrun
