#pragma once
// The calling interface of the pad library qelPadCom: the method types the
// binding offers to the library's callbacks and the plain C types of the
// library's functions and callbacks. Every function returns an exception
// handle (0 success) except Initialize and Deinitialize (a plain number,
// nonzero failure) and IsInitialized (a Boolean).
//
// The library's own header (platform/qelpadcom/qelPadCom.h) cannot be
// included here: its functions share their names with libkestrun.so's
// exports. QelPadComDefinitions_test.cpp checks at compile time that every
// type below agrees with it.

#include "base/Logger.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kestrun {

// Methods the binding calls when the library calls back (the logging one is
// TLoggingCallBackProcedure of base/Logger.h).
using TOnDataReceivedHandler = std::function<void(std::uint32_t p_device, std::uint32_t p_endPointId,
                                                  const std::uint8_t* p_data, std::uint32_t p_dataLength)>;
using TOnDeviceChangedHandler = std::function<void(std::uint32_t p_device)>;

extern "C" {
using TStaticExternalLoggingCallBackProcedure = void (*)(void* p_userSpecific, const char16_t* logText);
using TStaticExternalOnDataReceivedHandler = void (*)(void* p_userSpecific, std::uint32_t p_device,
                                                      std::uint32_t p_endPointId, const std::uint8_t* p_data,
                                                      std::uint32_t p_dataLength);
using TStaticExternalOnDeviceChangedHandler = void (*)(void* p_userSpecific, std::uint32_t p_device);

using TFInitialize = std::uint32_t (*)();
using TFDeinitialize = std::uint32_t (*)();
using TFIsInitialized = std::int32_t (*)();
using TFIsSingleInstance = std::uint32_t (*)(std::uint32_t* reply);
// Texts: (…, buffer, size in characters with the terminating zero, out length).
using TFGetExceptionText = std::uint32_t (*)(std::uint32_t handle, char16_t* buffer, std::uint32_t size,
                                             std::uint32_t* length);
using TFGetExceptionType = TFGetExceptionText;
using TFGetExceptionName = TFGetExceptionText;
using TFGetExceptionMessage = TFGetExceptionText;
using TFGetExceptionCode = std::uint32_t (*)(std::uint32_t handle, std::uint32_t* code);
using TFRegisterLoggingCallBackProcedure = std::uint32_t (*)(void* user, TStaticExternalLoggingCallBackProcedure);
using TFSayHello = std::uint32_t (*)(const char16_t* text, char16_t* buffer, std::uint32_t size, std::uint32_t* length);
using TFGetNumber = std::uint32_t (*)(std::uint32_t* value);
using TFGetDeviceCount = TFGetNumber;
using TFEnumerateDevicesStart = TFGetNumber;
using TFEnumerateDevicesNext = TFGetNumber;
using TFGetDeviceText = std::uint32_t (*)(std::uint32_t device, char16_t* buffer, std::uint32_t size,
                                          std::uint32_t* length);
using TFGetSerialNumber = TFGetDeviceText;
using TFGetVendorName = TFGetDeviceText;
using TFGetProductId = std::uint32_t (*)(std::uint32_t device, std::uint32_t endpoint, std::uint32_t* id);
using TFGetProductName = std::uint32_t (*)(std::uint32_t device, std::uint32_t endpoint, char16_t* buffer,
                                           std::uint32_t size, std::uint32_t* length);
using TFGetDeviceNumber = std::uint32_t (*)(std::uint32_t device, std::uint32_t* value);
using TFGetVendorId = TFGetDeviceNumber;
using TFGetUsbVersion = TFGetDeviceNumber;
using TFGetUsedTransportProtocol = TFGetDeviceNumber;
using TFGetBytesToSend = TFGetDeviceNumber;
using TFGetEndPointCount = TFGetDeviceNumber;
using TFSetUsedTransportProtocol = std::uint32_t (*)(std::uint32_t device, std::uint32_t protocol);
using TFTransferOut = std::uint32_t (*)(std::uint32_t device, std::uint32_t endpoint, const std::uint8_t* data,
                                        std::uint32_t length, std::uint32_t* reply);
using TFTransferIn = std::uint32_t (*)(std::uint32_t device, std::uint32_t endpoint, std::uint8_t* data,
                                       std::uint32_t length, std::uint32_t* reply);
using TFSetFeature = TFTransferOut;
using TFGetFeature = TFTransferIn;
using TFWriteFile = TFTransferOut;
using TFReadFile = TFTransferIn;
using TFWriteFileBuffer = TFTransferOut;
using TFReadFileBuffer = TFTransferIn;
using TFSendSspMessage = std::uint32_t (*)(std::uint32_t device, std::uint32_t endpoint, const std::uint8_t* message,
                                           std::uint32_t length);
using TFReceiveSspMessage = std::uint32_t (*)(std::uint32_t device, std::uint32_t endpoint, std::uint8_t* buffer,
                                              std::uint32_t size, std::uint32_t timeout, std::uint32_t* length);
using TFAddComDevice = std::uint32_t (*)(const char16_t* name, std::uint32_t length, std::uint32_t* device);
using TFSetOnDataReceivedHandler = std::uint32_t (*)(std::uint32_t device, std::uint32_t endpoint, void* user,
                                                     TStaticExternalOnDataReceivedHandler);
using TFSetDataReceivingEnabled = std::uint32_t (*)(std::uint32_t device, std::uint32_t endpoint,
                                                    std::uint32_t enabled);
using TFGetDataPacketsAvailable = std::uint32_t (*)(std::uint32_t device, std::uint32_t endpoint, std::uint32_t* count);
using TFFlushDataPackets = std::uint32_t (*)(std::uint32_t device, std::uint32_t endpoint);
using TFSetOnDeviceChangedHandler = std::uint32_t (*)(void* user, TStaticExternalOnDeviceChangedHandler);
using TFSetOnDeviceArrivedHandler = TFSetOnDeviceChangedHandler;
using TFSetOnDeviceRemovedHandler = TFSetOnDeviceChangedHandler;
using TFTriggerOnDeviceArrivedEvents = std::uint32_t (*)();
using TFTranslateErrorCode = std::uint32_t (*)(std::uint32_t code, char16_t* buffer, std::uint32_t size,
                                               std::uint32_t* length);
using TFLogDeviceStatistics = std::uint32_t (*)(std::uint32_t device);
}

// One boxed method: its address is the user pointer the library gets back.
template <class T>
class TProcedureHandler {
public:
    explicit TProcedureHandler(T procedure) : m_procedure(std::move(procedure)) {}
    const T& Procedure() const { return m_procedure; }

private:
    T m_procedure;
};

} // namespace kestrun
