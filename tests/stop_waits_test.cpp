// Waits that a stop request ends, seen from kestrun-run as a user runs it:
// a FIFO that nobody writes is refused by every command that reads a host
// file whole, a protocol receive with a long time-out and a serial write to
// a line that never takes a byte end soon after SIGINT or SIGTERM, with the
// command's "terminated" in the log and the library shut down. Each child is
// given a generous bound (3 s) and killed when it passes it.

#include "HostRun.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::THostChild;
using e2e::THostRun;

constexpr auto kStopBound = std::chrono::seconds(3);

fs::path FreshFolder(const std::string& name)
{
    const fs::path folder = fs::temp_directory_path() / ("stop_waits_test_" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Each command that reads a host file meets a FIFO that nobody writes (and
// /dev/zero, which never ends): it fails at once with what the file is,
// instead of waiting for a writer that never comes.
TEST(StopWaits, CommandsThatReadAFileRefuseAFifo)
{
    const fs::path folder = FreshFolder("fifo");
    const fs::path fifo = folder / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string f = fifo.string();
    const std::string refused = "Cannot open file \"" + f + "\". It is a FIFO, not a regular file";
    struct TCase {
        std::string script;
        std::string err; // standard error ends with it
    };
    const TCase cases[] = {
        {"fs file \"" + f + "\" read\n", refused + "\n"},
        {"fs file \"" + f + "\" read lines\n", refused + "\n"},
        {"hs from file \"" + f + "\"\n", refused + "\n"},
        {"run \"" + f + "\"\n", refused + "\n"},
        {"al mount \"zip\" \"z\" \"" + f + "\" \"read\"\n", refused + "\n"},
        {"fwCreator load hex file \"" + f + "\"\n", refused + "\n"},
        {"fs file \"/dev/zero\" read\n",
         "Cannot open file \"/dev/zero\". It is a character device, not a regular file\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.script);
        THostChild child({"-"}, c.script);
        const bool ended = child.EndsWithin(kStopBound);
        EXPECT_TRUE(ended);
        if (!ended) {
            // Let a reader that waits in open() go, so that the case ends.
            const int writer = open(f.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
            kill(child.Pid(), SIGKILL);
        }
        const THostRun got = child.Wait();
        EXPECT_EQ(got.status, 1);
        EXPECT_TRUE(got.err.ends_with(c.err)) << got.err;
    }
    fs::remove_all(folder);
}

struct TStopCase {
    std::string name;
    std::string command;
    std::string terminated; // the log shows it after the stop
};

// Runs the command in a child, signals it once it waits, and checks that it
// ends within the bound, stopped by the signal, with the command's
// "terminated" in the log and the library shut down.
// `waiting` says when the command has reached its wait (none: at once).
void StopsOnSignal(const TStopCase& c, int signal, const std::function<bool()>& waiting = {})
{
    SCOPED_TRACE(c.name + (signal == SIGINT ? " SIGINT" : " SIGTERM"));
    const fs::path folder = FreshFolder(c.name);
    const fs::path log = folder / "run.log";
    THostChild child({"--log", log.string(), "-"}, "print \"go\"\n" + c.command + "\n");
    ASSERT_TRUE(child.ReadUntil("go \n"));
    if (waiting) {
        ASSERT_TRUE(waiting());
    }
    // The command is in its wait by now (a line that takes nothing is full
    // within microseconds, a receive waits from its first slice).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(child.Pid(), signal);
    const bool ended = child.EndsWithin(kStopBound);
    EXPECT_TRUE(ended);
    if (!ended) kill(child.Pid(), SIGKILL);
    const THostRun got = child.Wait();
    EXPECT_EQ(got.status, 128 + signal);
    const std::string text = e2e::ReadFile(log);
    EXPECT_NE(text.find(c.terminated), std::string::npos) << text;
    EXPECT_NE(text.find("shutdown done\n"), std::string::npos) << text;
    fs::remove_all(folder);
}

// "pad ssp receive" with a time-out of days, and one of 15 s, against the
// simulated pad that sends nothing; a "wait" of ten minutes.
TEST(StopWaits, ASignalEndsAReceiveOrASleep)
{
    const TStopCase cases[] = {
        {"wait", "wait 600000", "wait: terminated"},
        {"receive_max", "pad ssp receive 2147483647", "[SspReceive] terminated"},
        {"receive_15s", "pad ssp receive 15000", "[SspReceive] terminated"},
    };
    for (const TStopCase& c : cases)
        for (const int signal : {SIGINT, SIGTERM})
            StopsOnSignal(c, signal);
}

// The far end of a pseudo-terminal that never reads: the line takes a few
// KiB and then nothing, and the throughput tests wait on it.
class TDeafLine {
public:
    TDeafLine()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
            ptsname_r(m_master, name, sizeof name) != 0)
            return;
        m_path = name;
    }
    ~TDeafLine()
    {
        if (m_master >= 0) close(m_master);
    }
    const std::string& Path() const { return m_path; }
    // Whether bytes came within 20 s (they are left unread).
    bool BytesCame() const
    {
        pollfd wait{m_master, POLLIN, 0};
        return poll(&wait, 1, 20000) == 1;
    }

private:
    int m_master = -1;
    std::string m_path;
};

// Each run gets a fresh line; "terminated" is the command's last line.
TEST(StopWaits, ASignalEndsASerialWriteThatTheLineDoesNotTake)
{
    const std::function<std::string(const std::string&)> commands[] = {
        [](const std::string& port) { return "pad com \"" + port + "\" test performance send 2000000000 64"; },
        [](const std::string& port) { return "test com \"" + port + "\" performance 2000000000 64"; },
    };
    for (const auto& command : commands)
        for (const int signal : {SIGINT, SIGTERM}) {
            TDeafLine line;
            ASSERT_FALSE(line.Path().empty());
            StopsOnSignal({"com", command(line.Path()), "terminated"}, signal, [&] { return line.BytesCame(); });
        }
}

} // namespace
