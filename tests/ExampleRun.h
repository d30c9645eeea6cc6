#pragma once
// Runs kestrun-run as a user runs it, for the tests of the example scripts:
// from a working folder of its own, so that an example that depends on the
// folder it is started from fails.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace e2e {

// kestrun-run with the arguments, started in a folder of its own under the
// temporary folder: its exit status and standard output.
inline std::pair<int, std::string> RunHost(const std::string& arguments)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "example_run";
    std::filesystem::create_directories(folder);
    const std::string command = "cd '" + folder.string() + "' && " + std::string(KESTRUN_BIN_DIR) + "/kestrun-run " +
                                arguments + " 2>/dev/null";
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

// An example script of the source tree, by file name.
inline std::string ExampleScript(const std::string& name)
{
    return std::string(KESTRUN_SOURCE_DIR) + "/examples/" + name;
}

} // namespace e2e
