#include "archive/ZipStreamArchive.h"

#include "base/Exceptions.h"
#include "base/ReplacingFileStream.h"
#include "base/Text.h"

#include "FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>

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

// libzip reads the zip from the stream through it; a save over a stream that
// is no host file copies the new zip over the stream with Replace.
struct TZipStreamArchive::TSourceContext {
    TStream* stream = nullptr;
    std::int64_t start = 0;
    std::uint64_t offset = 0;
    // The zip starts anew: whatever the stream holds reads as nothing.
    bool empty = false;
    zip_error_t error{};
    // The exception that made a read fail, raised again by the archive.
    std::exception_ptr failure;

    std::uint64_t Size() const
    {
        if (empty) return 0;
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
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&context.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    } catch (const std::bad_alloc&) {
        return Fail(context, ZIP_ER_MEMORY);
    } catch (...) {
        return Fail(context, ZIP_ER_READ);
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

// Marks an entry index that points into the held entries.
constexpr std::uint64_t kHeldFlag = std::uint64_t{1} << 63;

std::int64_t Nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The file a stream's name leads to, links followed; empty when it leads
// nowhere.
std::string RealPath(const TFileStream& file)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(ToOsPath(file.FileName()).c_str(), nullptr),
                                                     &std::free);
    return real ? std::string(real.get()) : std::string();
}

std::u16string MiB(std::uint64_t bytes)
{
    return UIntToStr((bytes + (1 << 19)) >> 20);
}

} // namespace

// ---- the archive ----

bool ReadOnlyHostFile(const TStream& stream)
{
    const auto* file = dynamic_cast<const TFileStream*>(&stream);
    if (!file) return false;
    const int access = ::fcntl(file->Handle(), F_GETFL);
    return access >= 0 && (access & O_ACCMODE) == O_RDONLY;
}

namespace {

// The archives that Open made over host files: one per file.
struct TOpenZips {
    std::mutex mutex;
    std::vector<std::weak_ptr<TZipStreamArchive>> zips;
};

TOpenZips& OpenZips()
{
    // Never destroyed: archives may go at the process's exit.
    static TOpenZips* zips = new TOpenZips;
    return *zips;
}

// The stream as a host file (a TFileStream of a regular file), with its
// status; null for any other stream.
TFileStream* HostFile(TStream* stream, struct stat& st)
{
    auto* file = dynamic_cast<TFileStream*>(stream);
    if (!file || ::fstat(file->Handle(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return file;
}

} // namespace

TZipStreamArchive::TZipStreamArchive(TSmartPointer<TStream> stream, std::u16string name)
    : m_stream(std::move(stream)), m_name(std::move(name)), m_context(std::make_unique<TSourceContext>()),
      m_deflateMemory(MakeZipDeflateMemory())
{
    if (m_stream.IsNull()) throw EArgumentException(u"a zip archive needs a stream");
    m_startPosition = m_stream->Position();
    m_context->stream = m_stream.Get();
    m_context->start = m_startPosition;
    zip_error_init(&m_context->error);
}

TZipStreamArchive::~TZipStreamArchive()
{
    // Nobody is left to tell of a failure but the log.
    try {
        if (m_zip && HasChanges()) WriteNewZip();
    } catch (const std::exception& e) {
        try {
            if (m_logger) m_logger->PrintLn(u"ERROR: saving the zip failed: " + Utf8ToUtf16(e.what()));
        } catch (...) {
        }
    } catch (...) {
    }
    if (m_registered) UnregisterHeldFileChanges(*this);
    Close();
    zip_error_fini(&m_context->error);
}

std::shared_ptr<TZipStreamArchive> TZipStreamArchive::Open(TSmartPointer<TStream> stream, TLoggerPtr logger,
                                                           bool startAnew, std::u16string name)
{
    if (stream.IsNull()) throw EArgumentException(u"a zip archive needs a stream");
    const auto make = [&] {
        auto zip = std::make_shared<TZipStreamArchive>(stream, name);
        zip->m_holdChanges = true;
        zip->m_logger = logger;
        if (startAnew) {
            zip->StartAnew();
        } else {
            zip->Load();
        }
        return zip;
    };
    struct stat st {};
    if (stream->Position() != 0 || !HostFile(stream.Get(), st)) return make();
    // Looked up and made under one lock: two threads that open one file get
    // one archive.
    TOpenZips& open = OpenZips();
    std::lock_guard lock(open.mutex);
    std::erase_if(open.zips, [](const std::weak_ptr<TZipStreamArchive>& zip) { return zip.expired(); });
    for (const auto& weak : open.zips) {
        if (auto zip = weak.lock(); zip && zip->IsOverFile(st.st_dev, st.st_ino)) {
            zip->Join(stream, startAnew);
            return zip;
        }
    }
    auto zip = make();
    open.zips.push_back(zip);
    return zip;
}

bool TZipStreamArchive::IsOverFile(dev_t device, ino_t inode) const
{
    const std::lock_guard lock(m_mutex);
    return m_hostFile && m_startPosition == 0 && m_identity.device == device && m_identity.inode == inode;
}

void TZipStreamArchive::Join(const TSmartPointer<TStream>& stream, bool startAnew)
{
    const std::lock_guard lock(m_mutex);
    auto* mine = dynamic_cast<TFileStream*>(m_stream.Get());
    auto* theirs = dynamic_cast<TFileStream*>(stream.Get());
    if (mine && theirs && ReadOnlyHostFile(*mine) && !ReadOnlyHostFile(*theirs)) {
        m_stream = stream;
        m_context->stream = m_stream.Get();
    }
    if (startAnew) StartAnew();
}

void TZipStreamArchive::Close()
{
    if (m_zip) zip_discard(m_zip);
    m_zip = nullptr;
    m_directory = {};
    m_directoryError.clear();
    m_deleted.clear();
    m_entries.clear();
    m_zipIndexes.clear();
}

::zip* TZipStreamArchive::Zip()
{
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

void TZipStreamArchive::RefuseWhileSaving() const
{
    // Only the saving thread itself gets here meanwhile: a script run from
    // the logging callback of the save's progress.
    if (m_saving)
        throw EArchiveException(u"The zip file \"" + ZipName() +
                                u"\" is being saved: it cannot be used until the save has ended");
}

std::u16string TZipStreamArchive::ZipName() const
{
    return m_hostFile ? static_cast<TFileStream*>(m_stream.Get())->FileName() : m_name;
}

void TZipStreamArchive::Load()
{
    const std::lock_guard lock(m_mutex);
    RefuseWhileSaving();
    if (m_zip) {
        SaveChanges();
        // Kept for their owner after a failed save: the zip stays as read.
        if (HasChanges()) return;
    }
    ReadZip();
}

void TZipStreamArchive::StartAnew()
{
    const std::lock_guard lock(m_mutex);
    RefuseWhileSaving();
    // What is held goes into the file first; what another context holds
    // and could not save is not dropped behind its back.
    if (m_zip) SaveChanges();
    if (m_zip && HasChanges())
        throw EArchiveException(u"The zip file \"" + ZipName() +
                                u"\" holds changes of another script context that could not be saved: it is not made "
                                u"anew before they are");
    m_startAnew = true;
    ReadZip();
    NoteChange();
}

bool TZipStreamArchive::ReadOnlyFile() const
{
    const std::lock_guard lock(m_mutex);
    return m_hostFile && ReadOnlyHostFile(*m_stream);
}

bool TZipStreamArchive::Holding() const
{
    if (!m_holdChanges || !m_hostFile || weak_from_this().expired()) return false;
    return !ReadOnlyHostFile(*m_stream);
}

bool TZipStreamArchive::HasChanges() const
{
    const std::lock_guard lock(m_mutex);
    return m_startAnew || m_held.LiveBytes() > 0 ||
           std::find(m_deleted.begin(), m_deleted.end(), true) != m_deleted.end();
}

bool TZipStreamArchive::HoldsChangesFor(dev_t device, ino_t inode) const
{
    const std::lock_guard lock(m_ownersMutex);
    return m_registered && m_identity.device == device && m_identity.inode == inode;
}

bool TZipStreamArchive::HoldsChangesOf(TChangeOwner owner) const
{
    const std::lock_guard lock(m_ownersMutex);
    return m_registered && std::find(m_owners.begin(), m_owners.end(), owner) != m_owners.end();
}

void TZipStreamArchive::NoteChange()
{
    const std::lock_guard lock(m_ownersMutex);
    const TChangeOwner owner = CurrentChangeOwner();
    if (owner && std::find(m_owners.begin(), m_owners.end(), owner) == m_owners.end()) m_owners.push_back(owner);
    if (m_registered || !Holding()) return;
    m_registered = true;
    RegisterHeldFileChanges(shared_from_this());
}

void TZipStreamArchive::ReadZip()
{
    Close();
    ++m_generation;
    m_held.Clear();
    {
        const std::lock_guard lock(m_ownersMutex);
        m_owners.clear();
        if (m_registered) UnregisterHeldFileChanges(*this);
        m_registered = false;
        // The file as it is read, for the check before a save.
        m_hostFile = false;
        struct stat st {};
        if (HostFile(m_stream.Get(), st)) {
            m_hostFile = true;
            const std::int64_t allocated = static_cast<std::int64_t>(st.st_blocks) * 512;
            m_identity = {st.st_dev,
                          st.st_ino,
                          static_cast<std::int64_t>(st.st_size),
                          std::min<std::int64_t>(st.st_size, allocated),
                          Nanoseconds(st.st_mtim),
                          Nanoseconds(st.st_ctim)};
        }
    }
    if (m_hostFile && m_holdChanges) {
        const auto& file = *static_cast<TFileStream*>(m_stream.Get());
        const std::string real = RealPath(file);
        m_held.SetSpillBeside(real.empty() ? ToOsPath(file.FileName()) : real);
    }
    zip_error_fini(&m_context->error);
    zip_error_init(&m_context->error);
    m_context->failure = nullptr;
    m_context->empty = m_startAnew;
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
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    m_deleted.assign(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)), false);
    // The records as they stand, for the saves and for names that libzip
    // shows changed.
    try {
        if (!m_startAnew) m_directory = ReadZipDirectory(*m_stream, m_startPosition);
        if (m_directory.records.size() != m_deleted.size())
            m_directoryError = u"The zip cannot be saved: its central directory holds " +
                               UIntToStr(m_directory.records.size()) + u" records where libzip reads " +
                               UIntToStr(m_deleted.size());
    } catch (const Exception& e) {
        m_directory = {};
        m_directoryError = e.Message();
    }
    Reindex();
}

// libzip shows a NUL in a name as a space. Where it took the name's bytes
// as they stand (ASCII or UTF-8), the name keeps its NUL.
std::u16string TZipStreamArchive::EntryName(std::uint64_t index) const
{
    const char* shown = zip_get_name(m_zip, index, 0);
    const std::u16string name = shown ? Utf8ToUtf16(shown) : std::u16string();
    if (!m_directoryError.empty() || index >= m_directory.records.size()) return name;
    const std::string_view raw = m_directory.records[index].RawName();
    if (raw.find('\0') == std::string_view::npos) return name;
    const char* rawShown = zip_get_name(m_zip, index, ZIP_FL_ENC_RAW);
    if (!shown || !rawShown || std::strcmp(shown, rawShown) != 0) return name;
    return Utf8ToUtf16(raw);
}

void TZipStreamArchive::Reindex()
{
    m_entries.clear();
    m_zipIndexes.clear();
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (m_deleted[static_cast<std::size_t>(i)]) continue;
        zip_stat_t st;
        if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        TZipItem item;
        item.Name = EntryName(static_cast<std::uint64_t>(i));
        item.CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? static_cast<std::int64_t>(st.comp_size) : 0;
        item.UncompressedSize = (st.valid & ZIP_STAT_SIZE) ? static_cast<std::int64_t>(st.size) : 0;
        item.Method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
        item.FileType = IsZipDirectoryName(item.Name) ? TFileType::ftDirectory : TFileType::ftFile;
        m_entries.push_back(std::move(item));
        m_zipIndexes.push_back(static_cast<std::uint64_t>(i));
    }
    const std::vector<THeldZipEntry>& held = m_held.Entries();
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i].deleted) continue;
        TZipItem item;
        item.Name = Utf8ToUtf16(held[i].name);
        item.CompressedSize = static_cast<std::int64_t>(held[i].compressedSize);
        item.UncompressedSize = static_cast<std::int64_t>(held[i].size);
        item.Method = held[i].method;
        item.FileType = IsZipDirectoryName(item.Name) ? TFileType::ftDirectory : TFileType::ftFile;
        m_entries.push_back(std::move(item));
        m_zipIndexes.push_back(kHeldFlag | i);
    }
}

std::int32_t TZipStreamArchive::Count() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<std::int32_t>(m_entries.size());
}

TZipItem TZipStreamArchive::Item(std::int32_t index) const
{
    const std::lock_guard lock(m_mutex);
    if (index < 0 || index >= static_cast<std::int32_t>(m_entries.size()))
        throw EArchiveException(u"index out of bounds: " + IntToStr(index));
    return m_entries[static_cast<std::size_t>(index)];
}

TZipItemArray TZipStreamArchive::Items() const
{
    const std::lock_guard lock(m_mutex);
    return m_entries;
}

std::int64_t TZipStreamArchive::ZipIndex(std::int32_t index) const
{
    return static_cast<std::int64_t>(m_zipIndexes[static_cast<std::size_t>(index)]);
}

std::int32_t TZipStreamArchive::FindName(std::u16string_view name) const
{
    const std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].Name == name) return static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (ZipNamesMatch(m_entries[i].Name, name)) return static_cast<std::int32_t>(i);
    return -1;
}

bool TZipStreamArchive::ExtractToStream(std::u16string_view name, TStream& target, std::int64_t maxSize,
                                        const std::function<bool()>& stopRequested)
{
    const std::lock_guard lock(m_mutex);
    RefuseWhileSaving();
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
    const std::uint64_t zipIndex = m_zipIndexes[static_cast<std::size_t>(index)];
    if (zipIndex & kHeldFlag) return m_held.Extract(zipIndex & ~kHeldFlag, item, target, stopRequested);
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

TZipDeletion TZipStreamArchive::DeleteName(std::u16string_view name, bool loose)
{
    const std::lock_guard lock(m_mutex);
    RefuseWhileSaving();
    Zip();
    TZipDeletion deletion;
    deletion.generation = m_generation;
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].Name == name) deletion.indexes.push_back(m_zipIndexes[i]);
    if (deletion.indexes.empty() && loose) {
        const std::int32_t found = FindName(name);
        if (found >= 0) deletion.indexes.push_back(m_zipIndexes[static_cast<std::size_t>(found)]);
    }
    MarkDeleted(deletion, true);
    return deletion;
}

void TZipStreamArchive::Undelete(const TZipDeletion& deletion)
{
    const std::lock_guard lock(m_mutex);
    RefuseWhileSaving();
    if (deletion.generation == m_generation) MarkDeleted(deletion, false);
}

void TZipStreamArchive::MarkDeleted(const TZipDeletion& deletion, bool deleted)
{
    if (deletion.Empty()) return;
    for (const std::uint64_t index : deletion.indexes) {
        if (index & kHeldFlag) {
            m_held.MarkDeleted(index & ~kHeldFlag, deleted);
        } else {
            m_deleted[static_cast<std::size_t>(index)] = deleted;
        }
    }
    Reindex();
    NoteChange();
}

void TZipStreamArchive::AddFromBytes(std::u16string_view name, const std::vector<std::uint8_t>& bytes)
{
    const std::lock_guard lock(m_mutex);
    RefuseWhileSaving();
    Zip();
    std::string stored = Utf16ToUtf8(ZipEntryName(name));
    if (!m_startAnew && !m_directoryError.empty()) throw EArchiveException(m_directoryError);
    const bool holding = Holding();
    // Rewrites of an entry leave dead records behind; compacting them makes
    // the deletions of this generation final.
    if (m_held.CompactIfWorthIt()) {
        ++m_generation;
        Reindex();
    }
    m_held.Add(std::move(stored), bytes, *m_deflateMemory);
    Reindex();
    NoteChange();
    // Held entries that reach what the zip takes on the disk are saved: a
    // zip that grows is rewritten each time it doubles.
    const std::int64_t threshold = m_startAnew ? 0 : std::min(m_identity.stored, kHeldCeiling);
    if (!holding || m_held.LiveBytes() >= threshold) SaveChanges();
}

void TZipStreamArchive::Save()
{
    const std::lock_guard lock(m_mutex);
    SaveChanges();
}

void TZipStreamArchive::SaveChanges()
{
    // The save's own replacement of the file asks for the file's held
    // changes: they are the ones being saved.
    if (m_saving || !m_zip || !HasChanges()) return;
    try {
        WriteNewZip();
    } catch (Exception& e) {
        std::vector<TChangeOwner> owners;
        bool registered = false;
        {
            const std::lock_guard lock(m_ownersMutex);
            owners = m_owners;
            registered = m_registered;
        }
        if (registered && !owners.empty() && !CallerOwnsAny(owners)) {
            // Kept for their owner, whose next save tries again.
            if (m_logger) m_logger->PrintLn(u"ERROR: " + e.Message());
            return;
        }
        // The owner is told: the changes go, and the zip is read again.
        if (registered && !e.Message().starts_with(u"The zip file \""))
            e.SetMessage(u"The changes held for the zip file \"" + ZipName() + u"\" were not saved: " + e.Message());
        try {
            m_startAnew = false;
            ReadZip();
        } catch (...) {
            // The failed save is the failure to report.
        }
        throw;
    }
}

void TZipStreamArchive::WriteNewZip()
{
    m_saving = true;
    struct TDone {
        bool& saving;
        ~TDone() { saving = false; }
    } done{m_saving};
    std::vector<bool> keep(m_deleted.size());
    for (std::size_t i = 0; i < keep.size(); ++i)
        keep[i] = !m_deleted[i];
    // A save that takes more than a second says how far it is, once a
    // second.
    using TClock = std::chrono::steady_clock;
    const TClock::time_point started = TClock::now();
    TClock::time_point logged = started;
    bool progressLogged = false;
    const std::u16string zipName = ZipName();
    const TZipSaveProgress progress = [&](std::uint64_t done, std::uint64_t total) {
        if (!m_logger) return;
        const TClock::time_point now = TClock::now();
        if (now - logged < std::chrono::seconds(1)) return;
        logged = now;
        progressLogged = true;
        m_logger->PrintLn(u"saving zip \"" + zipName + u"\": " + MiB(done) + u" of " + MiB(total) + u" MiB");
    };
    if (!m_startAnew && !m_directoryError.empty()) throw EArchiveException(m_directoryError);
    if (!ReplaceHostFile(keep, progress)) {
        TMemoryStream zip;
        WriteZip(*m_stream, m_startPosition, m_directory, keep, m_held.Entries(), m_held.Records(), zip, progress);
        m_context->Replace(zip.Bytes());
    }
    m_startAnew = false;
    ReadZip();
    if (progressLogged) m_logger->PrintLn(u"saving zip \"" + zipName + u"\": done");
    // As a write leaves a stream: at the end of what it wrote.
    m_stream->Seek(0, TSeekOrigin::soEnd);
}

std::string TZipStreamArchive::CheckUnchanged(TFileStream& file) const
{
    // The file itself, not a link to it, is replaced; and only while its
    // name still leads to the file that was read, as it was read. The change
    // time tells a rewrite in place whose modification time was put back.
    const std::string real = RealPath(file);
    struct stat named {};
    struct stat opened {};
    const bool same =
        !real.empty() && ::stat(real.c_str(), &named) == 0 && ::fstat(file.Handle(), &opened) == 0 &&
        named.st_dev == m_identity.device && named.st_ino == m_identity.inode && opened.st_dev == m_identity.device &&
        opened.st_ino == m_identity.inode && static_cast<std::int64_t>(opened.st_size) == m_identity.size &&
        Nanoseconds(opened.st_mtim) == m_identity.modified && Nanoseconds(opened.st_ctim) == m_identity.changed;
    if (!same)
        throw EArchiveException(u"The zip file \"" + file.FileName() +
                                u"\" changed since it was mounted or last saved: it is left as it is, and the "
                                u"changes not yet saved are dropped");
    return real;
}

bool TZipStreamArchive::ReplaceHostFile(const std::vector<bool>& keep, const TZipSaveProgress& progress)
{
    auto* file = dynamic_cast<TFileStream*>(m_stream.Get());
    if (!file || !m_hostFile) return false;
    // A zip opened for reading is not written, as a write to it would fail.
    if (ReadOnlyHostFile(*file)) throw EWriteError(u"Stream write error");
    TReplacingFileStream replacement(Utf8ToUtf16(CheckUnchanged(*file)));
    if (!m_startAnew) CopyStreamRange(*m_stream, 0, replacement, m_startPosition);
    // A zip with no entry left is its end record, which zip readers open.
    WriteZip(*m_stream, m_startPosition, m_directory, keep, m_held.Entries(), m_held.Records(), replacement, progress,
             true);
    file->TakeHandle(replacement.CommitKeepingHandle());
    return true;
}

} // namespace kestrun
