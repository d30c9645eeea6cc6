/*
 * Binds the library's exports as typed function members and builds a gtest fixture on them. The
 * tests of a process share one loaded library object, so SetUp and TearDown bring its state back
 * to a single default pad instead of loading it again. SetUp stores that pad's handle, which the
 * request, report and message helpers use for their calls. Most helpers check the library's answer
 * themselves, so that a test only has to compare the data.
 */
#pragma once
// Test helper: the simulator's control functions (SimControlLibrary.h) and
// the pad library's own functions from one dlopen of libqelPadCom.so, as the
// pad library's users load it, and a fixture with a fresh library per test.

#include "SimControlLibrary.h"
#include "qelPadCom.h"

namespace qelsim::test {

class Library : public ControlLibrary {
public:
    using ControlLibrary::ControlLibrary;

// The pointer type comes from the declaration in qelPadCom.h, so a signature changed there changes
// the member too. The leading :: is needed because the member has the same name as the function.
// SayHello becomes a member initialised with Get<decltype(&::SayHello)>("SayHello").
#define QELSIM_TEST_BIND(name) decltype(&::name) name = Get<decltype(&::name)>(#name)
    QELSIM_TEST_BIND(Initialize);
    QELSIM_TEST_BIND(Deinitialize);
    QELSIM_TEST_BIND(IsInitialized);
    QELSIM_TEST_BIND(IsSingleInstance);
    QELSIM_TEST_BIND(GetExceptionType);
    QELSIM_TEST_BIND(GetExceptionCode);
    QELSIM_TEST_BIND(GetExceptionName);
    QELSIM_TEST_BIND(GetExceptionMessage);
    QELSIM_TEST_BIND(RegisterLoggingCallBackProcedure);
    QELSIM_TEST_BIND(SayHello);
    QELSIM_TEST_BIND(GetDeviceCount);
    QELSIM_TEST_BIND(EnumerateDevicesStart);
    QELSIM_TEST_BIND(EnumerateDevicesNext);
    QELSIM_TEST_BIND(GetSerialNumber);
    QELSIM_TEST_BIND(GetProductId);
    QELSIM_TEST_BIND(GetProductName);
    QELSIM_TEST_BIND(GetVendorId);
    QELSIM_TEST_BIND(GetVendorName);
    QELSIM_TEST_BIND(GetUsbVersion);
    QELSIM_TEST_BIND(SetUsedTransportProtocol);
    QELSIM_TEST_BIND(GetUsedTransportProtocol);
    QELSIM_TEST_BIND(GetBytesToSend);
    QELSIM_TEST_BIND(GetEndPointCount);
    QELSIM_TEST_BIND(SetFeature);
    QELSIM_TEST_BIND(GetFeature);
    QELSIM_TEST_BIND(WriteFile);
    QELSIM_TEST_BIND(ReadFile);
    QELSIM_TEST_BIND(WriteFileBuffer);
    QELSIM_TEST_BIND(ReadFileBuffer);
    QELSIM_TEST_BIND(SendSspMessage);
    QELSIM_TEST_BIND(ReceiveSspMessage);
    QELSIM_TEST_BIND(AddComDevice);
    QELSIM_TEST_BIND(SetOnDataReceivedHandler);
    QELSIM_TEST_BIND(SetDataReceivingEnabled);
    QELSIM_TEST_BIND(GetDataPacketsAvailable);
    QELSIM_TEST_BIND(FlushDataPackets);
    QELSIM_TEST_BIND(SetOnDeviceArrivedHandler);
    QELSIM_TEST_BIND(SetOnDeviceRemovedHandler);
    QELSIM_TEST_BIND(TriggerOnDeviceArrivedEvents);
    QELSIM_TEST_BIND(TranslateErrorCode);
    QELSIM_TEST_BIND(LogDeviceStatistics);
#undef QELSIM_TEST_BIND
};

} // namespace qelsim::test

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qelsim::test {

// A protocol message as the pad receives or sends it: component, payload
// length - 1 (16 bits), payload.
inline std::vector<uint8_t> Ssp(uint8_t component, const std::vector<uint8_t>& payload)
{
    // The length goes low byte first: 300 payload bytes give 299, which is 0x012B, so 0x2B and
    // then 0x01. The payload must not be empty, because 0 - 1 wraps to FF FF, the length of 65536
    // bytes.
    std::vector<uint8_t> m{component, static_cast<uint8_t>((payload.size() - 1) & 0xFF),
                           static_cast<uint8_t>((payload.size() - 1) >> 8)};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// What a handle's exception readers answer.
struct ExceptionInfo {
    std::u16string type;
    uint32_t code = 0;
    std::u16string name;
    std::u16string message;
};

// A fresh, initialised library with one default pad for each test.
class SimTest : public ::testing::Test {
protected:
    // Constructed at the first call and kept until the process ends; state left in it would reach
    // the next test.
    static Library& Lib()
    {
        static Library library;
        return library;
    }

    void SetUp() override
    {
        // Deinitialize comes first so that handlers left from before are forgotten and the reset
        // reports its removals to nobody. It also succeeds when the library is not initialised.
        ASSERT_EQ(Lib().Deinitialize(), 0u);
        ASSERT_EQ(Lib().qelsim_reset(1), 0);
        ASSERT_EQ(Lib().Initialize(), 0u);
        // Asked for in each test because handles keep counting up across resets, so the default
        // pad has a different one each time.
        pad = Lib().qelsim_pad_handle(0);
        ASSERT_NE(pad, 0u);
    }

    void TearDown() override
    {
        // Deinitialize keeps the logging callback, so it is taken out separately before the
        // objects of the test go away.
        Lib().RegisterLoggingCallBackProcedure(nullptr, nullptr);
        EXPECT_EQ(Lib().Deinitialize(), 0u);
        EXPECT_EQ(Lib().qelsim_reset(1), 0);
    }

    ExceptionInfo Exception(uint32_t handle)
    {
        ExceptionInfo info;
        char16_t buffer[1025] = {};
        uint32_t length = 0;
        EXPECT_EQ(Lib().GetExceptionType(handle, buffer, 1023, &length), 0u);
        // The three text readers share one buffer, so each text is copied out before the next call
        // overwrites it.
        info.type = buffer;
        EXPECT_EQ(Lib().GetExceptionCode(handle, &info.code), 0u);
        EXPECT_EQ(Lib().GetExceptionName(handle, buffer, 1023, &length), 0u);
        info.name = buffer;
        EXPECT_EQ(Lib().GetExceptionMessage(handle, buffer, 1023, &length), 0u);
        info.message = buffer;
        return info;
    }

    // The error code behind a failed call's handle (0 for success).
    uint32_t Code(uint32_t handle) { return handle == 0 ? 0 : Exception(handle).code; }

    // Byte 0 stays 0 and the command goes into byte 1; the other 63 bytes are zero until the test
    // fills them.
    std::array<uint8_t, 65> Request(uint8_t command)
    {
        std::array<uint8_t, 65> report{};
        report[1] = command;
        return report;
    }

    // One feature read; reply 0 leaves the zero report.
    std::array<uint8_t, 65> ReadFeature(uint32_t endpoint = 0, uint32_t* replyOut = nullptr)
    {
        std::array<uint8_t, 65> report{};
        uint32_t reply = 0;
        EXPECT_EQ(Lib().GetFeature(pad, endpoint, report.data(), 65, &reply), 0u);
        if (replyOut) *replyOut = reply;
        return report;
    }

    uint32_t WriteFeature(const std::array<uint8_t, 65>& report, uint32_t endpoint = 0)
    {
        uint32_t reply = 0;
        EXPECT_EQ(Lib().SetFeature(pad, endpoint, report.data(), 65, &reply), 0u);
        return reply;
    }

    // One feature transaction: the request, then one read of the answer.
    std::array<uint8_t, 65> Exchange(const std::array<uint8_t, 65>& request, uint32_t endpoint = 0)
    {
        WriteFeature(request, endpoint);
        return ReadFeature(endpoint);
    }

    uint32_t Value(const char* name)
    {
        uint32_t value = 0;
        EXPECT_EQ(Lib().qelsim_get_value(pad, name, &value), 0) << name;
        return value;
    }

    std::vector<uint8_t> Memory(uint32_t area, uint32_t address, uint32_t length)
    {
        std::vector<uint8_t> data(length);
        EXPECT_EQ(Lib().qelsim_memory_read(pad, area, address, data.data(), length), 0);
        return data;
    }

    // ASSERT_EQ needs a function returning void. A failure leaves only this helper; the calling
    // test runs on, marked as failed.
    void Send(const std::vector<uint8_t>& message, uint32_t endpoint = 0)
    {
        ASSERT_EQ(Lib().SendSspMessage(pad, endpoint, message.data(), static_cast<uint32_t>(message.size())), 0u);
    }

    // The next message of the pad, empty when none came within timeout.
    std::vector<uint8_t> Receive(uint32_t timeout = 1000, uint32_t endpoint = 0)
    {
        std::vector<uint8_t> buffer(1024);
        uint32_t length = 0;
        EXPECT_EQ(Lib().ReceiveSspMessage(pad, endpoint, buffer.data(), 1024, timeout, &length), 0u);
        // With no message the length stays 0 and the result is empty. The limit keeps a reported
        // length above 1024 from growing the buffer with zeros that were never received.
        buffer.resize(std::min<uint32_t>(length, 1024));
        return buffer;
    }

    std::vector<ControlLibrary::LogEntry> PadLog(uint32_t device) { return Lib().Log(device); }

    uint32_t pad = 0;
};

} // namespace qelsim::test
