#pragma once
// One output of kestrun-run (standard output, the log file, standard error)
// and the first failure to write it. A write or flush that fails is noted on
// whichever thread made it (the library logs on threads of its own, through
// the callback, where nothing may be thrown); the run tells it once at its
// end. After a failure nothing more is written to that output: what follows
// would be lost too. A pipe whose reader has gone (EPIPE) calls the output's
// hook once, on the thread that wrote: nothing will read what follows.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace host_output {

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
