#pragma once
// TJxUiDriver: the binding of the dialog driver library libjxUiDriver.so,
// loaded from the folder of libkestrun.so with all 52 functions bound at
// load. Each method calls its library function and raises the library's
// exception as EQelException; ids and counts are the library's values.

#include "dialog/JxUiLibrary.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun {

class TJxUiDriver : public TJxUiLibrary {
public:
    // Loads DefaultDllName().
    explicit TJxUiDriver(TLoggingCallBackProcedure p_callBackProc);
    // Loads the named file; an empty name loads nothing.
    TJxUiDriver(TLoggingCallBackProcedure p_callBackProc, const std::u16string& p_dllName);

    // The library file beside libkestrun.so.
    static std::u16string DefaultDllName();
    void Load(TLoggingCallBackProcedure p_callBackProc);
    using TJxUiLibrary::Load;

    std::uint32_t GetDeviceCount();
    std::uint32_t EnumerateDevicesStart();
    std::uint32_t EnumerateDevicesNext();
    std::u16string GetSerialNumber(std::uint32_t device);
    std::uint32_t GetProductId(std::uint32_t device, std::uint32_t endpoint);
    std::u16string GetProductName(std::uint32_t device, std::uint32_t endpoint);
    std::uint32_t GetVendorId(std::uint32_t device);
    std::u16string GetVendorName(std::uint32_t device);
    std::uint32_t GetUsbVersion(std::uint32_t device);
    std::u16string TranslateErrorCode(std::uint32_t code);
    void LogDeviceStatistics(std::uint32_t device);
    std::uint32_t GetDialogDriverCount();
    std::uint32_t EnummerateDialogDriversStart();
    std::uint32_t EnummerateDialogDriversNext();

    std::uint32_t CreateDialogDriver();
    // The library takes texts ended by NUL: a configuration holding a NUL is
    // refused as malformed (EQelException "JXUIDEC_INVALID_CONFIGURATION[16]",
    // "invalid configuration: a NUL character at <i>"), a name or value
    // holding one as the binding's WholeText refuses it.
    void DriverSetConfiguration(std::uint32_t driver, const std::u16string& dialogDriverConfigurationXml);
    std::u16string DriverGetName(std::uint32_t driver);
    std::uint32_t DriverGetDialogId(std::uint32_t driver, const std::u16string& name);
    std::uint64_t DriverGetVariableId(std::uint32_t driver, const std::u16string& name);
    std::uint32_t DriverGetDialogIdByIndex(std::uint32_t driver, std::uint32_t index);
    std::uint32_t DriverGetDialogCount(std::uint32_t driver);
    std::uint64_t DriverGetVariableIdByIndex(std::uint32_t driver, std::uint32_t index);
    std::uint32_t DriverGetVariableCount(std::uint32_t driver);
    std::u16string DialogGetName(std::uint32_t driver, std::uint32_t dialog);
    std::uint32_t DialogGetVariableCount(std::uint32_t driver, std::uint32_t dialog);
    std::uint32_t DialogGetDialogIdByIndex(std::uint32_t driver, std::uint32_t dialog, std::uint32_t index);
    std::uint32_t DialogGetDialogCount(std::uint32_t driver, std::uint32_t dialog);
    std::uint64_t DialogGetVariableIdByIndex(std::uint32_t driver, std::uint32_t dialog, std::uint32_t index);
    std::uint32_t DialogGetStateCount(std::uint32_t driver, std::uint32_t dialog);
    std::uint32_t DialogGetStateIdByIndex(std::uint32_t driver, std::uint32_t dialog, std::uint32_t index);
    std::uint32_t DialogGetStateIdByName(std::uint32_t driver, std::uint32_t dialog, const std::u16string& name);
    std::uint32_t DialogGetStateIdByType(std::uint32_t driver, std::uint32_t dialog, std::uint32_t type);
    std::uint32_t DialogGetCurrentState(std::uint32_t driver, std::uint32_t dialog);
    void DialogSetCurrentState(std::uint32_t driver, std::uint32_t dialog, std::uint32_t state);
    std::uint64_t DialogGetVariableId(std::uint32_t driver, std::uint32_t dialog, const std::u16string& name);
    std::uint64_t StateGetVariableId(std::uint32_t driver, std::uint32_t dialog, std::uint32_t state,
                                     const std::u16string& name);
    std::uint64_t StateGetVariableIdByIndex(std::uint32_t driver, std::uint32_t dialog, std::uint32_t state,
                                            std::uint32_t index);
    std::uint32_t StateGetVariableCount(std::uint32_t driver, std::uint32_t dialog, std::uint32_t state);
    std::u16string StateGetName(std::uint32_t driver, std::uint32_t dialog, std::uint32_t state);
    std::uint32_t StateGetType(std::uint32_t driver, std::uint32_t dialog, std::uint32_t state);
    std::u16string VariableGetName(std::uint32_t driver, std::uint64_t variableId);
    std::u16string VariableGetValue(std::uint32_t driver, std::uint64_t variableId);
    void VariableSetValue(std::uint32_t driver, std::uint64_t variableId, const std::u16string& value);
    void VariableSetValueRaw(std::uint32_t driver, std::uint64_t variableId, const std::vector<std::uint8_t>& bytes);
};

} // namespace kestrun
