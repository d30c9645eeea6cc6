#include "base/ReplacingFileStream.h"

#include "base/Exceptions.h"
#include "base/HeldFileChanges.h"
#include "base/Text.h"

#include "FileReplacement.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrun {

namespace {

std::u16string Reason(int error)
{
    return Utf8ToUtf16(std::strerror(error));
}

} // namespace

TReplacingFileStream::TReplacingFileStream(const std::u16string& fileName) : m_fileName(fileName)
{
    const std::string path = ToOsPath(fileName);
    // Changes held for the file (a mounted zip) are saved before it is
    // replaced.
    SaveHeldChangesOfFile(path);
    file_replacement::TTemporaryFile made = file_replacement::MakeTemporaryFile(path);
    if (made.fd < 0) throw EFCreateError(u"Cannot create file \"" + fileName + u"\". " + Utf8ToUtf16(made.refusal));
    m_fd = made.fd;
    m_target = std::move(made.target);
    m_temporary = std::move(made.path);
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
    const std::string refusal = file_replacement::PutInPlace(m_temporary, m_target);
    if (!refusal.empty()) {
        Discard();
        throw EWriteError(u"Cannot write file \"" + m_fileName + u"\". " + Utf8ToUtf16(refusal));
    }
    const int fd = m_fd;
    m_fd = -1;
    m_temporary.clear();
    return fd;
}

} // namespace kestrun
