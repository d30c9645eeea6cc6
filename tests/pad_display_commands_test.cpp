// The tiled-graphics (component 11) and display (component 4) commands
// against the simulated pad, and the button-state, colour and open-event
// records built and read by scripts: request bytes from the pad's log,
// results read back through GetVariable, screenshots saved as pad files, and
// scripted answers that are missing, failed, short or late.

#include "PadUiTest.h"

#include <chrono>
#include <functional>
#include <thread>

namespace e2e {
namespace {

// The scripts spell the same numbers out as text ("pad display 4", "handler 11"), so a change here
// needs the script lines changed with it. The helpers take them to pick the component whose
// requests are compared or whose answers are replaced.
constexpr std::uint8_t kDisplay = 4;
constexpr std::uint8_t kTiled = 11;

// Adds to the shared UI fixture what these tests need beyond requests and answers: reading back
// files the pad wrote, ending a script that would go on waiting, and one check of refused file
// names used by both the tiled and the screenshot commands.
class PadDisplayCommands : public PadUiTest {
protected:
    // A pad file's bytes; "(none)" as the only byte when there is none.
    TBytes PadFile(const std::string& name)
    {
        // Large enough for a full screenshot of 48000 bytes. A failed read gives the single byte
        // '?', so a missing file cannot pass for an empty one.
        TBytes data(70000);
        std::uint32_t length = 0;
        if (sim.qelsim_file_read(pad, name.c_str(), data.data(), static_cast<std::uint32_t>(data.size()), &length) != 0)
            return {'?'};
        data.resize(length);
        return data;
    }
    // Runs the script until another thread stops it after `ms`.
    std::pair<std::string, std::string> RaisedWhenStopped(const std::string& script, int ms)
    {
        // The script keeps the calling thread busy inside Raised, so the stop has to come from a
        // second thread. The delay counts from the start of that thread and must be long enough
        // for the script to have reached its wait.
        std::thread stopper([this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            k.TerminateScriptProcessing();
        });
        auto raised = Raised(script);
        // The thread uses the fixture through its captured this, and destroying a std::thread that
        // is still joinable ends the program, so it is joined before the function returns.
        stopper.join();
        return raised;
    }
    // The script line for a pad file name, run with `tooLong` (more than a
    // pad name's 20 bytes) and with a character above U+00FF: each is
    // refused as the pad's file commands refuse it, and nothing goes to the
    // pad.
    void ExpectPadFileNamesRefused(const std::function<std::string(const std::string&)>& line,
                                   const std::string& tooLong)
    {
        // Each pair holds a name and the rest of the log line after it, which is why the second
        // text starts with the closing quote. The literal is split before "a.bin" because a hex
        // escape takes as many hex digits as follow, and the letter a would become part of the
        // last byte.
        const std::pair<std::string, std::string> refused[] = {
            {tooLong, "\" is longer than 20 bytes"},
            {"\xE4\xB8\xAD"
             "a.bin",
             "\" holds \"\xE4\xB8\xAD\", a character above U+00FF"},
        };
        for (const auto& [name, why] : refused) {
            SCOPED_TRACE(name);
            // Both logs are emptied for each name, so the empty message list proves that this very
            // name sent nothing and the log line cannot stem from the name before it.
            sim.qelsim_log_clear(pad);
            TLogCapture::Clear();
            EXPECT_EQ(Run(line(name)), "1");
            EXPECT_TRUE(LogContains("refused: the pad file name \"" + name + why));
            EXPECT_TRUE(Messages().empty());
        }
    }
};

// A tiled request of 43 bytes: id, element, the range, the source.
TBytes Update(std::uint8_t element, std::initializer_list<std::uint16_t> range, std::uint8_t source)
{
    // Starts as zeros, so a part that a request leaves out is expected as zero. What the source
    // needs, such as an offset, a name or a colour, starts at byte 11 and is filled in by the
    // caller.
    TBytes p(43, 0);
    p[0] = 19;
    p[1] = element;
    std::size_t at = 2;
    // Four values fill bytes 2 to 9 and end right before the source at byte 10. A fifth would land
    // on the source, which is written afterwards and would hide part of it.
    for (std::uint16_t v : range) {
        Put16(p, at, v);
        at += 2;
    }
    // In the requests below, 0 goes with the buffer, 1 with a file and 2 with a colour.
    p[10] = source;
    return p;
}

// Builds the expected 41 byte save request: the id, the screen at byte 1, four 32-bit bounds from
// byte 5 and the name from byte 21.
TBytes ScreenSave(std::uint32_t screen, std::initializer_list<std::uint32_t> bounds, const std::string& name)
{
    TBytes p(41, 0);
    p[0] = 16;
    Put32(p, 1, screen);
    std::size_t at = 5;
    for (std::uint32_t v : bounds) {
        Put32(p, at, v);
        at += 4;
    }
    // Only 20 bytes are left from here to the end, so the name must not be longer. A shorter one
    // is followed by zeros, and one of exactly 20 has no zero after it.
    std::copy(name.begin(), name.end(), p.begin() + 21);
    return p;
}

TEST_F(PadDisplayCommands, TiledRequestBytes)
{
    const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    const std::string tiles = "tiles.bin";
    // The file has to be on the pad before the list below runs, because an update from a missing
    // file is refused.
    ASSERT_EQ(sim.qelsim_file_write(pad, tiles.c_str(), reinterpret_cast<const std::uint8_t*>("t"), 1), 0);
    TBytes fromBuffer = Update(2, {1, 2, 3, 4}, 0);
    Put32(fromBuffer, 11, 4096);
    Put32(fromBuffer, 15, 256);
    TBytes fromFile = Update(2, {0, 0, 5, 5}, 1);
    std::copy(tiles.begin(), tiles.end(), fromFile.begin() + 11);
    // The element set up below shows 50 by 30 tiles, so column 49 and row 29 with a size of 1 by 1
    // is the last tile that still fits.
    TBytes fromColor = Update(2, {49, 29, 1, 1}, 2);
    // The colour made from 255 1 2 3 is sent as alpha, blue, green, red. Read low byte first that
    // is 0x010203FF, the value checked at the end of the list.
    fromColor[11] = 0xFF, fromColor[12] = 0x03, fromColor[13] = 0x02, fromColor[14] = 0x01;
    TBytes background(43, 0);
    background[0] = 20;
    background[1] = 2;
    background[2] = 0xAA, background[3] = 0xBB;
    const std::string prefix = "pad tiled gfx element handler 11 element 2 ";
    // The entries build on each other: the three updates need the element that the first entry
    // initialises, and deinitialize has to stay last. The tile height 65535 is sent as FF FF.
    ExpectRequests(
        kTiled, {
                    {prefix + "initialize 16 65535 50 30 1 2 100 60",
                     {17, 2, 16, 0, 0xFF, 0xFF, 50, 0, 30, 0, 1, 0, 2, 0, 100, 0, 60, 0}},
                    {prefix + "status get", {16, 2}},
                    {prefix + "update from buffer 1 2 3 4 4096 256", fromBuffer},
                    {prefix + "update from file 0 0 5 5 \"tiles.bin\"", fromFile},
                    {"pad color create 255 1 2 3\n$stream $c = $result\n" + prefix + "update from color 49 29 1 1 $c",
                     fromColor},
                    // A colour stream shorter than 4 bytes leaves zeros.
                    {"stream from byte string \"AABB\"\n$stream $c = $result\n" + prefix + "background color set $c",
                     background},
                    {prefix + "deinitialize", {18, 2}},
                });
    // One update each from the buffer, the file and the colour. The status, background and set-up
    // requests do not count.
    EXPECT_EQ(SimValue("tiled_updates"), 3u);
    EXPECT_EQ(SimValue("tiled_last_color"), 0x010203FFu);

    // A file name that no pad file can have (its names hold at most 20
    // bytes, one a character) is refused as the pad's file commands refuse
    // it, before anything goes to the pad.
    ASSERT_EQ(Run(prefix + "initialize 16 16 50 30 0 0 50 30"), "0");
    // The list above ended by removing the element, so it was initialised again first. That way a
    // refusal here can only be about the name, not about an element that is not ready.
    ExpectPadFileNamesRefused(
        [&](const std::string& name) { return prefix + "update from file 0 0 1 1 \"" + name + "\""; }, forty);
}

TEST_F(PadDisplayCommands, TiledStatus)
{
    const std::string prefix = "pad tiled gfx element handler 11 element 3 ";
    // Asking about an element that was never initialised is no error: the pad answers with state
    // 0. Other commands on such an element are refused.
    EXPECT_EQ(Run(prefix + "status get"), "0");
    EXPECT_EQ(Var("result.elementId"), "3");
    EXPECT_EQ(Var("result.status.id"), "0");
    EXPECT_EQ(Var("result.status.name"), "TGEHS_NOT_INITIALIZED");

    // The background colour is set before the element is initialised and must still be there in
    // the status afterwards.
    EXPECT_EQ(Run("pad color create 4 3 2 1\n$stream $c = $result\n" + prefix + "background color set $c\n" + prefix +
                  "initialize 65535 16 50 30 1 2 100 60\n" + prefix + "update from color 1 2 3 4 $c\n" + prefix +
                  "status get"),
              "0");
    // The tile width 65535 comes back as -1 because sizes are read as signed 16-bit numbers. The
    // invalid tiles 1 2 3 4 are the range of the update that was just sent.
    const std::pair<const char*, const char*> want[] = {
        {"result.elementId", "3"},
        {"result.status.id", "1"},
        {"result.status.name", "TGEHS_TILE_UPDATE_IDLE"},
        {"result.backgroundColor", "50462980"}, // 0x03020104: r 3, g 2, b 1, a 4
        {"result.tileSize.x", "-1"},
        {"result.tileSize.y", "16"},
        {"result.virtualTileCount.x", "100"},
        {"result.virtualTileCount.y", "60"},
        {"result.visibleTileOffset.x", "1"},
        {"result.visibleTileOffset.y", "2"},
        {"result.tileBounds.topLeft.x", "0"},
        {"result.tileBounds.topLeft.y", "0"},
        {"result.tileBounds.size.x", "50"},
        {"result.tileBounds.size.y", "30"},
        {"result.nextInvalidTiles.topLeft.x", "1"},
        {"result.nextInvalidTiles.topLeft.y", "2"},
        {"result.nextInvalidTiles.size.x", "3"},
        {"result.nextInvalidTiles.size.y", "4"},
    };
    for (const auto& [name, value] : want)
        EXPECT_EQ(Var(name), value) << name;

    // A scripted status: every field its own value, the signed ones negative.
    TBytes answer(36, 0);
    // The answer names element 7 although the script asks for 3, which shows that elementId is
    // taken from the answer and not from the command.
    answer[0] = 16, answer[1] = 1, answer[2] = 7, answer[3] = 3;
    // All bits set must read back as 4294967295, so unlike the 16-bit fields after it the colour
    // is unsigned.
    Put32(answer, 4, 0xFFFFFFFF);
    // Fills the 28 bytes after the colour with -1, -2 and so on to -14, so each field has its own
    // value and two swapped fields cannot go unnoticed. For i = 3 the value is 0x10000 - 4, which
    // virtualTileCount.y must show as -4.
    for (std::size_t i = 0; i < 14; ++i)
        Put16(answer, 8 + 2 * i, 0x10000 - (i + 1));
    AnswerWith(kTiled, 16, answer);
    EXPECT_EQ(Run(prefix + "status get"), "0");
    const std::pair<const char*, const char*> scripted[] = {
        {"result.elementId", "7"},
        {"result.status.name", "TGEHS_TILE_UPDATE_RUNNING"},
        {"result.backgroundColor", "4294967295"},
        {"result.tileSize.x", "-1"},
        {"result.virtualTileCount.y", "-4"},
        {"result.visibleTileOffset.x", "-5"},
        {"result.tileBounds.topLeft.y", "-8"},
        {"result.tileBounds.size.x", "-9"},
        {"result.nextInvalidTiles.topLeft.x", "-11"},
        {"result.nextInvalidTiles.size.y", "-14"},
    };
    for (const auto& [name, value] : scripted)
        EXPECT_EQ(Var(name), value) << name;
}

TEST_F(PadDisplayCommands, TiledRefusedByThePad)
{
    // The cases share one pad and run in order. The first needs element 1 uninitialised, the
    // fourth sets it up with 5 by 5 tiles, and the two after it rely on that. There, starting at
    // column 4 with a width of 2 reaches 6, one more than the element has.
    const std::string prefix = "pad tiled gfx element handler 11 element ";
    const std::pair<std::string, std::string> cases[] = {
        // Not initialised yet.
        {prefix + "1 update from color 0 0 1 1 0",
         "[TiledGfxElementHandlerElementUpdateFromColor] some error occured: [0x03]CPR_INVALID_VALUE"},
        {prefix + "8 status get", "[TiledGfxElementHandlerStatusGet] some error occured: [0x03]CPR_INVALID_VALUE"},
        {prefix + "1 initialize 0 16 1 1 0 0 1 1",
         "[TiledGfxElementHandlerElementInitialize] some error occured: [0x03]CPR_INVALID_VALUE"},
        // Outside the element's 5 x 5 tiles; past the transfer RAM; no such file.
        {prefix + "1 initialize 8 8 5 5 0 0 5 5\n" + prefix + "1 update from color 4 0 2 1 0",
         "[TiledGfxElementHandlerElementUpdateFromColor] some error occured: [0x03]CPR_INVALID_VALUE"},
        {prefix + "1 update from buffer 0 0 1 1 32768 1",
         "[TiledGfxElementHandlerElementUpdateFromBuffer] some error occured: [0x03]CPR_INVALID_VALUE"},
        {prefix + "1 update from file 0 0 1 1 \"none.bin\"",
         "[TiledGfxElementHandlerElementUpdateFromFile] some error occured: [0x03]CPR_INVALID_VALUE"},
    };
    for (const auto& [script, text] : cases)
        EXPECT_EQ(Raised(script), std::make_pair(std::string("Exception"), text)) << script;
}

TEST_F(PadDisplayCommands, TiledMissingFailedAndShortAnswers)
{
    const std::string prefix = "pad tiled gfx element handler 11 element 0 ";
    // The script without its common prefix, the message id whose answer is replaced, and the name
    // that opens the error text. The three update commands share id 19 and differ only in that
    // name.
    struct Command {
        std::string script;
        std::uint8_t id;
        std::string name;
    };
    const Command commands[] = {
        {"status get", 16, "TiledGfxElementHandlerStatusGet"},
        {"initialize 1 1 1 1 0 0 1 1", 17, "TiledGfxElementHandlerElementInitialize"},
        {"deinitialize", 18, "TiledGfxElementHandlerElementDeinitialize"},
        {"update from buffer 0 0 1 1 0 1", 19, "TiledGfxElementHandlerElementUpdateFromBuffer"},
        {"update from file 0 0 1 1 \"f\"", 19, "TiledGfxElementHandlerElementUpdateFromFile"},
        {"update from color 0 0 1 1 0", 19, "TiledGfxElementHandlerElementUpdateFromColor"},
        {"background color set 0", 20, "TiledGfxElementHandlerElementBackgroundColorSet"},
    };
    std::vector<TFailureCase> cases;
    // Each command meets three bad answers: none at all, a result byte of 0, and the id alone. The
    // two byte answer to "status get" is far below its full length and still reports the result
    // code, so that code is judged before the full length is.
    for (const Command& c : commands) {
        cases.push_back({prefix + c.script, c.id, std::nullopt, "[" + c.name + "] no result received"});
        cases.push_back(
            {prefix + c.script, c.id, TBytes{c.id, 0}, "[" + c.name + "] some error occured: [0x00]CPR_UNKNOWN_ERROR"});
        cases.push_back(
            {prefix + c.script, c.id, TBytes{c.id}, "[" + c.name + "] not enough bytes received: 1 should be: 2"});
    }
    // One byte less than a full status, with a result byte of 1, so neither the two byte minimum
    // nor the result code stops it and the check for 36 bytes has to.
    TBytes shortStatus(35, 0);
    shortStatus[0] = 16, shortStatus[1] = 1;
    cases.push_back({prefix + "status get", 16, shortStatus,
                     "[TiledGfxElementHandlerStatusGet] not enough bytes received: 35 should be: 36"});
    ExpectFailures(kTiled, cases);
}

TEST_F(PadDisplayCommands, ScreenSaveRequestsAndFiles)
{
    // Row 1 of the frame buffer: pixels 8-15 in its byte 101; row 2: bytes 201 and 202.
    const std::uint8_t row1 = 0xAA;
    const std::uint8_t row2[] = {0x55, 0x0F};
    // A row is 800 pixels at one bit each, which makes 100 bytes. Row 1 therefore starts at byte
    // 100, and its pixels 8 to 15 are byte 101.
    ASSERT_EQ(sim.qelsim_memory_write(pad, QELSIM_MEMORY_FRAME_BUFFER, 101, &row1, 1), 0);
    ASSERT_EQ(sim.qelsim_memory_write(pad, QELSIM_MEMORY_FRAME_BUFFER, 201, row2, 2), 0);

    // The bounds are left, top, width and height. The short form sends four zeros, and the pad
    // then saves the whole screen.
    ExpectRequests(
        kDisplay,
        {
            {"pad display 4 screen 0 save \"shot.bin\"", ScreenSave(0, {0, 0, 0, 0}, "shot.bin")},
            {"pad display 4 screen 0 save \"part.bin\" 8 1 16 2", ScreenSave(0, {8, 1, 16, 2}, "part.bin")},
            {"pad display 4 screen 0 save \"corner.bin\" 12 1 8 2", ScreenSave(0, {12, 1, 8, 2}, "corner.bin")},
        });
    const TBytes whole = PadFile("shot.bin");
    // 800 times 480 pixels at eight to the byte.
    ASSERT_EQ(whole.size(), 48000u);
    EXPECT_EQ(whole[101], 0xAA);
    EXPECT_EQ(whole[202], 0x0F);
    // Starting at pixel 8 with a width of 16 gives two whole bytes for each row: 101 and 102 from
    // row 1, then 201 and 202 from row 2.
    EXPECT_EQ(PadFile("part.bin"), (TBytes{0xAA, 0x00, 0x55, 0x0F}));
    // From pixel 12 on: the low half of one byte and the high half of the next.
    EXPECT_EQ(PadFile("corner.bin"), (TBytes{0xA0, 0x50}));
    EXPECT_EQ(SimValue("display_saves"), 3u);

    // Only the longer form reads bounds; the shorter one says so.
    TLogCapture::Clear();
    EXPECT_EQ(Run("pad display 4 screen 0 save \"again.bin\""), "0");
    EXPECT_TRUE(LogContains("using default bounds"));
    // The request is logged before it goes, the answer when it came.
    EXPECT_TRUE(LogContains("Ssp.SspHeader.Length: 41"));
    // The answer of the save is two bytes long, the id and the result code, while the request has
    // the full 41.
    EXPECT_TRUE(LogContains("Ssp.SspHeader.Length: 2"));
    // The line about default bounds from the short form is still captured and would make the check
    // after the next run fail.
    TLogCapture::Clear();
    EXPECT_EQ(Run("pad display 4 screen 0 save \"again.bin\" 0 0 8 8"), "0");
    EXPECT_FALSE(LogContains("using default bounds"));

    // A name of 20 characters goes whole; a name the pad would cut (to its
    // 20 bytes, or a character above U+00FF to its low byte) is refused as
    // the pad's file commands refuse it, and nothing goes to the pad.
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Run("pad display 4 screen 0 save \"abcdefghijklmnopqrst\""), "0");
    // Exactly one message, compared with its header. The 20 characters fill the name field to its
    // last byte.
    EXPECT_EQ(Messages(), std::vector<TBytes>{Ssp(kDisplay, ScreenSave(0, {0, 0, 0, 0}, "abcdefghijklmnopqrst"))});
    EXPECT_EQ(PadFile("abcdefghijklmnopqrst").size(), 48000u);
    ExpectPadFileNamesRefused([](const std::string& name) { return "pad display 4 screen 0 save \"" + name + "\""; },
                              "abcdefghijklmnopqrstuvwxyz");
    // Three saves from the list, two of again.bin and the one with the 20 character name. The
    // refused names add nothing because they never reached the pad.
    EXPECT_EQ(SimValue("display_saves"), 6u);
}

TEST_F(PadDisplayCommands, ScreenSaveWaitsForTheAnswer)
{
    // The pad answers 1.5 s later: the command polls, logs its waits and succeeds.
    ASSERT_EQ(sim.qelsim_set_value(pad, "display_save_delay_ms", 1500), 0);
    EXPECT_EQ(Run("pad display 4 screen 0 save \"late.bin\""), "0");
    // Only the first wait is checked, since how many follow in 1.5 seconds depends on the polling
    // interval.
    EXPECT_TRUE(LogContains("[DisplayScreenSave] waiting: 1"));
    EXPECT_EQ(PadFile("late.bin").size(), 48000u);
    // The delay would otherwise also hold for the save below and add waits of its own to the count
    // checked there.
    ASSERT_EQ(sim.qelsim_set_value(pad, "display_save_delay_ms", 0), 0);

    // Messages of other components and other answers of the display are dropped.
    const TBytes other = Ssp(5, {16, 1});
    const TBytes dimensions = Ssp(kDisplay, {17, 1});
    // Both messages are queued before the save starts, so the command meets them ahead of its own
    // answer. One has the right message id but the wrong component, the other the right component
    // but the wrong id.
    ASSERT_EQ(sim.qelsim_queue_message(pad, 0, other.data(), static_cast<std::uint32_t>(other.size())), 0);
    ASSERT_EQ(sim.qelsim_queue_message(pad, 0, dimensions.data(), static_cast<std::uint32_t>(dimensions.size())), 0);
    TLogCapture::Clear();
    EXPECT_EQ(Run("pad display 4 screen 0 save \"next.bin\""), "0");
    // The count reaches 2, one for each dropped message, and goes no further because the next
    // message is the answer itself.
    EXPECT_TRUE(LogContains("[DisplayScreenSave] waiting: 2"));
    EXPECT_FALSE(LogContains("[DisplayScreenSave] waiting: 3"));
}

TEST_F(PadDisplayCommands, ScreenSaveFailures)
{
    // Screen 1 does not exist; a name the pad cannot take.
    EXPECT_EQ(Raised("pad display 4 screen 1 save \"x.bin\""),
              std::make_pair(std::string("Exception"),
                             std::string("[DisplayScreenSave] some error occured: [0x03]CPR_INVALID_VALUE")));
    // Here the bounds are at fault: 790 plus a width of 20 is 810, past the right edge of a screen
    // 800 pixels wide.
    EXPECT_EQ(Raised("pad display 4 screen 0 save \"x.bin\" 790 0 20 1"),
              std::make_pair(std::string("Exception"),
                             std::string("[DisplayScreenSave] some error occured: [0x03]CPR_INVALID_VALUE")));
    // An answer with the id and no result byte ends the wait. It is taken as the save's own answer
    // and reported as too short, not dropped like a foreign message.
    AnswerWith(kDisplay, 16, {16});
    EXPECT_EQ(Raised("pad display 4 screen 0 save \"x.bin\"").second,
              "[DisplayScreenSave] not enough bytes received: 1 should be: 2");
    // No answer: the host stops the script while it waits.
    NoAnswer(kDisplay, 16);
    TLogCapture::Clear();
    // The stop does not surface as an error of its own. The waiting command gives up and raises
    // the same text as for an answer that never came.
    EXPECT_EQ(RaisedWhenStopped("pad display 4 screen 0 save \"x.bin\"", 300),
              std::make_pair(std::string("Exception"), std::string("[DisplayScreenSave] no result received")));
    EXPECT_TRUE(LogContains("[DisplayScreenSave] waiting: 1"));
}

TEST_F(PadDisplayCommands, DimensionsAndPower)
{
    // The dimensions request is the id followed by the screen as four bytes. The power request has
    // a single byte, which the text "True" turns into 1 just as a number would.
    ExpectRequests(kDisplay, {
                                 {"pad display 4 screen 0 dimensions get", {17, 0, 0, 0, 0}},
                                 {"pad display 4 power set 0", {18, 0}},
                                 {"pad display 4 power set \"True\"", {18, 1}},
                             });
    EXPECT_EQ(Run("pad display 4 screen 0 dimensions get"), "0");
    EXPECT_EQ(Var("result.X"), "800");
    EXPECT_EQ(Var("result.Y"), "480");
    // A full dimensions answer is 14 bytes, with the width at byte 6 and the height at byte 10.
    TBytes negative(14, 0);
    negative[0] = 17, negative[1] = 1;
    Put32(negative, 6, static_cast<std::uint32_t>(-5));
    // The lowest 32-bit value. Together with -5 it shows that both sizes are read as signed,
    // although a real screen never has such values.
    Put32(negative, 10, 0x80000000u);
    AnswerWith(kDisplay, 17, negative);
    EXPECT_EQ(Run("pad display 4 screen 0 dimensions get"), "0");
    EXPECT_EQ(Var("result.X"), "-5");
    EXPECT_EQ(Var("result.Y"), "-2147483648");

    EXPECT_EQ(Run("pad display 4 power set 0"), "0");
    EXPECT_EQ(SimValue("display_power"), 0u);
    // The power answer is not logged.
    TLogCapture::Clear();
    // A number other than 1 also switches the display on: -1 must reach the pad as 1.
    EXPECT_EQ(Run("pad display 4 power set -1"), "0");
    EXPECT_EQ(SimValue("display_power"), 1u);
    // No header field of any message may be logged for this command, in contrast to the
    // screenshot, which logs both its request and its answer.
    EXPECT_FALSE(LogContains("Ssp.SspHeader.ComponentId"));

    // One byte short of a full answer with a good result code. The two byte answer with code 3 in
    // the list below is reported by its code instead, so the code is looked at before the full
    // length.
    TBytes shortAnswer(13, 0);
    shortAnswer[0] = 17, shortAnswer[1] = 1;
    ExpectFailures(kDisplay,
                   {
                       {"pad display 4 screen 0 dimensions get", 17, std::nullopt,
                        "[DisplayScreenDimensionsGet] no result received"},
                       {"pad display 4 screen 0 dimensions get", 17, TBytes{17, 3},
                        "[DisplayScreenDimensionsGet] some error occured: [0x03]CPR_INVALID_VALUE"},
                       {"pad display 4 screen 0 dimensions get", 17, shortAnswer,
                        "[DisplayScreenDimensionsGet] not enough bytes received: 13 should be: 14"},
                       {"pad display 4 power set 1", 18, std::nullopt, "[DisplayPowerSet] no result received"},
                       {"pad display 4 power set 1", 18, TBytes{18, 2},
                        "[DisplayPowerSet] some error occured: [0x02]CPR_MESSAGE_ID_UNKNOWN"},
                   });
    // This refusal comes from the simulated pad itself, not from a replaced answer as in the list
    // above.
    EXPECT_EQ(Raised("pad display 4 screen 2 dimensions get").second,
              "[DisplayScreenDimensionsGet] some error occured: [0x03]CPR_INVALID_VALUE");
    // The component at position 5 is the touch component, whose short answer
    // ends the script, as the preamble of docs/commands.md says.
    EXPECT_EQ(Raised("pad display 5 screen 0 dimensions get"),
              std::make_pair(std::string("Exception"),
                             std::string("[DisplayScreenDimensionsGet] not enough bytes received: 8 should be: 14")));
}

TEST_F(PadDisplayCommands, ColorAndButtonRecords)
{
    // One script and the variables to check after it. A case can check several fields of the
    // struct its script leaves in the result.
    struct Case {
        std::string script;
        std::vector<std::pair<std::string, std::string>> want;
    };
    // A colour is four bytes: alpha, blue, green, red, so 255 1 2 3 gives FF030201. A button
    // record has the flags in its first four bytes, 1 for visible and 2 for enabled, and then the
    // colour. "False" and "true" give 02, while 1 and 1 give 03. The struct cases set the colour
    // fields in opposite orders to show that they are found by name.
    const Case cases[] = {
        {"pad color create 255 1 2 3\n$stream $c = $result\nstream to byte string $c", {{"result", "FF030201"}}},
        {"pad color create 255 1 2 3\npad color parse $result",
         {{"result.a", "255"}, {"result.r", "1"}, {"result.g", "2"}, {"result.b", "3"}}},
        // A number is read as a cardinal.
        {"pad color parse $04030201", {{"result.a", "1"}, {"result.r", "4"}, {"result.g", "3"}, {"result.b", "2"}}},
        {"$struct $c\n$c set \"a\" = str 1\n$c set \"b\" = str 2\n$c set \"g\" = str 3\n$c set \"r\" = str 4\n"
         "pad button configuration create \"False\" \"true\" $c\n$stream $s = $result\nstream to byte string $s",
         {{"result", "0200000001020304"}}},
        {"$struct $c\n$c set \"r\" = str 4\n$c set \"g\" = str 3\n$c set \"b\" = str 2\n$c set \"a\" = str 1\n"
         "pad button configuration create \"False\" \"true\" $c\npad button configuration parse $result",
         {{"result.visible", "False"},
          {"result.enabled", "True"},
          {"result.color.a", "1"},
          {"result.color.r", "4"},
          {"result.color.g", "3"},
          {"result.color.b", "2"}}},
        // Anything but a struct is a cardinal: 0x04030201.
        {"pad button configuration create -1 0 67305985\n$stream $s = $result\nstream to byte string $s",
         {{"result", "0100000001020304"}}},
        {"pad color create 9 8 7 6\npad button configuration create 1 1 $result\n$stream $s = $result\n"
         "stream to byte string $s",
         {{"result", "0300000009060708"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.script), "0") << c.script;
        for (const auto& [name, value] : c.want)
            EXPECT_EQ(Var(name), value) << c.script;
    }
    // Seven bytes, where a record needs four for the flags and four for the colour.
    EXPECT_EQ(Raised("stream from byte string \"01000000010203\"\npad button configuration parse $result"),
              std::make_pair(std::string("Exception"),
                             std::string("ButtonStateParse: Not enough bytes to read from stream.")));
}

TEST_F(PadDisplayCommands, OpenEventCache)
{
    // Header 1; a closing seen by the internal clock with its time (15.3.5,
    // day 1); an opening seen by the button polling; size 0.
    const std::string cache = "01000000"
                              "0E00"
                              "02050 30F02180C1A00"
                              "01"
                              "C5F00200"
                              "0900"
                              "010A0B0C0304050601"
                              "0000";
    // The spaces in the literal are there for the reader only and are dropped before the script
    // gets the text.
    std::string hex;
    for (char ch : cache)
        if (ch != ' ') hex += ch;
    EXPECT_EQ(Run("stream from byte string \"" + hex + "\"\npad open event cache parse $result"), "0");
    // The first event's size 14 covers 9 bytes of event, 1 of header and 4 of time. Those last
    // four are 0x0002F0C5 read low byte first, or 192709, which is 5 + 3 * 64 + 15 * 4096 + 1 *
    // 131072: second 5, minute 3, hour 15 and day 1. The year is stored as an offset from 2000, so
    // 0x1A gives 2026.
    const std::pair<const char*, const char*> want[] = {
        {"result[0].Type.Id", "2"},
        {"result[0].Type.Name", "OET_CLOSED"},
        {"result[0].TimeStamp.Date", "2026.12.24.2"},
        {"result[0].TimeStamp.Date.year", "2026"},
        {"result[0].TimeStamp.Time", "15:3:5"},
        {"result[0].TimeStamp.Time.hours", "15"},
        {"result[0].TimeStamp.Time.minutes", "3"},
        {"result[0].TimeStamp.Time.seconds", "5"},
        {"result[0].DetectorType.Id", "0"},
        {"result[0].DetectorType.Name", "ODT_LPC178x_INTERNAL_CLOCK"},
        {"result[0].AdditionalData.Type.Id", "1"},
        {"result[0].AdditionalData.Type.Name", "OEADLPC178xICT_TIME"},
        {"result[0].AdditionalData.TimeStamp", "15.3.5 doy: 1"},
        {"result[1].Type.Name", "OET_OPENED"},
        {"result[1].TimeStamp.Date", "2006.5.4.3"},
        {"result[1].DetectorType.Name", "ODT_BUTTON_POLLING"},
    };
    for (const auto& [name, value] : want)
        EXPECT_EQ(Var(name), value) << name;
    // The second event has a size of 9, just the event itself, and its detector brings no further
    // data. The field must then be absent, not present and empty.
    EXPECT_EQ(Var("result[1]").find("AdditionalData"), std::string::npos);

    // A damaged cache ends the script and leaves "result" as it was.
    // clang-format off
    const std::pair<std::string, std::string> errors[] = {
        {"020000000000", "[OpenEventCacheParse] _openEventCacheHeader unknown: 2"},
        {"010000", "[OpenEventCacheParse] Could not read _openEventCacheHeader"},
        {"01000000", "[OpenEventCacheParse] Could not read _openEventSize"},
        {"010000000900010A0B0C030405", "[OpenEventCacheParse] Could not read _openEvent"},
        {"010000000900010A0B0C0304050601" "0900020A0B0C0304050600",
         "[OpenEventCacheParse] Could not read _openEventAdditionalDataLPC178xInternalClockHeader"},
        {"010000000900020A0B0C030405060001C5F0",
         "[OpenEventCacheParse] Could not read _openEventAdditionalDataLPC178xInternalClockTime"},
    };
    // clang-format on
    for (const auto& [bytes, text] : errors) {
        // The cache moves to a variable of its own so that the result can be set to "kept" before
        // parsing. One of the errors comes only after a complete first event, so even events
        // already read must not show up in the result.
        EXPECT_EQ(Raised("stream from byte string \"" + bytes +
                         "\"\n$stream $s = $result\n$result = str kept\n"
                         "pad open event cache parse $s"),
                  std::make_pair(std::string("Exception"), text))
            << bytes;
        EXPECT_EQ(Var("result"), "kept") << bytes;
    }
    // A size of 0 right after the header ends the list, which gives an empty array and no error.
    // The two bytes left over behind it are ignored.
    EXPECT_EQ(Run("stream from byte string \"0100000000000000\"\npad open event cache parse $result\n"
                  "$array $a = $result\n$a length get"),
              "0");
    EXPECT_EQ(Var("result"), "0");
}

} // namespace
} // namespace e2e
