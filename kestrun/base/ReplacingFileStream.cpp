/*
 * Writes a file through a TReplacement, whose content takes the target's place when Commit
 * succeeds. Reads, seeks and size changes work directly on its descriptor, while writes go through
 * TReplacement itself. A failed write or size change is remembered in m_writeError, and a later
 * commit then gives the replacement up and throws.
 */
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

TReplacingFileStream::TReplacingFileStream(const std::u16string& fileName)
    : m_fileName(fileName), m_file(std::make_unique<file_replacement::TReplacement>(ToOsPath(fileName)))
{
    if (!m_file->Made())
        throw EFCreateError(u"Cannot create file \"" + fileName + u"\". " + Utf8ToUtf16(m_file->Refusal()));
}

// Defined here because unique_ptr needs the complete TReplacement type to delete it.
TReplacingFileStream::~TReplacingFileStream() = default;

int TReplacingFileStream::Handle() const
{
    return m_file->Handle();
}

void TReplacingFileStream::Discard() noexcept
{
    m_file->GiveUp();
}

std::int64_t TReplacingFileStream::Read(void* buffer, std::int64_t count)
{
    const int fd = m_file->Handle();
    if (count <= 0 || fd < 0) return 0;
    std::int64_t done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, static_cast<std::size_t>(count - done));
        // A signal interrupted the call before any data came, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both end the loop; the caller sees a short count.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TReplacingFileStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0 || m_file->Handle() < 0) return 0;
    if (const int error = m_file->Write(buffer, static_cast<std::size_t>(count)); error != 0) {
        // Whatever the caller does next, this file never replaces the
        // target.
        m_writeError = error;
        throw EWriteError(u"Cannot write file \"" + m_fileName + u"\". " + Reason(error));
    }
    return count;
}

std::int64_t TReplacingFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    int whence = SEEK_SET;
    if (origin == TSeekOrigin::soCurrent) whence = SEEK_CUR;
    if (origin == TSeekOrigin::soEnd) whence = SEEK_END;
    const int fd = m_file->Handle();
    const off_t r = fd < 0 ? -1 : ::lseek(fd, offset, whence);
    if (r < 0) throw EStreamError(u"Invalid stream position");
    return r;
}

void TReplacingFileStream::SetSize(std::int64_t newSize)
{
    const int fd = m_file->Handle();
    if (newSize < 0 || fd < 0 || ::ftruncate(fd, newSize) != 0) {
        // Must not be 0, because CommitKeepingHandle takes 0 to mean that nothing failed.
        m_writeError = errno ? errno : EINVAL;
        throw EStreamError(u"Stream size can not be changed");
    }
    // ftruncate leaves the file position alone. After shrinking from 100 to 40 bytes, a write at
    // 100 would leave a gap of zeros.
    if (Position() > newSize) SetPosition(newSize);
}

// If the commit throws, close is not reached.
void TReplacingFileStream::Commit()
{
    ::close(CommitKeepingHandle());
}

// On success the caller owns the returned descriptor and must close it, as Commit does. Earlier
// failures are checked first, so a damaged replacement does not reach the target.
int TReplacingFileStream::CommitKeepingHandle()
{
    // Gives the replacement up before the exception is built, so each refusal below leaves nothing
    // pending.
    const auto fail = [this](const std::u16string& reason) {
        Discard();
        return EWriteError(u"Cannot write file \"" + m_fileName + u"\". " + reason);
    };
    if (m_file->Handle() < 0) throw fail(Reason(EBADF));
    if (m_writeError != 0) throw fail(Reason(m_writeError));
    int fd = -1;
    const std::string failure = m_file->CommitKeepingHandle(fd);
    if (!failure.empty()) throw fail(Utf8ToUtf16(failure));
    // Comes after the failure check, so a replacement that did not happen is not announced.
    NoteHostFileReplaced(ToOsPath(m_fileName));
    return fd;
}

void RemoveLeftoverTemporaryFiles() noexcept
{
    // A null result means there is nothing to sweep.
    if (file_replacement::TLeftovers* kept = file_replacement::TLeftovers::Existing()) kept->SweepAll();
}

} // namespace kestrun
