// TPadCom's transfer-RAM writers, buffer write and transfer-RAM read:
// against the pad simulator, and against a device that answers what a test
// queues for the answers a pad should never give.

#include "padcom/PadCom.h"
#include "padcom/TestHidDevice.h"

#include "base/Text.h"
#include "testing/SimPadCom.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

using namespace kestrun;
using kestrun::testing::PausingPadCom;
using kestrun::testing::SimPadComTest;

namespace {

std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed = 1)
{
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>((i * 31 + seed * 7) ^ (i >> 8));
    return data;
}

class PadComTransferRam : public SimPadComTest {
protected:
    // Transfer-RAM chunk reports the pad received (output or feature).
    struct Chunk {
        std::uint32_t endpoint;
        std::uint16_t offset;
        std::uint16_t length;
    };
    std::vector<Chunk> Chunks(std::uint32_t kind)
    {
        std::vector<Chunk> out;
        for (const auto& e : Entries(kind))
            if (e.data.size() == 65 && e.data[1] == 25)
                out.push_back({e.endpoint, static_cast<std::uint16_t>(e.data[3] | (e.data[4] << 8)),
                               static_cast<std::uint16_t>(e.data[5] | (e.data[6] << 8))});
        return out;
    }
};

TEST_F(PadComTransferRam, OneOrSeveralSubDevicesGiveTheSameRamContent)
{
    const auto data = Pattern(4096);
    std::vector<std::vector<std::uint8_t>> contents;
    for (std::uint32_t endpoints : {1u, 2u, 4u}) {
        SetEndpoints(endpoints);
        ASSERT_EQ(sim.qelsim_log_clear(handle), 0);
        std::int32_t count = 4096;
        ASSERT_EQ(pad->WriteToTr(0, data, count), 0) << endpoints;
        EXPECT_EQ(count, 4096);
        contents.push_back(Memory(QELSIM_MEMORY_TRANSFER_RAM, 0, 4096));
        auto chunks = Chunks(QELSIM_LOG_OUTPUT_REPORT);
        EXPECT_EQ(chunks.size(), 71u); // 70 of 58 bytes and one of 36
        std::set<std::uint32_t> used;
        for (const auto& c : chunks)
            used.insert(c.endpoint);
        // Which writer takes which chunk is up to the threads; none writes
        // to a sub-device the pad lacks.
        EXPECT_LT(*used.rbegin(), endpoints);
        ASSERT_EQ(sim.qelsim_memory_write(handle, QELSIM_MEMORY_TRANSFER_RAM, 0, std::vector<std::uint8_t>(4096).data(),
                                          4096),
                  0);
    }
    EXPECT_EQ(contents[0], data);
    EXPECT_EQ(contents[1], data);
    EXPECT_EQ(contents[2], data);
}

TEST_F(PadComTransferRam, HidCountChoosesTheWritersAndCountIsClippedToTheData)
{
    SetEndpoints(3);
    const auto data = Pattern(50);
    struct Case {
        std::int32_t hidCount;
        std::size_t writers;
    };
    // With one chunk only one writer can take it; what matters is that no
    // writer is made for a sub-device the pad lacks and that 1 means one.
    for (const Case& c : {Case{0, 3}, Case{-4, 3}, Case{99, 3}, Case{1, 1}, Case{2, 2}}) {
        ASSERT_EQ(sim.qelsim_log_clear(handle), 0);
        std::int32_t count = 100;
        ASSERT_EQ(pad->WriteToTr(0, data, count, c.hidCount), 0) << c.hidCount;
        auto chunks = Chunks(QELSIM_LOG_OUTPUT_REPORT);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].length, 50);
        EXPECT_LT(chunks[0].endpoint, c.writers);
    }
    EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 0, 50), data);
    EXPECT_EQ(Value("transfer_ram_valid_bytes"), 50u);
}

TEST_F(PadComTransferRam, A59ByteWriteIsTwoReports)
{
    const auto data = Pattern(59);
    std::int32_t count = 59;
    ASSERT_EQ(pad->WriteToTr(0, data, count, 1), 0);
    auto chunks = Chunks(QELSIM_LOG_OUTPUT_REPORT);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].offset, 0);
    EXPECT_EQ(chunks[0].length, 58);
    EXPECT_EQ(chunks[1].offset, 58);
    EXPECT_EQ(chunks[1].length, 1);
    auto reports = Entries(QELSIM_LOG_OUTPUT_REPORT);
    EXPECT_EQ(reports[1].data[7], data[58]);
    EXPECT_EQ(std::count(reports[1].data.begin() + 8, reports[1].data.end(), 0), 57);

    // The same through feature reports.
    ASSERT_EQ(sim.qelsim_log_clear(handle), 0);
    const auto other = Pattern(59, 9);
    count = 59;
    ASSERT_EQ(pad->WriteToTrWithSetFeature(0, other, count), 0);
    auto features = Chunks(QELSIM_LOG_FEATURE);
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[1].offset, 58);
    EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 0, 59), other);
}

TEST_F(PadComTransferRam, AddressIsAddedToTheOffsetsAndCheckedAgainstThem)
{
    const auto data = Pattern(100);
    std::int32_t count = 100;
    ASSERT_EQ(pad->WriteToTr(1000, data, count), 0);
    EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 1000, 100), data);
    count = 100;
    EXPECT_EQ(pad->WriteToTr(65500, data, count), 41);
    EXPECT_EQ(pad->WriteToTr(-1, data, count), 41);
    EXPECT_EQ(pad->WriteToTrWithSetFeature(65500, data, count), 41);
    std::vector<std::uint8_t> back(100);
    std::int32_t read = 0;
    ASSERT_EQ(pad->ReadFromTr(1000, back, read), 0);
    EXPECT_EQ(read, 100);
    EXPECT_EQ(back, data);
}

TEST_F(PadComTransferRam, WriteToBufferReportsAndContent)
{
    const auto data = Pattern(60);
    ASSERT_EQ(pad->CopyRamToBuffer(0, 0x2000), 0);
    std::int32_t count = 60;
    ASSERT_EQ(pad->WriteToBuffer(0x1000, data, count), 0);
    auto reports = Entries(QELSIM_LOG_BUFFER_REPORT);
    ASSERT_EQ(reports.size(), 2u);
    auto header = [](const std::vector<std::uint8_t>& r) {
        return r[2] | (r[3] << 8) | (r[4] << 16) | (static_cast<std::uint32_t>(r[5]) << 24);
    };
    EXPECT_EQ(header(reports[0].data), 0x3B001000u);
    EXPECT_EQ(header(reports[1].data), 0x0100103Bu);
    EXPECT_EQ(reports[0].endpoint, 0u);
    EXPECT_EQ(reports[1].endpoint, 1u);
    EXPECT_EQ(Memory(QELSIM_MEMORY_RAM_BUFFER, 0x1000, 60), data);

    // A count above the data's length reads no further than the data.
    ASSERT_EQ(sim.qelsim_log_clear(handle), 0);
    count = 1000;
    ASSERT_EQ(pad->WriteToBuffer(0, data, count, 1), 0);
    reports = Entries(QELSIM_LOG_BUFFER_REPORT);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(header(reports[1].data) >> 24, 1u);
    EXPECT_EQ(reports[1].endpoint, 0u);
    count = 10;
    EXPECT_EQ(pad->WriteToBuffer(0xFFFFFF, data, count), 41);
}

TEST_F(PadComTransferRam, ReadFromTrToleratesFailuresUpTo20InARow)
{
    const auto data = Pattern(300);
    ASSERT_EQ(sim.qelsim_memory_write(handle, QELSIM_MEMORY_TRANSFER_RAM, 0, data.data(), 300), 0);
    // Every address request is followed by one failed read: the read goes on.
    qelsim_feature_script flaky{24, 0, 0, 1, 0, 0, 0, -1, 3};
    ScriptFeature(flaky);
    std::vector<std::uint8_t> back(4096);
    std::int32_t count = 0;
    ASSERT_EQ(pad->ReadFromTr(0, back, count), 0);
    EXPECT_EQ(count, 300);
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + 300), data);
    EXPECT_EQ(pad->Pauses(), (std::vector<std::uint32_t>{100, 100, 100}));

    pad->ClearPauses();
    qelsim_feature_script broken{24, 0, 0, 1, 0, 0, 0, -1, 0};
    ScriptFeature(broken);
    EXPECT_EQ(pad->ReadFromTr(0, back, count), 255);
    EXPECT_EQ(pad->Pauses().size(), 21u);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"too much errors: 21");
    sim.qelsim_clear_scripts(handle);

    // A buffer too small for what the pad sends.
    std::vector<std::uint8_t> small(100);
    EXPECT_EQ(pad->ReadFromTr(0, small, count), 255);
    EXPECT_TRUE(Logged(u"could not write enough bytes to payload: cnt = 58 copied = 42 address = 003A"));
}

// A device whose feature reads answer what the test queued.
class QueuedDevice : public testutil::TQuietHidDevice {
public:
    QueuedDevice() : TQuietHidDevice(u"queued") {}

    std::deque<std::optional<TFeatureReport>> answers;
    std::uint32_t written = 65;
    std::uint32_t bufferWritten = 0;
    int featureWrites = 0;

    static TFeatureReport Chunk(std::uint16_t position, std::uint16_t count, std::uint8_t fill)
    {
        TFeatureReport r{};
        r[1] = 24;
        r[3] = static_cast<std::uint8_t>(position);
        r[4] = static_cast<std::uint8_t>(position >> 8);
        r[5] = static_cast<std::uint8_t>(count);
        r[6] = static_cast<std::uint8_t>(count >> 8);
        std::fill_n(r.begin() + 7, std::min<std::size_t>(count, 58), fill);
        return r;
    }

protected:
    bool DoSetFeature(const std::uint8_t*, std::uint32_t, std::int32_t) override
    {
        ++featureWrites;
        return true;
    }
    bool DoGetFeature(std::uint8_t* d, std::uint32_t n, std::int32_t) override
    {
        if (answers.empty()) return false;
        auto a = answers.front();
        answers.pop_front();
        if (!a) return false;
        std::copy_n(a->begin(), std::min<std::size_t>(n, 65), d);
        return true;
    }
    std::uint32_t DoWriteFile(const std::uint8_t*, std::uint32_t, std::int32_t) override { return written; }
    std::uint32_t DoWriteFileBuffer(const std::uint8_t*, std::uint32_t, std::int32_t) override { return bufferWritten; }
};

class PadComQueued : public ::testing::Test {
protected:
    TSmartPointer<QueuedDevice> fake = MakeSmart<QueuedDevice>();
    TSmartPointer<TCaptureLogger> logger = MakeSmart<TCaptureLogger>();
    TSmartPointer<PausingPadCom> pad = MakeSmart<PausingPadCom>(AHidDevicePtr(fake), logger);

    bool Logged(std::u16string_view text)
    {
        for (const auto& line : logger->Lines())
            if (line.find(text) != std::u16string::npos) return true;
        return false;
    }
};

TEST_F(PadComQueued, ReadFromTrPlacesChunksAtTheReadCount)
{
    // The second chunk restarts at position 0 (the pad counts anew after a
    // re-sent address): it goes on at the count read so far.
    fake->answers = {QueuedDevice::Chunk(0, 58, 1), QueuedDevice::Chunk(0, 10, 2), QueuedDevice::Chunk(68, 0, 0)};
    std::vector<std::uint8_t> buffer(100, 0xEE);
    std::int32_t count = 0;
    ASSERT_EQ(pad->ReadFromTr(500, buffer, count), 0);
    EXPECT_EQ(count, 68);
    EXPECT_EQ(buffer[57], 1);
    EXPECT_EQ(buffer[58], 2);
    EXPECT_EQ(buffer[67], 2);
    EXPECT_EQ(buffer[68], 0xEE);
}

TEST_F(PadComQueued, ReadFromTrTakesACountAbove58AsAnError)
{
    fake->answers = {QueuedDevice::Chunk(0, 59, 1), QueuedDevice::Chunk(0, 5, 3), QueuedDevice::Chunk(5, 0, 0)};
    std::vector<std::uint8_t> buffer(100);
    std::int32_t count = 0;
    ASSERT_EQ(pad->ReadFromTr(0, buffer, count), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_TRUE(Logged(u"count too large: cnt = 59"));
    EXPECT_EQ(pad->Pauses(), (std::vector<std::uint32_t>{100}));
    EXPECT_EQ(fake->featureWrites, 2); // the address again after the error

    fake->answers = {QueuedDevice::Chunk(0, 58, 1), QueuedDevice::Chunk(7, 5, 3)};
    EXPECT_EQ(pad->ReadFromTr(0, buffer, count), 255);
    EXPECT_TRUE(Logged(u"addressRead does not match: 7 should be 58"));
}

TEST_F(PadComQueued, WriterGivesUpAfterTenFailedReports)
{
    fake->written = 10;
    const auto data = Pattern(100);
    std::int32_t count = 100;
    EXPECT_EQ(pad->WriteToTr(0, data, count), 255);
    EXPECT_TRUE(Logged(u"Too many errors at address: 0 errorCount: 10"));
    EXPECT_TRUE(Logged(u"WriteFile returned false at address: 0 errorCount: 1 error = "));
    // Nine pauses of 100 ms between the ten tries, no others.
    EXPECT_EQ(pad->Pauses(), std::vector<std::uint32_t>(9, 100));

    fake->written = 65;
    EXPECT_EQ(pad->WriteToTr(0, data, count), 0);
}

TEST_F(PadComQueued, WriteToBufferReportsAShortWrite)
{
    const auto data = Pattern(60);
    std::int32_t count = 60;
    fake->bufferWritten = 65;
    EXPECT_EQ(pad->WriteToBuffer(0, data, count), 255);
    EXPECT_TRUE(Logged(u"WriteFileBuffer failed! bytesWritten: 65 Length(buf): 130"));
    fake->bufferWritten = 130;
    EXPECT_EQ(pad->WriteToBuffer(0, data, count), 0);
}

TEST_F(PadComQueued, ListingStopsAfterItsMaximumOfEntries)
{
    TFeatureReport entry{};
    entry[1] = 63;
    entry[3] = 1;
    entry[11] = 'f';
    fake->answers.assign(TPadCom::kMaxListingEntries + 5, entry);
    TFileDescriptionArray list;
    EXPECT_EQ(pad->GetDirectoryListing(list), 255);
    EXPECT_EQ(list.size(), TPadCom::kMaxListingEntries);
    EXPECT_TRUE(Logged(u"[GetDirectoryListing] more than 4096 entries, listing stopped"));
}

// A pad of two endpoints whose reports take long: the first report to
// endpoint 0 takes 2 ms, and endpoint 0 then takes no further report
// until endpoint 1 has taken one (at most 10 s, which fails the test). The
// calling thread writes through endpoint 0; a run that slow must start the
// thread of endpoint 1, which then carries part of the data.
class SlowTwoEndpointDevice : public QueuedDevice {
public:
    struct Report {
        std::int32_t endpoint;
        std::uint16_t offset;
        std::uint16_t length;
    };
    std::int32_t DeviceCount() override { return 2; }
    std::vector<Report> Reports()
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    bool waitedTooLong = false;

protected:
    std::uint32_t DoWriteFile(const std::uint8_t* d, std::uint32_t n, std::int32_t endpoint) override
    {
        std::unique_lock lock(m_mutex);
        if (endpoint == 0) {
            if (m_firstOnZero) {
                m_firstOnZero = false;
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                lock.lock();
            } else if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_oneSent; })) {
                waitedTooLong = true;
            }
        } else {
            m_oneSent = true;
            m_changed.notify_all();
        }
        m_reports.push_back(
            {endpoint, static_cast<std::uint16_t>(d[3] | d[4] << 8), static_cast<std::uint16_t>(d[5] | d[6] << 8)});
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_firstOnZero = true;
    bool m_oneSent = false;
    std::vector<Report> m_reports;
};

TEST(PadComSlowPad, ASlowWriteStartsTheOtherEndpointsWriters)
{
    auto device = MakeSmart<SlowTwoEndpointDevice>();
    auto pad = MakeSmart<PausingPadCom>(AHidDevicePtr(device), MakeSmart<TCaptureLogger>());
    const auto data = Pattern(4096);
    std::int32_t count = 4096;
    ASSERT_EQ(pad->WriteToTr(0, data, count), 0);
    EXPECT_FALSE(device->waitedTooLong);
    const auto reports = device->Reports();
    ASSERT_EQ(reports.size(), 71u);
    std::set<std::uint16_t> offsets;
    std::set<std::int32_t> endpoints;
    for (const auto& r : reports) {
        offsets.insert(r.offset);
        endpoints.insert(r.endpoint);
        EXPECT_EQ(r.length, r.offset == 70 * 58 ? 36 : 58);
    }
    EXPECT_EQ(offsets.size(), 71u); // each chunk once
    EXPECT_EQ(endpoints, (std::set<std::int32_t>{0, 1}));
    EXPECT_TRUE(pad->Pauses().empty());
}

// A pad of two endpoints whose endpoint 1 raises what the test chooses. The
// first report of a write to endpoint 0 takes 2 ms, so that the run turns
// slow and starts the thread of endpoint 1; endpoint 0 then takes no
// further report until endpoint 1 has been called in this write (at most
// 10 s, which fails the test).
class RaisingSecondEndpointDevice : public QueuedDevice {
public:
    std::function<void()> raise; // called for each report to endpoint 1
    bool waitedTooLong = false;

    std::int32_t DeviceCount() override { return 2; }
    std::set<std::int32_t> Endpoints()
    {
        std::lock_guard lock(m_mutex);
        return m_written;
    }

protected:
    std::uint32_t DoWriteFile(const std::uint8_t* d, std::uint32_t n, std::int32_t endpoint) override
    {
        std::unique_lock lock(m_mutex);
        if (endpoint == 1) {
            m_calledOne = true;
            m_changed.notify_all();
            if (raise) {
                lock.unlock();
                raise();
            }
        } else if ((d[3] | d[4] << 8) == 0) {
            m_calledOne = false;
            m_written.clear();
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            lock.lock();
        } else if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_calledOne; })) {
            waitedTooLong = true;
        }
        m_written.insert(endpoint);
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_calledOne = false;
    std::set<std::int32_t> m_written;
};

// A writer whose device raises loses its chunk: the write answers 255 even
// though the other endpoint wrote every chunk left, and the writer's thread
// takes the next write, which succeeds through both endpoints.
TEST(PadComSlowPad, AWriterWhoseDeviceRaisesFailsTheWriteAndWritesTheNextOne)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::u16string logged;
    };
    const Case cases[] = {
        {"kestrun exception", [] { throw Exception(u"device gone"); },
         u"TMyThread.Execute> exception caught: device gone"},
        {"other exception", [] { throw std::runtime_error("broken pipe"); },
         u"TMyThread.Execute> exception caught: broken pipe"},
    };
    for (const Case& c : cases) {
        auto device = MakeSmart<RaisingSecondEndpointDevice>();
        auto logger = MakeSmart<TCaptureLogger>();
        auto pad = MakeSmart<PausingPadCom>(AHidDevicePtr(device), logger);
        const auto data = Pattern(4096);
        std::int32_t count = 4096;
        device->raise = c.raise;
        EXPECT_EQ(pad->WriteToTr(0, data, count), 255) << c.name;
        EXPECT_EQ(device->Endpoints(), (std::set<std::int32_t>{0})) << c.name;
        const auto lines = logger->Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::u16string& line) {
            return line.find(c.logged) != line.npos;
        })) << c.name;

        device->raise = nullptr;
        EXPECT_EQ(pad->WriteToTr(0, data, count), 0) << c.name;
        EXPECT_EQ(device->Endpoints(), (std::set<std::int32_t>{0, 1})) << c.name;
        EXPECT_FALSE(device->waitedTooLong) << c.name;
    }
}

// A pad of three endpoints. The first report of a write to endpoint 0 takes
// 2 ms, so that the run turns slow and starts the other writers; the first
// report to endpoint 1 is held until the test has seen the write return, or
// for at most kHold, so that a writer still running when the write returns
// is still running when the test frees the data.
class HeldSecondEndpointDevice : public QueuedDevice {
public:
    static constexpr std::chrono::milliseconds kHold{200};

    std::int32_t DeviceCount() override { return 3; }
    // Waits (at most 10 s) until a report to endpoint 1 is under way.
    bool WaitForEndpointOne()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_onEndpointOne > 0; });
    }
    // The test has the write's answer: held reports go on. True when a
    // report was still under way then.
    bool WriteReturned()
    {
        std::lock_guard lock(m_mutex);
        m_returned = true;
        m_reportsAtReturn = m_endpointOneReports;
        m_changed.notify_all();
        return m_onEndpointOne > 0;
    }
    // Waits (at most 10 s) for a report to endpoint 1 begun after the write
    // returned: its writer has taken another chunk by then.
    void WaitForAReportAfterTheReturn()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_endpointOneReports > m_reportsAtReturn; });
    }

protected:
    std::uint32_t DoWriteFile(const std::uint8_t* d, std::uint32_t n, std::int32_t endpoint) override
    {
        if (endpoint == 0 && (d[3] | d[4] << 8) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (endpoint != 1) return n;
        std::unique_lock lock(m_mutex);
        ++m_onEndpointOne;
        ++m_endpointOneReports;
        m_changed.notify_all();
        if (!m_held) m_changed.wait_for(lock, kHold, [&] { return m_returned; });
        m_held = true;
        --m_onEndpointOne;
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_onEndpointOne = 0;
    int m_endpointOneReports = 0;
    int m_reportsAtReturn = 0;
    bool m_returned = false;
    bool m_held = false;
};

// A pad whose writer threads start through `beforeStart` first.
class StartHookPadCom : public PausingPadCom {
public:
    using PausingPadCom::PausingPadCom;
    std::function<void(std::int32_t endpoint)> beforeStart;

protected:
    void StartTransferRamWriter(TBufferWriter& writer, std::int32_t endpoint) override
    {
        if (beforeStart) beforeStart(endpoint);
        PausingPadCom::StartTransferRamWriter(writer, endpoint);
    }
};

// The thread of endpoint 2 cannot be made once that of endpoint 1 is writing:
// the write answers 255, and only after the writer of endpoint 1 has ended,
// so that no writer reads the data once the caller has freed it (ASan tells
// a read of freed data). The next write starts every writer.
TEST(PadComSlowPad, AWriterThatCannotStartFailsTheWriteAfterTheStartedOnesEnded)
{
    auto device = MakeSmart<HeldSecondEndpointDevice>();
    auto logger = MakeSmart<TCaptureLogger>();
    auto pad = MakeSmart<StartHookPadCom>(AHidDevicePtr(device), logger);
    pad->beforeStart = [&](std::int32_t endpoint) {
        if (endpoint != 2) return;
        ASSERT_TRUE(device->WaitForEndpointOne());
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    std::int32_t count = 4096;
    {
        const auto data = Pattern(4096);
        EXPECT_EQ(pad->WriteToTr(0, data, count), 255);
    }
    if (device->WriteReturned()) {
        ADD_FAILURE() << "a writer was still running when the write returned";
        // Before its next report it reads the freed data, which ASan reports.
        device->WaitForAReportAfterTheReturn();
    }
    const auto lines = logger->Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::u16string& line) {
        return line.find(u"TMyThread.Execute> exception caught: Resource temporarily unavailable") != line.npos;
    }));

    std::set<std::int32_t> started;
    pad->beforeStart = [&](std::int32_t endpoint) { started.insert(endpoint); };
    const auto data = Pattern(4096);
    EXPECT_EQ(pad->WriteToTr(0, data, count), 0);
    EXPECT_EQ(started, (std::set<std::int32_t>{1, 2}));
}

TEST(BufferWriterData, ChunksAreHandedOutOnceAndClipped)
{
    const auto data = Pattern(10);
    TBufferWriterData source(0, data, 25);
    std::vector<std::uint8_t> buffer(8, 0);
    std::int32_t offset = -1, count = -1;
    source.GetChunk(buffer, offset, count, 2, 4);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(buffer[2], data[0]);
    source.GetChunk(buffer, offset, count, 6, 4); // only 2 fit the buffer
    EXPECT_EQ(offset, 4);
    EXPECT_EQ(count, 2);
    source.GetChunk(buffer, offset, count, 0, 100);
    EXPECT_EQ(offset, 6);
    EXPECT_EQ(count, 4); // the data ends at 10, not at 25
    source.GetChunk(buffer, offset, count, 0, 100);
    EXPECT_EQ(count, 0);
}

} // namespace
