// The pad library's exported functions. Each is a firewall: it catches
// everything, turns a failure into an exception handle, and writes its
// out-parameters only on success.

#include "SimError.h"
#include "Simulator.h"
#include "WideText.h"
#include "qelPadCom.h"

#include <new>
#include <span>

using qelsim::SimError;
using qelsim::Simulator;

namespace {

// Keeps a failure and returns the handle that the exported function passes on. It runs inside
// Guard's handlers, where a further throw would no longer be caught by Guard, so it has a try
// block of its own.
uint32_t Store(uint32_t code, const std::string& message)
{
    try {
        return Simulator::Instance().Exceptions().Add(qelsim::MakeException(code, message));
    } catch (...) {
        // Nothing can be kept: a handle that no reader finds still says "failed".
        return 0xFFFFFFFFu;
    }
}

// Runs body with the failures a test asked for checked first; any exception
// becomes a handle.
template <class Body>
uint32_t Guard(const char* function, uint32_t device, Body&& body)
{
    // Fetching the simulator is inside the try as well, so that a failure to create it also ends
    // as a handle and not as an exception crossing the C boundary.
    try {
        Simulator& sim = Simulator::Instance();
        // Because this comes before the body, a failure that a test asked for wins over a null
        // pointer or an unknown device, and the body leaves no effect behind.
        sim.CheckFailure(function, device);
        body(sim);
        return 0;
    } catch (const SimError& e) {
        // The simulator's own errors keep their code; whatever the handlers below catch is filed
        // as an internal error.
        return Store(e.Code(), e.what());
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so this handler must stay above the general
        // one to give its fixed text.
        return Store(QELPCEC_INTERNAL_ERROR, "out of memory");
    } catch (const std::exception& e) {
        return Store(QELPCEC_INTERNAL_ERROR, e.what());
    } catch (...) {
        return Store(QELPCEC_INTERNAL_ERROR, "unknown failure");
    }
}

// Reports a missing pointer by throwing, so it may be called only within a Guard body. Calls
// belong before the work whose result goes through the pointer.
template <class T>
void Need(const T* pointer, const char* name)
{
    if (!pointer) throw SimError(QELPCEC_INVALID_PARAMETER, std::string("null pointer: ") + name);
}

// A null buffer is accepted together with length 0, so a caller with nothing to pass or receive
// needs no dummy array. Null with length 1 is refused.
void NeedBuffer(const void* buffer, uint32_t length, const char* name)
{
    if (!buffer && length > 0) throw SimError(QELPCEC_INVALID_PARAMETER, std::string("null pointer: ") + name);
}

// The check shared by the text exports. A null buffer with size 0 passes, but the length pointer
// is required in every case.
void NeedTextOut(const char16_t* buffer, uint32_t size, const uint32_t* length)
{
    NeedBuffer(buffer, size, "buffer");
    Need(length, "length");
}

// Takes exactly length units, so the text needs no terminator and a zero unit inside it is kept.
// Null gives an empty text whatever the length; callers that must refuse it use NeedBuffer first.
std::u16string TextIn(const char16_t* text, std::size_t length)
{
    return text ? std::u16string(text, length) : std::u16string();
}

// For terminated text: it reads up to the first zero unit, so the caller must have terminated it.
// Null counts as empty.
std::u16string TextIn(const char16_t* text)
{
    return text ? std::u16string(text) : std::u16string();
}

// Answers a field of a kept exception.
template <class Read>
uint32_t ReadException(const char* function, uint32_t handle, Read&& read)
{
    // Reading goes through Guard too, so a failed read is itself kept under a new handle. In a
    // full store that pushes out the oldest exception, which may be one the caller still meant to
    // read.
    return Guard(function, 0, [&](Simulator& sim) {
        auto exception = sim.Exceptions().Find(handle);
        // The handle is looked up before the reader checks its pointers, so an unknown handle
        // together with a null pointer is reported as the unknown handle. Handles go stale: after
        // 300 stored exceptions, 1 to 44 are gone and 45 is the oldest left.
        if (!exception)
            throw SimError(QELPCEC_UNKNOWN_HANDLE, "no exception kept under handle " + std::to_string(handle));
        read(*exception);
    });
}

// The common path of the pad's text fields: check the pointers, look up the pad, let get pick the
// text, then convert it from UTF-8 to UTF-16 and write it out. What get throws, such as an invalid
// endpoint, ends in Guard before anything is written.
template <class Get>
uint32_t PadText(const char* function, uint32_t device, char16_t* buffer, uint32_t size, uint32_t* length, Get&& get)
{
    return Guard(function, device, [&](Simulator& sim) {
        NeedTextOut(buffer, size, length);
        auto pad = sim.Device(device);
        qelsim::WriteText(qelsim::ToUtf16(get(*pad)), buffer, size, length);
    });
}

// The endpoint is only checked and does not select anything: the identity belongs to the whole
// pad. With 2 endpoints, 0 and 1 give the same answer and 2 is refused.
qelsim::PadIdentity IdentityWithEndpoint(const qelsim::Pad& pad, uint32_t endpoint)
{
    if (endpoint >= pad.EndpointCount())
        throw SimError(QELPCEC_INVALID_ENDPOINT, "endpoint " + std::to_string(endpoint) +
                                                     " not present, the device has " +
                                                     std::to_string(pad.EndpointCount()));
    return pad.Identity();
}

} // namespace

extern "C" {

// Does not use Guard: any failure comes back as a plain 1 and nothing is stored for it. That 1 is
// not a handle to read an exception with. A failure asked for by a test is raised before the
// simulator's state is touched.
uint32_t Initialize(void)
{
    try {
        Simulator& sim = Simulator::Instance();
        sim.CheckFailure("Initialize", 0);
        sim.Initialize();
        return 0;
    } catch (...) {
        return 1;
    }
}

// Reports like Initialize, with 0 or a plain 1. When the requested failure strikes, Deinitialize
// of the simulator has not run, so its state is as before.
uint32_t Deinitialize(void)
{
    try {
        Simulator& sim = Simulator::Instance();
        sim.CheckFailure("Deinitialize", 0);
        sim.Deinitialize();
        return 0;
    } catch (...) {
        return 1;
    }
}

// The result is the answer itself and not an error code: 1 for yes, 0 for no. A failure to reach
// the simulator also reads as 0. Tests cannot make this call fail, as it does not ask
// CheckFailure.
int32_t IsInitialized(void)
{
    try {
        return Simulator::Instance().IsInitialized() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// The answer is fixed at 1 and needs no initialized library; only a null pointer or a requested
// failure prevents it.
uint32_t IsSingleInstance(uint32_t* reply)
{
    return Guard("IsSingleInstance", 0, [&](Simulator&) {
        Need(reply, "reply");
        *reply = 1;
    });
}

uint32_t GetExceptionType(uint32_t handle, char16_t* buffer, uint32_t size, uint32_t* length)
{
    return ReadException("GetExceptionType", handle, [&](const qelsim::StoredException& e) {
        NeedTextOut(buffer, size, length);
        qelsim::WriteText(qelsim::ToUtf16(e.type), buffer, size, length);
    });
}

// Gives the error code kept with the exception, which is a different number from the handle.
// TranslateErrorCode turns it into its name.
uint32_t GetExceptionCode(uint32_t handle, uint32_t* code)
{
    return ReadException("GetExceptionCode", handle, [&](const qelsim::StoredException& e) {
        Need(code, "code");
        *code = e.code;
    });
}

uint32_t GetExceptionName(uint32_t handle, char16_t* buffer, uint32_t size, uint32_t* length)
{
    return ReadException("GetExceptionName", handle, [&](const qelsim::StoredException& e) {
        NeedTextOut(buffer, size, length);
        qelsim::WriteText(qelsim::ToUtf16(e.name), buffer, size, length);
    });
}

uint32_t GetExceptionMessage(uint32_t handle, char16_t* buffer, uint32_t size, uint32_t* length)
{
    return ReadException("GetExceptionMessage", handle, [&](const qelsim::StoredException& e) {
        NeedTextOut(buffer, size, length);
        qelsim::WriteText(qelsim::ToUtf16(e.message), buffer, size, length);
    });
}

uint32_t RegisterLoggingCallBackProcedure(void* user, qelpc_logging_callback callback)
{
    return Guard("RegisterLoggingCallBackProcedure", 0, [&](Simulator& sim) { sim.SetLogging(user, callback); });
}

// Works without a device or an initialized library. A null text is taken as empty and gives "Hello
// " with its trailing space.
uint32_t SayHello(const char16_t* text, char16_t* buffer, uint32_t size, uint32_t* length)
{
    return Guard("SayHello", 0, [&](Simulator&) {
        NeedTextOut(buffer, size, length);
        qelsim::WriteText(u"Hello " + TextIn(text), buffer, size, length);
    });
}

uint32_t GetDeviceCount(uint32_t* count)
{
    return Guard("GetDeviceCount", 0, [&](Simulator& sim) {
        Need(count, "count");
        // Asked for explicitly, so that counting on an uninitialized library is an error and not a
        // count of 0.
        sim.RequireInitialized();
        *count = static_cast<uint32_t>(sim.PresentDevices().size());
    });
}

uint32_t EnumerateDevicesStart(uint32_t* count)
{
    return Guard("EnumerateDevicesStart", 0, [&](Simulator& sim) {
        Need(count, "count");
        *count = sim.EnumerateStart();
    });
}

uint32_t EnumerateDevicesNext(uint32_t* device)
{
    return Guard("EnumerateDevicesNext", 0, [&](Simulator& sim) {
        // The pointer is checked before the simulator is asked, so no enumeration step is spent on
        // a result that could not be handed back. In the assignment below, the right side is
        // evaluated first; if it throws, the caller's variable keeps its value.
        Need(device, "device");
        *device = sim.EnumerateNext();
    });
}

uint32_t GetSerialNumber(uint32_t device, char16_t* buffer, uint32_t size, uint32_t* length)
{
    return PadText("GetSerialNumber", device, buffer, size, length,
                   [](const qelsim::Pad& pad) { return pad.Identity().serial; });
}

uint32_t GetProductId(uint32_t device, uint32_t endpoint, uint32_t* id)
{
    return Guard("GetProductId", device, [&](Simulator& sim) {
        Need(id, "id");
        *id = IdentityWithEndpoint(*sim.Device(device), endpoint).productId;
    });
}

// The endpoint check sits in the function given to PadText, so it runs after the pointer and
// device checks: a null length is reported before a wrong endpoint.
uint32_t GetProductName(uint32_t device, uint32_t endpoint, char16_t* buffer, uint32_t size, uint32_t* length)
{
    return PadText("GetProductName", device, buffer, size, length,
                   [&](const qelsim::Pad& pad) { return IdentityWithEndpoint(pad, endpoint).productName; });
}

uint32_t GetVendorId(uint32_t device, uint32_t* id)
{
    return Guard("GetVendorId", device, [&](Simulator& sim) {
        Need(id, "id");
        *id = sim.Device(device)->Identity().vendorId;
    });
}

uint32_t GetVendorName(uint32_t device, char16_t* buffer, uint32_t size, uint32_t* length)
{
    return PadText("GetVendorName", device, buffer, size, length,
                   [](const qelsim::Pad& pad) { return pad.Identity().vendorName; });
}

uint32_t GetUsbVersion(uint32_t device, uint32_t* version)
{
    return Guard("GetUsbVersion", device, [&](Simulator& sim) {
        Need(version, "version");
        *version = sim.Device(device)->Identity().usbVersion;
    });
}

uint32_t GetEndPointCount(uint32_t device, uint32_t* count)
{
    return Guard("GetEndPointCount", device, [&](Simulator& sim) {
        Need(count, "count");
        *count = sim.Device(device)->EndpointCount();
    });
}

uint32_t SetUsedTransportProtocol(uint32_t device, uint32_t protocol)
{
    return Guard("SetUsedTransportProtocol", device,
                 [&](Simulator& sim) { sim.Device(device)->SetTransportProtocol(protocol); });
}

uint32_t GetUsedTransportProtocol(uint32_t device, uint32_t* protocol)
{
    return Guard("GetUsedTransportProtocol", device, [&](Simulator& sim) {
        Need(protocol, "protocol");
        *protocol = sim.Device(device)->TransportProtocol();
    });
}

uint32_t GetBytesToSend(uint32_t device, uint32_t* count)
{
    return Guard("GetBytesToSend", device, [&](Simulator& sim) {
        Need(count, "count");
        // What tests set as "bytes_to_send"; 0 unless they do.
        uint32_t value = 0;
        sim.Device(device)->GetValue("bytes_to_send", value);
        *count = value;
    });
}

#ifndef QELSIM_WITHOUT_SETFEATURE
// There are two levels of result: the return value is a handle when the call itself failed, while
// a pad that answers false gives return value 0 and reply 0. Callers must look at both. A build
// with QELSIM_WITHOUT_SETFEATURE lacks this export.
uint32_t SetFeature(uint32_t device, uint32_t endpoint, const uint8_t* data, uint32_t length, uint32_t* reply)
{
    return Guard("SetFeature", device, [&](Simulator& sim) {
        NeedBuffer(data, length, "data");
        Need(reply, "reply");
        *reply = sim.Device(device)->SetFeature(endpoint, std::span(data, length)) ? 1 : 0;
    });
}
#endif

// Same two levels of result as SetFeature, but here data is the destination: the pad gets a
// writable span bounded by length.
uint32_t GetFeature(uint32_t device, uint32_t endpoint, uint8_t* data, uint32_t length, uint32_t* reply)
{
    return Guard("GetFeature", device, [&](Simulator& sim) {
        NeedBuffer(data, length, "data");
        Need(reply, "reply");
        *reply = sim.Device(device)->GetFeature(endpoint, std::span(data, length)) ? 1 : 0;
    });
}

uint32_t WriteFile(uint32_t device, uint32_t endpoint, const uint8_t* data, uint32_t length, uint32_t* moved)
{
    return Guard("WriteFile", device, [&](Simulator& sim) {
        NeedBuffer(data, length, "data");
        Need(moved, "moved");
        *moved = sim.Device(device)->WriteReport(endpoint, std::span(data, length));
    });
}

// The pad writes straight into the caller's buffer, and length is the limit it is given. The count
// it returns goes to moved, so a result smaller than length is not an error by itself.
uint32_t ReadFile(uint32_t device, uint32_t endpoint, uint8_t* data, uint32_t length, uint32_t* moved)
{
    return Guard("ReadFile", device, [&](Simulator& sim) {
        NeedBuffer(data, length, "data");
        Need(moved, "moved");
        *moved = sim.Device(device)->ReadReport(endpoint, std::span(data, length));
    });
}

uint32_t WriteFileBuffer(uint32_t device, uint32_t mask, const uint8_t* data, uint32_t length, uint32_t* moved)
{
    return Guard("WriteFileBuffer", device, [&](Simulator& sim) {
        NeedBuffer(data, length, "data");
        Need(moved, "moved");
        *moved = sim.Device(device)->WriteReports(mask, std::span(data, length));
    });
}

uint32_t ReadFileBuffer(uint32_t device, uint32_t mask, uint8_t* data, uint32_t length, uint32_t* moved)
{
    return Guard("ReadFileBuffer", device, [&](Simulator& sim) {
        NeedBuffer(data, length, "data");
        Need(moved, "moved");
        *moved = sim.Device(device)->ReadReports(mask, std::span(data, length));
    });
}

// Has no out-parameter: a return value of 0 is the only sign of success. Length 0 with a null
// message gets past the check and reaches the pad as an empty span.
uint32_t SendSspMessage(uint32_t device, uint32_t endpoint, const uint8_t* message, uint32_t length)
{
    return Guard("SendSspMessage", device, [&](Simulator& sim) {
        NeedBuffer(message, length, "message");
        sim.Device(device)->SendMessage(endpoint, std::span(message, length));
    });
}

uint32_t ReceiveSspMessage(uint32_t device, uint32_t endpoint, uint8_t* buffer, uint32_t size, uint32_t timeout,
                           uint32_t* length)
{
    return Guard("ReceiveSspMessage", device, [&](Simulator& sim) {
        NeedBuffer(buffer, size, "buffer");
        Need(length, "length");
        *length = sim.Device(device)->ReceiveMessage(endpoint, std::span(buffer, size), timeout);
    });
}

// No device exists yet, so requested failures are looked up under device 0. The name is counted
// and not terminated, and is converted to UTF-8 for the simulator.
uint32_t AddComDevice(const char16_t* name, uint32_t length, uint32_t* device)
{
    return Guard("AddComDevice", 0, [&](Simulator& sim) {
        NeedBuffer(name, length, "name");
        Need(device, "device");
        *device = sim.AddComDevice(qelsim::ToUtf8(TextIn(name, length)));
    });
}

// Goes to the simulator with the device number, unlike the calls below, which look up the pad and
// act on it directly.
uint32_t SetOnDataReceivedHandler(uint32_t device, uint32_t endpoint, void* user, qelpc_data_callback callback)
{
    return Guard("SetOnDataReceivedHandler", device,
                 [&](Simulator& sim) { sim.SetDataHandler(device, endpoint, user, callback); });
}

// Any value other than 0 enables, so 2 works like 1.
uint32_t SetDataReceivingEnabled(uint32_t device, uint32_t endpoint, uint32_t enabled)
{
    return Guard("SetDataReceivingEnabled", device,
                 [&](Simulator& sim) { sim.Device(device)->SetReceivingEnabled(endpoint, enabled != 0); });
}

uint32_t GetDataPacketsAvailable(uint32_t device, uint32_t endpoint, uint32_t* count)
{
    return Guard("GetDataPacketsAvailable", device, [&](Simulator& sim) {
        Need(count, "count");
        *count = sim.Device(device)->PacketsAvailable(endpoint);
    });
}

uint32_t FlushDataPackets(uint32_t device, uint32_t endpoint)
{
    return Guard("FlushDataPackets", device, [&](Simulator& sim) { sim.Device(device)->FlushPackets(endpoint); });
}

uint32_t SetOnDeviceArrivedHandler(void* user, qelpc_device_callback callback)
{
    return Guard("SetOnDeviceArrivedHandler", 0, [&](Simulator& sim) { sim.SetArrivedHandler(user, callback); });
}

uint32_t SetOnDeviceRemovedHandler(void* user, qelpc_device_callback callback)
{
    return Guard("SetOnDeviceRemovedHandler", 0, [&](Simulator& sim) { sim.SetRemovedHandler(user, callback); });
}

uint32_t TriggerOnDeviceArrivedEvents(void)
{
    return Guard("TriggerOnDeviceArrivedEvents", 0, [&](Simulator& sim) { sim.TriggerArrivals(); });
}

// An unknown code is not a failure: the text is then "UNKNOWN" and the call still returns 0.
uint32_t TranslateErrorCode(uint32_t code, char16_t* buffer, uint32_t size, uint32_t* length)
{
    return Guard("TranslateErrorCode", 0, [&](Simulator&) {
        NeedTextOut(buffer, size, length);
        qelsim::WriteText(qelsim::ToUtf16(qelsim::ErrorCodeName(code)), buffer, size, length);
    });
}

uint32_t LogDeviceStatistics(uint32_t device)
{
    return Guard("LogDeviceStatistics", device, [&](Simulator& sim) {
        // One copy is taken up front, so all the lines logged below describe the same moment even
        // if reports keep moving meanwhile.
        qelsim::PadStatistics s = sim.Device(device)->Statistics();
        std::string prefix = "[qelPadCom] device " + std::to_string(device) + ": ";
        sim.Log(prefix + "setFeature calls: " + std::to_string(s.setFeatureCalls) +
                " (failed: " + std::to_string(s.failedSetFeatureCalls) + ")");
        sim.Log(prefix + "getFeature calls: " + std::to_string(s.getFeatureCalls) +
                " (failed: " + std::to_string(s.failedGetFeatureCalls) + ")");
        sim.Log(prefix + "output reports: " + std::to_string(s.outputReports) + ", input reports: " +
                std::to_string(s.inputReports) + " (dropped: " + std::to_string(s.droppedInputReports) + ")");
        sim.Log(prefix + "messages sent: " + std::to_string(s.messagesSent) +
                ", messages received: " + std::to_string(s.messagesReceived));
        sim.Log(prefix + "bytes sent: " + std::to_string(s.bytesSent) +
                ", bytes received: " + std::to_string(s.bytesReceived));
    });
}

} // extern "C"
