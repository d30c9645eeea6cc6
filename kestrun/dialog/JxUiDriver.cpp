/*
 * Binds the dialog driver library by function name and wraps its functions in thin C++ methods.
 * The constructor hands the name table and the log targets to TJxUiLibrary, and Load binds the
 * library; after that a method picks its function by Fn index and goes through the base's Value,
 * Text or Call, depending on whether a number, a text or nothing comes back. Ids link the calls:
 * CreateDialogDriver yields a driver, DriverSetConfiguration gives it its dialogs, and lookups
 * yield the ids later calls take. Log texts travel the other way, from the library through
 * ForwardDriverLog to the shared targets.
 */
#include "dialog/JxUiDriver.h"

#include "base/MyTools.h"
#include "base/QelException.h"
#include "base/Text.h"

#include <array>

namespace kestrun {

namespace {

// The library's functions in the order they are bound.
enum Fn : std::size_t {
    // Counting starts at 8 because the first eight entries of kNames, Initialize to SayHello, are
    // named here but have no enumerator. The 44 enumerators from here on take 8 to 51, which makes
    // fCount 52.
    fGetDeviceCount = 8,
    fEnumerateDevicesStart,
    fEnumerateDevicesNext,
    fGetSerialNumber,
    fGetProductId,
    fGetProductName,
    fGetVendorId,
    fGetVendorName,
    fGetUsbVersion,
    fTranslateErrorCode,
    fLogDeviceStatistics,
    fGetDialogDriverCount,
    fEnumerateDialogDriversStart,
    fEnumerateDialogDriversNext,
    fCreateDialogDriver,
    fDriverSetConfiguration,
    fDriverGetName,
    fDriverGetDialogId,
    fDriverGetVariableId,
    fDriverGetDialogIdByIndex,
    fDriverGetDialogCount,
    fDriverGetVariableIdByIndex,
    fDriverGetVariableCount,
    fDialogGetName,
    fDialogGetVariableCount,
    fDialogGetDialogIdByIndex,
    fDialogGetDialogCount,
    fDialogGetVariableIdByIndex,
    fDialogGetStateCount,
    fDialogGetStateIdByIndex,
    fDialogGetStateIdByName,
    fDialogGetStateIdByType,
    fDialogGetCurrentState,
    fDialogSetCurrentState,
    fDialogGetVariableId,
    fStateGetVariableId,
    fStateGetVariableIdByIndex,
    fStateGetVariableCount,
    fStateGetName,
    fStateGetType,
    fVariableGetName,
    fVariableGetValue,
    fVariableSetValue,
    fVariableSetValueRaw,
    // Sizes kNames, so it has to stay last; a new function goes before it, with its name at the
    // same position in the table.
    fCount
};

// Position is the only link between a name and its Fn value: fGetDeviceCount is 8 and picks the
// ninth string. Swapping two names would compile and then call the wrong function. A surplus name
// fails to compile, while a forgotten one leaves a null pointer at the end of the array without an
// error.
constexpr std::array<const char*, fCount> kNames = {"Initialize",
                                                    "Deinitialize",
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
                                                    "TranslateErrorCode",
                                                    "LogDeviceStatistics",
                                                    "GetDialogDriverCount",
                                                    "EnumerateDialogDriversStart",
                                                    "EnumerateDialogDriversNext",
                                                    "CreateDialogDriver",
                                                    "DriverSetConfiguration",
                                                    "DriverGetName",
                                                    "DriverGetDialogId",
                                                    "DriverGetVariableId",
                                                    "DriverGetDialogIdByIndex",
                                                    "DriverGetDialogCount",
                                                    "DriverGetVariableIdByIndex",
                                                    "DriverGetVariableCount",
                                                    "DialogGetName",
                                                    "DialogGetVariableCount",
                                                    "DialogGetDialogIdByIndex",
                                                    "DialogGetDialogCount",
                                                    "DialogGetVariableIdByIndex",
                                                    "DialogGetStateCount",
                                                    "DialogGetStateIdByIndex",
                                                    "DialogGetStateIdByName",
                                                    "DialogGetStateIdByType",
                                                    "DialogGetCurrentState",
                                                    "DialogSetCurrentState",
                                                    "DialogGetVariableId",
                                                    "StateGetVariableId",
                                                    "StateGetVariableIdByIndex",
                                                    "StateGetVariableCount",
                                                    "StateGetName",
                                                    "StateGetType",
                                                    "VariableGetName",
                                                    "VariableGetValue",
                                                    "VariableSetValue",
                                                    "VariableSetValueRaw"};

// The one logging target of this module, shared by every driver object.
TJxUiLogTargets g_targets;

// The library's callback receives the text and nothing that identifies an object, so a plain
// function with a module-wide target has to stand between the library and the callbacks of the
// driver objects.
void ForwardDriverLog(const char16_t* text)
{
    g_targets.Forward(text);
}

using U32 = std::uint32_t;
using U64 = std::uint64_t;

} // namespace

// Delegates with the default path, so both constructors share one set of traits and one load step.
TJxUiDriver::TJxUiDriver(TLoggingCallBackProcedure p_callBackProc)
    : TJxUiDriver(std::move(p_callBackProc), DefaultDllName())
{
}

// The traits reach the base before Load runs, since loading needs the names. If Load throws, the
// base is already complete and its destructor runs, but no TJxUiDriver comes into being. With an
// empty name the object starts unloaded and Load can be called later.
TJxUiDriver::TJxUiDriver(TLoggingCallBackProcedure p_callBackProc, const std::u16string& p_dllName)
    : TJxUiLibrary(
          TTraits{kNames, u"JXUIDEC_DLL_NOT_LOADED[1]", u"Deinitialize failed!", &g_targets, &ForwardDriverLog})
{
    if (!p_dllName.empty()) Load(std::move(p_callBackProc), p_dllName);
}

// The folder is that of the module this code is linked into, not the working directory, so the
// result does not depend on where the process was started.
std::u16string TJxUiDriver::DefaultDllName()
{
    return GetOwnModuleFolder() + u"/libjxUiDriver.so";
}

// Forwards to the base's two-argument Load. This overload would hide that one if the class did not
// bring it back with a using declaration.
void TJxUiDriver::Load(TLoggingCallBackProcedure p_callBackProc)
{
    Load(std::move(p_callBackProc), DefaultDllName());
}

U32 TJxUiDriver::GetDeviceCount()
{
    return Value<U32>(fGetDeviceCount);
}
// Starts a walk over the devices that EnumerateDevicesNext continues. Neither call passes a
// position, so two interleaved walks cannot be told apart.
U32 TJxUiDriver::EnumerateDevicesStart()
{
    return Value<U32>(fEnumerateDevicesStart);
}
U32 TJxUiDriver::EnumerateDevicesNext()
{
    return Value<U32>(fEnumerateDevicesNext);
}
// The device is passed on unchecked; an unsuitable one is for the library to report, and its error
// arrives as an EQelException.
std::u16string TJxUiDriver::GetSerialNumber(U32 device)
{
    return Text(fGetSerialNumber, device);
}
// Product data is addressed by device and endpoint together, whereas the vendor calls below take
// the device alone.
U32 TJxUiDriver::GetProductId(U32 device, U32 endpoint)
{
    return Value<U32>(fGetProductId, device, endpoint);
}
std::u16string TJxUiDriver::GetProductName(U32 device, U32 endpoint)
{
    return Text(fGetProductName, device, endpoint);
}
U32 TJxUiDriver::GetVendorId(U32 device)
{
    return Value<U32>(fGetVendorId, device);
}
std::u16string TJxUiDriver::GetVendorName(U32 device)
{
    return Text(fGetVendorName, device);
}
U32 TJxUiDriver::GetUsbVersion(U32 device)
{
    return Value<U32>(fGetUsbVersion, device);
}
// Takes an error code and no device or driver; code 11, for example, gives "UNKNOWN_DIALOG" in the
// tests.
std::u16string TJxUiDriver::TranslateErrorCode(U32 code)
{
    return Text(fTranslateErrorCode, code);
}
// Nothing is returned, so Call is used; it still raises when the library reports an error.
void TJxUiDriver::LogDeviceStatistics(U32 device)
{
    Call(fLogDeviceStatistics, device);
}
U32 TJxUiDriver::GetDialogDriverCount()
{
    return Value<U32>(fGetDialogDriverCount);
}
// Starts the walk over the dialog drivers and returns the first id. The method name has a double
// m, the library's function name a single one, so a search for one spelling misses the other.
U32 TJxUiDriver::EnummerateDialogDriversStart()
{
    return Value<U32>(fEnumerateDialogDriversStart);
}
// Returns 0 after the last driver, which ends the walk: with one driver, Start gives its id and
// the first Next gives 0.
U32 TJxUiDriver::EnummerateDialogDriversNext()
{
    return Value<U32>(fEnumerateDialogDriversNext);
}

// The number returned is the driver argument of the Driver, Dialog, State and Variable methods
// below. A new driver gets its dialogs from DriverSetConfiguration, so that call comes before the
// lookups.
U32 TJxUiDriver::CreateDialogDriver()
{
    return Value<U32>(fCreateDialogDriver);
}

namespace {

// A configuration holding a NUL would reach the driver cut there, and the
// part before it may well be a configuration: it is refused as malformed,
// as the driver refuses a text that is no XML.
const char16_t* ConfigurationText(const std::u16string& xml)
{
    // The search covers the whole stored length and does not stop at a terminator: for "<a/>", a
    // NUL and more text, it finds index 4 and the message ends in "at 4".
    const std::size_t nul = xml.find(u'\0');
    if (nul != std::u16string::npos)
        throw EQelException(u"JxUiDriverException", 16, u"JXUIDEC_INVALID_CONFIGURATION[16]",
                            u"invalid configuration: a NUL character at " + UIntToStr(nul));
    // Points into the caller's string without a copy, so it holds only while that string lives
    // unchanged; here it is used within the one library call.
    return xml.c_str();
}

} // namespace

// ConfigurationText runs while the arguments are evaluated, before Call is entered. A
// configuration with a NUL is therefore refused even on an unloaded object, ahead of the error for
// the missing function.
void TJxUiDriver::DriverSetConfiguration(U32 driver, const std::u16string& dialogDriverConfigurationXml)
{
    Call(fDriverSetConfiguration, driver, ConfigurationText(dialogDriverConfigurationXml));
}

std::u16string TJxUiDriver::DriverGetName(U32 driver)
{
    return Text(fDriverGetName, driver);
}

// Names pass through WholeText, which refuses a NUL, so the library cannot look up a shortened
// name. The second argument labels the text as a name; VariableSetValue labels its text as a
// value.
U32 TJxUiDriver::DriverGetDialogId(U32 driver, const std::u16string& name)
{
    return Value<U32>(fDriverGetDialogId, driver, WholeText(name, u"name"));
}

// Variable ids are 64 bits wide, unlike driver, dialog and state ids. The tests see 4294967297,
// which is 2^32 + 1; kept in 32 bits it would become 1 and address something else.
U64 TJxUiDriver::DriverGetVariableId(U32 driver, const std::u16string& name)
{
    return Value<U64>(fDriverGetVariableId, driver, WholeText(name, u"name"));
}

// Belongs with DriverGetDialogCount, which gives the number of dialogs to step through. The index
// is not checked here.
U32 TJxUiDriver::DriverGetDialogIdByIndex(U32 driver, U32 index)
{
    return Value<U32>(fDriverGetDialogIdByIndex, driver, index);
}

U32 TJxUiDriver::DriverGetDialogCount(U32 driver)
{
    return Value<U32>(fDriverGetDialogCount, driver);
}

U64 TJxUiDriver::DriverGetVariableIdByIndex(U32 driver, U32 index)
{
    return Value<U64>(fDriverGetVariableIdByIndex, driver, index);
}

U32 TJxUiDriver::DriverGetVariableCount(U32 driver)
{
    return Value<U32>(fDriverGetVariableCount, driver);
}

std::u16string TJxUiDriver::DialogGetName(U32 driver, U32 dialog)
{
    return Text(fDialogGetName, driver, dialog);
}

U32 TJxUiDriver::DialogGetVariableCount(U32 driver, U32 dialog)
{
    return Value<U32>(fDialogGetVariableCount, driver, dialog);
}

// Takes a dialog and gives a dialog id back, so the result can serve as the dialog argument of the
// next call.
U32 TJxUiDriver::DialogGetDialogIdByIndex(U32 driver, U32 dialog, U32 index)
{
    return Value<U32>(fDialogGetDialogIdByIndex, driver, dialog, index);
}

U32 TJxUiDriver::DialogGetDialogCount(U32 driver, U32 dialog)
{
    return Value<U32>(fDialogGetDialogCount, driver, dialog);
}

U64 TJxUiDriver::DialogGetVariableIdByIndex(U32 driver, U32 dialog, U32 index)
{
    return Value<U64>(fDialogGetVariableIdByIndex, driver, dialog, index);
}

U32 TJxUiDriver::DialogGetStateCount(U32 driver, U32 dialog)
{
    return Value<U32>(fDialogGetStateCount, driver, dialog);
}

U32 TJxUiDriver::DialogGetStateIdByIndex(U32 driver, U32 dialog, U32 index)
{
    return Value<U32>(fDialogGetStateIdByIndex, driver, dialog, index);
}

// A state can be reached by index, by name or by type; the three lookups give the same kind of id,
// which the State methods take.
U32 TJxUiDriver::DialogGetStateIdByName(U32 driver, U32 dialog, const std::u16string& name)
{
    return Value<U32>(fDialogGetStateIdByName, driver, dialog, WholeText(name, u"name"));
}

// The type is the number from the state's type attribute in the configuration: in the tests, type
// 3 finds the state named "Running".
U32 TJxUiDriver::DialogGetStateIdByType(U32 driver, U32 dialog, U32 type)
{
    return Value<U32>(fDialogGetStateIdByType, driver, dialog, type);
}

U32 TJxUiDriver::DialogGetCurrentState(U32 driver, U32 dialog)
{
    return Value<U32>(fDialogGetCurrentState, driver, dialog);
}

// Expects a state id as the lookups above return it, not an index or a type. The three are plain
// 32-bit numbers, so the compiler does not catch a mix-up.
void TJxUiDriver::DialogSetCurrentState(U32 driver, U32 dialog, U32 state)
{
    Call(fDialogSetCurrentState, driver, dialog, state);
}

// Variables can be looked up from a driver, a dialog or a state, and each route gives a 64-bit id
// for the Variable methods.
U64 TJxUiDriver::DialogGetVariableId(U32 driver, U32 dialog, const std::u16string& name)
{
    return Value<U64>(fDialogGetVariableId, driver, dialog, WholeText(name, u"name"));
}

U64 TJxUiDriver::StateGetVariableId(U32 driver, U32 dialog, U32 state, const std::u16string& name)
{
    return Value<U64>(fStateGetVariableId, driver, dialog, state, WholeText(name, u"name"));
}

U64 TJxUiDriver::StateGetVariableIdByIndex(U32 driver, U32 dialog, U32 state, U32 index)
{
    return Value<U64>(fStateGetVariableIdByIndex, driver, dialog, state, index);
}

U32 TJxUiDriver::StateGetVariableCount(U32 driver, U32 dialog, U32 state)
{
    return Value<U32>(fStateGetVariableCount, driver, dialog, state);
}

std::u16string TJxUiDriver::StateGetName(U32 driver, U32 dialog, U32 state)
{
    return Text(fStateGetName, driver, dialog, state);
}

U32 TJxUiDriver::StateGetType(U32 driver, U32 dialog, U32 state)
{
    return Value<U32>(fStateGetType, driver, dialog, state);
}

// The driver and the variable id are enough from here on; the dialog or state used to find the
// variable is not passed again.
std::u16string TJxUiDriver::VariableGetName(U32 driver, U64 variableId)
{
    return Text(fVariableGetName, driver, variableId);
}

std::u16string TJxUiDriver::VariableGetValue(U32 driver, U64 variableId)
{
    return Text(fVariableGetValue, driver, variableId);
}

// The value goes as a text ended by NUL, so WholeText refuses one that holds a NUL. Data with zero
// bytes goes through VariableSetValueRaw.
void TJxUiDriver::VariableSetValue(U32 driver, U64 variableId, const std::u16string& value)
{
    Call(fVariableSetValue, driver, variableId, WholeText(value, u"value"));
}

// The length travels beside the pointer, so zero bytes are data here and no NUL check is needed.
// An empty vector gives length 0, and its pointer may be null.
void TJxUiDriver::VariableSetValueRaw(U32 driver, U64 variableId, const std::vector<std::uint8_t>& bytes)
{
    Call(fVariableSetValueRaw, driver, variableId, bytes.data(), static_cast<U32>(bytes.size()));
}

} // namespace kestrun
