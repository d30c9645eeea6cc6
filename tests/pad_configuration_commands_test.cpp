// The pad configuration commands through the exports against the simulated
// pad: configuration variables and files over the pad object, the
// configuration-handler component (request bytes, state polls, every end
// state, scripted answers from the wrong component or message), and the
// configuration tree by address with its refusals.

#include "PadCommandTest.h"

#include "../platform/qelpadcom/FeatureCommands.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;
namespace feature = qelsim::feature;

// The scripts built by Handler() spell this id as the literal 2, while ScriptAnswer() and the
// Ssp() frames use the constant, so the two have to change together.
constexpr std::uint8_t kHandler = 2;

// A payload of `length` zero bytes with the message id and texts placed.
TBytes Payload(std::size_t length, std::uint8_t id, std::initializer_list<std::pair<std::size_t, std::string>> texts,
               std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes = {})
{
    // Whatever the caller doesn't place stays zero, so comparing with a Payload also checks the
    // padding behind each text and the exact length of the message.
    TBytes p(length, 0);
    // The id takes byte 0, so the length has to be at least 1 and the texts start at 1 or later.
    p[0] = id;
    // No bounds are checked here: offset plus text size must stay within the length. With a length
    // of 61, a 40-character name at 1 fills bytes 1 to 40, and the value field at 41 has 20 bytes
    // left.
    for (const auto& [at, text] : texts)
        std::copy(text.begin(), text.end(), p.begin() + static_cast<std::ptrdiff_t>(at));
    // Single bytes go in after the texts and win where they overlap. The handler's get uses this
    // to set byte 1 to 1 in its second request, the one difference from its first.
    for (const auto& [at, value] : bytes)
        p[at] = value;
    return p;
}

// A tree request: sub-command at 2, the path's length at 4, the path from 5.
TBytes Tree(std::uint8_t sub, const TBytes& path)
{
    // The length byte is what separates the root from its first child: Tree(0, {}) and Tree(0,
    // {0}) differ only at offset 4, 0 against 1, because the path byte itself is zero in both.
    TBytes report = F(feature::kConfigurationTree, {{2, sub}, {4, static_cast<std::uint8_t>(path.size())}});
    // The path is copied without a size check. The longest one used here has four parts and ends
    // at byte 8, well short of the value that the write requests carry from byte 56.
    std::copy(path.begin(), path.end(), report.begin() + 5);
    return report;
}

// Fixture that looks at a command from both ends. PadFile() and Messages() show what reached the
// pad, Raised() shows what the script got back, and Handler() and ScriptAnswer() set up the two
// sides. The message helpers read the simulator's log, so a test clears that log before the step
// it wants to look at alone.
class PadConfigurationCommands : public PadCommandTest {
protected:
    // Gives "--" when the read fails, which keeps a file that doesn't exist apart from an empty
    // one.
    std::string PadFile(const char* name)
    {
        std::vector<std::uint8_t> data(4096);
        std::uint32_t length = 0;
        if (sim.qelsim_file_read(pad, name, data.data(), 4096, &length) != 0) return "--";
        // The length is capped at the buffer's size, so a longer file gives its first 4096 bytes
        // instead of a read past the end.
        return std::string(data.begin(), data.begin() + std::min<std::uint32_t>(length, 4096));
    }
    // Payloads of the messages the pad received, in order.
    std::vector<TBytes> Messages()
    {
        std::vector<TBytes> out;
        // Three bytes precede the payload in each logged message and are dropped, so these
        // comparisons say nothing about them. An entry has to be at least three bytes long for the
        // range to be valid.
        for (const auto& e : Received(QELSIM_LOG_MESSAGE))
            out.emplace_back(e.data.begin() + 3, e.data.end());
        return out;
    }
    // Keeps the messages whose first payload byte is the id. This separates a job's own request
    // from the state queries, id 16, that follow it.
    std::vector<TBytes> Messages(std::uint8_t id)
    {
        std::vector<TBytes> out;
        // The empty check has to come first, since a message with nothing after its header has no
        // byte 0 to compare.
        for (const TBytes& m : Messages())
            if (!m.empty() && m[0] == id) out.push_back(m);
        return out;
    }
    // Runs the script and gives the exception as "name: message". A handle of 0 means nothing was
    // raised and gives "(none)", so a test can demand a failure without fixing its text.
    std::string Raised(const std::string& script)
    {
        const std::uint32_t handle = k.Exec(script);
        if (handle == 0) return "(none)";
        const auto info = k.Exception(handle);
        return info.name + ": " + info.message;
    }
    // Scripts the pad's answer to one message id of the handler component. The default kind sends
    // the given bytes, and QELSIM_ANSWER_NONE with no bytes makes the pad stay silent. A failed
    // ASSERT_EQ leaves only this helper, and the calling test goes on.
    void ScriptAnswer(std::uint8_t id, const TBytes& bytes, std::uint32_t kind = QELSIM_ANSWER_BYTES)
    {
        qelsim_message_script script{kHandler, id, kind, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, 1};
        ASSERT_EQ(sim.qelsim_script_message(pad, &script), 0);
    }
    // The rest continues after the word "configuration": Handler("state get") gives "pad
    // configuration handler 2 configuration state get".
    std::string Handler(const std::string& rest) { return "pad configuration handler 2 configuration " + rest; }

    // Directory on the host for files that scripts read with "fs file"; the pad's own files are
    // reached through PadFile() and qelsim_file_write.
    TCaseDirectory dir{"kestrun_pad_config_e2e"};
};

// The rows share one pad and build on each other: brightness goes from 80 to 55 and back by the
// reset, and the touch configuration stays "AB" for the saved file checked after the loop. Moving
// a row changes what later ones see.
TEST_F(PadConfigurationCommands, VariablesAndFilesOverThePadObject)
{
    // The failing reads first set $result to "old" and expect it back, which shows that a failed
    // command leaves the variable alone.
    struct TCase {
        std::string script;
        std::string cmdRes;
        std::string result; // "" : not looked at
        std::vector<std::string> logged;
    };
    // clang-format off
    const std::vector<TCase> cases = {
        {"pad configuration variable \"qel.pad.display.brightness\" get", "0", "80", {}},
        {"pad configuration variable \"qel.pad.name\" get string", "0", "signpad simulator", {}},
        {"pad configuration variable \"qel.pad.display.brightness\" set \"55\"", "0", "", {}},
        {"pad configuration variable \"qel.pad.display.brightness\" get", "0", "55", {}},
        {"pad configuration variable \"qel.pad.display.brightness\" reset", "0", "", {}},
        {"pad configuration variable \"qel.pad.display.brightness\" get", "0", "80", {}},
        {"pad configuration variable \"qel.pad.touch.configuration\" set string \"AB\"", "0", "",
         {"setiing: qel.pad.touch.configuration = 4142 [AB]"}},
        // A read-only variable and an unknown one: the job fails (43).
        {"$simple $result = \"old\"\npad configuration variable \"qel.pad.name\" set string \"x\"", "1", "old",
         {"p_context.DefaultPadCom.ConfigurationVariableSetString failed: res = [43]RETVAL_GENERAL_FAILURE"}},
        {"$simple $result = \"old\"\npad configuration variable \"no.such\" get", "1", "old",
         {"p_context.DefaultPadCom.ConfigurationVariableGet failed: res = [43]RETVAL_GENERAL_FAILURE"}},
        {"pad configuration variable \"qel.pad.display.brightness\" set \"300\"", "1", "",
         {"p_context.DefaultPadCom.ConfigurationVariableSet failed: res = [43]RETVAL_GENERAL_FAILURE"}},
        {"pad configuration variable \"no.such\" reset", "1", "",
         {"p_context.DefaultPadCom.ConfigurationVariableReset failed: res = [43]RETVAL_GENERAL_FAILURE"}},
        {"pad configuration save \"cfg.txt\"", "0", "", {}},
        {"pad configuration save \"baud.txt\" \"qel.pad.com.baudrate\"", "0", "", {}},
        {"pad configuration read \"missing.txt\"", "1", "",
         {"p_context.DefaultPadCom.ConfigurationRead failed: res = [43]RETVAL_GENERAL_FAILURE"}},
        {"pad configuration save \"x.txt\" \"no.such\"", "1", "",
         {"p_context.DefaultPadCom.ConfigurationSaveVariable failed: res = [43]RETVAL_GENERAL_FAILURE"}},
    };
    // clang-format on
    for (const TCase& c : cases) {
        // Without this, a failure line logged by an earlier row could satisfy the check of a later
        // one.
        TLogCapture::Clear();
        EXPECT_EQ(Run(c.script), c.cmdRes) << c.script;
        if (!c.result.empty()) {
            EXPECT_EQ(k.Variable("result").value.value_or("-"), c.result) << c.script;
        }
        for (const std::string& line : c.logged)
            EXPECT_TRUE(LogContains(line)) << c.script;
    }
    // The pad holds the two characters themselves; the 4142 in the logged line is only their hex
    // form.
    EXPECT_EQ(PadVariable("qel.pad.touch.configuration"), "AB");
    // Saving without a variable name writes all five as "name: value" lines ending in CR LF.
    // Brightness is 80 because the save follows the reset and the refused 300 changed nothing.
    EXPECT_EQ(PadFile("cfg.txt"), "qel.pad.name: signpad simulator\r\nqel.pad.display.brightness: 80\r\n"
                                  "qel.pad.display.timeout: 300\r\nqel.pad.com.baudrate: 115200\r\n"
                                  "qel.pad.touch.configuration: AB\r\n");
    // Saving a single variable writes the bare value, with neither its name nor a line end.
    EXPECT_EQ(PadFile("baud.txt"), "115200");

    // A file read back sets what it names.
    const std::string text = "qel.pad.display.timeout: 42\r\n";
    // The file is put on the pad directly, so the read command is tested without relying on a save
    // before it.
    ASSERT_EQ(sim.qelsim_file_write(pad, "in.txt", reinterpret_cast<const std::uint8_t*>(text.data()),
                                    static_cast<std::uint32_t>(text.size())),
              0);
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Run("pad configuration read \"in.txt\""), "0");
    EXPECT_EQ(PadVariable("qel.pad.display.timeout"), "42");
    // The log was cleared just before, so this also shows that the read takes exactly one request,
    // carrying the file name.
    EXPECT_EQ(Requests(feature::kConfigurationRead),
              std::vector<TBytes>{F(feature::kConfigurationRead, 2, TBytes{'i', 'n', '.', 't', 'x', 't'})});

    // A refusal of the command itself.
    qelsim_feature_script refuse{feature::kConfigurationSave, 0, 0, 0, 0, 0, 0, 40, 1};
    // The scripted 40 comes back as the result of the save, "res = [40]", whereas the failing rows
    // above end with 43. The same save succeeded earlier, so the failure comes from the script
    // alone.
    ASSERT_EQ(sim.qelsim_script_feature(pad, &refuse), 0);
    EXPECT_EQ(Run("pad configuration save \"cfg.txt\""), "1");
    EXPECT_TRUE(LogContains("p_context.DefaultPadCom.ConfigurationSave failed: res = [40]RETVAL_ACTION_NOT_ALLOWED"));
}

// The configuration commands put their names and values into fields of
// fixed size in the pad's 8-bit code page: "cfg中.txt" and "cfg文.txt" would
// both be sent as "cfg?.txt", a NUL would end a name early, a longer text
// would be cut. Each is refused before anything is sent, naming its field.
TEST_F(PadConfigurationCommands, TextsTheirFieldsCannotHoldAreRefusedBeforeAnythingIsSent)
{
    // Starts with the quote that closes the offending character, so a row ends its own text right
    // after that character and appends this.
    const std::string outside = "\", a character outside the code page Windows-1252";
    const std::string nul = "$simple $n = (stream from byte string \"636667006100\")\n"; // "cfg<NUL>a<NUL>"
    // The length rows go one past their limit: 31 characters for a file name of at most 30, 21
    // digits for a value of at most 20, and 11 letters for a string value of at most 10.
    struct TCase {
        std::string script;
        std::string refusal; // after "refused: "
    };
    // clang-format off
    const TCase cases[] = {
        {"pad configuration save \"cfg\xE4\xB8\xAD.txt\"",
         "the pad configuration file name \"cfg\xE4\xB8\xAD.txt\" holds \"\xE4\xB8\xAD" + outside},
        {"pad configuration save \"cfg\xE6\x96\x87.txt\"",
         "the pad configuration file name \"cfg\xE6\x96\x87.txt\" holds \"\xE6\x96\x87" + outside},
        {"pad configuration read \"cfg\xE4\xB8\xAD.txt\"",
         "the pad configuration file name \"cfg\xE4\xB8\xAD.txt\" holds \"\xE4\xB8\xAD" + outside},
        {"pad configuration save \"" + std::string(31, 'c') + "\"",
         "the pad configuration file name \"" + std::string(31, 'c') + "\" is longer than 30 bytes"},
        {"pad configuration save \"cfg\xE4\xB8\xAD.txt\" \"qel.pad.name\"",
         "the pad configuration file name \"cfg\xE4\xB8\xAD.txt\" holds \"\xE4\xB8\xAD" + outside},
        {"pad configuration save \"v.txt\" \"qel.pad.\xE4\xB8\xAD\"",
         "the configuration variable name \"qel.pad.\xE4\xB8\xAD\" holds \"\xE4\xB8\xAD" + outside},
        {nul + "pad configuration save $n",
         "the pad configuration file name \"cfg\\u0000a\\u0000\" holds \\u0000, which would end it in its field"},
        {nul + "pad configuration variable $n get",
         "the configuration variable name \"cfg\\u0000a\\u0000\" holds \\u0000, which would end it in its field"},
        {"pad configuration variable \"qel.pad.display.brightness\" set \"" + std::string(21, '5') + "\"",
         "the configuration variable value \"" + std::string(21, '5') + "\" is longer than 20 bytes"},
        {"pad configuration variable \"qel.pad.touch.configuration\" set string \"ABCDEFGHIJK\"",
         "the configuration variable value \"ABCDEFGHIJK\" is longer than 10 bytes"},
        {"pad configuration variable \"qel.pad.\xE4\xB8\xAD\" set string \"x\"",
         "the configuration variable name \"qel.pad.\xE4\xB8\xAD\" holds \"\xE4\xB8\xAD" + outside},
        {"pad configuration variable \"qel.pad.\xE4\xB8\xAD\" reset",
         "the configuration variable name \"qel.pad.\xE4\xB8\xAD\" holds \"\xE4\xB8\xAD" + outside},
    };
    // clang-format on
    for (const TCase& c : cases) {
        // Adds the script to the message of each check that fails in this round, which is why the
        // checks below don't repeat it.
        SCOPED_TRACE(c.script);
        sim.qelsim_log_clear(pad);
        TLogCapture::Clear();
        EXPECT_EQ(Run(c.script), "1");
        EXPECT_TRUE(LogContains("refused: " + c.refusal));
        // An empty feature log is the proof that the refusal came before sending. A refusal by the
        // pad would also give 1 but would leave a request here.
        EXPECT_TRUE(Received(QELSIM_LOG_FEATURE).empty());
    }
    // This is the name both Chinese file names would have turned into; "--" shows that no such
    // file was created.
    EXPECT_EQ(PadFile("cfg?.txt"), "--");
    // Characters of the code page beyond ASCII are the pad's own.
    EXPECT_EQ(Run("pad configuration save \"cfg\xC3\xA9\xE2\x82\xAC.txt\""), "0");
    // Five UTF-8 bytes become two in Windows-1252: C3 A9 is sent as E9 and E2 82 AC as 80. The 13
    // characters compared are just the start of the saved file, enough to show that it exists
    // under that name.
    EXPECT_EQ(PadFile("cfg\xE9\x80.txt").substr(0, 13), "qel.pad.name:");
}

// A handler job sends its request, then queries the state with message 16 until the pad is no
// longer busy. The test checks the exact bytes of each request, the number of queries and the
// effect on the pad, and ends with texts too wide for their fields.
TEST_F(PadConfigurationCommands, HandlerJobsSendTheirRequestsAndWait)
{
    const std::string brightness = "qel.pad.display.brightness";
    // The state before any job.
    EXPECT_EQ(Run(Handler("state get") + "\n$struct $s = $result\n$simple $id = $s.Id\n$simple $name = $s.Name"), "0");
    EXPECT_EQ(k.Variable("id").value.value_or("-"), "0");
    EXPECT_EQ(k.Variable("name").value.value_or("-"), "[0x00]CHS_IDLE");
    // Asking for the state takes a single one-byte message and starts no job.
    EXPECT_EQ(Messages(), std::vector<TBytes>{TBytes{16}});

    // A get: the start, three state queries (1, 2, 3), the result.
    sim.qelsim_log_clear(pad);
    TLogCapture::Clear();
    EXPECT_EQ(Result(Handler("variable \"" + brightness + "\" get")), "80");
    // The same 62-byte request goes out twice. With byte 1 at 0 it starts the job, and with byte 1
    // at 1 it fetches the value once the state is finished.
    EXPECT_EQ(Messages(),
              (std::vector<TBytes>{
                  Payload(62, 19, {{2, brightness}}), {16}, {16}, {16}, Payload(62, 19, {{2, brightness}}, {{1, 1}})}));
    EXPECT_TRUE(LogContains("ConfigurationHandlerConfigurationStateWaitUntilNotBusy: timeout: 10000"));
    EXPECT_TRUE(LogContains("ConfigurationHandlerConfigurationStateWaitUntilNotBusy: time used: "));
    EXPECT_EQ(Run(Handler("state get") + "\n$struct $s = $result\n$simple $name = $s.Name"), "0");
    // The finished state stays after the result has been fetched; the handler doesn't fall back to
    // idle by itself.
    EXPECT_EQ(k.Variable("name").value.value_or("-"), "[0x03]CHS_FINISHED");

    // Texts come as hex pairs: "get string" gives their bytes.
    EXPECT_EQ(Result(Handler("variable \"qel.pad.name\" get string")), "signpad simulator");

    // The id picks the job's request out of the state queries, and the request is its whole
    // payload, padding included.
    struct TCase {
        std::string script;
        std::uint8_t id;
        TBytes request;
    };
    const std::string file = (dir / "bytes.bin").string();
    // Twelve bytes are two more than the field can carry: its 20 hex digits hold 10 bytes, so 0B
    // and 0C never reach the pad. The temporary stream closes at the end of this statement, so the
    // file is complete before a script reads it.
    std::ofstream(file, std::ios::binary) << std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12);
    // The order matters. Brightness is set to 7 and persisted, set to 60, and reset to 7; the save
    // then writes 7, the invalidate brings back 80, and the load from the file restores 7. The
    // checks in and after the loop rely on this sequence.
    const std::vector<TCase> cases = {
        // A number goes as its decimal digits.
        {Handler("variable \"" + brightness + "\" set 7"), 20, Payload(61, 20, {{1, brightness}, {41, "7"}})},
        {Handler("variable \"" + brightness + "\" persist"), 23, Payload(61, 23, {{1, brightness}})},
        {Handler("variable \"" + brightness + "\" set 60"), 20, Payload(61, 20, {{1, brightness}, {41, "60"}})},
        {Handler("variable \"" + brightness + "\" reset"), 22, Payload(61, 22, {{1, brightness}})},
        // All bytes as upper-case hex, the first 20 digits.
        {Handler("variable \"qel.pad.touch.configuration\" set bytes (fs file \"" + file + "\" read)"), 20,
         Payload(61, 20, {{1, "qel.pad.touch.configuration"}, {41, "0102030405060708090A"}})},
        {Handler("save \"cfg.txt\""), 17, Payload(31, 17, {{1, "cfg.txt"}})},
        {Handler("variable \"qel.pad.com.baudrate\" save \"baud.txt\""), 21,
         Payload(81, 21, {{1, "qel.pad.com.baudrate"}, {61, "baud.txt"}})},
        {Handler("variable \"" + brightness + "\" invalidate"), 24, Payload(61, 24, {{1, brightness}})},
        {Handler("load \"cfg.txt\""), 18, Payload(32, 18, {{2, "cfg.txt"}})},
        {Handler("load from transfer ram 1000"), 18, TBytes{18, 1}},
    };
    for (const TCase& c : cases) {
        sim.qelsim_log_clear(pad);
        TLogCapture::Clear();
        EXPECT_EQ(Run(c.script), "0") << c.script;
        EXPECT_EQ(Messages(c.id), std::vector<TBytes>{c.request}) << c.script;
        // Each job takes three queries, two answered as busy and the third as finished, the same
        // pattern as the get above.
        EXPECT_EQ(Messages(16).size(), 3u) << c.script;
        if (c.script.find("persist") != std::string::npos) {
            EXPECT_EQ(PadVariable(brightness.c_str()), "7");
        }
        // The row before set 60 without persisting it, so the reset has something to undo.
        if (c.script.find("reset") != std::string::npos) {
            EXPECT_EQ(PadVariable(brightness.c_str()), "7") << "reset goes back to the persisted value";
        }
        // The leading space and the 7 limit this to the first row; "set 60" and "set bytes" don't
        // match. This form logs its request but no response, while "set bytes" logs both.
        if (c.script.find(" set 7") != std::string::npos) {
            EXPECT_TRUE(LogContains("request:"));
            EXPECT_FALSE(LogContains("response:"));
        }
        if (c.script.find("set bytes") != std::string::npos) {
            // The pad stores the decoded bytes, 10 of them, and not the 20 hex digits that were
            // sent.
            EXPECT_EQ(PadVariable("qel.pad.touch.configuration"), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A");
            EXPECT_TRUE(LogContains("request:"));
            EXPECT_TRUE(LogContains("response:"));
        }
        // Invalidating drops the persisted 7, so the variable returns to the 80 it had at the
        // start.
        if (c.script.find("invalidate") != std::string::npos) {
            EXPECT_EQ(PadVariable(brightness.c_str()), "80");
        }
    }
    EXPECT_EQ(PadFile("baud.txt"), "115200");
    // The save ran while brightness was 7 and before the invalidate, so the file still holds 7.
    EXPECT_NE(PadFile("cfg.txt").find("qel.pad.display.brightness: 7\r\n"), std::string::npos);
    // The load brought back what the save wrote.
    EXPECT_EQ(PadVariable(brightness.c_str()), "7");

    // From the transfer RAM.
    const std::string text = "qel.pad.display.timeout: 77\n";
    // The text ends in a bare LF, while the pad's saved files use CR LF; the load accepts this
    // form as well.
    ASSERT_EQ(sim.qelsim_memory_write(pad, QELSIM_MEMORY_TRANSFER_RAM, 0,
                                      reinterpret_cast<const std::uint8_t*>(text.data()),
                                      static_cast<std::uint32_t>(text.size())),
              0);
    EXPECT_EQ(Run(Handler("load from transfer ram 1000")), "0");
    EXPECT_EQ(PadVariable("qel.pad.display.timeout"), "77");

    // Texts: one byte per character, "?" outside ASCII, cut to the width.
    const std::string longName(70, 'n');
    sim.qelsim_log_clear(pad);
    // The pad knows no such variable, so the job fails, but only after the request has gone out.
    // That request is what the next check looks at.
    EXPECT_NE(Raised(Handler("variable \"" + longName + "\" set 1")), "(none)");
    // A set has room for 40 name characters, bytes 1 to 40, because its value starts at 41. The
    // 70-character name is cut there and not refused, unlike the names sent through the pad
    // object.
    EXPECT_EQ(Messages(20), std::vector<TBytes>{Payload(61, 20, {{1, std::string(40, 'n')}, {41, "1"}})});
    sim.qelsim_log_clear(pad);
    EXPECT_NE(Raised(Handler("variable \"" + longName + "\" reset")), "(none)");
    // A reset carries no value, so the same name gets 60 characters here, bytes 1 to 60.
    EXPECT_EQ(Messages(22), std::vector<TBytes>{Payload(61, 22, {{1, std::string(60, 'n')}})});
    sim.qelsim_log_clear(pad);
    EXPECT_NE(Raised(Handler("variable \"gr\xC3\xBC\xC3\x9F\" save \"" + std::string(40, 'f') + "\"")), "(none)");
    EXPECT_EQ(Messages(21), std::vector<TBytes>{Payload(81, 21, {{1, "gr??"}, {61, std::string(20, 'f')}})});
    sim.qelsim_log_clear(pad);
    EXPECT_NE(Raised(Handler("save \"" + std::string(40, 'f') + "\"")), "(none)");
    EXPECT_EQ(Messages(17), std::vector<TBytes>{Payload(31, 17, {{1, std::string(30, 'f')}})});
}

// Covers the ways a handler job can fail: an error state, a time-out, a refused request, and
// answers that are malformed, misaddressed or absent. The wording tells them apart: "could not
// ..." reports the state the wait ended in, "some error occured" a result code in an answer.
TEST_F(PadConfigurationCommands, HandlerEndStatesAndScriptedAnswers)
{
    // Nearly all rows get as far as the error state 4. The last one fails earlier, since component
    // id 200 is above the maximum of 127. The 25-character file name fits the 30-byte field, so it
    // is sent whole and the pad's job is what fails.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Handler("variable \"no.such\" get"),
         "Exception: [ConfigurationHandlerConfigurationVariableGet] could not get variable: [0x04]CHS_ERROR"},
        {Handler("variable \"no.such\" get string"),
         "Exception: [ConfigurationHandlerConfigurationVariableGetString] could not get variable: [0x04]CHS_ERROR"},
        {Handler("variable \"qel.pad.name\" set 1"),
         "Exception: [ConfigurationHandlerConfigurationVariableSet] could not set variable: [0x04]CHS_ERROR"},
        {Handler("variable \"qel.pad.display.brightness\" set 300"),
         "Exception: [ConfigurationHandlerConfigurationVariableSet] could not set variable: [0x04]CHS_ERROR"},
        {Handler("variable \"qel.pad.name\" set bytes \"AB\""),
         "Exception: [ConfigurationHandlerConfigurationVariableSetString] could not set variable: [0x04]CHS_ERROR"},
        {Handler("load \"missing.txt\""),
         "Exception: [ConfigurationHandlerConfigurationLoad] could not get variable: [0x04]CHS_ERROR"},
        {Handler("load from transfer ram 1000"),
         "Exception: [ConfigurationHandlerConfigurationLoadTransferRam] could not get variable: [0x04]CHS_ERROR"},
        {Handler("variable \"qel.pad.name\" reset"),
         "Exception: [ConfigurationHandlerConfigurationVariableReset] could not reset variable: [0x04]CHS_ERROR"},
        {Handler("variable \"no.such\" persist"),
         "Exception: [ConfigurationHandlerConfigurationVariablePersist] could not save variable: [0x04]CHS_ERROR"},
        {Handler("variable \"no.such\" invalidate"),
         "Exception: [ConfigurationHandlerConfigurationVariableInvalidate] could not save variable: [0x04]CHS_ERROR"},
        {Handler("variable \"no.such\" save \"x.txt\""),
         "Exception: [ConfigurationHandlerConfigurationVariableSave] could not save variable: [0x04]CHS_ERROR"},
        {Handler("save \"a-name-longer-than-20.txt\""),
         "Exception: [ConfigurationHandlerConfigurationSave] could not save: [0x04]CHS_ERROR"},
        {"pad configuration handler 200 configuration state get",
         "Exception: Maximum component id = 127 requested: 200"},
    };
    // Garbage in the transfer RAM for the load from it.
    const std::string garbage = "no colon here";
    // Has to be written before the loop, because one row loads from the transfer RAM. Without a
    // colon the text has no name and value to split, so that job ends in the error state.
    ASSERT_EQ(sim.qelsim_memory_write(pad, QELSIM_MEMORY_TRANSFER_RAM, 0,
                                      reinterpret_cast<const std::uint8_t*>(garbage.data()),
                                      static_cast<std::uint32_t>(garbage.size())),
              0);
    for (const auto& [script, want] : cases)
        EXPECT_EQ(Raised(script), want) << script;

    // Busy past the time-out: the last query comes after the time is up.
    ASSERT_EQ(sim.qelsim_set_value(pad, "configuration_handler_busy_queries", 1000), 0);
    sim.qelsim_log_clear(pad);
    TLogCapture::Clear();
    EXPECT_EQ(Raised(Handler("save \"cfg.txt\" 300")),
              "Exception: [ConfigurationHandlerConfigurationSave] could not save: [0x02]CHS_RUNNING");
    EXPECT_TRUE(LogContains("ConfigurationHandlerConfigurationStateWaitUntilNotBusy: timeout: 300"));
    // The number of queries depends on the clock, so a range is checked: at least 3 shows that the
    // wait kept polling, at most 6 that it paused between queries.
    EXPECT_GE(Messages(16).size(), 3u);
    EXPECT_LE(Messages(16).size(), 6u);
    // The component refuses anything new while the job runs.
    EXPECT_EQ(Raised(Handler("save \"cfg.txt\" 0")),
              "Exception: [ConfigurationHandlerConfigurationSave] some error occured: [0x00]CPR_UNKNOWN_ERROR");
    // The job is still busy and would refuse the rows that follow, so the pad is reset. The pad
    // handle is fetched again afterwards, and Deinitialize() makes the scripts start over with the
    // reset pad.
    sim.qelsim_reset(1);
    pad = sim.qelsim_pad_handle(0);
    k.Deinitialize();

    // Scripted answers of the state query and of the request.
    // clang-format off
    const std::vector<std::pair<std::function<void()>, std::string>> scripted = {
        {[&] { ScriptAnswer(16, Ssp(3, {16, 1, 3})); },
         "Exception: [ConfigurationHandlerConfigurationStateGetImplementation] unknown respons component id: 3"},
        {[&] { ScriptAnswer(16, Ssp(kHandler, {17, 1, 3})); },
         "Exception: [ConfigurationHandlerConfigurationStateGetImplementation] unknown respons message id: 17"},
        {[&] { ScriptAnswer(16, Ssp(kHandler, {16, 2})); },
         "Exception: [ConfigurationHandlerConfigurationStateGetImplementation] some error occured: "
         "[0x02]CPR_MESSAGE_ID_UNKNOWN"},
        {[&] { ScriptAnswer(16, Ssp(kHandler, {16, 1})); },
         "Exception: [ConfigurationHandlerConfigurationStateGetImplementation] not enough bytes received: 2 should be: "
         "3"},
        {[&] { ScriptAnswer(17, Ssp(kHandler, {17, 3})); },
         "Exception: [ConfigurationHandlerConfigurationSave] some error occured: [0x03]CPR_INVALID_VALUE"},
        {[&] { ScriptAnswer(17, {}, QELSIM_ANSWER_NONE); },
         "Exception: [ConfigurationHandlerConfigurationSave] no result received"},
    };
    // clang-format on
    for (const auto& [script, want] : scripted) {
        // The answers are wrapped in functions so that each is scripted only when its row runs,
        // after the previous row's cleanup and with the pad handle valid at that moment.
        script();
        TLogCapture::Clear();
        EXPECT_EQ(Raised(Handler("save \"cfg.txt\"")), want);
        // Only the answers from the wrong component or with the wrong message id are also dumped
        // to the log; the other failures have just the exception.
        if (want.find("unknown respons") != std::string::npos) {
            EXPECT_TRUE(LogContains("Ssp.SspHeader.ComponentId: ")) << "the answer is logged";
        }
        // Scripts are cleared and the pad reset after each row, since a job whose state query
        // failed has been started but never seen to finish, and it must not affect the next row.
        sim.qelsim_clear_scripts(pad);
        sim.qelsim_reset(1);
        pad = sim.qelsim_pad_handle(0);
        k.Deinitialize();
    }
    // A finished state answered after a busy one.
    ScriptAnswer(16, Ssp(kHandler, {16, 1, 1}));
    // Scripts for the same message id queue up and are used in order: the queries see 1, then 1,
    // then 3. The count of three below shows that the wait stopped at the first state that wasn't
    // busy.
    ScriptAnswer(16, Ssp(kHandler, {16, 1, 1}));
    ScriptAnswer(16, Ssp(kHandler, {16, 1, 3}));
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Run(Handler("save \"cfg.txt\"")), "0");
    EXPECT_EQ(Messages(16).size(), 3u);
}

TEST_F(PadConfigurationCommands, AStoppedScriptEndsTheWait)
{
    // A job that stays busy far longer than the 10 s wait: stopping the
    // script ends the wait at its next query, and the busy state fails it.
    ASSERT_EQ(sim.qelsim_set_value(pad, "configuration_handler_busy_queries", 100000), 0);
    // The stop has to come from a second thread, because Raised() blocks this one until the script
    // ends. The 300 ms give the script time to send its request and enter the wait.
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        k.TerminateScriptProcessing();
    });
    const std::string raised = Raised(Handler("save \"cfg.txt\""));
    // Joined before the checks and before the fixture goes away, since the thread uses its k and a
    // joinable std::thread ends the program when destroyed.
    stopper.join();
    EXPECT_EQ(raised, "Exception: [ConfigurationHandlerConfigurationSave] could not save: [0x02]CHS_RUNNING");
    // The 300 ms time-out in the test above took 3 to 6 queries. At that pace a full 10 s wait
    // would take 100 or more, so fewer than 50 shows that the stop cut it short.
    EXPECT_LT(Messages(16).size(), 50u);
}

// An address is a list of child indexes from the root, with "" for the root itself; spaces around
// the commas are allowed. Reading or writing a value first asks for its type with sub-command 16
// and then sends 19 or 20, so a failed type read leaves a single request.
TEST_F(PadConfigurationCommands, TheTreeByAddress)
{
    // The sent reports are compared in full and in order. An empty list means the command was
    // refused before anything reached the pad, as with the address part 300.
    struct TCase {
        std::string script;
        std::string cmdRes;
        std::string result; // "-": none written
        std::vector<TBytes> sent;
        std::vector<std::string> logged = {};
    };
    using S = TBytes;
    // clang-format off
    const std::vector<TCase> cases = {
        {"pad configuration node \"\" get name", "0", "config", {Tree(0, {})}},
        {"pad configuration node \"0\" get name", "0", "qel", {Tree(0, {0})}},
        {"pad configuration node \"0 , 0,1\" get name", "0", "com", {Tree(0, {0, 0, 1})}},
        {"pad configuration node \"0,0\" get child node count", "0", "3", {Tree(1, {0, 0})}},
        {"pad configuration node \"0,0\" get value count", "0", "1", {Tree(2, {0, 0})}},
        {"pad configuration value \"0,0,0\" get name", "0", "name", {Tree(17, {0, 0, 0})}},
        {"pad configuration value \"0,0,0\" get type", "0", "3", {Tree(16, {0, 0, 0})}},
        {"pad configuration value \"0,0,0\" get access rights", "0", "1", {Tree(18, {0, 0, 0})}},
        {"pad configuration value \"0,0,0\" get value", "0", "signpad simulator",
         {Tree(16, {0, 0, 0}), Tree(19, {0, 0, 0})}},
        {"pad configuration value \"0,0,0,0\" get value", "0", "80", {Tree(16, {0, 0, 0, 0}), Tree(19, {0, 0, 0, 0})}},
        {"pad configuration value \"0,0,0,1\" get value", "0", "300", {Tree(16, {0, 0, 0, 1}), Tree(19, {0, 0, 0, 1})}},
        {"pad configuration value \"0,0,1,0\" get value", "0", "115200",
         {Tree(16, {0, 0, 1, 0}), Tree(19, {0, 0, 1, 0})}},
        {"pad configuration value \"0,0,0,1\" set value 4660", "0", "-", {Tree(16, {0, 0, 0, 1}), [] {
             // The value starts at byte 56, low byte first: 4660 is 0x1234, so 0x34 goes to 56 and
             // 0x12 to 57.
             TBytes r = Tree(20, {0, 0, 0, 1});
             r[56] = 0x34;
             r[57] = 0x12;
             return r;
         }()}},
        {"pad configuration value \"0,0,0,1\" get value", "0", "4660", {Tree(16, {0, 0, 0, 1}), Tree(19, {0, 0, 0, 1})}},
        {"pad configuration value \"0,0,2,0\" set value \"abc\"", "0", "-", {Tree(16, {0, 0, 2, 0}), [] {
             // A text goes into the same place as a number, one byte per character, with zeros
             // behind it. Nine characters are refused after the type read, so no write follows.
             TBytes r = Tree(20, {0, 0, 2, 0});
             r[56] = 'a';
             r[57] = 'b';
             r[58] = 'c';
             return r;
         }()}},
        {"pad configuration value \"0,0,2,0\" get value", "0", "abc", {Tree(16, {0, 0, 2, 0}), Tree(19, {0, 0, 2, 0})}},
        // Refusals: a part outside 0 to 255, a text over 8 bytes.
        {"pad configuration node \"0,2,300\" get name", "1", "-", {},
         {"configuration address part out of range 0 to 255: 300"}},
        {"pad configuration value \"-1\" get type", "1", "-", {}, {"configuration address part out of range 0 to 255: -1"}},
        {"pad configuration value \"0,0,2,0\" set value \"123456789\"", "1", "-", {Tree(16, {0, 0, 2, 0})},
         {"configuration value text longer than 8 characters: 9"}},
        // The pad's failures: 1, no result and the failing call with the
        // pad's answer; no write after a failed type read.
        {"pad configuration node \"5\" get name", "1", "-", {Tree(0, {5})},
         {"[ConfigurationNodeGetName]SetFeature failed retval = [41]RETVAL_INVALID_VALUE",
          "p_context.DefaultPadCom.ConfigurationNodeGetName failed: res = [41]RETVAL_INVALID_VALUE"}},
        {"pad configuration node \"5\" get child node count", "1", "-", {Tree(1, {5})},
         {"p_context.DefaultPadCom.ConfigurationNodeGetChildNodeCount failed: res = [41]RETVAL_INVALID_VALUE"}},
        {"pad configuration node \"5\" get value count", "1", "-", {Tree(2, {5})},
         {"p_context.DefaultPadCom.ConfigurationNodeGetValueCount failed: res = [41]RETVAL_INVALID_VALUE"}},
        {"pad configuration value \"0,0,9\" get name", "1", "-", {Tree(17, {0, 0, 9})},
         {"p_context.DefaultPadCom.ConfigurationValueGetName failed: res = [41]RETVAL_INVALID_VALUE"}},
        {"pad configuration value \"0,0,9\" get type", "1", "-", {Tree(16, {0, 0, 9})},
         {"p_context.DefaultPadCom.ConfigurationValueGetType failed: res = [41]RETVAL_INVALID_VALUE"}},
        {"pad configuration value \"0,0,9\" get access rights", "1", "-", {Tree(18, {0, 0, 9})},
         {"p_context.DefaultPadCom.ConfigurationValueGetAccessRights failed: res = [41]RETVAL_INVALID_VALUE"}},
        {"pad configuration value \"0,0,9\" get value", "1", "-", {Tree(16, {0, 0, 9})},
         {"p_context.DefaultPadCom.ConfigurationValueGetType failed: res = [41]RETVAL_INVALID_VALUE"}},
        {"pad configuration value \"0,0,9\" set value 1", "1", "-", {Tree(16, {0, 0, 9})},
         {"p_context.DefaultPadCom.ConfigurationValueGetType failed: res = [41]RETVAL_INVALID_VALUE"}},
        {"pad configuration value \"0,0,0\" set value \"x\"", "1", "-", {Tree(16, {0, 0, 0}), [] {
             // Value 0,0,0 is the pad's name, which can't be written. Its type read succeeds, so
             // the write is sent and the refusal comes from the pad.
             TBytes r = Tree(20, {0, 0, 0});
             r[56] = 'x';
             return r;
         }()}, {"p_context.DefaultPadCom.ConfigurationValueSetValue failed: res = ["}},
        // Only the root's name is asked for.
        {"pad configuration print tree", "0", "-", {Tree(0, {})}},
    };
    // clang-format on
    (void)sizeof(S);
    for (const TCase& c : cases) {
        sim.qelsim_log_clear(pad);
        TLogCapture::Clear();
        // Setting $result to "-" first makes a command that writes no result visible, and it keeps
        // a value from the row before out of the comparison.
        EXPECT_EQ(Run("$simple $result = \"-\"\n" + c.script), c.cmdRes) << c.script;
        EXPECT_EQ(k.Variable("result").value.value_or("?"), c.result) << c.script;
        EXPECT_EQ(Requests(feature::kConfigurationTree), c.sent) << c.script;
        for (const std::string& line : c.logged)
            EXPECT_TRUE(LogContains(line)) << c.script;
    }
    // Read by name, the variable holds what was written by address, so both ways reach the same
    // value. The failed writes in later rows left it alone.
    EXPECT_EQ(PadVariable("qel.pad.display.timeout"), "4660");
    // A part that isn't a number raises an exception, while a number outside 0 to 255 only makes
    // the command return 1. Just the exception's name, 14 characters with the colon, is compared.
    EXPECT_EQ(Raised("pad configuration node \"0,x\" get name").substr(0, 14), "EConvertError:");
}

} // namespace
} // namespace e2e
