#pragma once
// The rules by which a host file is written whole and anew, and the one type
// that does it (TReplacement): the bytes go to a temporary file beside the
// target, which is flushed to the disk and renamed onto the target, so that
// a failure, a stop or a kill leaves the old file or the new one. The engine
// (base/ReplacingFileStream), the image library (kiv_handler's .kiv saves)
// and its pixel library (qel_cimg's PNG saves) share no code at run time, so
// this header is compiled into each: one definition of the rules.
//
// The rules:
// - A symbolic link stays a link: the name it leads to (through a chain of
//   links, relative ones read from the link's folder) is written, whether
//   that file exists or not, as opening the link for writing would.
// - Only a regular file is replaced. A FIFO, a device node or a socket is
//   refused ("It is a FIFO, not a regular file"), as reads refuse them: a
//   rename would put a regular file in the node's place. A folder is refused
//   as "Is a directory".
// - The temporary file is ".NAME.tmp-XXXXXX" (six random characters) in the
//   target's folder; a NAME too long for that is cut to the bytes that fit
//   the file system's name length, at a character's start.
// - A replaced file keeps its mode. A new file gets the mode that a file made
//   by open() with 0666 gets: the kernel applies the process's umask (or the
//   folder's default ACL). The umask is never set to be read: it belongs to
//   the whole process, and a host thread that made a file meanwhile would
//   get the wrong mode.
// - The rename needs the folder's write permission, which a plain write into
//   the file does not: a read-only folder, or a sticky folder (such as /tmp)
//   holding another user's file, is refused with a text that names the
//   folder.
// - A rename that fails after the temporary file was made (the folder lost
//   its write permission or became immutable meanwhile) is named as the
//   rename, with the temporary file's path. The temporary file is removed
//   then; when the folder refuses that too, the file is kept open
//   (TLeftovers), and the next replacement in that folder (the next save of
//   the same target among them) removes it first, as does the library's
//   stop where the library has one (the engine's Deinitialize), while its
//   name still leads to the file kept open. The open file keeps its inode:
//   a file that another program puts under the name once it was deleted
//   cannot get the same device and inode, and so is never taken for it.
// Nothing throws except allocation; the callers turn the texts into their
// own errors.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace file_replacement {

// What a path names when it is not a regular file, for a refusal's text.
inline const char* NodeKind(mode_t mode)
{
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

// "It is a FIFO, not a regular file" and the like.
inline std::string NotRegularText(mode_t mode)
{
    return std::string("It is ") + NodeKind(mode) + ", not a regular file";
}

// The folder part of a path with its "/" ("" for a bare name).
inline std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder as a user finds it: absolute where it exists.
inline std::string FolderText(const std::string& folder)
{
    char resolved[PATH_MAX];
    if (::realpath(folder.empty() ? "." : folder.c_str(), resolved) != nullptr) return resolved;
    return folder;
}

// The text for a folder in which no temporary file could be made.
inline std::string FolderRefusalText(const std::string& folder, int error)
{
    return "No temporary file could be made in the folder \"" + FolderText(folder) +
           "\" to replace it: " + std::strerror(error);
}

// The name a write of `name` goes to: links followed, dangling ones too.
// False (errno ELOOP) for a chain of more than 40 links.
inline bool FollowLinks(std::string& name)
{
    for (int hop = 0; hop <= 40; ++hop) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(name.c_str(), link.data(), link.size());
        if (n < 0) return true; // gone meanwhile: written as a new name
        link.resize(static_cast<std::size_t>(n));
        name = !link.empty() && link[0] == '/' ? link : FolderOf(name) + link;
    }
    errno = ELOOP;
    return false;
}

// The longest name the folder's file system takes.
inline std::size_t NameLimit(const std::string& folder)
{
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// The temporary name's model for `target` in `folder` (its folder part):
// ".NAME<tail>" (".NAME.tmp-XXXXXX" by default), NAME cut to what `limit`
// leaves room for.
inline std::string TemporaryModel(const std::string& target, const std::string& folder, std::size_t limit,
                                  const std::string& tail = ".tmp-XXXXXX")
{
    std::string name = target.substr(folder.size());
    const std::size_t room = limit - 1 - tail.size();
    if (name.size() > room) {
        std::size_t cut = room;
        // Not within a UTF-8 character: back to its first byte.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return folder + "." + name + tail;
}

// Puts six characters from A-Z, a-z and 0-9 in place of the "XXXXXX" that
// ends `model`. The kernel's random bytes when it gives them, else bytes
// mixed from the clock, the process and a count: a clash only makes the
// caller draw again.
inline void FillRandomTail(std::string& model)
{
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t kTail = 6;
    unsigned char bytes[kTail] = {};
    if (::getrandom(bytes, kTail, GRND_NONBLOCK) != static_cast<ssize_t>(kTail)) {
        static std::atomic<unsigned long long> count{0};
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mixed =
            static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(now.tv_sec) << 20) ^
            (static_cast<unsigned long long>(::getpid()) << 40) ^ (++count * 0x9E3779B97F4A7C15ULL);
        for (unsigned char& byte : bytes) {
            mixed = mixed * 6364136223846793005ULL + 1442695040888963407ULL;
            byte = static_cast<unsigned char>(mixed >> 56);
        }
    }
    if (model.size() < kTail) return;
    for (std::size_t i = 0; i < kTail; ++i)
        model[model.size() - kTail + i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
}

// The temporary files that this library made and could not remove (the
// folder refused the unlink), by folder as FolderText gives it. Each library
// that compiles this header keeps a record of its own (the engine, the
// image library and its pixel library export none of these symbols), which
// sweeps only the files that library made. Each file is kept open, and is
// removed only while its name leads to the open file (the same device and
// inode): while it is open its inode cannot go to another file, so a file
// that someone else made under the name once it was gone is never removed.
// At most kMaxKept files are kept open; a file past that is closed and left
// where it is, as a kill would leave it (it holds nothing anyone needs),
// since without its descriptor its name could lead to another file by the
// time it is swept. Its mutex is taken for the record alone (and the
// unlinks that it holds), never with another lock. It is made by the first
// file kept, so that a library that keeps none allocates nothing (also when
// it is unloaded), and it is never destroyed: a replacement given up in
// another static object's destructor may still use it.
class TLeftovers {
public:
    static TLeftovers& Get()
    {
        TLeftovers* record = Slot().load();
        if (record != nullptr) return *record;
        auto* made = new TLeftovers;
        if (Slot().compare_exchange_strong(record, made)) return *made;
        delete made;
        return *record;
    }
    // The record, or null while no file was kept.
    static TLeftovers* Existing() noexcept { return Slot().load(); }

    // At most this many files are kept open: their descriptors count
    // against the process's limit of open files.
    static constexpr std::size_t kMaxKept = 64;

    // Keeps a temporary file that could not be removed, with its open
    // descriptor, which the record closes.
    void Keep(const std::string& path, int fd) noexcept
    {
        try {
            const std::string folder = FolderText(FolderOf(path));
            const std::lock_guard<std::mutex> hold(m_lock);
            if (m_count < kMaxKept) {
                m_files[folder].push_back({path, fd});
                ++m_count;
                return;
            }
        } catch (...) {
            // No room to note it.
        }
        // It stays as if the process had been killed.
        ::close(fd);
    }

    // Removes what is kept for `folder` (a path's folder part) and forgets
    // what is gone; what the folder still refuses stays kept.
    void Sweep(const std::string& folder) noexcept
    {
        try {
            {
                const std::lock_guard<std::mutex> hold(m_lock);
                if (m_files.empty()) return;
            }
            const std::string key = FolderText(folder);
            const std::lock_guard<std::mutex> hold(m_lock);
            const auto found = m_files.find(key);
            if (found == m_files.end()) return;
            Settle(found->second);
            if (found->second.empty()) m_files.erase(found);
        } catch (...) {
            // Tried again by the next replacement in the folder.
        }
    }

    // Sweeps every folder: the library stops, and no later replacement of
    // its own may come to the folders it left files in.
    void SweepAll() noexcept
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        for (auto folder = m_files.begin(); folder != m_files.end();) {
            Settle(folder->second);
            folder = folder->second.empty() ? m_files.erase(folder) : std::next(folder);
        }
    }

private:
    struct TFile {
        std::string path;
        int fd;
    };

    // Removes the files whose names still lead to the files kept open, and
    // forgets (closes) those that are gone or are another file now; what
    // the folder refuses stays.
    void Settle(std::vector<TFile>& files) noexcept
    {
        std::erase_if(files, [this](const TFile& file) {
            if (!Settled(file)) return false;
            ::close(file.fd);
            --m_count;
            return true;
        });
    }
    static bool Settled(const TFile& file) noexcept
    {
        struct stat named {};
        struct stat kept {};
        if (::lstat(file.path.c_str(), &named) != 0) return errno == ENOENT || errno == ENOTDIR;
        if (::fstat(file.fd, &kept) != 0 || named.st_dev != kept.st_dev || named.st_ino != kept.st_ino) return true;
        return ::unlink(file.path.c_str()) == 0 || errno == ENOENT;
    }
    TLeftovers() = default;
    static std::atomic<TLeftovers*>& Slot() noexcept
    {
        static std::atomic<TLeftovers*> slot{nullptr};
        return slot;
    }

    std::mutex m_lock;
    std::map<std::string, std::vector<TFile>> m_files;
    // The descriptors kept open.
    std::size_t m_count = 0;
};

// A host file written anew. The constructor makes the temporary file beside
// the target (Made(), or Refusal() says why not); the caller writes into it
// through Write or Handle(); Commit flushes it to the disk and renames it
// onto the target. Given up (GiveUp, or the destructor without a Commit) or
// when the commit fails, the temporary file is closed and removed (or kept
// in TLeftovers for the next replacement in its folder when the folder
// refuses that), and the target stays as it was.
class TReplacement {
public:
    // Makes the temporary file for writing `name` anew, with the mode the
    // replaced file has (or that a new file gets).
    explicit TReplacement(const std::string& name) : m_target(name) { Make(); }
    ~TReplacement() { GiveUp(); }
    TReplacement(const TReplacement&) = delete;
    TReplacement& operator=(const TReplacement&) = delete;

    bool Made() const { return m_fd >= 0; }
    // Why no temporary file was made.
    const std::string& Refusal() const { return m_refusal; }
    // The temporary file, open for reading and writing; -1 when none was
    // made, after the commit and once given up.
    int Handle() const { return m_fd; }
    // The temporary file's name (empty when there is none) and the name the
    // rename replaces (links followed).
    const std::string& Path() const { return m_path; }
    const std::string& Target() const { return m_target; }

    // Writes all of `data` at the file's position: 0, or the error that
    // stopped it (ENOSPC for a write that took nothing). The file stays for
    // the caller to give up.
    int Write(const void* data, std::size_t size)
    {
        if (m_fd < 0) return EBADF;
        const auto* bytes = static_cast<const unsigned char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(m_fd, bytes, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : ENOSPC;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return 0;
    }

    // Flushes the bytes to the disk, closes the file and renames it onto the
    // target: an empty text on success, else why it failed (the temporary
    // file is then given up and the target keeps its old content).
    std::string Commit()
    {
        int handle = -1;
        return Finish(false, handle);
    }
    // Commit, but the file stays open: `handle` gets the descriptor of the
    // file now in the target's place, which the caller closes (-1 on
    // failure).
    std::string CommitKeepingHandle(int& handle) { return Finish(true, handle); }

    // Removes and closes the temporary file; nothing after a commit. A file
    // that the folder keeps stays open, left to the next replacement in the
    // folder, or to the library's stop (TLeftovers::SweepAll).
    void GiveUp() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        const bool kept = !m_path.empty() && ::unlink(m_path.c_str()) != 0 && errno != ENOENT;
        if (kept) {
            TLeftovers::Get().Keep(m_path, fd);
        } else if (fd >= 0) {
            ::close(fd);
        }
        m_path.clear();
    }

private:
    void Make()
    {
        if (!FollowLinks(m_target)) {
            m_refusal = std::strerror(errno);
            return;
        }
        struct stat st {};
        const bool exists = ::stat(m_target.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            m_refusal = std::strerror(EISDIR);
            return;
        }
        if (exists && !S_ISREG(st.st_mode)) {
            m_refusal = NotRegularText(st.st_mode);
            return;
        }
        const std::string folder = FolderOf(m_target);
        if (TLeftovers* kept = TLeftovers::Existing()) kept->Sweep(folder);
        const std::size_t limit = NameLimit(folder);
        if (m_target.size() - folder.size() > limit) {
            m_refusal = std::strerror(ENAMETOOLONG);
            return;
        }
        // In a sticky folder only the file's owner, the folder's owner or
        // root may rename onto a file: any other user's temporary file would
        // stay.
        struct stat folderStatus {};
        const uid_t user = ::geteuid();
        if (exists && user != 0 && st.st_uid != user &&
            ::stat(folder.empty() ? "." : folder.c_str(), &folderStatus) == 0 &&
            (folderStatus.st_mode & S_ISVTX) != 0 && folderStatus.st_uid != user) {
            m_refusal = FolderRefusalText(folder, EPERM) + " (the folder is sticky and the file is another user's)";
            return;
        }
        // Made with the replaced file's permissions, which the umask can
        // only narrow, so the file is never open to more users than the one
        // it replaces; the exact mode follows before any byte is written.
        const mode_t mode = exists ? (st.st_mode & 0777) : 0666;
        std::string model = TemporaryModel(m_target, folder, limit);
        int fd = -1;
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            FillRandomTail(model);
            fd = ::open(model.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            error = fd < 0 ? errno : 0;
        }
        if (fd < 0) {
            m_refusal = error == EACCES || error == EPERM ? FolderRefusalText(folder, error) : std::strerror(error);
            return;
        }
        m_fd = fd;
        m_path = model;
        if (exists) ::fchmod(m_fd, st.st_mode & 07777);
    }

    std::string Finish(bool keepHandle, int& handle)
    {
        handle = -1;
        if (m_fd < 0) return std::strerror(EBADF);
        const auto fail = [this](int error) {
            GiveUp();
            return std::string(std::strerror(error));
        };
        if (::fsync(m_fd) != 0) return fail(errno);
        // The file stays open until it is in the target's place: one that
        // the folder then will not let go is kept open (GiveUp).
        if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
            const int error = errno;
            std::string failure =
                "The temporary file \"" + m_path + "\" could not be renamed onto it: " + std::strerror(error);
            GiveUp();
            return failure;
        }
        m_path.clear();
        const int fd = m_fd;
        m_fd = -1;
        // The bytes are on the disk (fsync): a close cannot lose them.
        if (keepHandle) {
            handle = fd;
        } else {
            ::close(fd);
        }
        return {};
    }

    std::string m_target;
    std::string m_path;
    std::string m_refusal;
    int m_fd = -1;
};

} // namespace file_replacement
