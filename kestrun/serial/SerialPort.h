#pragma once
// TSerialPort: a serial port on termios, raw 8N1 without flow control. Port
// names are device paths; a name without "/" is looked up under /dev. The
// port is locked with flock while open, so the port enumeration sees it as
// taken. Speeds that POSIX names are set with cfsetspeed, any other (256000)
// through TCSETS2 with BOTHER (SerialPortSpeed.cpp).
//
// A receive handler, when set, is called from a reader thread of the port
// with the number of bytes ready to Read. Write and Close belong to the
// owner's thread; Close joins the reader first.

#include "base/Exceptions.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kestrun {

KESTRUN_DECLARE_EXCEPTION(ESerialPortException, Exception);

class TSerialPort {
public:
    using TReceiveHandler = std::function<void(TSerialPort& port, std::size_t count)>;

    TSerialPort() = default;
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Raises ESerialPortException "cannot open serial port NAME: reason"
    // (also when another program holds its lock) or "cannot set up serial
    // port NAME: reason"; a port open before is closed first.
    void Open(const std::u16string& name, std::uint32_t baudRate);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

    // Asked while a write waits; true ends the write.
    using TStopRequest = std::function<bool()>;
    // How long a write waits for a line that takes nothing before it asks its
    // stop request, and then how often it asks.
    static constexpr std::chrono::milliseconds kStopCheck{100};

    // Writes every byte; raises ESerialPortException when the port takes
    // none for `timeoutMs` milliseconds or fails. Once the line has taken
    // nothing for kStopCheck, `stop` is asked every kStopCheck: false when it
    // answered true, some of the bytes perhaps written. A line that takes
    // bytes gets the whole block.
    bool Write(const std::uint8_t* data, std::size_t count, int timeoutMs = 5000, const TStopRequest& stop = {});
    // Up to `count` bytes that have arrived, without waiting.
    std::size_t Read(std::uint8_t* buffer, std::size_t count);

    // Starts the reader thread (now when open, else at Open) or replaces its
    // handler; an empty handler stops it. The handler runs under a lock of
    // the port: it may Read, but not set another handler.
    void SetReceiveHandler(TReceiveHandler handler);

    // The device path of a port name.
    static std::string DevicePath(const std::u16string& name);

private:
    void StopReader();
    void ReaderLoop();

    int m_fd = -1;
    std::string m_path;
    std::mutex m_handlerLock;
    TReceiveHandler m_handler;
    std::thread m_reader;
    std::atomic<bool> m_stopReader{false};
};

// SerialPortSpeed.cpp: sets any baud rate with TCSETS2 and BOTHER, keeping
// the other settings; false with errno on failure.
bool SetSerialPortSpeed(int fd, std::uint32_t baudRate);

} // namespace kestrun
