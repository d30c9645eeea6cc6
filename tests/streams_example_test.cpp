// examples/streams.ks run by kestrun-run as a user runs it, from a folder of
// its own: the script runs to its last line, the hash of the container file
// it took out of its zip, and the zip passes unzip.

#include "HostRun.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs the shell command; its standard output and exit status.
std::pair<int, std::string> Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, output};
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(StreamsExample, RunsToItsLastLine)
{
    // From a folder of its own; the files it makes stay in the run's
    // temporary folder, kept to be checked.
    const fs::path elsewhere = fs::temp_directory_path() / "streams_example";
    fs::create_directories(elsewhere);
    const e2e::THostRun run = e2e::RunHostChild({"--keep-temp", "--print", "cmdRes", "--print", "result",
                                                 std::string(KESTRUN_SOURCE_DIR) + "/examples/streams.ks"},
                                                {}, elsewhere.string());
    EXPECT_EQ(run.status, 0);
    const std::string kept = "kestrun-run: the temporary folder is kept: ";
    ASSERT_TRUE(run.err.starts_with(kept)) << run.err;
    const fs::path root = run.err.substr(kept.size(), run.err.size() - kept.size() - 1);
    // sha256sum's digest as "hs from file" writes it: upper-case pairs and blanks.
    const std::string digest = Shell("sha256sum '" + (root / "streams-example-copy.sc").string() +
                                     "' | cut -c1-64 | tr a-f A-F | sed 's/../& /g; s/ $//'")
                                   .second;
    ASSERT_EQ(digest.size(), 96u);
    // "ps writer list" shows the zip's two entries with their sizes.
    const std::string entries =
        "[  0]: streams.ks " + std::to_string(fs::file_size(fs::path(KESTRUN_SOURCE_DIR) / "examples/streams.ks")) +
        "\n[  1]: container.sc " + std::to_string(fs::file_size(root / "streams-example-copy.sc")) + "\n";
    EXPECT_EQ(run.out,
              "BB12 \n$0C \n2 \n5 \n0102 \nFF0501FF01FF02 \n"
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD \n"
              "59 B2 71 AE 1B BC B1 D3 1D 41 92 98 17 F4 B1 6F B4 39 EB 4F 31 52 0B 5A D1 D5 CE 98 92 0A 71 38 \n"
              "$00000102 \n12 is the minor number\nD is the manufacturer letter\n" +
                  entries + "cmdRes=0\nresult=" + digest);
    EXPECT_EQ(Shell("unzip -tq '" + (root / "streams-example.zip").string() + "' >/dev/null").first, 0);
    EXPECT_EQ(Shell("unzip -Z1 '" + (root / "streams-example.zip").string() + "'").second,
              "streams.ks\ncontainer.sc\n");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    fs::remove_all(root);
    fs::remove_all(elsewhere);
}

} // namespace
