/*
 * Drives a serial port through a non-blocking descriptor, with poll doing the waiting. Open locks
 * and configures the line and stores the descriptor only once everything has succeeded; then it
 * starts the reader thread if a handler is set. The reader polls for input and calls the handler
 * under m_handlerLock, and the handler fetches the bytes with Read. Close joins the reader before
 * it closes the descriptor, because the loop uses m_fd without a lock.
 */
#include "serial/SerialPort.h"

#include "base/Text.h"

#include "ShownText.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace kestrun {

namespace {

std::u16string Reason(int error)
{
    return Utf8ToUtf16(std::strerror(error));
}

// The POSIX speed constant of a rate, or B0 when it has none.
speed_t PosixSpeed(std::uint32_t baudRate)
{
    switch (baudRate) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return B0;
    }
}

} // namespace

TSerialPort::~TSerialPort()
{
    // Close also joins the reader; destroying a std::thread that is still joinable would terminate
    // the program.
    Close();
}

std::string TSerialPort::DevicePath(const std::u16string& name)
{
    const std::string path = ToOsPath(name);
    return path.find('/') == std::string::npos ? "/dev/" + path : path;
}

void TSerialPort::Open(const std::u16string& name, std::uint32_t baudRate)
{
    Close();
    const std::string path = DevicePath(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ESerialPortException(u"cannot open serial port " + shown_text::Shown(name) + u": " + Reason(errno));
    const auto fail = [&](const char16_t* what) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw ESerialPortException(std::u16string(what) + name + u": " + Reason(error));
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) fail(u"cannot open serial port ");
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) fail(u"cannot set up serial port ");
    // Raw bytes both ways: no echo, no line editing, no CR/LF translation.
    ::cfmakeraw(&settings);
    // CSIZE is a field of several bits, so it is cleared here before CS8 is set. CLOCAL below
    // makes the line ignore the modem control signals.
    settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    const speed_t speed = PosixSpeed(baudRate);
    if (speed != B0) ::cfsetspeed(&settings, speed);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) fail(u"cannot set up serial port ");
    // This has to follow tcsetattr: SetSerialPortSpeed reads the settings back and changes only
    // the speed, and a later tcsetattr would put the old speed back. 256000 takes this way, 115200
    // the cfsetspeed above.
    if (speed == B0 && !SetSerialPortSpeed(fd, baudRate)) fail(u"cannot set up serial port ");
    m_fd = fd;
    m_path = path;
    // The handler outlives Close, so opening the port again starts a new reader for it.
    bool reader = false;
    {
        const std::lock_guard lock(m_handlerLock);
        reader = static_cast<bool>(m_handler);
    }
    if (reader) {
        m_stopReader = false;
        m_reader = std::thread(&TSerialPort::ReaderLoop, this);
    }
}

void TSerialPort::Close()
{
    StopReader();
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

bool TSerialPort::Write(const std::uint8_t* data, std::size_t count, int timeoutMs, const TStopRequest& stop)
{
    if (m_fd < 0) throw ESerialPortException(u"serial port not open");
    using std::chrono::steady_clock;
    // A negative time-out counts as 0. Even then the first write is tried before the limit is
    // checked.
    const auto limit = std::chrono::milliseconds(std::max(timeoutMs, 0));
    const auto failure = [&](const std::u16string& what) {
        return ESerialPortException(u"write to serial port " + Utf8ToUtf16(m_path) + u" " + what);
    };
    // The time-out counts from the last byte the line took. The wait for
    // the line goes in slices of kStopCheck; once the line has taken nothing
    // for kStopCheck, every slice asks the stop request: a line that nobody
    // reads is given up when asked, one that takes bytes gets the block.
    auto lastProgress = steady_clock::now();
    bool saidReady = false;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            lastProgress = steady_clock::now();
            saidReady = false;
            continue;
        }
        // A full output queue (EAGAIN) and an interrupted call are no failures; they lead to the
        // wait below.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            throw failure(u"failed: " + Reason(errno));
        const auto waited = steady_clock::now() - lastProgress;
        if (waited >= limit) throw failure(u"timed out after " + IntToStr(timeoutMs) + u" ms");
        if (stop && waited >= kStopCheck && stop()) return false;
        // A line that said it was ready and then took nothing gets a pause
        // of 1 ms, so that it cannot turn the wait into a busy loop.
        if (saidReady) ::poll(nullptr, 0, 1);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - waited);
        // With a time-out of 250 ms and a stalled line the slices are about 100, 100 and 50 ms.
        // The lower bound of 1 keeps a remainder under a millisecond from becoming a poll that
        // does not wait.
        const int slice = static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, kStopCheck.count()));
        pollfd wait{m_fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, slice);
        if (ready < 0 && errno != EINTR) throw failure(u"failed: " + Reason(errno));
        if (ready > 0 && (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(wait.revents & POLLOUT))
            throw failure(u"failed: the line hung up");
        saidReady = ready > 0;
    }
    return true;
}

std::size_t TSerialPort::Read(std::uint8_t* buffer, std::size_t count)
{
    if (m_fd < 0 || count == 0) return 0;
    const ssize_t n = ::read(m_fd, buffer, count);
    // No data and a failed read both give 0, so a caller cannot tell them apart here.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void TSerialPort::SetReceiveHandler(TReceiveHandler handler)
{
    if (!handler) {
        // The join comes before the lock is taken: the reader may need m_handlerLock to finish its
        // pass, and holding it here would leave both threads waiting for each other.
        StopReader();
        const std::lock_guard lock(m_handlerLock);
        m_handler = nullptr;
        return;
    }
    {
        const std::lock_guard lock(m_handlerLock);
        m_handler = std::move(handler);
    }
    // A reader that already exists picks up the new handler on its next pass, so no second thread
    // is started.
    if (m_fd >= 0 && !m_reader.joinable()) {
        m_stopReader = false;
        m_reader = std::thread(&TSerialPort::ReaderLoop, this);
    }
}

void TSerialPort::StopReader()
{
    // The flag stays true after the join, which is why each start of a reader sets it back to
    // false first. This must not run on the reader thread, which cannot join itself.
    m_stopReader = true;
    if (m_reader.joinable()) m_reader.join();
}

void TSerialPort::ReaderLoop()
{
    while (!m_stopReader) {
        pollfd wait{m_fd, POLLIN, 0};
        // The 50 ms bound lets an idle reader notice m_stopReader; without it the join could wait
        // until data arrives.
        const int ready = ::poll(&wait, 1, 50);
        if (ready <= 0) continue;
        if (wait.revents & POLLNVAL) return;
        int available = 0;
        if (::ioctl(m_fd, FIONREAD, &available) != 0 || available <= 0) {
            // A hung-up line reports readable without bytes: wait instead of spinning.
            if (wait.revents & (POLLHUP | POLLERR)) ::poll(nullptr, 0, 50);
            continue;
        }
        const std::lock_guard lock(m_handlerLock);
        // Bytes the handler leaves unread keep the line readable, so the next pass calls it again.
        if (m_handler) m_handler(*this, static_cast<std::size_t>(available));
    }
}

} // namespace kestrun
