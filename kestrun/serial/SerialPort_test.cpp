/*
 * Runs TSerialPort against pseudo-terminals: the port opens the slave side and the test plays the
 * remote device on the master. The cases cover raw settings and speed, the exclusive lock, error
 * messages, stalled writes and the reader thread. Writes are stalled by never reading the master,
 * so that the terminal's buffer fills up. The kernel's termios2 comes from asm/termbits.h here,
 * since it holds the speed as a plain number.
 */
#include "serial/SerialPort.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kestrun {
namespace {

// A pseudo-terminal: the test holds the master, the port opens the slave.
class TPty {
public:
    TPty()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        // ptsname returns a buffer that later calls reuse, so the name is copied into a string. If
        // a step fails, the name stays empty.
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) m_slave = ptsname(m_master);
    }
    ~TPty()
    {
        if (m_master >= 0) close(m_master);
    }
    int Master() const { return m_master; }
    // Widening character by character is enough, because the slave's path is plain ASCII.
    std::u16string Slave() const { return std::u16string(m_slave.begin(), m_slave.end()); }

    // Reads until `count` bytes came or nothing arrives for a second.
    std::vector<std::uint8_t> ReadMaster(std::size_t count) const
    {
        std::vector<std::uint8_t> bytes;
        while (bytes.size() < count) {
            pollfd wait{m_master, POLLIN, 0};
            if (poll(&wait, 1, 1000) <= 0) break;
            std::uint8_t buffer[4096];
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0) break;
            // A read may bring more than was asked for, and the surplus is kept, so comparing the
            // result also catches extra bytes.
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }

private:
    int m_master = -1;
    std::string m_slave;
};

TEST(SerialPort, WritesRawBytesAt256000Baud)
{
    TPty pty;
    ASSERT_GE(pty.Master(), 0);
    TSerialPort port;
    port.Open(pty.Slave(), 256000);
    ASSERT_TRUE(port.IsOpen());
    // Line ends, the erase and interrupt characters pass unchanged.
    const std::vector<std::uint8_t> sent = {0x0A, 0x0D, 0x03, 0x7F, 0x11, 0x13, 0x00, 0xFF, 0xAA, 0x55};
    // With output processing left on, the terminal would turn 0x0A into CR LF and the comparison
    // would fail.
    port.Write(sent.data(), sent.size());
    EXPECT_EQ(pty.ReadMaster(sent.size()), sent);

    struct termios2 settings {};
    // A second open works although the port holds its lock, because flock does not stop open
    // itself. It reads the settings as the kernel holds them.
    const int fd = open(port.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, TCGETS2, &settings), 0);
    EXPECT_EQ(settings.c_ospeed, 256000u);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    close(fd);
}

TEST(SerialPort, APortIsTakenWhileOpen)
{
    TPty pty;
    TSerialPort first;
    first.Open(pty.Slave(), 115200);
    TSerialPort second;
    // Both ports live in one process, yet the lock refuses the second: flock belongs to the
    // separate open, not to the process.
    EXPECT_THROW(second.Open(pty.Slave(), 115200), ESerialPortException);
    first.Close();
    EXPECT_NO_THROW(second.Open(pty.Slave(), 115200));
}

TEST(SerialPort, NamesAndFailures)
{
    EXPECT_EQ(TSerialPort::DevicePath(u"ttyS0"), "/dev/ttyS0");
    EXPECT_EQ(TSerialPort::DevicePath(u"/dev/pts/3"), "/dev/pts/3");
    TSerialPort port;
    try {
        port.Open(u"/nonexistent/tty", 256000);
        ADD_FAILURE();
    } catch (const ESerialPortException& e) {
        EXPECT_EQ(e.Message(), u"cannot open serial port /nonexistent/tty: No such file or directory");
    }
    const std::uint8_t byte = 0;
    // The failed Open left the port closed, so Write raises before it touches the data.
    EXPECT_THROW(port.Write(&byte, 1), ESerialPortException);
}

// Nobody reads the other end: the write gives up after its time-out.
TEST(SerialPort, AWriteNobodyTakesTimesOut)
{
    TPty pty;
    TSerialPort port;
    port.Open(pty.Slave(), 256000);
    // 1 MiB is far more than the terminal buffers. The first bytes go through, then the line
    // stalls and the 100 ms run from the last byte taken.
    const std::vector<std::uint8_t> block(1 << 20, 0x42);
    EXPECT_THROW(port.Write(block.data(), block.size(), 100), ESerialPortException);
}

// A stop request ends a write that waits for a line that takes nothing,
// long before its time-out; the stop is asked while the write waits.
TEST(SerialPort, AStopRequestEndsAWaitingWrite)
{
    TPty pty;
    TSerialPort port;
    port.Open(pty.Slave(), 256000);
    const std::vector<std::uint8_t> block(1 << 20, 0x42);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    // Starts as true so that the check below passes only if Write really returned false.
    bool written = true;
    // The stop request answers false until about 300 ms have passed, then true at the next check,
    // well before the 20 s limit would raise.
    EXPECT_NO_THROW(written = port.Write(block.data(), block.size(), 20000, [&] { return stop.load(); }));
    stopper.join();
    EXPECT_FALSE(written);
    // A write without a stop request still takes every byte.
    const std::uint8_t bytes[] = {1, 2, 3};
    TPty other;
    port.Open(other.Slave(), 256000);
    EXPECT_TRUE(port.Write(bytes, sizeof bytes, 1000, [] { return false; }));
    EXPECT_EQ(other.ReadMaster(3), std::vector<std::uint8_t>(bytes, bytes + 3));
}

TEST(SerialPort, TheReaderPassesReceivedBytes)
{
    TPty pty;
    TSerialPort port;
    std::mutex lock;
    std::vector<std::uint8_t> received;
    // Set while the port is still closed, so it is Open that starts the reader.
    port.SetReceiveHandler([&](TSerialPort& p, std::size_t count) {
        std::vector<std::uint8_t> bytes(count);
        // Read may return fewer bytes than announced; the resize drops the unused tail.
        bytes.resize(p.Read(bytes.data(), count));
        const std::lock_guard guard(lock);
        received.insert(received.end(), bytes.begin(), bytes.end());
    });
    port.Open(pty.Slave(), 256000);
    const std::uint8_t sent[] = {1, 2, 3, 0x0A, 5};
    ASSERT_EQ(write(pty.Master(), sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
    // Waits at most about 2 s (200 times 10 ms), since the bytes may arrive in several calls.
    for (int i = 0; i < 200; ++i) {
        {
            const std::lock_guard guard(lock);
            if (received.size() >= sizeof sent) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Close joins the reader, so `received` can be read below without the lock.
    port.Close();
    EXPECT_EQ(received, std::vector<std::uint8_t>(sent, sent + sizeof sent));
}

} // namespace
} // namespace kestrun
