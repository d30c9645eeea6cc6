// Arrival, removal and data callbacks on the library's own thread, and the
// control functions that add and remove pads.

#include "SimTestLibrary.h"

#include <atomic>
#include <mutex>
#include <thread>

using namespace qelsim::test;

namespace {

// What the callbacks saw; every callback records its thread.
struct Recorder {
    // Guards the vectors below, which the library's thread fills. Most tests read them without it,
    // because the library's calls return only after their callbacks have run.
    std::mutex mutex;
    std::vector<std::pair<char, uint32_t>> events; // 'a'rrived, 'r'emoved, 'd'ata
    std::vector<std::vector<uint8_t>> data;
    std::vector<std::thread::id> threads;
    // Filled by the arrival callback, which calls back into the library.
    std::vector<uint32_t> endpointCounts;
    // Must be set before Arrived is registered, which uses it without a check.
    Library* lib = nullptr;

    void Add(char kind, uint32_t device)
    {
        std::lock_guard lock(mutex);
        events.emplace_back(kind, device);
        threads.push_back(std::this_thread::get_id());
    }

    static void Arrived(void* user, uint32_t device)
    {
        auto* self = static_cast<Recorder*>(user);
        uint32_t count = 0;
        // Calling the library from inside the callback would deadlock if the simulator still held
        // its mutex here.
        self->lib->GetEndPointCount(device, &count);
        self->Add('a', device);
        // Add has released the mutex by now. It is not recursive, so holding it around the call to
        // Add would block for ever.
        std::lock_guard lock(self->mutex);
        self->endpointCounts.push_back(count);
    }
    static void Removed(void* user, uint32_t device) { static_cast<Recorder*>(user)->Add('r', device); }
    static void Data(void* user, uint32_t device, uint32_t endpoint, const uint8_t* bytes, uint32_t length)
    {
        auto* self = static_cast<Recorder*>(user);
        // Device and endpoint share one number: endpoint 1 of pad 3 is recorded as 301.
        self->Add('d', device * 100 + endpoint);
        std::lock_guard lock(self->mutex);
        // The bytes are copied, so later checks do not depend on the library's buffer outlasting
        // the callback.
        self->data.emplace_back(bytes, bytes + length);
    }
};

} // namespace

class SimCallbacks : public SimTest {
protected:
    void SetUp() override
    {
        // The base goes first because it resets and initialises the library. The handlers are
        // registered afterwards, so the arrival of the default pad is not recorded.
        SimTest::SetUp();
        recorder.lib = &Lib();
        ASSERT_EQ(Lib().SetOnDeviceArrivedHandler(&recorder, &Recorder::Arrived), 0u);
        ASSERT_EQ(Lib().SetOnDeviceRemovedHandler(&recorder, &Recorder::Removed), 0u);
    }

    // Destroyed after TearDown, whose Deinitialize has by then made the library forget the
    // pointers to it.
    Recorder recorder;
};

TEST_F(SimCallbacks, ArrivalsAndRemovalsComeOnTheLibrarysThreadBeforeTheCallReturns)
{
    uint32_t second = Lib().qelsim_add_pad(nullptr);
    ASSERT_NE(second, 0u);
    ASSERT_EQ(Lib().qelsim_remove_pad(pad), 0);
    ASSERT_EQ(Lib().TriggerOnDeviceArrivedEvents(), 0u);
    using E = std::vector<std::pair<char, uint32_t>>;
    // Adding gives the first arrival and removing the default pad the removal. The trigger then
    // reports just the pads still present, which leaves the second one.
    EXPECT_EQ(recorder.events, (E{{'a', second}, {'r', pad}, {'a', second}}));
    for (auto id : recorder.threads)
        EXPECT_NE(id, std::this_thread::get_id());
    // One entry for each of the two arrivals; a default pad has two endpoints.
    EXPECT_EQ(recorder.endpointCounts, (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(Lib().qelsim_pad_count(), 1u);
    EXPECT_EQ(Lib().qelsim_pad_handle(0), second);
    EXPECT_EQ(Lib().qelsim_pad_handle(1), 0u);

    qelsim_identity id;
    Lib().qelsim_default_identity(&id);
    // An identity without endpoints is refused, which shows as handle 0.
    id.endpoint_count = 0;
    EXPECT_EQ(Lib().qelsim_add_pad(&id), 0u);
}

TEST_F(SimCallbacks, ResetReportsEveryRemovalThenEveryArrival)
{
    uint32_t second = Lib().qelsim_add_pad(nullptr);
    // Drops the arrival of the second pad, so that the four events checked below come from the
    // reset alone.
    recorder.events.clear();
    ASSERT_EQ(Lib().qelsim_reset(2), 0);
    ASSERT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[0], std::make_pair('r', pad));
    EXPECT_EQ(recorder.events[1], std::make_pair('r', second));
    EXPECT_EQ(recorder.events[2], std::make_pair('a', Lib().qelsim_pad_handle(0)));
    EXPECT_EQ(recorder.events[3], std::make_pair('a', Lib().qelsim_pad_handle(1)));
    EXPECT_GT(Lib().qelsim_pad_handle(0), second); // handles are never reused
    // One more than the 16 pads allowed; the call is refused.
    EXPECT_EQ(Lib().qelsim_reset(17), -1);
}

TEST_F(SimCallbacks, RemovedHandlersAreNotCalledAndNothingArrivesUninitialised)
{
    // A null callback clears the handler, so the pad added next arrives unseen while the removal
    // handler stays registered.
    ASSERT_EQ(Lib().SetOnDeviceArrivedHandler(nullptr, nullptr), 0u);
    Lib().qelsim_add_pad(nullptr);
    EXPECT_TRUE(recorder.events.empty());

    ASSERT_EQ(Lib().Deinitialize(), 0u);
    // The control functions work on an uninitialised library, so the pad does go away here; only
    // the report is missing.
    Lib().qelsim_remove_pad(pad);
    EXPECT_TRUE(recorder.events.empty()); // Deinitialize forgot the removal handler
    EXPECT_EQ(Code(Lib().TriggerOnDeviceArrivedEvents()), uint32_t(QELPCEC_NOT_INITIALIZED));
    EXPECT_EQ(Code(Lib().SetOnDeviceArrivedHandler(nullptr, nullptr)), uint32_t(QELPCEC_NOT_INITIALIZED));
    ASSERT_EQ(Lib().Initialize(), 0u);
}

TEST_F(SimCallbacks, DataGoesToTheCallbackWhileReceivingIsEnabled)
{
    uint8_t packet[3] = {1, 2, 3};
    ASSERT_EQ(Lib().SetOnDataReceivedHandler(pad, 1, &recorder, &Recorder::Data), 0u);
    // A registered handler is not enough: with receiving off, the packet waits in the queue and
    // can be counted there.
    ASSERT_EQ(Lib().qelsim_inject_data(pad, 1, packet, 3), 0);
    EXPECT_TRUE(recorder.data.empty()); // receiving is off: queued
    uint32_t available = 0;
    Lib().GetDataPacketsAvailable(pad, 1, &available);
    EXPECT_EQ(available, 1u);

    ASSERT_EQ(Lib().SetDataReceivingEnabled(pad, 1, 1), 0u);
    // Handler and receiving are both in place now, so this packet goes straight to the callback
    // and does not join the queue.
    ASSERT_EQ(Lib().qelsim_inject_data(pad, 1, packet, 3), 0);
    ASSERT_EQ(recorder.data.size(), 1u);
    EXPECT_EQ(recorder.data[0], std::vector<uint8_t>(packet, packet + 3));
    EXPECT_EQ(recorder.events.back(), std::make_pair('d', pad * 100 + 1));
    EXPECT_NE(recorder.threads.back(), std::this_thread::get_id());
    Lib().GetDataPacketsAvailable(pad, 1, &available);
    EXPECT_EQ(available, 1u); // the earlier one stays queued

    ASSERT_EQ(Lib().SetOnDataReceivedHandler(pad, 1, nullptr, nullptr), 0u);
    // Receiving is still enabled, but without a handler the recorder keeps its single packet.
    ASSERT_EQ(Lib().qelsim_inject_data(pad, 1, packet, 3), 0);
    EXPECT_EQ(recorder.data.size(), 1u);

    // Deinitialize forgets data callbacks: nothing may call into freed objects.
    ASSERT_EQ(Lib().SetOnDataReceivedHandler(pad, 0, &recorder, &Recorder::Data), 0u);
    ASSERT_EQ(Lib().SetDataReceivingEnabled(pad, 0, 1), 0u);
    ASSERT_EQ(Lib().Deinitialize(), 0u);
    ASSERT_EQ(Lib().Initialize(), 0u);
    // Endpoint 0 had a handler and receiving enabled before Deinitialize. The recorder must still
    // hold one packet, although the library is initialised again and the pad is the same.
    ASSERT_EQ(Lib().qelsim_inject_data(pad, 0, packet, 3), 0);
    EXPECT_EQ(recorder.data.size(), 1u);
    // The pad has endpoints 0 and 1, so 2 is the first number out of range.
    EXPECT_EQ(Code(Lib().SetOnDataReceivedHandler(pad, 2, &recorder, &Recorder::Data)),
              uint32_t(QELPCEC_INVALID_ENDPOINT));
}

// Several threads use the library while pads come and go; run under the
// thread sanitizer this shows the locking, here it shows nothing breaks.
TEST_F(SimCallbacks, ConcurrentUseWhilePadsComeAndGo)
{
    // Without the arrival handler only removals are recorded, which makes the final count exact.
    ASSERT_EQ(Lib().SetOnDeviceArrivedHandler(nullptr, nullptr), 0u);
    std::atomic<bool> stop{false};
    std::atomic<int> transactions{0};
    auto user = [&](uint32_t endpoint) {
        while (!stop) {
            // The main thread may remove this pad at any moment, so the calls below may fail.
            // Their answers decide what to do next and are not asserted.
            uint32_t device = Lib().qelsim_pad_handle(0);
            std::array<uint8_t, 65> report{};
            report[1] = 200;
            uint32_t reply = 0;
            if (Lib().SetFeature(device, endpoint, report.data(), 65, &reply) == 0 &&
                Lib().GetFeature(device, endpoint, report.data(), 65, &reply) == 0)
                ++transactions;
            // Component 0, length bytes 0 and 0 for one payload byte, then the payload 16.
            uint8_t message[4] = {0, 0, 0, 16};
            if (Lib().SendSspMessage(device, endpoint, message, 4) == 0) {
                uint8_t buffer[1024];
                uint32_t length = 0;
                // The wait is limited to 50 ms, so a missing answer cannot keep the thread from
                // seeing the stop flag for long.
                Lib().ReceiveSspMessage(device, endpoint, buffer, 1024, 50, &length);
            }
            Lib().qelsim_inject_data(device, endpoint, message, 4);
        }
    };
    std::thread a(user, 0), b(user, 1);
    for (int i = 0; i < 50; ++i) {
        // Adding before removing keeps at least one pad present, so handle 0 never stands for the
        // first pad. The count goes from 1 to 2 and back in each round, and the oldest pad is the
        // one that leaves.
        uint32_t added = Lib().qelsim_add_pad(nullptr);
        Lib().qelsim_remove_pad(Lib().qelsim_pad_handle(0));
        ASSERT_NE(added, 0u);
        ASSERT_EQ(Lib().TriggerOnDeviceArrivedEvents(), 0u);
    }
    stop = true;
    // Both threads use this function's locals by reference, so they must end before it returns,
    // and before the counts are checked.
    a.join();
    b.join();
    EXPECT_EQ(Lib().qelsim_pad_count(), 1u);
    EXPECT_EQ(recorder.events.size(), 50u); // the removals
}
