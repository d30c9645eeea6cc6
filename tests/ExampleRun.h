#pragma once
// Runs kestrun-run as a user runs it, for the tests of the example scripts.

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

namespace e2e {

// kestrun-run with the arguments: its exit status and standard output.
inline std::pair<int, std::string> RunHost(const std::string& arguments)
{
    const std::string command = std::string(KESTRUN_BIN_DIR) + "/kestrun-run " + arguments + " 2>/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, output};
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// An example script of the source tree, by file name.
inline std::string ExampleScript(const std::string& name)
{
    return std::string(KESTRUN_SOURCE_DIR) + "/examples/" + name;
}

} // namespace e2e
