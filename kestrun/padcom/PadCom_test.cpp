/*
 * Tests TPadCom on two levels. The first group runs it on FeatureDevice, an in-memory HID device
 * with queued answers, so that echo polling, retries, report lengths and log lines can be checked
 * without hardware. The PadComSim group drives the same class through TQelPadCom and
 * TQelPadComHidDevice against a simulated pad, which logs requests and can be scripted to stay
 * silent or give malformed answers. A script has to be set through sim before the request it is to
 * affect. In both groups 255 is the result of an exchange that failed.
 */
#include "padcom/PadCom.h"
#include "padcom/QelPadCom.h"
#include "padcom/QelPadComHidDevice.h"
#include "padcom/TestHidDevice.h"

#include "base/Text.h"
#include "testing/CaptureLogger.h"
#include "testing/PadSimulator.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <thread>

using namespace kestrun;
using kestrun::testing::PadSimulator;
using kestrun::testing::SimulatorPath;

namespace {

// A device that answers feature reads from a queue (nullopt: the read fails).
class FeatureDevice : public testutil::TQuietHidDevice {
public:
    FeatureDevice() : TQuietHidDevice(u"fake pad") {}

    bool writeWorks = true;
    std::deque<std::optional<TFeatureReport>> answers;
    int writes = 0, reads = 0;
    std::uint32_t inputSize = 65;
    std::uint32_t readLength = 0;
    // The byte count that DoWriteFile claims. 65 is a whole report, so a test sets 64 to get a
    // short write.
    std::uint32_t written = 65;

    std::uint32_t GetInputReportSize() const override { return inputSize; }

protected:
    bool DoSetFeature(const std::uint8_t*, std::uint32_t, std::int32_t) override
    {
        ++writes;
        return writeWorks;
    }
    bool DoGetFeature(std::uint8_t* d, std::uint32_t n, std::int32_t) override
    {
        ++reads;
        std::optional<TFeatureReport> a;
        // An empty queue leaves a without a value, so a read beyond the queued answers fails just
        // like a queued nullopt.
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        if (!a) return false;
        // Copies at most the 65 bytes of an answer, and fewer if the caller's buffer is shorter.
        std::copy_n(a->begin(), std::min<std::size_t>(n, 65), d);
        return true;
    }
    // Claims a full read of whatever length was asked for and leaves the buffer untouched; the
    // tests look at the requested length.
    std::uint32_t DoReadFile(std::uint8_t*, std::uint32_t n, std::int32_t) override
    {
        readLength = n;
        return n;
    }
    std::uint32_t DoWriteFile(const std::uint8_t*, std::uint32_t, std::int32_t) override { return written; }
};

// Counts the pauses of the echo poll instead of waiting.
class CountingPadCom : public TPadCom {
public:
    using TPadCom::TPadCom;
    // Stops the workers while this object is still whole: once the base destructor runs, pauses is
    // destroyed and PollPause no longer resolves to this override.
    ~CountingPadCom() override { StopWorkers(); }
    std::vector<std::uint32_t> pauses;

protected:
    void PollPause(std::uint32_t ms) override { pauses.push_back(ms); }
};

// Builds the layout SetFeature looks for, the echoed command in byte 1 and its result in byte 2.
// Answer(200, 7) ends the poll for command 200 with result 7.
TFeatureReport Answer(std::uint8_t echo, std::uint8_t result)
{
    TFeatureReport r{};
    r[1] = echo;
    r[2] = result;
    return r;
}

} // namespace

// SetFeature reads up to three times and pauses 100 ms after each read without a matching echo,
// the third included. The case that ends with 255 therefore has three reads and three pauses, and
// its fourth queued answer stays unread. A zero echo is passed over silently, whereas echo 17 is
// logged as it belongs to another command.
TEST(PadComEchoPoll, Cases)
{
    // A read that succeeds but carries echo 0, in contrast to failed, where the read itself
    // returns false.
    const std::optional<TFeatureReport> zero = TFeatureReport{};
    const std::optional<TFeatureReport> failed;
    struct Case {
        const char* what;
        bool writeWorks;
        std::vector<std::optional<TFeatureReport>> answers;
        std::uint8_t wantResult;
        int wantReads;
        std::size_t wantPauses;
        std::vector<std::u16string> wantLogStarts;
    } cases[] = {
        {"echo at once", true, {Answer(200, 7)}, 7, 1, 0, {}},
        {"two polls without an answer", true, {zero, zero, Answer(200, 0)}, 0, 3, 2, {}},
        {"no echo within three polls", true, {zero, zero, zero, Answer(200, 0)}, 255, 3, 3, {}},
        {"another command's echo",
         true,
         {Answer(17, 0), Answer(200, 4)},
         4,
         2,
         1,
         {u"[TPadCom fake pad]: [SetFeature] got unknown return value: command = 0xC8", u"[00"}},
        {"a failing read",
         true,
         {failed, Answer(200, 0)},
         0,
         2,
         1,
         {u"[TPadCom fake pad]: [SetFeature] get feature returned false"}},
        {"the write fails", false, {Answer(200, 0)}, 255, 0, 0, {u"[TPadCom fake pad]: set feature returned false"}},
    };
    // A new device, logger and pad per case keep counters, queued answers and log lines from
    // leaking into the next one.
    for (const auto& c : cases) {
        auto fake = MakeSmart<FeatureDevice>();
        fake->writeWorks = c.writeWorks;
        fake->answers.assign(c.answers.begin(), c.answers.end());
        auto logger = MakeSmart<TCaptureLogger>();
        CountingPadCom pad(AHidDevicePtr(fake), logger);
        TFeatureReport report{};
        report[1] = 200;
        // A marker in the byte that an answer would overwrite with its result, checked below for
        // the failed write.
        report[2] = 0x33;
        EXPECT_EQ(pad.SetFeature(200, report), c.wantResult) << c.what;
        EXPECT_EQ(fake->reads, c.wantReads) << c.what;
        EXPECT_EQ(pad.pauses.size(), c.wantPauses) << c.what;
        for (auto ms : pad.pauses)
            EXPECT_EQ(ms, 100u) << c.what;
        auto lines = logger->Lines();
        // Hex dumps add lines; compare the starts of the lines we expect.
        ASSERT_GE(lines.size(), c.wantLogStarts.size()) << c.what;
        // An empty list demands silence, while a filled one allows further lines after the
        // expected starts.
        if (c.wantLogStarts.empty()) {
            EXPECT_TRUE(lines.empty()) << c.what;
        }
        for (std::size_t i = 0; i < c.wantLogStarts.size(); ++i)
            EXPECT_TRUE(StartsStr(c.wantLogStarts[i], lines[i])) << c.what << " line " << i;
        if (!c.writeWorks) {
            EXPECT_EQ(report[2], 0x33) << "the request stays when the write failed";
        }
    }
}

// With one device retry the five answers spread over three polls: poll 1 fails and its retry reads
// zeros, poll 2 fails twice, poll 3 reads zeros.
TEST(PadComEchoPoll, NoEchoLeavesTheLastZeroedReadAndCountsDeviceRetries)
{
    auto fake = MakeSmart<FeatureDevice>();
    AHidDevicePtr device(fake);
    device->SetGetFeatureRetryCount(1);
    fake->answers = {std::nullopt, TFeatureReport{}, std::nullopt, std::nullopt, TFeatureReport{}};
    CountingPadCom pad(device, nullptr);
    TFeatureReport report{};
    report[1] = 5;
    // A nonzero byte outside echo and result, so that the comparison with a zeroed report shows
    // the request was overwritten there too.
    report[10] = 9;
    EXPECT_EQ(pad.SetFeature(5, report), 255);
    EXPECT_EQ(report, TFeatureReport{});
    EXPECT_EQ(fake->reads, 5); // each poll retried once by the device where it failed
    // Calls are counted per poll and failures per single attempt; that both are 3 is a coincidence
    // of this queue.
    EXPECT_EQ(device->Statistics()->GetFeatureCalls(), 3u);
    EXPECT_EQ(device->Statistics()->FailedGetFeatureCalls(), 3u);
}

TEST(PadComReports, InputAndOutputReports)
{
    auto fake = MakeSmart<FeatureDevice>();
    // The device announces 200 bytes, yet 101 are requested. Neither that size nor the caller's
    // 10-byte buffer sets the length of this read.
    fake->inputSize = 200;
    auto logger = MakeSmart<TCaptureLogger>();
    TPadCom pad(AHidDevicePtr(fake), logger);
    std::vector<std::uint8_t> buffer(10);
    std::uint32_t count = 0;
    EXPECT_TRUE(pad.GetInReport(buffer, count));
    EXPECT_EQ(fake->readLength, 101u);
    EXPECT_EQ(count, 101u);

    TFeatureReport report{};
    EXPECT_EQ(pad.SendOutputReport(report), 0);
    // One byte short of the 65 turns the result from 0 into 255 and is logged.
    fake->written = 64;
    EXPECT_EQ(pad.SendOutputReport(report), 255);
    EXPECT_EQ(logger->Lines().back(),
              u"[TPadCom fake pad]: Device.Value.WriteFile failed! bytesWritten: 64 Length(buf): 65");
}

TEST(PadComIdentity, CachesWhatTheDeviceReportedUnlessEmpty)
{
    // FeatureDevice hands only the product name to its base class; the other values expected here
    // come from TQuietHidDevice itself.
    auto fake = MakeSmart<FeatureDevice>();
    TPadCom pad(AHidDevicePtr(fake), nullptr);
    EXPECT_EQ(pad.ProductName(), u"fake pad");
    EXPECT_EQ(pad.VendorId(), 1u);
    EXPECT_EQ(pad.ProductId(), 2u);
    EXPECT_EQ(pad.Seral(), u"s");
    EXPECT_EQ(pad.VendorName(), u"v");
}

namespace {

// A pad object on a simulated pad, through the real binding.
class PadComSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pad is reset before its handle is taken, and each object is built after those it is
        // handed. The binding has to reach the same simulator as sim, because the handle comes
        // from sim and is used through the binding.
        sim.qelsim_clear_scripts(0);
        ASSERT_EQ(sim.qelsim_reset(1), 0);
        handle = sim.qelsim_pad_handle(0);
        binding = MakeSmart<TQelPadCom>(nullptr, SimulatorPath());
        logger = MakeSmart<TCaptureLogger>();
        device = MakeSmart<TQelPadComHidDevice>(logger, handle, binding);
        pad = MakeSmart<TPadCom>(device, logger);
    }
    void TearDown() override
    {
        // Releases each user before what it uses, and the binding before the scripts are cleared.
        pad.Purge();
        device.Purge();
        binding.Purge();
        sim.qelsim_clear_scripts(0);
    }

    // Sets the raw bytes that a request receives as its answer. The tests pass -1 for the
    // component requests and -2 for the SSP request. A failed ASSERT leaves only this helper, and
    // the test goes on.
    void ScriptBytes(int component, std::vector<std::uint8_t> bytes)
    {
        qelsim_message_script s{
            component, -1, QELSIM_ANSWER_BYTES, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, 1};
        ASSERT_EQ(sim.qelsim_script_message(handle, &s), 0);
    }
    void ScriptSilence(int component)
    {
        qelsim_message_script s{component, -1, QELSIM_ANSWER_NONE, nullptr, 0, 0, 1};
        ASSERT_EQ(sim.qelsim_script_message(handle, &s), 0);
    }
    template <class F>
    std::u16string Raised(F&& f)
    {
        // Only Exception is caught. The fallback text makes a call that raised nothing fail the
        // comparison with a readable message.
        try {
            f();
        } catch (const Exception& e) {
            return e.Message();
        }
        return u"(nothing raised)";
    }

    // Declared first and so destroyed last, after the smart pointers below have let go of their
    // objects.
    PadSimulator sim;
    std::uint32_t handle = 0;
    TSmartPointer<TQelPadCom> binding;
    TSmartPointer<TCaptureLogger> logger;
    AHidDevicePtr device;
    TPadComPtr pad;
};

} // namespace

TEST_F(PadComSim, FeatureReportReachesThePadAndItsEcho)
{
    TFeatureReport report{};
    report[1] = 16;
    // The pad's answer replaces the request in report, so it then holds the echo and the serial
    // number, which is compared with the one the binding returns directly.
    EXPECT_EQ(pad->SetFeature(16, report), 0);
    EXPECT_EQ(report[1], 16);
    EXPECT_EQ(GetBufferAnsiString(report, 7, 8), binding->GetSerialNumber(handle));
    auto log = sim.Log(handle);
    // One entry although SetFeature also polls: the write is logged, the reads are not.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, std::uint32_t(QELSIM_LOG_FEATURE));
    EXPECT_EQ(log[0].data[1], 16);

    // With this script the echo comes at the third poll, the last one before SetFeature gives up
    // with 255.
    qelsim_feature_script late{-1, 0, 0, 0, 2, 0, 0, -1, 1};
    ASSERT_EQ(sim.qelsim_script_feature(handle, &late), 0);
    report.fill(0);
    report[1] = 200;
    EXPECT_EQ(pad->SetFeature(200, report), 0); // answered at the third poll
    EXPECT_EQ(pad->ProductName(), u"signpad simulator");
}

TEST_F(PadComSim, ComponentRequests)
{
    std::vector<std::int32_t> types;
    EXPECT_EQ(pad->GetComponentTypes(types), 0);
    EXPECT_EQ(types, (std::vector<std::int32_t>{9, 1, 3, 7, 5, 14, 11, 8, 16, 17, 20, 23, 18, 4, 2}));

    std::uint16_t maximum = 0;
    EXPECT_EQ(pad->SspGetMaximumPayloadLength(maximum), 0);
    EXPECT_EQ(maximum, 1021);

    // 99 is a marker: reading 0 afterwards proves that the call stored a value.
    std::uint8_t type = 99;
    EXPECT_EQ(pad->CommunicationGetCurrentConnectionType(1, type), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(pad->CommunicationSetCurrentConnectionType(1, 3), 0);
    EXPECT_EQ(pad->CommunicationGetCurrentConnectionType(1, type), 0);
    EXPECT_EQ(type, 3);
    // No component 99: the request is sent and nothing waited for.
    EXPECT_EQ(pad->CommunicationSetCurrentConnectionType(99, 1), 0);

    EXPECT_EQ(pad->SetOutputControlConfiguration(1, true, 0x12345678, 42), 0);
    bool enabled = false;
    std::uint32_t v1 = 0, v2 = 0;
    EXPECT_EQ(pad->GetOutputControlConfiguration(1, enabled, v1, v2), 0);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(v1, 0x12345678u);
    EXPECT_EQ(v2, 42u);

    auto log = sim.Log(handle);
    ASSERT_FALSE(log.empty());
    // The log keeps the order of the calls, first the GetComponentTypes request, then the SSP
    // request.
    EXPECT_EQ(log.front().data, (std::vector<std::uint8_t>{0, 0, 0, 16}));
    EXPECT_EQ(log[1].data, (std::vector<std::uint8_t>{0xC0, 1}));
}

// A scripted component answer holds the component, a 16-bit little-endian count of the bytes after
// the fourth, the request's number, and data that starts with a result byte. {0x00, 0x01, 0x00,
// 16, 2} answers request 16 with one data byte, result 2, which is reported as
// CPR_MESSAGE_ID_UNKNOWN.
TEST_F(PadComSim, ComponentFailures)
{
    ScriptSilence(-1);
    EXPECT_EQ(Raised([&] {
                  std::vector<std::int32_t> t;
                  pad->GetComponentTypes(t);
              }),
              u"[GetComponentTypes] no result received");

    ScriptBytes(-1, {0x00, 0x01, 0x00, 16, 2});
    EXPECT_EQ(Raised([&] {
                  std::vector<std::int32_t> t;
                  pad->GetComponentTypes(t);
              }),
              u"[GetComponentTypes] some error occured: [0x02]CPR_MESSAGE_ID_UNKNOWN");

    // Answers too short for what is read from them.
    ScriptBytes(-1, {0x00, 0x03, 0x00, 16, 1, 5, 9});
    // The received count starts at the fourth byte: 16, 1, 5 and 9 make 4. Result 1 lets the call
    // get as far as the length check.
    EXPECT_EQ(Raised([&] {
                  std::vector<std::int32_t> t;
                  pad->GetComponentTypes(t);
              }),
              u"[GetComponentTypes] not enough bytes received: 4 should be: 8");
    ScriptBytes(-1, {0x01, 0x01, 0x00, 19, 1});
    EXPECT_EQ(Raised([&] {
                  bool e;
                  std::uint32_t a, b;
                  pad->GetOutputControlConfiguration(1, e, a, b);
              }),
              u"[CommunicationGetOutputControlConfiguration] not enough bytes received: 2 should be: 14");
    // Only one byte follows 0x80, where the 16-bit length needs two.
    ScriptBytes(-2, {0x80, 0x05});
    EXPECT_EQ(Raised([&] {
                  std::uint16_t n;
                  pad->SspGetMaximumPayloadLength(n);
              }),
              u"[SspGetMaximumPayloadLength] not enough bytes received: 1 should be: 2");

    // Silence raises nothing here: this request logs and returns 255, unlike GetComponentTypes
    // above.
    ScriptSilence(-1);
    std::uint8_t type = 0;
    EXPECT_EQ(pad->CommunicationGetCurrentConnectionType(1, type), 255);
    EXPECT_EQ(logger->Lines().back(), u"[TPadCom signpad simulator]: receive failed!");
    ScriptBytes(-1, {0x01, 0x01, 0x00, 20, 3});
    EXPECT_EQ(Raised([&] { pad->SetOutputControlConfiguration(1, false, 0, 0); }),
              u"[CommunicationSetOutputControlConfiguration] some error occured: [0x03]CPR_INVALID_VALUE");
}

TEST_F(PadComSim, TransactionsOfTwoThreadsDoNotMix)
{
    // Each call writes a command and then polls for its own echo. If the 400 transactions
    // interleaved, one thread could read the other's echo and run out of polls.
    auto worker = [&](std::uint8_t command, int& failures) {
        for (int i = 0; i < 200; ++i) {
            TFeatureReport report{};
            report[1] = command;
            if (pad->SetFeature(command, report) != 0) ++failures;
        }
    };
    // Each thread has its own counter, read only after the joins, so no lock is needed. std::ref
    // is required because std::thread copies its arguments.
    int failuresA = 0, failuresB = 0;
    std::thread a(worker, std::uint8_t(200), std::ref(failuresA));
    std::thread b(worker, std::uint8_t(16), std::ref(failuresB));
    a.join();
    b.join();
    EXPECT_EQ(failuresA, 0);
    EXPECT_EQ(failuresB, 0);
}
