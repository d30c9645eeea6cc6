#pragma once
// TZipDirectory: the central directory of a zip as its stream holds it, read
// record by record for a save, and WriteZip, the save that makes a new zip
// from it.
//
// A save copies every entry that stays from the old zip as it stands: its
// local header, data, data descriptor and zip64 fields, byte for byte, in
// pieces of a fixed size (holes of a sparse file stay holes when both sides
// are files). Its central record keeps every byte but its offset. Memory
// therefore depends on the added entry only, never on the entries left
// alone. An added entry goes at the end, deflated at level 9 straight into
// the new zip, or stored when deflating does not make it smaller, in the
// records libzip writes for an entry added from memory (with a zip64 field
// for an offset past 4 GiB).

#include "base/Stream.h"

#include <cstdint>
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

// Reads the directory of the zip that fills `stream` from `start` to its end;
// an empty stream holds an empty directory. EArchiveException saying what is
// wrong with a directory that cannot be read.
TZipDirectory ReadZipDirectory(TStream& stream, std::int64_t start);

// The memory of the deflate runs, kept from one save to the next: a run at
// level 9 takes about 450 KiB in blocks of a few sizes, and fresh memory
// costs a page fault for every page first touched, more than deflating a
// small entry does.
struct TZipDeflateMemory;
struct TZipDeflateMemoryDeleter {
    void operator()(TZipDeflateMemory* memory) const;
};
std::unique_ptr<TZipDeflateMemory, TZipDeflateMemoryDeleter> MakeZipDeflateMemory();

struct TZipAddition {
    // As stored: UTF-8, "/" between the parts.
    std::string name;
    const std::vector<std::uint8_t>* bytes = nullptr;
};

// Writes into `out`, from its position on, the zip of the records of
// `directory` that `keep` marks, read from `source` (whose zip starts at
// `start`), and the addition, if any, after them; the zip's comment stays.
// Writes nothing when no entry is left. EArchiveException (nothing usable
// written) when a record to copy is damaged.
void WriteZip(TStream& source, std::int64_t start, const TZipDirectory& directory, const std::vector<bool>& keep,
              const TZipAddition* addition, TStream& out, TZipDeflateMemory& memory);

// Copies `count` bytes of `source` from `from` to `out` at its position, in
// pieces of a fixed size; between two files the kernel copies, and holes of
// the source stay holes.
void CopyStreamRange(TStream& source, std::int64_t from, TStream& out, std::int64_t count);

} // namespace kestrun
