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

// The archives that Open made over host files: one per file name. A leaf
// lock: nothing is called or logged while it is held.
struct TOpenZip {
    std::weak_ptr<TZipStreamArchive> zip;
    const TZipStreamArchive* address = nullptr;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
};

struct TOpenZips {
    std::mutex mutex;
    std::vector<TOpenZip> zips;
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

bool Contains(const std::vector<TChangeOwner>& owners, TChangeOwner owner)
{
    return std::find(owners.begin(), owners.end(), owner) != owners.end();
}

} // namespace

TZipStreamArchive::TLock::TLock(const TZipStreamArchive& zip) : m_zip(zip)
{
    m_zip.m_mutex.lock();
    ++m_zip.m_lockDepth;
}

TZipStreamArchive::TLock::~TLock()
{
    std::vector<std::u16string> lines;
    if (--m_zip.m_lockDepth == 0) lines.swap(m_zip.m_pendingLines);
    // The logger may be the last to hold the zip, through a script run
    // from the logging callback: it is taken before the unlock.
    const TLoggerPtr logger = lines.empty() ? TLoggerPtr() : m_zip.m_logger;
    m_zip.m_mutex.unlock();
    LogHeldChangeLines(logger.Get(), lines);
}

TZipStreamArchive::TZipStreamArchive(TSmartPointer<TStream> stream, std::u16string name)
    : m_stream(std::move(stream)), m_name(std::move(name)), m_context(std::make_unique<TSourceContext>())
{
    if (m_stream.IsNull()) throw EArgumentException(u"a zip archive needs a stream");
    m_startPosition = m_stream->Position();
    m_context->stream = m_stream.Get();
    m_context->start = m_startPosition;
    zip_error_init(&m_context->error);
}

TZipStreamArchive::~TZipStreamArchive()
{
    if (m_registered) UnregisterHeldFileChanges(*this);
    if (!m_realPath.empty()) {
        TOpenZips& open = OpenZips();
        const std::lock_guard lock(open.mutex);
        std::erase_if(open.zips, [this](const TOpenZip& zip) { return zip.address == this; });
    }
    Close();
    zip_error_fini(&m_context->error);
}

std::shared_ptr<TZipStreamArchive> TZipStreamArchive::Open(TSmartPointer<TStream> stream, TLoggerPtr logger,
                                                           bool startAnew, std::u16string name)
{
    if (stream.IsNull()) throw EArgumentException(u"a zip archive needs a stream");
    auto zip = std::make_shared<TZipStreamArchive>(stream, name);
    zip->m_holdChanges = true;
    zip->m_logger = std::move(logger);
    struct stat st {};
    TFileStream* file = stream->Position() == 0 ? HostFile(stream.Get(), st) : nullptr;
    if (!file) {
        zip->Prepare(startAnew);
        return zip;
    }
    // Found or entered under one lock: two threads that open one file get
    // one archive. Its first load comes after, under its own lock, which
    // whoever comes first takes.
    const std::string real = RealPath(*file);
    std::shared_ptr<TZipStreamArchive> found;
    {
        TOpenZips& open = OpenZips();
        const std::lock_guard lock(open.mutex);
        std::erase_if(open.zips, [](const TOpenZip& entry) { return entry.zip.expired(); });
        for (const TOpenZip& entry : open.zips) {
            if (entry.device != st.st_dev || entry.inode != st.st_ino || entry.path != real) continue;
            found = entry.zip.lock();
            if (found) break;
        }
        if (!found) {
            zip->m_realPath = real;
            open.zips.push_back({zip, zip.get(), st.st_dev, st.st_ino, real});
        }
    }
    if (found) {
        found->Join(stream, startAnew);
        return found;
    }
    zip->Join(stream, startAnew);
    return zip;
}

void TZipStreamArchive::Prepare(bool startAnew)
{
    if (startAnew) {
        StartAnew();
    } else {
        Load();
    }
}

void TZipStreamArchive::Join(const TSmartPointer<TStream>& stream, bool startAnew)
{
    const TLock lock(*this);
    RefuseWhileSaving();
    if (stream.Get() != m_stream.Get()) {
        auto* mine = dynamic_cast<TFileStream*>(m_stream.Get());
        auto* theirs = dynamic_cast<TFileStream*>(stream.Get());
        if (mine && theirs && ReadOnlyHostFile(*mine) && !ReadOnlyHostFile(*theirs)) {
            m_stream = stream;
            m_context->stream = m_stream.Get();
        }
    }
    if (startAnew) {
        StartAnew();
    } else if (!m_zip) {
        ReadZip();
    }
}

void TZipStreamArchive::UpdateTableKey() const
{
    if (m_realPath.empty()) return;
    TOpenZips& open = OpenZips();
    const std::lock_guard lock(open.mutex);
    for (TOpenZip& entry : open.zips) {
        if (entry.address != this) continue;
        entry.device = m_identity.device;
        entry.inode = m_identity.inode;
    }
}

void TZipStreamArchive::Close()
{
    if (m_zip) zip_discard(m_zip);
    m_zip = nullptr;
    m_directory = {};
    m_directoryError.clear();
    m_marks.clear();
    m_entries.clear();
    m_refs.clear();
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

bool TZipStreamArchive::Saving() const
{
    const TLock lock(*this);
    return m_saving;
}

std::u16string TZipStreamArchive::ZipName() const
{
    return m_hostFile ? static_cast<TFileStream*>(m_stream.Get())->FileName() : m_name;
}

void TZipStreamArchive::Load()
{
    const TLock lock(*this);
    RefuseWhileSaving();
    if (m_zip) {
        SaveChanges();
        // Kept for their owners after a failed save: the zip stays as read.
        if (HasChanges()) return;
    }
    ReadZip();
}

void TZipStreamArchive::StartAnew()
{
    const TLock lock(*this);
    RefuseWhileSaving();
    // What is held goes into the file first; what another context holds
    // and could not save is not dropped behind its back.
    if (m_zip) SaveChanges();
    if (m_zip && HasChanges())
        throw EArchiveException(u"The zip file \"" + ZipName() +
                                u"\" holds changes of another script context that could not be saved: it is not made "
                                u"anew before they are");
    m_startAnew = true;
    m_anewBy = CurrentChangeOwner();
    ReadZip();
    NoteChange();
}

bool TZipStreamArchive::ReadOnlyFile() const
{
    const TLock lock(*this);
    return m_hostFile && ReadOnlyHostFile(*m_stream);
}

bool TZipStreamArchive::Holding() const
{
    if (!m_holdChanges || !m_hostFile || weak_from_this().expired()) return false;
    return !ReadOnlyHostFile(*m_stream);
}

bool TZipStreamArchive::HasChanges() const
{
    const TLock lock(*this);
    return m_startAnew || m_held.LiveBytes() > 0 ||
           std::any_of(m_marks.begin(), m_marks.end(), [](const TMark& mark) { return mark.deleted; });
}

bool TZipStreamArchive::HoldsChangesFor(dev_t device, ino_t inode) const
{
    const std::lock_guard lock(m_ownersMutex);
    return m_registered && m_identity.device == device && m_identity.inode == inode;
}

bool TZipStreamArchive::HoldsChangesOf(TChangeOwner owner) const
{
    const std::lock_guard lock(m_ownersMutex);
    return m_registered && Contains(m_owners, owner);
}

void TZipStreamArchive::NoteChange()
{
    UpdateOwners();
}

void TZipStreamArchive::UpdateOwners()
{
    std::vector<TChangeOwner> owners;
    const auto note = [&owners](TChangeOwner owner) {
        if (!Contains(owners, owner)) owners.push_back(owner);
    };
    if (m_startAnew) note(m_anewBy);
    for (const TMark& mark : m_marks)
        if (mark.deleted) note(mark.by);
    // An entry that another owner replaced is still its owner's: it comes
    // back when the other's changes are dropped.
    for (const THeldZipEntry& entry : m_held.Entries()) {
        if (entry.dropped || (entry.deleted && entry.deletedBy == entry.owner)) continue;
        note(entry.owner);
        if (entry.deleted) note(entry.deletedBy);
    }
    const bool register_ = !owners.empty() && Holding();
    bool changed = false;
    {
        const std::lock_guard lock(m_ownersMutex);
        m_owners = std::move(owners);
        changed = register_ != m_registered;
        m_registered = register_;
    }
    if (!changed) return;
    if (register_) {
        RegisterHeldFileChanges(shared_from_this());
    } else {
        UnregisterHeldFileChanges(*this);
    }
}

void TZipStreamArchive::ReadZip(bool keepHeld)
{
    Close();
    ++m_generation;
    if (!keepHeld) m_held.Clear();
    // The file as it is read, for the check before a save.
    m_hostFile = false;
    struct stat st {};
    if (HostFile(m_stream.Get(), st)) {
        m_hostFile = true;
        const std::int64_t allocated = static_cast<std::int64_t>(st.st_blocks) * 512;
        const std::lock_guard lock(m_ownersMutex);
        m_identity = {st.st_dev,
                      st.st_ino,
                      static_cast<std::int64_t>(st.st_size),
                      std::min<std::int64_t>(st.st_size, allocated),
                      Nanoseconds(st.st_mtim),
                      Nanoseconds(st.st_ctim)};
    }
    UpdateTableKey();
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
        UpdateOwners();
        RaiseZipError(text);
    }
    zip_error_fini(&error);
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    m_marks.assign(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)), TMark{});
    // The records as they stand, for the saves and for names that libzip
    // shows changed.
    try {
        if (!m_startAnew) m_directory = ReadZipDirectory(*m_stream, m_startPosition);
        if (m_directory.records.size() != m_marks.size())
            m_directoryError = u"The zip cannot be saved: its central directory holds " +
                               UIntToStr(m_directory.records.size()) + u" records where libzip reads " +
                               UIntToStr(m_marks.size());
    } catch (const Exception& e) {
        m_directory = {};
        m_directoryError = e.Message();
    }
    if (keepHeld) {
        // An entry read that a live held one replaces stays replaced, by
        // the held one's owner.
        for (std::size_t i = 0; i < m_marks.size(); ++i) {
            const std::u16string name = EntryName(i);
            for (const THeldZipEntry& entry : m_held.Entries()) {
                if (entry.deleted || !ZipNamesMatch(Utf8ToUtf16(entry.name), name)) continue;
                m_marks[i] = {true, entry.owner};
                break;
            }
        }
    }
    Reindex();
    UpdateOwners();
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

std::u16string TZipStreamArchive::RefName(const TZipEntryRef& ref) const
{
    return ref.held ? Utf8ToUtf16(m_held.Entries()[ref.index].name) : EntryName(ref.index);
}

void TZipStreamArchive::Reindex()
{
    m_entries.clear();
    m_refs.clear();
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (m_marks[static_cast<std::size_t>(i)].deleted) continue;
        zip_stat_t st;
        if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        TZipItem item;
        item.Name = EntryName(static_cast<std::uint64_t>(i));
        item.CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? static_cast<std::int64_t>(st.comp_size) : 0;
        item.UncompressedSize = (st.valid & ZIP_STAT_SIZE) ? static_cast<std::int64_t>(st.size) : 0;
        item.Method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
        item.FileType = IsZipDirectoryName(item.Name) ? TFileType::ftDirectory : TFileType::ftFile;
        m_entries.push_back(std::move(item));
        m_refs.push_back({false, static_cast<std::size_t>(i)});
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
        m_refs.push_back({true, i});
    }
}

std::int32_t TZipStreamArchive::Count() const
{
    const TLock lock(*this);
    return static_cast<std::int32_t>(m_entries.size());
}

TZipItem TZipStreamArchive::Item(std::int32_t index) const
{
    const TLock lock(*this);
    if (index < 0 || index >= static_cast<std::int32_t>(m_entries.size()))
        throw EArchiveException(u"index out of bounds: " + IntToStr(index));
    return m_entries[static_cast<std::size_t>(index)];
}

TZipItemArray TZipStreamArchive::Items() const
{
    const TLock lock(*this);
    return m_entries;
}

std::int64_t TZipStreamArchive::ZipIndex(std::int32_t index) const
{
    return static_cast<std::int64_t>(m_refs[static_cast<std::size_t>(index)].index);
}

std::int32_t TZipStreamArchive::FindName(std::u16string_view name) const
{
    const TLock lock(*this);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].Name == name) return static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (ZipNamesMatch(m_entries[i].Name, name)) return static_cast<std::int32_t>(i);
    return -1;
}

bool TZipStreamArchive::ExtractToStream(std::u16string_view name, TStream& target, std::int64_t maxSize,
                                        const std::function<bool()>& stopRequested)
{
    const TLock lock(*this);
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
    const TZipEntryRef ref = m_refs[static_cast<std::size_t>(index)];
    if (ref.held) return m_held.Extract(ref.index, item, target, stopRequested);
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

TZipDeletion TZipStreamArchive::Find(std::u16string_view name, bool loose) const
{
    TZipDeletion deletion;
    deletion.generation = m_generation;
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].Name == name) deletion.entries.push_back(m_refs[i]);
    if (deletion.entries.empty() && loose) {
        const std::int32_t found = FindName(name);
        if (found >= 0) deletion.entries.push_back(m_refs[static_cast<std::size_t>(found)]);
    }
    return deletion;
}

TZipDeletion TZipStreamArchive::DeleteName(std::u16string_view name, bool loose)
{
    const auto keep = weak_from_this().lock();
    const TLock lock(*this);
    RefuseWhileSaving();
    Zip();
    TZipDeletion deletion = Find(name, loose);
    MarkDeleted(deletion, true);
    return deletion;
}

void TZipStreamArchive::Undelete(const TZipDeletion& deletion)
{
    const auto keep = weak_from_this().lock();
    const TLock lock(*this);
    RefuseWhileSaving();
    if (deletion.generation == m_generation) MarkDeleted(deletion, false);
}

void TZipStreamArchive::MarkDeleted(const TZipDeletion& deletion, bool deleted)
{
    if (deletion.Empty()) return;
    const TChangeOwner owner = CurrentChangeOwner();
    for (const TZipEntryRef& ref : deletion.entries) {
        if (ref.held) {
            m_held.MarkDeleted(ref.index, deleted, owner);
        } else {
            m_marks[ref.index] = {deleted, deleted ? owner : 0};
        }
    }
    Reindex();
    NoteChange();
}

void TZipStreamArchive::AddFromBytes(std::u16string_view name, const std::vector<std::uint8_t>& bytes)
{
    ReplaceEntry(name, false, bytes);
}

void TZipStreamArchive::ReplaceEntry(std::u16string_view name, bool loose, const std::vector<std::uint8_t>& bytes)
{
    const auto keep = weak_from_this().lock();
    const TLock lock(*this);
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
    // The entry is made first: when that fails, nothing is marked.
    const TChangeOwner owner = CurrentChangeOwner();
    const TZipDeletion replaced = Find(name, loose);
    {
        const auto memory = MakeZipDeflateMemory();
        m_held.Add(std::move(stored), bytes, *memory, owner);
    }
    for (const TZipEntryRef& ref : replaced.entries) {
        if (ref.held) {
            m_held.MarkDeleted(ref.index, true, owner);
        } else {
            m_marks[ref.index] = {true, owner};
        }
    }
    Reindex();
    NoteChange();
    // Held entries that reach what the zip takes on the disk are saved: a
    // zip that grows is rewritten each time it doubles.
    const std::int64_t threshold = m_startAnew ? 0 : std::min(m_identity.stored, kHeldCeiling);
    if (!holding || m_held.LiveBytes() >= threshold) SaveChanges();
}

void TZipStreamArchive::Save()
{
    const auto keep = weak_from_this().lock();
    const TLock lock(*this);
    RefuseWhileSaving();
    SaveChanges();
}

void TZipStreamArchive::SaveChanges()
{
    if (!m_zip || !HasChanges()) return;
    RefuseWhileSaving();
    try {
        WriteNewZip();
    } catch (Exception& e) {
        std::vector<TChangeOwner> owners;
        {
            const std::lock_guard lock(m_ownersMutex);
            owners = m_owners;
        }
        // A zip that saves at every add tells whoever added.
        std::vector<TChangeOwner> told = owners;
        if (Holding()) {
            const std::vector<TChangeOwner> callers = CallerOwners();
            std::erase_if(told, [&](TChangeOwner owner) { return !Contains(callers, owner); });
            if (told.empty()) {
                // Kept for their owners, whose next save tries again.
                m_pendingLines.push_back(u"ERROR: " + e.Message());
                return;
            }
        }
        // The owners told lose their changes; the zip is read again once no
        // change is left.
        if (Holding() && !dynamic_cast<const EZipFileChanged*>(&e))
            e.SetMessage(u"The changes held for the zip file \"" + ZipName() + u"\" were not saved: " + e.Message());
        try {
            if (told.size() == owners.size()) {
                m_startAnew = false;
                ReadZip();
            } else {
                DropChangesOf(told);
            }
        } catch (...) {
            // The failed save is the failure to report.
        }
        throw;
    }
}

void TZipStreamArchive::DropChangesOf(const std::vector<TChangeOwner>& owners)
{
    // Their entries go for good.
    const std::vector<THeldZipEntry>& held = m_held.Entries();
    for (std::size_t i = 0; i < held.size(); ++i)
        if (!held[i].dropped && Contains(owners, held[i].owner)) m_held.Drop(i);
    // What they deleted comes back, unless a newer live entry replaces it
    // (then it stays deleted, by that entry's owner).
    const auto newerMatch = [&](const std::u16string& name, std::size_t from) -> const THeldZipEntry* {
        for (std::size_t k = from; k < held.size(); ++k)
            if (!held[k].deleted && ZipNamesMatch(Utf8ToUtf16(held[k].name), name)) return &held[k];
        return nullptr;
    };
    for (std::size_t i = 0; i < m_marks.size(); ++i) {
        if (!m_marks[i].deleted || !Contains(owners, m_marks[i].by)) continue;
        const THeldZipEntry* newer = newerMatch(EntryName(i), 0);
        m_marks[i] = newer ? TMark{true, newer->owner} : TMark{};
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i].dropped || !held[i].deleted || !Contains(owners, held[i].deletedBy)) continue;
        const THeldZipEntry* newer = newerMatch(Utf8ToUtf16(held[i].name), i + 1);
        if (newer) {
            m_held.MarkDeleted(i, true, newer->owner);
        } else {
            m_held.MarkDeleted(i, false);
        }
    }
    // A start anew taken back: the zip as the file holds it again, under
    // the entries the others hold.
    if (m_startAnew && Contains(owners, m_anewBy)) {
        m_startAnew = false;
        ReadZip(true);
        return;
    }
    Reindex();
    UpdateOwners();
}

void TZipStreamArchive::SaveAtStop(std::vector<std::u16string>& logLines) noexcept
{
    try {
        const auto keep = weak_from_this().lock();
        const TLock lock(*this);
        if (m_saving || !m_zip || !HasChanges()) return;
        try {
            WriteNewZip();
        } catch (const std::exception& e) {
            logLines.push_back(u"ERROR: The changes held for the zip file \"" + ZipName() + u"\" were not saved: " +
                               Utf8ToUtf16(e.what()));
            m_startAnew = false;
            m_held.Clear();
            Close();
            UpdateOwners();
        }
    } catch (...) {
    }
}

void TZipStreamArchive::WriteNewZip()
{
    m_saving = true;
    struct TDone {
        bool& saving;
        ~TDone() { saving = false; }
    } done{m_saving};
    std::vector<bool> keep(m_marks.size());
    for (std::size_t i = 0; i < keep.size(); ++i)
        keep[i] = !m_marks[i].deleted;
    // A save that takes more than a second says how far it is, once a
    // second. The line goes to the log at once: a call that comes back
    // into this zip from the logging callback is refused meanwhile.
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
    if (progressLogged) m_pendingLines.push_back(u"saving zip \"" + zipName + u"\": done");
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
        throw EZipFileChanged(u"The zip file \"" + file.FileName() +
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
