// The COM-port commands through the exports against the simulator's serial
// pad on a pseudo-terminal: the bytes it received for the mode switch (by
// number and by name) and the state query, the framed answer in the log,
// the 5 s limit with a silent pad, the throughput test's sizes against the
// bytes the pad counted, refusals, adding a COM device to the pad library
// and the port list.

#include "PadCommandTest.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace e2e {
namespace {

// Matches a whole log text against a pattern in which "#" stands for a run
// of digits (each run is returned, in order), "_" for one or more blanks and
// "~" for any number of blanks; every other character stands for itself.
std::optional<std::vector<std::string>> MatchNumbers(const std::string& text, const std::string& pattern)
{
    // The scan is greedy and never backs up: a run takes every digit or blank it can, so a pattern
    // must not ask for the same kind of character right after its run. "#ms" on "12ms" yields
    // {"12"}; on "ms" it fails, because "#" and "_" need at least one character and only "~"
    // accepts none.
    std::vector<std::string> numbers;
    std::size_t at = 0;
    for (const char p : pattern) {
        if (p == '#' || p == '_' || p == '~') {
            const std::size_t start = at;
            while (at < text.size() &&
                   (p == '#' ? std::isdigit(static_cast<unsigned char>(text[at])) != 0 : text[at] == ' '))
                ++at;
            if (p != '~' && at == start) return std::nullopt;
            if (p == '#') numbers.push_back(text.substr(start, at - start));
        } else {
            if (at >= text.size() || text[at] != p) return std::nullopt;
            ++at;
        }
    }
    // Text left over after the pattern is a mismatch, so a log line with an unexpected tail fails
    // instead of passing on its prefix.
    if (at != text.size()) return std::nullopt;
    return numbers;
}

// A progress line of the throughput test: time, chunks, chunk rate, bytes,
// byte rate, percent, seconds left.
const char* const kProgressLine = "~#:_#c [~#c/s]_#B [~#B/s]_#% [ETA:_#s]";

// Fixture for commands that talk to a serial pad. A test opens a pad with SerialPad, runs a
// command on its path with RunScript, then compares the bytes and counters of the simulator with
// the captured log. Opened pads are collected in m_serial, and the destructor closes them, so a
// test that stops early at an ASSERT still releases its pads.
class PadComCommands : public PadCommandTest {
protected:
    // The library starts (and logs its banner) before the first test script.
    PadComCommands() { Run("padComManager pad count get"); }
    ~PadComCommands() override
    {
        for (std::uint32_t id : m_serial)
            sim.qelsim_serial_close(id);
    }
    // A serial pad; its device path in `path`.
    std::uint32_t SerialPad(std::string& path, std::uint32_t options = 0)
    {
        // The zeroed buffer makes `path` an empty string if the call writes no name into it.
        char name[256] = {};
        const std::uint32_t id = sim.qelsim_serial_open(options, name, sizeof name);
        EXPECT_NE(id, 0u);
        m_serial.push_back(id);
        path = name;
        return id;
    }
    // What the serial pad received once `count` bytes are in.
    TBytes SerialBytes(std::uint32_t id, std::uint64_t count)
    {
        // The wait comes first because the pad may still be taking bytes in when the script has
        // ended. A wait that fails is reported but does not end the test, so the caller still gets
        // the bytes that did arrive and its comparison shows them.
        EXPECT_EQ(sim.qelsim_serial_wait(id, count, 5000), 0) << count << " bytes";
        std::uint32_t length = 0;
        // The first call has no buffer and only asks for the length; the second fills a vector of
        // that size.
        EXPECT_EQ(sim.qelsim_serial_received(id, nullptr, 0, &length), 0);
        TBytes bytes(length);
        EXPECT_EQ(sim.qelsim_serial_received(id, bytes.data(), length, &length), 0);
        return bytes;
    }
    std::uint64_t SerialValue(std::uint32_t id, const char* name)
    {
        std::uint64_t value = 0;
        EXPECT_EQ(sim.qelsim_serial_get(id, name, &value), 0) << name;
        return value;
    }
    std::string RunScript(const std::string& script)
    {
        // Clearing first lets a test compare Texts() with exact line counts and positions, because
        // only lines logged from here on are captured.
        TLogCapture::Clear();
        return Run(script);
    }

private:
    std::vector<std::uint32_t> m_serial;
};

TEST_F(PadComCommands, SetModeWritesTheRawModeSwitch)
{
    std::string path;
    const std::uint32_t id = SerialPad(path);
    // `mode` is script text put into the command as it stands, so names carry their own quotes and
    // numbers do not. `sent` is the third byte on the line and also the mode the pad must report
    // afterwards.
    struct TCase {
        std::string mode;
        std::uint8_t sent;
        std::string line;
    };
    // A name and its number must give the same bytes and the same log line, whatever the case of
    // the name. $107 is 263, and 263 modulo 256 is 7, so it selects CONFIGURATION rather than
    // being refused.
    const TCase cases[] = {
        {"5", 5, "setting mode to [0x05]DOC_VIEW... "},
        {"\"doc_view\"", 5, "setting mode to [0x05]DOC_VIEW... "},
        {"\"DOC_VIEW\"", 5, "setting mode to [0x05]DOC_VIEW... "},
        {"\"dialog\"", 10, "setting mode to [0x0A]DIALOG... "},
        {"0", 0, "setting mode to [0x00]SIGNATURE... "},
        {"$107", 7, "setting mode to [0x07]CONFIGURATION... "}, // the low 8 bits
    };
    for (const TCase& c : cases) {
        // The clear drops the bytes of the previous case, so the four bytes checked below can only
        // come from this switch. It also restarts the pad's counters, which is why the count after
        // the loop is 1 and not 6.
        ASSERT_EQ(sim.qelsim_serial_clear(id), 0);
        EXPECT_EQ(RunScript("pad com \"" + path + "\" set mode " + c.mode), "0") << c.mode;
        EXPECT_EQ(SerialBytes(id, 4), (TBytes{0x82, 0x01, c.sent, 0x00})) << c.mode;
        EXPECT_EQ(SerialValue(id, "mode"), c.sent);
        const auto texts = Texts();
        // This has to be an ASSERT, since the lines below index texts[0] to texts[4].
        ASSERT_EQ(texts.size(), 5u) << c.mode;
        EXPECT_EQ(texts[0], c.line);
        EXPECT_TRUE(MatchNumbers(texts[1], "openWatch: #ms")) << texts[1];
        EXPECT_TRUE(MatchNumbers(texts[2], "sendWatch: #ms")) << texts[2];
        EXPECT_TRUE(MatchNumbers(texts[3], "closeWatch: #ms")) << texts[3];
        EXPECT_TRUE(MatchNumbers(texts[4], "overAllWatch: #ms")) << texts[4];
    }
    EXPECT_EQ(SerialValue(id, "mode_switches"), 1u); // since the last clear
}

TEST_F(PadComCommands, UnknownModesListTheModesAndSendNothing)
{
    std::string path;
    const std::uint32_t id = SerialPad(path);
    // The list has a gap: 8 and 9 are missing between configuration and dialog, which makes 8 a
    // refused number in the cases below although 10 is accepted.
    const std::vector<std::string> modes = {"[ 0]signature",
                                            "[ 1]customerlogo",
                                            "[ 2]calibrate",
                                            "[ 3]signature_bmp_prepare",
                                            "[ 4]signature_bmp_run",
                                            "[ 5]doc_view",
                                            "[ 6]doc_sign",
                                            "[ 7]configuration",
                                            "[10]dialog"};
    // A refused number is logged with an empty name, while a refused name is repeated as it was
    // given.
    const std::pair<std::string, std::string> cases[] = {
        {"8", "mode: \"\" unknown possible modes are:"},
        {"255", "mode: \"\" unknown possible modes are:"},
        {"\"boot\"", "mode: \"boot\" unknown possible modes are:"},
        {"\"suspend\"", "mode: \"suspend\" unknown possible modes are:"},
        {"\"nonsense\"", "mode: \"nonsense\" unknown possible modes are:"},
    };
    for (const auto& [mode, first] : cases) {
        EXPECT_EQ(RunScript("pad com \"" + path + "\" set mode " + mode), "1") << mode;
        // The list, then the processor's help for a command that answers 1.
        std::vector<std::string> want{first};
        want.insert(want.end(), modes.begin(), modes.end());
        want.insert(want.end(), {"Help for \"/ pad com $comPortName set mode $mode\":", "  Sets the mode of the pad."});
        EXPECT_EQ(Texts(), want) << mode;
    }
    // Nothing reached the line; a switch afterwards is the first bytes.
    EXPECT_EQ(RunScript("pad com \"" + path + "\" set mode 2"), "0");
    // The pad was not cleared since it was opened, so this comparison covers the refused commands
    // too: a single byte from one of them would stand in front of the switch and make the vectors
    // differ.
    EXPECT_EQ(SerialBytes(id, 4), (TBytes{0x82, 0x01, 0x02, 0x00}));
}

TEST_F(PadComCommands, GetStateSendsTheFramedPairAndLogsTheAnswer)
{
    std::string path;
    const std::uint32_t id = SerialPad(path);
    // doc_sign is mode 6, the value looked for at the end of the pad's answer below. The four
    // bytes of the switch are awaited before the clear, as they could otherwise arrive after it
    // and be counted as part of the query.
    ASSERT_EQ(RunScript("pad com \"" + path + "\" set mode \"doc_sign\""), "0");
    SerialBytes(id, 4);
    ASSERT_EQ(sim.qelsim_serial_clear(id), 0);

    for (int round = 0; round < 2; ++round) { // the builder is gone after each query
        EXPECT_EQ(RunScript("pad com \"" + path + "\" get state"), "0");
        // The pad is not cleared between the rounds, so the second one expects 20 bytes, the same
        // query twice. Each half is $AA $55 $02 and a one-byte message. The header byte has the
        // top bit set, the type in bit 6 and the length less one below: $80 is SMCT_DATA with 1
        // byte, $C0 is SMCT_BIO_DATA with 1 byte. Messages left over from the first query would
        // lengthen the second.
        EXPECT_EQ(SerialBytes(id, 10 * (round + 1)),
                  (round == 0 ? TBytes{0xAA, 0x55, 0x02, 0x80, 0x27, 0xAA, 0x55, 0x02, 0xC0, 0x00}
                              : TBytes{0xAA, 0x55, 0x02, 0x80, 0x27, 0xAA, 0x55, 0x02, 0xC0, 0x00,
                                       0xAA, 0x55, 0x02, 0x80, 0x27, 0xAA, 0x55, 0x02, 0xC0, 0x00}));
        EXPECT_EQ(SerialValue(id, "answers"), static_cast<std::uint64_t>(round + 1));
        const auto sending = LinesFrom("sending:", 9);
        ASSERT_EQ(sending.size(), 9u);
        EXPECT_EQ(sending[1], "Ssp.MessageType: [0x01]SMT_COMPATIBILITY");
        EXPECT_EQ(sending[2], "Ssp.CompatibilityHeader.MessageCompatibilityType: [0x00]SMCT_DATA");
        EXPECT_EQ(sending[3], "Ssp.CompatibilityHeader.Length: 1");
        EXPECT_NE(sending[4].find("27"), std::string::npos) << sending[4];
        EXPECT_EQ(sending[6], "Ssp.CompatibilityHeader.MessageCompatibilityType: [0x01]SMCT_BIO_DATA");
        EXPECT_EQ(sending[7], "Ssp.CompatibilityHeader.Length: 1");
        // The pad's answer: $27, the marker bytes $AA $55 (stuffed on the line) and its mode.
        const auto received = LinesFrom("received:", 5);
        ASSERT_EQ(received.size(), 5u);
        EXPECT_EQ(received[1], "Ssp.MessageType: [0x01]SMT_COMPATIBILITY");
        EXPECT_EQ(received[2], "Ssp.CompatibilityHeader.MessageCompatibilityType: [0x00]SMCT_DATA");
        EXPECT_EQ(received[3], "Ssp.CompatibilityHeader.Length: 4");
        // Four data bytes match the logged length: the echoed command 27, the marker bytes with
        // the stuffing removed, and 06 for the doc_sign mode set at the start.
        EXPECT_NE(received[4].find("27 AA 55 06"), std::string::npos) << received[4];
        for (const char* watch :
             {"openWatch:                  ", "sendWatch:                  ", "sendRequestResultWatch:     ",
              "closeWatch:                 ", "receiveWatch:               ", "overAllWatch:               "})
            EXPECT_EQ(LinesFrom(watch, 1).size(), 1u) << watch;
    }
}

// The far end of a pseudo-terminal pair that answers the first 10 bytes it
// receives (the state query) with the given bytes.
class TNoisyPad {
public:
    // If any step of opening the terminal fails, the constructor returns with an empty path and no
    // thread, and the test checks Path() before using it. The thread starts last because Answer()
    // needs the open master.
    explicit TNoisyPad(TBytes answer) : m_answer(std::move(answer))
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
            ptsname_r(m_master, name, sizeof name) != 0)
            return;
        m_path = name;
        m_thread = std::thread([this] { Answer(); });
    }
    ~TNoisyPad()
    {
        // The join must come before the close, because Answer() still polls and reads m_master. If
        // no query arrives, the join lasts until the 10 s poll in Answer() runs out.
        if (m_thread.joinable()) m_thread.join();
        if (m_master >= 0) close(m_master);
    }
    const std::string& Path() const { return m_path; }

private:
    void Answer()
    {
        std::size_t received = 0;
        pollfd wait{m_master, POLLIN, 0};
        // The query may arrive in several reads, so the bytes are added up until the 10 are there.
        // The 10 s apply to each wait, not to the whole loop.
        while (received < 10 && poll(&wait, 1, 10000) > 0) {
            std::uint8_t bytes[64];
            const ssize_t n = read(m_master, bytes, sizeof bytes);
            if (n <= 0) return;
            received += static_cast<std::size_t>(n);
        }
        if (received >= 10) {
            // The answer must go out in a single write; a short write counts as a failure and is
            // not continued.
            EXPECT_EQ(write(m_master, m_answer.data(), m_answer.size()), static_cast<ssize_t>(m_answer.size()));
        }
    }

    TBytes m_answer;
    int m_master = -1;
    std::string m_path;
    std::thread m_thread;
};

TEST_F(PadComCommands, GetStateRefusesAnAnswerThatIsNoStateFrame)
{
    // Line noise without a frame marker, then a frame start ($AA $55 $02) and
    // a message.
    TBytes noise;
    // A fixed seed gives the same noise on every run. The remainder by 0xAA keeps each byte
    // between 0 and 0xA9, so the marker byte 0xAA cannot occur and the only frame start is the one
    // that `framed` inserts.
    std::uint32_t x = 7;
    for (int i = 0; i < 200; ++i) {
        x = x * 1664525u + 1013904223u;
        noise.push_back(static_cast<std::uint8_t>((x >> 24) % 0xAA));
    }
    TBytes random42 = TBytes(noise.begin(), noise.begin() + 42);
    // The first byte is set to 0x13 so that the message cannot begin with the state command 0x27
    // by chance.
    random42[0] = 0x13;
    const auto framed = [&](TBytes message) {
        TBytes bytes = noise;
        bytes.insert(bytes.end(), {0xAA, 0x55, 0x02});
        bytes.insert(bytes.end(), message.begin(), message.end());
        return bytes;
    };
    // The header holds the length less one: 0x80 | 41 is 0xA9, a data message of 42 bytes.
    TBytes compatibility42{0x80 | 41};
    compatibility42.insert(compatibility42.end(), random42.begin(), random42.end());
    // Each answer misses a state frame in its own way: data that does not start with 0x27, a
    // message to component 5 whose header lacks the top bit, the right first byte in a bio data
    // message (0xC1), and the command without the marker bytes and mode after it.
    const std::pair<const char*, TBytes> cases[] = {
        {"a random 42-byte data message", framed(compatibility42)},
        {"a component message", framed({0x05, 0x03, 0x00, 0x27, 0x01, 0x02, 0x03})},
        {"bio data that starts with the state command", framed({0xC1, 0x27, 0x06})},
        {"the state command alone", framed({0x80, 0x27})},
    };
    for (const auto& [what, answer] : cases) {
        SCOPED_TRACE(what);
        // The far end lives for one case: its destructor joins the thread and closes the terminal
        // before the next case opens its own.
        TNoisyPad far(answer);
        ASSERT_FALSE(far.Path().empty());
        EXPECT_EQ(RunScript("pad com \"" + far.Path() + "\" get state"), "1");
        // The "received:" line shows that the message was taken out of the noise and logged before
        // it was refused, so the 1 does not come from a timeout.
        EXPECT_EQ(LinesFrom("received:", 1).size(), 1u);
        EXPECT_TRUE(TLogCapture::Logged("the answer is no state frame"));
    }
}

TEST_F(PadComCommands, GetStateGivesUpAfterFiveSecondsWithASilentPad)
{
    std::string path;
    const std::uint32_t id = SerialPad(path, QELSIM_SERIAL_SILENT);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunScript("pad com \"" + path + "\" get state"), "1");
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound lies 100 ms under the 5000 ms limit, to leave room for the precision of the
    // clocks.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    // The whole query reached the pad, so the failure comes from the missing answer and not from
    // the sending.
    EXPECT_EQ(SerialBytes(id, 10).size(), 10u);
    EXPECT_EQ(SerialValue(id, "answers"), 0u);
    EXPECT_TRUE(TLogCapture::Logged("no answer received within 5000ms"));
    EXPECT_TRUE(LinesFrom("received:", 1).empty());
    const auto receive = LinesFrom("receiveWatch:", 1);
    ASSERT_EQ(receive.size(), 1u);
    const auto m = MatchNumbers(receive[0], "receiveWatch:_#ms");
    ASSERT_TRUE(m) << receive[0];
    EXPECT_GE(std::stoi((*m)[0]), 4900);
}

TEST_F(PadComCommands, AStopRequestEndsTheWaitForTheState)
{
    std::string path;
    SerialPad(path, QELSIM_SERIAL_SILENT);
    // The stop comes from a second thread because Exec blocks until the script ends. Between the
    // start of the thread and its join there must be no ASSERT: it would return from the test, and
    // destroying a joinable std::thread terminates the process.
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        k.TerminateScriptProcessing();
    });
    const auto start = std::chrono::steady_clock::now();
    TLogCapture::Clear();
    k.Exec("pad com \"" + path + "\" get state");
    stopper.join();
    // The stop falls at about 300 ms and the limit at 5000 ms, so an end before 4000 ms can only
    // be due to the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_EQ(k.Variable("cmdRes").value.value_or(""), "1");
    EXPECT_TRUE(TLogCapture::Logged("no answer received: terminated"));
}

TEST_F(PadComCommands, AStopRequestEndsThePerformanceTestWithItsResult)
{
    std::string path;
    const std::uint32_t id = SerialPad(path);
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        k.TerminateScriptProcessing();
    });
    TLogCapture::Clear();
    // 100000000000 bytes are far more than the test can send before the stop. The chunk size of
    // 1005 is 15 messages of 67 bytes, so it is used without rounding.
    k.Exec("pad com \"" + path + "\" test performance send 100000000000 1005");
    stopper.join();
    // Unlike the stopped state query, a stopped throughput test answers 0, since what it measured
    // up to then is a valid result.
    EXPECT_EQ(k.Variable("cmdRes").value.value_or(""), "0");
    const auto texts = Texts();
    ASSERT_FALSE(texts.empty());
    const auto m = MatchNumbers(texts.back(), kProgressLine);
    ASSERT_TRUE(m) << texts.back();
    // Whole chunks went out, all of them reached the pad, and the rate is the result.
    const std::uint64_t sent = std::stoull((*m)[3]);
    EXPECT_GT(sent, 0u);
    EXPECT_EQ(sent % 1005, 0u);
    EXPECT_EQ(std::stoull((*m)[1]) * 1005, sent);
    // The wait counts all bytes sent, but the pad hands back at most 16 MiB of them, so the size
    // is compared with the smaller of the two.
    EXPECT_EQ(SerialBytes(id, sent).size(), std::min<std::uint64_t>(sent, 16u << 20));
    EXPECT_EQ(k.Variable("result").value.value_or(""), (*m)[4]);
}

// A chunk of 2 GiB goes out in portions of whole messages, and a stop ends
// the test between two of them with its result: no whole chunk, whole
// messages of 67 bytes.
TEST_F(PadComCommands, AStopRequestEndsAHugeChunkBetweenItsPortions)
{
    std::string path;
    SerialPad(path);
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        k.TerminateScriptProcessing();
    });
    const auto start = std::chrono::steady_clock::now();
    TLogCapture::Clear();
    k.Exec("pad com \"" + path + "\" test performance send 100000000000 2147483647");
    stopper.join();
    // A bound on the stop, not a measure of speed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(k.Variable("cmdRes").value.value_or(""), "0");
    const auto texts = Texts();
    ASSERT_FALSE(texts.empty());
    // The chunk is rounded down to whole messages: 2147483647 / 67 gives 32051994, and 32051994 *
    // 67 is 2147483598.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "chunkSize:            2147483598"), texts.end());
    const auto m = MatchNumbers(texts.back(), kProgressLine);
    ASSERT_TRUE(m) << texts.back();
    const std::uint64_t sent = std::stoull((*m)[3]);
    // No chunk was completed, yet the byte count is above zero and a multiple of 67: progress
    // counts the portions sent, and the stop never splits a message.
    EXPECT_EQ((*m)[1], "0");
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 2147483598u);
    EXPECT_EQ(sent % 67, 0u);
    EXPECT_EQ(k.Variable("result").value.value_or(""), (*m)[4]);
}

TEST_F(PadComCommands, ThePerformanceTestSendsWholeChunksOfMessages)
{
    std::string path;
    const std::uint32_t id = SerialPad(path);
    struct TCase {
        // The first two are the arguments of the command, the others what it must make of them. In
        // each row chunk is perChunk * (payload + 3), bytesToSend is chunks * chunk and messages
        // is chunks * perChunk.
        int byteCount, chunkSize;
        int bytesToSend, chunk, payload, perChunk, chunks, messages;
    };
    // With 1000 and 200, two messages of 67 bytes fit, so the chunk shrinks to 134; 1000 / 134 is
    // 7 and one more chunk covers the rest, giving 8 chunks and 1072 bytes. The last row, an exact
    // multiple, also expects one chunk more than the quotient: 128 / 64 is 2, and 3 chunks go out.
    // A chunkSize above byteCount is cut to byteCount, as in the third row.
    const TCase cases[] = {
        {1000, 64, 1024, 64, 61, 1, 16, 16},
        {1000, 200, 1072, 134, 64, 2, 8, 16},
        {100, 1000, 100, 100, 97, 1, 1, 1},
        {128, 64, 192, 64, 61, 1, 3, 3},
    };
    for (const TCase& c : cases) {
        ASSERT_EQ(sim.qelsim_serial_clear(id), 0);
        const std::string what = std::to_string(c.byteCount) + " " + std::to_string(c.chunkSize);
        EXPECT_EQ(RunScript("pad com \"" + path + "\" test performance send " + what), "0") << what;
        const TBytes bytes = SerialBytes(id, static_cast<std::uint64_t>(c.bytesToSend));
        // The comparison of the chunks below reads chunks * chunk bytes from this vector, so a
        // wrong size has to end the test here.
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.bytesToSend)) << what;
        // Each chunk: messages to component 127 with zero payload, the rest zeros.
        TBytes chunk(static_cast<std::size_t>(c.chunk), 0);
        for (int m = 0; m < c.perChunk; ++m) {
            // Message m starts at m * (payload + 3). Its header is the component, the payload
            // length less one and a zero: for a payload of 64 the second byte is 63, and the
            // second message starts at offset 67.
            chunk[static_cast<std::size_t>(m * (c.payload + 3))] = 0x7F;
            chunk[static_cast<std::size_t>(m * (c.payload + 3) + 1)] = static_cast<std::uint8_t>(c.payload - 1);
        }
        // Inside this loop `k` is the chunk index and hides the fixture's `k`, which is used again
        // further down for the script variable.
        for (int k = 0; k < c.chunks; ++k)
            EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), bytes.begin() + k * c.chunk)) << what << " chunk " << k;
        const auto texts = Texts();
        // 13 heading lines and at least one progress line; the range taken from texts below relies
        // on it.
        ASSERT_GE(texts.size(), 14u) << what;
        const std::vector<std::string> head = {"comPortName:          " + path,
                                               "bytesToSend:          " + std::to_string(c.bytesToSend),
                                               "chunkSize:            " + std::to_string(c.chunk),
                                               "maximumPayloadLength: 64",
                                               "maximumPacketSize:    67",
                                               "sspPayloadSize:       " + std::to_string(c.payload),
                                               "messages per chunk:   " + std::to_string(c.perChunk),
                                               "chunks to send:       " + std::to_string(c.chunks),
                                               "messages to send:     " + std::to_string(c.messages),
                                               "",
                                               "preparing the buffer...",
                                               "opening the com port...",
                                               "sending the data..."};
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 13), head) << what;
        // The last progress line: all chunks and bytes, 100 %, no time left.
        const auto m = MatchNumbers(texts.back(), kProgressLine);
        ASSERT_TRUE(m) << texts.back();
        EXPECT_EQ(std::stoi((*m)[1]), c.chunks);
        EXPECT_EQ(std::stoi((*m)[3]), c.bytesToSend);
        EXPECT_EQ(std::stoi((*m)[5]), 100);
        EXPECT_EQ(std::stoi((*m)[6]), 0);
        // The script's result is the byte rate, with the same digits as in the last progress line.
        EXPECT_EQ(k.Variable("result").value.value_or(""), (*m)[4]) << what;
    }
}

TEST_F(PadComCommands, ThePerformanceTestRefusesSizesWithoutRoomForAHeader)
{
    std::string path;
    const std::uint32_t id = SerialPad(path);
    // Either value below 4 is enough for a refusal, and the message repeats both, joined by a
    // comma: "1000 3" is logged as "1000, 3".
    for (const std::string sizes : {"1000 0", "1000 3", "3 1000", "0 64"}) {
        EXPECT_EQ(RunScript("pad com \"" + path + "\" test performance send " + sizes), "1") << sizes;
        std::string comma = sizes;
        comma.replace(comma.find(' '), 1, ", ");
        EXPECT_EQ(Texts(),
                  (std::vector<std::string>{
                      "byteCount and chunkSize must be at least 4 (a 3-byte message header and its payload): " + comma,
                      "Help for \"/ pad com $comPortName test performance send $byteCount $chunkSize\":",
                      "  Tests the comport of the pad (eg. \\\\.\\COM29)."}));
    }
    // A byte count past 2^53 is refused the same way.
    EXPECT_EQ(RunScript("pad com \"" + path + "\" test performance send 9007199254740993 64"), "1");
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "byteCount must not pass 9007199254740992: 9007199254740993",
                           "Help for \"/ pad com $comPortName test performance send $byteCount $chunkSize\":",
                           "  Tests the comport of the pad (eg. \\\\.\\COM29)."}));
    // A port that cannot be opened ends the script with the port's exception.
    EXPECT_NE(k.Exec("pad com \"/nonexistent/tty\" test performance send 100 10"), 0u);
    // The pad was never cleared, so zero here covers all refusals of this test at once.
    EXPECT_EQ(SerialValue(id, "bytes"), 0u);
}

TEST_F(PadComCommands, DeviceAddBringsTheComPadIntoThePadList)
{
    std::string path;
    SerialPad(path);
    // One pad is already in the list before the serial one is added, so the counts go from 1 to 2.
    EXPECT_EQ(Result("padComManager pad count get"), "1");
    EXPECT_EQ(RunScript("pad com device add \"" + path + "\""), "0");
    EXPECT_EQ(Result("padComManager pad count get"), "2");
    // The same port again is the same device.
    EXPECT_EQ(RunScript("pad com device add \"" + path + "\""), "0");
    EXPECT_EQ(Result("padComManager pad count get"), "2");
    // The library takes no device for an empty name.
    EXPECT_NE(k.Exec("pad com device add \"\""), 0u);
}

TEST_F(PadComCommands, EnumerateListsThePortsWithSixMembersEach)
{
    EXPECT_EQ(RunScript("pad com enumerate"), "0");
    const auto texts = Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(), "searching for com ports...");
    const auto m = MatchNumbers(texts.back(), "# com ports found");
    ASSERT_TRUE(m) << texts.back();
    const std::string result = k.Variable("result").value.value_or("");
    // The ports found depend on the machine, and there may be none. So the test fixes no number
    // but requires as many struct markers in the result text as the last log line reports.
    std::size_t structs = 0;
    for (std::size_t at = result.find("<<-((-struct-))"); at != std::string::npos;
         at = result.find("<<-((-struct-))", at + 1))
        ++structs;
    EXPECT_EQ(structs, static_cast<std::size_t>(std::stoi((*m)[0])));
    if (structs > 0) {
        // Each search starts where the previous name was found, so the names must appear in this
        // order. After a name that is missing, `at` is npos and the remaining searches fail as
        // well.
        std::size_t at = 0;
        for (const char* member : {"BusName", "FileName", "FriendlyName", "VID", "PID", "IsUseable"}) {
            const std::size_t next = result.find(member, at);
            EXPECT_NE(next, std::string::npos) << member;
            at = next;
        }
    }
}

} // namespace
} // namespace e2e
