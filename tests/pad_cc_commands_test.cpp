// The "pad cc" commands against the simulated pad's command-container
// component: the requests it receives, a chain built by "cc" commands put on
// the pad and processed, state and error texts, answers of the wrong length,
// and the test container file checked with openssl.

#include "PadCommandTest.h"
#include "TestFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Scripts build containers on the host and send "pad cc" commands; the fixture carries the files
// between the two sides, since PutChain copies a finished chain into the simulated pad's file
// system and PadHas reads back what processing left there. Results come from the script variable
// "result" by way of Var. Where the simulator would not give the wanted answer itself,
// ScriptAnswer sets one before the command runs.
class PadCcCommands : public PadCommandTest {
protected:
    std::string Path(const std::string& name) const { return m_dir.Path(name); }

    // A chain built by the script (left in "result") put on the pad as `name`.
    void PutChain(const std::string& script, const std::string& name)
    {
        // The script has to leave the chain in "result", which goes through a file to reach this
        // code as bytes. A failed ASSERT_ leaves this helper but not the test that called it.
        ASSERT_EQ(Run(script + "\nfs file \"" + Path(name) + "\" write $result"), "0");
        const std::string bytes = ReadFile(Path(name));
        ASSERT_EQ(sim.qelsim_file_write(pad, name.c_str(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        static_cast<std::uint32_t>(bytes.size())),
                  0);
    }
    bool PadHas(const std::string& name, std::string* content = nullptr)
    {
        TBytes data(4096);
        std::uint32_t length = 0;
        // A read that fails counts as a missing file, and content then keeps its old value. Files
        // longer than the 4096 bytes offered are not meant for this helper.
        if (sim.qelsim_file_read(pad, name.c_str(), data.data(), 4096, &length) != 0) return false;
        if (content) *content = std::string(data.begin(), data.begin() + length);
        return true;
    }
    std::string Var(const std::string& name)
    {
        const auto variable = k.Variable(name);
        // A variable that cannot be read gives its failure message in angle brackets, so the
        // comparison fails and shows the cause.
        return variable.value ? *variable.value : "<" + variable.failure->message + ">";
    }
    // The pad answers the next message `id` of component 8 with these payload bytes.
    void ScriptAnswer(std::uint8_t id, const TBytes& payload)
    {
        // The payload includes the message id and the result byte in front of the data; Ssp puts
        // the frame for component 8 around it.
        const TBytes bytes = Ssp(8, payload);
        qelsim_message_script script{8, id, QELSIM_ANSWER_BYTES, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                     0, 1};
        ASSERT_EQ(sim.qelsim_script_message(pad, &script), 0);
    }
    std::uint32_t SimValue(const char* name)
    {
        std::uint32_t value = 0;
        // A name the simulator does not know fails the test and gives 0.
        EXPECT_EQ(sim.qelsim_get_value(pad, name, &value), 0) << name;
        return value;
    }

    TCaseDirectory m_dir{"kestrun_pad_cc_e2e"};
};

TEST_F(PadCcCommands, RequestBytes)
{
    struct Case {
        std::string script;
        TBytes payload;
    };
    // One byte for the message id, four for the number and twenty for the name. 263 is 0x0107,
    // sent lowest byte first as 7, 1, 0, 0. The zeros the vector starts with pad the short name.
    TBytes process(25, 0);
    process[0] = 16;
    process[1] = 7;
    process[2] = 1;
    const std::string name = "cc.bin";
    std::copy(name.begin(), name.end(), process.begin() + 5);
    TBytes longName = process;
    // The first 20 of the 26 letters in the script. They fill the name field to its end, so no
    // zero follows them. The -1 in the same request becomes four bytes of FF.
    const std::string twenty = "abcdefghijklmnopqrst";
    std::copy(twenty.begin(), twenty.end(), longName.begin() + 5);
    longName[1] = 0xFF;
    longName[2] = 0xFF;
    longName[3] = 0xFF;
    longName[4] = 0xFF;
    const Case cases[] = {
        {"pad cc 8 process command container \"cc.bin\" 263", process},
        // Names are cut to 20 bytes.
        {"pad cc 8 process command container \"abcdefghijklmnopqrstuvwxyz\" -1", longName},
        {"pad cc 8 get state", {17}},
        {"pad cc 8 get error text", {18}},
    };
    for (const auto& c : cases) {
        // Cleared for each case so that the count of one message below belongs to this script
        // alone.
        sim.qelsim_log_clear(pad);
        EXPECT_EQ(Run(c.script), "0") << c.script;
        const auto sent = Received(QELSIM_LOG_MESSAGE);
        ASSERT_EQ(sent.size(), 1u) << c.script;
        EXPECT_EQ(sent[0].data, Ssp(8, c.payload)) << c.script;
    }
}

TEST_F(PadCcCommands, ChainProcessedOnThePad)
{
    // Gives the fourth command of the chain a file to delete.
    sim.qelsim_file_write(pad, "old.txt", reinterpret_cast<const std::uint8_t*>("old"), 3);
    // The hex string is "Hello". The order of the array is the order of processing: the copy needs
    // the file written just before it.
    PutChain("stream from byte string \"48656C6C6F\"\n$stream $hello = $result\n$array $a\n$a length set 5\n"
             "$a set 0 = cc create update admin key \"1234\"\n"
             "$a set 1 = cc create update file system \"hello.txt\" write $hello\n"
             "$a set 2 = cc create update file system \"hello.txt\" copy \"copy.txt\"\n"
             "$a set 3 = cc create update file system \"old.txt\" delete\n"
             "$a set 4 = cc create reset open state\n"
             "cc combine commands $a",
             "chain.bin");
    // Before any container has been processed the state is pending.
    EXPECT_EQ(Run("pad cc 8 get state"), "0");
    EXPECT_EQ(Var("result.StateTranslated"), "PCCS_PENDING");
    EXPECT_EQ(Run("pad cc 8 process command container \"chain.bin\" 0\npad cc 8 get state"), "0");
    EXPECT_EQ(Var("result.State"), "2");
    EXPECT_EQ(Var("result.StateTranslated"), "PCCS_SUCCESS");
    EXPECT_EQ(Var("result.ProcessedCommandCount"), "5");
    // 515 is 0x203, the id of the last command in the chain, which stays current after processing
    // has ended.
    EXPECT_EQ(Var("result.CurrentCommandId"), "515");
    std::string content;
    EXPECT_TRUE(PadHas("hello.txt", &content));
    EXPECT_EQ(content, "Hello");
    EXPECT_TRUE(PadHas("copy.txt", &content));
    EXPECT_EQ(content, "Hello");
    EXPECT_FALSE(PadHas("old.txt"));
    // The effects of the first and last commands: the admin key is set and the pad is locked
    // again.
    EXPECT_EQ(SimValue("admin_key_set"), 1u);
    EXPECT_EQ(SimValue("locked"), 1u);
    EXPECT_EQ(Run("pad cc 8 get error text"), "0");
    EXPECT_EQ(Var("result"), "");

    // The pad shows the processing as running for as many reads as set.
    ASSERT_EQ(sim.qelsim_set_value(pad, "cc_executing_reads", 1), 0);
    // The one read allowed for shows the processing as running; the next read shows how it ended.
    EXPECT_EQ(Run("pad cc 8 process command container \"chain.bin\" 0\npad cc 8 get state"), "0");
    EXPECT_EQ(Var("result.StateTranslated"), "PCCS_EXECUTING");
    EXPECT_EQ(Run("pad cc 8 get state"), "0");
    EXPECT_EQ(Var("result.StateTranslated"), "PCCS_FILE_NOT_FOUND"); // old.txt is gone by now
    // The key, the write and the copy succeed a second time. The delete, fourth in the chain,
    // fails and ends the processing, so the count stays at 3.
    EXPECT_EQ(Var("result.ProcessedCommandCount"), "3");
}

TEST_F(PadCcCommands, FailuresOnThePad)
{
    // The command the pad does not support comes second, so that the count of processed commands
    // tells success from failure.
    PutChain("stream from byte string \"AA\"\n$stream $s = $result\n$array $a\n$a length set 2\n"
             "$a set 0 = cc create update file system format\n"
             "$a set 1 = cc create unlock pad 0 $s\n"
             "cc combine commands $a",
             "unsupported.bin");
    // The process command itself succeeds although the container fails: it reports that the pad
    // took the request. How the processing went has to be asked for with "get state" or "get error
    // text".
    EXPECT_EQ(Run("pad cc 8 process command container \"unsupported.bin\" 0\npad cc 8 get state"), "0");
    EXPECT_EQ(Var("result.StateTranslated"), "PCCS_UNKNOWN_COMMAND");
    EXPECT_EQ(Var("result.ProcessedCommandCount"), "1");
    // 514 is 0x202, the command that failed and not the last one that worked; the error text gives
    // the same id in hex.
    EXPECT_EQ(Var("result.CurrentCommandId"), "514");
    EXPECT_EQ(Run("pad cc 8 get error text"), "0");
    EXPECT_EQ(Var("result"), "command 0x202 is not supported");

    EXPECT_EQ(Run("pad cc 8 process command container \"none.bin\" 0\npad cc 8 get error text"), "0");
    EXPECT_EQ(Var("result"), "file not found: none.bin");
    EXPECT_EQ(Run("pad cc 8 get state"), "0");
    EXPECT_EQ(Var("result.StateTranslated"), "PCCS_FILE_NOT_FOUND");

    // A component that knows no such message, and one that does not exist.
    EXPECT_EQ(Raised("pad cc 9 get state"),
              std::make_pair(std::string("Exception"),
                             std::string("[CcGetState] some error occured: [0x02]CPR_MESSAGE_ID_UNKNOWN")));
    // No component answers here, which is told apart from an answer that carries an error code.
    EXPECT_EQ(Raised("pad cc 20 process command container \"x\" 0"),
              std::make_pair(std::string("Exception"), std::string("[CcProcessCommandContainer] no result received")));
}

TEST_F(PadCcCommands, AnswersOfTheWrongLength)
{
    // Byte 0 repeats the message id and byte 1 is the result, 1 for success. Then the state, the
    // processed count and the command id start at bytes 2, 6 and 10, which makes 14 bytes in all.
    const auto state = [](std::size_t length, std::uint8_t stateByte) {
        TBytes p(length, 0);
        p[0] = 17;
        p[1] = 1;
        if (length > 2) p[2] = stateByte;
        return p;
    };
    // The two leading bytes and 64 characters make the 66 bytes expected. The fill leaves no zero
    // byte in the text.
    const auto text = [](std::size_t length, char fill) {
        TBytes p(length, static_cast<std::uint8_t>(fill));
        p[0] = 18;
        p[1] = 1;
        return p;
    };
    struct Case {
        std::uint8_t id;
        TBytes answer;
        std::string script, message;
    };
    // clang-format off
    const Case refusals[] = {
        {17, state(13, 2), "pad cc 8 get state", "[CcGetState] not enough bytes received: 13 should be: 14"},
        {17, state(15, 2), "pad cc 8 get state", "[CcGetState] not enough bytes received: 15 should be: 14"},
        {18, text(65, 'x'), "pad cc 8 get error text", "[CcGetErrorText] not enough bytes received: 65 should be: 66"},
        {18, text(67, 'x'), "pad cc 8 get error text", "[CcGetErrorText] not enough bytes received: 67 should be: 66"},
        {16, {16, 3}, "pad cc 8 process command container \"x\" 0",
         "[CcProcessCommandContainer] some error occured: [0x03]CPR_INVALID_VALUE"},
    };
    // clang-format on
    for (const auto& c : refusals) {
        // An answer one byte too long is refused with the same "not enough" text as one that is
        // too short, so the length has to match exactly. In the last case the result byte 3 is
        // what raises the error.
        ScriptAnswer(c.id, c.answer);
        EXPECT_EQ(Raised(c.script), std::make_pair(std::string("Exception"), c.message)) << c.script;
        // A scripted answer left over would otherwise be given to the next case.
        sim.qelsim_clear_scripts(pad);
    }
    // Exactly 14 and 66 bytes: a state of 20 has no name of its own; a text
    // of 64 characters without a zero byte comes back whole, one with a zero
    // ends there.
    TBytes s = state(14, 20);
    // The processed count, lowest byte first. The two ones at bytes 10 and 11 make the command id
    // 0x0101, which is 257.
    s[6] = 3;
    s[10] = 0x01;
    s[11] = 0x01;
    ScriptAnswer(17, s);
    EXPECT_EQ(Run("pad cc 8 get state"), "0");
    EXPECT_EQ(Var("result.State"), "20");
    EXPECT_EQ(Var("result.StateTranslated"), "PCCS_COMMAND_SPECFIC[20]");
    EXPECT_EQ(Var("result.ProcessedCommandCount"), "3");
    EXPECT_EQ(Var("result.CurrentCommandId"), "257");
    ScriptAnswer(18, text(66, 'y'));
    EXPECT_EQ(Run("pad cc 8 get error text"), "0");
    EXPECT_EQ(Var("result"), std::string(64, 'y'));
    TBytes cut = text(66, 'z');
    // The text starts at byte 2, so a zero at byte 7 leaves bytes 2 to 6: five characters.
    cut[7] = 0;
    ScriptAnswer(18, cut);
    EXPECT_EQ(Run("pad cc 8 get error text"), "0");
    EXPECT_EQ(Var("result"), "zzzzz");
}

TEST_F(PadCcCommands, TestContainerFile)
{
    EXPECT_EQ(Run("pad cc create test hid stream \"" + Path("test.bin") + "\""), "0");
    const std::string file = ReadFile(Path("test.bin"));
    // A plain header of 60 bytes and 560 encrypted bytes behind it.
    ASSERT_EQ(file.size(), 620u);
    // The first 60 bytes dump cleanly: the decrypt header of key 1500.
    EXPECT_EQ(Run("stream from byte string \"" + Hex(file.substr(0, 60)) + "\"\ncc dump $result"), "0");
    EXPECT_EQ(Var("result.DefaultHeader.CommandId"), "257");
    EXPECT_EQ(Var("result.DefaultHeader.Size"), "60");
    // 1500 is 0x05DC, lowest byte first DC 05 00 00, followed by eight zero bytes.
    EXPECT_EQ(Var("result.RemainingHeader.Data"), "DC050000" + std::string(16, '0'));
    EXPECT_FALSE(LogContains("hash wrong"));
    // The rest decrypts with the test key to the notary public key container.
    std::string key;
    // Builds the 32 bytes AES-256 needs. From i = 6 on the sum passes 255 and the cast keeps its
    // low eight bits.
    for (int i = 0; i < 32; ++i)
        key += Hex(std::string(1, static_cast<char>(0x5A + 29 * i)));
    // The temporary stream closes with this statement, so openssl finds the whole file.
    std::ofstream(Path("cipher.bin"), std::ios::binary) << file.substr(60);
    // The 560 bytes are 35 full AES blocks with no padding added. Without -nopad openssl would
    // take the end of the last block for padding and try to remove it.
    const std::string plain =
        Shell("openssl enc -d -aes-256-ecb -nopad -K " + key + " -in '" + Path("cipher.bin") + "'");
    ASSERT_EQ(plain.size(), 560u);
    // The length is given to take in the zero byte after the text, which a comparison with the
    // plain literal would leave out.
    EXPECT_EQ(plain.substr(48, 6), std::string("Hello\0", 6));
    EXPECT_EQ(Run("stream from byte string \"" + Hex(plain) + "\"\ncc dump $result"), "0");
    EXPECT_EQ(Var("result.DefaultHeader.CommandId"), "1");
    // The size in the header counts the whole container, header included, so it equals the length
    // of the decrypted text.
    EXPECT_EQ(Var("result.DefaultHeader.Size"), "560");
    EXPECT_EQ(Var("result.Data"), "");
}

} // namespace
} // namespace e2e
