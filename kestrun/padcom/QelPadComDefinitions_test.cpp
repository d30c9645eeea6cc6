// The binding's function types against the library's own header: a change on
// either side that the other does not follow fails to compile here.

#include "padcom/QelPadComDefinitions.h"

#include "qelPadCom.h"

#include <type_traits>

namespace kestrun {

// Nothing here runs: the checks are done entirely by the compiler, which compares the pointer
// types the binding casts to with the types of the functions and callbacks the library header
// declares. The callback types come first, then the functions. The comparison is exact, so a
// changed width, signedness, const or parameter count stops the build. Parameter names and
// meanings are not part of a type, so swapping two parameters of equal type passes unnoticed.
static_assert(std::is_same_v<TStaticExternalLoggingCallBackProcedure, qelpc_logging_callback>);
static_assert(std::is_same_v<TStaticExternalOnDataReceivedHandler, qelpc_data_callback>);
static_assert(std::is_same_v<TStaticExternalOnDeviceChangedHandler, qelpc_device_callback>);

// The leading :: picks the library's global function, and the & yields a pointer type; a bare
// function type would never equal the alias. decltype does not evaluate its operand, so these
// lines need no linked library.
static_assert(std::is_same_v<TFInitialize, decltype(&::Initialize)>);
static_assert(std::is_same_v<TFDeinitialize, decltype(&::Deinitialize)>);
// This result is signed, std::int32_t, unlike the std::uint32_t of the neighbouring functions, and
// is_same_v tells the two apart.
static_assert(std::is_same_v<TFIsInitialized, decltype(&::IsInitialized)>);
static_assert(std::is_same_v<TFIsSingleInstance, decltype(&::IsSingleInstance)>);
// The type, name and message readers share one alias, TFGetExceptionText. If the library changes
// just one of them, that one needs its own type in the definitions.
static_assert(std::is_same_v<TFGetExceptionType, decltype(&::GetExceptionType)>);
static_assert(std::is_same_v<TFGetExceptionCode, decltype(&::GetExceptionCode)>);
static_assert(std::is_same_v<TFGetExceptionName, decltype(&::GetExceptionName)>);
static_assert(std::is_same_v<TFGetExceptionMessage, decltype(&::GetExceptionMessage)>);
static_assert(std::is_same_v<TFRegisterLoggingCallBackProcedure, decltype(&::RegisterLoggingCallBackProcedure)>);
static_assert(std::is_same_v<TFSayHello, decltype(&::SayHello)>);
static_assert(std::is_same_v<TFGetDeviceCount, decltype(&::GetDeviceCount)>);
static_assert(std::is_same_v<TFEnumerateDevicesStart, decltype(&::EnumerateDevicesStart)>);
static_assert(std::is_same_v<TFEnumerateDevicesNext, decltype(&::EnumerateDevicesNext)>);
static_assert(std::is_same_v<TFGetSerialNumber, decltype(&::GetSerialNumber)>);
static_assert(std::is_same_v<TFGetProductId, decltype(&::GetProductId)>);
static_assert(std::is_same_v<TFGetProductName, decltype(&::GetProductName)>);
static_assert(std::is_same_v<TFGetVendorId, decltype(&::GetVendorId)>);
static_assert(std::is_same_v<TFGetVendorName, decltype(&::GetVendorName)>);
static_assert(std::is_same_v<TFGetUsbVersion, decltype(&::GetUsbVersion)>);
static_assert(std::is_same_v<TFSetUsedTransportProtocol, decltype(&::SetUsedTransportProtocol)>);
static_assert(std::is_same_v<TFGetUsedTransportProtocol, decltype(&::GetUsedTransportProtocol)>);
static_assert(std::is_same_v<TFGetBytesToSend, decltype(&::GetBytesToSend)>);
static_assert(std::is_same_v<TFGetEndPointCount, decltype(&::GetEndPointCount)>);
// Outgoing transfers take const data and incoming ones a writable buffer; that const is the sole
// difference between TFTransferOut and TFTransferIn.
static_assert(std::is_same_v<TFSetFeature, decltype(&::SetFeature)>);
static_assert(std::is_same_v<TFGetFeature, decltype(&::GetFeature)>);
static_assert(std::is_same_v<TFWriteFile, decltype(&::WriteFile)>);
static_assert(std::is_same_v<TFReadFile, decltype(&::ReadFile)>);
static_assert(std::is_same_v<TFWriteFileBuffer, decltype(&::WriteFileBuffer)>);
static_assert(std::is_same_v<TFReadFileBuffer, decltype(&::ReadFileBuffer)>);
static_assert(std::is_same_v<TFSendSspMessage, decltype(&::SendSspMessage)>);
static_assert(std::is_same_v<TFReceiveSspMessage, decltype(&::ReceiveSspMessage)>);
static_assert(std::is_same_v<TFAddComDevice, decltype(&::AddComDevice)>);
static_assert(std::is_same_v<TFSetOnDataReceivedHandler, decltype(&::SetOnDataReceivedHandler)>);
static_assert(std::is_same_v<TFSetDataReceivingEnabled, decltype(&::SetDataReceivingEnabled)>);
static_assert(std::is_same_v<TFGetDataPacketsAvailable, decltype(&::GetDataPacketsAvailable)>);
static_assert(std::is_same_v<TFFlushDataPackets, decltype(&::FlushDataPackets)>);
static_assert(std::is_same_v<TFSetOnDeviceArrivedHandler, decltype(&::SetOnDeviceArrivedHandler)>);
static_assert(std::is_same_v<TFSetOnDeviceRemovedHandler, decltype(&::SetOnDeviceRemovedHandler)>);
// This has the same type as Initialize, yet its result is an exception handle and not a plain
// failure number, a difference no assertion can catch.
static_assert(std::is_same_v<TFTriggerOnDeviceArrivedEvents, decltype(&::TriggerOnDeviceArrivedEvents)>);
static_assert(std::is_same_v<TFTranslateErrorCode, decltype(&::TranslateErrorCode)>);
static_assert(std::is_same_v<TFLogDeviceStatistics, decltype(&::LogDeviceStatistics)>);

} // namespace kestrun
