// Inputs that parsers read whole: a firmware package's relations, a dialog
// driver's configuration and a compiler overlay's description. Each large
// case runs in kestrun-run as a child process under GNU time (Debian package
// "time"), which gives its peak memory: inputs that hold more than their
// bounds are refused before their trees are built, and inputs within the
// bounds are read within a small multiple of their size. A stop request
// reaches a package's read.

#include "KestrunLibrary.h"
#include "TestFiles.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr long kMiB = 1024;

fs::path Folder()
{
    const fs::path folder = fs::temp_directory_path() / "input_bounds_test";
    fs::create_directories(folder);
    return folder;
}

std::string ReadWhole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

struct TChildRun {
    int status = -1; // the exit status, or -1 when the child did not exit (a crash)
    std::string out;
    std::string err;
    long peakKiB = 0;
};

// Runs the script from a file in kestrun-run under GNU time, which reaps it
// with wait4 and writes its peak memory (see value_bounds_test.cpp: the
// sanitizer keeps few freed blocks aside for these runs).
TChildRun RunScript(const std::string& name, const std::string& script)
{
    const fs::path folder = Folder();
    const fs::path file = folder / (name + ".ks");
    const fs::path out = folder / (name + ".out");
    const fs::path err = folder / (name + ".err");
    const fs::path peak = folder / (name + ".peak");
    e2e::WriteFile(file, script);
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string(options && *options ? options + std::string(":") : "") +
                             "quarantine_size_mb=8:thread_local_quarantine_size_kb=64";
    const std::string command = "ASAN_OPTIONS='" + asan + "' exec /usr/bin/time -f %M -o '" + peak.string() + "' '" +
                                std::string(KESTRUN_BIN_DIR) + "/kestrun-run' '" + file.string() + "' </dev/null >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    TChildRun run;
    const int status = std::system(command.c_str());
    run.out = ReadWhole(out);
    run.err = ReadWhole(err);
    std::istringstream lines(ReadWhole(peak));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) run.peakKiB = std::stol(line);
        // GNU time reports a child killed by a signal on a line of its own.
        if (line.find("signal") != std::string::npos) return run;
    }
    if (status != -1 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

std::string Repeated(const std::string& piece, std::size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// A firmware package (a zip of "[TYPE].xml" and "[RELATIONS].xml") whose
// relations document holds `relations` empty relations, deflated by Python.
fs::path Package(const std::string& name, std::size_t relations)
{
    const fs::path package = Folder() / name;
    if (fs::exists(package)) return package;
    const fs::path program = Folder() / (name + ".py");
    e2e::WriteFile(program, "import zipfile\n"
                            "with zipfile.ZipFile('" +
                                package.string() +
                                "', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                "    z.writestr('[TYPE].xml', '<type mime=\"application/vnd.corvane.firmwareupdater."
                                "ressource\" version=\"1.0\"/>')\n"
                                "    z.writestr('[RELATIONS].xml', '<relations>' + '<relation/>' * " +
                                std::to_string(relations) + " + '</relations>')\n");
    EXPECT_EQ(std::system(("python3 '" + program.string() + "'").c_str()), 0);
    return package;
}

std::string Quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

// The driver commands that configure driver $d from a file.
std::string Configure(const fs::path& file)
{
    return "driver dll reset\n$simple $d = 0\n$d = driver create\ndriver $d set configuration " + Quoted(file) + "\n";
}

std::string CompileRead(const fs::path& file)
{
    return "al mount compiler overlay \"cmp\" \"file\"\n$stream $s = (fs file \"cmp://" + file.string() +
           "\" read)\nprint (stream size $s)\n";
}

struct TInputCase {
    std::string name;
    std::string script;
    int status;
    std::string err; // the one failure line, or nothing
    std::string out; // a text the output holds
    long capKiB;     // the most memory the child may take
};

// The sanitizer's own memory and the libraries take about 100 MiB before a
// script runs.
constexpr long kBase = 150 * kMiB;

TEST(InputBounds, InputsPastTheirBoundsAreRefusedBeforeTheirTreesAndOthersReadWithinAFewTimesTheirSize)
{
    const fs::path folder = Folder();
    // 1,000,000 variables: 31 MB.
    const fs::path manyVariables = folder / "many_variables.xml";
    e2e::WriteFile(manyVariables,
                   "<driver name=\"d\">" + Repeated("<variable name=\"v\" value=\"x\"/>\n", 1000000) + "</driver>");
    // 60,000 variables with values of 440 characters: 27 MB, within the bound.
    const fs::path longValues = folder / "long_values.xml";
    e2e::WriteFile(longValues, "<driver name=\"d\">" +
                                   Repeated("<variable name=\"v\" value=\"" + std::string(440, 'x') + "\"/>\n", 60000) +
                                   "</driver>");
    // 50,000 nested dialogs.
    const fs::path nestedDialogs = folder / "nested_dialogs.xml";
    e2e::WriteFile(nestedDialogs, "<driver name=\"d\">" + Repeated("<dialog name=\"n\">", 50000) +
                                      Repeated("</dialog>", 50000) + "</driver>");
    // A description of 10,000,000 empty elements (40 MB), and one of 40 MB of
    // text.
    const fs::path manyElements = folder / "many_elements.xml";
    e2e::WriteFile(manyElements, "<d>" + Repeated("<a/>", 10000000) + "</d>");
    const fs::path longText = folder / "long_text.xml";
    e2e::WriteFile(longText, "<d>" + std::string(40000000, 't') + "</d>");

    const std::string tooManyDriver =
        "JxUiDriverException JXUIDEC_INVALID_CONFIGURATION[16]: invalid configuration: more "
        "than 65536 elements\n";
    const std::vector<TInputCase> cases = {
        {"relations", "fu ressource \"b\" open " + Quoted(Package("relations3m.zip", 3000000)) + " \"read\"\n", 1,
         "ForeignException EXmlDocumentException: XML error: more than 262144 elements\n", "", kBase + 100 * kMiB},
        {"driver-elements", Configure(manyVariables), 1, tooManyDriver, "", kBase + 120 * kMiB},
        {"driver-nesting", Configure(nestedDialogs), 1,
         "JxUiDriverException JXUIDEC_INVALID_CONFIGURATION[16]: invalid configuration: elements nested deeper "
         "than 256\n",
         "", kBase + 40 * kMiB},
        // The file's bytes and its UTF-16 text while it is decoded; then the
        // text, its UTF-8 form in the driver and what the driver keeps
        // (the values as UTF-16 bytes).
        {"driver-fits", Configure(longValues) + "print (driver $d get variable count)\n", 0, "", "60000",
         kBase + 5 * 27 * kMiB},
        {"compiler-elements", CompileRead(manyElements), 1,
         "JxUiCompilerException JXUICEC_INVALID_DESCRIPTION[10]: invalid description: more than 65536 elements\n", "",
         kBase + 200 * kMiB},
        // The text in UTF-16 and, in the compiler, its UTF-8 form and the
        // result, which the overlay hands on as the item.
        {"compiler-fits", CompileRead(longText), 0, "", "40000011", kBase + 5 * 40 * kMiB},
    };
    for (const TInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TChildRun run = RunScript(c.name, c.script);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (!c.err.empty()) {
            EXPECT_EQ(run.err, c.err);
        }
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_GT(run.peakKiB, 0);
        if (e2e::kPeaksTell) {
            EXPECT_LT(run.peakKiB, c.capKiB) << "peak " << run.peakKiB / kMiB << " MiB";
        }
    }
}

// A stop request sent while a package of 3,000,000 relations is opened ends
// the open at once: the read measures its document before it builds a tree
// and hears the request while it measures and while it reads records.
TEST(InputBounds, AStopRequestEndsTheReadOfAPackageAtOnce)
{
    e2e::TKestrunLibrary& k = e2e::TKestrunLibrary::Get();
    k.Deinitialize();
    const std::string script = "fu ressource \"b\" open " + Quoted(Package("relations3m.zip", 3000000)) + " \"read\"\n";
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stopped = std::chrono::steady_clock::now();
        k.TerminateScriptProcessing();
    });
    const std::uint32_t handle = k.Exec(script);
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_NE(handle, 0u);
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(ended - stopped).count();
    EXPECT_LT(delay, 1500) << "the open ended " << delay << " ms after the stop";
    k.Deinitialize();
}

} // namespace
