#include "archive/ZipDirectory.h"

#include "archive/Archive.h"
#include "base/Exceptions.h"
#include "base/ReplacingFileStream.h"
#include "base/Text.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <numeric>
#include <optional>

namespace kestrun {

namespace {

// The record layouts of the zip format, as libzip writes them for an entry
// added from memory: made by Unix with version 6.3, file attributes 0100666,
// no extra fields (but a zip64 offset) and no comments.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::uint16_t kVersionMadeBy = 63 | (3 << 8);
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint32_t kExternalAttributes = 0100666u << 16;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kFlagMaximumDeflation = 0x0002;
constexpr std::uint16_t kFlagUtf8Name = 0x0800;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kMarker32 = 0xffffffffu;
constexpr std::uint16_t kMarker16 = 0xffffu;
// The deflated data goes to the stream in portions of this size.
constexpr std::size_t kDeflatePortion = 256 * 1024;
// Entries left alone are copied in pieces of this size.
constexpr std::size_t kCopyPiece = 1 << 20;
// The local headers of a zip's entries are read in windows of this size.
constexpr std::uint64_t kHeaderWindow = 64 * 1024;

std::uint16_t Get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Get32(const std::uint8_t* p)
{
    return Get16(p) | static_cast<std::uint32_t>(Get16(p + 2)) << 16;
}
std::uint64_t Get64(const std::uint8_t* p)
{
    return Get32(p) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
}

void Set16(std::uint8_t* p, std::uint64_t value)
{
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}
void Set32(std::uint8_t* p, std::uint64_t value)
{
    Set16(p, value & 0xffff);
    Set16(p + 2, (value >> 16) & 0xffff);
}
void Set64(std::uint8_t* p, std::uint64_t value)
{
    Set32(p, value & 0xffffffffu);
    Set32(p + 4, value >> 32);
}

void Put16(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    Put16(out, value & 0xffff);
    Put16(out, (value >> 16) & 0xffff);
}
void Put64(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    Put32(out, value & 0xffffffffu);
    Put32(out, value >> 32);
}

EZipDamaged Damaged(const std::u16string& what)
{
    return EZipDamaged(what);
}

std::u16string Quoted(std::string_view rawName)
{
    return u"\"" + Utf8ToUtf16(rawName) + u"\"";
}

// The place of the zip64 extra block in a central record's extra field:
// the start of its data and its length; nothing when there is none.
struct TExtraBlock {
    std::size_t data = 0;
    std::size_t length = 0;
};

std::optional<TExtraBlock> FindZip64Extra(const std::vector<std::uint8_t>& central)
{
    const std::size_t nameLength = Get16(&central[28]);
    const std::size_t extraLength = Get16(&central[30]);
    std::size_t at = kCentralHeaderSize + nameLength;
    const std::size_t end = at + extraLength;
    while (at + 4 <= end) {
        const std::uint16_t id = Get16(&central[at]);
        const std::size_t length = Get16(&central[at + 2]);
        if (at + 4 + length > end) break;
        if (id == kZip64ExtraId) return TExtraBlock{at + 4, length};
        at += 4 + length;
    }
    return std::nullopt;
}

// Where the zip64 block of a record holds its offset: after the sizes that
// the record marks as held there.
std::size_t Zip64OffsetSlot(const std::vector<std::uint8_t>& central, const TExtraBlock& block)
{
    std::size_t slot = block.data;
    if (Get32(&central[24]) == kMarker32) slot += 8;
    if (Get32(&central[20]) == kMarker32) slot += 8;
    return slot;
}

// Gives a copied central record its offset in the new zip, in the zip64
// block where the record keeps it there, or in one made for it when the
// offset no longer fits 32 bits.
void SetCentralOffset(std::vector<std::uint8_t>& central, std::uint64_t offset)
{
    const std::optional<TExtraBlock> block = FindZip64Extra(central);
    if (Get32(&central[42]) == kMarker32) {
        const std::size_t slot = block ? Zip64OffsetSlot(central, *block) : 0;
        if (!block || slot + 8 > block->data + block->length)
            throw Damaged(u"the zip64 field of " +
                          Quoted(std::string_view(reinterpret_cast<const char*>(&central[kCentralHeaderSize]),
                                                  Get16(&central[28]))) +
                          u" holds no offset");
        Set64(&central[slot], offset);
        return;
    }
    if (offset < kMarker32) {
        Set32(&central[42], offset);
        return;
    }
    std::vector<std::uint8_t> value;
    Put64(value, offset);
    std::size_t growth = 8;
    if (block) {
        // The offset comes after the sizes and before the disk number.
        const std::size_t slot = Zip64OffsetSlot(central, *block);
        central.insert(central.begin() + static_cast<std::ptrdiff_t>(slot), value.begin(), value.end());
        Set16(&central[block->data - 2], block->length + 8);
    } else {
        std::vector<std::uint8_t> fresh;
        Put16(fresh, kZip64ExtraId);
        Put16(fresh, 8);
        fresh.insert(fresh.end(), value.begin(), value.end());
        const std::size_t end = kCentralHeaderSize + Get16(&central[28]) + Get16(&central[30]);
        central.insert(central.begin() + static_cast<std::ptrdiff_t>(end), fresh.begin(), fresh.end());
        growth = fresh.size();
    }
    const std::size_t extraLength = Get16(&central[30]) + growth;
    if (extraLength > 0xffff) throw Damaged(u"an extra field has no room for a zip64 offset");
    Set16(&central[30], extraLength);
    Set32(&central[42], kMarker32);
    if (Get16(&central[6]) < kVersionZip64) Set16(&central[6], kVersionZip64);
}

// libzip's stamp of an entry added now: DOS date and time in local time,
// 1980-01-01 at the earliest.
void DosTimeNow(std::uint16_t& time, std::uint16_t& date)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) {
        time = 0;
        date = (1 << 5) + 1;
        return;
    }
    if (local.tm_year < 80) local.tm_year = 80;
    date = static_cast<std::uint16_t>(((local.tm_year + 1900 - 1980) << 9) + ((local.tm_mon + 1) << 5) + local.tm_mday);
    time = static_cast<std::uint16_t>((local.tm_hour << 11) + (local.tm_min << 5) + (local.tm_sec >> 1));
}

// The version a new entry needs: zip64 for an offset past 4 GiB (only the
// offset can pass 32 bits: an entry held in memory is smaller).
std::uint16_t VersionNeeded(const THeldZipEntry& entry, bool zip64)
{
    if (zip64) return kVersionZip64;
    return entry.method == 8 || (!entry.name.empty() && entry.name.back() == '/') ? 20 : 10;
}

// The fields that the local and the central header of a new entry share,
// from the version needed on.
void PutCommon(const THeldZipEntry& entry, std::vector<std::uint8_t>& out, bool zip64, std::size_t extraLength)
{
    Put16(out, VersionNeeded(entry, zip64));
    Put16(out, entry.flags);
    Put16(out, entry.method);
    Put16(out, entry.time);
    Put16(out, entry.date);
    Put32(out, entry.crc);
    Put32(out, entry.compressedSize);
    Put32(out, entry.size);
    Put16(out, entry.name.size());
    Put16(out, extraLength);
}

std::vector<std::uint8_t> LocalHeader(const THeldZipEntry& entry)
{
    std::vector<std::uint8_t> out;
    Put32(out, kLocalHeaderSignature);
    PutCommon(entry, out, false, 0);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    return out;
}

void PutCentralHeader(const THeldZipEntry& entry, std::uint64_t offset, std::vector<std::uint8_t>& out)
{
    const bool zip64 = offset >= kMarker32;
    Put32(out, kCentralHeaderSignature);
    Put16(out, kVersionMadeBy);
    PutCommon(entry, out, zip64, zip64 ? 12 : 0);
    Put16(out, 0); // comment
    Put16(out, 0); // disk
    Put16(out, 0); // internal attributes
    Put32(out, kExternalAttributes);
    Put32(out, zip64 ? kMarker32 : offset);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    if (zip64) {
        Put16(out, kZip64ExtraId);
        Put16(out, 8);
        Put64(out, offset);
    }
}

std::uint32_t Crc32Of(const std::vector<std::uint8_t>& bytes)
{
    return static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

} // namespace

EZipDamaged::EZipDamaged(const std::u16string& fault)
    : EArchiveException(u"The zip cannot be saved: " + fault), m_fault(fault)
{
}

std::string_view TZipRecord::RawName() const
{
    return std::string_view(reinterpret_cast<const char*>(central.data()) + kCentralHeaderSize, Get16(&central[28]));
}

// ---- reading the directory ----

TZipDirectory ReadZipDirectory(TStream& stream, std::int64_t start)
{
    TZipDirectory directory;
    const std::int64_t size = stream.Size() - start;
    if (size <= 0) return directory;
    if (size < static_cast<std::int64_t>(kEndOfDirectorySize)) throw Damaged(u"it has no end record");
    // The end record: the last one whose comment fits before the end.
    const std::int64_t tailSize = std::min<std::int64_t>(size, kEndOfDirectorySize + 0xffff);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tailSize));
    stream.SetPosition(start + size - tailSize);
    stream.ReadBuffer(tail.data(), tailSize);
    std::int64_t at = tailSize - static_cast<std::int64_t>(kEndOfDirectorySize);
    for (; at >= 0; --at) {
        const std::uint8_t* p = &tail[static_cast<std::size_t>(at)];
        if (Get32(p) == kEndOfDirectorySignature &&
            at + static_cast<std::int64_t>(kEndOfDirectorySize) + Get16(p + 20) <= tailSize)
            break;
    }
    if (at < 0) throw Damaged(u"it has no end record");
    const std::uint8_t* end = &tail[static_cast<std::size_t>(at)];
    const std::uint64_t endOffset = static_cast<std::uint64_t>(size - tailSize + at);
    directory.comment.assign(end + kEndOfDirectorySize, end + kEndOfDirectorySize + Get16(end + 20));
    std::uint64_t count = Get16(end + 10);
    std::uint64_t directorySize = Get32(end + 12);
    std::uint64_t directoryOffset = Get32(end + 16);
    std::uint64_t directoryEnd = endOffset;
    bool oneDisk = Get16(end + 4) == 0 && Get16(end + 6) == 0 && Get16(end + 8) == Get16(end + 10);
    if (endOffset >= kZip64LocatorSize) {
        std::uint8_t locator[kZip64LocatorSize];
        stream.SetPosition(start + static_cast<std::int64_t>(endOffset - kZip64LocatorSize));
        stream.ReadBuffer(locator, sizeof locator);
        if (Get32(locator) == kZip64LocatorSignature) {
            const std::uint64_t recordOffset = Get64(locator + 8);
            if (recordOffset > endOffset - kZip64LocatorSize - kZip64EndSize)
                throw Damaged(u"its zip64 end record lies outside it");
            std::uint8_t record[kZip64EndSize];
            stream.SetPosition(start + static_cast<std::int64_t>(recordOffset));
            stream.ReadBuffer(record, sizeof record);
            if (Get32(record) != kZip64EndSignature) throw Damaged(u"its zip64 end record is missing");
            oneDisk = Get32(locator + 4) == 0 && Get32(record + 16) == 0 && Get32(record + 20) == 0 &&
                      Get64(record + 24) == Get64(record + 32);
            count = Get64(record + 32);
            directorySize = Get64(record + 40);
            directoryOffset = Get64(record + 48);
            directoryEnd = recordOffset;
            directory.zip64 = true;
        }
    }
    if (!oneDisk) throw Damaged(u"it spans several disks");
    if (directoryOffset > directoryEnd || directorySize > directoryEnd - directoryOffset)
        throw Damaged(u"its central directory lies outside it");
    if (count > directorySize / kCentralHeaderSize) throw Damaged(u"its central directory is too short");
    directory.directoryOffset = directoryOffset;

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(directorySize));
    stream.SetPosition(start + static_cast<std::int64_t>(directoryOffset));
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    directory.records.reserve(static_cast<std::size_t>(count));
    std::size_t offset = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (bytes.size() - offset < kCentralHeaderSize || Get32(&bytes[offset]) != kCentralHeaderSignature)
            throw Damaged(u"its central directory holds fewer records than its end record counts");
        const std::uint8_t* p = &bytes[offset];
        const std::size_t length = kCentralHeaderSize + Get16(p + 28) + Get16(p + 30) + Get16(p + 32);
        if (length > bytes.size() - offset) throw Damaged(u"its central directory is cut short");
        TZipRecord record;
        record.central.assign(p, p + length);
        record.size = Get32(p + 24);
        record.compressedSize = Get32(p + 20);
        record.offset = Get32(p + 42);
        if (record.size == kMarker32 || record.compressedSize == kMarker32 || record.offset == kMarker32 ||
            Get16(p + 34) == kMarker16) {
            const std::optional<TExtraBlock> block = FindZip64Extra(record.central);
            std::size_t slot = block ? block->data : 0;
            const std::size_t slotEnd = block ? block->data + block->length : 0;
            const struct {
                std::uint64_t* value;
                const char16_t* name;
            } fields[] = {
                {&record.size, u"size"}, {&record.compressedSize, u"compressed size"}, {&record.offset, u"offset"}};
            for (const auto& field : fields) {
                if (*field.value != kMarker32) continue;
                if (!block)
                    throw Damaged(u"the record of " + Quoted(record.RawName()) + u" marks its " + field.name +
                                  u" as held in a zip64 field, and has no zip64 field");
                if (slot + 8 > slotEnd) throw Damaged(u"the zip64 field of " + Quoted(record.RawName()) + u" is short");
                *field.value = Get64(&record.central[slot]);
                slot += 8;
            }
        }
        if (Get16(p + 34) != 0 && Get16(p + 34) != kMarker16) throw Damaged(u"it spans several disks");
        directory.records.push_back(std::move(record));
        offset += length;
    }
    return directory;
}

void CheckZipEntriesApart(TStream& stream, std::int64_t start, const TZipDirectory& directory)
{
    const std::vector<TZipRecord>& records = directory.records;
    const std::uint64_t dataEnd = directory.directoryOffset;
    // In the order they stand (records of one offset in the directory's):
    // each starts where the one before it ends, or later.
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return records[a].offset < records[b].offset; });
    // The local headers are read through a window, so that the headers of
    // small entries come in one read; a window ends with the last header
    // that it holds whole, so that the data of large entries is not read.
    std::vector<std::uint8_t> window;
    std::uint64_t windowStart = 0;
    const TZipRecord* previous = nullptr;
    std::uint64_t previousEnd = 0;
    for (std::size_t at = 0; at < order.size(); ++at) {
        const TZipRecord& record = records[order[at]];
        const auto pastData = [&] {
            return Damaged(u"its entry " + Quoted(record.RawName()) + u" runs past the zip's data");
        };
        if (record.offset > dataEnd || dataEnd - record.offset < kLocalHeaderSize) throw pastData();
        if (record.offset < windowStart || record.offset + kLocalHeaderSize > windowStart + window.size()) {
            windowStart = record.offset;
            std::uint64_t windowEnd = windowStart + kLocalHeaderSize;
            for (std::size_t next = at + 1; next < order.size(); ++next) {
                const std::uint64_t offset = records[order[next]].offset;
                if (offset > dataEnd - kLocalHeaderSize || offset - windowStart > kHeaderWindow - kLocalHeaderSize)
                    break;
                windowEnd = offset + kLocalHeaderSize;
            }
            window.resize(static_cast<std::size_t>(windowEnd - windowStart));
            stream.SetPosition(start + static_cast<std::int64_t>(windowStart));
            stream.ReadBuffer(window.data(), static_cast<std::int64_t>(window.size()));
        }
        const std::uint8_t* header = &window[static_cast<std::size_t>(record.offset - windowStart)];
        // Where no local header stands, the entry cannot be read anyway: it
        // takes at least a header's length and its data.
        const std::uint64_t fields =
            Get32(header) == kLocalHeaderSignature ? std::uint64_t{Get16(header + 26)} + Get16(header + 28) : 0;
        const std::uint64_t room = dataEnd - record.offset - kLocalHeaderSize;
        if (fields > room || record.compressedSize > room - fields) throw pastData();
        if (previous && record.offset < previousEnd)
            throw Damaged(u"its entries " + Quoted(previous->RawName()) + u" and " + Quoted(record.RawName()) +
                          u" overlap");
        previous = &record;
        previousEnd = record.offset + kLocalHeaderSize + fields + record.compressedSize;
    }
}

// ---- the deflate memory ----

// zlib takes its blocks from here, and a block given back serves the next
// request of its size. Every run starts afresh (deflateInit2), so the bytes
// it writes do not depend on the runs before.
struct TZipDeflateMemory {
    struct TBlock {
        std::size_t size = 0;
        void* memory = nullptr;
        bool inUse = false;
    };
    std::vector<TBlock> blocks;
    // The portion the deflated data passes through on its way to the stream.
    std::vector<std::uint8_t> portion;

    TZipDeflateMemory() = default;
    TZipDeflateMemory(const TZipDeflateMemory&) = delete;
    TZipDeflateMemory& operator=(const TZipDeflateMemory&) = delete;
    ~TZipDeflateMemory()
    {
        for (const TBlock& block : blocks)
            std::free(block.memory);
    }

    static voidpf Allocate(voidpf opaque, uInt items, uInt size)
    {
        auto& memory = *static_cast<TZipDeflateMemory*>(opaque);
        const std::size_t bytes = static_cast<std::size_t>(items) * size;
        for (TBlock& block : memory.blocks) {
            if (!block.inUse && block.size == bytes) {
                block.inUse = true;
                return block.memory;
            }
        }
        void* fresh = std::malloc(bytes);
        if (!fresh) return Z_NULL;
        try {
            memory.blocks.push_back({bytes, fresh, true});
        } catch (...) {
            std::free(fresh);
            return Z_NULL;
        }
        return fresh;
    }

    static void Release(voidpf opaque, voidpf address)
    {
        auto& memory = *static_cast<TZipDeflateMemory*>(opaque);
        for (TBlock& block : memory.blocks) {
            if (block.memory == address) {
                block.inUse = false;
                return;
            }
        }
    }
};

namespace {

// The memories not in use, for the next run on any thread: their number
// follows how many deflate at once, never how many zips are open.
struct TDeflateMemoryPool {
    static constexpr std::size_t kKept = 2;
    std::mutex mutex;
    std::vector<TZipDeflateMemory*> free;
};

TDeflateMemoryPool& DeflateMemoryPool()
{
    // Never destroyed: a memory may come back at the process's exit.
    static TDeflateMemoryPool* const pool = new TDeflateMemoryPool;
    return *pool;
}

} // namespace

void TZipDeflateMemoryDeleter::operator()(TZipDeflateMemory* memory) const
{
    TDeflateMemoryPool& pool = DeflateMemoryPool();
    {
        const std::lock_guard lock(pool.mutex);
        if (pool.free.size() < TDeflateMemoryPool::kKept) {
            pool.free.push_back(memory);
            return;
        }
    }
    delete memory;
}

std::unique_ptr<TZipDeflateMemory, TZipDeflateMemoryDeleter> MakeZipDeflateMemory()
{
    TDeflateMemoryPool& pool = DeflateMemoryPool();
    {
        const std::lock_guard lock(pool.mutex);
        if (!pool.free.empty()) {
            TZipDeflateMemory* memory = pool.free.back();
            pool.free.pop_back();
            return std::unique_ptr<TZipDeflateMemory, TZipDeflateMemoryDeleter>(memory);
        }
    }
    return std::unique_ptr<TZipDeflateMemory, TZipDeflateMemoryDeleter>(new TZipDeflateMemory);
}

namespace {

// Deflates the bytes at level 9 as libzip does (raw deflate, memory level 9)
// straight into the stream at its position. Returns the size written, or
// stops and returns nothing once the output reaches the size of the bytes:
// such an entry is stored instead.
std::optional<std::uint64_t> DeflateInto(const std::vector<std::uint8_t>& bytes, TStream& stream,
                                         TZipDeflateMemory& memory)
{
    if (bytes.empty()) return std::nullopt;
    z_stream z{};
    z.zalloc = &TZipDeflateMemory::Allocate;
    z.zfree = &TZipDeflateMemory::Release;
    z.opaque = &memory;
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EOutOfMemory(u"Out of memory");
    struct TEnd {
        z_stream& z;
        ~TEnd() { deflateEnd(&z); }
    } end{z};
    std::vector<std::uint8_t>& out = memory.portion;
    out.resize(kDeflatePortion);
    const std::uint8_t* next = bytes.data();
    std::size_t left = bytes.size();
    std::uint64_t written = 0;
    for (;;) {
        if (z.avail_in == 0 && left > 0) {
            const std::size_t n = std::min<std::size_t>(left, 1u << 30);
            z.next_in = const_cast<Bytef*>(next);
            z.avail_in = static_cast<uInt>(n);
            next += n;
            left -= n;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int result = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) throw EOutOfMemory(u"Out of memory");
        const std::size_t produced = out.size() - z.avail_out;
        written += produced;
        if (written >= bytes.size()) return std::nullopt;
        if (produced > 0) stream.WriteBuffer(out.data(), static_cast<std::int64_t>(produced));
        if (result == Z_STREAM_END) return written;
    }
}

// ---- copying ----

EReadError ShortSource()
{
    return EReadError(u"Stream read error: the source ends before the bytes to copy");
}

[[noreturn]] void RaiseCopyError(TReplacingFileStream& out, int error)
{
    throw EWriteError(u"Cannot write file \"" + out.FileName() + u"\". " + Utf8ToUtf16(std::strerror(error)));
}

// The copy between two files: the data of the source range goes through
// the kernel, its holes are skipped in the target as well. False when the
// source cannot tell its holes, for the copy through memory.
bool CopyFileRange(int in, std::int64_t from, TReplacingFileStream& out, std::int64_t count,
                   const std::function<void(std::uint64_t)>& copied)
{
    const int target = out.Handle();
    off_t outPosition = ::lseek(target, 0, SEEK_CUR);
    if (outPosition < 0) return false;
    // A file cut short would read as a hole up to the range's end: zeros
    // in place of the bytes.
    struct stat st {};
    if (::fstat(in, &st) != 0 || st.st_size < from + count) throw ShortSource();
    off_t position = from;
    const off_t end = from + count;
    bool throughMemory = false;
    std::vector<std::uint8_t> buffer;
    while (position < end) {
        off_t data = ::lseek(in, position, SEEK_DATA);
        if (data < 0 && errno != ENXIO) {
            if (position == from) return false;
            RaiseCopyError(out, errno);
        }
        // ENXIO: a hole up to the end of the file.
        data = data < 0 ? end : std::min<off_t>(data, end);
        outPosition += data - position;
        position = data;
        if (position >= end) break;
        off_t hole = ::lseek(in, position, SEEK_HOLE);
        if (hole < 0 || hole > end) hole = end;
        while (position < hole) {
            const std::size_t piece = static_cast<std::size_t>(std::min<off_t>(hole - position, kCopyPiece));
            if (!throughMemory) {
                const ssize_t n = ::copy_file_range(in, &position, target, &outPosition, piece, 0);
                if (n > 0) {
                    if (copied) copied(static_cast<std::uint64_t>(n));
                    continue;
                }
                if (n == 0) throw ShortSource();
                if (errno == EINTR) continue;
                if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                    RaiseCopyError(out, errno);
                // The kernel cannot copy between these two: through memory.
                throughMemory = true;
                buffer.resize(kCopyPiece);
                continue;
            }
            const ssize_t n = ::pread(in, buffer.data(), piece, position);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw ShortSource();
            for (ssize_t done = 0; done < n;) {
                const ssize_t w =
                    ::pwrite(target, buffer.data() + done, static_cast<std::size_t>(n - done), outPosition + done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) RaiseCopyError(out, w < 0 ? errno : ENOSPC);
                done += w;
            }
            position += n;
            outPosition += n;
            if (copied) copied(static_cast<std::uint64_t>(n));
        }
    }
    if (::lseek(target, outPosition, SEEK_SET) < 0) RaiseCopyError(out, errno);
    return true;
}

} // namespace

void CopyStreamRange(TStream& source, std::int64_t from, TStream& out, std::int64_t count,
                     const std::function<void(std::uint64_t)>& copied)
{
    if (count <= 0) return;
    auto* file = dynamic_cast<TFileStream*>(&source);
    auto* target = dynamic_cast<TReplacingFileStream*>(&out);
    if (file && target && CopyFileRange(file->Handle(), from, *target, count, copied)) return;
    if (source.Size() < from + count) throw ShortSource();
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyPiece)));
    source.SetPosition(from);
    while (count > 0) {
        const std::int64_t piece = std::min<std::int64_t>(count, static_cast<std::int64_t>(buffer.size()));
        source.ReadBuffer(buffer.data(), piece);
        out.WriteBuffer(buffer.data(), piece);
        count -= piece;
        if (copied) copied(static_cast<std::uint64_t>(piece));
    }
}

// ---- writing the new zip ----

namespace {

// The length of an entry's local record as it stands: header, data and the
// data descriptor, which is told by its bytes (with or without its
// signature, sizes of 4 or 8 bytes) matching the central record.
std::uint64_t LocalRecordLength(TStream& source, std::int64_t start, const TZipRecord& record, std::uint64_t dataEnd)
{
    const auto damaged = [&](const std::u16string& what) { return Damaged(Quoted(record.RawName()) + u" " + what); };
    std::uint8_t header[kLocalHeaderSize];
    if (record.offset > dataEnd || dataEnd - record.offset < kLocalHeaderSize || record.compressedSize > dataEnd)
        throw damaged(u"lies outside the zip's data");
    source.SetPosition(start + static_cast<std::int64_t>(record.offset));
    source.ReadBuffer(header, sizeof header);
    if (Get32(header) != kLocalHeaderSignature) throw damaged(u"has no local header where its record says");
    const std::uint64_t length = kLocalHeaderSize + Get16(header + 26) + Get16(header + 28) + record.compressedSize;
    if (length > dataEnd - record.offset) throw damaged(u"runs past the zip's data");
    if (!(Get16(header + 6) & kFlagDataDescriptor)) return length;
    std::uint8_t descriptor[24] = {};
    const std::size_t available =
        static_cast<std::size_t>(std::min<std::uint64_t>(24, dataEnd - record.offset - length));
    source.SetPosition(start + static_cast<std::int64_t>(record.offset + length));
    source.ReadBuffer(descriptor, static_cast<std::int64_t>(available));
    const std::uint32_t crc = Get32(&record.central[16]);
    const struct {
        bool signature;
        std::size_t width;
    } forms[] = {{true, 8}, {true, 4}, {false, 8}, {false, 4}};
    for (const auto& form : forms) {
        const std::size_t size = (form.signature ? 4 : 0) + 4 + 2 * form.width;
        if (size > available) continue;
        if (form.signature && Get32(descriptor) != kDataDescriptorSignature) continue;
        const std::uint8_t* p = descriptor + (form.signature ? 4 : 0);
        const auto value = [&](const std::uint8_t* at) { return form.width == 8 ? Get64(at) : Get32(at); };
        if (Get32(p) == crc && value(p + 4) == record.compressedSize && value(p + 4 + form.width) == record.size)
            return length + size;
    }
    throw damaged(u"has a data descriptor that does not match its central record");
}

// Copies runs of bytes; a run that starts where the one before ends is
// joined to it, so that entries that lie one after the other go in one copy.
class TRunCopier {
public:
    TRunCopier(TStream& source, std::int64_t start, TStream& out, const std::function<void(std::uint64_t)>& copied)
        : m_source(source), m_start(start), m_out(out), m_copied(copied)
    {
    }
    void Add(std::uint64_t from, std::uint64_t length)
    {
        if (length == 0) return;
        if (m_length > 0 && m_from + m_length == from) {
            m_length += length;
            return;
        }
        Flush();
        m_from = from;
        m_length = length;
    }
    void Flush()
    {
        CopyStreamRange(m_source, m_start + static_cast<std::int64_t>(m_from), m_out,
                        static_cast<std::int64_t>(m_length), m_copied);
        m_length = 0;
    }

private:
    TStream& m_source;
    std::int64_t m_start;
    TStream& m_out;
    const std::function<void(std::uint64_t)>& m_copied;
    std::uint64_t m_from = 0;
    std::uint64_t m_length = 0;
};

} // namespace

std::vector<std::uint8_t> EmptyZipBytes()
{
    std::vector<std::uint8_t> end;
    Put32(end, kEndOfDirectorySignature);
    end.resize(kEndOfDirectorySize);
    return end;
}

THeldZipEntry HoldZipEntry(std::string name, const std::vector<std::uint8_t>& bytes, TStream& store,
                           TZipDeflateMemory& memory, bool deflate)
{
    if (name.size() > 0xffff) throw EArchiveException(u"zip item name too long");
    THeldZipEntry entry;
    entry.name = std::move(name);
    const std::int64_t headerPosition = store.Size();
    store.SetPosition(headerPosition);
    entry.position = headerPosition;
    const bool utf8 = std::any_of(entry.name.begin(), entry.name.end(), [](char c) { return (c & 0x80) != 0; });
    entry.flags = utf8 ? kFlagUtf8Name : 0;
    entry.size = bytes.size();
    entry.crc = Crc32Of(bytes);
    DosTimeNow(entry.time, entry.date);
    // The header first with the sizes open, the data after it, then the
    // header again with what the data came to.
    entry.method = 8;
    store.WriteBuffer(LocalHeader(entry));
    const std::optional<std::uint64_t> deflated =
        deflate ? DeflateInto(bytes, store, memory) : std::optional<std::uint64_t>();
    if (deflated) {
        entry.flags |= kFlagMaximumDeflation;
        entry.compressedSize = *deflated;
    } else {
        entry.method = 0;
        entry.compressedSize = entry.size;
        store.SetPosition(headerPosition + static_cast<std::int64_t>(kLocalHeaderSize + entry.name.size()));
        if (!bytes.empty()) store.WriteBuffer(bytes);
    }
    const std::int64_t dataEnd = store.Position();
    entry.length = dataEnd - headerPosition;
    store.SetPosition(headerPosition);
    store.WriteBuffer(LocalHeader(entry));
    store.SetPosition(dataEnd);
    return entry;
}

void WriteZip(TStream& source, std::int64_t start, const TZipDirectory& directory, const std::vector<bool>& keep,
              const std::vector<THeldZipEntry>& held, TStream* store, TStream& out, const TZipSaveProgress& progress,
              bool endRecordWhenEmpty)
{
    const std::vector<TZipRecord>& records = directory.records;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (keep[i]) order.push_back(i);
    std::vector<const THeldZipEntry*> added;
    for (const THeldZipEntry& entry : held)
        if (!entry.deleted) added.push_back(&entry);
    if (order.empty() && added.empty() && !endRecordWhenEmpty) return;
    // The entries' data in the order it stands, so that no offset grows;
    // bytes in front of the first entry (a program that unpacks the zip)
    // stay as well.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return records[a].offset < records[b].offset; });
    std::uint64_t leading = directory.directoryOffset;
    for (const TZipRecord& record : records)
        leading = std::min(leading, record.offset);
    std::vector<std::uint64_t> lengths(records.size());
    std::uint64_t total = leading;
    for (const std::size_t i : order) {
        lengths[i] = LocalRecordLength(source, start, records[i], directory.directoryOffset);
        total += lengths[i];
    }
    for (const THeldZipEntry* entry : added)
        total += static_cast<std::uint64_t>(entry->length);
    std::uint64_t done = 0;
    const std::function<void(std::uint64_t)> copied = [&](std::uint64_t bytes) {
        done += bytes;
        if (progress) progress(done, total);
    };
    const std::int64_t base = out.Position();
    std::vector<std::uint64_t> offsets(records.size());
    std::uint64_t written = leading;
    {
        TRunCopier copier(source, start, out, copied);
        copier.Add(0, leading);
        for (const std::size_t i : order) {
            offsets[i] = written;
            copier.Add(records[i].offset, lengths[i]);
            written += lengths[i];
        }
        copier.Flush();
    }
    std::vector<std::uint64_t> addedOffsets;
    if (!added.empty()) {
        TRunCopier copier(*store, 0, out, copied);
        for (const THeldZipEntry* entry : added) {
            addedOffsets.push_back(written);
            copier.Add(static_cast<std::uint64_t>(entry->position), static_cast<std::uint64_t>(entry->length));
            written += static_cast<std::uint64_t>(entry->length);
        }
        copier.Flush();
    }

    // The central directory in the zip's order, written in portions.
    const std::uint64_t directoryOffset = static_cast<std::uint64_t>(out.Position() - base);
    std::uint64_t directorySize = 0;
    std::vector<std::uint8_t> portion;
    const auto flush = [&] {
        out.WriteBuffer(portion);
        directorySize += portion.size();
        portion.clear();
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!keep[i]) continue;
        std::vector<std::uint8_t> central = records[i].central;
        SetCentralOffset(central, offsets[i]);
        portion.insert(portion.end(), central.begin(), central.end());
        if (portion.size() >= kCopyPiece) flush();
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
        PutCentralHeader(*added[i], addedOffsets[i], portion);
        if (portion.size() >= kCopyPiece) flush();
    }
    flush();

    const std::uint64_t count = order.size() + added.size();
    const bool zip64 =
        directory.zip64 || count >= kMarker16 || directoryOffset >= kMarker32 || directorySize >= kMarker32;
    std::vector<std::uint8_t> end;
    if (zip64) {
        const std::uint64_t recordOffset = directoryOffset + directorySize;
        Put32(end, kZip64EndSignature);
        Put64(end, kZip64EndSize - 12);
        Put16(end, kVersionZip64);
        Put16(end, kVersionZip64);
        Put32(end, 0);
        Put32(end, 0);
        Put64(end, count);
        Put64(end, count);
        Put64(end, directorySize);
        Put64(end, directoryOffset);
        Put32(end, kZip64LocatorSignature);
        Put32(end, 0);
        Put64(end, recordOffset);
        Put32(end, 1);
    }
    Put32(end, kEndOfDirectorySignature);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, std::min<std::uint64_t>(count, kMarker16));
    Put16(end, std::min<std::uint64_t>(count, kMarker16));
    Put32(end, std::min<std::uint64_t>(directorySize, kMarker32));
    Put32(end, std::min<std::uint64_t>(directoryOffset, kMarker32));
    Put16(end, directory.comment.size());
    end.insert(end.end(), directory.comment.begin(), directory.comment.end());
    out.WriteBuffer(end);
}

} // namespace kestrun
