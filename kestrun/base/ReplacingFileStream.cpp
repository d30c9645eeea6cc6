#include "base/ReplacingFileStream.h"

#include "base/Exceptions.h"
#include "base/HeldFileChanges.h"
#include "base/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kestrun {

namespace {

std::u16string Reason(int error)
{
    return Utf8ToUtf16(std::strerror(error));
}

// The file that a name leads to: a symbolic link (or a chain of them) is
// followed to its file, so that the link stays and its file is replaced. A
// link that leads nowhere is replaced itself, as is any other name.
std::string ResolvedTarget(const std::string& name)
{
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved) == nullptr) return name;
    return resolved;
}

} // namespace

TReplacingFileStream::TReplacingFileStream(const std::u16string& fileName)
    : m_fileName(fileName), m_target(ResolvedTarget(ToOsPath(fileName)))
{
    // Changes held for the file (a mounted zip) are saved before it is
    // replaced.
    SaveHeldChangesOfFile(m_target);
    struct stat st {};
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throw EFCreateError(u"Cannot create file \"" + fileName + u"\". " + Reason(EISDIR));
    // Beside the target, so that the rename stays on one file system; hidden
    // and marked, so that a temporary file left by a crash is recognisable.
    const auto slash = m_target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    std::vector<char> pattern(folder.begin(), folder.end());
    const std::string tail = "." + name + ".tmp-XXXXXX";
    pattern.insert(pattern.end(), tail.begin(), tail.end());
    pattern.push_back('\0');
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0) throw EFCreateError(u"Cannot create file \"" + fileName + u"\". " + Reason(errno));
    m_temporary = pattern.data();
    // The new file gets the old one's permissions, or those a new file gets.
    mode_t mode = 0;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(m_fd, mode);
}

TReplacingFileStream::~TReplacingFileStream()
{
    Discard();
}

void TReplacingFileStream::Discard() noexcept
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

std::int64_t TReplacingFileStream::Read(void* buffer, std::int64_t count)
{
    if (count <= 0 || m_fd < 0) return 0;
    std::int64_t done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::read(m_fd, out + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TReplacingFileStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0 || m_fd < 0) return 0;
    std::int64_t done = 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(m_fd, in + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Whatever the caller does next, this file never replaces the
            // target.
            m_writeError = n < 0 ? errno : ENOSPC;
            throw EWriteError(u"Cannot write file \"" + m_fileName + u"\". " + Reason(m_writeError));
        }
        done += n;
    }
    return done;
}

std::int64_t TReplacingFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    int whence = SEEK_SET;
    if (origin == TSeekOrigin::soCurrent) whence = SEEK_CUR;
    if (origin == TSeekOrigin::soEnd) whence = SEEK_END;
    const off_t r = m_fd < 0 ? -1 : ::lseek(m_fd, offset, whence);
    if (r < 0) throw EStreamError(u"Invalid stream position");
    return r;
}

void TReplacingFileStream::SetSize(std::int64_t newSize)
{
    if (newSize < 0 || m_fd < 0 || ::ftruncate(m_fd, newSize) != 0) {
        m_writeError = errno ? errno : EINVAL;
        throw EStreamError(u"Stream size can not be changed");
    }
    if (Position() > newSize) SetPosition(newSize);
}

void TReplacingFileStream::Commit()
{
    ::close(CommitKeepingHandle());
}

int TReplacingFileStream::CommitKeepingHandle()
{
    const auto fail = [this](int error) {
        Discard();
        return EWriteError(u"Cannot write file \"" + m_fileName + u"\". " + Reason(error));
    };
    if (m_fd < 0) throw fail(EBADF);
    if (m_writeError != 0) throw fail(m_writeError);
    if (::fsync(m_fd) != 0) throw fail(errno);
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) throw fail(errno);
    const int fd = m_fd;
    m_fd = -1;
    m_temporary.clear();
    return fd;
}

} // namespace kestrun
