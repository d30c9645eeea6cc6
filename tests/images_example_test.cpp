// examples/images.ks run by kestrun-run as a user runs it: a pad image built
// and taken apart, a picture turned and exported, a bitmap sector and a font.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

std::pair<int, std::string> RunExample(const std::string& arguments)
{
    const std::string command = std::string(KESTRUN_BIN_DIR) + "/kestrun-run " + arguments + " 2>/dev/null";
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

TEST(ImagesExample, BuildsTurnsExportsAndRenders)
{
    const std::string script = std::string(KESTRUN_SOURCE_DIR) + "/examples/images.ks";
    const auto [status, output] = RunExample(
        "--print kivBytes --print width --print height --print pixels --print sector --print glyphs " + script);
    EXPECT_EQ(status, 0);
    // 24 + 20 header bytes and 4 pixel bytes; the 2 x 1 picture turned to
    // 1 x 2; the sector: 21 bytes of offsets, 16 of bitmap header, 1 band.
    EXPECT_EQ(output, "1F0000F8 \nkivBytes=48\nwidth=1\nheight=2\npixels=1F0000F8\nsector=38\nglyphs=256\n");
}

} // namespace
