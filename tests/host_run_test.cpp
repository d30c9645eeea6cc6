// kestrun-run as a user meets it: what a script shows on standard output,
// where the log goes, the one failure line, the variables and folders the
// host hands over, the options, and the stop on a signal. One child process
// per case; texts and exit codes exact.

#include "HostRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::RunHostChild;
using e2e::THostChild;
using e2e::THostRun;

std::string ReadWhole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// A folder of the test's own under the build's temporary folder.
fs::path FreshFolder(const std::string& name)
{
    const fs::path folder = fs::temp_directory_path() / ("host_run_test_" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The folders kestrun-run made under `base`.
std::vector<fs::path> RunFolders(const fs::path& base)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(base))
        if (entry.path().filename().string().starts_with("kestrun-run-")) found.push_back(entry.path());
    return found;
}

struct TCase {
    std::vector<std::string> arguments; // the script comes on standard input as "-"
    std::string script;
    int status;
    std::string out;
    std::string err;
};

void Check(const std::vector<TCase>& cases)
{
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments)
            shown += a + " ";
        SCOPED_TRACE(shown + "<<< " + c.script);
        const THostRun got = RunHostChild(c.arguments, c.script);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, c.err);
    }
}

const std::string kPrints = "print \"hello\"\n$simple $a = 7\nprint $a is seven\ncontext \"\" print $a again\n";

TEST(HostRun, StandardOutputCarriesPrintTextsThenPrintValues)
{
    Check({
        // The text of each print, as the command writes it, without the
        // log's prefix; no log anywhere.
        {{"-"}, kPrints, 0, "hello \n7 is seven\n7 again\n", ""},
        {{"--print", "a", "--print", "cmdRes", "-"}, kPrints, 0, "hello \n7 is seven\n7 again\na=7\ncmdRes=0\n", ""},
        // --quiet silences the prints, not the values asked for.
        {{"--quiet", "--print", "a", "-"}, kPrints, 0, "a=7\n", ""},
        {{"--quiet", "-"}, "print \"hello\"\n", 0, "", ""},
        // Log lines of other commands stay out of standard output.
        {{"-"}, "heap print\nprint \"after\"\n", 0, "after \n", ""},
    });
}

// "ls", "?", "help" and "pt" answer on standard output, as print does, so
// that a user finds the commands without the log.
TEST(HostRun, DiscoveryAnswersShowOnStandardOutput)
{
    // "ls" at the root: the first words of every command.
    const THostRun list = RunHostChild({"-"}, "ls\n");
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.err, "");
    ASSERT_TRUE(list.out.starts_with("possible commands for \"/\":\n$\n")) << list.out;
    for (const char* word : {"\n  cs\n", "\n  pad\n", "\n  print\n", "\n  while\n", "\n  secure\n"})
        EXPECT_NE(list.out.find(word), std::string::npos) << word;
    std::istringstream rows(list.out.substr(list.out.find("$\n") + 2));
    for (std::string row; std::getline(rows, row);)
        EXPECT_TRUE(row.starts_with("  ") && row.find(' ', 2) == std::string::npos) << row;

    Check({
        {{"-"}, "cs dec ls\n", 0, "possible commands for \"/ cs dec\":\n  file\n  test\n", ""},
        {{"-"},
         "heap print ?\nheap print help\n",
         0,
         "Help for \"/ heap print\":\n  Prints the heap.\n"
         "Help for \"/ heap print\":\n  Prints the heap.\n",
         ""},
        {{"-"},
         "cs HELP\n",
         0,
         "Help for \"/ cs\":\n  Intermediate SubCommand\n  possible commands for \"/ cs\":\n    enc\n    enc2\n"
         "    dec\n    dec2\n",
         ""},
        // A tree: one row per path, continued by pieces of the log line.
        {{"-"},
         "cs enc pt\nprint \"after\"\n",
         0,
         "Command Tree for \"/ cs enc\":\n  enc file v$src v$dst v$key\n      test v$iv v$src v$key\nafter \n",
         ""},
        // The help that a failed command leaves in the log stays there;
        // what the script asks for next shows.
        {{"-"},
         "$simple $n = 1\ndump byte array $n\ncs dec ls\n",
         0,
         "possible commands for \"/ cs dec\":\n  file\n  test\n",
         ""},
        {{"--quiet", "-"}, "ls\ncs dec file ?\ncs pt\n", 0, "", ""},
        {{"-"}, "silent ls\n", 0, "", ""},
    });
}

// The listing commands answer on standard output as well: the entries of a
// zip written and read, the mounted archives, the simulated pad's files and
// the serial ports of the machine.
TEST(HostRun, ListingCommandsAnswerOnStandardOutput)
{
    const fs::path folder = FreshFolder("lists");
    std::ofstream(folder / "a.txt") << "abc";
    const std::string lists = "ps writer create \"w.zip\"\nps writer add file \"a.txt\"\nps writer list\n"
                              "ps writer close\nps reader open \"w.zip\"\nps reader list\nps reader close\n"
                              "al mount \"zip\" \"z\" \"w.zip\" \"read\"\nal list\n"
                              "pad fs write file (stream from byte string \"414243\") \"a.bin\" \"\"\npad fs dir\n"
                              "print \"end\"\n";
    const THostRun listed = RunHostChild({"-"}, lists, folder.string());
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "");
    // The file system's line counts what the folder holds.
    const std::string zipLines = "[  0]: a.txt 3\n[  0]: a.txt 3\nfile: ";
    ASSERT_TRUE(listed.out.starts_with(zipLines)) << listed.out;
    const std::size_t items = listed.out.find(" Items\n", zipLines.size());
    ASSERT_NE(items, std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.substr(items), " Items\nz: 1 Items\nDirectory listing:\n  1          3b a.bin\nend \n");
    EXPECT_EQ(RunHostChild({"--quiet", "-"}, lists, folder.string()).out, "");

    // The ports differ from machine to machine; the lines around them not.
    const THostRun ports = RunHostChild({"-"}, "pad com enumerate\n");
    EXPECT_EQ(ports.status, 0);
    ASSERT_TRUE(ports.out.starts_with("searching for com ports...\n")) << ports.out;
    std::istringstream lines(ports.out);
    std::vector<std::string> shown;
    for (std::string line; std::getline(lines, line);)
        shown.push_back(line);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.back(), std::to_string(shown.size() - 2) + " com ports found");
    for (std::size_t i = 1; i + 1 < shown.size(); ++i)
        EXPECT_TRUE(shown[i].starts_with("  found: ")) << shown[i];
    fs::remove_all(folder);
}

TEST(HostRun, StructAndArrayValuesPrintOneLinePerMember)
{
    const std::string nested = "$struct $s = \"(--<//simple\\\\><//Name\\\\><//Pad\\\\>||)"
                               "(--<//array\\\\><//Ids\\\\><//<<-((-simple-))((-7-))->>"
                               "<<-((-struct-))((-(--<//simple\\\\><//Id\\\\><//9\\\\>||)-))->>\\\\>||)\"\n"
                               "$array $list = \"<<-((-simple-))((-x-))->><<-((-simple-))((-y-))->>\"\n";
    Check({
        {{"--print", "s", "--print", "list", "--print", "s.Name", "-"},
         nested,
         0,
         "s.Name=Pad\ns.Ids[0]=7\ns.Ids[1].Id=9\nlist[0]=x\nlist[1]=y\ns.Name=Pad\n",
         ""},
        // A struct a command made: the size of a 2 x 1 picture.
        {{"--print", "size", "-"},
         "image (stream from byte string \"0200000001000000FF0000FFFFFF0000\") size get\n$struct $size = $result\n",
         0,
         "size.Height=1\nsize.Width=2\n",
         ""},
    });
}

// A member's text may hold the markers of the text form: the members shown
// are those of the value, each read by its path, never ones that its text
// seems to hold. A value whose members cannot be read by their paths, and a
// simple value that holds a struct's text, print as one line.
TEST(HostRun, PrintedMembersAreTheValuesOwn)
{
    Check({
        {{"--print", "s", "-"},
         "$struct $s\n$s set \"a\" = str x\\\\>||)(--<//simple\\\\><//fake\\\\><//evil\n",
         0,
         "s.a=x\\\\>||)(--<//simple\\\\><//fake\\\\><//evil\n",
         ""},
        {{"--print", "a", "-"},
         "$array $a\n$a length set 3\n$a set 0 = str p-))->><<-((-simple-))((-q\n$a set 1 = str r\n",
         0,
         "a[0]=p-))->><<-((-simple-))((-q\na[1]=r\na[2]=nil\n",
         ""},
        {{"--print", "s", "--print", "t", "-"},
         "$struct $s\n$s set \"a.b\" = str 1\n$simple $t = \"(--<//simple\\\\><//a\\\\><//1\\\\>||)\"\n",
         0,
         "s=(--<//simple\\\\><//a.b\\\\><//1\\\\>||)\nt=(--<//simple\\\\><//a\\\\><//1\\\\>||)\n",
         ""},
    });
}

TEST(HostRun, AFailureEndsWithOneLineAfterTheShutdown)
{
    Check({
        {{"-"},
         "$simple $a = 1\nprint $a\nscript context \"\" create\nprint \"never\"\n",
         1,
         "1 \n",
         "ForeignException EArgumentException: The default context can not be created again: a script context "
         "needs a name\n"},
        // A command that matched nothing: where the walk stopped.
        {{"-"},
         "$simple $a = 1\nsimpel $b = 2\n",
         1,
         "",
         "kestrun-run: the script ended on a command that matched nothing: [/] command unknown: simpel\n"},
        {{"--quiet", "-"},
         "pad get versio\n",
         1,
         "",
         "kestrun-run: the script ended on a command that matched nothing: [get] command unknown: versio\n"},
        {{"--print", "nothing", "-"},
         "",
         1,
         "",
         "ForeignException EVariableNotFoundException: Variable nothing not found\n"},
        // After a failure, --print shows what there is and names no variable
        // the script did not come to make as a second failure.
        {{"--print", "result", "-"},
         "print (1 / 0)\n",
         1,
         "",
         "ForeignException EDivByZero: Division by zero: 1 / 0\n"},
        {{"--quiet", "--print", "a", "--print", "b", "-"},
         "$simple $a = 1\nsimpel\n$simple $b = 2\n",
         1,
         "a=1\n",
         "kestrun-run: the script ended on a command that matched nothing: [/] command unknown: simpel\n"},
    });
    // With the log on standard error the failure is still its last line,
    // after the lines of the shutdown.
    const THostRun verbose = RunHostChild({"--verbose", "-"}, "simpel\n");
    EXPECT_EQ(verbose.status, 1);
    const std::string summary = "\nkestrun-run: the script ended on a command that matched nothing: [/] command "
                                "unknown: simpel\n";
    ASSERT_TRUE(verbose.err.ends_with(summary))
        << verbose.err.substr(verbose.err.size() > 300 ? verbose.err.size() - 300 : 0);
    EXPECT_NE(verbose.err.find("shutdown done\n"), std::string::npos);
    EXPECT_GT(verbose.err.size() - summary.size(), verbose.err.find("shutdown done\n"));
    EXPECT_EQ(verbose.out, "");
}

TEST(HostRun, TheLogGoesToAFileOrToStandardErrorOnlyWhenAsked)
{
    const fs::path folder = FreshFolder("log");
    const fs::path log = folder / "run.log";
    const THostRun toFile = RunHostChild({"--log", log.string(), "-"}, "print \"hi\"\n");
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.out, "hi \n");
    EXPECT_EQ(toFile.err, "");
    const std::string logged = ReadWhole(log);
    EXPECT_NE(logged.find("PrintCommand["), std::string::npos);
    EXPECT_NE(logged.find(": hi \n"), std::string::npos);
    EXPECT_NE(logged.find("shutdown done\n"), std::string::npos) << logged;
    // The log of the start is there too: the banner and the pad library's start.
    EXPECT_NE(logged.find("|| Module:"), std::string::npos) << logged;
    EXPECT_NE(logged.find("TPadComManager.Start"), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\r'), std::string::npos);

    const THostRun both = RunHostChild({"--verbose", "--log", log.string(), "--quiet", "-"}, "print \"hi\"\n");
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.out, "");
    EXPECT_EQ(both.err, ReadWhole(log));

    const THostRun unwritable = RunHostChild({"--log", (folder / "no/such/folder.log").string(), "-"}, "");
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_TRUE(unwritable.err.starts_with("kestrun-run: cannot write the log ")) << unwritable.err;
    fs::remove_all(folder);
}

// A --log that names a FIFO, a socket or a folder is refused at once, with
// what it is: a FIFO would hold the run until a reader comes. Nothing runs,
// and the node stays as it was. A character device (/dev/null, /dev/full, a
// terminal) still takes the log.
TEST(HostRun, ALogThatIsNoRegularFileIsRefusedAtOnce)
{
    const fs::path folder = FreshFolder("log_kinds");
    const fs::path fifo = folder / "log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket = folder / "log.socket";
    ASSERT_EQ(std::system(("python3 -c \"import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])\" '" +
                           socket.string() + "'")
                              .c_str()),
              0);
    const std::pair<std::string, std::string> cases[] = {
        {fifo.string(), "It is a FIFO, not a regular file"},
        {socket.string(), "It is a socket, not a regular file"},
        {folder.string(), "Is a directory"},
    };
    for (const auto& [log, reason] : cases) {
        SCOPED_TRACE(log);
        THostChild child({"--log", log, "-"}, "print \"hi\"\n");
        // A bound on the refusal, not a measure of speed.
        const bool ended = child.EndsWithin(std::chrono::seconds(10));
        EXPECT_TRUE(ended) << "kestrun-run waited for the log";
        if (!ended) kill(child.Pid(), SIGKILL);
        const THostRun got = child.Wait();
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "kestrun-run: cannot write the log " + log + ": " + reason + "\n");
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    fs::remove_all(folder);
}

// Standard output or the log file that cannot be written ends the run with
// "write error" on standard error and exit 1, as the tools of a shell do,
// whichever path wrote it: the texts of print, the --print values, the log,
// the help. The script's own failure line comes first. A run that writes
// nothing there does not fail.
TEST(HostRun, AnOutputThatCannotBeWrittenFailsTheRun)
{
    using e2e::TChildOutput;
    struct TOutputCase {
        std::vector<std::string> arguments;
        TChildOutput output;
        std::string script;
        int status;
        std::string out;
        std::string err;
    };
    const std::string full = "kestrun-run: write error: No space left on device\n";
    const std::string fullLog = "kestrun-run: write error on the log /dev/full: No space left on device\n";
    // clang-format off
    const TOutputCase cases[] = {
        {{"--print", "a", "-"}, TChildOutput::pipe, kPrints, 0, "hello \n7 is seven\n7 again\na=7\n", ""},
        {{"--print", "a", "-"}, TChildOutput::full, kPrints, 1, "", full},
        {{"-"}, TChildOutput::full, kPrints, 1, "", full},
        {{"--quiet", "--print", "a", "-"}, TChildOutput::full, kPrints, 1, "", full},
        {{"--quiet", "-"}, TChildOutput::full, kPrints, 0, "", ""},
        {{"--print", "a", "-"}, TChildOutput::closedPipe, kPrints, 1, "", "kestrun-run: write error: Broken pipe\n"},
        {{"--log", "/dev/full", "--print", "a", "-"}, TChildOutput::pipe, kPrints, 1, "hello \n7 is seven\n7 again\na=7\n", fullLog},
        {{"--log", "/dev/full", "-"}, TChildOutput::full, kPrints, 1, "", full + fullLog},
        {{"-"}, TChildOutput::full, "print \"x\"\nsimpel\n", 1, "",
         "kestrun-run: the script ended on a command that matched nothing: [/] command unknown: simpel\n" + full},
        {{"--help"}, TChildOutput::full, "", 1, "", full},
        // Standard error counts where it takes the log; the write error
        // told there is lost with it.
        {{"--verbose", "--print", "a", "-"}, TChildOutput::fullError, kPrints, 1, "hello \n7 is seven\n7 again\na=7\n", ""},
        {{"--print", "a", "-"}, TChildOutput::fullError, kPrints, 0, "hello \n7 is seven\n7 again\na=7\n", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments)
            shown += a + " ";
        SCOPED_TRACE(shown + "output " + std::to_string(static_cast<int>(c.output)) + " <<< " + c.script);
        const THostRun got = RunHostChild(c.arguments, c.script, {}, c.output);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, c.err);
    }
}

// A reader that closes standard output early (`kestrun-run w.ks | head -1`)
// ends the run through its write error, not by SIGPIPE: the script is
// stopped, what it wrote into a mounted zip before is saved, the run's
// folder goes, and the exit status is 1. A script that would print forever
// ends too.
TEST(HostRun, AReaderThatLeavesEarlyEndsTheRunThroughItsWriteError)
{
    const fs::path folder = FreshFolder("reader_leaves");
    const fs::path base = folder / "tmp";
    fs::create_directories(base);
    const char* saved = std::getenv("TMPDIR");
    const std::string savedTmp = saved ? saved : "";
    setenv("TMPDIR", base.c_str(), 1);
    const fs::path zip = folder / "w.zip";
    const std::string mount = "al mount \"zip\" \"z\" \"" + zip.string() + "\" \"create\"\n";
    struct TLeaveCase {
        std::string name;
        std::string script;
    };
    const TLeaveCase cases[] = {
        {"20000 lines", mount + "fs file \"z://b.txt\" append \"held\"\n$simple $i = 0\nwhile ($i < 20000)\n"
                                "print \"a line that the reader does not wait for\" $i\n$i = $i + 1\nend\n"},
        {"endless", mount + "fs file \"z://b.txt\" append \"held\"\nwhile 1\nprint \"again and again\"\nend\n"},
    };
    for (const TLeaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(zip);
        std::ofstream(folder / "w.ks") << c.script;
        THostChild child({(folder / "w.ks").string()});
        ASSERT_TRUE(child.ReadUntil("\n"));
        child.CloseOutput();
        // A bound on the end, not a measure of speed.
        EXPECT_TRUE(child.EndsWithin(std::chrono::seconds(30)));
        const THostRun got = child.Wait();
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err, "kestrun-run: write error: Broken pipe\n");
        EXPECT_EQ(std::system(("python3 -c \"import zipfile, sys; z = zipfile.ZipFile(sys.argv[1]); "
                               "sys.exit(z.testzip() is not None or z.namelist() != ['b.txt'] or "
                               "z.read('b.txt') != b'held')\" '" +
                               zip.string() + "'")
                                  .c_str()),
                  0);
        EXPECT_TRUE(RunFolders(base).empty());
    }
    if (saved) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    fs::remove_all(folder);
}

// A program that a script starts gets the default action of SIGPIPE and
// SIGXFSZ, which kestrun-run ignores for its own writes: it ends by SIGPIPE
// in a pipe whose reader has gone, as from a shell.
TEST(HostRun, AStartedProgramGetsTheDefaultActionOfTheIgnoredSignals)
{
    const fs::path folder = FreshFolder("started_signals");
    std::ofstream(folder / "mask.sh") << "grep SigIgn /proc/$$/status > mask.txt\n";
    const THostRun run =
        RunHostChild({"-"}, "start \"/bin/sh\" \"mask.sh\" \"" + folder.string() + "\" \"BLOCKING\"\n");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string line = ReadWhole(folder / "mask.txt");
    ASSERT_TRUE(line.starts_with("SigIgn:")) << line;
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
    EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << line;
    fs::remove_all(folder);
}

// A stop by a signal keeps its status when standard output failed too; the
// write error is told before the stop.
TEST(HostRun, ASignalStopKeepsItsStatusAfterAWriteError)
{
    const fs::path folder = FreshFolder("signal_write_error");
    const fs::path started = folder / "started";
    // The print has failed once the script makes the file.
    THostChild child({"-"},
                     "print \"looping\"\nstart \"/bin/touch\" \"" + started.string() +
                         "\" \"\" \"BLOCKING\"\n$simple $i = 0\nwhile 1\n$i = $i + 1\nend\n",
                     {}, e2e::TChildOutput::full);
    for (int i = 0; i < 3000 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(started));
    kill(child.Pid(), SIGINT);
    const THostRun got = child.Wait();
    EXPECT_EQ(got.status, 130);
    EXPECT_EQ(got.err, "kestrun-run: write error: No space left on device\nkestrun-run: stopped by SIGINT\n");
    fs::remove_all(folder);
}

TEST(HostRun, ContextsAndVariablesOfTheCommandLine)
{
    Check({
        // A context of a new name is made for the run; its variables are
        // its own.
        {{"--context", "mine", "--print", "where", "-"},
         "$simple $where = \"in mine\"\ncontext \"mine\" print $where\n",
         0,
         "in mine \nwhere=in mine\n",
         ""},
        {{"--context", "mine", "--print", "a", "-"}, "context \"\" $simple $a = 1\n$simple $a = 2\n", 0, "a=2\n", ""},
        // --set makes simple variables, as texts, before the run.
        {{"--set", "count=3", "--set", "greeting=hello world", "--set", "empty=", "--print", "greeting", "--print",
          "empty", "-"},
         "$count = $count + 1\nprint $count\nprint $greeting\n",
         0,
         "4 \nhello world \ngreeting=hello world\nempty=\n",
         ""},
        {{"--context", "other", "--set", "n=5", "--print", "n", "-"}, "", 0, "n=5\n", ""},
        // The script starts without a result of the host's assignments.
        {{"--set", "n=5", "--print", "result", "-"},
         "",
         1,
         "",
         "ForeignException EVariableNotFoundException: Variable result not found\n"},
        {{"--set", "result=kept", "--print", "result", "-"}, "", 0, "result=kept\n", ""},
    });
}

TEST(HostRun, RefusesWhatItCannotHandOver)
{
    const std::string usage = "usage: kestrun-run [OPTION]... FILE|-\nTry 'kestrun-run --help' for the options.\n";
    Check({
        {{"--bogus", "-"}, "", 2, "", "kestrun-run: unknown option --bogus\n" + usage},
        {{}, "", 2, "", "kestrun-run: no script given\n" + usage},
        {{"--print"}, "", 2, "", "kestrun-run: --print needs a value\n" + usage},
        {{"-", "second.ks"}, "", 2, "", "kestrun-run: one script only: second.ks\n" + usage},
        {{"--set", "novalue", "-"}, "", 2, "", "kestrun-run: --set novalue: NAME=VALUE expected\n" + usage},
        {{"--set", "a b=1", "-"},
         "",
         2,
         "",
         "kestrun-run: --set a b=1: the name is not letters, digits and _\n" + usage},
        {{"--set", "a=say \"hi\"", "-"},
         "",
         2,
         "",
         "kestrun-run: --set a=say \"hi\": the value cannot be set, it holds a double quote\n" + usage},
        {{"--set", "a=1;2", "-"},
         "",
         2,
         "",
         "kestrun-run: --set a=1;2: the value cannot be set, it holds a \";\"\n" + usage},
        {{"--context", "a\nb", "-"}, "", 2, "", "kestrun-run: --context a\nb: it holds a line break\n" + usage},
        {{"/"}, "", 2, "", "kestrun-run: cannot read /: Is a directory\n"},
        {{"/no/such/script.ks"}, "", 2, "", "kestrun-run: cannot read /no/such/script.ks: No such file or directory\n"},
    });
}

TEST(HostRun, HelpNamesEveryOption)
{
    const THostRun help = RunHostChild({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with("usage: kestrun-run [OPTION]... FILE|-\n")) << help.out;
    for (const char* option : {"\n  --print VAR ", "\n  --set NAME=VALUE ", "\n  --context NAME ", "\n  --log FILE ",
                               "\n  --verbose ", "\n  --quiet ", "\n  --keep-temp ", "\n  --help "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    // The README's list of options is the program's own.
    const std::string readme = ReadWhole(fs::path(KESTRUN_SOURCE_DIR) / "README.md");
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("  --")) {
            EXPECT_NE(readme.find("\n  " + line + "\n"), std::string::npos) << line;
        }
    }
}

TEST(HostRun, TheScriptFindsItsFolderAndATemporaryFolderThatGoesAway)
{
    const fs::path scripts = FreshFolder("scripts");
    const fs::path elsewhere = FreshFolder("elsewhere");
    std::ofstream(scripts / "data.txt") << "beside the script";
    std::ofstream(scripts / "folders.ks")
        << "fs file (str add $scriptFolder \"/data.txt\") read line 1\nprint $result\n"
           "$simple $made = (str add $tempFolder \"/made.txt\")\nfs file $made append \"x\"\n"
           "fs file $made size get\nprint $result\n";
    // The runs make their folders under a TMPDIR of the test's own, where no
    // other run makes any.
    const fs::path base = FreshFolder("tmp");
    const char* saved = std::getenv("TMPDIR");
    const std::string savedTmp = saved ? saved : "";
    setenv("TMPDIR", base.c_str(), 1);

    // From another working folder, by a relative name.
    const THostRun run =
        RunHostChild({"--print", "tempFolder", "../host_run_test_scripts/folders.ks"}, {}, elsewhere.string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("beside the script \n1 \ntempFolder=" + (base / "kestrun-run-").string()))
        << run.out;
    const std::string tempFolder = run.out.substr(run.out.find("tempFolder=") + 11);
    EXPECT_FALSE(fs::exists(tempFolder.substr(0, tempFolder.size() - 1)));
    EXPECT_TRUE(RunFolders(base).empty());
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // --keep-temp keeps it and says where.
    const THostRun kept = RunHostChild({"--keep-temp", (scripts / "folders.ks").string()});
    EXPECT_EQ(kept.status, 0);
    const std::string prefix = "kestrun-run: the temporary folder is kept: ";
    ASSERT_TRUE(kept.err.starts_with(prefix)) << kept.err;
    const fs::path keptFolder = kept.err.substr(prefix.size(), kept.err.size() - prefix.size() - 1);
    EXPECT_EQ(ReadWhole(keptFolder / "made.txt"), "x");
    fs::remove_all(keptFolder);

    // From standard input the script's folder is the working folder.
    const THostRun fromInput = RunHostChild({"--print", "scriptFolder", "-"}, "", elsewhere.string());
    EXPECT_EQ(fromInput.out, "scriptFolder=" + elsewhere.string() + "\n");
    if (saved) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    fs::remove_all(scripts);
    fs::remove_all(elsewhere);
    fs::remove_all(base);
}

// The signal tests send the signal once the script shows that it runs.
const std::string kEndless = "$simple $i = 0\nprint \"looping\"\nwhile 1\n$i = $i + 1\nend\n";

TEST(HostRun, ASignalStopsTheScriptAndTheLibraryShutsDown)
{
    const fs::path folder = FreshFolder("signal");
    const std::pair<int, std::string> signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : signals) {
        SCOPED_TRACE(name);
        const fs::path log = folder / "run.log";
        THostChild child({"--log", log.string(), "--print", "i", "-"}, kEndless);
        ASSERT_TRUE(child.ReadUntil("looping \n"));
        kill(child.Pid(), signal);
        // A bound on the stop, not a measure of speed.
        EXPECT_TRUE(child.EndsWithin(std::chrono::seconds(2)));
        const THostRun got = child.Wait();
        EXPECT_EQ(got.status, 128 + signal);
        EXPECT_EQ(got.out, "looping \n");
        EXPECT_EQ(got.err, "kestrun-run: stopped by " + name + "\n");
        EXPECT_NE(ReadWhole(log).find("shutdown done\n"), std::string::npos);
    }
    fs::remove_all(folder);
}

// A script that wrote into a mounted zip prints into a pipe that nobody
// reads: the write blocks once the pipe is full. The first SIGTERM or SIGHUP
// ends that write, and the run ends as after a write error: the zip holds
// the script's write, the run's folder is removed, standard error tells the
// failed output and the stop, and the exit status is the signal's.
TEST(HostRun, AStopSignalEndsAWriteBlockedOnAPipeNobodyReads)
{
    const fs::path folder = FreshFolder("blocked_write");
    const fs::path base = FreshFolder("blocked_write_tmp");
    const fs::path zip = folder / "z.zip";
    const std::string line(1000, 'x');
    const std::string script = "al mount \"zip\" \"z\" \"" + zip.string() +
                               "\" \"create\"\nfs file \"z://a.txt\" write \"held\"\n"
                               "fs file \"" +
                               (folder / "started").string() +
                               "\" write \"1\"\n"
                               "while 1\nprint \"" +
                               line + "\"\nend\n";
    const std::pair<int, std::string> signals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : signals) {
        SCOPED_TRACE(name);
        fs::remove(zip);
        fs::remove(folder / "started");
        const char* oldTmp = std::getenv("TMPDIR");
        const std::string keptTmp = oldTmp ? oldTmp : "";
        setenv("TMPDIR", base.c_str(), 1);
        THostChild child({"-"}, script, {}, e2e::TChildOutput::unread);
        if (oldTmp) setenv("TMPDIR", keptTmp.c_str(), 1);
        else unsetenv("TMPDIR");
        for (int i = 0; i < 3000 && !fs::exists(folder / "started"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(folder / "started"));
        // The pipe (64 KiB) is full long before this: the write waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(child.Pid(), signal);
        // A bound on the stop, not a measure of speed.
        EXPECT_TRUE(child.EndsWithin(std::chrono::seconds(10))) << "the signal was not taken";
        if (!child.EndsWithin(std::chrono::milliseconds(1))) {
            kill(child.Pid(), signal); // a second signal ends it, as before
            child.EndsWithin(std::chrono::seconds(10));
        }
        const THostRun got = child.Wait();
        EXPECT_EQ(got.status, 128 + signal);
        EXPECT_EQ(got.err, "kestrun-run: write error: Interrupted system call\nkestrun-run: stopped by " + name + "\n");
        EXPECT_EQ(RunFolders(base), std::vector<fs::path>{});
        EXPECT_EQ(std::system(("python3 -c \"import zipfile, sys; z = zipfile.ZipFile(sys.argv[1]); "
                               "sys.exit(z.testzip() is not None or z.read('a.txt') != b'held')\" '" +
                               zip.string() + "'")
                                  .c_str()),
                  0);
    }
    fs::remove_all(folder);
    fs::remove_all(base);
}

// Closing the terminal (SIGHUP) while a script writes a file stops the
// script as SIGTERM does: exit 129, the run's folder removed, and the file
// that the stopped command was writing keeps the content it had before.
TEST(HostRun, SIGHUPWhileAFileIsWrittenKeepsTheOldFileAndRemovesTheRunsFolder)
{
    const fs::path folder = FreshFolder("sighup");
    const fs::path out = folder / "out.bin";
    const std::string old = "the file as it was before the run";
    std::ofstream(out, std::ios::binary) << old;
    THostChild child({"--print", "tempFolder", "-"},
                     "print $tempFolder\nfs create test file \"" + out.string() + "\" 2147483647\n");
    ASSERT_TRUE(child.ReadUntil(" \n"));
    const std::string tempFolder = child.Out().substr(0, child.Out().size() - 2);
    // The signal comes once the new content is being written: its
    // temporary file beside the old one holds 1 MiB.
    const auto writing = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.path().filename().string().starts_with(".out.bin.tmp-") && entry.file_size(error) >= (1 << 20))
                return true;
        return false;
    };
    for (int i = 0; i < 3000 && !writing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(writing());
    kill(child.Pid(), SIGHUP);
    // A bound on the stop, not a measure of speed.
    EXPECT_TRUE(child.EndsWithin(std::chrono::seconds(10)));
    const THostRun got = child.Wait();
    EXPECT_EQ(got.status, 129);
    EXPECT_EQ(got.err, "kestrun-run: stopped by SIGHUP\n");
    EXPECT_FALSE(fs::exists(tempFolder));
    EXPECT_EQ(ReadWhole(out), old);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"out.bin"});
    fs::remove_all(folder);
}

// Under a file-size limit a save that would pass it fails: kestrun-run
// ignores SIGXFSZ, so the write into a mounted zip of 3 MiB that would make
// it 4 MiB under a limit of 3500 KiB ends the script with "File too large"
// and exit 1, instead of the process dying by the signal. The zip stays as
// it was, byte for byte, and no temporary file is left beside it.
TEST(HostRun, AWritePastTheFileSizeLimitFailsTheScriptAndLeavesTheFile)
{
    const fs::path folder = FreshFolder("file_size_limit");
    const std::string python = "import os, zipfile\n"
                               "with zipfile.ZipFile('z.zip', 'w') as z:\n"
                               "    z.writestr('pad.bin', os.urandom(3 << 20))\n"
                               "open('r.bin', 'wb').write(os.urandom(1 << 20))\n";
    std::ofstream(folder / "make.py") << python;
    ASSERT_EQ(std::system(("cd '" + folder.string() + "' && python3 make.py").c_str()), 0);
    fs::copy_file(folder / "z.zip", folder / "before.zip");
    const std::string zip = (folder / "z.zip").string();
    std::ofstream(folder / "s.ks") << "al mount \"zip\" \"z\" \"" << zip
                                   << "\" \"readWrite\"\nfs file \"z://a.bin\" write (fs file \""
                                   << (folder / "r.bin").string() << "\" read)\n";
    // bash counts the limit in KiB.
    const std::string command = "cd '" + folder.string() + "' && bash -c 'ulimit -f 3500 && exec \"$0\" s.ks' '" +
                                KESTRUN_BIN_DIR + "/kestrun-run' >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadWhole(folder / "out.txt"), "");
    const std::string canonical = fs::canonical(zip).string();
    EXPECT_EQ(ReadWhole(folder / "err.txt"), "ForeignException EWriteError: The changes held for the zip file \"" +
                                                 zip + "\" were not saved: Cannot write file \"" + canonical +
                                                 "\". File too large\n");
    EXPECT_EQ(ReadWhole(folder / "z.zip"), ReadWhole(folder / "before.zip"));
    EXPECT_EQ(std::system(("python3 -c \"import zipfile, sys; z = zipfile.ZipFile(sys.argv[1]); "
                           "sys.exit(z.testzip() is not None or z.namelist() != ['pad.bin'])\" '" +
                           zip + "'")
                              .c_str()),
              0);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos)
            left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    fs::remove_all(folder);
}

TEST(HostRun, ASecondSignalEndsAtOnce)
{
    // The script waits for a program that the first signal does not stop.
    const fs::path folder = FreshFolder("second_signal");
    const fs::path log = folder / "run.log";
    THostChild child({"--log", log.string(), "--print", "tempFolder", "-"},
                     "print $tempFolder\nstart \"/bin/sleep\" \"20\" \"\" \"BLOCKING\"\n");
    ASSERT_TRUE(child.ReadUntil(" \n"));
    const std::string tempFolder = child.Out().substr(0, child.Out().size() - 2);
    // What the folder holds goes with it: files, nested folders, and a link
    // whose target outside stays.
    fs::create_directories(fs::path(tempFolder) / "a/b/c");
    std::ofstream(fs::path(tempFolder) / "a/b/c/deep.txt") << "deep";
    std::ofstream(fs::path(tempFolder) / "a/top.txt") << "top";
    const fs::path outside = folder / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "kept.txt") << "kept";
    fs::create_directory_symlink(outside, fs::path(tempFolder) / "a/link");
    // The program runs once kestrun-run has a child process.
    const auto hasChild = [&] {
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(child.Pid()) + "/task", error))
            if (!ReadWhole(task.path() / "children").empty()) return true;
        return false;
    };
    for (int i = 0; i < 1000 && !hasChild(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(hasChild());
    // Signals until the process ends: the first asks for the stop, the next
    // one ends it.
    bool ended = false;
    for (int i = 0; i < 40 && !ended; ++i) {
        kill(child.Pid(), SIGINT);
        ended = child.EndsWithin(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ended);
    const THostRun got = child.Wait();
    EXPECT_EQ(got.status, 130);
    EXPECT_EQ(ReadWhole(log).find("shutdown done"), std::string::npos);
    EXPECT_FALSE(fs::exists(tempFolder));
    EXPECT_EQ(ReadWhole(outside / "kept.txt"), "kept");
    fs::remove_all(folder);
}

} // namespace
