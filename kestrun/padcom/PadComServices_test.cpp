// The pad object's HID streams, configuration, touch monitor, special and
// dialog commands against the simulated pad, end to end through the pad
// library binding.

#include "testing/PadComSimFixture.h"

#include "base/ByteTools.h"
#include "base/Text.h"

#include <chrono>
#include <numeric>
#include <thread>

using namespace kestrun;
using kestrun::testing::PadComSimFixture;

namespace {

class Services : public PadComSimFixture {
protected:
    // A failed lookup is reported under the value's name and the test goes on, because ASSERT
    // cannot be used in a function that returns a value.
    std::uint32_t Value(const char* name)
    {
        std::uint32_t v = 0;
        EXPECT_EQ(sim.qelsim_get_value(handle, name, &v), 0) << name;
        return v;
    }
    // ASSERT leaves only this helper when it fails; the calling test carries on after recording
    // the failure.
    void SetValue(const char* name, std::uint32_t v) { ASSERT_EQ(sim.qelsim_set_value(handle, name, v), 0) << name; }
    std::string Config(const char* name)
    {
        char text[256] = {};
        EXPECT_EQ(sim.qelsim_config_get(handle, name, text, sizeof text), 0);
        return text;
    }
    // Takes a snapshot of what the pad has received so far on stream id, at most 4096 bytes, cut
    // down to the reported count. Polling it is fine, but a failing call marks the test as failed
    // on each round.
    std::vector<std::uint8_t> Received(std::uint32_t id)
    {
        std::vector<std::uint8_t> data(4096);
        std::uint32_t n = 0;
        EXPECT_EQ(sim.qelsim_hid_stream_received(handle, id, data.data(), static_cast<std::uint32_t>(data.size()), &n),
                  0);
        data.resize(n);
        return data;
    }
    // The stream worker serves the pad meanwhile; waits for a condition.
    template <class P>
    bool Eventually(P done)
    {
        // 2000 rounds of 5 ms give the worker at least ten seconds. The condition is tested before
        // the first sleep, so one that already holds costs no time.
        for (int i = 0; i < 2000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    TSmartPointer<TMemoryStream> Text(const std::string& text)
    {
        return MakeSmart<TMemoryStream>(std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // Built from the byte range rather than a C string, so zero bytes inside the stream survive.
    static std::string AsText(TMemoryStream& s) { return std::string(s.Bytes().begin(), s.Bytes().end()); }

    // The reference holds no ownership and must not be used once the pad object has gone; a test
    // that outlives the pad keeps the manager pointer instead.
    THidStreamManager& Streams() { return *pad->HidStreamManager(); }
};

// Must match the saved text byte for byte, including the order of the lines, the CR LF ends and
// the space that joins the two halves of the touch record.
const std::string kDefaultConfiguration =
    "qel.pad.name: signpad simulator\r\n"
    "qel.pad.display.brightness: 80\r\n"
    "qel.pad.display.timeout: 300\r\n"
    "qel.pad.com.baudrate: 115200\r\n"
    "qel.pad.touch.configuration: 01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 "
    "00 00 00 01 03 03 01 02 00\r\n";

} // namespace

TEST_F(Services, ConfigurationSaveAndReadThroughHidStreams)
{
    pad->realPauses = true; // the stream worker works while the state is polled
    auto saved = MakeSmart<TMemoryStream>();
    // The access flags are seen from the pad's side: a save needs a stream the pad writes, a read
    // needs one the pad reads.
    Streams().CreateStream(3, saved, kHidStreamPadWrites);
    Streams().SetWorkerIntervall(10);
    Streams().Start();
    EXPECT_EQ(pad->ConfigurationSave(u"hid://3"), 0);
    Streams().Stop();
    Streams().CloseStream(3);
    EXPECT_EQ(AsText(*saved), kDefaultConfiguration);

    // The saved text with two values changed goes back to the pad.
    std::string changed = AsText(*saved);
    // The line end in the search text ties the match to the end of a value. Should the text be
    // absent, find returns npos and replace throws, so a changed default does not go unnoticed.
    changed.replace(changed.find("80\r\n"), 2, "42");
    changed.replace(changed.find("300\r\n"), 3, "7");
    Streams().CreateStream(4, Text(changed), kHidStreamPadReads);
    Streams().Start();
    EXPECT_EQ(pad->ConfigurationRead(u"hid://4"), 0);
    Streams().Stop();
    Streams().CloseStream(4);
    EXPECT_EQ(Config("qel.pad.display.brightness"), "42");
    std::u16string value;
    EXPECT_EQ(pad->ConfigurationVariableGet(u"qel.pad.display.timeout", value), 0);
    EXPECT_EQ(value, u"7");

    // One variable alone: its value only, as the touch configuration reads it.
    auto one = MakeSmart<TMemoryStream>();
    Streams().CreateStream(5, one, kHidStreamPadWrites);
    Streams().Start();
    EXPECT_EQ(pad->ConfigurationSaveVariable(u"hid://5", u"qel.pad.touch.configuration"), 0);
    Streams().Stop();
    TBytes record = SpacedHexToBytes(Utf8ToUtf16(AsText(*one)));
    // Stops the test here if the record is short, since the checks below index up to byte 28.
    ASSERT_EQ(record.size(), 34u);
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[28], 1); // one filter
    EXPECT_TRUE(PadLogged(u"GetState state.ConfigurationState = 1"));
    EXPECT_TRUE(PadLogged(u"GetState state.ConfigurationState = 3"));
}

// Each filler line is 52 bytes, so 49 of them make 2548, and the last setting brings the text to
// 2574. That setting lies at the very end and has no line end, so it arrives only if every request
// was served and the end of the stream closes the line. The unknown settings before it must not
// fail the job.
TEST_F(Services, ConfigurationReadOfATextLongerThanOneRequest)
{
    pad->realPauses = true;
    std::string text;
    while (text.size() < 2500)
        text += "qel.other.setting: something the pad does not keep\r\n";
    text += "qel.pad.com.baudrate: 9600";
    Streams().CreateStream(1, Text(text), kHidStreamPadReads);
    Streams().SetWorkerIntervall(1);
    Streams().Start();
    EXPECT_EQ(pad->ConfigurationRead(u"hid://1"), 0);
    Streams().Stop();
    EXPECT_EQ(Config("qel.pad.com.baudrate"), "9600");
}

TEST_F(Services, ConfigurationJobsThatFail)
{
    pad->realPauses = true;
    Streams().SetWorkerIntervall(1);
    Streams().Start();
    // No such stream, a stream the pad may not write, a text with a bad value.
    EXPECT_EQ(pad->ConfigurationSave(u"hid://9"), 43);
    EXPECT_TRUE(PadLogged(u"ConfigurationState = CS_ERROR!"));
    Streams().CreateStream(2, MakeSmart<TMemoryStream>(), kHidStreamPadReads);
    EXPECT_EQ(pad->ConfigurationSave(u"hid://2"), 43);
    Streams().CreateStream(3, Text("qel.pad.display.brightness: 300\r\n"), kHidStreamPadReads);
    EXPECT_EQ(pad->ConfigurationRead(u"hid://3"), 43);
    // The refused value leaves the old one in place.
    EXPECT_EQ(Config("qel.pad.display.brightness"), "80");
    Streams().Stop();

    std::u16string value;
    EXPECT_EQ(pad->ConfigurationVariableGet(u"no.such.variable", value), 43);
    EXPECT_EQ(pad->ConfigurationVariableSet(u"qel.pad.name", u"renamed"), 43); // read only
    EXPECT_EQ(pad->ConfigurationVariableSet(u"qel.pad.display.brightness", u"x"), 43);

    // The pad now reports busy for more reads than the poll limit allows, so 255 comes from the
    // pad object giving up, unlike the 43 of a job that the pad itself ends with an error.
    SetValue("configuration_busy_reads", 1000);
    pad->realPauses = false;
    pad->SetConfigurationPollLimit(500);
    EXPECT_EQ(pad->ConfigurationVariableReset(u"qel.pad.display.brightness"), 255);
    EXPECT_TRUE(PadLogged(u"ConfigurationState = 2 still busy after 500 ms: giving up"));
}

TEST_F(Services, ConfigurationVariablesAndPadFiles)
{
    std::u16string value;
    EXPECT_EQ(pad->ConfigurationVariableSet(u"qel.pad.display.brightness", u"55"), 0);
    EXPECT_EQ(pad->ConfigurationVariableGet(u"qel.pad.display.brightness", value), 0);
    EXPECT_EQ(value, u"55");
    EXPECT_EQ(pad->ConfigurationVariableReset(u"qel.pad.display.brightness"), 0);
    EXPECT_EQ(Config("qel.pad.display.brightness"), "80");

    // Texts travel as hex digit pairs.
    EXPECT_EQ(pad->ConfigurationVariableGetString(u"qel.pad.name", value), 0);
    EXPECT_EQ(value, u"signpad simulator");
    // The five characters are stored as they stand; they are not turned into the two bytes 1 and
    // 2.
    EXPECT_EQ(pad->ConfigurationVariableSetString(u"qel.pad.touch.configuration", u"01 02"), 0);
    EXPECT_EQ(Config("qel.pad.touch.configuration"), "01 02");

    // Saved into a pad file and read back.
    EXPECT_EQ(pad->ConfigurationSave(u"config.txt"), 0);
    // Changed after the save, so that the 115200 found below can only have come from the file.
    EXPECT_EQ(pad->ConfigurationVariableSet(u"qel.pad.com.baudrate", u"19200"), 0);
    EXPECT_EQ(pad->ConfigurationRead(u"config.txt"), 0);
    EXPECT_EQ(Config("qel.pad.com.baudrate"), "115200");
    EXPECT_EQ(pad->ConfigurationRead(u"missing.txt"), 43);
}

TEST_F(Services, ConfigurationTree)
{
    std::u16string name;
    std::uint32_t n = 0;
    EXPECT_EQ(pad->ConfigurationNodeGetName({}, name), 0);
    EXPECT_EQ(name, u"config");
    EXPECT_EQ(pad->ConfigurationNodeGetName({0, 0, 0}, name), 0);
    EXPECT_EQ(name, u"display");
    EXPECT_EQ(pad->ConfigurationNodeGetChildNodeCount({0, 0}, n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(pad->ConfigurationNodeGetValueCount({0, 0, 0}, n), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(pad->ConfigurationValueGetName({0, 0, 0, 1}, name), 0);
    EXPECT_EQ(name, u"timeout");
    EXPECT_EQ(pad->ConfigurationValueGetType({0, 0, 0, 1}, n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(pad->ConfigurationValueGetAccessRights({0, 0, 0}, n), 0);
    EXPECT_EQ(n, 1u); // the pad's name is read only
    TBytes value;
    EXPECT_EQ(pad->ConfigurationValueGetValue({0, 0, 0, 1}, value), 0);
    EXPECT_EQ(GetBufferU16(value, 0), 300u);
    // Numbers travel low byte first: 34 12 is 0x1234, which the configuration shows as decimal
    // 4660.
    EXPECT_EQ(pad->ConfigurationValueSetValue({0, 0, 0, 1}, {0x34, 0x12}), 0);
    EXPECT_EQ(Config("qel.pad.display.timeout"), "4660");
    // Writing the read-only name gives 40 here, whereas the same attempt by variable name gives
    // 43.
    EXPECT_EQ(pad->ConfigurationValueSetValue({0, 0, 0}, {'x'}), 40);
    EXPECT_EQ(pad->ConfigurationNodeGetName({9}, name), 41);
}

TEST_F(Services, APadRequestOf100BytesIsServedIn49ByteEvents)
{
    // The stream holds 20 bytes more than the pad asks for, so the transfer must end at the
    // requested length and not at the end of the stream.
    std::vector<std::uint8_t> bytes(120);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t(1));
    Streams().CreateStream(7, MakeSmart<TMemoryStream>(bytes), kHidStreamPadReads);
    // Drops earlier reports, so that the chunks and completions counted below belong to this
    // request alone.
    ASSERT_EQ(sim.qelsim_log_clear(handle), 0);
    Streams().SetWorkerIntervall(1);
    Streams().Start();
    ASSERT_EQ(sim.qelsim_hid_stream_request(handle, 7, 0, 100), 0);
    ASSERT_TRUE(Eventually([&] { return Received(7).size() == 100; }));
    // The data can be complete before the closing report has gone out. Stopping the worker after
    // the first wait alone could lose that report.
    ASSERT_TRUE(Eventually([&] {
        auto f = Features();
        return std::any_of(f.begin(), f.end(), [](auto& r) { return r[1] == 91 && r[3] == 2; });
    }));
    Streams().Stop();
    EXPECT_EQ(Received(7), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;
    std::size_t completions = 0;
    for (const auto& r : Features()) {
        if (r[1] != 91) continue;
        // The event starts at byte 3 of the report, so byte 3 is its kind, the stream offset lies
        // at byte 6 and the chunk length at byte 10. The 100 bytes go out as 49 from 0, 49 from 49
        // and 2 from 98.
        if (r[3] == 1) chunks.emplace_back(GetBufferU32(r, 6), GetBufferU16(r, 10));
        completions += r[3] == 2;
    }
    EXPECT_EQ(chunks, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 49}, {49, 49}, {98, 2}}));
    EXPECT_EQ(completions, 1u);
}

TEST_F(Services, PadEventsReachTheHostStreams)
{
    auto target = MakeSmart<TMemoryStream>();
    Streams().CreateStream(2, target, kHidStreamPadWrites | kHidStreamPadReads);
    Streams().Start();
    const std::uint8_t data[] = {'h', 'e', 'l', 'l', 'o'};
    // Writes five bytes at offset 3 of an empty stream. The gap before them is filled with zeros,
    // which gives 3 + 5 = 8 bytes.
    ASSERT_EQ(sim.qelsim_hid_stream_send(handle, 2, 3, data, 5), 0);
    // The worker owns the stream while it serves it: stopped, the test reads.
    ASSERT_TRUE(Eventually([&] { return Value("hid_stream_pending_events") == 0; }));
    Streams().Stop();
    // The explicit length is needed because the literal begins with a zero byte and would
    // otherwise make an empty string.
    EXPECT_EQ(AsText(*target), std::string("\0\0\0hello", 8));
    Streams().Start();

    auto event = sim.qelsim_hid_stream_event;
    // The event kind comes first, then the stream number with its low byte first.
    const std::uint8_t close[] = {5, 2, 0};
    ASSERT_EQ(event(handle, close, 3), 0);
    ASSERT_TRUE(Eventually([&] { return !Streams().GetStream(2); }));
    Streams().CreateStream(4, target, kHidStreamPadWrites);
    const std::uint8_t reset[] = {6};
    ASSERT_EQ(event(handle, reset, 1), 0);
    // A reset from the pad both ends the worker and removes the host's streams, so the list may be
    // read directly afterwards.
    ASSERT_TRUE(Eventually([&] { return !Streams().IsActive(); }));
    EXPECT_TRUE(Streams().Streams().empty());
    // The pad forgot its streams too: a close is refused with its stream
    // result "unknown stream" in the answer.
    THidStreamSetEvent e;
    e.pu8Data[0] = HSEI_CLOSE_STREAM;
    e.pu8Data[1] = 4;
    EXPECT_EQ(pad->HidStreamSetEvent(e), 45);
    // EventExchange copies the pad's answer over the event on 45 as well as on success, so the
    // event kind set above has been replaced by the stream result.
    EXPECT_EQ(e.pu8Data[0], 1);
    EXPECT_TRUE(PadLogged(u"SetFeature failed retval = [45]RETVAL_HID_STREAM_FAILURE"));
}

TEST_F(Services, TheTouchMonitorCountsGeneratedPenPacketsWithCounterGaps)
{
    pad->TouchPerformanceMonitorStart();
    // Twenty packets start at counter 10 and skip 2 after every 5: 10 to 14, 17 to 21, 24 to 28
    // and 31 to 35. That makes three gaps and six lost packets, the figures expected in the log.
    qelsim_pen_config config{1000, 20, 10, 5, 2, 64, 6};
    ASSERT_EQ(sim.qelsim_pen_start(handle, &config), 0);
    ASSERT_EQ(sim.qelsim_pen_wait(handle, 10000), 0);
    EXPECT_EQ(sim.qelsim_pen_sent(handle), 20u);
    pad->TouchPerformanceMonitorStop();
    sim.qelsim_pen_stop(handle);

    EXPECT_TRUE(Logged(u"counter: 17 should be: 15 packets lost: 2 last pkgCnt: 14"));
    EXPECT_TRUE(Logged(u"counter: 24 should be: 22 packets lost: 2 last pkgCnt: 21"));
    EXPECT_TRUE(Logged(u"counter: 31 should be: 29 packets lost: 2 last pkgCnt: 28"));
    auto lines = logger->Lines();
    // rfind from position 0 matches only at the start of a line, so this finds the first line
    // beginning with the marker.
    auto overall = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind(u" >>", 0) == 0; });
    ASSERT_NE(overall, lines.end());
    EXPECT_NE(overall->find(u"pkgRecv:     20["), std::u16string::npos);
    EXPECT_NE(overall->find(u"pkgLost:      6["), std::u16string::npos);
    EXPECT_NE(overall->find(u"bioRecv:     40["), std::u16string::npos);
    EXPECT_EQ(lines.back(), u"//");
}

TEST_F(Services, SpecialCommandsReachThePadsServices)
{
    EXPECT_EQ(pad->SpecialSetDisplayFrequency(75), 0);
    EXPECT_EQ(Value("display_frequency"), 75u);
    EXPECT_EQ(pad->SpecialSetDisplayFrequency(0), 41);
    EXPECT_TRUE(PadLogged(u"[SpecialSetDisplayFrequency] SetFeature failed retval = [41]RETVAL_INVALID_VALUE"));
    EXPECT_EQ(pad->SpecialForceMode(2), 0);
    EXPECT_EQ(Value("forced_mode"), 2u);
    EXPECT_EQ(pad->SpecialSetDbgActive(true), 0);
    EXPECT_EQ(Value("debug_active"), 1u);
    EXPECT_EQ(pad->SpecialSetPixelClockDivider(8), 0);
    EXPECT_EQ(Value("pixel_clock_divider"), 8u);

    TBytes written(50);
    std::iota(written.begin(), written.end(), std::uint8_t(100));
    EXPECT_EQ(pad->SpecialRamWrite(0x20000100, written), 0);
    TBytes read;
    EXPECT_EQ(pad->SpecialRamRead(0x20000100, 50, read), 0);
    EXPECT_EQ(read, written);
    EXPECT_EQ(pad->SpecialRamRead(0x10000000, 4, read), 28);

    EXPECT_EQ(pad->UpdatePreparer1xTo311(), 0);
    EXPECT_EQ(pad->UpdatePreparerNvramCompatibilitySet(0xCAFE), 0);
    EXPECT_EQ(pad->UpdatePreparerCheckSerial(), 0);
    EXPECT_EQ(Value("nvram_compatibility"), 0xCAFEu);
    EXPECT_EQ(Value("preparer_1x_to_311_runs"), 1u);
    EXPECT_EQ(Value("preparer_check_serial_runs"), 1u);
    EXPECT_EQ(pad->SpecialToFirmware({9}, false), 41);

    // The filler bytes show that every byte of the answer is really written.
    TBytes answer(10, 0xEE);
    EXPECT_EQ(pad->SendSpecialCommand(16, {0x00, 0x01, 0x00, 0x20, 2}, answer, false), 0);
    // The answer holds the result at index 2 and the command at index 3, followed by the request:
    // address 0x20000100, low byte first, and a count of 2. Nine of the ten bytes are then used,
    // so only the first byte read, the 100 written above, still fits.
    EXPECT_EQ(answer, (TBytes{0, 250, 0, 16, 0x00, 0x01, 0x00, 0x20, 2, 100}));
    EXPECT_EQ(pad->SendSpecialCommand(99, {}, answer, false), 42);
    EXPECT_EQ(answer[1], 250);
    EXPECT_EQ(answer[2], 42);
}

TEST_F(Services, DialogScriptsAreRecordedAndAnswered)
{
    EXPECT_EQ(pad->DialogWriteData(1u, 2u, 300u), 0);
    std::u16string text;
    EXPECT_EQ(pad->DialogReadData(1, 2, text), 0);
    EXPECT_EQ(text, u"300");
    // The casts pick the overload that takes a text rather than a number.
    EXPECT_EQ(pad->DialogWriteData(std::uint8_t(3), std::uint8_t(4), u"hello"), 0);
    EXPECT_EQ(pad->DialogReadData(3, 4, text), 0);
    EXPECT_EQ(text, u"hello");
    EXPECT_EQ(pad->DialogReadData(3, 5, text), 41);

    TScriptExecutionResult result;
    EXPECT_EQ(pad->DialogGetLastScriptExecutionResult(result), 0);
    EXPECT_EQ(result.LastErrorCode, u"[0x01000000]MCHEC_SUCCESS");
    // The reads in between are not recorded as scripts, so the last command is still the one that
    // set the variable.
    EXPECT_EQ(result.LastExecutedCommand, u"[1|META>0x06]SPMC_SET_VARIABLE");
    EXPECT_EQ(result.LastErrorText, u"");

    EXPECT_EQ(pad->DialogSetGuiElement(0x1234), 0);
    EXPECT_EQ(Value("dialog_gui_element"), 0x1234u);
    EXPECT_EQ(pad->DialogSetButtonGrayed(2), 0);
    EXPECT_EQ(pad->DialogSetFontBitmapFontFromBuffer(5, 6, 0, 100), 0);
    EXPECT_EQ(pad->DialogSetFontBitmapFontFromStream(5, 6, 3), 0);
    EXPECT_EQ(pad->DialogSetBitmapFromBuffer(7, 8, 16, 32), 0);
    EXPECT_EQ(Value("dialog_last_error"), 0x01000000u);
    EXPECT_EQ(pad->DialogClear(), 0);
    EXPECT_EQ(pad->DialogGetLastScriptExecutionResult(result), 0);
    EXPECT_EQ(result.LastExecutedCommand, u"[2|TOOLS>0x00]SPTC_RESET_METAS");
    // Clearing the dialog also drops its variables, so the one set at the start is unknown now.
    EXPECT_EQ(pad->DialogReadData(1, 2, text), 41);

    // The file is not on the pad yet; the same call succeeds once it has been written.
    EXPECT_EQ(pad->DialogExecuteScript(9, u"main.dlg"), 30);
    EXPECT_TRUE(PadLogged(u"[DialogLoadScreen]SetFeature failed retval = [30]RETVAL_FOPEN_FAILED"));
    const std::uint8_t dialog[] = {1, 2, 3};
    ASSERT_EQ(sim.qelsim_file_write(handle, "main.dlg", dialog, 3), 0);
    EXPECT_EQ(pad->DialogExecuteScript(9, u"main.dlg"), 0);
    EXPECT_EQ(pad->DialogExecuteScriptFromMemory(4, 64, 128), 0);

    auto count = sim.qelsim_dialog_script_count;
    auto read = sim.qelsim_dialog_script_read;
    // Two data writes, five settings, one clear and the two successful executions make ten. The
    // reads and the execution that failed with 30 leave no record, which puts main.dlg at index 8
    // and the script from memory at index 9.
    ASSERT_EQ(count(handle), 10u);
    qelsim_dialog_script s{};
    char name[32];
    std::uint8_t bytes[64];
    ASSERT_EQ(read(handle, 8, &s, name, sizeof name, bytes, sizeof bytes), 0);
    EXPECT_EQ(s.source, 0u);
    EXPECT_EQ(s.base_meta_id, 9u);
    EXPECT_STREQ(name, "main.dlg");
    ASSERT_EQ(read(handle, 9, &s, name, sizeof name, bytes, sizeof bytes), 0);
    EXPECT_EQ(s.source, 1u);
    EXPECT_EQ(s.offset, 64u);
    EXPECT_EQ(s.size, 128u);
    // Index 0 is the first data write. Its bytes 1 and 6 are the same pair that the result text
    // above shows as [1|META>0x06].
    ASSERT_EQ(read(handle, 0, &s, name, sizeof name, bytes, sizeof bytes), 0);
    EXPECT_EQ(s.source, 2u);
    EXPECT_EQ(s.base_meta_id, 0xFFFFFFFFu);
    EXPECT_EQ(s.length, 17u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 6);

    std::int32_t event = 0;
    SetValue("dialog_last_event", 7);
    EXPECT_EQ(pad->DialogGetLastEvent(event), 0);
    EXPECT_EQ(event, 7);
    // Reading the event consumes it; with none waiting the pad object reports -1.
    EXPECT_EQ(pad->DialogGetLastEvent(event), 0);
    EXPECT_EQ(event, -1);
}

TEST_F(Services, APadObjectStopsItsStreamWorkerBeforeItGoes)
{
    // This pointer keeps the manager alive after the pad object has been released, so its state
    // can still be examined.
    THidStreamManagerPtr manager = pad->HidStreamManager();
    manager->SetWorkerIntervall(1);
    manager->Start();
    ASSERT_TRUE(Eventually([&] { return manager->IsActive(); }));
    pad.Purge(); // the worker polled through this object
    // Checked at once, without waiting, because the worker must have ended by the time the release
    // returns.
    EXPECT_FALSE(manager->IsActive());
    try {
        manager->CreateStream(1, MakeSmart<TMemoryStream>(), kHidStreamPadReads);
        // Reached only when CreateStream does not throw, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"THidStreamManager: the pad object is gone");
    }
}
