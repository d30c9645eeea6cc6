#pragma once
// TZipDirectory: the central directory of a zip as its stream holds it, read
// record by record for a save, and WriteZip, the save that makes a new zip
// from it.
//
// A save copies every entry that stays from the old zip as it stands: its
// local header, data, data descriptor and zip64 fields, byte for byte, in
// pieces of a fixed size (holes of a sparse file stay holes when both sides
// are files). Its central record keeps every byte but its offset. Memory
// therefore never depends on the entries left alone.
//
// A new entry is made once, by HoldZipEntry, before any save: deflated at
// level 9 (or stored when deflating does not make it smaller, or when the
// caller says so: a zip inside a zip whose item was stored) into a store
// of held entries, as the local record libzip writes for an entry added
// from memory. A save copies the held records at the end of the new zip and
// gives them their central records (with a zip64 field for an offset past
// 4 GiB).

#include "archive/Archive.h"
#include "base/Stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

struct TZipRecord {
    // The central record as it stands: header, name, extra field, comment.
    std::vector<std::uint8_t> central;
    // Of the local header, from the zip's start (zip64 fields read).
    std::uint64_t offset = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;

    // The name's bytes as the zip stores them.
    std::string_view RawName() const;
};

struct TZipDirectory {
    std::vector<TZipRecord> records;
    // Where the central directory starts: the entries' data ends there.
    std::uint64_t directoryOffset = 0;
    std::vector<std::uint8_t> comment;
    // The end of the zip carries zip64 records.
    bool zip64 = false;
};

// A zip whose directory or entries cannot be taken as they stand. Fault()
// says what is wrong ("its entries "a" and "b" overlap"); the message is a
// save's: "The zip cannot be saved: " and the fault. Hosts see an
// EArchiveException.
class EZipDamaged : public EArchiveException {
public:
    explicit EZipDamaged(const std::u16string& fault);
    const std::u16string& Fault() const { return m_fault; }
    std::unique_ptr<Exception> Clone() const override { return std::make_unique<EZipDamaged>(*this); }
    [[noreturn]] void Rethrow() const override { throw *this; }

private:
    std::u16string m_fault;
};

// Reads the directory of the zip that fills `stream` from `start` to its end;
// an empty stream holds an empty directory. EZipDamaged saying what is
// wrong with a directory that cannot be read.
TZipDirectory ReadZipDirectory(TStream& stream, std::int64_t start);

// Refuses entries that share bytes: each record's local record (its header,
// name, extra field and data; the header's lengths read from the stream)
// lies before the central directory, and no two of them overlap. Records
// that point into one entry's data read as that many files, and a save
// would write each of them out in full: a zip of 1 MiB would grow by 1 MiB
// for every such record (the known way to build a zip bomb). EZipDamaged
// "its entries "A" and "B" overlap" (A the one that starts first), or "its
// entry "A" runs past the zip's data".
void CheckZipEntriesApart(TStream& stream, std::int64_t start, const TZipDirectory& directory);

// The memory of the deflate runs, kept from one run to the next: a run at
// level 9 takes about 450 KiB in blocks of a few sizes, and fresh memory
// costs a page fault for every page first touched, more than deflating a
// small entry does. A run borrows one for its time: the process keeps two
// that no run uses, so that a thousand zips written once each do not keep
// a thousand.
struct TZipDeflateMemory;
struct TZipDeflateMemoryDeleter {
    void operator()(TZipDeflateMemory* memory) const;
};
std::unique_ptr<TZipDeflateMemory, TZipDeflateMemoryDeleter> MakeZipDeflateMemory();

// A new entry as HoldZipEntry made it, waiting for a save.
struct THeldZipEntry {
    // As stored: UTF-8, "/" between the parts.
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    // Its local record (header and data) in the store.
    std::int64_t position = 0;
    std::int64_t length = 0;
    // Replaced or deleted before a save: the save leaves it out.
    bool deleted = false;
    // Its identity in its store, which a compaction keeps: given in the
    // order of the adds, never twice.
    std::uint64_t id = 0;

    // Where its data starts in the store.
    std::int64_t DataPosition() const { return position + length - static_cast<std::int64_t>(compressedSize); }
};

// Appends the local record of an entry of that name (as stored) with the
// bytes to the end of `store`, stamped now: deflated when that makes them
// smaller, stored otherwise or when `deflate` is false. EArchiveException
// for a name the format cannot hold.
THeldZipEntry HoldZipEntry(std::string name, const std::vector<std::uint8_t>& bytes, TStream& store,
                           TZipDeflateMemory& memory, bool deflate = true);

// An empty zip: its end record alone.
std::vector<std::uint8_t> EmptyZipBytes();

// Called during a save with the bytes written so far and the bytes the new
// zip will have.
using TZipSaveProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Writes into `out`, from its position on, the zip of the records of
// `directory` that `keep` marks, read from `source` (whose zip starts at
// `start`), and after them the held entries not marked deleted, read from
// `store`; the zip's comment stays. When no entry is left it writes
// nothing, or, with `endRecordWhenEmpty`, the end record alone.
// EArchiveException (nothing usable written) when a record to copy is
// damaged; EReadError when a piece to copy does not come back whole.
void WriteZip(TStream& source, std::int64_t start, const TZipDirectory& directory, const std::vector<bool>& keep,
              const std::vector<THeldZipEntry>& held, TStream* store, TStream& out,
              const TZipSaveProgress& progress = {}, bool endRecordWhenEmpty = false);

// Copies `count` bytes of `source` from `from` to `out` at its position, in
// pieces of a fixed size; between two files the kernel copies, and holes of
// the source stay holes. EReadError when the source ends before the range
// does. `copied` (when given) hears of every piece.
void CopyStreamRange(TStream& source, std::int64_t from, TStream& out, std::int64_t count,
                     const std::function<void(std::uint64_t)>& copied = {});

} // namespace kestrun
