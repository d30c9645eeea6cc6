// Every example of docs/language.md runs as the page shows it: each ```ks
// block is a script, run with kestrun-run from standard input; the ```output
// block under it is its standard output, exactly; a ```error block after
// that is its standard error, and the run then ends with status 1 (without
// one it ends with 0 and writes nothing there), in the default script
// context and in another. So the page cannot go stale.

#include "HostRun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TExample {
    int line = 0; // of the ```ks fence, for the failure message
    std::string script;
    std::string output;
    bool fails = false;
    std::string error;
    std::string problem; // what is wrong with the page here, if anything
};

// What a failing case shows of its parameter.
void PrintTo(const TExample& example, std::ostream* out)
{
    *out << "the example at docs/language.md:" << example.line;
}

const char* const kPage = KESTRUN_SOURCE_DIR "/docs/language.md";

// The examples of the page, in order; a page that cannot be read, or a
// script block without its output block, gives an example that names the
// problem.
std::vector<TExample> ReadExamples()
{
    std::ifstream in(kPage);
    if (!in) return {TExample{0, {}, {}, false, {}, std::string("cannot read ") + kPage}};
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);

    std::size_t at = 0;
    // The next fenced block of the kind (after blank lines only), its text
    // with a line end after each line; false when none stands there.
    const auto block = [&](const std::string& kind, std::string& text) {
        std::size_t i = at;
        while (i < lines.size() && lines[i].empty())
            ++i;
        if (i >= lines.size() || lines[i] != "```" + kind) return false;
        text.clear();
        for (++i; i < lines.size() && lines[i] != "```"; ++i)
            text += lines[i] + "\n";
        at = i + 1;
        return true;
    };

    std::vector<TExample> examples;
    for (; at < lines.size(); ++at) {
        if (lines[at] != "```ks") continue;
        TExample example;
        example.line = static_cast<int>(at) + 1;
        if (!block("ks", example.script)) continue;
        if (!block("output", example.output)) example.problem = "the script has no ```output block after it";
        example.fails = block("error", example.error);
        examples.push_back(example);
        --at;
    }
    if (examples.empty()) examples.push_back(TExample{0, {}, {}, false, {}, "the page shows no ```ks example"});
    return examples;
}

class LanguagePage : public ::testing::TestWithParam<TExample> {};

TEST_P(LanguagePage, ExampleRunsAsShown)
{
    const TExample& example = GetParam();
    SCOPED_TRACE(std::string("docs/language.md:") + std::to_string(example.line) + "\n" + example.script);
    ASSERT_EQ(example.problem, "");
    const e2e::THostRun got = e2e::RunHostChild({"-"}, example.script);
    EXPECT_EQ(got.out, example.output);
    EXPECT_EQ(got.err, example.error);
    EXPECT_EQ(got.status, example.fails ? 1 : 0);
}

// Run in another script context (kestrun-run --context), every example
// shows the same: one that depends on the default context names it.
TEST_P(LanguagePage, ExampleRunsAsShownInAnotherContext)
{
    const TExample& example = GetParam();
    SCOPED_TRACE(std::string("docs/language.md:") + std::to_string(example.line) + "\n" + example.script);
    ASSERT_EQ(example.problem, "");
    const e2e::THostRun got = e2e::RunHostChild({"-", "--context", "elsewhere"}, example.script);
    EXPECT_EQ(got.out, example.output);
    EXPECT_EQ(got.err, example.error);
    EXPECT_EQ(got.status, example.fails ? 1 : 0);
}

// Named after the line of the example, so that a failure points at it.
INSTANTIATE_TEST_SUITE_P(Examples, LanguagePage, ::testing::ValuesIn(ReadExamples()),
                         [](const ::testing::TestParamInfo<TExample>& info) {
                             return "Line" + std::to_string(info.param.line);
                         });

} // namespace
