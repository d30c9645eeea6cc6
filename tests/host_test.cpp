// kestrun-run, the host program, run as a user runs it.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct TResult {
    // Stays -1 when the pipe could not be opened, and is set to -1 when the shell did not exit
    // normally, so neither case can pass for an expected exit code.
    int status = -1;
    std::string output; // standard output, or standard error with `errors`
};

// The shell runs the command line with the arguments pasted in unquoted. That lets a test add its
// own redirection such as "< /dev/null", but a path with a space would split in two.
TResult RunHost(const std::string& arguments, bool errors = false)
{
    // The order of the redirections matters: standard error is pointed at the pipe first, and only
    // then is standard output discarded. The other way round, both would go to /dev/null.
    const std::string command =
        std::string(KESTRUN_BIN_DIR) + "/kestrun-run " + arguments + (errors ? " 2>&1 >/dev/null" : " 2>/dev/null");
    TResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    // The wait status is available only here, after the loop has read to the end of the output.
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

const std::string kExamples = std::string(KESTRUN_SOURCE_DIR) + "/examples/";

TEST(Host, RunsScriptsAndPrintsVariables)
{
    struct Case {
        std::string arguments;
        int status;
        std::string output;
    };
    // Options may stand before or after the script, and a printed variable keeps the spelling of
    // its argument. The cases with status 2 expect nothing on standard output.
    const Case cases[] = {
        {kExamples + "hello.ks --quiet --print cmdRes", 0, "cmdRes=0\n"},
        {"--quiet --print cmdRes --print CMDRES " + kExamples + "demo.ks", 0, "cmdRes=0\nCMDRES=0\n"},
        {"--quiet - < /dev/null", 0, ""},
        {"", 2, ""},
        {"--bogus x", 2, ""},
        {"/nonexistent/script.ks", 2, ""},
    };
    for (const auto& c : cases) {
        const TResult got = RunHost(c.arguments);
        EXPECT_EQ(got.status, c.status) << c.arguments;
        EXPECT_EQ(got.output, c.output) << c.arguments;
    }
}

TEST(Host, ReportsExceptionsAndTheLog)
{
    const TResult missingVariable = RunHost("--quiet --print nothing - < /dev/null", true);
    EXPECT_EQ(missingVariable.status, 1);
    EXPECT_EQ(missingVariable.output, "ForeignException EVariableNotFoundException: Variable nothing not found\n");

    // hello.ks lists the first words, shows the help of the root and its
    // tree: on standard output, and in the log.
    const TResult shown = RunHost(kExamples + "hello.ks");
    EXPECT_EQ(shown.status, 0);
    EXPECT_TRUE(shown.output.starts_with("possible commands for \"/\":\n$\n")) << shown.output.substr(0, 300);
    EXPECT_NE(shown.output.find("\nHelp for \"/\":\n"), std::string::npos);
    EXPECT_NE(shown.output.find("\nCommand Tree for \"/\":\n"), std::string::npos);

    // Standard output is discarded here, so a text found must have come through standard error.
    const TResult log = RunHost("--verbose " + kExamples + "hello.ks", true);
    EXPECT_EQ(log.status, 0);
    EXPECT_NE(log.output.find("possible commands for \"/\":\n"), std::string::npos);
    EXPECT_NE(log.output.find("shutdown done"), std::string::npos);
    EXPECT_EQ(log.output.find('\r'), std::string::npos);
}

// A file with a NUL character is refused whole; a script that stops at a
// command that matches nothing is no success.
TEST(Host, RefusesNulBytesAndReportsAnUnresolvedCommand)
{
    struct Case {
        std::string bytes; // the script file, written as given
        int status;
        // An empty text matches any ending, so the last case checks the status alone.
        std::string errors; // what standard error ends with
    };
    const std::string printed =
        "kestrun-run: the script ended on a command that matched nothing: [/] command unknown: simpel\n";
    // The explicit lengths keep the NUL bytes, at which a plain literal would end. "$simple $a =
    // 1\n" is 15 bytes, so the NUL after it has offset 15. Offsets count the byte order mark: 3 +
    // 1 = 4 in UTF-8. In UTF-16 the zero at offset 3 is half of "x", and the NUL character starts
    // at 4.
    const Case cases[] = {
        {std::string("$simple $a = 1\n\0$simple $b = 2\n", 31), 1,
         "holds a NUL character at byte offset 15; a script cannot contain one, nothing was run\n"},
        {std::string("\xEF\xBB\xBFx\0", 5), 1, "at byte offset 4; a script cannot contain one, nothing was run\n"},
        {std::string("\xFF\xFEx\0\0\0", 6), 1, "at byte offset 4; a script cannot contain one, nothing was run\n"},
        {"$simple $a = 1\nsimpel $b = 2\n", 1, printed},
        {"$simple $a = 1\n", 0, ""},
    };
    const std::string file = std::string(KESTRUN_BIN_DIR) + "/host_test_script.ks";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errors);
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), out);
        // Closing flushes the bytes, so the host finds the whole script.
        std::fclose(out);
        const TResult got = RunHost("--quiet " + file, true);
        EXPECT_EQ(got.status, c.status);
        EXPECT_TRUE(got.output.ends_with(c.errors)) << got.output;
    }
    std::remove(file.c_str());
}

TEST(Library, ExportsExactlyTheTenFunctions)
{
    // Absolute symbols (type A) are dropped, and sorting gives the names a fixed order to compare.
    const std::string command =
        "nm -D --defined-only " KESTRUN_LIB_DIR "/libkestrun.so | awk '$2 != \"A\" {print $3}' | sort";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string names;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        names.append(buffer, n);
    // This is the status of sort, the last command of the pipeline; a failing nm shows up as
    // missing names below.
    ASSERT_EQ(pclose(pipe), 0);
    // The comparison is exact: a new export must be added here at its sorted place.
    EXPECT_EQ(names, "Deinitialize\nExecScript\nGetExceptionCode\nGetExceptionMessage\nGetExceptionName\n"
                     "GetExceptionType\nGetVariable\nInitialize\nRegisterLoggingCallBackProcedure\n"
                     "TerminateScriptProcessing\n");
}

} // namespace
