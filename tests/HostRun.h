#pragma once
// Runs kestrun-run as a child process, the way a user runs it from a shell:
// its standard output and standard error apart, its exit status, optionally
// a text on its standard input, another working folder and a standard output
// or standard error that cannot be written. A test that signals the child, or
// stops reading its output, starts a THostChild and drives it itself.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// Where the child's standard output goes.
enum class TChildOutput {
    pipe,       // a pipe that the test reads
    full,       // /dev/full: every write fails with ENOSPC
    closedPipe, // a pipe without a reader, SIGPIPE ignored: every write fails with EPIPE
    fullError,  // standard output a pipe, standard error /dev/full
    unread,     // a pipe that the test holds open and never reads: once full, a write blocks
};

struct THostRun {
    int status = -1; // the exit status; 128 + the signal when a signal ended it
    std::string out;
    std::string err;
};

class THostChild {
public:
    // Starts kestrun-run with `arguments` in `folder` ("" keeps the test's
    // folder), `input` on its standard input.
    THostChild(const std::vector<std::string>& arguments, const std::string& input = {}, const std::string& folder = {},
               TChildOutput output = TChildOutput::pipe)
    {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
        // A pipe whose one reader is gone before the child starts.
        if (output == TChildOutput::closedPipe) {
            close(out[0]);
            out[0] = -1;
        }
        const std::string program = std::string(KESTRUN_BIN_DIR) + "/kestrun-run";
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                if (fd >= 0) close(fd);
            if (output == TChildOutput::full || output == TChildOutput::fullError) {
                const int target = output == TChildOutput::full ? 1 : 2;
                const int full = open("/dev/full", O_WRONLY);
                if (full < 0 || dup2(full, target) != target) _exit(126);
                close(full);
            }
            // Ignored signals stay ignored across exec; otherwise the child
            // starts with SIGPIPE's default action, as from a shell, whatever
            // this process does with it.
            signal(SIGPIPE, output == TChildOutput::closedPipe ? SIG_IGN : SIG_DFL);
            if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        if (output == TChildOutput::unread) {
            m_unread = out[0];
            out[0] = -1;
        }
        m_out = out[0];
        m_err = err[0];
        // The input is small: it fits the pipe, and the child reads it whole.
        if (!input.empty()) {
            [[maybe_unused]] const ssize_t written = write(in[1], input.data(), input.size());
        }
        close(in[1]);
    }

    ~THostChild()
    {
        if (m_pid > 0 && !m_ended) {
            kill(m_pid, SIGKILL);
            Wait();
        }
        for (int fd : {m_out, m_err, m_unread})
            if (fd >= 0) close(fd);
    }

    pid_t Pid() const { return m_pid; }
    const std::string& Out() const { return m_result.out; }

    // Stops reading standard output and closes its pipe, as `| head -1`
    // does once it has its line: the child's next write there fails.
    void CloseOutput()
    {
        if (m_out >= 0) close(m_out);
        m_out = -1;
    }

    // Reads what the child wrote until standard output holds `text`, or
    // both pipes end. True when the text came.
    bool ReadUntil(const std::string& text)
    {
        while (m_result.out.find(text) == std::string::npos)
            if (!ReadSome(-1)) return false;
        return true;
    }

    // Reads until both pipes end, then reaps the child.
    THostRun Wait()
    {
        while (ReadSome(-1)) {}
        Reap(true);
        return m_result;
    }

    // Whether the child ended within `limit`; the pipes are read meanwhile.
    bool EndsWithin(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!m_ended) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (!ReadSome(static_cast<int>(std::min<long long>(left.count(), 20))))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Reap(false);
        }
        return true;
    }

private:
    // One read from whichever pipe has data; false when both have ended.
    bool ReadSome(int timeoutMs)
    {
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        int open = 0;
        for (auto& p : fds) {
            if (p.fd >= 0) ++open;
            else p.fd = -1;
        }
        if (open == 0) return false;
        if (poll(fds, 2, timeoutMs) <= 0) return true;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            int& fd = i == 0 ? m_out : m_err;
            if (n <= 0) {
                close(fd);
                fd = -1;
            } else {
                (i == 0 ? m_result.out : m_result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
        return m_out >= 0 || m_err >= 0;
    }

    void Reap(bool block)
    {
        if (m_ended || m_pid <= 0) return;
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, block ? 0 : WNOHANG);
        if (done != m_pid) return;
        m_ended = true;
        m_result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    int m_unread = -1; // the read end of standard output that nobody reads
    bool m_ended = false;
    THostRun m_result;
};

// kestrun-run run to its end.
inline THostRun RunHostChild(const std::vector<std::string>& arguments, const std::string& input = {},
                             const std::string& folder = {}, TChildOutput output = TChildOutput::pipe)
{
    THostChild child(arguments, input, folder, output);
    return child.Wait();
}

} // namespace e2e
