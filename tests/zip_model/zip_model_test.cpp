// The zip model: seeded random walks over a small world of zips, each call
// checked against what the model says the files hold (ZipWalk.h).
//
// ZipModel.FixedSeedsKeepTheModel runs a fixed set of seeds (a finding shows
// the steps up to it; ZIP_MODEL_SHRINK=1 shrinks them first). The other two
// cases run only when asked (scripts/zip-model.sh drives them):
//   ZIP_MODEL_SECONDS=N [ZIP_MODEL_SEED=S] [ZIP_MODEL_STEPS=N] [ZIP_MODEL_OUT=DIR]
//     ZipModel.Explore walks new seeds (from S on) for N seconds and prints
//     a shrunken replay of each finding (also written into DIR, where the
//     file "walking" names the seed of the walk under way);
//   ZIP_MODEL_REPLAY=FILE  ZipModel.Replay runs the steps of a replay file.
// ZIP_MODEL_OPEN_ROWS="spellings,..." names the rows of known faults whose
// operations the walks leave out ("" for none; the default is in
// ZipWalk.cpp).

#include "../KestrunLibrary.h"
#include "../TestFiles.h"
#include "ZipWalk.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace zip_model {
namespace {

namespace fs = std::filesystem;

fs::path WorldFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / ("kestrun_zip_model_" + std::to_string(::getpid()));
}

std::string Env(const char* name, const std::string& otherwise)
{
    const char* value = std::getenv(name);
    return value ? value : otherwise;
}

// What a finding shows: the check, the step, the shrunken steps' scripts
// and their replay file.
std::string Report(TZipWalk& walk, std::uint32_t seed, const std::vector<TOp>& ops, const TFinding& finding,
                   bool shrink = true)
{
    const std::vector<TOp> shrunk =
        shrink ? walk.Shrink(ops, finding) : std::vector<TOp>(ops.begin(), ops.begin() + finding.step + 1);
    const auto again = walk.Replay(shrunk);
    const TFinding& shown = again ? *again : finding;
    return "seed " + std::to_string(seed) + ": " + shown.check + " (" + shown.op + ") at step " +
           std::to_string(shown.step) + ": " + shown.detail + "\n" + walk.Scripts(shrunk) +
           "--- replay file (ZIP_MODEL_REPLAY):\n" + TZipWalk::Serialize(shrunk);
}

// Fixed seeds, each a walk of a few dozen calls over the world made anew.
TEST(ZipModel, FixedSeedsKeepTheModel)
{
    TZipWalk walk(WorldFolder(), TZipWalk::OpenRows());
    const int steps = std::stoi(Env("ZIP_MODEL_STEPS", "40"));
    for (std::uint32_t seed = 1; seed <= 10; ++seed) {
        std::vector<TOp> ops;
        const auto found = walk.Walk(seed, steps, &ops);
        // Shrinking replays the steps many times: asked for with
        // ZIP_MODEL_SHRINK=1 (scripts/zip-model.sh always shrinks).
        if (found) ADD_FAILURE() << Report(walk, seed, ops, *found, std::getenv("ZIP_MODEL_SHRINK") != nullptr);
    }
}

TEST(ZipModel, Explore)
{
    const char* seconds = std::getenv("ZIP_MODEL_SECONDS");
    if (!seconds) GTEST_SKIP() << "ZIP_MODEL_SECONDS is not set";
    TZipWalk walk(WorldFolder(), TZipWalk::OpenRows());
    const int steps = std::stoi(Env("ZIP_MODEL_STEPS", "60"));
    const std::string out = Env("ZIP_MODEL_OUT", "");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(seconds));
    std::uint32_t seed = static_cast<std::uint32_t>(std::stoul(Env("ZIP_MODEL_SEED", std::to_string(::time(nullptr)))));
    std::set<std::string> seen;
    int walks = 0, findings = 0;
    for (; std::chrono::steady_clock::now() < end; ++seed, ++walks) {
        // A walk that never ends (a crash, a hang) is named by its seed.
        if (!out.empty()) e2e::WriteFile(fs::path(out) / "walking", std::to_string(seed) + "\n");
        std::vector<TOp> ops;
        const auto found = walk.Walk(seed, steps, &ops);
        if (!found) continue;
        ++findings;
        // One report per kind of finding: the check, the kind of step and
        // the text before its first quote or digit.
        const std::string kind = found->check + " (" + found->op +
                                 "): " + found->detail.substr(0, found->detail.find_first_of("\"0123456789"));
        if (!seen.insert(kind).second) {
            std::printf("seed %u: again %s\n", seed, kind.c_str());
            continue;
        }
        const std::string report = Report(walk, seed, ops, *found);
        std::printf("=== finding %zu\n%s\n", seen.size(), report.c_str());
        std::fflush(stdout);
        if (!out.empty()) {
            e2e::WriteFile(fs::path(out) / ("finding-" + std::to_string(seen.size()) + ".txt"), report);
            const std::string marker = "--- replay file (ZIP_MODEL_REPLAY):\n";
            const auto replay = report.substr(report.find(marker) + marker.size());
            e2e::WriteFile(fs::path(out) / ("finding-" + std::to_string(seen.size()) + ".replay"), replay);
        }
    }
    std::printf("%d walks of %d steps, %d with a finding, %zu kinds\n", walks, steps, findings, seen.size());
}

TEST(ZipModel, Replay)
{
    const char* file = std::getenv("ZIP_MODEL_REPLAY");
    if (!file) GTEST_SKIP() << "ZIP_MODEL_REPLAY is not set";
    TZipWalk walk(WorldFolder(), TZipWalk::OpenRows());
    const auto ops = TZipWalk::Parse(e2e::ReadFile(file));
    std::printf("%s", walk.Scripts(ops).c_str());
    const auto found = walk.Replay(ops);
    if (found) ADD_FAILURE() << found->check << " at step " << found->step << ": " << found->detail;
}

} // namespace
} // namespace zip_model
