#pragma once
// One output of kestrun-run (standard output, the log file, standard error)
// and the first failure to write it. A write or flush that fails is noted on
// whichever thread made it (the library logs on threads of its own, through
// the callback, where nothing may be thrown); the run tells it once at its
// end. After a failure nothing more is written to that output: what follows
// would be lost too. A pipe whose reader has gone (EPIPE) calls the output's
// hook once, on the thread that wrote: nothing will read what follows.
//
// A write into a pipe that nobody reads blocks, and a stop signal does not
// end that wait by itself (the handlers restart what they interrupt, so that
// the library's own file work goes on). The outputs are therefore written
// through OpenStopping: a write into anything but a regular file waits for
// room in steps, and once a stop was asked (StopAsked) it gives up on an
// output that takes nothing at once, failing as "Interrupted system call",
// so that the run ends as after any write error.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string_view>

namespace host_output {

// Set (from a signal handler: a lock-free store) once the run is asked to
// stop; from then on no output is waited for.
inline std::atomic<bool> g_stopAsked{false};

namespace detail {

struct TStoppingOutput {
    int fd;
    bool regular;
    bool owned; // closed with the stream
};

// Waits until the output takes bytes, in steps of 100 ms; false when a stop
// was asked and it takes none at once.
inline bool AwaitRoom(int fd)
{
    for (;;) {
        const bool stopping = g_stopAsked.load();
        pollfd watched{fd, POLLOUT, 0};
        const int ready = ::poll(&watched, 1, stopping ? 0 : 100);
        // Ready, or an error or a hang-up that the write itself tells.
        if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
        if (stopping) return false;
    }
}

inline ssize_t WriteStopping(void* cookie, const char* data, std::size_t size)
{
    const auto* out = static_cast<const TStoppingOutput*>(cookie);
    std::size_t done = 0;
    while (done < size) {
        if (!out->regular && !AwaitRoom(out->fd)) break;
        // A pipe with room takes up to PIPE_BUF bytes without blocking.
        const std::size_t piece = out->regular ? size - done : std::min<std::size_t>(size - done, PIPE_BUF);
        const ssize_t written = ::write(out->fd, data + done, piece);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<std::size_t>(written);
    }
    if (done < size && done == 0) {
        errno = EINTR;
        return -1;
    }
    return static_cast<ssize_t>(done);
}

inline int CloseStopping(void* cookie)
{
    const auto* out = static_cast<const TStoppingOutput*>(cookie);
    const int result = out->owned ? ::close(out->fd) : 0;
    delete out;
    return result;
}

} // namespace detail

// A stream that writes `fd` as described above (closing it with the stream
// when `owned`); null, with errno set, when none can be made.
inline std::FILE* OpenStopping(int fd, bool owned = true)
{
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    auto* out = new detail::TStoppingOutput{fd, regular, owned};
    const cookie_io_functions_t functions{nullptr, detail::WriteStopping, nullptr, detail::CloseStopping};
    std::FILE* file = ::fopencookie(out, "w", functions);
    if (!file) delete out;
    return file;
}

// Writes the whole text to `fd` as OpenStopping's streams do; false when it
// failed or gave up.
inline bool WriteAllStopping(int fd, std::string_view text)
{
    detail::TStoppingOutput out{fd, false, false};
    struct stat st {};
    out.regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (!text.empty()) {
        const ssize_t written = detail::WriteStopping(&out, text.data(), text.size());
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

class TWriteCheck {
public:
    explicit TWriteCheck(std::FILE* file) : m_file(file) {}

    // Set before the output is used; `gone` must be safe to call on any
    // thread.
    void OnReaderGone(void (*gone)()) { m_readerGone = gone; }

    std::FILE* File() const { return m_file; }

    void Write(std::string_view text)
    {
        if (!m_file || text.empty() || Failed()) return;
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size()) Note(errno);
    }

    void Flush()
    {
        if (!m_file || Failed()) return;
        errno = 0;
        if (std::fflush(m_file) != 0) Note(errno);
    }

    // Flushes, and notes a failure that the stream keeps from a write made
    // around this check (its error flag).
    void Check()
    {
        Flush();
        if (m_file && std::ferror(m_file)) Note(EIO);
    }

    // Checks and closes the file; the check is of no use afterwards but to
    // tell a failure.
    void Close()
    {
        if (!m_file) return;
        Check();
        errno = 0;
        if (std::fclose(m_file) != 0) Note(errno);
        m_file = nullptr;
    }

    // Keeps the first failure; an error number 0 (a failure that set none)
    // counts as an input/output error.
    void Note(int error)
    {
        int none = 0;
        if (m_error.compare_exchange_strong(none, error != 0 ? error : EIO) && error == EPIPE && m_readerGone)
            m_readerGone();
    }

    bool Failed() const { return m_error.load() != 0; }
    int Error() const { return m_error.load(); }

private:
    std::FILE* m_file;
    std::atomic<int> m_error{0};
    void (*m_readerGone)() = nullptr;
};

} // namespace host_output
