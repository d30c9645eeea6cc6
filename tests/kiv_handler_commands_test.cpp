// The colour and image-handler commands driven through the exports against
// the real libkiv_handler.so; ImageMagick reads back what they encode.

#include "ScriptTable.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

using KivHandlerCommands = ScriptTest;

// An empty TMPDIR counts as unset; without that test the paths built from it would start at the
// root folder.
std::string TempDir()
{
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

// Runs a shell command; its standard output, and its exit status in `status`.
std::string Shell(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // When the pipe cannot be opened, `status` stays as the caller set it. Callers that check it
    // start with -1 or with the value of an earlier command, so a fresh -1 shows that nothing ran.
    if (!pipe) return output;
    char buffer[4096];
    std::size_t n;
    // A pipe hands over its data in pieces, so reading goes on until fread returns 0. The length
    // is passed to append because the output may hold zero bytes.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int result = pclose(pipe);
    // A command ended by a signal has no exit status and is reported as -1. For a pipeline the
    // shell reports the status of its last program.
    if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

// ImageMagick's own programs (a stand-in may come first in PATH).
const std::string kConvert = "/usr/bin/convert";

// The bytes of a stream variable: its text holds one unit per byte in the
// 8-bit code page.
std::vector<std::uint8_t> StreamBytes(TKestrunLibrary& k, const std::string& name)
{
    const std::u16string n = Utf16(name);
    std::int32_t length = 0;
    // The first call passes no buffer and learns the length in units. The second passes a buffer
    // one unit longer, for the terminator, with its capacity.
    EXPECT_EQ(k.GetVariable(u"", n.c_str(), nullptr, &length), 0u);
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    std::int32_t capacity = length + 1;
    EXPECT_EQ(k.GetVariable(u"", n.c_str(), text.data(), &capacity), 0u);
    // The second call has replaced the capacity with the number of units it wrote, so this cuts
    // the terminator off and keeps zero units inside the data.
    text.resize(static_cast<std::size_t>(capacity));
    std::u16string units(256, u'\0');
    // Builds the reverse of the code page: position b holds the unit that byte b turns into, so
    // the position at which a unit is found is its byte. For example, the euro sign U+20AC stands
    // at 0x80, and finding it gives 128. A plain cast would be wrong for such units.
    for (int b = 0; b < 256; ++b)
        units[b] = host_text::FromCp1252(std::string(1, static_cast<char>(b)))[0];
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size());
    for (char16_t unit : text)
        bytes.push_back(static_cast<std::uint8_t>(units.find(unit)));
    return bytes;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // when another program opens it next.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Lines that set up a handler "h" with the logger taken and a red colour.
const std::string kHandler = "kiv handler logger take\n"
                             "$simple $h\n$h = kiv handler create 1\n"
                             "$stream $red\n$red = kiv colour create 255 255 0 0\n"
                             "$stream $blue\n$blue = kiv colour create 255 0 0 255\n"
                             "$stream $p\n$simple $i\n$simple $j\n";

// Reads pixel (x, y) of image `image` into result.a, .r, .g, .b.
std::string Pixel(const std::string& image, int x, int y)
{
    // Goes through the stream $p that kHandler declares, so kHandler must come first in the
    // script. Each parse replaces the earlier result, which is why scripts that check two pixels
    // copy a value of the first into a variable of its own.
    return "$p = kiv handler image " + image + " pixel " + std::to_string(x) + " " + std::to_string(y) +
           " get\nkiv colour parse $p\n";
}

TEST_F(KivHandlerCommands, Colours)
{
    // The stream holds alpha, blue, green, red, while the commands take alpha, red, green, blue:
    // create 1 2 3 4 gives the bytes 1 4 3 2. In the struct case 65, 66, 67, 68 therefore come out
    // as "ADCB", and the key "R" is found although it is upper case. 256 to 259 are cut to 0, 1,
    // 2, 3. That expected string is given its length, as its first byte is zero and would
    // otherwise end it.
    Run({
        {"$stream $c\n$c = kiv colour create 1 2 3 4\nkiv colour parse $c",
         {{"c", std::string("\x01\x04\x03\x02")},
          {"result.a", "1"},
          {"result.r", "2"},
          {"result.g", "3"},
          {"result.b", "4"}}},
        {"kiv colour parse 10 20 30 40",
         {{"result.a", "10"}, {"result.r", "20"}, {"result.g", "30"}, {"result.b", "40"}}},
        {"$struct $s\n$s set \"a\" = str 65\n$s set \"R\" = str 66\n$s set \"g\" = str 67\n$s set \"b\" = str 68\n"
         "kiv colour create $s",
         {{"result", "ADCB"}}},
        // Only the low byte of a number counts.
        {"kiv colour create 256 257 258 259", {{"result", std::string("\x00\x03\x02\x01", 4)}}},
        // A stream shorter than four bytes: the missing ones are 0.
        {"$stream $c = \"AB\"\nkiv colour parse $c",
         {{"result.a", "65"}, {"result.b", "66"}, {"result.g", "0"}, {"result.r", "0"}}},
        {"$struct $s\n$s set \"a\" = str 1\nkiv colour create $s",
         {},
         "EConvertError",
         "'' is not a valid integer value"},
        // No library is needed and none is loaded: an unknown image fails in
        // the registry.
        {"kiv handler image 1 size get", {}, "EListError", "Item not found"},
    });
}

TEST_F(KivHandlerCommands, HelloLogsThroughTheContextLogger)
{
    // In each case the script is followed by the variables expected after it, the exception's
    // class and message (empty when none is expected), and texts the log has to hold.
    Run({
        {"kiv handler hello", {{"cmdRes", "0"}}, "", "", {"KHLL_DEBUG: Hello world!", "result value: 00001000"}},
        // The library is loaded once and stays; a second hello uses it.
        {"kiv handler hello\nkiv handler hello", {{"cmdRes", "0"}}, "", "", {"result value: 00001000"}},
    });
}

TEST_F(KivHandlerCommands, HandlerAndImageLifeCycle)
{
    // Several cases share these two files, and one relies on what an earlier case left: the PNG is
    // first saved 3 pixels wide, then saved 5 wide through a path with a backslash. Reading width
    // 5 from the slash path shows that both spellings reach one file.
    const std::string png = TempDir() + "/kiv_cycle.png";
    const std::string kiv = TempDir() + "/kiv_cycle.kiv";
    // Rectangles are given as x, y, width, height: "1 1 2 1" covers (1,1) and (2,1), so (2,1)
    // turns red while (0,0) keeps the blue fill. For drawing, the source rectangle comes first and
    // the target point last: "0 0 2 2 2 1" puts the 2 x 2 image on x 2 to 3 and y 1 to 2, so (3,2)
    // is blue and (1,1) stays red.
    Run({
        {kHandler + "$i = kiv handler $h image create empty 4 3 $red\nkiv handler image $i size get",
         {{"result.width", "4"}, {"result.height", "3"}},
         "",
         "",
         {"TKivHandler: creating instance done", "Create(): FHandle = 0x"}},
        // Fill, then a filled rectangle; an outline is not drawn.
        {kHandler +
             "$i = kiv handler $h image create empty 4 3 $red\nkiv handler image $i fill $blue\n"
             "kiv handler image $i draw rectangle 1 1 2 1 $red 1\n"
             "kiv handler image $i draw rectangle 0 0 1 1 $red 0\n" +
             Pixel("$i", 0, 0) + "$simple $first = $result.b\n" + Pixel("$i", 2, 1),
         {{"first", "255"}, {"result.r", "255"}, {"result.b", "0"}},
         "",
         "",
         {"[KHLL_WARNING]: ", "Not filled rectangles are not supported!"}},
        // Pixels as written, out of range reads as 0.
        {kHandler +
             "$i = kiv handler $h image create empty 4 3 $red\n"
             "kiv handler image $i pixel 3 2 set (kiv colour create 7 8 9 10)\n" +
             Pixel("$i", 3, 2) + "$simple $in = $result.g\n" + Pixel("$i", 9, 9),
         {{"in", "9"}, {"result.a", "0"}, {"result.r", "0"}}},
        // Drawing a part of one image into another.
        {kHandler +
             "$i = kiv handler $h image create empty 4 3 $red\n"
             "$j = kiv handler $h image create empty 2 2 $blue\n"
             "kiv handler image $i draw $j 0 0 2 2 2 1\n" +
             Pixel("$i", 3, 2) + "$simple $drawn = $result.b\n" + Pixel("$i", 1, 1),
         {{"drawn", "255"}, {"result.r", "255"}}},
        // Raw types by value and name.
        {kHandler + "$i = kiv handler $h image create empty 1 1 $red\n$struct $t\n"
                    "$t = kiv handler image $i raw type get\n"
                    "kiv handler image $i raw type set 32\nkiv handler image $i raw type get",
         {{"t.name", "IT_32bpp_rgba8888"},
          {"t.value", "64"},
          {"result.name", "IT_16bpp_bgr565"},
          {"result.value", "32"}}},
        {kHandler + "$i = kiv handler $h image create empty 1 1 $red\nkiv handler image $i raw type set 5\n"
                    "kiv handler image $i raw type get",
         {{"result.name", "UNKNOWN"}, {"result.value", "5"}}},
        // Files: PNG and the pad image format, the latter from raw type 32.
        {kHandler +
             "$i = kiv handler $h image create empty 3 2 $red\nkiv handler image $i pixel 2 1 set $blue\n"
             "kiv handler image $i save to file \"" +
             png +
             "\"\n"
             "$j = kiv handler $h image load from file \"" +
             png +
             "\"\nkiv handler image $j size get\n"
             "$struct $size = $result\n" +
             Pixel("$j", 2, 1),
         {{"size.width", "3"}, {"size.height", "2"}, {"result.b", "255"}, {"result.r", "0"}, {"result.a", "255"}}},
        {kHandler +
             "$i = kiv handler $h image create empty 3 2 $red\nkiv handler image $i pixel 2 1 set $blue\n"
             "kiv handler image $i raw type set 32\nkiv handler image $i save to file \"" +
             kiv +
             "\"\n"
             "$j = kiv handler $h image load from file \"" +
             kiv +
             "\"\nkiv handler image $j raw type get\n"
             "$struct $t = $result\n" +
             Pixel("$j", 2, 1),
         // The pad image format keeps five bits of blue: 255 comes back as 248.
         {{"t.value", "32"}, {"result.b", "248"}, {"result.r", "0"}}},
        // Folders may be separated with "\" as on Windows.
        {kHandler +
             "$i = kiv handler $h image create empty 5 1 $red\n"
             "kiv handler image $i save to file \"" +
             TempDir() +
             "\\kiv_cycle.png\"\n"
             "$j = kiv handler $h image load from file \"" +
             png + "\"\nkiv handler image $j size get",
         {{"result.width", "5"}}},
        // Buffers, both kinds.
        {kHandler +
             "$i = kiv handler $h image create empty 3 2 $red\nkiv handler image $i pixel 0 1 set $blue\n"
             "$stream $png\n$png = kiv handler image $i save to buffer \".png\"\n"
             "$j = kiv handler $h image load from buffer \".png\" $png\n" +
             Pixel("$j", 0, 1),
         {{"result.b", "255"}, {"result.r", "0"}}},
        {kHandler +
             "$i = kiv handler $h image create empty 3 2 $red\nkiv handler image $i pixel 0 1 set $blue\n"
             "kiv handler image $i raw type set 32\n"
             "$stream $kiv\n$kiv = kiv handler image $i save to buffer \".kiv\"\n"
             "$j = kiv handler $h image load from buffer \".kiv\" $kiv\n" +
             Pixel("$j", 0, 1) + "$simple $blueB = $result.b\n" + Pixel("$j", 1, 1),
         {{"blueB", "248"}, {"result.r", "248"}}},
        // Show only logs: the library is built without a display.
        {kHandler + "$i = kiv handler $h image create empty 1 1 $red\nkiv handler image $i show",
         {{"cmdRes", "0"}},
         "",
         "",
         {"TKivHandlerImage.show(): FHandle = 0x"}},
        // Image delete, then the handle is gone; an unknown handle is ignored.
        {kHandler + "$i = kiv handler $h image create empty 1 1 $red\nkiv handler image $i delete\n"
                    "kiv handler image $i delete\nkiv handler 77 delete\nkiv handler image $i size get",
         {},
         "EListError",
         "Item not found",
         {"Destroy(): FHandle = 0x"}},
    });
    // Done after Run because later cases in the table load what earlier ones saved.
    fs::remove(png);
    fs::remove(kiv);
}

TEST_F(KivHandlerCommands, HandlesAreWholeAddresses)
{
    // Running a single script rather than a table leaves its variables readable, so the handles in
    // $h and $i can be taken out as decimal numbers and used in further commands.
    Run(TScriptCase(kHandler + "$i = kiv handler $h image create empty 2 2 $red"));
    const std::uint64_t handler = std::stoull(Var("h"));
    const std::uint64_t image = std::stoull(Var("i"));
    // Addresses of a 64-bit process lie above 4 GiB; the commands take them
    // back whole.
    EXPECT_GT(handler, 0xFFFFFFFFull);
    // This also makes the last check below meaningful: the image's low 32 bits differ from the
    // whole handle just when something is set above them.
    EXPECT_GT(image, 0xFFFFFFFFull);
    EXPECT_EQ(k.Exec("kiv handler image " + std::to_string(image) + " size get"), 0u);
    EXPECT_EQ(Var("result.width"), "2");
    std::ostringstream hex;
    // The log writes the handle as upper-case hexadecimal digits after "0x" without leading zeros,
    // so the expected text is formed the same way from the decimal variable.
    hex << std::uppercase << std::hex << image;
    EXPECT_TRUE(LogHas("Create(): FHandle = 0x" + hex.str()));
    // Only the low 32 bits name nothing.
    const std::uint32_t low = k.Exec("kiv handler image " + std::to_string(image & 0xFFFFFFFFu) + " size get");
    // A result of 0 means success and comes with no exception to look up, so the test stops here
    // instead of asking for one.
    ASSERT_NE(low, 0u);
    EXPECT_EQ(k.Exception(low).message, "Item not found");
}

TEST_F(KivHandlerCommands, FailureTexts)
{
    // Unknown handles fail in the command's own registry, before the image library is reached,
    // hence one class and message for all of them. The content type is 260 characters long, one
    // above the limit that the message names. Once a handler is gone its images are gone from the
    // registry too: asking for a size fails, while deleting such an image is ignored and leaves
    // cmdRes at 0.
    Run({
        {kHandler + "kiv handler 12345 image create empty 1 1 $red", {}, "EListError", "Item not found"},
        {kHandler + "kiv handler 12345 image load from file \"x.png\"", {}, "EListError", "Item not found"},
        {kHandler + "$i = kiv handler $h image create empty 2 2 $red\nkiv handler image $i draw 12345 0 0 1 1 0 0",
         {},
         "EListError",
         "Item not found"},
        {kHandler + "$i = kiv handler $h image create empty 2 2 $red\nkiv handler image $i save to buffer \"" +
             std::string(260, 'x') + "\"",
         {},
         "EArgumentException",
         "content type too long: 260 characters (at most 259)"},
        // Deleting a handler takes its images along.
        {kHandler + "$i = kiv handler $h image create empty 2 2 $red\nkiv handler $h delete\n"
                    "kiv handler image $i size get",
         {},
         "EListError",
         "Item not found",
         {"TKivHandler: deleting instance done", "Destroy(): FHandle = 0x"}},
        {kHandler + "$i = kiv handler $h image create empty 2 2 $red\nkiv handler $h delete\n"
                    "kiv handler image $i delete\nkiv handler reset",
         {{"cmdRes", "0"}}},
        // A failed call does not spoil the next one on the same handler.
        {kHandler +
             "$i = kiv handler $h image create empty 2 2 $red\n"
             "secure kiv handler image $i save to buffer \"png\"\n$simple $failed = $scmdEx\n"
             "kiv handler image $i save to buffer \".png\"\nkiv handler image $i fill $blue\n" +
             Pixel("$i", 1, 1),
         {{"failed", "1"}, {"result.b", "255"}, {"cmdRes", "0"}}},
    });
}

// A failure of the image library names the call, its code and, in
// parentheses, the library's own reason, also when the handler logs only
// errors.
TEST_F(KivHandlerCommands, LibraryFailuresCarryTheLibrarysReason)
{
    struct Case {
        std::string script;
        std::string start;  // the message up to the reason
        std::string reason; // a text the reason holds, or ""
    };
    // This handler is made in addition to the one in kHandler and has 3 as its minimum level. Its
    // case shows that the reason comes from the recorded error and not from a log line, which that
    // level would hold back.
    const std::string quietHandler = "$simple $q\n$q = kiv handler create 3\n";
    const Case cases[] = {
        {kHandler + "kiv handler $h image create empty -1 2 $red", "kiv_handler_image_create_empty failed: -1 (", ""},
        // A content type the library refuses, with its code.
        {kHandler + "$i = kiv handler $h image create empty 2 2 $red\nkiv handler image $i save to buffer \"png\"",
         "kiv_handler_image_save_to_buffer failed: -1 (", ""},
        {kHandler + "$j = kiv handler $h image load from buffer \".png\" $red",
         "kiv_handler_image_load_from_buffer failed: 268435460 (", ""},
        {kHandler + "$j = kiv handler $h image load from file \"/nonexistent/x.png\"",
         "kiv_handler_image_load_from_file failed: 268435459 (", ""},
        {kHandler + quietHandler +
             "$i = kiv handler $q image create empty 2 2 $red\n"
             "kiv handler image $i raw type set 48\nkiv handler image $i save to file \"/nonexistent/p.kiv\"",
         "kiv_handler_image_save_to_file failed: -1 (", "The raw image type is not supported"},
    };
    // Every script declares $h, $i and the rest anew through kHandler, so the state of the
    // previous case is dropped first.
    for (const auto& c : cases) {
        k.Deinitialize();
        const std::uint32_t handle = k.Exec(c.script);
        // Without a failure there is no exception to read, so the test ends here and prints the
        // script that should have failed.
        ASSERT_NE(handle, 0u) << c.script;
        const auto info = k.Exception(handle);
        EXPECT_EQ(info.name, "Exception");
        EXPECT_TRUE(info.message.starts_with(c.start)) << info.message;
        // `start` ends with the opening parenthesis. One more character would be the closing one
        // alone, "()", so a message longer than that carries a reason of at least one character.
        EXPECT_GT(info.message.size(), c.start.size() + 1) << info.message;
        EXPECT_TRUE(info.message.ends_with(")")) << info.message;
        // An empty `reason` is found at position 0, so this line constrains just the case that
        // names a text; the wording of the other reasons is left open.
        EXPECT_NE(info.message.find(c.reason), std::string::npos) << info.message;
    }
}

TEST_F(KivHandlerCommands, ResetFreesEverything)
{
    // A reset with nothing to free and a second reset in a row both succeed. Afterwards the old
    // handler and image numbers are unknown, so using either raises the registry's error and not a
    // call into the library.
    Run({
        {"kiv handler reset\nkiv handler reset", {{"cmdRes", "0"}}},
        {kHandler + "$i = kiv handler $h image create empty 2 2 $red\nkiv handler reset\nkiv handler reset\n"
                    "kiv handler image $i size get",
         {},
         "EListError",
         "Item not found",
         {"TKivHandler: Destroy leave"}},
        {kHandler + "kiv handler reset\nkiv handler $h image create empty 2 2 $red",
         {},
         "EListError",
         "Item not found"},
    });
    // Images go before their handlers.
    Run(TScriptCase(kHandler + "$i = kiv handler $h image create empty 2 2 $red\nkiv handler reset"));
    // Lines are counted from 1, so that 0 means "not found". Each variable ends up with the last
    // matching line, and the image's destruction has to lie before the handler's.
    std::size_t image = 0, handler = 0, index = 0;
    for (const auto& line : TLogCapture::Lines()) {
        ++index;
        if (line.find("Destroy(): FHandle") != std::string::npos) image = index;
        if (line.find("TKivHandler: Destroy enter") != std::string::npos) handler = index;
    }
    EXPECT_GT(image, 0u);
    EXPECT_GT(handler, image);
}

TEST_F(KivHandlerCommands, LogEntriesWaitForTheLogger)
{
    // The last list of a case names texts that must not appear. In the second case the handler is
    // created before the logger is taken, so its "creating instance" line is absent, while the
    // image made afterwards is logged.
    Run({
        {"$simple $h\n$h = kiv handler create 0\n$stream $c\n$c = kiv colour create 255 1 2 3\n"
         "kiv handler $h image create empty 1 1 $c",
         {{"cmdRes", "0"}},
         "",
         "",
         {},
         {"Create(): FHandle", "[KHLL_", "TKivHandler:"}},
        // A handler made before the logger was taken logs once it is.
        {"$simple $h\n$h = kiv handler create 0\n$stream $c\n$c = kiv colour create 255 1 2 3\n"
         "kiv handler logger take\nkiv handler $h image create empty 1 1 $c",
         {{"cmdRes", "0"}},
         "",
         "",
         {"Create(): FHandle", "[KHLL_DEBUG]: "},
         {"TKivHandler: creating instance"}},
    });
}

TEST_F(KivHandlerCommands, ImageMagickReadsTheSavedPng)
{
    // Three colours at known places make a swap of rows, columns or channels visible: (1,0) is
    // green 128 and (2,1) is blue on a red ground.
    Run(TScriptCase(kHandler + "$i = kiv handler $h image create empty 3 2 $red\n"
                               "kiv handler image $i pixel 1 0 set (kiv colour create 255 0 128 0)\n"
                               "kiv handler image $i pixel 2 1 set $blue\n"
                               "$stream $png\n$png = kiv handler image $i save to buffer \".png\""));
    const std::string file = TempDir() + "/kiv_magick.png";
    WriteFile(file, StreamBytes(k, "png"));
    int status = -1;
    // Each line of txt: output reads like "0,0: (255,0,0,255)  #FF0000FF  red". tail drops the
    // header line, and the two spaces before the colour form an empty third field, so the
    // hexadecimal colour is field 4. "-alpha on" makes sure that it has eight digits. The status
    // is that of cut, the last program, so a failure of convert shows up in the text compared
    // below.
    const std::string pixels = Shell(
        kConvert + " " + file + " -alpha on -depth 8 -colorspace sRGB txt:- | tail -n +2 | cut -d' ' -f1,4", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pixels, "0,0: #FF0000FF\n1,0: #008000FF\n2,0: #FF0000FF\n"
                      "0,1: #FF0000FF\n1,1: #FF0000FF\n2,1: #0000FFFF\n");
    fs::remove(file);
}

TEST_F(KivHandlerCommands, APngAboveTenMebibytesComesBackWhole)
{
    // Noise does not compress: 2200 x 1600 pixels of four bytes encode to
    // more than the 10 MiB that the first buffer holds.
    const std::string noise = TempDir() + "/kiv_noise.png";
    // The picture that the library encodes is written to a second file, so that compare can set it
    // against the source that ImageMagick made.
    const std::string back = TempDir() + "/kiv_noise_back.png";
    int status = -1;
    // The alpha channel is set to one value and compresses well, so the size rests on the three
    // noisy channels: 2200 * 1600 * 3 = 10,560,000 bytes against 10 MiB = 10,485,760. A slightly
    // smaller picture would fit the first buffer and miss the case. The seed keeps the noise the
    // same from run to run.
    Shell(kConvert +
              " -size 2200x1600 xc: -seed 7 +noise Random -channel A -evaluate set 50% +channel "
              "-alpha on -depth 8 PNG32:" +
              noise,
          &status);
    ASSERT_EQ(status, 0);
    Run(TScriptCase(kHandler + "$i = kiv handler $h image load from file \"" + noise +
                    "\"\n$stream $png\n$png = kiv handler image $i save to buffer \".png\""));
    const std::vector<std::uint8_t> bytes = StreamBytes(k, "png");
    // Confirms that the picture really passed the first buffer's size; if it did not, the
    // comparison below would prove nothing about the second attempt.
    EXPECT_GT(bytes.size(), 10u * 1024 * 1024);
    WriteFile(back, bytes);
    // compare prints its metric on standard error, hence the redirection, and "null:" discards the
    // difference picture. AE counts the pixels that differ, so equal pictures print 0 and exit
    // with status 0.
    const std::string differing = Shell("/usr/bin/compare -metric AE " + noise + " " + back + " null: 2>&1", &status);
    EXPECT_EQ(differing, "0");
    EXPECT_EQ(status, 0);
    fs::remove(noise);
    fs::remove(back);
}

// kestrun-run from a copy of the program and the libraries without
// libkiv_handler.so: the colour commands need no library, hello reports it
// missing.
TEST(KivHandlerHost, ColoursWorkWithoutTheLibrary)
{
    const fs::path root = fs::path(TempDir()) / "kiv_without_library";
    // An earlier run that stopped at a failed assertion leaves its folder behind, and copy_file
    // fails when the target exists, so the folder is cleared first.
    fs::remove_all(root);
    fs::create_directories(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib");
    fs::copy_file(fs::path(KESTRUN_BIN_DIR) / "kestrun-run", root / "bin" / "kestrun-run");
    // Everything else is copied, so that the missing library is the one difference from a normal
    // installation.
    for (const auto& entry : fs::directory_iterator(KESTRUN_LIB_DIR))
        if (entry.path().filename() != "libkiv_handler.so")
            fs::copy_file(entry.path(), root / "lib" / entry.path().filename());
    ASSERT_FALSE(fs::exists(root / "lib" / "libkiv_handler.so"));
    const fs::path colours = root / "colours.ks";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before the program is started.
    std::ofstream(colours) << "kiv colour parse (kiv colour create 1 2 3 4)\n";
    const fs::path hello = root / "hello.ks";
    std::ofstream(hello) << "kiv handler hello\n";
    // Changing into the copied tree and naming the program relative to it makes sure that the copy
    // runs, not the one in the build folder.
    const std::string run = "cd " + root.string() + " && bin/kestrun-run ";
    int status = -1;
    // The inner command makes the stream and the outer one takes it apart again, so the alpha 1
    // and the blue 4 come back. Standard error is dropped to compare the printed variables alone.
    EXPECT_EQ(Shell(run + "--print result.a --print result.b " + colours.string() + " 2>/dev/null", &status),
              "result.a=1\nresult.b=4\n");
    EXPECT_EQ(status, 0);
    // Here standard error is merged in, so that the failure text is caught wherever the program
    // prints it; the exit status 1 marks the failed script.
    EXPECT_EQ(Shell(run + "--quiet " + hello.string() + " 2>&1", &status),
              "ForeignException Exception: TKivHandlerLibrary.Load: dll not found: libkiv_handler.so\n");
    EXPECT_EQ(status, 1);
    fs::remove_all(root);
}

TEST(KivHandlerHost, TheExampleScript)
{
    int status = -1;
    // Runs the script from the source tree with the built program, so a change to the example's
    // variables size, corner, inside or kind has to be matched in the expected text below.
    const std::string output = Shell(std::string(KESTRUN_BIN_DIR) + "/kestrun-run --print size --print corner "
                                                                    "--print inside --print kind " KESTRUN_SOURCE_DIR
                                                                    "/examples/kiv-handler.ks 2>/dev/null",
                                     &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "size=8\ncorner=255\ninside=128\nkind=IT_32bpp_rgba8888\n");
}

} // namespace
} // namespace e2e
