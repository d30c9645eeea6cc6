// <asm/termbits.h> defines its own struct termios and cannot share a file
// with glibc's <termios.h>: the custom-speed ioctl lives here alone.

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace kestrun {

bool SetSerialPortSpeed(int fd, std::uint32_t baudRate)
{
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    settings.c_cflag &= ~CBAUD;
    settings.c_cflag |= BOTHER;
    settings.c_cflag &= ~(CBAUD << IBSHIFT);
    settings.c_cflag |= BOTHER << IBSHIFT;
    settings.c_ispeed = baudRate;
    settings.c_ospeed = baudRate;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

} // namespace kestrun
