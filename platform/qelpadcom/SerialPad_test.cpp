// The serial pad on its pseudo-terminal: the raw mode switch, frames taken
// apart by its own decoder (escaped data, a frame cut short, bytes outside
// frames), the state answer and its silent variant.

#include "SimTestLibrary.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace qelsim::test;

namespace {

class SimSerialPad : public SimTest {
protected:
    void Open(uint32_t options = 0)
    {
        char name[256] = {};
        id = Lib().qelsim_serial_open(options, name, sizeof name);
        ASSERT_NE(id, 0u);
        fd = open(name, O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0) << name;
        termios settings{};
        ASSERT_EQ(tcgetattr(fd, &settings), 0);
        cfmakeraw(&settings);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
    }
    ~SimSerialPad() override
    {
        if (fd >= 0) close(fd);
        if (id != 0) Lib().qelsim_serial_close(id);
    }
    // Writes the bytes and waits until the pad has them all.
    void Send(const std::vector<uint8_t>& bytes)
    {
        uint64_t before = Value("bytes");
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ASSERT_EQ(Lib().qelsim_serial_wait(id, before + bytes.size(), 5000), 0);
    }
    uint64_t Value(const char* name)
    {
        uint64_t value = 0;
        EXPECT_EQ(Lib().qelsim_serial_get(id, name, &value), 0) << name;
        return value;
    }
    std::vector<uint8_t> Message(uint32_t index)
    {
        uint8_t data[256];
        uint32_t length = 0;
        if (Lib().qelsim_serial_message(id, index, data, sizeof data, &length) != 0) return {};
        return {data, data + length};
    }
    // What the pad wrote back within `ms`.
    std::vector<uint8_t> Answer(int ms)
    {
        std::vector<uint8_t> out;
        pollfd wait{fd, POLLIN, 0};
        while (poll(&wait, 1, ms) > 0) {
            uint8_t buffer[256];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            out.insert(out.end(), buffer, buffer + n);
            ms = 100;
        }
        return out;
    }

    uint32_t id = 0;
    int fd = -1;
};

TEST_F(SimSerialPad, RawModeSwitchAndCounts)
{
    Open();
    EXPECT_EQ(Value("mode"), 255u);
    Send({0x01, 0x82, 0x01, 0x06, 0x00, 0x7F});
    EXPECT_EQ(Value("mode"), 6u);
    EXPECT_EQ(Value("mode_switches"), 1u);
    EXPECT_EQ(Value("bytes"), 6u);
    // A switch split over two writes still counts.
    Send({0x82, 0x01});
    Send({0x0A, 0x00});
    EXPECT_EQ(Value("mode"), 10u);
    uint8_t data[16];
    uint32_t length = 0;
    ASSERT_EQ(Lib().qelsim_serial_received(id, data, sizeof data, &length), 0);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{0x01, 0x82, 0x01, 0x06}));
    ASSERT_EQ(Lib().qelsim_serial_clear(id), 0);
    EXPECT_EQ(Value("bytes"), 0u);
    EXPECT_EQ(Value("mode"), 10u);
}

TEST_F(SimSerialPad, FramesAreUnstuffedAndCutShortOnesDropped)
{
    Open();
    // An SSP message of component 5 whose payload holds $AA $55 (escaped),
    // bytes outside any frame, a frame cut short by the next start, and a
    // compatibility message.
    Send({0xAA, 0x55, 0x02, 0x05, 0x02, 0x00, 0xAA, 0x55, 0x00, 0x11, 0x33, 0xAA,
          0x44, 0xAA, 0x55, 0x02, 0x05, 0x09, 0xAA, 0x55, 0x02, 0x81, 0xAA, 0x01});
    EXPECT_EQ(Value("messages"), 2u);
    EXPECT_EQ(Message(0), (std::vector<uint8_t>{0x05, 0x02, 0x00, 0xAA, 0x55, 0x11}));
    EXPECT_EQ(Message(1), (std::vector<uint8_t>{0x81, 0xAA, 0x01}));
    EXPECT_EQ(Value("fragments"), 1u);
    EXPECT_EQ(Value("answers"), 0u);
}

TEST_F(SimSerialPad, TheStatePairIsAnsweredWithOneFrame)
{
    Open();
    Send({0x82, 0x01, 0x03, 0x00});
    Send({0xAA, 0x55, 0x02, 0x80, 0x27, 0xAA, 0x55, 0x02, 0xC0, 0x00});
    EXPECT_EQ(Answer(2000), (std::vector<uint8_t>{0xAA, 0x55, 0x02, 0x83, 0x27, 0xAA, 0x55, 0x00, 0x03}));
    EXPECT_EQ(Value("answers"), 1u);
    // The result request alone is no query.
    Send({0xAA, 0x55, 0x02, 0xC0, 0x00});
    EXPECT_TRUE(Answer(200).empty());
}

TEST_F(SimSerialPad, ASilentPadAnswersNothing)
{
    Open(QELSIM_SERIAL_SILENT);
    Send({0xAA, 0x55, 0x02, 0x80, 0x27, 0xAA, 0x55, 0x02, 0xC0, 0x00});
    EXPECT_TRUE(Answer(300).empty());
    EXPECT_EQ(Value("messages"), 2u);
    EXPECT_EQ(Value("answers"), 0u);
    EXPECT_EQ(Lib().qelsim_serial_close(id), 0);
    EXPECT_EQ(Lib().qelsim_serial_close(id), -1);
    id = 0;
}

} // namespace
