// Every script of examples/ run by kestrun-run from a working folder of its
// own, with a temporary folder of its own: it runs without a failure, and
// leaves nothing behind in either folder.

#include "HostRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(Examples, EachRunsFromAnyFolderAndLeavesNothingBehind)
{
    const fs::path base = fs::temp_directory_path() / "examples_run_test";
    fs::remove_all(base);
    const fs::path work = base / "work";
    const fs::path temp = base / "tmp";
    fs::create_directories(work);
    fs::create_directories(temp);
    // The child inherits TMPDIR: kestrun-run makes the run's folder there.
    const char* saved = std::getenv("TMPDIR");
    const std::string savedTmp = saved ? saved : "";
    setenv("TMPDIR", temp.c_str(), 1);

    int scripts = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(KESTRUN_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() != ".ks") continue;
        ++scripts;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path());
        std::ostringstream text;
        text << in.rdbuf();
        // A fixed name under /tmp would be shared by every run.
        EXPECT_EQ(text.str().find("\"/tmp"), std::string::npos);
        const e2e::THostRun run = e2e::RunHostChild({entry.path().string()}, {}, work.string());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fs::is_empty(work));
        EXPECT_TRUE(fs::is_empty(temp));
        for (const auto& folder : {work, temp}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
    }
    EXPECT_GT(scripts, 20);

    if (saved) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    fs::remove_all(base);
}

} // namespace
