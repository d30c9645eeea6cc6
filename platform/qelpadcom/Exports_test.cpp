// The pad library's exports, driven through dlopen as their users do.

#include "SimTestLibrary.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace qelsim::test;

namespace {

// The names looked up in both built libraries; their order means nothing. A new export has to be
// added here to be checked at all, and SetFeature is the one name the variant must not have.
const char* const kFunctions[] = {"Initialize",
                                  "Deinitialize",
                                  "IsInitialized",
                                  "IsSingleInstance",
                                  "GetExceptionType",
                                  "GetExceptionCode",
                                  "GetExceptionName",
                                  "GetExceptionMessage",
                                  "RegisterLoggingCallBackProcedure",
                                  "SayHello",
                                  "GetDeviceCount",
                                  "EnumerateDevicesStart",
                                  "EnumerateDevicesNext",
                                  "GetSerialNumber",
                                  "GetProductId",
                                  "GetProductName",
                                  "GetVendorId",
                                  "GetVendorName",
                                  "GetUsbVersion",
                                  "SetUsedTransportProtocol",
                                  "GetUsedTransportProtocol",
                                  "GetBytesToSend",
                                  "GetEndPointCount",
                                  "SetFeature",
                                  "GetFeature",
                                  "WriteFile",
                                  "ReadFile",
                                  "WriteFileBuffer",
                                  "ReadFileBuffer",
                                  "SendSspMessage",
                                  "ReceiveSspMessage",
                                  "AddComDevice",
                                  "SetOnDataReceivedHandler",
                                  "SetDataReceivingEnabled",
                                  "GetDataPacketsAvailable",
                                  "FlushDataPackets",
                                  "SetOnDeviceArrivedHandler",
                                  "SetOnDeviceRemovedHandler",
                                  "TriggerOnDeviceArrivedEvents",
                                  "TranslateErrorCode",
                                  "LogDeviceStatistics"};

// Reads up to the first zero, so what a longer earlier text left behind it does not count. The
// buffer must hold a zero somewhere, either written by the library or left from a vector filled
// with zeros.
std::u16string Text(const std::vector<char16_t>& buffer)
{
    return std::u16string(buffer.data());
}

// A private copy of the library file: loading it gives a fresh simulator
// that reads its configuration anew.
class LibraryCopy {
public:
    // The process id keeps test processes that run side by side apart, and the counter does the
    // same for the copies of one process. A distinct file is needed because dlopen returns the
    // library already loaded when it is given the same file again.
    LibraryCopy()
    {
        const char* tmp = std::getenv("TMPDIR");
        m_path = std::filesystem::path(tmp ? tmp : "/tmp") /
                 ("libqelPadCom-copy-" + std::to_string(getpid()) + "-" + std::to_string(s_counter++) + ".so");
        std::filesystem::copy_file(LibraryPath(), m_path, std::filesystem::copy_options::overwrite_existing);
    }
    ~LibraryCopy() { std::filesystem::remove(m_path); }
    std::string Path() const { return m_path.string(); }

private:
    static inline int s_counter = 0;
    std::filesystem::path m_path;
};

} // namespace

TEST(SimLibrary, ExportsEveryFunctionAndTheVariantLacksSetFeature)
{
    Library full;
    // RTLD_NOW makes an unresolved symbol fail here rather than at the first call, and RTLD_LOCAL
    // keeps the variant's names from resolving references of libraries loaded later.
    void* variant = dlopen(LibraryPath("libqelPadComWithoutSetFeature.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(variant, nullptr);
    for (const char* name : kFunctions) {
        EXPECT_NE(full.Find(name), nullptr) << name;
        if (std::string(name) != "SetFeature") {
            EXPECT_NE(dlsym(variant, name), nullptr) << name;
        }
    }
    EXPECT_EQ(dlsym(variant, "SetFeature"), nullptr);
    dlclose(variant);
    // Our internals stay hidden.
    EXPECT_EQ(full.Find("_ZN6qelsim9Simulator8InstanceEv"), nullptr);
}

// Each row sets the variable before a new copy is loaded, since a simulator already running would
// keep its first count. 0, 3 and 16 are taken as given, while 17, "two" and "-1" fall back to 1,
// the count for an unset variable.
TEST(SimLibrary, PadCountComesFromTheEnvironmentAtFirstUse)
{
    struct Case {
        const char* value;
        uint32_t want;
    } cases[] = {{nullptr, 1}, {"3", 3}, {"0", 0}, {"16", 16}, {"17", 1}, {"two", 1}, {"-1", 1}};
    for (const auto& c : cases) {
        if (c.value) setenv("QELPADCOM_SIM_PADS", c.value, 1);
        else unsetenv("QELPADCOM_SIM_PADS");
        // Declared before lib and therefore destroyed after it, so the file exists for as long as
        // the Library object does.
        LibraryCopy copy;
        Library lib(copy.Path());
        ASSERT_EQ(lib.Initialize(), 0u);
        // No row expects 99, so a count that was not written shows up as a mismatch.
        uint32_t count = 99;
        EXPECT_EQ(lib.GetDeviceCount(&count), 0u);
        EXPECT_EQ(count, c.want) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(lib.Deinitialize(), 0u);
    }
    unsetenv("QELPADCOM_SIM_PADS");
}

// The tests below count on the fixture handing over an initialised library with one pad, whose
// handle is in pad: EnumerationAndDeviceCount adds one more and expects two.
class SimExports : public SimTest {};

// Takes the library down midway, so it has to initialise it again before it ends. The failing call
// in between also shows that exceptions can be read while the library is not initialised.
TEST_F(SimExports, InitializeStateAndCallsBeforeIt)
{
    EXPECT_EQ(Lib().IsInitialized(), 1);
    EXPECT_EQ(Lib().Initialize(), 0u); // a second call does nothing
    // One call is enough although Initialize ran twice: the calls are not counted. A further
    // Deinitialize below succeeds as well.
    EXPECT_EQ(Lib().Deinitialize(), 0u);
    EXPECT_EQ(Lib().IsInitialized(), 0);
    EXPECT_EQ(Lib().Deinitialize(), 0u);

    uint32_t count = 77;
    uint32_t handle = Lib().GetEndPointCount(pad, &count);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(count, 77u); // out-parameters stay untouched on failure
    ExceptionInfo e = Exception(handle);
    EXPECT_EQ(e.type, u"QelPadComException");
    EXPECT_EQ(e.code, uint32_t(QELPCEC_NOT_INITIALIZED));
    EXPECT_EQ(e.name, u"QELPCEC_NOT_INITIALIZED[2]");
    EXPECT_EQ(e.message, u"the library is not initialized");

    uint32_t reply = 0;
    EXPECT_EQ(Lib().IsSingleInstance(&reply), 0u); // needs no initialisation
    EXPECT_EQ(reply, 1u);
    ASSERT_EQ(Lib().Initialize(), 0u);
}

// A reader that fails returns a new exception handle of its own, so Code() here reads the reader's
// failure and not the failure it was asked about.
TEST_F(SimExports, ExceptionReadersFailForUnknownHandlesAndNullBuffers)
{
    char16_t buffer[16];
    uint32_t length = 0;
    uint32_t handle = Lib().GetExceptionMessage(0xABCDEF, buffer, 16, &length);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(Code(handle), uint32_t(QELPCEC_UNKNOWN_HANDLE));

    uint32_t failed = Lib().GetVendorId(pad, nullptr);
    ASSERT_NE(failed, 0u);
    EXPECT_EQ(Exception(failed).message, u"null pointer: id");
    EXPECT_EQ(Code(Lib().GetExceptionName(failed, nullptr, 10, &length)), uint32_t(QELPCEC_INVALID_PARAMETER));
    EXPECT_EQ(Code(Lib().GetExceptionCode(failed, nullptr)), uint32_t(QELPCEC_INVALID_PARAMETER));
}

// The reported length leaves out the closing zero and does not depend on the buffer size: "Hello
// pad" counts 9 although only 7 characters fit beside the zero in 8 places. A caller notices a cut
// by comparing the length with its size.
TEST_F(SimExports, TextResultsAreCutToTheBufferAndReportTheirWholeLength)
{
    std::vector<char16_t> buffer(8, u'#');
    uint32_t length = 0;
    ASSERT_EQ(Lib().SayHello(u"pad", buffer.data(), 8, &length), 0u);
    EXPECT_EQ(Text(buffer), u"Hello p"); // 7 characters and the zero
    EXPECT_EQ(length, 9u);

    std::fill(buffer.begin(), buffer.end(), u'#');
    ASSERT_EQ(Lib().SayHello(nullptr, buffer.data(), 0, &length), 0u);
    EXPECT_EQ(buffer[0], u'#'); // size 0 writes nothing
    EXPECT_EQ(length, 6u);

    // With room for one character only the zero is written, while length still gives the 24
    // characters of QELPCEC_DEVICE_NOT_FOUND.
    ASSERT_EQ(Lib().TranslateErrorCode(QELPCEC_DEVICE_NOT_FOUND, buffer.data(), 1, &length), 0u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(length, 24u);
    std::vector<char16_t> wide(64);
    ASSERT_EQ(Lib().TranslateErrorCode(1234, wide.data(), 64, &length), 0u);
    EXPECT_EQ(Text(wide), u"UNKNOWN");
}

TEST_F(SimExports, DefaultPadIdentity)
{
    std::vector<char16_t> buffer(1025);
    uint32_t length = 0, value = 0;
    ASSERT_EQ(Lib().GetVendorName(pad, buffer.data(), 1023, &length), 0u);
    EXPECT_EQ(Text(buffer), u"QEL Simulated Devices");
    ASSERT_EQ(Lib().GetSerialNumber(pad, buffer.data(), 1023, &length), 0u);
    char want[16];
    // The handle is padded to five digits, so handle 7 gives SIM00007. The 8 characters compared
    // below are enough for handles up to 99999.
    std::snprintf(want, sizeof want, "SIM%05u", pad);
    EXPECT_EQ(Text(buffer), std::u16string(want, want + 8));
    ASSERT_EQ(Lib().GetVendorId(pad, &value), 0u);
    EXPECT_EQ(value, 0x2B9Au);
    ASSERT_EQ(Lib().GetEndPointCount(pad, &value), 0u);
    EXPECT_EQ(value, 2u);
    ASSERT_EQ(Lib().GetUsbVersion(pad, &value), 0u);
    EXPECT_EQ(value, 0x0200u);
    for (uint32_t endpoint : {0u, 1u}) {
        ASSERT_EQ(Lib().GetProductId(pad, endpoint, &value), 0u);
        EXPECT_EQ(value, 0x2002u);
        ASSERT_EQ(Lib().GetProductName(pad, endpoint, buffer.data(), 1023, &length), 0u);
        EXPECT_EQ(Text(buffer), u"signpad simulator");
    }
    EXPECT_EQ(Code(Lib().GetProductId(pad, 2, &value)), uint32_t(QELPCEC_INVALID_ENDPOINT));
    EXPECT_EQ(Code(Lib().GetVendorId(pad + 1000, &value)), uint32_t(QELPCEC_DEVICE_NOT_FOUND));
    ASSERT_EQ(Lib().GetBytesToSend(pad, &value), 0u);
    EXPECT_EQ(value, 0u);
}

TEST_F(SimExports, SetIdentityChangesWhatTheLibraryReports)
{
    qelsim_identity id;
    Lib().qelsim_default_identity(&id);
    id.vendor_id = 0;
    id.serial = "";
    // The identity takes UTF-8 and the exports give UTF-16: the bytes C3 A9 become (3 << 6) | 0x29
    // = 0xE9, one character instead of two bytes.
    id.product_name = "Pad \xC3\xA9";
    id.endpoint_count = 3;
    ASSERT_EQ(Lib().qelsim_set_identity(pad, &id), 0);
    std::vector<char16_t> buffer(64);
    // Both start at 1 because the first reads expect 0; a variable left untouched would fail the
    // test.
    uint32_t length = 1, value = 1;
    ASSERT_EQ(Lib().GetVendorId(pad, &value), 0u);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(Lib().GetSerialNumber(pad, buffer.data(), 64, &length), 0u);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(Lib().GetProductName(pad, 2, buffer.data(), 64, &length), 0u);
    EXPECT_EQ(Text(buffer), u"Pad \u00E9");
    id.endpoint_count = 0;
    EXPECT_EQ(Lib().qelsim_set_identity(pad, &id), -1);
    id.endpoint_count = 9;
    EXPECT_EQ(Lib().qelsim_set_identity(pad, &id), -1);
}

// EnumerateDevicesNext gives the handles in the order in which the pads were added and marks the
// end with handle 0 rather than an exception. That works as long as no device has handle 0, which
// the check on second covers.
TEST_F(SimExports, EnumerationAndDeviceCount)
{
    uint32_t second = Lib().qelsim_add_pad(nullptr);
    ASSERT_NE(second, 0u);
    uint32_t count = 0, device = 0;
    ASSERT_EQ(Lib().GetDeviceCount(&count), 0u);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(Lib().EnumerateDevicesStart(&count), 0u);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(Lib().EnumerateDevicesNext(&device), 0u);
    EXPECT_EQ(device, pad);
    ASSERT_EQ(Lib().EnumerateDevicesNext(&device), 0u);
    EXPECT_EQ(device, second);
    ASSERT_EQ(Lib().EnumerateDevicesNext(&device), 0u);
    EXPECT_EQ(device, 0u);
}

TEST_F(SimExports, TransportProtocolKeepsZeroAndOneOnly)
{
    uint32_t protocol = 9;
    ASSERT_EQ(Lib().GetUsedTransportProtocol(pad, &protocol), 0u);
    EXPECT_EQ(protocol, 0u);
    ASSERT_EQ(Lib().SetUsedTransportProtocol(pad, 1), 0u);
    ASSERT_EQ(Lib().GetUsedTransportProtocol(pad, &protocol), 0u);
    EXPECT_EQ(protocol, 1u);
    // Pad::SetTransportProtocol refuses values above 1 before it touches the pad, so the earlier 1
    // stays in place.
    EXPECT_EQ(Code(Lib().SetUsedTransportProtocol(pad, 2)), uint32_t(QELPCEC_INVALID_PARAMETER));
}

// Byte 1 of a report is the command, echoed in the answer, and byte 2 of the answer is the result.
// The serial number answer has its data length in bytes 5 and 6, low byte first, and the data from
// byte 7.
TEST_F(SimExports, FeatureReportIsEchoedWithResultAndData)
{
    // Nothing sent yet: the pad has no answer (byte 1 is 0).
    uint32_t reply = 0;
    // The read itself succeeds, hence reply 1; that there is no answer yet shows only in the zero
    // bytes.
    auto none = ReadFeature(0, &reply);
    EXPECT_EQ(reply, 1u);
    EXPECT_EQ(none, (std::array<uint8_t, 65>{}));

    EXPECT_EQ(WriteFeature(Request(200)), 1u);
    auto hello = ReadFeature();
    EXPECT_EQ(hello[1], 200);
    EXPECT_EQ(hello[2], 0);
    EXPECT_EQ(ReadFeature(), hello); // the answer stays until the next report

    EXPECT_EQ(WriteFeature(Request(99)), 1u);
    auto unknown = ReadFeature();
    EXPECT_EQ(unknown[1], 99);
    EXPECT_EQ(unknown[2], 42); // RETVAL_COMMAND_NOT_IMPLEMENTED

    // Each endpoint keeps its own answer.
    EXPECT_EQ(WriteFeature(Request(16), 1), 1u);
    auto serial = ReadFeature(1);
    EXPECT_EQ(serial[1], 16);
    EXPECT_EQ(serial[2], 0);
    EXPECT_EQ(serial[5] | (serial[6] << 8), 8);
    char want[16];
    std::snprintf(want, sizeof want, "SIM%05u", pad);
    EXPECT_EQ(std::string(serial.begin() + 7, serial.begin() + 15), want);
    EXPECT_EQ(ReadFeature(0)[1], 99);

    // A short report is padded; a short read gets the first bytes.
    uint8_t shortReport[2] = {0, 200};
    // Two bytes are enough for a command: Pad::SetFeature copies them into a report of 65 zeros
    // before it answers.
    ASSERT_EQ(Lib().SetFeature(pad, 0, shortReport, 2, &reply), 0u);
    uint8_t first[3] = {};
    ASSERT_EQ(Lib().GetFeature(pad, 0, first, 3, &reply), 0u);
    EXPECT_EQ(first[1], 200);

    std::vector<uint8_t> tooLong(66);
    EXPECT_EQ(Code(Lib().SetFeature(pad, 0, tooLong.data(), 66, &reply)), uint32_t(QELPCEC_INVALID_PARAMETER));
    // The length is allowed this time, so the endpoint is the one thing wrong; with 66 bytes the
    // size check would come first.
    EXPECT_EQ(Code(Lib().SetFeature(pad, 2, tooLong.data(), 65, &reply)), uint32_t(QELPCEC_INVALID_ENDPOINT));
}

TEST_F(SimExports, OutputAndInputReports)
{
    std::array<uint8_t, 65> out{};
    out[1] = 225;
    out[2] = 1;
    uint32_t moved = 0;
    ASSERT_EQ(Lib().WriteFile(pad, 1, out.data(), 65, &moved), 0u);
    EXPECT_EQ(moved, 65u);
    EXPECT_EQ(Code(Lib().WriteFile(pad, 0, out.data(), 0, &moved)), uint32_t(QELPCEC_INVALID_PARAMETER));

    std::array<uint8_t, 101> in{};
    ASSERT_EQ(Lib().ReadFile(pad, 0, in.data(), 101, &moved), 0u);
    EXPECT_EQ(moved, 0u); // nothing queued: no wait, no bytes

    std::vector<uint8_t> report(200, 0x5A);
    ASSERT_EQ(Lib().qelsim_inject_data(pad, 0, report.data(), 200), 0);
    uint32_t available = 0;
    ASSERT_EQ(Lib().GetDataPacketsAvailable(pad, 0, &available), 0u);
    EXPECT_EQ(available, 1u);
    // Takes the whole report off the queue: the 99 bytes that did not fit are gone and a second
    // call cannot fetch them.
    ASSERT_EQ(Lib().ReadFile(pad, 0, in.data(), 101, &moved), 0u);
    EXPECT_EQ(moved, 101u); // cut to the caller's length
    EXPECT_EQ(in[100], 0x5A);

    ASSERT_EQ(Lib().qelsim_inject_data(pad, 1, report.data(), 10), 0);
    ASSERT_EQ(Lib().qelsim_inject_data(pad, 1, report.data(), 10), 0);
    ASSERT_EQ(Lib().FlushDataPackets(pad, 1), 0u);
    ASSERT_EQ(Lib().GetDataPacketsAvailable(pad, 1, &available), 0u);
    EXPECT_EQ(available, 0u);
    EXPECT_EQ(Lib().qelsim_inject_data(pad, 2, report.data(), 10), -1);
}

// Of 4100 reports numbered from 0 the queue drops 0 to 3, so the oldest one left is number 4.
TEST_F(SimExports, InputQueueKeepsTheNewest4096Reports)
{
    for (uint32_t i = 0; i < 4100; ++i) {
        // The number needs two bytes, low byte first: one byte could not tell report 4 from report
        // 260.
        uint8_t b[2] = {static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>(i >> 8)};
        ASSERT_EQ(Lib().qelsim_inject_data(pad, 0, b, 2), 0);
    }
    uint32_t available = 0, moved = 0;
    ASSERT_EQ(Lib().GetDataPacketsAvailable(pad, 0, &available), 0u);
    EXPECT_EQ(available, 4096u);
    uint8_t first[2];
    ASSERT_EQ(Lib().ReadFile(pad, 0, first, 2, &moved), 0u);
    EXPECT_EQ(first[0] | (first[1] << 8), 4);
}

TEST_F(SimExports, BufferReportsGoRoundRobinOverTheMask)
{
    std::vector<uint8_t> data(3 * 65);
    for (int k = 0; k < 3; ++k)
        data[k * 65 + 1] = static_cast<uint8_t>(k + 1);
    uint32_t moved = 0;
    // Mask 0b11 names endpoints 0 and 1, so the three reports go to 0, 1 and 0, which is the k % 2
    // checked below.
    ASSERT_EQ(Lib().WriteFileBuffer(pad, 0b11, data.data(), 195, &moved), 0u);
    EXPECT_EQ(moved, 195u);
    auto log = PadLog(pad);
    ASSERT_EQ(log.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(log[k].kind, uint32_t(QELSIM_LOG_BUFFER_REPORT));
        EXPECT_EQ(log[k].endpoint, k % 2);
        EXPECT_EQ(log[k].data[1], k + 1);
    }
    // The three refused calls differ in their cause: 100 bytes is no multiple of 65, 0b100 names
    // endpoint 2, which the pad lacks, and mask 0 names no endpoint.
    EXPECT_EQ(Code(Lib().WriteFileBuffer(pad, 0b11, data.data(), 100, &moved)), uint32_t(QELPCEC_INVALID_PARAMETER));
    EXPECT_EQ(Code(Lib().WriteFileBuffer(pad, 0b100, data.data(), 65, &moved)), uint32_t(QELPCEC_INVALID_ENDPOINT));
    EXPECT_EQ(Code(Lib().WriteFileBuffer(pad, 0, data.data(), 65, &moved)), uint32_t(QELPCEC_INVALID_ENDPOINT));

    uint8_t a[3] = {1, 2, 3}, b[1] = {9};
    Lib().qelsim_inject_data(pad, 0, a, 3);
    Lib().qelsim_inject_data(pad, 1, b, 1);
    Lib().qelsim_inject_data(pad, 0, a, 3);
    std::vector<uint8_t> in(4 * 65, 0xEE);
    ASSERT_EQ(Lib().ReadFileBuffer(pad, 0b11, in.data(), 260, &moved), 0u);
    EXPECT_EQ(moved, 195u); // endpoints 0, 1, 0; then endpoint 1 has nothing
    EXPECT_EQ(in[2], 3);
    EXPECT_EQ(in[3], 0); // the rest of a slot is zero
    EXPECT_EQ(in[65], 9);
}

TEST_F(SimExports, ComDevicesAppearOnTriggerOnly)
{
    // The handler is a plain function pointer, so the lambda cannot capture, and what it writes to
    // has to be static.
    static std::vector<uint32_t> arrived;
    static std::mutex mutex;
    arrived.clear();
    auto onArrived = [](void*, uint32_t device) {
        std::lock_guard lock(mutex);
        arrived.push_back(device);
    };
    // Setting the handler reports nothing by itself, and neither does adding a device: the list is
    // still empty after AddComDevice.
    ASSERT_EQ(Lib().SetOnDeviceArrivedHandler(nullptr, onArrived), 0u);
    uint32_t com = 0, again = 0, count = 0;
    ASSERT_EQ(Lib().AddComDevice(u"/dev/ttyUSB0", 12, &com), 0u);
    EXPECT_NE(com, 0u);
    EXPECT_TRUE(arrived.empty());
    // The length of 12 ends the name before "xyz", so this is the same port and gives the handle
    // it already has.
    ASSERT_EQ(Lib().AddComDevice(u"/dev/ttyUSB0xyz", 12, &again), 0u);
    EXPECT_EQ(again, com);
    ASSERT_EQ(Lib().GetEndPointCount(com, &count), 0u);
    EXPECT_EQ(count, 1u);
    std::vector<char16_t> buffer(64);
    uint32_t length = 0;
    ASSERT_EQ(Lib().GetSerialNumber(com, buffer.data(), 64, &length), 0u);
    EXPECT_EQ(Text(buffer), u"/dev/ttyUSB0");
    EXPECT_EQ(Code(Lib().AddComDevice(u"", 0, &again)), uint32_t(QELPCEC_INVALID_PARAMETER));

    // The handlers must have run by the time the call returns, because the list is compared right
    // after it. The pad that was there before the handler was set is reported too, ahead of the
    // later device.
    ASSERT_EQ(Lib().TriggerOnDeviceArrivedEvents(), 0u);
    EXPECT_EQ(arrived, (std::vector<uint32_t>{pad, com}));
    ASSERT_EQ(Lib().SetOnDeviceArrivedHandler(nullptr, nullptr), 0u);
}

// The last argument says how often the failure strikes: 1 wears out after one call, while 0 lasts
// until the scripts are cleared.
TEST_F(SimExports, FailuresAskedForByTests)
{
    ASSERT_EQ(Lib().qelsim_fail_function(pad, "SetFeature", QELPCEC_SIMULATED_FAILURE, 1), 0);
    auto report = Request(200);
    uint32_t reply = 0;
    uint32_t handle = Lib().SetFeature(pad, 0, report.data(), 65, &reply);
    ASSERT_NE(handle, 0u);
    ExceptionInfo e = Exception(handle);
    EXPECT_EQ(e.code, uint32_t(QELPCEC_SIMULATED_FAILURE));
    EXPECT_EQ(e.name, u"QELPCEC_SIMULATED_FAILURE[8]");
    EXPECT_EQ(e.message, u"simulated failure of SetFeature");
    EXPECT_EQ(Lib().SetFeature(pad, 0, report.data(), 65, &reply), 0u); // only once

    // device 0 matches every device and the functions without one.
    ASSERT_EQ(Lib().qelsim_fail_function(0, "Initialize", 5, 0), 0);
    // The failure is meant for an Initialize that has work to do, so the library is taken down
    // first.
    ASSERT_EQ(Lib().Deinitialize(), 0u);
    EXPECT_EQ(Lib().Initialize(), 1u);
    EXPECT_EQ(Lib().Initialize(), 1u);
    // Without this the failure would stay, and the library could not be initialised again for what
    // runs next.
    ASSERT_EQ(Lib().qelsim_clear_scripts(0), 0);
    EXPECT_EQ(Lib().Initialize(), 0u);
}

TEST_F(SimExports, DeviceStatisticsGoToTheLoggingCallback)
{
    static std::vector<std::u16string> lines;
    lines.clear();
    auto onLog = [](void*, const char16_t* text) { lines.emplace_back(text); };
    ASSERT_EQ(Lib().RegisterLoggingCallBackProcedure(nullptr, onLog), 0u);
    // One report out and one answer back give the counts of 1 and the 65 bytes each way expected
    // below.
    WriteFeature(Request(200));
    ReadFeature();
    ASSERT_EQ(Lib().LogDeviceStatistics(pad), 0u);
    ASSERT_EQ(lines.size(), 5u);
    std::string prefix = "\r\n[qelPadCom] device " + std::to_string(pad) + ": ";
    std::u16string wide(prefix.begin(), prefix.end());
    EXPECT_EQ(lines[0], wide + u"setFeature calls: 1 (failed: 0)");
    EXPECT_EQ(lines[1], wide + u"getFeature calls: 1 (failed: 0)");
    EXPECT_EQ(lines[4], wide + u"bytes sent: 65, bytes received: 65");
    // A null procedure ends the logging: LogDeviceStatistics still succeeds, but no line is added
    // and the count stays 5.
    ASSERT_EQ(Lib().RegisterLoggingCallBackProcedure(nullptr, nullptr), 0u);
    ASSERT_EQ(Lib().LogDeviceStatistics(pad), 0u);
    EXPECT_EQ(lines.size(), 5u);
}
