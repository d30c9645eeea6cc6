/*
 * Checks how the HID device base class counts calls, retries failures, refuses bad ranges and lets
 * exceptions through, and how a single-device wrapper forwards to a shared device. No hardware is
 * involved: a test queues raw answers in the fake, calls a public operation, and compares the
 * fake's records with the device's statistics. Queued answers are used up in order, and an empty
 * queue means success, so a test expecting failure must queue one answer for each try. Every test
 * builds its own devices, so nothing carries over between tests.
 */
#include "padcom/HidDevice.h"
#include "padcom/SingleHidDevice.h"

#include <gtest/gtest.h>

#include <deque>

using namespace kestrun;

namespace {

// A device whose raw operations answer what the test queued and record how
// they were called.
class FakeHidDevice : public AHidDevice {
public:
    // Shared by feature reads and writes, one entry per raw try; once it is empty, every further
    // try succeeds.
    std::deque<bool> featureResults;
    // Byte counts answered by the four file operations, which share this queue; once it is empty,
    // a call answers the full length asked for.
    std::deque<std::uint32_t> countResults;
    // Also filled by the two SSP message methods, so it can grow longer than lengths; compare
    // back() right after a call, not equal indexes.
    std::vector<std::int32_t> endpoints;
    std::vector<std::uint32_t> lengths;
    std::vector<std::uint32_t> pauses;
    int rawCalls = 0;
    // Makes each raw operation throw after it has been recorded and before it takes a queued
    // answer.
    bool raise = false;

    std::uint32_t GetVendorId() override { return 0x2B9A; }
    std::u16string GetVendorName() override { return u"vendor"; }
    std::uint32_t GetProductId(std::int32_t) override { return 0x2002; }
    std::u16string GetProductName(std::int32_t deviceId) override { return u"product " + IntToStr16(deviceId); }
    std::u16string GetSerialNumber() override { return u"SN"; }
    std::int32_t DeviceCount() override { return 3; }
    void SendSspMessage(const TSspMessage& message, std::int32_t endpoint) override
    {
        sent.push_back(message);
        endpoints.push_back(endpoint);
    }
    TSspMessage ReceiveSspMessage(std::uint32_t, std::int32_t endpoint) override
    {
        endpoints.push_back(endpoint);
        return {};
    }
    std::uint32_t GetUsedTransportProtocol() override { return 0; }
    void SetUsedTransportProtocol(std::uint32_t) override {}

    std::vector<TSspMessage> sent;

protected:
    bool Feature(std::uint32_t length, std::int32_t endpoint)
    {
        Record(length, endpoint);
        bool r = featureResults.empty() ? true : featureResults.front();
        if (!featureResults.empty()) featureResults.pop_front();
        return r;
    }
    std::uint32_t Count(std::uint32_t length, std::int32_t endpoint)
    {
        Record(length, endpoint);
        std::uint32_t r = countResults.empty() ? length : countResults.front();
        if (!countResults.empty()) countResults.pop_front();
        return r;
    }
    // Counts the call before it may throw, so rawCalls includes tries that ended in an exception.
    void Record(std::uint32_t length, std::int32_t endpoint)
    {
        ++rawCalls;
        endpoints.push_back(endpoint);
        lengths.push_back(length);
        if (raise) throw Exception(u"device gone");
    }
    // The raw overrides ignore the buffer: reads leave it unchanged, and the tests judge only
    // results, lengths, endpoints and counters.
    bool DoSetFeature(const std::uint8_t*, std::uint32_t l, std::int32_t e) override { return Feature(l, e); }
    bool DoGetFeature(std::uint8_t*, std::uint32_t l, std::int32_t e) override { return Feature(l, e); }
    std::uint32_t DoReadFile(std::uint8_t*, std::uint32_t l, std::int32_t e) override { return Count(l, e); }
    std::uint32_t DoWriteFile(const std::uint8_t*, std::uint32_t l, std::int32_t e) override { return Count(l, e); }
    std::uint32_t DoReadFileBuffer(std::uint8_t*, std::uint32_t l, std::int32_t e) override { return Count(l, e); }
    std::uint32_t DoWriteFileBuffer(const std::uint8_t*, std::uint32_t l, std::int32_t e) override
    {
        return Count(l, e);
    }
    // Notes the delay instead of sleeping, so retry tests take no real time and can check each
    // pause.
    void RetryPause(std::uint32_t ms) override { pauses.push_back(ms); }

private:
    // Handles one digit only: 0 to 9 give the right character, while 10 would give ':'.
    static std::u16string IntToStr16(std::int32_t v) { return std::u16string(1, static_cast<char16_t>(u'0' + v)); }
};

} // namespace

TEST(HidDevice, NewDeviceDefaults)
{
    FakeHidDevice d;
    EXPECT_EQ(d.GetOutputReportSize(), 65u);
    EXPECT_EQ(d.GetInputReportSize(), 65u);
    EXPECT_EQ(d.GetFeatureReportSize(), 65u);
    EXPECT_EQ(d.BytesToSend(), 0u);
    EXPECT_TRUE(d.IsReady());
    EXPECT_EQ(d.GetDefaultDeviceId(), 0);
    EXPECT_EQ(d.GetFeatureRetryCount(), 0u);
    EXPECT_EQ(d.Statistics()->GetFeatureCalls(), 0u);
    EXPECT_EQ(d.Statistics().Get(), d.GetStatistics().Get()); // one shared object
}

TEST(HidDevice, GetFeatureRetriesAndCountsEveryFailedTry)
{
    FakeHidDevice d;
    // Two retries mean up to three tries in all, the first one included.
    d.SetGetFeatureRetryCount(2);
    d.SetGetFeatureRetryDelay(10);
    // Exactly three failures: a fourth try would find the queue empty, succeed, and break the
    // expected false.
    d.featureResults = {false, false, false};
    TBytes report(65);
    EXPECT_FALSE(d.GetFeature(report, -1));
    // Fetched once and read again after the next call: it is the live object, so its totals keep
    // growing.
    auto s = d.Statistics();
    EXPECT_EQ(d.rawCalls, 3);
    EXPECT_EQ(s->GetFeatureCalls(), 1u);
    EXPECT_EQ(s->FailedGetFeatureCalls(), 3u);
    EXPECT_EQ(d.pauses, (std::vector<std::uint32_t>{10, 10, 10})); // also after the last try
    EXPECT_EQ(s->BytesReceived(), 0u);

    // Fails once, then succeeds, so the retry loop ends early: raw calls go from 3 to 5, failures
    // from 3 to 4, and the 65 bytes are counted once.
    d.featureResults = {false, true};
    EXPECT_TRUE(d.GetFeature(report, -1));
    EXPECT_EQ(d.rawCalls, 5);
    EXPECT_EQ(s->FailedGetFeatureCalls(), 4u);
    EXPECT_EQ(s->BytesReceived(), 65u);

    d.SetGetFeatureRetryDelay(0);
    d.pauses.clear();
    d.featureResults = {false, false, false};
    EXPECT_FALSE(d.GetFeature(report, -1));
    EXPECT_TRUE(d.pauses.empty()); // no pause without a delay
}

TEST(HidDevice, CountingRules)
{
    struct Case {
        const char* what;
        // The only queued answer. A second try would get the default 64, so the short cases also
        // show that nothing is retried by default.
        std::uint32_t answer;
        // A plain function pointer; the lambdas below convert to it because they capture nothing.
        std::uint32_t (*call)(FakeHidDevice&, TBytes&);
        std::uint32_t wantCalls, wantFailed, wantSent, wantReceived;
    };
    auto readFile = [](FakeHidDevice& d, TBytes& b) { return d.ReadFile(b, 0); };
    auto writeFile = [](FakeHidDevice& d, TBytes& b) { return d.WriteFile(b, 0); };
    auto readBuffer = [](FakeHidDevice& d, TBytes& b) { return d.ReadFileBuffer(b, 3); };
    auto writeBuffer = [](FakeHidDevice& d, TBytes& b) { return d.WriteFileBuffer(b, 3); };
    // clang-format off
    Case cases[] = {
        {"short read succeeds", 10, readFile, 1, 0, 0, 10},
        {"empty read fails", 0, readFile, 1, 1, 0, 0},
        {"short write fails", 10, writeFile, 1, 1, 0, 0},
        {"whole write", 64, writeFile, 1, 0, 64, 0},
        {"short buffer read fails", 10, readBuffer, 1, 1, 0, 0},
        {"whole buffer read", 64, readBuffer, 1, 0, 0, 64},
        {"short buffer write fails", 63, writeBuffer, 1, 1, 0, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A fresh device per case, so the expected counters are absolute values rather than
        // differences.
        FakeHidDevice d;
        d.countResults = {c.answer};
        TBytes bytes(64);
        EXPECT_EQ(c.call(d, bytes), c.answer) << c.what;
        auto s = d.Statistics();
        // Summed over the four operations so that one table fits them all; each case makes a
        // single call.
        std::uint32_t calls =
            s->ReadFileCalls() + s->WriteFileCalls() + s->ReadFileBufferCalls() + s->WriteFileBufferCalls();
        std::uint32_t failed = s->FailedReadFileCalls() + s->FailedWriteFileCalls() + s->FailedReadFileBufferCalls() +
                               s->FailedWriteFileBufferCalls();
        EXPECT_EQ(calls, c.wantCalls) << c.what;
        EXPECT_EQ(failed, c.wantFailed) << c.what;
        EXPECT_EQ(s->BytesSent(), c.wantSent) << c.what;
        EXPECT_EQ(s->BytesReceived(), c.wantReceived) << c.what;
    }
}

TEST(HidDevice, ReadFileDoesNotRetryButReadFileBufferDoes)
{
    FakeHidDevice d;
    d.SetReadFileRetryCount(1);
    // One zero for ReadFile and two for ReadFileBuffer, whose single retry brings the raw calls to
    // 1 + 2 = 3.
    d.countResults = {0, 0, 0};
    TBytes bytes(64);
    EXPECT_EQ(d.ReadFile(bytes, 0), 0u);
    EXPECT_EQ(d.rawCalls, 1);
    EXPECT_EQ(d.ReadFileBuffer(bytes, 1), 0u);
    EXPECT_EQ(d.rawCalls, 3);
    EXPECT_EQ(d.Statistics()->FailedReadFileBufferCalls(), 2u);
}

TEST(HidDevice, LongFormsPassTheRangeAndRefuseOneOutsideTheBuffer)
{
    FakeHidDevice d;
    TBytes bytes(100);
    // The last range that fits: offset 35 plus length 65 ends exactly at the buffer's 100 bytes.
    EXPECT_TRUE(d.SetFeature(bytes, 1, 65, 35));
    EXPECT_EQ(d.lengths.back(), 65u);
    EXPECT_EQ(d.Statistics()->BytesSent(), 65u);
    // One byte too far, 36 + 65 = 101. The call count below stays at 1, so the range is checked
    // before anything is counted.
    EXPECT_THROW(d.SetFeature(bytes, 1, 65, 36), EArgumentOutOfRangeException);
    EXPECT_EQ(d.Statistics()->SetFeatureCalls(), 1u);
}

TEST(HidDevice, RawExceptionsPassAfterTheCallCount)
{
    FakeHidDevice d;
    d.raise = true;
    TBytes bytes(65);
    EXPECT_THROW(d.SetFeature(bytes, 0), Exception);
    EXPECT_EQ(d.Statistics()->SetFeatureCalls(), 1u);
    // An exception is not a failed try: only a false result raises this counter.
    EXPECT_EQ(d.Statistics()->FailedSetFeatureCalls(), 0u);
}

TEST(HidDevice, StatisticsReset)
{
    FakeHidDevice d;
    TBytes bytes(65);
    d.SetFeature(bytes, 0);
    d.Statistics()->SetBytesReceived(7);
    // Brings the counter from 0 to its highest 32-bit value, so adding 2 more wraps round to 1.
    d.Statistics()->IncFailedWriteFileBufferCalls(0xFFFFFFFFu);
    d.Statistics()->IncFailedWriteFileBufferCalls(2); // wraps at 32 bits
    EXPECT_EQ(d.Statistics()->FailedWriteFileBufferCalls(), 1u);
    d.Statistics()->Reset();
    EXPECT_EQ(d.Statistics()->SetFeatureCalls(), 0u);
    EXPECT_EQ(d.Statistics()->BytesSent(), 0u);
    EXPECT_EQ(d.Statistics()->BytesReceived(), 0u);
}

TEST(HidDevice, UnsupportedOperationsOfTheBase)
{
    FakeHidDevice d;
    // Turns the raised exception into its text, so each check compares a single string. The fake
    // overrides none of these operations, so the base class answers.
    auto message = [](auto&& f) {
        try {
            f();
        } catch (const Exception& e) {
            return e.Message();
        }
        // Both returns must deduce the same type, hence the explicit string; the text makes a
        // missing exception readable in the failure output.
        return std::u16string(u"(nothing raised)");
    };
    EXPECT_EQ(message([&] { d.PrintStatistics(nullptr); }), u"PrintStatistics not supported");
    EXPECT_EQ(message([&] { d.GetOnDataReceivedHandler(0); }), u"GetOnDataReceivedHandler not supported");
    EXPECT_EQ(message([&] { d.SetOnDataReceivedHandler({}, 0); }), u"SetOnDataReceivedHandler not supported");
    EXPECT_EQ(message([&] { d.SetDataReceivingEnabled(true, 0); }), u"SetDataReceivingEnabled not supported");
    EXPECT_EQ(message([&] { d.GetDataPacketsAvailable(0); }), u"GetDataPacketsAvailable not supported");
    EXPECT_EQ(message([&] { d.FlushDataPackets(0); }), u"FlushDataPackets not supported");
}

TEST(SingleHidDevice, ForwardsWithItsEndpoint)
{
    // Kept next to the base pointer because endpoints exists only on the fake; both refer to the
    // same object.
    auto fake = MakeSmart<FakeHidDevice>();
    AHidDevicePtr shared(fake);
    TSingleHidDevice single(shared, 2);
    TBytes bytes(65);
    // The endpoint passed here, -1, is replaced by the wrapper's own 2, as is the 0 given to
    // ReadFile.
    EXPECT_TRUE(single.SetFeature(bytes, -1));
    EXPECT_EQ(fake->endpoints.back(), 2);
    EXPECT_EQ(single.ReadFile(bytes, 0), 65u);
    EXPECT_EQ(fake->endpoints.back(), 2);
    EXPECT_EQ(fake->Statistics()->SetFeatureCalls(), 1u); // counted in the shared device
    EXPECT_EQ(single.Statistics()->SetFeatureCalls(), 0u);
    // The wrapper answers for itself: the fake behind it would say 3.
    EXPECT_EQ(single.DeviceCount(), 1);
    EXPECT_EQ(single.GetProductName(1), u"product 1"); // the caller's device id
    TSspMessage m;
    m.InitialiseSspMessage(1, 3);
    single.SendSspMessage(m, 0);
    EXPECT_EQ(fake->endpoints.back(), 2);
    try {
        single.WriteFileBuffer(bytes, 1);
        // Reached only if nothing was thrown; FAIL returns from the test, so the last check would
        // then not run.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"function is not implemented");
    }
    EXPECT_THROW(single.SetDataReceivingEnabled(true, 0), Exception);
}
