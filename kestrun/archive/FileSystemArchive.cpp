#include "archive/FileSystemArchive.h"

#include "archive/WriteBackStream.h"
#include "base/HeldFileChanges.h"
#include "base/ReplacingFileStream.h"
#include "base/Text.h"

#include "FileReplacement.h"

#include "ShownText.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

namespace kestrun {

namespace {
std::u16string ToSlashes(std::u16string path)
{
    for (auto& c : path)
        if (c == u'\\') c = u'/';
    return path;
}

// The item for an existing path (links followed, as the system lists them),
// measured with the changes held for it saved.
bool StatItem(const std::string& osPath, const std::u16string& ownName, TArchiveItem& item, TLogger* logger)
{
    SaveHeldChangesOfFile(osPath, logger);
    struct stat st {};
    if (::stat(osPath.c_str(), &st) != 0 && ::lstat(osPath.c_str(), &st) != 0) return false;
    item.Name = ownName;
    item.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
    item.FileType = S_ISDIR(st.st_mode) ? TFileType::ftDirectory : TFileType::ftFile;
    return true;
}

struct TDirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Every entry of a folder, in the order the system returns them.
std::vector<std::string> ListFolder(const std::string& osFolder)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, TDirCloser> dir(::opendir(osFolder.empty() ? "." : osFolder.c_str()));
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get()))
        names.emplace_back(entry->d_name);
    return names;
}

bool HasWildcard(std::u16string_view name)
{
    return name.find_first_of(u"*?") != std::u16string_view::npos;
}

bool IsFolder(const std::u16string& path)
{
    struct stat st {};
    return ::stat(ToOsPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file opened with the changes held for it saved first.
TSmartPointer<TStream> OpenPath(const std::u16string& path, std::uint8_t mode, TLogger* logger)
{
    static constexpr TFileMode kModes[] = {TFileMode::fmOpenRead, TFileMode::fmOpenWrite, TFileMode::fmOpenReadWrite,
                                           TFileMode::fmCreate};
    SaveHeldChangesOfFile(ToOsPath(path), logger);
    return MakeSmart<TFileStream>(path, kModes[mode]);
}

// A host file written whole: the bytes go to a temporary file beside the
// target, and the flush renames it onto the target. Without a flush, or
// after Discard, the temporary file goes and the target keeps its content.
class TReplacingItemStream : public TStream, public IWriteBackStream {
public:
    // The changes held for the file are saved before it is replaced.
    TReplacingItemStream(const std::u16string& path, TLogger* logger) : m_file(HostFileAccess(path, logger)) {}

    std::int64_t Read(void* buffer, std::int64_t count) override { return m_file.Read(buffer, count); }
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        if (m_committed) throw EWriteError(u"Cannot write file \"" + m_file.FileName() + u"\". It is written");
        return m_file.Write(buffer, count);
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return m_file.Seek(offset, origin); }
    void SetSize(std::int64_t newSize) override { m_file.SetSize(newSize); }

    void FlushToDisk() override
    {
        if (m_committed) return;
        m_file.Commit();
        m_committed = true;
    }
    void Discard() override { m_file.Discard(); }

private:
    TReplacingFileStream m_file;
    bool m_committed = false;
};
} // namespace

TFileSystemArchive::TFileSystemArchive(TLoggerPtr logger, std::u16string rootDirectory)
    : TArchive(std::move(logger)), m_rootDirectory(std::move(rootDirectory)), m_currentDirectory(m_rootDirectory)
{
}

std::u16string TFileSystemArchive::ResolvePath(const std::u16string& name) const
{
    const std::u16string folder = ToSlashes(m_currentDirectory);
    // An empty name is the current folder itself, "./" in the working
    // folder: a path the system takes, so that every route names what it
    // looked for in texts of its own.
    if (name.empty()) return (folder.empty() ? u"." : folder) + (folder.ends_with(u'/') ? u"" : u"/");
    return MakeAbsolutePath(folder, ToSlashes(name));
}

std::u16string TFileSystemArchive::HostFileName(const std::u16string& name)
{
    return HostFileAccess(ResolvePath(name), Logger().Get());
}

void TFileSystemArchive::Reload()
{
    m_items.clear();
    const std::u16string folder = ToSlashes(m_currentDirectory);
    const std::string osFolder = ToOsPath(folder.empty() ? std::u16string(u".") : folder);
    for (const std::string& name : ListFolder(osFolder)) {
        TArchiveItem item;
        if (StatItem(osFolder + "/" + name, Utf8ToUtf16(name), item, Logger().Get()))
            m_items.push_back(std::move(item));
    }
    m_listed = true;
}

const TArchiveItemArray& TFileSystemArchive::Items()
{
    if (!m_listed) Reload();
    return m_items;
}

const TArchiveItem& TFileSystemArchive::ListedItem(std::int32_t index)
{
    const TArchiveItemArray& items = Items();
    if (index < 0 || static_cast<std::size_t>(index) >= items.size())
        throw EArchiveException(u"index out of bounds: " + IntToStr(index));
    return items[static_cast<std::size_t>(index)];
}

TArchiveItem TFileSystemArchive::ItemsRead(std::int32_t index)
{
    return ListedItem(index);
}

TArchiveItem TFileSystemArchive::ItemsRead(const std::u16string& name)
{
    const std::u16string full = ResolvePath(name);
    // The name as the system finds it, for the message; as resolved when
    // the process's current folder cannot be read.
    std::error_code noFolder;
    const std::filesystem::path absolute = std::filesystem::absolute(ToOsPath(full), noFolder);
    const std::u16string expanded = noFolder ? full : Utf8ToUtf16(absolute.lexically_normal().generic_string());
    TArchiveItem item;
    const std::size_t slash = full.rfind(u'/');
    const std::u16string ownName = slash == std::u16string::npos ? full : full.substr(slash + 1);
    if (HasWildcard(ownName)) {
        const std::u16string folder =
            slash == std::u16string::npos ? u"." : (slash == 0 ? u"/" : full.substr(0, slash));
        // "*.*" is the all-files pattern, dots or not.
        const std::string pattern = ownName == u"*.*" ? "*" : ToOsPath(ownName);
        const std::string osFolder = ToOsPath(folder);
        for (const std::string& entry : ListFolder(osFolder)) {
            if (::fnmatch(pattern.c_str(), entry.c_str(), 0) == 0 &&
                StatItem(osFolder + "/" + entry, Utf8ToUtf16(entry), item, Logger().Get()))
                return item;
        }
    } else if (!ownName.empty() && StatItem(ToOsPath(full), ownName, item, Logger().Get())) {
        return item;
    }
    throw EArchiveException(u"Could not find " + shown_text::Shown(expanded));
}

void TFileSystemArchive::SetCurrentDirectory(const std::u16string& value)
{
    m_currentDirectory = value;
    Reload();
}

void TFileSystemArchive::ChangeDirectory(const std::u16string& path)
{
    m_currentDirectory += path;
    Reload();
}

TSmartPointer<TStream> TFileSystemArchive::OpenItem(const std::u16string& name, std::uint8_t mode)
{
    CheckedOpenMode<Exception>(mode);
    if (name.size() < 2) throw Exception(u"p_name is unknown: \"" + name + u"\"");
    return OpenPath(ResolvePath(name), mode, Logger().Get());
}

TSmartPointer<TStream> TFileSystemArchive::CreateItem(const std::u16string& name)
{
    if (name.size() < 2) throw Exception(u"p_name is unknown: \"" + name + u"\"");
    return CreateReplacingHostFile(ResolvePath(name), Logger().Get());
}

TSmartPointer<TStream> CreateReplacingHostFile(const std::u16string& path, TLogger* logger)
{
    return MakeSmart<TReplacingItemStream>(path, logger);
}

bool TFileSystemArchive::ItemExists(const std::u16string& name)
{
    if (name.size() < 2) return false;
    // A name that no file can bear is refused, not told missing: its file
    // would be another name's.
    const std::u16string path = ResolvePath(name);
    ToOsPath(path);
    try {
        TFileStream file(path, TFileMode::fmOpenRead);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

TSmartPointer<TStream> TFileSystemArchive::OpenItemToReplace(const std::u16string& name,
                                                             const std::vector<std::uint8_t>& whenMissing)
{
    if (name.size() < 2) throw Exception(u"p_name is unknown: \"" + name + u"\"");
    const std::u16string path = ResolvePath(name);
    struct stat st {};
    const bool found = ::stat(ToOsPath(path).c_str(), &st) == 0;
    // A missing file is made the empty zip at once. A folder, a FIFO or a
    // device is refused by the same start, before anything opens it, as a
    // file that cannot be made anew: EFCreateError "Cannot create file ...
    // It is a FIFO, not a regular file" ("Is a directory" for a folder).
    if ((!found && errno == ENOENT) || (found && !S_ISREG(st.st_mode))) {
        TReplacingFileStream made(path);
        made.WriteBuffer(whenMissing);
        made.Commit();
    }
    return OpenPath(path, omReadWrite, Logger().Get());
}

TSmartPointer<TStream> TFileSystemArchive::OpenItem(std::int32_t index, std::uint8_t mode)
{
    const TArchiveItem& item = ListedItem(index);
    if (item.FileType != TFileType::ftFile) throw EArchiveException(u"Can not open a directory");
    CheckedOpenMode<Exception>(mode);
    // By its path in the current folder, so that a listed file with a
    // one-letter name opens too.
    return OpenPath(ResolvePath(item.Name), mode, Logger().Get());
}

void TFileSystemArchive::DeleteItem(std::int32_t index)
{
    const TArchiveItem item = ListedItem(index);
    if (item.FileType != TFileType::ftFile) throw EArchiveException(u"Can not delete a directory");
    DeleteItem(item.Name);
}

// Only a file or a link is deleted. A FIFO, a device node or a socket is
// refused with what it is, as reads and writes refuse it: its name is no
// file of the script's, and a node such as /dev/null is the system's. A
// link goes itself, whatever it leads to; what it leads to stays.
// What a mount holds for the file goes in first, as before any route that
// replaces it: the deletion is the later change, and nothing held is left
// to fail at a save over a file that is gone.
void TFileSystemArchive::DeleteItem(const std::u16string& name)
{
    const std::string path = ToOsPath(ResolvePath(name));
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
        throw EArchiveException(u"Could not delete " + shown_text::Shown(name) + u". " +
                                Utf8ToUtf16(file_replacement::NotRegularText(st.st_mode)));
    }
    SaveHeldChangesOfFile(path, Logger().Get());
    if (::unlink(path.c_str()) != 0) throw EArchiveException(u"Could not delete " + shown_text::Shown(name));
}

void TFileSystemArchive::DropWrittenItem(const std::u16string&) noexcept {}

bool TFileSystemArchive::DirectoryExists(const std::u16string& name)
{
    return IsFolder(ResolvePath(name));
}

void TFileSystemArchive::CreateFolder(const std::u16string& path)
{
    const std::u16string full = ResolvePath(path);
    if (IsFolder(full)) return;
    std::error_code ignored;
    std::filesystem::create_directories(ToOsPath(full), ignored);
    if (!IsFolder(full)) throw EArchiveException(u"Can not create folder: " + full);
}

} // namespace kestrun
