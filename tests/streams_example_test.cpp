// examples/streams.ks run by kestrun-run as a user runs it from the source
// folder (here a copy of the script in a folder of the test's own): the
// script runs to its last line, the hash of the container file it took out
// of its zip, and the zip passes unzip.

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
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(StreamsExample, RunsToItsLastLine)
{
    char pattern[] = "/tmp/kestrun_streams_example_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "examples");
    fs::create_directories(root / "build");
    fs::copy_file(fs::path(KESTRUN_SOURCE_DIR) / "examples" / "streams.ks", root / "examples" / "streams.ks");

    const auto [status, output] = Shell("cd '" + root.string() + "' && '" + std::string(KESTRUN_BIN_DIR) +
                                        "/kestrun-run' --print cmdRes --print result examples/streams.ks 2>/dev/null");
    EXPECT_EQ(status, 0);
    // sha256sum's digest as "hs from file" writes it: upper-case pairs and blanks.
    const std::string digest = Shell("sha256sum '" + (root / "build/streams-example-copy.sc").string() +
                                     "' | cut -c1-64 | tr a-f A-F | sed 's/../& /g; s/ $//'")
                                   .second;
    ASSERT_EQ(digest.size(), 96u);
    EXPECT_EQ(output, "cmdRes=0\nresult=" + digest);
    EXPECT_EQ(Shell("unzip -tq '" + (root / "build/streams-example.zip").string() + "' >/dev/null").first, 0);
    fs::remove_all(root);
}

} // namespace
