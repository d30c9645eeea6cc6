#include "archive/ZipContent.h"

#include "UtfText.h"

#include "archive/WriteBackStream.h"

#include "base/Exceptions.h"
#include "base/ReplacingFileStream.h"
#include "base/Text.h"

#include "ShownText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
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

// The name with "/" for every "\", without a drive ("C:"), without the
// "/" in front and without its "." parts ("./a.zip" and "d/./a.zip" name
// "a.zip" and "d/a.zip", as they would on the disk).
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
    for (std::size_t at = 0; at < path.size();) {
        if (path.compare(at, 2, u"./") == 0) {
            path.erase(at, 2);
            while (at < path.size() && path[at] == u'/')
                path.erase(at, 1);
            continue;
        }
        const std::size_t slash = path.find(u'/', at);
        if (slash == std::u16string::npos) break;
        at = slash + 1;
    }
    return path;
}

} // namespace

std::u16string LooseZipName(std::u16string_view name)
{
    return AnsiUpperCase(PlainZipPath(name));
}

bool ZipNamesMatch(std::u16string_view a, std::u16string_view b)
{
    return AnsiSameText(PlainZipPath(a), PlainZipPath(b));
}

std::u16string ZipEntryName(std::u16string_view name)
{
    if (name.empty()) throw EArchiveException(u"zip item name \"\" is empty: an item needs a name");
    // The zip stores the name's UTF-8 byte for byte, as a host file name is
    // written: an unpaired surrogate has none (its U+FFFD would be the name
    // that holds U+FFFD), and zip readers end a name at a NUL.
    const std::u16string refusal =
        utf_text::UnwritableNameRefusal(name, u"item", u"an item in a zip", u"a name in zip readers");
    if (!refusal.empty()) throw EArchiveException(refusal);
    std::u16string entry = PlainZipPath(name);
    if (entry.empty())
        throw EArchiveException(u"zip item name \"" + std::u16string(name) +
                                u"\" has no name after its drive or leading \"/\"");
    // A zip's name field takes 65,535 bytes: a longer name is refused when
    // it is given, not at the save that would drop what is held with it.
    if (entry.size() > 0xffff / 3 && Utf16ToUtf8(entry).size() > 0xffff) {
        const std::u16string shown =
            name.size() > 64 ? std::u16string(name.substr(0, 64)) + u"..." : std::u16string(name);
        throw EArchiveException(u"The item name \"" + shown + u"\" (" +
                                IntToStr(static_cast<std::int64_t>(name.size())) +
                                u" characters) cannot name an item in a zip: it is longer than 65535 bytes");
    }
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
struct TZipContent::TSourceContext {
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
    void Replace(std::vector<std::uint8_t>&& bytes)
    {
        // A stream that holds the zip alone in memory takes the new one
        // over, and keeps the old one to put back, without a copy of either.
        auto* held = dynamic_cast<IWriteBackStream*>(stream);
        if (start == 0 && held && held->Exchange(bytes)) {
            try {
                FlushWriteBack(*stream);
            } catch (...) {
                try {
                    held->Exchange(bytes);
                } catch (...) {
                    // The first failure is the one to report.
                }
                throw;
            }
            return;
        }
        stream->SetPosition(start);
        const std::vector<std::uint8_t> old = stream->ReadAll();
        const auto put = [this](const std::vector<std::uint8_t>& zip) {
            stream->SetPosition(start);
            if (!zip.empty()) stream->WriteBuffer(zip.data(), static_cast<std::int64_t>(zip.size()));
            const std::int64_t end = start + static_cast<std::int64_t>(zip.size());
            if (stream->Size() != end) stream->SetSize(end);
        };
        try {
            put(bytes);
            // An item of another archive (a zip inside a zip) goes back
            // into that archive at once, with the save.
            FlushWriteBack(*stream);
        } catch (...) {
            try {
                put(old);
            } catch (...) {
                // The first failure is the one to report.
            }
            throw;
        }
    }
};

namespace {

using TContext = TZipContent::TSourceContext;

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

std::u16string MiB(std::uint64_t bytes)
{
    return UIntToStr((bytes + (1 << 19)) >> 20);
}

} // namespace

// ---- the content ----

bool ReadOnlyHostFile(const TStream& stream)
{
    const auto* file = dynamic_cast<const TFileStream*>(&stream);
    if (!file) return false;
    const int access = ::fcntl(file->Handle(), F_GETFL);
    return access >= 0 && (access & O_ACCMODE) == O_RDONLY;
}

std::string TZipContent::RealPath(const TFileStream& file)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(ToOsPath(file.FileName()).c_str(), nullptr),
                                                     &std::free);
    return real ? std::string(real.get()) : std::string();
}

TFileStream* TZipContent::HostFile(TStream* stream, struct stat& st)
{
    auto* file = dynamic_cast<TFileStream*>(stream);
    if (!file || ::fstat(file->Handle(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return file;
}

TZipContent::TZipContent(TSmartPointer<TStream> stream, std::u16string name)
    : m_stream(std::move(stream)), m_name(std::move(name)), m_context(std::make_unique<TSourceContext>())
{
    if (m_stream.IsNull()) throw EArgumentException(u"a zip archive needs a stream");
    m_startPosition = m_stream->Position();
    m_context->stream = m_stream.Get();
    m_context->start = m_startPosition;
    zip_error_init(&m_context->error);
}

TZipContent::~TZipContent()
{
    Close();
    zip_error_fini(&m_context->error);
}

void TZipContent::ReplaceStream(const TSmartPointer<TStream>& stream)
{
    m_stream = stream;
    m_context->stream = m_stream.Get();
}

std::u16string TZipContent::ZipName() const
{
    return m_hostFile ? static_cast<TFileStream*>(m_stream.Get())->FileName() : m_name;
}

void TZipContent::Close()
{
    if (m_zip) zip_discard(m_zip);
    m_zip = nullptr;
    m_directory = {};
    m_directoryError.clear();
    m_marks.clear();
    m_entries.clear();
    m_refs.clear();
    m_keys.clear();
    m_readItems.clear();
    m_readKeys.clear();
}

::zip* TZipContent::Zip()
{
    if (!m_zip) throw EArchiveException(u"The zip archive is not loaded");
    return m_zip;
}

void TZipContent::RaiseZipError(const std::u16string& what)
{
    if (m_context->failure) {
        std::exception_ptr failure = m_context->failure;
        m_context->failure = nullptr;
        std::rethrow_exception(failure);
    }
    throw EArchiveException(what);
}

bool TZipContent::HasChanges() const
{
    return m_startAnew || m_held.LiveBytes() > 0 || std::find(m_marks.begin(), m_marks.end(), true) != m_marks.end();
}

void TZipContent::BeginRead(bool spillBesideFile)
{
    Close();
    ++m_generation;
    m_held.Clear();
    m_heldKeys.clear();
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
    if (m_hostFile && spillBesideFile) {
        const auto& file = *static_cast<TFileStream*>(m_stream.Get());
        const std::string real = RealPath(file);
        m_held.SetSpillBeside(real.empty() ? ToOsPath(file.FileName()) : real);
    }
}

bool TZipContent::OpenZip(std::u16string& error)
{
    zip_error_fini(&m_context->error);
    zip_error_init(&m_context->error);
    m_context->failure = nullptr;
    m_context->empty = m_startAnew;
    zip_error_t zipError;
    zip_error_init(&zipError);
    zip_source_t* source = zip_source_function_create(&SourceCallback, m_context.get(), &zipError);
    if (!source) {
        const std::u16string text = ZipErrorText(&zipError);
        zip_error_fini(&zipError);
        throw EArchiveException(text);
    }
    m_zip = zip_open_from_source(source, 0, &zipError);
    if (!m_zip) {
        zip_source_free(source);
        const int code = zip_error_code_zip(&zipError);
        error = ZipErrorText(&zipError);
        zip_error_fini(&zipError);
        // libzip names neither the zip nor the record it stumbled on ("No
        // such file" for a size marked as held in a zip64 field that is
        // not there): the directory, read as it stands, tells the fault.
        if (code == ZIP_ER_INCONS || code == ZIP_ER_NOENT || code == ZIP_ER_MULTIDISK)
            error = DamagedText(DirectoryFault(code));
        return false;
    }
    zip_error_fini(&zipError);
    // The records as they stand, for the saves and for names that libzip
    // shows changed.
    const auto count = static_cast<std::uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(m_zip, 0), 0));
    try {
        if (!m_startAnew) m_directory = ReadZipDirectory(*m_stream, m_startPosition);
        if (m_directory.records.size() != count)
            m_directoryError = u"The zip cannot be saved: its central directory holds " +
                               UIntToStr(m_directory.records.size()) + u" records where libzip reads " +
                               UIntToStr(count);
    } catch (const Exception& e) {
        m_directory = {};
        m_directoryError = e.Message();
    }
    // Entries that share their data are refused before anything uses them.
    try {
        CheckZipEntriesApart(*m_stream, m_startPosition, m_directory);
    } catch (const EZipDamaged& e) {
        Close();
        error = DamagedText(e.Fault());
        return false;
    } catch (...) {
        Close();
        m_context->failure = std::current_exception();
        return false;
    }
    return true;
}

std::u16string TZipContent::DirectoryFault(int zipError) const
{
    try {
        const TZipDirectory directory = ReadZipDirectory(*m_stream, m_startPosition);
        CheckZipEntriesApart(*m_stream, m_startPosition, directory);
    } catch (const EZipDamaged& e) {
        return e.Fault();
    } catch (const Exception&) {
        // The stream's own failure is raised instead (RaiseZipError).
    }
    switch (zipError) {
    case ZIP_ER_NOENT:
        return u"a record marks a size or offset as held in a zip64 field, and has no zip64 field";
    case ZIP_ER_MULTIDISK:
        return u"it spans several disks";
    default:
        return u"libzip finds its directory inconsistent";
    }
}

std::u16string TZipContent::DamagedText(const std::u16string& fault) const
{
    const std::u16string name = ZipName();
    return (name.empty() ? u"The zip" : u"The zip file \"" + name + u"\"") + u" is damaged: " + fault;
}

void TZipContent::FinishRead()
{
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    const std::size_t entries = static_cast<std::size_t>(std::max<zip_int64_t>(count, 0));
    m_marks.assign(entries, false);
    // Each entry is listed, and its loose form made, once per read.
    m_readItems.assign(entries, std::nullopt);
    m_readKeys.assign(entries, std::u16string());
    for (std::size_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        TZipItem item;
        item.Name = EntryName(static_cast<std::uint64_t>(i));
        item.CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? static_cast<std::int64_t>(st.comp_size) : 0;
        item.UncompressedSize = (st.valid & ZIP_STAT_SIZE) ? static_cast<std::int64_t>(st.size) : 0;
        item.Method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
        item.FileType = IsZipDirectoryName(item.Name) ? TFileType::ftDirectory : TFileType::ftFile;
        m_readKeys[i] = LooseZipName(item.Name);
        m_readItems[i] = std::move(item);
    }
    Reindex();
}

// libzip shows a NUL in a name as a space. Where it took the name's bytes
// as they stand (ASCII or UTF-8), the name keeps its NUL.
std::u16string TZipContent::EntryName(std::uint64_t index) const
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

void TZipContent::Reindex()
{
    m_entries.clear();
    m_refs.clear();
    m_keys.clear();
    for (std::size_t i = 0; i < m_readItems.size(); ++i) {
        if (m_marks[i] || !m_readItems[i]) continue;
        m_entries.push_back(*m_readItems[i]);
        m_refs.push_back({false, static_cast<std::uint64_t>(i)});
        m_keys.push_back(&m_readKeys[i]);
    }
    const std::vector<THeldZipEntry>& held = m_held.Entries();
    // Made at each add; made again should an entry have come another way.
    if (m_heldKeys.size() != held.size()) {
        m_heldKeys.clear();
        for (const THeldZipEntry& entry : held)
            m_heldKeys.push_back(LooseZipName(Utf8ToUtf16(entry.name)));
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i].deleted) continue;
        TZipItem item;
        item.Name = Utf8ToUtf16(held[i].name);
        item.CompressedSize = static_cast<std::int64_t>(held[i].compressedSize);
        item.UncompressedSize = static_cast<std::int64_t>(held[i].size);
        item.Method = held[i].method;
        item.FileType = IsZipDirectoryName(item.Name) ? TFileType::ftDirectory : TFileType::ftFile;
        m_entries.push_back(std::move(item));
        m_refs.push_back({true, held[i].id});
        m_keys.push_back(&m_heldKeys[i]);
    }
}

TZipItem TZipContent::Item(std::int32_t index) const
{
    if (index < 0 || index >= static_cast<std::int32_t>(m_entries.size()))
        throw EArchiveException(u"index out of bounds: " + IntToStr(index));
    return m_entries[static_cast<std::size_t>(index)];
}

std::int64_t TZipContent::ZipIndex(std::int32_t index) const
{
    return static_cast<std::int64_t>(m_refs[static_cast<std::size_t>(index)].index);
}

std::int32_t TZipContent::FindName(std::u16string_view name, bool loose) const
{
    // The last of each kind: a write puts the entry it replaces at the end,
    // where the name that found it finds it again.
    for (std::size_t i = m_entries.size(); i-- > 0;)
        if (m_entries[i].Name == name) return static_cast<std::int32_t>(i);
    if (!loose) return -1;
    const std::u16string key = LooseZipName(name);
    for (std::size_t i = m_keys.size(); i-- > 0;)
        if (*m_keys[i] == key) return static_cast<std::int32_t>(i);
    return -1;
}

bool TZipContent::ExtractToStream(std::u16string_view name, TStream& target, std::int64_t maxSize,
                                  const std::function<bool()>& stopRequested)
{
    Zip();
    const std::int32_t index = FindName(name);
    if (index < 0) throw EArchiveException(u"File not found: " + shown_text::Shown(name));
    // The sizes a zip declares cost nothing to forge: a few kilobytes may
    // inflate to gigabytes.
    const TZipItem& entry = m_entries[static_cast<std::size_t>(index)];
    const std::int64_t declared = entry.UncompressedSize;
    const std::u16string quoted = u"\"" + entry.Name + u"\"";
    CheckHeldItemSize<EArchiveException>(u"The zip item " + quoted, declared, maxSize);
    const std::u16string item = u"zip item " + quoted;
    const TZipEntryRef ref = m_refs[static_cast<std::size_t>(index)];
    if (ref.held) return m_held.Extract(m_held.IndexOf(ref.index), item, target, stopRequested);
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

void TZipContent::CheckReadable(std::int32_t index, const std::u16string& item) const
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

TZipTarget TZipContent::Target(std::u16string_view name, bool loose) const
{
    TZipTarget target;
    const std::int32_t found = FindName(name, loose);
    if (found < 0) {
        target.stored = ZipEntryName(name);
        return target;
    }
    target.stored = m_entries[static_cast<std::size_t>(found)].Name;
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].Name == target.stored) target.replaced.entries.push_back(m_refs[i]);
    return target;
}

void TZipContent::CheckDirectory() const
{
    if (!m_startAnew && !m_directoryError.empty()) throw EArchiveException(m_directoryError);
}

void TZipContent::MarkDeleted(const TZipDeletion& deletion, bool deleted)
{
    for (const TZipEntryRef& ref : deletion.entries) {
        if (ref.held) {
            m_held.MarkDeleted(ref.index, deleted);
        } else {
            m_marks[static_cast<std::size_t>(ref.index)] = deleted;
        }
    }
    Reindex();
}

void TZipContent::CompactHeldIfWorthIt()
{
    // Rewrites of an entry leave dead records behind; the ids name the
    // records the compaction keeps as before.
    if (!m_held.CompactIfWorthIt()) return;
    m_heldKeys.clear();
    for (const THeldZipEntry& entry : m_held.Entries())
        m_heldKeys.push_back(LooseZipName(Utf8ToUtf16(entry.name)));
    Reindex();
}

void TZipContent::AddEntry(const std::u16string& stored, const std::vector<std::uint8_t>& bytes,
                           const TZipDeletion& replaced, bool deflate)
{
    // The entry is made first: when that fails, nothing is marked.
    {
        const auto memory = MakeZipDeflateMemory();
        std::u16string key = LooseZipName(stored);
        m_held.Add(Utf16ToUtf8(stored), bytes, *memory, deflate);
        m_heldKeys.push_back(std::move(key));
    }
    for (const TZipEntryRef& ref : replaced.entries) {
        if (ref.held) {
            m_held.MarkDeleted(ref.index, true);
        } else {
            m_marks[static_cast<std::size_t>(ref.index)] = true;
        }
    }
    Reindex();
}

void TZipContent::Discard()
{
    m_startAnew = false;
    m_held.Clear();
    m_heldKeys.clear();
    Close();
}

bool TZipContent::WriteNewZip(const TLoggerPtr& logger, TOldFile& oldFile)
{
    oldFile = {};
    std::vector<bool> keep = m_marks;
    keep.flip();
    // A save that takes more than a second says how far it is, once a
    // second. The line goes to the log at once: a call that comes back
    // into this zip from the logging callback is refused meanwhile.
    using TClock = std::chrono::steady_clock;
    const TClock::time_point started = TClock::now();
    TClock::time_point logged = started;
    bool progressLogged = false;
    const std::u16string zipName = ZipName();
    const TZipSaveProgress progress = [&](std::uint64_t done, std::uint64_t total) {
        if (!logger) return;
        const TClock::time_point now = TClock::now();
        if (now - logged < std::chrono::seconds(1)) return;
        logged = now;
        progressLogged = true;
        logger->PrintLn(u"saving zip \"" + zipName + u"\": " + MiB(done) + u" of " + MiB(total) + u" MiB");
    };
    CheckDirectory();
    if (!ReplaceHostFile(keep, progress, oldFile)) {
        // Room for the whole new zip at once: what the old one takes, the
        // held records and their central records.
        std::int64_t room = std::max<std::int64_t>(0, m_stream->Size() - m_startPosition) + 128;
        if (TStream* records = m_held.Records()) room += records->Size();
        for (const THeldZipEntry& entry : m_held.Entries())
            room += 64 + static_cast<std::int64_t>(entry.name.size());
        TMemoryStream zip;
        zip.Reserve(std::min(room, kMaxHeldItemSize));
        // A zip made anew with nothing in it is an empty zip, its end
        // record, as over a host file: zip readers open it. One whose last
        // entry went leaves the stream empty, which reads as an empty zip
        // here.
        WriteZip(*m_stream, m_startPosition, m_directory, keep, m_held.Entries(), m_held.Records(), zip, progress,
                 m_startAnew);
        m_context->Replace(zip.TakeBytes());
    }
    m_startAnew = false;
    return progressLogged;
}

bool TZipContent::FileAsRead() const
{
    const auto* file = dynamic_cast<const TFileStream*>(m_stream.Get());
    if (!m_hostFile || !file) return true;
    struct stat st {};
    if (::stat(ToOsPath(file->FileName()).c_str(), &st) != 0) return false;
    return st.st_dev == m_identity.device && st.st_ino == m_identity.inode &&
           static_cast<std::int64_t>(st.st_size) == m_identity.size && Nanoseconds(st.st_mtim) == m_identity.modified &&
           Nanoseconds(st.st_ctim) == m_identity.changed;
}

void TZipContent::AcceptChangeTime(std::int64_t changed)
{
    m_identity.changed = changed;
}

EZipFileChanged::EZipFileChanged(const std::u16string& zipName)
    : EArchiveException(u"The zip file \"" + zipName +
                        u"\" changed since it was mounted or last saved: it is left as it is, and the changes not "
                        u"yet saved are dropped"),
      m_zipName(zipName)
{
}

std::u16string EZipFileChanged::KeptText() const
{
    return u"The zip file \"" + m_zipName +
           u"\" changed since it was mounted or last saved: it is left as it is, and that context keeps its changes";
}

std::string TZipContent::CheckUnchanged(TFileStream& file) const
{
    // The file itself, not a link to it, is replaced; and only while its
    // name still leads to the file that was read, as it was read. The change
    // time tells a rewrite in place whose modification time was put back;
    // the holder moves the one it knows on past the library's own saves of
    // the file's other names (AcceptChangeTime).
    const std::string real = RealPath(file);
    struct stat named {};
    struct stat opened {};
    const bool same =
        !real.empty() && ::stat(real.c_str(), &named) == 0 && ::fstat(file.Handle(), &opened) == 0 &&
        named.st_dev == m_identity.device && named.st_ino == m_identity.inode && opened.st_dev == m_identity.device &&
        opened.st_ino == m_identity.inode && static_cast<std::int64_t>(opened.st_size) == m_identity.size &&
        Nanoseconds(opened.st_mtim) == m_identity.modified && Nanoseconds(opened.st_ctim) == m_identity.changed;
    if (!same) throw EZipFileChanged(file.FileName());
    return real;
}

bool TZipContent::ReplaceHostFile(const std::vector<bool>& keep, const TZipSaveProgress& progress, TOldFile& oldFile)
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
    const int handle = replacement.CommitKeepingHandle();
    // The rename took a name from the old file, which changed its change
    // time: when other names keep it (hard links), their holders hear of it.
    struct stat old {};
    if (::fstat(file->Handle(), &old) == 0 && old.st_nlink > 0)
        oldFile = {true, m_identity.device, m_identity.inode, m_identity.changed, Nanoseconds(old.st_ctim)};
    file->TakeHandle(handle);
    return true;
}

} // namespace kestrun
