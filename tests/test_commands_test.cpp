// The test commands through the exports: their results and the lines they
// log, in order.

#include "ScriptTable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Fixture whose helpers look only at the captured log, so a test first calls Run and then asks
// which expected line is missing. Being static, the helpers keep nothing between calls.
class TestCommands : public ScriptTest {
protected:
    // The texts of the log lines of the last run, without their prefixes.
    static std::vector<std::string> Texts() { return TLogCapture::Texts(); }
    // Each wanted text starts a logged text, in this order; the first that
    // is missing, or "" when all are there.
    static std::string MissingInOrder(const std::vector<std::string>& wanted)
    {
        // The position in the log only moves forward, and it steps past each match, so one logged
        // line cannot serve two wanted texts. Lines nobody asked for are skipped, which lets a
        // test name just the lines it cares about. Every text starts with "", so a wanted "" takes
        // up exactly one line, whatever that line says.
        const auto texts = Texts();
        std::size_t at = 0;
        for (const auto& want : wanted) {
            while (at < texts.size() && !texts[at].starts_with(want))
                ++at;
            if (at == texts.size()) return want;
            ++at;
        }
        return "";
    }
    static std::string TempDir()
    {
        // An unset and an empty TMPDIR both fall back to /tmp; otherwise the file names built from
        // it would start at the root folder.
        const char* folder = std::getenv("TMPDIR");
        return folder && *folder ? folder : "/tmp";
    }
};

TEST_F(TestCommands, RelationsAreWrittenAndReadBack)
{
    const std::string file = TempDir() + "/test_relations.xml";
    // Clears what an aborted run may have left, so that the read below can only find the file this
    // script creates. Removing a file that does not exist is not an error here.
    fs::remove(file);
    // Both commands stand in one script, separated by a newline, so the file written by the first
    // is the input of the second.
    Run(TScriptCase("test relation create \"" + file + "\"\ntest relation read \"" + file + "\"", {{"cmdRes", "0"}}));
    // The first relation is checked nearly line by line, the second only by samples of its lines.
    // The samples still belong to "fwUpdate2", because the search never goes back: the second
    // buttonOk location has to come after that relation's heading.
    EXPECT_EQ(MissingInOrder({
                  "Relation: id: \"fwUpdate1\" type: \"FW_UPDATE_RESSOURCE\"",
                  "  MetaInfo: Language: \"en\"",
                  "    Name:        \"Firmware Update 1.40 to 1.50\"",
                  "    Description: \"Updates Orbiline Standard pads running firmware version 1.40 to the new 1.50 "
                  "firmware.\"",
                  "  MetaInfo: Language: \"de\"",
                  "    Name:        \"Firmware Update 1.40 nach 1.50\"",
                  "    Description: \"Aktualisiert Orbiline Standard Pads, die momentan mit einer Firmware der Version "
                  "1.40 laufen, auf die neue 1.50 Firmware.\"",
                  "  Attribute: Name: \"baseVersion\"",
                  "    Value: \"1.40E.0.0\"",
                  "  Attribute: Name: \"targetVersion\"",
                  "    Value: \"1.50E.0.0\"",
                  "  Item: Id: \"updateScript\" type: \"FW_UPDATE_ENTRY\"",
                  "    Location: \"/fwUpdate1/updateScript.scr\"",
                  "  Item: Id: \"buttonOk\" type: \"FW_UPDATE_RESSOURCE\"",
                  "    Location: \"/fwRessources/buttonOk.img\"",
                  "Relation: id: \"fwUpdate2\" type: \"FW_UPDATE_RESSOURCE\"",
                  "    Name:        \"Firmware Update 1.50 to 1.60\"",
                  "    Value: \"1.60E.0.0\"",
                  "    Location: \"/fwUpdate2/updateScript.scr\"",
                  "    Location: \"/fwRessources/buttonOk.img\"",
              }),
              "");
    // No file with the added ".tmp" ending may remain beside the finished one.
    EXPECT_FALSE(fs::exists(file + ".tmp"));
    // With the file gone, the same read must now fail, and the message must carry both the path
    // and the system's reason.
    fs::remove(file);
    Run(TScriptCase("test relation read \"" + file + "\"", {}, "EFOpenError",
                    "Cannot open file \"" + file + "\". No such file or directory"));
}

TEST_F(TestCommands, SmallCommands)
{
    // The checksums fit a CRC-8 with polynomial $07 that starts at zero, which is why "00" and the
    // empty text both give $00. For "01" the single bit is shifted out once and leaves $07. The
    // part "101" is $101, whose low 8 bits are $01, so it gives $07 as well. For "31 32 33" the
    // value goes from $97 to $72 to $C0.
    Run({
        {"test smart pointer", {{"cmdRes", "0"}}, "", "", {"test finished"}},
        {"test kiv", {{"cmdRes", "0"}, {"result", "<Variable result not found>"}}},
        {"test linked list fifo", {{"cmdRes", "0"}, {"result", "<Variable result not found>"}}},
        {"test crc8 \"00\"", {{"result", "$00"}}},
        {"test crc8 \"01\"", {{"result", "$07"}}},
        {"test crc8 \"31 32 33\"", {{"result", "$C0"}}},
        {"test crc8 \"31 32 33 34 35 36 37 38 39\"", {{"result", "$F4"}}},
        // Only the low 8 bits of a part count.
        {"test crc8 \"101\"", {{"result", "$07"}}},
        {"test crc8 \"\"", {{"result", "$00"}}},
        {"test crc8 \"31 zz\"", {}, "EConvertError", "'$zz' is not a valid integer value"},
    });
}

TEST_F(TestCommands, SplitLogsTheOutermostTexts)
{
    // The inner pair belongs to the text of the outer one, so the first result is "a<b>" and not
    // "b". The "c" between the two outer pairs gets no number: "d" follows directly as 1.
    Run(TScriptCase("test split devided string \"<a<b>>c<d>\" \"<\" \">\"", {{"cmdRes", "0"}}));
    EXPECT_EQ(MissingInOrder({" 0: a<b>", " 1: d"}), "");
    // Delimiters may be longer than one character. With "((" and "))" the single parentheses
    // around "z" do not open a text.
    Run(TScriptCase("test split devided string \"((x))y(z)\" \"((\" \"))\"", {{"cmdRes", "0"}}));
    EXPECT_EQ(MissingInOrder({" 0: x"}), "");
    // Two openings meet one closing here, so the outer text never ends. The command raises an
    // exception that names both delimiters and the whole source.
    Run(TScriptCase("test split devided string \"<a<b>c\" \"<\" \">\"", {}, "Exception",
                    "malformed src string: openId: \"<\" closeId: \">\" src: \"<a<b>c\""));
}

TEST_F(TestCommands, RandomWriteFifo)
{
    // The arguments are, in order, FIFO size, packet size, bytes to write, retransmission cycle
    // and retransmission bytes, as the log lines checked below show. The line about wrong bytes is
    // listed as one that must not turn up.
    Run(TScriptCase("test random write fifo 64 16 256 48 16", {{"result", "0"}, {"cmdRes", "0"}}, "", "", {},
                    {"wrong bytes received"}));
    // The values are aligned in a column, so the number of spaces after each label is part of what
    // is compared.
    EXPECT_EQ(MissingInOrder({"RandomWriteFifoTestCommand: ", "  fifoSize:                    64",
                              "  packetSize:                  16", "  bytesToWrite:               256",
                              "  retransmissionCycle:         48", "  retransmissionBytes:         16"}),
              "");
    // A retransmission that stays within the bytes in flight keeps every
    // packet intact.
    Run(TScriptCase("test random write fifo 100 10 1000 35 27", {{"result", "0"}, {"cmdRes", "0"}}));
    // Packets larger than the FIFO never arrive whole.
    Run(TScriptCase("test random write fifo 8 16 64 100 0", {{"result", "-1"}, {"cmdRes", "1"}}));
    // The two dumps show the damage: the first holds only the eight bytes 00 to 07 that an 8-byte
    // FIFO can take, followed by zeros, while the second holds the full 16-byte packet 00 to 0F.
    EXPECT_EQ(
        MissingInOrder({"wrong bytes received: r: 56 w: 8", "[0000] 00 01 02 03 04 05 06 07  00 00 00 00 00 00 00 00",
                        "[0000] 00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F"}),
        "");
}

// Arguments for which the pushes could not go on are refused.
TEST_F(TestCommands, RandomWriteFifoRefusals)
{
    // Each case starts from the working arguments 64 16 256 48 16 and spoils them in one way: a
    // zero size, a zero cycle, a negative count, or, in the last case, cycle and retransmission
    // bytes exchanged. No variables are expected, since the command raises an exception.
    Run({
        {"test random write fifo 0 16 256 48 16",
         {},
         "EArgumentException",
         "fifoSize and packetSize must be at least 1"},
        {"test random write fifo 64 0 256 48 16",
         {},
         "EArgumentException",
         "fifoSize and packetSize must be at least 1"},
        {"test random write fifo 64 16 256 0 16", {}, "EArgumentException", "retransmissionCycle must be at least 1"},
        {"test random write fifo 64 16 256 48 -1",
         {},
         "EArgumentException",
         "retransmissionBytes must not be negative"},
        {"test random write fifo 64 16 256 16 48",
         {},
         "EArgumentException",
         "retransmissionBytes: 48 reach back beyond the 32 bytes in flight and a packet: the transfer cannot go on"},
    });
}

TEST_F(TestCommands, ByteBuffer)
{
    Run(TScriptCase("test byte buffer", {{"cmdRes", "0"}}));
    // The buffer grows from 10 to 14 and then 15 bytes, and deleting five brings it back to 10.
    // Positions count from zero: inserting at 5 puts 37 between 05 and 06, and deleting 5 at 0
    // takes away 01 to 05, so 37 becomes the first byte. A dump has an extra space after its
    // eighth byte. Each "" stands for the one line after a dump.
    EXPECT_EQ(MissingInOrder({"adding:",
                              "[0000] 01 02 03 04 05 06 07 08  09 00 ",
                              "",
                              "buffer:",
                              "[0000] 01 02 03 04 05 06 07 08  09 00 ",
                              "",
                              "adding:",
                              "[0000] 0B 16 21 2C ",
                              "",
                              "buffer:",
                              "[0000] 01 02 03 04 05 06 07 08  09 00 0B 16 21 2C ",
                              "",
                              "inserting at 5:",
                              "[0000] 37 ",
                              "",
                              "buffer:",
                              "[0000] 01 02 03 04 05 37 06 07  08 09 00 0B 16 21 2C ",
                              "",
                              "deleting 5 at 0:",
                              "[0000] 37 ",
                              "",
                              "buffer:",
                              "[0000] 37 06 07 08 09 00 0B 16  21 2C ",
                              ""}),
              "");
}

// The byte pair AA 55 is the token. Generating puts 00 after a pair that occurs in the data, so 01
// AA 55 04 becomes 01 AA 55 00 04, while AA FF passes unchanged. An action is written as the pair
// and a further byte, such as AA 55 02. Parsing turns AA 55 00 back into AA 55, but reads AA 55 01
// as action 0 and stops there, with the 04 behind it unread. Without an action, the last action id
// is 255.
TEST_F(TestCommands, TokenProcessor)
{
    // Several cases continue the one before. When the target is full after AA 55, the 00 that is
    // still due comes out first in the next call: the source 04 then yields 00 04, one byte read
    // and two written. In the same way, an action cut off after AA 55 delivers its 02 in the
    // following call.
    Run(TScriptCase("test token processor", {{"cmdRes", "0"}}));
    // title, (source), bytes read, bytes written, (action id), target.
    // clang-format off
    const std::vector<std::vector<std::string>> cases = {
        {"GENERATE enough target space", "source:", "[0000] 01 AA FF 04 ", "_bytesRead:    4", "_bytesWritten: 4",
         "target:", "[0000] 01 AA FF 04 00 "},
        {"GENERATE not enough target space", "_bytesRead:    2", "_bytesWritten: 2", "[0000] 01 AA 00 00 00 "},
        {"GENERATE with token enough target space", "[0000] 01 AA 55 04 ", "_bytesRead:    4", "_bytesWritten: 5",
         "[0000] 01 AA 55 00 04 "},
        {"GENERATE with token not enough target space after token", "_bytesRead:    3", "_bytesWritten: 4",
         "[0000] 01 AA 55 00 00 "},
        {"GENERATE with token not enough target space in token", "_bytesRead:    3", "_bytesWritten: 3",
         "[0000] 01 AA 55 00 00 "},
        {"GENERATE with token not enough target space in token part 2", "[0000] 04 ", "_bytesRead:    1",
         "_bytesWritten: 2", "[0000] 00 04 00 00 00 "},
        {"", "ACTION tests", "==============", "", "ACTION generate enough target space", "GenerateAction:",
         "_bytesRead:    0", "_bytesWritten: 3", "[0000] AA 55 02 00 00 "},
        {"ACTION generate not enough target space", "GenerateAction:", "_bytesWritten: 2", "[0000] AA 55 00 00 00 "},
        {"ACTION generate not enough target space 2", "GenerateAction:", "_bytesWritten: 1", "[0000] 02 00 00 00 00 "},
        {"PARSE tests", "PARSE enough target space", "_bytesRead:    4", "_bytesWritten: 4", "_lastActionId: 255",
         "[0000] 01 AA FF 04 00 "},
        {"PARSE not enough target space", "_bytesRead:    2", "_bytesWritten: 2", "_lastActionId: 255",
         "[0000] 01 AA 00 00 00 "},
        {"PARSE with token enough target space", "[0000] 01 AA 55 00 04 ", "_bytesRead:    5", "_bytesWritten: 4",
         "_lastActionId: 255", "[0000] 01 AA 55 04 00 "},
        {"PARSE with token not enough target space after token", "_bytesRead:    4", "_bytesWritten: 3",
         "[0000] 01 AA 55 00 00 "},
        {"PARSE with token not enough target space in token", "_bytesRead:    4", "_bytesWritten: 2",
         "[0000] 01 AA 00 00 00 "},
        {"PARSE with token enough target space", "[0000] 01 AA 55 01 04 ", "_bytesRead:    4", "_bytesWritten: 1",
         "_lastActionId: 0", "[0000] 01 00 00 00 00 "},
    };
    // clang-format on
    std::vector<std::string> wanted = {"", "GENERATE tests", "==============", ""};
    // The cases are joined into one list and searched in a single pass. Checked one by one, a text
    // such as "_bytesRead:    4" could be found in the output of a different case.
    for (const auto& c : cases)
        wanted.insert(wanted.end(), c.begin(), c.end());
    EXPECT_EQ(MissingInOrder(wanted), "");
}

} // namespace
} // namespace e2e

namespace e2e {
namespace {

// examples/selftest.ks run by kestrun-run as a user runs it.
TEST(SelftestExample, RunsTheSelfTestsAndMakesADataFile)
{
    // The shell started by popen drops the error output, so that the string read below holds only
    // the printed variables, in the order of the --print options.
    const std::string command = std::string(KESTRUN_BIN_DIR) + "/kestrun-run --print fifo --print crc --print dat " +
                                KESTRUN_SOURCE_DIR + "/examples/selftest.ks 2>/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    std::size_t n;
    // Reads until the end of the output before pclose is called; closing earlier could break the
    // pipe while the program is still writing.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not an exit code. A program ended by a signal has no exit code
    // and counts as -1, so it cannot pass for a success.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    // The data file is made in the run's temporary folder, gone after the run.
    const std::string runFolder = (fs::temp_directory_path() / "kestrun-run-").string();
    // This has to be an ASSERT, because the path is cut out below on the assumption that "dat=" is
    // there.
    ASSERT_TRUE(output.starts_with("fifo=0\ncrc=$C0\ndat=" + runFolder)) << output;
    EXPECT_TRUE(output.ends_with("/zaltrom.dat\n")) << output;
    // "fifo=0" and "crc=$C0" with their newlines take 15 characters, so "dat=" is found at 15 and
    // the path starts at 19. The rest still ends in a newline, which is dropped before the file is
    // looked up.
    const std::string dat = output.substr(output.find("dat=") + 4);
    EXPECT_FALSE(fs::exists(dat.substr(0, dat.size() - 1)));
}

} // namespace
} // namespace e2e

namespace e2e {
namespace {

// The other end of a pseudo-terminal, read by a thread of the test.
class TPtyPeer {
public:
    // Sets up the master side first, because the slave can be opened only after it has been
    // granted and unlocked. On a failure the constructor returns early with an empty name and no
    // thread; tests can check Name() before they use the peer.
    TPtyPeer()
    {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
        // ptsname returns a buffer that a later call may overwrite, so the name is copied into a
        // string.
        m_slaveName = ptsname(m_master);
        // Held open so that the master does not read a hang-up between runs.
        m_slave = open(m_slaveName.c_str(), O_RDWR | O_NOCTTY);
        // The thread is started in the body, not in the initialiser list: m_stop, m_lock and
        // m_bytes are declared after m_reader and would not exist yet.
        m_reader = std::thread([this] {
            while (!m_stop) {
                pollfd wait{m_master, POLLIN, 0};
                // The wait is limited to 20 ms so that the loop looks at m_stop regularly. A plain
                // blocking read could keep the destructor waiting for ever when nothing more is
                // sent.
                if (poll(&wait, 1, 20) <= 0) continue;
                std::uint8_t buffer[65536];
                const ssize_t n = read(m_master, buffer, sizeof buffer);
                if (n <= 0) continue;
                // The lock is taken only for the append, not during poll or read, so Bytes, Count
                // and Clear never wait for incoming data.
                const std::lock_guard lock(m_lock);
                m_bytes.insert(m_bytes.end(), buffer, buffer + n);
            }
        });
    }
    // The thread has to be joined before the descriptors are closed, since it polls and reads
    // m_master until it ends. After a failed setup there is no thread to join, and descriptors
    // still at -1 are left alone.
    ~TPtyPeer()
    {
        m_stop = true;
        if (m_reader.joinable()) m_reader.join();
        if (m_slave >= 0) close(m_slave);
        if (m_master >= 0) close(m_master);
    }
    const std::string& Name() const { return m_slaveName; }
    // The bytes received once `count` came, or after two quiet seconds.
    std::vector<std::uint8_t> Bytes(std::size_t count = 0)
    {
        // 200 rounds of 10 ms make up the two seconds. With a count of 0 there is no early exit
        // and the full time passes, which is what a check for silence needs.
        for (int i = 0; i < 200; ++i) {
            {
                // The inner block releases the lock before the sleep; otherwise the reader could
                // not add the bytes being waited for.
                const std::lock_guard lock(m_lock);
                if (count && m_bytes.size() >= count) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The result is a copy made under the lock, so the caller can go through it while the
        // reader goes on receiving.
        const std::lock_guard lock(m_lock);
        return m_bytes;
    }
    // Gives the present number without waiting, for a thread that watches a transfer in progress.
    std::size_t Count()
    {
        const std::lock_guard lock(m_lock);
        return m_bytes.size();
    }
    // Lets one peer serve several runs: without it the bytes of the run before would be counted
    // again.
    void Clear()
    {
        const std::lock_guard lock(m_lock);
        m_bytes.clear();
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slaveName;
    std::thread m_reader;
    // Atomic because the reader looks at it without taking m_lock.
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    // Shared by the reader and the testing threads, so it is touched only with m_lock held.
    std::vector<std::uint8_t> m_bytes;
};

using ComPerformance = TestCommands;

// The default pad of the simulator offers SSP payloads of 1021 bytes
// (packets of 1024).
TEST_F(ComPerformance, ThePeerReceivesExactlyTheBytesReported)
{
    // The cases differ in how the request is fitted. Eleven chunks of 100 make 1100 bytes for a
    // requested 1000. A chunk of 3000 shrinks to 2048, two full packets of 1024, and three of
    // those make 6144. A chunk of 100 for only 50 bytes shrinks to 50. In each case the payload is
    // three bytes shorter than the message: 97 of 100, 1021 of 1024, 47 of 50.
    TPtyPeer peer;
    ASSERT_FALSE(peer.Name().empty());
    struct Case {
        int byteCount, chunkSize;
        std::vector<std::string> sizes;
        int messageLength, messagesPerChunk;
    };
    // clang-format off
    const Case cases[] = {
        {1000, 100, {"bytesToSend:          1100", "chunkSize:            100", "maximumPayloadLength: 1021",
                     "maximumPacketSize:    1024", "sspPayloadSize:       97", "messages per chunk:   1",
                     "chunks to send:       11", "messages to send:     11"}, 100, 1},
        {5000, 3000, {"bytesToSend:          6144", "chunkSize:            2048", "sspPayloadSize:       1021",
                      "messages per chunk:   2", "chunks to send:       3", "messages to send:     6"}, 1024, 2},
        {50, 100, {"bytesToSend:          50", "chunkSize:            50", "sspPayloadSize:       47",
                   "messages per chunk:   1", "chunks to send:       1", "messages to send:     1"}, 50, 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        peer.Clear();
        const std::string script = "test com \"" + peer.Name() + "\" performance " + std::to_string(c.byteCount) + " " +
                                   std::to_string(c.chunkSize);
        Run(TScriptCase(script, {{"cmdRes", "0"}}));
        std::vector<std::string> wanted = {"comPortName:          " + peer.Name()};
        wanted.insert(wanted.end(), c.sizes.begin(), c.sizes.end());
        wanted.insert(wanted.end(), {"", "preparing the buffer...", "opening the com port...", "sending the data..."});
        EXPECT_EQ(MissingInOrder(wanted), "") << script;
        // The labels are padded to 22 characters, so the number starts there. This relies on each
        // case listing bytesToSend first and chunkSize second.
        const std::string total = c.sizes[0].substr(22);
        const std::size_t bytes = std::stoul(total);
        EXPECT_TRUE(LogHas("B [") && LogHas(" 100% [ETA:    0s]")) << script;
        const auto received = peer.Bytes(bytes);
        // Ends the test on a wrong length, because the loops below index the bytes without further
        // checks.
        ASSERT_EQ(received.size(), bytes) << script;
        // Each message: SSP header of component 127, a zero payload.
        const std::size_t chunk = std::stoul(c.sizes[1].substr(22));
        for (std::size_t at = 0; at < received.size(); at += chunk) {
            for (int m = 0; m < c.messagesPerChunk; ++m) {
                // In the second case, message 1 of the chunk at 2048 starts at 2048 + 1024 = 3072.
                // From its fifth byte on everything must be zero, and its first four bytes must
                // equal those of the very first message.
                const std::size_t message = at + static_cast<std::size_t>(m * c.messageLength);
                for (int i = 4; i < c.messageLength; ++i)
                    ASSERT_EQ(received[message + static_cast<std::size_t>(i)], 0) << script << " at " << message + i;
                EXPECT_EQ(std::vector<std::uint8_t>(received.begin() + message, received.begin() + message + 4),
                          std::vector<std::uint8_t>(received.begin(), received.begin() + 4));
            }
        }
        EXPECT_EQ(std::stoul(Var("result")) > 0, true) << script;
    }
}

TEST_F(ComPerformance, Refusals)
{
    TPtyPeer peer;
    // The third count is 2^53 + 1, one above the limit; up to 2^53 a double holds every whole
    // number exactly. The last case has acceptable sizes, so it gets as far as opening the port
    // and reports the system's reason.
    Run({
        {"test com \"" + peer.Name() + "\" performance 3 100",
         {},
         "EArgumentException",
         "byteCount and chunkSize must be at least 4: 3, 100"},
        {"test com \"" + peer.Name() + "\" performance 100 0",
         {},
         "EArgumentException",
         "byteCount and chunkSize must be at least 4: 100, 0"},
        {"test com \"" + peer.Name() + "\" performance 9007199254740993 100",
         {},
         "EArgumentException",
         "byteCount must not pass 9007199254740992: 9007199254740993"},
        {"test com \"/nonexistent/tty\" performance 100 10",
         {},
         "ESerialPortException",
         "cannot open serial port /nonexistent/tty: No such file or directory"},
    });
    // Called without a count, Bytes waits the full two seconds, so bytes that arrive late would be
    // noticed too.
    EXPECT_EQ(peer.Bytes().size(), 0u);
}

// TerminateScriptProcessing from another thread ends the transfer early,
// with a last progress line that counts what the peer received.
TEST_F(ComPerformance, TheTerminateFlagEndsTheTransfer)
{
    TPtyPeer peer;
    // Waits for 100000 bytes so that the stop falls into a running transfer. After at most 1000
    // rounds, about ten seconds of sleep, it stops the script anyway, so a stalled transfer does
    // not keep the thread waiting.
    std::thread stopper([&] {
        for (int i = 0; i < 1000 && peer.Count() < 100000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        k.TerminateScriptProcessing();
    });
    const std::string total = "2000000000";
    Run(TScriptCase("test com \"" + peer.Name() + "\" performance " + total + " 1024", {{"cmdRes", "0"}}));
    // Joined before the checks, since the thread uses the peer and the fixture, which must outlive
    // it.
    stopper.join();
    std::string last;
    // Each progress line replaces the one before, which leaves the final one.
    for (const auto& text : Texts())
        if (text.find("B/s]") != std::string::npos) last = text;
    ASSERT_FALSE(last.empty());
    const auto bPos = last.find("B [");
    // Takes the digits directly before "B [", back to the preceding space. If there is no space,
    // npos + 1 wraps to 0 and the number starts the text. The length passed to substr may reach
    // too far, but stoul stops at the "B".
    const std::size_t sent = std::stoul(last.substr(last.rfind(' ', bPos - 1) + 1, bPos));
    EXPECT_LT(sent, 2000000000u);
    EXPECT_EQ(peer.Bytes(sent).size(), sent);
    // The transfer stops between chunks, not inside one, so the count stays a multiple of the 1024
    // asked for.
    EXPECT_EQ(sent % 1024, 0u);
}

} // namespace
} // namespace e2e
