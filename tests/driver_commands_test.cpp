// The dialog driver commands through the exports, against the driver and
// compiler stand-ins and a configuration file.

#include "ScriptTable.h"

#include "../platform/jxuicommon/jxuisim.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace e2e {
namespace {

// The configuration of the tables: dialogs Sign (1), Confirm (2), Ads (3);
// states Idle (1), Running (2), Done (3), Asked (4); variables from 2^32 + 1:
// language, shop, title, hint, event, pen.
const std::string kConfiguration = R"(<?xml version="1.0" encoding="UTF-8"?>
<driver name="Kasse Süd">
  <variable name="language" value="de"/>
  <variable name="shop" value="Bäckerei"/>
  <dialog name="Sign">
    <variable name="title" value="Bitte unterschreiben"/>
    <variable name="hint" value="✍"/>
    <state name="Idle" type="0"/>
    <state name="Running" type="3">
      <variable name="event" value="none"/>
      <variable name="pen" value="blue"/>
    </state>
    <state name="Done" type="4"/>
    <dialog name="Confirm">
      <state name="Asked" type="2"/>
    </dialog>
  </dialog>
  <dialog name="Ads"/>
</driver>
)";

// The control function of the library file that libkestrun.so loads, so
// that both reach one library instance.
class StandIn {
public:
    // The path is built from KESTRUN_LIB_DIR, not left to the loader's search, because only the
    // same file gives a second handle on the same loaded library. A copy elsewhere would have its
    // own state, and what control sets there would not reach the scripts.
    explicit StandIn(const char* file)
        : m_handle(dlopen((std::string(KESTRUN_LIB_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        // Throwing here means the destructor never runs, so neither the null handle nor the unset
        // control is used later.
        if (!m_handle) throw std::runtime_error(dlerror());
        control = reinterpret_cast<decltype(&jxuisim_control)>(dlsym(m_handle, "jxuisim_control"));
        control("reset", "");
    }
    ~StandIn()
    {
        // This must come before dlclose: control points into the library and may dangle once the
        // handle is released.
        control("reset", "");
        dlclose(m_handle);
    }
    // Takes its type from the declaration in jxuisim.h, so a changed signature there carries over
    // to the cast and to the calls. The address itself comes from dlsym.
    decltype(&jxuisim_control) control = nullptr;

private:
    void* m_handle;
};

// "$simple $x = command" lines as the script language takes them: the
// variable is made first, then given the command's result.
std::string Assignments(const std::string& script)
{
    // "$simple $x = driver create" becomes "$simple $x = 0" and "$x = driver create". Other lines,
    // blank ones included, pass through unchanged. A script that is already split, such as
    // Prefix(), may be passed too: its "$simple $d = 0" merely gains a second "$d = 0" before the
    // line that creates the driver.
    std::string out;
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find('\n', start);
        // A last line without a newline runs to the end of the script; start then becomes size +
        // 1, which ends the loop.
        if (end == std::string::npos) end = script.size();
        std::string line = script.substr(start, end - start);
        if (line.starts_with("$simple $")) {
            // The first " = " is the split point, so a later one inside the command stays
            // untouched. A "$simple $" line must contain one: without it equals is npos and the
            // substr below throws std::out_of_range.
            const std::size_t equals = line.find(" = ");
            // Position 8 is the second "$", just past "$simple ", so the name keeps its sign. In
            // "$simple $x = 1" equals is 10, and substr(8, 2) gives "$x".
            const std::string name = line.substr(8, equals - 8);
            line = "$simple " + name + " = 0\n" + name + line.substr(equals);
        }
        out += line + "\n";
        start = end + 1;
    }
    return out;
}

// Each test gets its own configuration file and a handle on the driver library, taken before any
// script runs. Members are destroyed in reverse order, so the library is reset and released before
// the file object goes.
class DriverCommands : public ScriptTest {
protected:
    // Tests run side by side in processes of their own: each has its file.
    DriverCommands()
        : configuration(std::string("dialogs_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                            ".xml",
                        kConfiguration)
    {
    }

    // Loads the driver, makes driver $d and configures it.
    std::string Prefix() const
    {
        // The order matters: "driver create" fails until the reset has loaded a driver, and $d
        // must exist before it is assigned. The text ends with a newline so that callers can
        // append their commands directly.
        return "driver dll reset\n$simple $d = 0\n$d = driver create\ndriver $d set configuration \"" +
               configuration.Path() + "\"\n";
    }

    TTempFile configuration;
    StandIn driver{"libjxUiDriver.so"};
};

TEST_F(DriverCommands, DriversDialogsAndVariables)
{
    // Indexes count from 0 among direct children, while ids run through the whole tree in document
    // order. Index 1 of the driver's dialogs is therefore Ads with id 3, since Confirm, nested in
    // Sign, has taken 2. A lookup by name from the driver does reach the nested Confirm. The
    // variable at index 1 is shop, 2^32 + 2 = 4294967298.
    const std::string script = Prefix() + R"(
$simple $name = driver $d get name
$simple $dialogs = driver $d get dialog count
$simple $variables = driver $d get variable count
$simple $shopId = driver $d get variable by index 1
$simple $shop = driver $d variable $shopId value get
$simple $shopName = driver $d variable $shopId get name
$simple $ads = driver $d get dialog by index 1
$simple $sign = driver $d get dialog "Sign"
$simple $confirmByName = driver $d get dialog "Confirm"
$simple $signName = driver $d dialog $sign get name
$simple $signVariables = driver $d dialog $sign get variable count
$simple $hintId = driver $d dialog $sign get variable by index 1
$simple $hint = driver $d variable $hintId value get
$simple $children = driver $d dialog $sign get dialog count
$simple $confirm = driver $d dialog $sign get dialog by index 0
$simple $states = driver $d dialog $sign get state count
$simple $done = driver $d dialog $sign get state by index 2
$simple $titleId = driver $d dialog $sign get variable "title"
$simple $second = driver create
)";
    // The two empty strings are the exception's name and message: none is expected. The log line
    // counts the whole tree (3 dialogs, 4 states, 6 variables), whereas the count commands see one
    // level: 2 dialogs under the driver, 3 states in Sign.
    Run(TScriptCase(Assignments(script),
                    {{"d", "1"},
                     {"name", "Kasse Süd"},
                     {"dialogs", "2"},
                     {"variables", "2"},
                     {"shopId", "4294967298"},
                     {"shop", "Bäckerei"},
                     {"shopName", "shop"},
                     {"ads", "3"},
                     {"sign", "1"},
                     {"confirmByName", "2"},
                     {"signName", "Sign"},
                     {"signVariables", "2"},
                     {"hintId", "4294967300"},
                     {"hint", "✍"},
                     {"children", "1"},
                     {"confirm", "2"},
                     {"states", "3"},
                     {"done", "3"},
                     {"titleId", "4294967299"},
                     {"second", "2"},
                     {"cmdRes", "0"}},
                    "", "", {"[jxUiDriver] driver 1 configured: \"Kasse Süd\", 3 dialogs, 4 states, 6 variables"}));
}

TEST_F(DriverCommands, StatesAndValues)
{
    // A state type may be given as a word in either case or as its number: "Running", "RUNNING"
    // and 3 all lead to state 2. State ids run on across dialogs, so the first state of dialog 2
    // is 4. The new value of event is read back through its literal id, 2^32 + 5, to show that
    // $event held that id and not a copy of the variable.
    const std::string script = Prefix() + R"(
$simple $byName = driver $d dialog 1 get state by name "Running"
$simple $byType = driver $d dialog 1 get state by type "Running"
$simple $byUpper = driver $d dialog 1 get state by type "RUNNING"
$simple $byNumber = driver $d dialog 1 get state by type 3
$simple $finished = driver $d dialog 1 get state by type "finished"
$simple $asked = driver $d dialog 2 get state by type "loaded"
$simple $current = driver $d dialog 1 get current state
driver $d dialog 1 set current state 2
$simple $now = driver $d dialog 1 get current state
$simple $stateName = driver $d dialog 1 state 2 get name
$simple $stateType = driver $d dialog 1 state 2 get type
$simple $stateVariables = driver $d dialog 1 state 2 get variable count
$simple $pen = driver $d dialog 1 state 2 get variable by index 1
$simple $event = driver $d dialog 1 state 2 get variable "event"
$simple $before = driver $d variable $event value get
driver $d variable $event value set "ok"
$simple $after = driver $d variable 4294967301 value get
$simple $eventName = driver $d variable 4294967301 get name
)";
    Run(TScriptCase(Assignments(script),
                    {{"byName", "2"},
                     {"byType", "2"},
                     {"byUpper", "2"},
                     {"byNumber", "2"},
                     {"finished", "3"},
                     {"asked", "4"},
                     {"current", "1"},
                     {"now", "2"},
                     {"stateName", "Running"},
                     {"stateType", "3"},
                     {"stateVariables", "2"},
                     {"pen", "4294967302"},
                     {"event", "4294967301"},
                     {"before", "none"},
                     {"after", "ok"},
                     {"eventName", "event"}},
                    "", "", {"[jxUiDriver] dialog \"Sign\": state 2 \"Running\""}));
}

TEST_F(DriverCommands, Failures)
{
    // An unknown type word raises a plain Exception, while the number 7 is accepted as a type and
    // fails only because no state has it. In the variable case the first read succeeds, so the
    // failure belongs to id 1, which is a dialog's id but no variable's. The last case loads a
    // driver library but creates no driver, so handle 1 is unknown.
    Run({
        // Each command needs the driver that "driver dll reset" loads.
        TScriptCase("driver create", {}, "Exception",
                    "no jxUiDriver is loaded in this script context: run \"driver dll reset\" first"),
        TScriptCase("driver 1 variable 4294967297 value get", {}, "Exception",
                    "no jxUiDriver is loaded in this script context: run \"driver dll reset\" first"),
        TScriptCase(Prefix() + "driver $d dialog 1 get state by type \"paused\"", {}, "Exception",
                    "The stateType: \"paused\" is unknown"),
        TScriptCase(Prefix() + "driver $d dialog 1 get state by type 7", {}, "JXUIDEC_NOT_FOUND[15]",
                    "no state of the type 7 in dialog 1 of driver 1"),
        TScriptCase(Prefix() + "driver $d dialog 9 get name", {}, "JXUIDEC_UNKNOWN_DIALOG[11]",
                    "no dialog with the id 9"),
        TScriptCase(Prefix() + "driver $d variable 4294967297 value get\ndriver $d variable 1 value get", {},
                    "JXUIDEC_UNKNOWN_VARIABLE[13]", "no variable with the id 1"),
        TScriptCase("driver dll reset\ndriver 1 get name", {}, "JXUIDEC_UNKNOWN_DRIVER[10]",
                    "no dialog driver with the handle 1"),
    });
}

// A configuration holding a NUL is refused as malformed: the driver takes a
// text ended by NUL and would be configured from the part before it. Dialogs
// nest as deep as a configuration may (256 levels, the driver the first),
// one more is refused before a tree is built. A file larger than an item
// held in memory may be is refused from its size.
TEST_F(DriverCommands, ConfigurationsWithANulOrANestingPastTheBoundAreRefused)
{
    // The driver element is one level itself, so 255 dialogs make exactly 256 levels and 256
    // dialogs make 257.
    const auto nested = [](int dialogs) {
        std::string text = "<driver name=\"n\">";
        for (int i = 0; i < dialogs; ++i)
            text += "<dialog name=\"d" + std::to_string(i) + "\">";
        for (int i = 0; i < dialogs; ++i)
            text += "</dialog>";
        return text + "</driver>";
    };
    // The length is given because a plain literal would end at the NUL. The element takes 18
    // characters, so the NUL stands at offset 18; with the 12 characters after it that makes 31.
    TTempFile nul("dialogs_nul.xml", std::string("<driver name=\"A\"/>\0<<<< not xml", 31));
    TTempFile deepest("dialogs_deepest.xml", nested(255));
    TTempFile deeper("dialogs_deeper.xml", nested(256));
    // Past the bound of an item held in memory (sparse: it costs nothing on
    // disk): refused from its size, before it is read.
    TTempFile large("dialogs_large.xml", "");
    // One byte more than 2^28 = 268435456, the smallest size that is refused.
    std::filesystem::resize_file(large.Path(), 268435457);
    // Prefix() has already configured the driver from the good file, so the file under test is
    // always a second configuration.
    const auto configure = [&](const TTempFile& file) {
        return Prefix() + "driver $d set configuration \"" + file.Path() + "\"\n";
    };
    // The deepest tree replaces the first configuration: the name is now "n" and ids start at 1
    // again, so d254, the 255th dialog, has id 255.
    Run({
        TScriptCase(configure(nul), {}, "JXUIDEC_INVALID_CONFIGURATION[16]",
                    "invalid configuration: a NUL character at 18"),
        TScriptCase(Assignments(configure(deepest) + "$simple $id = driver $d get dialog \"d254\"\n"
                                                     "$simple $name = driver $d get name"),
                    {{"id", "255"}, {"name", "n"}}),
        TScriptCase(Assignments(configure(deeper)), {}, "JXUIDEC_INVALID_CONFIGURATION[16]",
                    "invalid configuration: elements nested deeper than 256"),
        TScriptCase(Assignments(configure(large)), {}, "EStreamError",
                    "The file \"" + large.Path() +
                        "\" of 268435457 bytes passes the bound of 268435456 bytes for an item held in memory"),
    });
}

TEST_F(DriverCommands, ConfigurationFilesInTheirEncodings)
{
    // The byte E4 is "ä" in windows-1252. Followed by "s" it is not valid UTF-8, so the file
    // without a declaration can give "Käse" only if it is read as single-byte text.
    const std::string body = "<driver name=\"K\xE4se\"/>";
    TTempFile latin("dialogs_1252.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + body);
    TTempFile undeclared("dialogs_bytes.xml", body);
    // FF FE is the byte order mark of little-endian UTF-16; this file has no XML declaration to
    // name its encoding.
    std::string utf16Bytes = "\xFF\xFE";
    // Each character becomes its own byte followed by a zero high byte, which is right for code
    // points below 256: "ä" turns into E4 00. The braced list appends both bytes, where a C string
    // would stop at the zero.
    for (unsigned char c : std::string("<driver name='\xE4'/>"))
        utf16Bytes += {static_cast<char>(c), '\0'};
    TTempFile utf16("dialogs_utf16.xml", utf16Bytes);
    // Offset 18 in the expected message is the name in the closing tag: "<driver>" and "<dialog>"
    // take 16 characters and "</" two more.
    TTempFile bad("dialogs_bad.xml", "<driver><dialog></driver>");
    // Unlike Prefix(), this configures the driver once, so the name can come only from the file
    // under test.
    auto script = [](const TTempFile& file) {
        return Assignments("driver dll reset\n$simple $d = driver create\ndriver $d set configuration \"" +
                           file.Path() + "\"\n$simple $name = driver $d get name");
    };
    Run({
        TScriptCase(script(latin), {{"name", "Käse"}}),
        TScriptCase(script(undeclared), {{"name", "Käse"}}),
        TScriptCase(script(utf16), {{"name", "ä"}}),
        TScriptCase(script(bad), {}, "JXUIDEC_INVALID_CONFIGURATION[16]",
                    "invalid configuration: Start-end tags mismatch at offset 18"),
    });
}

TEST_F(DriverCommands, CompilerLogsItsCommands)
{
    // No "driver dll reset" comes first: the compiler's commands work without a loaded driver.
    Run(TScriptCase(
        "compiler log commands", {{"cmdRes", "0"}}, "", "",
        {"[jxUiCompiler] command: dialog", "[jxUiCompiler] command: button", "[jxUiCompiler] command: line"}));
}

// Had the reset reached the outer context, $d would name a driver that the fresh library does not
// know, and "get name" would fail. The state's log line shows that the driver's messages still
// arrive as well.
TEST_F(DriverCommands, AResetInACopyLeavesTheContextsDriverAndItsLog)
{
    // "ignore failure" runs its command in a copy of the context.
    Run(TScriptCase(Prefix() + "ignore failure driver dll reset\n$simple $name = 0\n$name = driver $d get name\n"
                               "driver $d dialog 1 set current state 3",
                    {{"name", "Kasse Süd"}}, "", "", {"[jxUiDriver] dialog \"Sign\": state 3 \"Done\""}));
}

TEST_F(DriverCommands, AFailedResetKeepsTheDriverAndItsLog)
{
    // The scripts run one by one through k, because the failure has to be switched on between two
    // of them in the same context. Exec gives 0 on success, otherwise the id under which k holds
    // the exception.
    ASSERT_EQ(k.Exec(Prefix()), 0u);
    ASSERT_EQ(driver.control("fail_initialize", "1"), 0);
    const std::uint32_t failed = k.Exec("driver dll reset");
    ASSERT_NE(failed, 0u);
    EXPECT_EQ(k.Exception(failed).name, "InitializeException");
    ASSERT_EQ(driver.control("fail_initialize", "0"), 0);
    // Emptied so that the line found at the end must have been logged after the failed reset.
    TLogCapture::Clear();
    ASSERT_EQ(k.Exec("$simple $name = 0\n$name = driver $d get name\ndriver $d dialog 1 set current state 2"), 0u);
    EXPECT_EQ(Var("name"), "Kasse Süd");
    EXPECT_TRUE(LogHas("[jxUiDriver] dialog \"Sign\": state 2 \"Running\""));
}

// kestrun-run from a copy of bin/ and lib/ whose driver library lacks a
// function: "driver dll reset" fails with the missing function's message.
TEST_F(DriverCommands, AHostWithADriverLibraryWithoutAFunction)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "driver_variant_host";
    // The folder has a fixed name, and a run that stops at the ASSERT below leaves it behind, so
    // it is cleared before use as well as after.
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::copy(fs::path(KESTRUN_BIN_DIR) / "kestrun-run", root / "bin");
    fs::copy(fs::path(KESTRUN_LIB_DIR), root / "lib", fs::copy_options::recursive);
    // The variant takes the usual library's name. The recursive copy has already put a file there,
    // and without overwrite_existing copy_file would throw.
    fs::copy_file(root / "lib" / "libjxUiDriverWithoutSayHello.so", root / "lib" / "libjxUiDriver.so",
                  fs::copy_options::overwrite_existing);
    TTempFile script("driver_variant.ks", "driver dll reset\n");
    // The order of the redirections matters: stderr is sent to the pipe first and only then is
    // stdout discarded. The other way round both would be lost.
    const std::string command =
        (root / "bin" / "kestrun-run").string() + " --quiet " + script.Path() + " 2>&1 >/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = pclose(pipe);
    // A process ended by a signal counts as -1, so a crash is not mistaken for the expected exit
    // code 1.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    // The message is expected to hold the resolved path, which differs from root where the
    // temporary folder is reached through a symbolic link.
    const std::string lib = fs::canonical(root / "lib").string();
    EXPECT_NE(output.find("function \"SayHello\" not found: in \"" + lib + "/libjxUiDriver.so\""), std::string::npos)
        << output;
    fs::remove_all(root);
}

// examples/dialogs.ks run by kestrun-run from another folder, as a user runs
// it: it finds its configuration beside itself.
TEST(DialogsExample, ConfiguresAndWalksADriver)
{
    // The script is named by its full path, so only its configuration depends on where it is
    // looked for. Dropping stderr leaves just the printed variables to compare.
    const std::string command = "cd " + std::filesystem::temp_directory_path().string() + " && " + KESTRUN_BIN_DIR +
                                "/kestrun-run --print driverName --print confirm --print state --print eventHandle"
                                " --print event --print cmdRes " KESTRUN_SOURCE_DIR "/examples/dialogs.ks 2>/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    // The values appear in the order of the --print options. The handle is 2^32 + 3, the third
    // variable of the example's own configuration.
    EXPECT_EQ(output, "driverName=Caf\xC3\xA9 counter\nconfirm=2\nstate=Running\neventHandle=4294967299\n"
                      "event=ok\ncmdRes=0\n");
}

} // namespace
} // namespace e2e
