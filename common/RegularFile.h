#pragma once
// Opening a host file by its name only when it is a regular file. A FIFO
// would block the open until a writer (or reader) comes, and every read or
// write after it; a device such as /dev/zero never ends; a socket cannot be
// opened. The open itself therefore never waits (O_NONBLOCK), the kind is
// read from the open file (fstat, so no other file can take the name in
// between), and only then is the file used as usual, blocking again. The
// engine's file streams, its log file, kestrun-run's log and the stand-in
// libraries share this header, as they share FileReplacement.h: nothing
// throws, the callers turn the outcome into their own errors.

#include "FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace regular_file {

// The outcome of an open: the descriptor, or -1 with the error number (EISDIR
// for a folder) or the kind of node that was refused.
struct TOpened {
    int fd = -1;
    int error = 0;
    // Not 0 when the name leads to a node that is neither a regular file nor
    // a folder (its st_mode).
    mode_t refusedKind = 0;

    // Why the open failed: "It is a FIFO, not a regular file" for a refused
    // node, else the error's text.
    std::string Reason() const
    {
        return refusedKind != 0 ? file_replacement::NotRegularText(refusedKind) : std::strerror(error);
    }
};

// Opens `path` with `flags` (O_CREAT, O_TRUNC, O_APPEND as given; O_CLOEXEC
// is added) and `mode` for a new file, keeping it only when it is a regular
// file, or also a character device when `characterDevices` (a log that goes
// to /dev/null or a terminal: a write there never waits for another
// program). A FIFO opened for writing without a reader fails to open (ENXIO)
// and a socket cannot be opened at all: both are named as what they are.
// O_TRUNC waits until the file is known to be regular, so that a refused
// node is left as it was.
inline TOpened Open(const char* path, int flags, mode_t mode = 0666, bool characterDevices = false)
{
    TOpened opened;
    const bool truncate = (flags & O_TRUNC) != 0;
    const int fd = ::open(path, (flags & ~O_TRUNC) | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0) {
        opened.error = errno;
        struct stat st {};
        if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) opened.refusedKind = st.st_mode;
        return opened;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        opened.error = errno;
        ::close(fd);
        return opened;
    }
    if (characterDevices && S_ISCHR(st.st_mode)) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        opened.fd = fd;
        return opened;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) opened.error = EISDIR;
        else opened.refusedKind = st.st_mode;
        return opened;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (truncate && ::ftruncate(fd, 0) != 0) {
        opened.error = errno;
        ::close(fd);
        return opened;
    }
    opened.fd = fd;
    return opened;
}

} // namespace regular_file
