/*
 * Drives TQelPadCom and TQelPadComHidDevice against a simulator library instead of a real pad.
 * PadSimulator is the control side: it scripts failures, queues messages, injects data, adds and
 * removes pads, and logs what reached them. Each test starts from a fresh simulator with one pad,
 * makes its own binding and checks what that binding returns, raises or logs. Some tests also
 * compare with the simulator's log, so both ends of a call are covered.
 */
#include "padcom/QelPadCom.h"
#include "padcom/QelPadComHidDevice.h"

#include "base/QelException.h"
#include "base/Text.h"
#include "testing/CaptureLogger.h"
#include "testing/PadSimulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace kestrun;
using kestrun::testing::PadSimulator;
using kestrun::testing::SimulatorPath;

namespace {

// The four fields of an EQelException, copied so that a test can compare them after the exception
// itself is gone.
struct QelInfo {
    std::u16string type;
    std::uint32_t code;
    std::u16string name;
    std::u16string message;
};

// Runs f and returns the fields of the EQelException it raises. Any other exception type passes
// through and fails the test in gtest.
template <class F>
QelInfo QelFailure(F&& f)
{
    try {
        f();
    } catch (const EQelException& e) {
        return {e.ExceptionType(), e.ExceptionCode(), e.ExceptionName(), e.ExceptionMessage()};
    }
    // Not fatal: the test goes on with empty texts and code 0, so the comparisons that follow fail
    // as well.
    ADD_FAILURE() << "no EQelException";
    return {};
}

// Runs f and returns the message of a plain Exception. Handlers are tried in order, so the
// EQelException one has to stay first to tell the two kinds apart.
template <class F>
std::u16string PlainFailure(F&& f)
{
    try {
        f();
    } catch (const EQelException&) {
        ADD_FAILURE() << "an EQelException";
    } catch (const Exception& e) {
        return e.Message();
    }
    // Also reached after the EQelException handler; the caller then sees a wrong text beside the
    // recorded failure.
    return u"(nothing raised)";
}

class QelPadComBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scripts are cleared before and after each test, so one left over by a test that stopped
        // early cannot fail calls in the next.
        sim.qelsim_clear_scripts(0);
        // A fatal failure here makes gtest skip the test body, so no test runs with a stale pad
        // handle.
        ASSERT_EQ(sim.qelsim_reset(1), 0);
        pad = sim.qelsim_pad_handle(0);
    }
    void TearDown() override { sim.qelsim_clear_scripts(0); }

    // The constructor loads the library and initialises it, so a failure of either comes out of
    // this call.
    std::unique_ptr<TQelPadCom> Bind(TLoggingCallBackProcedure log = nullptr)
    {
        return std::make_unique<TQelPadCom>(std::move(log), SimulatorPath());
    }

    // Bindings are locals of the test bodies, so they are gone before TearDown runs and before
    // this member is destroyed.
    PadSimulator sim;
    std::uint32_t pad = 0;
};

} // namespace

TEST_F(QelPadComBinding, MissingLibraryFile)
{
    EXPECT_EQ(PlainFailure([] { TQelPadCom binding(nullptr, u"/nonexistent/libqelPadCom.so"); }),
              u"dll not found: /nonexistent/libqelPadCom.so");
    // EndsStr takes the ending first and the text to search second.
    EXPECT_TRUE(EndsStr(u"/libqelPadCom.so", TQelPadCom::DefaultDllName()));
}

TEST_F(QelPadComBinding, MissingFunctionNamesItAndTheFile)
{
    std::u16string variant = SimulatorPath("libqelPadComWithoutSetFeature.so");
    // The whole text is compared, so the message has to name the first function that could not be
    // found and the path exactly as given.
    EXPECT_EQ(PlainFailure([&] { TQelPadCom binding(nullptr, variant); }),
              u"function \"SetFeature\" not found: in \"" + variant + u"\"");

    // Load on an existing binding keeps what was bound before the gap.
    TQelPadCom binding(nullptr, u"");
    // An empty path makes a binding without loading anything; Load can then be called separately.
    EXPECT_FALSE(binding.IsDllLoaded());
    EXPECT_THROW(binding.Load(nullptr, variant), Exception);
    // Load raised, yet the library stays loaded and needs the Unload below.
    EXPECT_TRUE(binding.IsDllLoaded());
    // GetFeature was still unbound when Load stopped at SetFeature, so the call raises instead of
    // reaching the library.
    QelInfo e = QelFailure([&] { binding.GetFeature(pad, 0, nullptr, 0); });
    EXPECT_EQ(e.type, u"QelPadComException");
    EXPECT_EQ(e.code, 1u);
    // Names are built as the error's name followed by its number in square brackets.
    EXPECT_EQ(e.name, u"QELPCEC_DLL_NOT_LOADED[1]");
    EXPECT_EQ(e.message, u"function not found:GetFeature");
    binding.Unload();
    EXPECT_FALSE(binding.IsDllLoaded());
}

TEST_F(QelPadComBinding, UnloadedEntriesRaiseTheirName)
{
    auto binding = Bind();
    binding->Unload();
    EXPECT_EQ(QelFailure([&] { binding->GetDeviceCount(); }).message, u"function not found:GetDeviceCount");
    // The expected text has a small c in "callBack" where the method has a capital one; the
    // comparison is exact.
    EXPECT_EQ(QelFailure([&] { binding->RegisterLoggingCallBackProcedure(nullptr); }).message,
              u"function not found:RegisterLoggingcallBackProcedure");
}

TEST_F(QelPadComBinding, HandlesBecomeQelExceptions)
{
    auto binding = Bind();
    EXPECT_EQ(binding->GetDeviceCount(), 1u);
    // No pad has this handle, so the library reports an error, which the binding turns into an
    // exception by querying type, code and message.
    QelInfo e = QelFailure([&] { binding->GetVendorId(pad + 1000); });
    EXPECT_EQ(e.type, u"QelPadComException");
    EXPECT_EQ(e.code, 3u);
    EXPECT_EQ(e.name, u"QELPCEC_DEVICE_NOT_FOUND[3]");
    EXPECT_EQ(e.message, u"no device " + UIntToStr(pad + 1000));

    // When the queries fail themselves: empty texts and all bits set.
    sim.qelsim_fail_function(0, "GetExceptionType", 8, 1);
    sim.qelsim_fail_function(0, "GetExceptionCode", 8, 1);
    e = QelFailure([&] { binding->GetVendorId(pad + 1000); });
    EXPECT_EQ(e.type, u"");
    EXPECT_EQ(e.code, 0xFFFFFFFFu);
    // The name still carries 3 although the code query failed, so its number does not come from
    // that query.
    EXPECT_EQ(e.name, u"QELPCEC_DEVICE_NOT_FOUND[3]");
}

TEST_F(QelPadComBinding, InitialisationFailure)
{
    // Has to be scripted before Bind, because the constructor is what calls Initialize.
    sim.qelsim_fail_function(0, "Initialize", 8, 1);
    QelInfo e = QelFailure([&] { Bind(); });
    EXPECT_EQ(e.type, u"QelException");
    EXPECT_EQ(e.code, 0xFFFFFFFFu);
    EXPECT_EQ(e.name, u"InitializeException");
    EXPECT_EQ(e.message, u"Initialization failed!");
}

TEST_F(QelPadComBinding, TextsAndNumbers)
{
    auto binding = Bind();
    EXPECT_EQ(binding->SayHello(u"pad"), u"Hello pad");
    EXPECT_EQ(binding->GetVendorName(pad), u"QEL Simulated Devices");
    EXPECT_EQ(binding->GetProductName(pad, 1), u"signpad simulator");
    EXPECT_EQ(binding->GetEndPointCount(pad), 2u);
    // USB writes its version as binary-coded decimal, so 0x200 is 2.0.
    EXPECT_EQ(binding->GetUsbVersion(pad), 0x200u);
    EXPECT_EQ(binding->TranslateErrorCode(3), u"QELPCEC_DEVICE_NOT_FOUND");
    EXPECT_TRUE(binding->IsSingleInstance());
    EXPECT_EQ(binding->EnumerateDevicesStart(), 1u);
    EXPECT_EQ(binding->EnumerateDevicesNext(), pad);

    // A text longer than the offered buffer reads as empty.
    qelsim_identity id;
    // Fills in the whole identity first, so that only the serial number differs from the default.
    sim.qelsim_default_identity(&id);
    std::string longSerial(1100, 'S');
    // id only borrows these characters, so longSerial must stay alive and unchanged until the
    // identity has been set.
    id.serial = longSerial.c_str();
    ASSERT_EQ(sim.qelsim_set_identity(pad, &id), 0);
    EXPECT_EQ(binding->GetSerialNumber(pad), u"");
}

TEST_F(QelPadComBinding, ReceiveSspMessageAnswers)
{
    // Declared before the binding, and so destroyed after it, because the logging callback writes
    // here.
    std::vector<std::u16string> local;
    auto binding = Bind();
    binding->RegisterLocalLoggingCallBackProcedure([&](std::u16string_view t) { local.emplace_back(t); });

    // With an empty queue and no time to wait the call does not raise; it returns an invalid
    // header and logs one line.
    EXPECT_FALSE(binding->ReceiveSspMessage(pad, 0, 0).Header.IsValid);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0], u"ReceiveSspMessage: no message received!\r\n");

    // One message larger than the receive buffer. The next receive below gets the 4-byte message,
    // so this one does not stay at the head of the queue.
    std::vector<std::uint8_t> big(1025, 0);
    ASSERT_EQ(sim.qelsim_queue_message(pad, 0, big.data(), 1025), 0);
    TSspMessage m = binding->ReceiveSspMessage(pad, 0, 1000);
    EXPECT_FALSE(m.Header.IsValid);
    EXPECT_EQ(local.back(), u"ReceiveSspMessage: buffer too small!\r\n");

    // A header announcing more payload than came is no message.
    std::vector<std::uint8_t> truncated{0x05, 0x01, 0x00, 0xAA};
    ASSERT_EQ(sim.qelsim_queue_message(pad, 0, truncated.data(), 4), 0);
    m = binding->ReceiveSspMessage(pad, 0, 1000);
    EXPECT_FALSE(m.Header.IsValid);
    EXPECT_TRUE(m.Payload.empty());
    EXPECT_EQ(local.back(), u"ReceiveSspMessage: invalid message received! length: 4\r\n");

    TSspMessage request;
    // InitialiseSspMessage returns the payload for writing; its one byte is the command, which the
    // simulator repeats at the start of its answer.
    request.InitialiseSspMessage(1, 1)[0] = 16;
    binding->SendSspMessage(pad, 0, request);
    m = binding->ReceiveSspMessage(pad, 0, 1000);
    ASSERT_TRUE(m.IsValid());
    EXPECT_EQ(m.Payload, (std::vector<std::uint8_t>{16, 1, 0}));
    // Compares the bytes the pad got with the generated message, header included.
    EXPECT_EQ(sim.Log(pad).back().data, request.Generate());
}

TEST_F(QelPadComBinding, CallbacksReachTheirMethods)
{
    // Guards logged between the callback and the checks at the end.
    std::mutex mutex;
    std::vector<std::u16string> logged;
    auto binding = Bind([&](std::u16string_view text) {
        std::lock_guard lock(mutex);
        logged.emplace_back(text);
    });
    std::vector<std::uint32_t> arrived, removed;
    binding->SetOnDeviceArrivedHandler([&](std::uint32_t d) { arrived.push_back(d); });
    binding->SetOnDeviceRemovedHandler([&](std::uint32_t d) { removed.push_back(d); });
    // Reports the pads already present, so the handler sees the first pad although it was there
    // before the handler was set.
    binding->TriggerOnDeviceArrivedEvents();
    EXPECT_EQ(arrived, std::vector<std::uint32_t>{pad});
    std::uint32_t second = sim.qelsim_add_pad(nullptr);
    // Arrival and removal are checked without waiting, so both handlers must have run by the time
    // the simulator calls return.
    sim.qelsim_remove_pad(second);
    EXPECT_EQ(arrived, (std::vector<std::uint32_t>{pad, second}));
    EXPECT_EQ(removed, std::vector<std::uint32_t>{second});

    binding->LogDeviceStatistics(pad);
    // Held to the end of the test. The mutex is not recursive, so nothing below may reach the
    // logging callback on this thread.
    std::lock_guard lock(mutex);
    ASSERT_EQ(logged.size(), 5u);
    EXPECT_TRUE(StartsStr(u"\r\n[qelPadCom] device ", logged[0]));

    // Only the latest data handler of an endpoint is called.
    std::vector<int> calls;
    binding->SetOnDataReceivedHandler(pad, 0, [&](auto, auto, auto, auto) { calls.push_back(1); });
    binding->SetOnDataReceivedHandler(pad, 0, [&](auto, auto, auto, auto) { calls.push_back(2); });
    binding->SetDataReceivingEnabled(pad, 0, true);
    std::uint8_t b = 7;
    sim.qelsim_inject_data(pad, 0, &b, 1);
    EXPECT_EQ(calls, std::vector<int>{2});
    // The handler refers to calls, which is destroyed before the binding, so it is withdrawn
    // first.
    binding->SetOnDataReceivedHandler(pad, 0, nullptr);
}

TEST_F(QelPadComBinding, OnlyTheLastBindingDeinitialisesTheLibrary)
{
    auto first = Bind();
    auto second = Bind();
    first.reset();
    // The library is shared by both bindings, so the end of the first must leave it usable for the
    // second.
    EXPECT_TRUE(second->IsInitialized());
    EXPECT_EQ(second->GetDeviceCount(), 1u);
    second.reset();
    TQelPadCom probe(nullptr, u"");
    // With no binding left, a Load on an empty one has to bring the library up again, as the
    // constructor with a path does.
    probe.Load(nullptr, SimulatorPath());
    EXPECT_TRUE(probe.IsInitialized());
}

TEST_F(QelPadComBinding, HidDeviceEndpointsAndRangeTest)
{
    // Ownership moves from the unique_ptr to the shared pointer that the device takes; release
    // keeps it from being deleted twice.
    auto binding = TSmartPointer<TQelPadCom>(Bind().release());
    auto logger = MakeSmart<TCaptureLogger>();
    {
        TQelPadComHidDevice device(logger, pad, binding);
        EXPECT_EQ(device.DeviceCount(), 2);
        EXPECT_EQ(device.DataEvents().size(), 2u);
        // Two endpoints give the ids 0 and 1, so 3 is refused with the highest valid id in the
        // text.
        EXPECT_EQ(PlainFailure([&] { device.SetDataReceivingEnabled(true, 3); }),
                  u"deviceId: 3 not supported by the device max deviceId: 1");

        device.SetDefaultDeviceId(1);
        TBytes report(65);
        report[1] = 200;
        // -1 stands for the default endpoint, set to 1 above; the simulator's log confirms where
        // the report went.
        EXPECT_TRUE(device.SetFeature(report, -1));
        EXPECT_EQ(sim.Log(pad).back().endpoint, 1u);
        EXPECT_EQ(device.GetProductId(-1), 0x2002u);

        std::vector<std::uint16_t> sizes;
        device.SetOnDataReceivedHandler(
            [&](AHidDevice* d, std::int32_t e, std::uint8_t id, const std::uint8_t*, std::uint16_t n) {
                EXPECT_EQ(d, &device);
                // Registered with -1, but the handler is told the endpoint actually used.
                EXPECT_EQ(e, 1);
                EXPECT_EQ(id, 0);
                sizes.push_back(n);
            },
            -1);
        device.SetDataReceivingEnabled(true, 1);
        std::uint8_t data[3] = {1, 2, 3};
        sim.qelsim_inject_data(pad, 1, data, 3);
        EXPECT_EQ(sizes, std::vector<std::uint16_t>{3});
    }
    // The device withdrew its registration: data now waits in the queue.
    std::uint8_t data[3] = {1, 2, 3};
    sim.qelsim_inject_data(pad, 1, data, 3);
    // The binding is still held here after the device is gone, so the queue can be read through
    // it.
    EXPECT_EQ(binding->GetDataPacketsAvailable(pad, 1), 1u);
    // Read only after the inner scope, because the last line is written when the device is
    // destroyed.
    auto lines = logger->Lines();
    EXPECT_EQ(lines.front(), u"start: p_deviceHandle = " + UIntToStr(pad));
    EXPECT_EQ(lines.back(), u"end: m_deviceHandle = " + UIntToStr(pad));
}
