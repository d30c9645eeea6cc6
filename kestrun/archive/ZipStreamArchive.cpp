#include "archive/ZipStreamArchive.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>

namespace kestrun {

bool IsZipDirectoryName(std::u16string_view name)
{
    return !name.empty() && (name.back() == u'/' || name.back() == u'\\');
}

namespace {

// The name with "/" for every "\", without a drive ("C:") and without the
// "/" in front.
std::u16string PlainZipPath(std::u16string_view name)
{
    std::u16string path(name);
    std::replace(path.begin(), path.end(), u'\\', u'/');
    std::size_t start = 0;
    const bool drive = path.size() >= 2 && path[1] == u':' &&
                       ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    if (drive) start = 2;
    while (start < path.size() && path[start] == u'/')
        ++start;
    path.erase(0, start);
    return path;
}

} // namespace

bool ZipNamesMatch(std::u16string_view a, std::u16string_view b)
{
    return AnsiSameText(PlainZipPath(a), PlainZipPath(b));
}

std::u16string ZipEntryName(std::u16string_view name)
{
    std::u16string entry = PlainZipPath(name);
    if (entry.empty() && !name.empty())
        throw EArchiveException(u"zip item name \"" + std::u16string(name) +
                                u"\" has no name after its drive or leading \"/\"");
    for (std::size_t start = 0; start <= entry.size();) {
        const std::size_t end = std::min(entry.find(u'/', start), entry.size());
        if (std::u16string_view(entry).substr(start, end - start) == u"..")
            throw EArchiveException(u"zip item name \"" + std::u16string(name) + u"\" has a \"..\" part");
        start = end + 1;
    }
    return entry;
}

// ---- the source function over the stream ----

// libzip reads the zip from the stream through it; while it writes a new zip,
// the bytes collect in `written`, and the commit copies them over the stream.
struct TZipStreamArchive::TSourceContext {
    TStream* stream = nullptr;
    std::int64_t start = 0;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> written;
    std::uint64_t writeOffset = 0;
    zip_error_t error{};
    // The exception that made a commit fail, raised again by the archive.
    std::exception_ptr failure;

    std::uint64_t Size() const
    {
        const std::int64_t size = stream->Size() - start;
        return size > 0 ? static_cast<std::uint64_t>(size) : 0;
    }

    // Replaces the zip in the stream by `bytes`. A failure puts the old
    // bytes back as well as the stream lets it.
    void Replace(const std::vector<std::uint8_t>& bytes)
    {
        stream->SetPosition(start);
        const std::vector<std::uint8_t> old = stream->ReadAll();
        try {
            stream->SetPosition(start);
            if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
            const std::int64_t end = start + static_cast<std::int64_t>(bytes.size());
            if (stream->Size() != end) stream->SetSize(end);
        } catch (...) {
            try {
                stream->SetPosition(start);
                if (!old.empty()) stream->WriteBuffer(old.data(), static_cast<std::int64_t>(old.size()));
                const std::int64_t end = start + static_cast<std::int64_t>(old.size());
                if (stream->Size() != end) stream->SetSize(end);
            } catch (...) {
                // The first failure is the one to report.
            }
            throw;
        }
    }
};

namespace {

using TContext = TZipStreamArchive::TSourceContext;

zip_int64_t Fail(TContext& context, int zipError)
{
    context.failure = std::current_exception();
    zip_error_set(&context.error, zipError, 0);
    return -1;
}

zip_int64_t SourceCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    TContext& context = *static_cast<TContext*>(state);
    try {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            context.offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::uint64_t size = context.Size();
            if (context.offset >= size) return 0;
            const std::uint64_t count = std::min<std::uint64_t>(length, size - context.offset);
            context.stream->SetPosition(context.start + static_cast<std::int64_t>(context.offset));
            context.stream->ReadBuffer(data, static_cast<std::int64_t>(count));
            context.offset += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = context.Size();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&context.error, data, length);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t target =
                zip_source_seek_compute_offset(context.offset, context.Size(), data, length, &context.error);
            if (target < 0) return -1;
            context.offset = static_cast<std::uint64_t>(target);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(context.offset);
        case ZIP_SOURCE_BEGIN_WRITE:
            context.written.clear();
            context.writeOffset = 0;
            context.failure = nullptr;
            return 0;
        case ZIP_SOURCE_WRITE: {
            const std::uint64_t end = context.writeOffset + length;
            if (end > context.written.size()) context.written.resize(static_cast<std::size_t>(end));
            if (length > 0) std::memcpy(context.written.data() + context.writeOffset, data, length);
            context.writeOffset = end;
            return static_cast<zip_int64_t>(length);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t target = zip_source_seek_compute_offset(context.writeOffset, context.written.size(), data,
                                                                      length, &context.error);
            if (target < 0) return -1;
            context.writeOffset = static_cast<std::uint64_t>(target);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(context.writeOffset);
        case ZIP_SOURCE_COMMIT_WRITE:
            context.Replace(context.written);
            context.written.clear();
            context.written.shrink_to_fit();
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            context.written.clear();
            context.written.shrink_to_fit();
            return 0;
        case ZIP_SOURCE_REMOVE:
            // The last entry went: an empty stream is an empty zip.
            context.Replace({});
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                                  ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                                  ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&context.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    } catch (const std::bad_alloc&) {
        return Fail(context, ZIP_ER_MEMORY);
    } catch (...) {
        const bool writing = command == ZIP_SOURCE_COMMIT_WRITE || command == ZIP_SOURCE_REMOVE;
        return Fail(context, writing ? ZIP_ER_WRITE : ZIP_ER_READ);
    }
}

std::u16string ZipErrorText(zip_error_t* error)
{
    return Utf8ToUtf16(zip_error_strerror(error));
}

// The name the zip format gives a compression method.
std::u16string ZipMethodName(std::int32_t method)
{
    switch (method) {
    case ZIP_CM_STORE:
        return u"Stored";
    case ZIP_CM_SHRINK:
        return u"Shrink";
    case ZIP_CM_REDUCE_1:
    case ZIP_CM_REDUCE_2:
    case ZIP_CM_REDUCE_3:
    case ZIP_CM_REDUCE_4:
        return u"Reduce";
    case ZIP_CM_IMPLODE:
        return u"Implode";
    case ZIP_CM_DEFLATE:
        return u"Deflate";
    case ZIP_CM_DEFLATE64:
        return u"Deflate64";
    case ZIP_CM_PKWARE_IMPLODE:
        return u"PKWARE Implode";
    case ZIP_CM_BZIP2:
        return u"BZIP2";
    case ZIP_CM_LZMA:
        return u"LZMA";
    case ZIP_CM_TERSE:
        return u"IBM TERSE";
    case ZIP_CM_LZ77:
        return u"IBM LZ77";
    case 93:
        return u"Zstandard";
    case ZIP_CM_XZ:
        return u"XZ";
    case ZIP_CM_JPEG:
        return u"JPEG";
    case ZIP_CM_WAVPACK:
        return u"WavPack";
    case ZIP_CM_PPMD:
        return u"PPMd";
    default:
        return u"unknown";
    }
}

// Raw deflate at level 9, as the zip stores it; empty when it would not be
// smaller than the bytes themselves.
bool DeflateIsSmaller(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty()) return false;
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EOutOfMemory(u"Out of memory");
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())));
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    const std::uint64_t produced = z.total_out;
    deflateEnd(&z);
    return result == Z_STREAM_END && produced < bytes.size();
}

// ---- the add in place ----

// The record layouts of the zip format, as libzip writes them for an entry
// added from memory: made by Unix with version 6.3, file attributes 0100666,
// no extra fields and no comments.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::uint16_t kVersionMadeBy = 63 | (3 << 8);
constexpr std::uint32_t kExternalAttributes = 0100666u << 16;
constexpr std::uint16_t kFlagMaximumDeflation = 0x0002;
constexpr std::uint16_t kFlagUtf8Name = 0x0800;
// Beyond these the zip needs zip64 records, which libzip writes.
constexpr std::uint64_t kMax32 = 0xfffffffeu;
constexpr std::uint64_t kMaxEntries = 0xfffeu;
// The deflated data goes to the stream in portions of this size.
constexpr std::size_t kDeflatePortion = 256 * 1024;

std::uint16_t Get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Get32(const std::uint8_t* p)
{
    return Get16(p) | static_cast<std::uint32_t>(Get16(p + 2)) << 16;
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

// The central directory and end record at the stream's end, when they are
// plain enough to be extended by one record: a single disk, no comment, no
// zip64 fields, directly after the entries' data.
struct TZipTail {
    std::uint64_t directoryOffset = 0;
    std::uint64_t entries = 0;
    // The central directory, and the end record after it.
    std::vector<std::uint8_t> directory;
    std::array<std::uint8_t, kEndOfDirectorySize> end{};
};

bool ReadPlainTail(TStream& stream, std::int64_t start, TZipTail& tail)
{
    const std::int64_t size = stream.Size() - start;
    if (size == 0) return true; // an empty zip
    if (size < static_cast<std::int64_t>(kEndOfDirectorySize)) return false;
    std::array<std::uint8_t, kEndOfDirectorySize>& end = tail.end;
    stream.SetPosition(start + size - static_cast<std::int64_t>(kEndOfDirectorySize));
    stream.ReadBuffer(end.data(), static_cast<std::int64_t>(end.size()));
    const std::uint64_t directorySize = Get32(&end[12]);
    tail.directoryOffset = Get32(&end[16]);
    tail.entries = Get16(&end[10]);
    if (Get32(&end[0]) != kEndOfDirectorySignature || Get16(&end[4]) != 0 || Get16(&end[6]) != 0 ||
        Get16(&end[8]) != tail.entries || Get16(&end[20]) != 0 || tail.entries > kMaxEntries ||
        tail.directoryOffset + directorySize != static_cast<std::uint64_t>(size) - kEndOfDirectorySize)
        return false;
    tail.directory.resize(static_cast<std::size_t>(directorySize));
    stream.SetPosition(start + static_cast<std::int64_t>(tail.directoryOffset));
    if (directorySize > 0) stream.ReadBuffer(tail.directory.data(), static_cast<std::int64_t>(directorySize));
    // Every record plain, and exactly as many as the end record counts.
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < tail.entries; ++i) {
        if (tail.directory.size() - at < kCentralHeaderSize) return false;
        const std::uint8_t* record = tail.directory.data() + at;
        if (Get32(record) != kCentralHeaderSignature || Get32(record + 20) > kMax32 || Get32(record + 24) > kMax32 ||
            Get16(record + 34) != 0 || Get32(record + 42) > kMax32)
            return false;
        at += kCentralHeaderSize + Get16(record + 28) + Get16(record + 30) + Get16(record + 32);
        if (at > tail.directory.size()) return false;
    }
    return at == tail.directory.size();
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

struct TNewEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;

    std::uint16_t VersionNeeded() const { return method == 8 || (!name.empty() && name.back() == '/') ? 20 : 10; }

    // The fields that the local and the central header share, from the
    // version needed on.
    void PutCommon(std::vector<std::uint8_t>& out) const
    {
        Put16(out, VersionNeeded());
        Put16(out, flags);
        Put16(out, method);
        Put16(out, time);
        Put16(out, date);
        Put32(out, crc);
        Put32(out, compressedSize);
        Put32(out, size);
        Put16(out, name.size());
        Put16(out, 0); // extra field
    }

    std::vector<std::uint8_t> LocalHeader() const
    {
        std::vector<std::uint8_t> out;
        Put32(out, kLocalHeaderSignature);
        PutCommon(out);
        out.insert(out.end(), name.begin(), name.end());
        return out;
    }

    void PutCentralHeader(std::vector<std::uint8_t>& out) const
    {
        Put32(out, kCentralHeaderSignature);
        Put16(out, kVersionMadeBy);
        PutCommon(out);
        Put16(out, 0); // comment
        Put16(out, 0); // disk
        Put16(out, 0); // internal attributes
        Put32(out, kExternalAttributes);
        Put32(out, offset);
        out.insert(out.end(), name.begin(), name.end());
    }
};

std::uint32_t Crc32Of(const std::vector<std::uint8_t>& bytes)
{
    return static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

} // namespace

// The memory of the deflate runs, kept from one add to the next: a run at
// level 9 takes about 450 KiB in blocks of a few sizes, and fresh memory
// costs a page fault for every page first touched, more than deflating a
// small entry does. zlib takes its blocks from here, and a block given back
// serves the next request of its size. Every run starts afresh
// (deflateInit2), so the bytes it writes do not depend on the runs before.
struct TZipStreamArchive::TDeflateMemory {
    struct TBlock {
        std::size_t size = 0;
        void* memory = nullptr;
        bool inUse = false;
    };
    std::vector<TBlock> blocks;
    // The portion the deflated data passes through on its way to the stream.
    std::vector<std::uint8_t> portion;

    TDeflateMemory() = default;
    TDeflateMemory(const TDeflateMemory&) = delete;
    TDeflateMemory& operator=(const TDeflateMemory&) = delete;
    ~TDeflateMemory()
    {
        for (const TBlock& block : blocks)
            std::free(block.memory);
    }

    static voidpf Allocate(voidpf opaque, uInt items, uInt size)
    {
        auto& memory = *static_cast<TDeflateMemory*>(opaque);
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
        auto& memory = *static_cast<TDeflateMemory*>(opaque);
        for (TBlock& block : memory.blocks) {
            if (block.memory == address) {
                block.inUse = false;
                return;
            }
        }
    }
};

namespace {

// Deflates the bytes at level 9 as libzip does (raw deflate, memory level 9)
// straight into the stream at its position. Returns the size written, or
// stops and returns nothing once the output reaches the size of the bytes:
// such an entry is stored instead.
std::optional<std::uint64_t> DeflateInto(const std::vector<std::uint8_t>& bytes, TStream& stream,
                                         TZipStreamArchive::TDeflateMemory& memory)
{
    if (bytes.empty()) return std::nullopt;
    z_stream z{};
    z.zalloc = &TZipStreamArchive::TDeflateMemory::Allocate;
    z.zfree = &TZipStreamArchive::TDeflateMemory::Release;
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

} // namespace

// ---- the archive ----

TZipStreamArchive::TZipStreamArchive(TSmartPointer<TStream> stream, std::u16string name)
    : m_stream(std::move(stream)), m_name(std::move(name)), m_context(std::make_unique<TSourceContext>()),
      m_deflateMemory(std::make_unique<TDeflateMemory>())
{
    if (m_stream.IsNull()) throw EArgumentException(u"a zip archive needs a stream");
    m_startPosition = m_stream->Position();
    m_context->stream = m_stream.Get();
    m_context->start = m_startPosition;
    zip_error_init(&m_context->error);
}

TZipStreamArchive::~TZipStreamArchive()
{
    Close();
    zip_error_fini(&m_context->error);
}

void TZipStreamArchive::Close()
{
    if (m_zip) zip_discard(m_zip);
    m_zip = nullptr;
    m_zipOutdated = false;
    m_deletionsPending = false;
    m_entries.clear();
    m_zipIndexes.clear();
}

::zip* TZipStreamArchive::Zip()
{
    if (!m_zip && m_zipOutdated) Load();
    if (!m_zip) throw EArchiveException(u"The zip archive is not loaded");
    return m_zip;
}

void TZipStreamArchive::RaiseZipError(const std::u16string& what)
{
    if (m_context->failure) {
        std::exception_ptr failure = m_context->failure;
        m_context->failure = nullptr;
        std::rethrow_exception(failure);
    }
    throw EArchiveException(what);
}

void TZipStreamArchive::Load()
{
    Close();
    zip_error_fini(&m_context->error);
    zip_error_init(&m_context->error);
    m_context->failure = nullptr;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&SourceCallback, m_context.get(), &error);
    if (!source) {
        const std::u16string text = ZipErrorText(&error);
        zip_error_fini(&error);
        throw EArchiveException(text);
    }
    m_zip = zip_open_from_source(source, 0, &error);
    if (!m_zip) {
        zip_source_free(source);
        const std::u16string text = ZipErrorText(&error);
        zip_error_fini(&error);
        RaiseZipError(text);
    }
    zip_error_fini(&error);
    Reindex();
}

void TZipStreamArchive::Reindex()
{
    m_entries.clear();
    m_zipIndexes.clear();
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue; // deleted
        TZipItem item;
        item.Name = (st.valid & ZIP_STAT_NAME) && st.name ? Utf8ToUtf16(st.name) : std::u16string();
        item.CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? static_cast<std::int64_t>(st.comp_size) : 0;
        item.UncompressedSize = (st.valid & ZIP_STAT_SIZE) ? static_cast<std::int64_t>(st.size) : 0;
        item.Method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
        item.FileType = IsZipDirectoryName(item.Name) ? TFileType::ftDirectory : TFileType::ftFile;
        m_entries.push_back(std::move(item));
        m_zipIndexes.push_back(static_cast<std::uint64_t>(i));
    }
}

const TZipItem& TZipStreamArchive::Item(std::int32_t index) const
{
    if (index < 0 || index >= Count()) throw EArchiveException(u"index out of bounds: " + IntToStr(index));
    return m_entries[static_cast<std::size_t>(index)];
}

TZipItemArray TZipStreamArchive::Items() const
{
    return m_entries;
}

std::int64_t TZipStreamArchive::ZipIndex(std::int32_t index) const
{
    return static_cast<std::int64_t>(m_zipIndexes[static_cast<std::size_t>(index)]);
}

std::int32_t TZipStreamArchive::FindName(std::u16string_view name) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].Name == name) return static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (ZipNamesMatch(m_entries[i].Name, name)) return static_cast<std::int32_t>(i);
    return -1;
}

bool TZipStreamArchive::ExtractToStream(std::u16string_view name, TStream& target, std::int64_t maxSize,
                                        const std::function<bool()>& stopRequested)
{
    Zip();
    const std::int32_t index = FindName(name);
    if (index < 0) throw EArchiveException(u"File not found: " + std::u16string(name));
    // The sizes a zip declares cost nothing to forge: a few kilobytes may
    // inflate to gigabytes.
    const TZipItem& entry = m_entries[static_cast<std::size_t>(index)];
    const std::int64_t declared = entry.UncompressedSize;
    const std::u16string quoted = u"\"" + entry.Name + u"\"";
    CheckHeldItemSize<EArchiveException>(u"The zip item " + quoted, declared, maxSize);
    const std::u16string item = u"zip item " + quoted;
    CheckReadable(index, item);
    zip_file_t* file = zip_fopen_index(m_zip, static_cast<zip_uint64_t>(ZipIndex(index)), 0);
    if (!file) {
        const std::u16string text = ZipErrorText(zip_get_error(m_zip));
        RaiseZipError(item + u": " + text);
    }
    std::vector<std::uint8_t> buffer(65536);
    std::int64_t total = 0;
    try {
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
            if (n < 0) {
                const std::u16string text = ZipErrorText(zip_file_get_error(file));
                throw EArchiveException(item + u": " + text);
            }
            if (n == 0) break;
            total += n;
            if (total > declared)
                throw EArchiveException(u"The zip item " + quoted + u" inflates past its declared size of " +
                                        IntToStr(declared) + u" bytes");
            target.WriteBuffer(buffer.data(), n);
            if (stopRequested && stopRequested()) {
                zip_fclose(file);
                return false;
            }
        }
    } catch (...) {
        zip_fclose(file);
        if (m_context->failure) RaiseZipError({});
        throw;
    }
    // The check of the CRC happens at the end of the data; a mismatch shows
    // here.
    const int closed = zip_fclose(file);
    if (closed != 0) {
        zip_error_t error;
        zip_error_init_with_code(&error, closed);
        const std::u16string text = ZipErrorText(&error);
        zip_error_fini(&error);
        throw EArchiveException(item + u": " + text);
    }
    return true;
}

void TZipStreamArchive::CheckReadable(std::int32_t index, const std::u16string& item) const
{
    zip_stat_t st;
    if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(ZipIndex(index)), 0, &st) != 0) return;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        throw EArchiveException(item + u" is encrypted");
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
        throw EArchiveException(item + u": compression method " + ZipMethodName(st.comp_method) + u" (" +
                                IntToStr(st.comp_method) + u") is not supported");
    }
}

void TZipStreamArchive::DeleteName(std::u16string_view name)
{
    if (!m_zip && !m_zipOutdated) throw EArchiveException(u"The zip archive is not loaded");
    // A name that the zip does not hold needs no libzip, so an outdated
    // handle stays unread.
    if (FindName(name) < 0) return;
    Zip();
    std::vector<std::uint64_t> doomed;
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].Name == name) doomed.push_back(m_zipIndexes[i]);
    if (doomed.empty()) {
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (ZipNamesMatch(m_entries[i].Name, name)) doomed.push_back(m_zipIndexes[i]);
    }
    for (const std::uint64_t index : doomed) {
        if (zip_delete(m_zip, index) != 0) RaiseZipError(ZipErrorText(zip_get_error(m_zip)));
        m_deletionsPending = true;
    }
    if (!doomed.empty()) Reindex();
}

void TZipStreamArchive::AddFromBytes(std::u16string_view name, const std::vector<std::uint8_t>& bytes)
{
    if (!m_zip && !m_zipOutdated) throw EArchiveException(u"The zip archive is not loaded");
    const std::u16string entryName = ZipEntryName(name);
    if (AppendInPlace(entryName, bytes)) return;
    Zip();
    const std::string utf8Name = Utf16ToUtf8(entryName);
    const bool deflate = DeflateIsSmaller(bytes);
    // The bytes stay alive until the save below, which reads them.
    zip_source_t* source = zip_source_buffer(m_zip, bytes.data(), bytes.size(), 0);
    if (!source) RaiseZipError(ZipErrorText(zip_get_error(m_zip)));
    const zip_int64_t index = zip_file_add(m_zip, utf8Name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        const std::u16string text = ZipErrorText(zip_get_error(m_zip));
        Load();
        throw EArchiveException(text + u": " + std::u16string(name));
    }
    const bool methodSet =
        deflate ? zip_set_file_compression(m_zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) == 0
                : zip_set_file_compression(m_zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) == 0;
    if (!methodSet) {
        const std::u16string text = ZipErrorText(zip_get_error(m_zip));
        Load();
        throw EArchiveException(text);
    }
    Commit();
}

void TZipStreamArchive::Save()
{
    if (!m_zip && !m_zipOutdated) throw EArchiveException(u"The zip archive is not loaded");
    // An outdated handle has no deletions to write: the stream is current.
    if (!m_zip) return;
    Commit();
}

bool TZipStreamArchive::AppendInPlace(std::u16string_view name, const std::vector<std::uint8_t>& bytes)
{
    if (m_deletionsPending) return false;
    // libzip replaces an entry of exactly that name in its place.
    for (const TZipItem& item : m_entries)
        if (item.Name == name) return false;
    TNewEntry entry;
    entry.name = Utf16ToUtf8(name);
    entry.size = bytes.size();
    TZipTail tail;
    if (!ReadPlainTail(*m_stream, m_startPosition, tail) || tail.entries != m_entries.size()) return false;
    const std::uint64_t end = tail.directoryOffset + kLocalHeaderSize + entry.name.size() + entry.size +
                              tail.directory.size() + kCentralHeaderSize + entry.name.size() + kEndOfDirectorySize;
    if (tail.entries + 1 > kMaxEntries || entry.size > kMax32 || end > kMax32 || entry.name.size() > 0xffff)
        return false;

    const bool utf8 = std::any_of(entry.name.begin(), entry.name.end(), [](char c) { return (c & 0x80) != 0; });
    entry.flags = utf8 ? kFlagUtf8Name : 0;
    entry.offset = tail.directoryOffset;
    entry.crc = Crc32Of(bytes);
    DosTimeNow(entry.time, entry.date);

    const std::int64_t oldSize = m_stream->Size();
    // From here on the handle may read a changed stream: it is read again
    // when next needed, whether the add succeeds or not.
    if (m_zip) zip_discard(m_zip);
    m_zip = nullptr;
    m_zipIndexes.clear();
    m_zipOutdated = true;
    const std::int64_t headerPosition = m_startPosition + static_cast<std::int64_t>(entry.offset);
    try {
        // The header goes first with the sizes open, the data after it, then
        // the header again with what the data came to.
        entry.method = 8;
        m_stream->SetPosition(headerPosition);
        m_stream->WriteBuffer(entry.LocalHeader());
        const std::optional<std::uint64_t> deflated = DeflateInto(bytes, *m_stream, *m_deflateMemory);
        if (deflated) {
            entry.flags |= kFlagMaximumDeflation;
            entry.compressedSize = *deflated;
        } else {
            entry.method = 0;
            entry.compressedSize = entry.size;
            m_stream->SetPosition(headerPosition + static_cast<std::int64_t>(kLocalHeaderSize + entry.name.size()));
            if (!bytes.empty()) m_stream->WriteBuffer(bytes);
        }
        const std::int64_t dataEnd = m_stream->Position();
        m_stream->SetPosition(headerPosition);
        m_stream->WriteBuffer(entry.LocalHeader());

        std::vector<std::uint8_t> directory = tail.directory;
        entry.PutCentralHeader(directory);
        const std::uint64_t directoryOffset = static_cast<std::uint64_t>(dataEnd - m_startPosition);
        const std::uint64_t directorySize = directory.size();
        Put32(directory, kEndOfDirectorySignature);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, tail.entries + 1);
        Put16(directory, tail.entries + 1);
        Put32(directory, directorySize);
        Put32(directory, directoryOffset);
        Put16(directory, 0);
        m_stream->SetPosition(dataEnd);
        m_stream->WriteBuffer(directory);
        const std::int64_t newEnd = dataEnd + static_cast<std::int64_t>(directory.size());
        if (m_stream->Size() != newEnd) m_stream->SetSize(newEnd);
    } catch (...) {
        // The old directory back where it stood, and the stream cut to its
        // old size: the zip is as it was.
        try {
            if (oldSize > headerPosition) {
                m_stream->SetPosition(headerPosition);
                if (!tail.directory.empty()) m_stream->WriteBuffer(tail.directory);
                m_stream->WriteBuffer(tail.end.data(), static_cast<std::int64_t>(tail.end.size()));
            }
            if (m_stream->Size() != oldSize) m_stream->SetSize(oldSize);
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
    TZipItem item;
    item.Name = std::u16string(name);
    item.CompressedSize = static_cast<std::int64_t>(entry.compressedSize);
    item.UncompressedSize = static_cast<std::int64_t>(entry.size);
    item.Method = entry.method;
    item.FileType = IsZipDirectoryName(item.Name) ? TFileType::ftDirectory : TFileType::ftFile;
    m_entries.push_back(std::move(item));
    return true;
}

// zip_close writes the zip and frees the handle; the zip is then read again
// from the stream. A failed close leaves the handle, which is dropped with
// its pending changes: the stream still holds the zip as it was.
void TZipStreamArchive::Commit()
{
    m_context->failure = nullptr;
    if (zip_close(m_zip) == 0) {
        m_zip = nullptr;
        Load();
        return;
    }
    const std::u16string text = ZipErrorText(zip_get_error(m_zip));
    std::exception_ptr failure = m_context->failure;
    m_context->failure = nullptr;
    try {
        Load();
    } catch (...) {
        // The zip that could not be saved is the failure to report.
    }
    if (failure) std::rethrow_exception(failure);
    throw EArchiveException(text);
}

} // namespace kestrun
