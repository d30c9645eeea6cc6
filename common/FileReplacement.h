#pragma once
// The rules by which a host file is written whole and anew: the bytes go to a
// temporary file beside the target, which is renamed onto the target once
// every byte is on the disk, so that a failure, a stop or a kill leaves the
// old file or the new one. The engine (base/ReplacingFileStream) and the
// image library (kiv_handler's replace_file) share no code at run time, so
// this header is compiled into both: one definition of the rules.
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
// - The rename needs the folder's write permission, which a plain write into
//   the file does not: a read-only folder, or a sticky folder (such as /tmp)
//   holding another user's file, is refused with a text that names the
//   folder.
// Nothing throws except allocation; the callers turn the texts into their
// own errors.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The text for a folder in which no temporary file could be made or renamed.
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

// A temporary file made for a target, or the reason none was.
struct TTemporaryFile {
    int fd = -1;         // open for reading and writing; -1 when refused
    std::string path;    // the temporary file's name
    std::string target;  // the name the rename replaces (links followed)
    std::string refusal; // why no file was made, when fd is -1
};

// Makes the temporary file for writing `name` anew, with the mode the
// replaced file has (or that a new file gets).
inline TTemporaryFile MakeTemporaryFile(const std::string& name)
{
    TTemporaryFile made;
    made.target = name;
    if (!FollowLinks(made.target)) {
        made.refusal = std::strerror(errno);
        return made;
    }
    struct stat st {};
    const bool exists = ::stat(made.target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        made.refusal = std::strerror(EISDIR);
        return made;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        made.refusal = NotRegularText(st.st_mode);
        return made;
    }
    const std::string folder = FolderOf(made.target);
    const std::size_t limit = NameLimit(folder);
    if (made.target.size() - folder.size() > limit) {
        made.refusal = std::strerror(ENAMETOOLONG);
        return made;
    }
    // In a sticky folder only the file's owner, the folder's owner or root
    // may rename onto a file: any other user's temporary file would stay.
    struct stat folderStatus {};
    const uid_t user = ::geteuid();
    if (exists && user != 0 && st.st_uid != user && ::stat(folder.empty() ? "." : folder.c_str(), &folderStatus) == 0 &&
        (folderStatus.st_mode & S_ISVTX) != 0 && folderStatus.st_uid != user) {
        made.refusal = FolderRefusalText(folder, EPERM) + " (the folder is sticky and the file is another user's)";
        return made;
    }
    std::string model = TemporaryModel(made.target, folder, limit);
    made.fd = ::mkostemp(model.data(), O_CLOEXEC);
    if (made.fd < 0) {
        const int error = errno;
        made.refusal = error == EACCES || error == EPERM ? FolderRefusalText(folder, error) : std::strerror(error);
        return made;
    }
    made.path = model;
    mode_t mode = 0;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(made.fd, mode);
    return made;
}

// Renames the temporary file onto its target; an empty text on success, else
// why it failed (the temporary file stays for the caller to remove).
inline std::string PutInPlace(const std::string& temporary, const std::string& target)
{
    if (::rename(temporary.c_str(), target.c_str()) == 0) return {};
    const int error = errno;
    if (error == EACCES || error == EPERM) return FolderRefusalText(FolderOf(target), error);
    return std::strerror(error);
}

} // namespace file_replacement
