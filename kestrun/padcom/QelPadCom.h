#pragma once
// TQelPadCom: the binding of the pad library qelPadCom. It loads the library
// file, binds all 41 functions by name, turns the library's exception handles
// into EQelException, turns the library's plain callbacks into calls of
// methods, and offers every library function as a typed method.
//
// Callbacks come on the library's threads. The boxes that carry data and
// device callbacks live until Unload, so a late callback never meets a freed
// box. The binding has no lock around calls; the lists of boxes are guarded.
//
// Several bindings may load the same library file at once (a pad still in use
// keeps its binding alive after the pad manager made a new one): only the
// last of them to unload takes down the library's registrations and
// deinitialises it.

#include "padcom/QelPadComDefinitions.h"
#include "padcom/QelPadComTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrun {

class TQelPadCom {
public:
    // Loads "libqelPadCom.so" from the folder of this library.
    explicit TQelPadCom(TLoggingCallBackProcedure p_callBackProc);
    // Loads the named file; an empty name loads nothing.
    TQelPadCom(TLoggingCallBackProcedure p_callBackProc, const std::u16string& p_dllName);
    ~TQelPadCom();
    TQelPadCom(const TQelPadCom&) = delete;
    TQelPadCom& operator=(const TQelPadCom&) = delete;

    // The library file beside this library.
    static std::u16string DefaultDllName();
    // From now on Unload leaves the pad library loaded (called when the
    // process exits or Kestrun is unloaded).
    static void KeepLibrariesLoaded();

    void Load(TLoggingCallBackProcedure p_callBackProc);
    // Raises "dll not found: " + name, the missing function's text, or the
    // initialisation failure.
    void Load(TLoggingCallBackProcedure p_callBackProc, const std::u16string& p_dllName);
    void Unload();
    void Reset(std::uint32_t ADelay);

    bool IsDllLoaded() const { return m_hwndDll != nullptr; }
    const std::u16string& CurrentDllName() const { return m_currentDllName; }

    void RegisterLoggingCallBackProcedure(TLoggingCallBackProcedure p_callBackProc);
    // Texts of the binding itself (each followed by CR LF); none by default.
    void RegisterLocalLoggingCallBackProcedure(TLoggingCallBackProcedure p_callBackProc);

    bool IsInitialized();
    bool IsSingleInstance();
    std::u16string GetExceptionType(std::uint32_t handle);
    std::uint32_t GetExceptionCode(std::uint32_t handle);
    std::u16string GetExceptionName(std::uint32_t handle);
    std::u16string GetExceptionMessage(std::uint32_t handle);
    std::u16string SayHello(const std::u16string& text);
    std::uint32_t GetDeviceCount();
    std::uint32_t EnumerateDevicesStart();
    std::uint32_t EnumerateDevicesNext();
    std::u16string GetSerialNumber(std::uint32_t device);
    std::uint32_t GetProductId(std::uint32_t device, std::int32_t endpoint);
    std::u16string GetProductName(std::uint32_t device, std::int32_t endpoint);
    std::uint32_t GetVendorId(std::uint32_t device);
    std::u16string GetVendorName(std::uint32_t device);
    std::uint32_t GetUsbVersion(std::uint32_t device);
    void SetUsedTransportProtocol(std::uint32_t device, std::uint32_t protocol);
    std::uint32_t GetUsedTransportProtocol(std::uint32_t device);
    std::uint32_t GetBytesToSend(std::uint32_t device);
    std::uint32_t GetEndPointCount(std::uint32_t device);
    std::uint32_t SetFeature(std::uint32_t device, std::int32_t endpoint, const std::uint8_t* data,
                             std::uint32_t length);
    std::uint32_t GetFeature(std::uint32_t device, std::int32_t endpoint, std::uint8_t* data, std::uint32_t length);
    std::uint32_t WriteFile(std::uint32_t device, std::int32_t endpoint, const std::uint8_t* data,
                            std::uint32_t length);
    std::uint32_t ReadFile(std::uint32_t device, std::int32_t endpoint, std::uint8_t* data, std::uint32_t length);
    std::uint32_t WriteFileBuffer(std::uint32_t device, std::int32_t endpointMask, const std::uint8_t* data,
                                  std::uint32_t length);
    std::uint32_t ReadFileBuffer(std::uint32_t device, std::int32_t endpointMask, std::uint8_t* data,
                                 std::uint32_t length);
    void SendSspMessage(std::uint32_t device, std::int32_t endpoint, const TSspMessage& message);
    // The next message of the pad, or a message whose header is not valid
    // when none came, it did not fit 1024 bytes or it was no whole message.
    TSspMessage ReceiveSspMessage(std::uint32_t device, std::int32_t endpoint, std::uint32_t timeOut);
    std::uint32_t AddComDevice(const std::u16string& name);
    void SetOnDataReceivedHandler(std::uint32_t device, std::int32_t endpoint, TOnDataReceivedHandler handler);
    void SetDataReceivingEnabled(std::uint32_t device, std::int32_t endpoint, bool enabled);
    std::uint32_t GetDataPacketsAvailable(std::uint32_t device, std::int32_t endpoint);
    void FlushDataPackets(std::uint32_t device, std::int32_t endpoint);
    void SetOnDeviceArrivedHandler(TOnDeviceChangedHandler handler);
    void SetOnDeviceRemovedHandler(TOnDeviceChangedHandler handler);
    void TriggerOnDeviceArrivedEvents();
    std::u16string TranslateErrorCode(std::uint32_t code);
    void LogDeviceStatistics(std::uint32_t device);

private:
    struct Entries;

    void BindAll();
    void CallInitialize();
    void CallDeinitialize();
    void LocalLog(const std::u16string& text);
    // Raises the EQelException behind a nonzero handle.
    void RaiseFromExceptionHandle(std::uint32_t handle);
    // Calls the function in `slot` and raises the EQelException behind the
    // handle it returns; "function not found" when the slot is not bound.
    template <class Slot, class... Args>
    void Call(Slot slot, Args... args);
    // The same for a function whose last parameter receives a number.
    template <class Slot, class... Args>
    std::uint32_t CallForNumber(Slot slot, Args... args);
    // The same for a function that answers a text (buffer, size, length last).
    template <class Slot, class... Args>
    std::u16string CallForText(Slot slot, Args... args);
    // An exception reader's text; a failing reader raises a plain Exception.
    template <class Slot>
    std::u16string ExceptionText(Slot slot, std::uint32_t handle);
    void* BoxDeviceHandler(TOnDeviceChangedHandler handler);

    std::unique_ptr<TProcedureHandler<TLoggingCallBackProcedure>> m_loggingCallBackProcedureHandler;
    std::mutex m_boxesMutex;
    std::vector<std::unique_ptr<TProcedureHandler<TOnDataReceivedHandler>>> m_onDataReceivedProcedureHandlers;
    std::vector<std::unique_ptr<TProcedureHandler<TOnDeviceChangedHandler>>> m_onDeviceChangedProcedureHandlers;
    void* m_hwndDll = nullptr;
    std::u16string m_currentDllName;
    std::unique_ptr<Entries> m_entries;
    TLoggingCallBackProcedure m_localLoggingCallBackProc;
    TLoggingCallBackProcedure m_loggingCallBackProc; // for Reset
};

} // namespace kestrun
