// The dialog driver's own exports. Each is a firewall (JxLibrary::Guard): it
// catches everything, turns a failure into an exception handle, and writes
// its out-parameters only on success.

#include "DialogDriver.h"
#include "JxCommon.h"
#include "jxUiDriver.h"
#include "jxuisim.h"

#include <deque>
#include <map>

using namespace jxsim;

namespace {

// Gives the bare name, without the JXUIDEC_ prefix that exception names carry: TranslateErrorCode
// turns 13 into UNKNOWN_VARIABLE, while an exception with that code is called
// JXUIDEC_UNKNOWN_VARIABLE[13]. A new code needs a case here, or it reads as UNKNOWN.
std::string CodeName(uint32_t code)
{
    switch (code) {
    case JXUIDEC_DLL_NOT_LOADED:
        return "DLL_NOT_LOADED";
    case JXUIDEC_NOT_INITIALIZED:
        return "NOT_INITIALIZED";
    case JXUIDEC_UNKNOWN_HANDLE:
        return "UNKNOWN_HANDLE";
    case JXUIDEC_INVALID_PARAMETER:
        return "INVALID_PARAMETER";
    case JXUIDEC_SIMULATED_FAILURE:
        return "SIMULATED_FAILURE";
    case JXUIDEC_INTERNAL_ERROR:
        return "INTERNAL_ERROR";
    case JXUIDEC_UNKNOWN_DRIVER:
        return "UNKNOWN_DRIVER";
    case JXUIDEC_UNKNOWN_DIALOG:
        return "UNKNOWN_DIALOG";
    case JXUIDEC_UNKNOWN_STATE:
        return "UNKNOWN_STATE";
    case JXUIDEC_UNKNOWN_VARIABLE:
        return "UNKNOWN_VARIABLE";
    case JXUIDEC_INDEX_OUT_OF_RANGE:
        return "INDEX_OUT_OF_RANGE";
    case JXUIDEC_NOT_FOUND:
        return "NOT_FOUND";
    case JXUIDEC_INVALID_CONFIGURATION:
        return "INVALID_CONFIGURATION";
    case JXUIDEC_NO_DEVICE:
        return "NO_DEVICE";
    default:
        return "UNKNOWN";
    }
}

// The drivers of the running library; they go when the last Deinitialize
// ends the start count.
struct Drivers {
    // Handles count up, so the order of the map is the order of creation. Its elements stay in
    // place when others are added, so a reference from Driver() outlasts the creation of further
    // drivers.
    std::map<uint32_t, DialogDriver> byHandle;
    uint32_t next = 1;
    // How many drivers the enumeration has handed out, which is also the position of the next one
    // in byHandle. The whole library shares this one position, so two callers that enumerate at
    // once move each other's.
    std::size_t enumerated = 0;
    // Values that reads of variables of a name answer before the stored value.
    std::map<std::u16string, std::deque<std::u16string>> scripted;
};

Drivers& State()
{
    static Drivers drivers;
    return drivers;
}

// An unknown handle throws, which Guard turns into an exception handle and jxuisim_variable_bytes
// into -1. The reference points into byHandle and dies when ForgetLibraryState clears it, so it
// must not be kept beyond the call.
DialogDriver& Driver(uint32_t handle)
{
    auto it = State().byHandle.find(handle);
    if (it == State().byHandle.end())
        throw JxError(JXUIDEC_UNKNOWN_DRIVER, "no dialog driver with the handle " + std::to_string(handle));
    return it->second;
}

// Callers name T outright, because a literal 0 would deduce int and clash with the uint32_t
// pointer.
template <class T>
void Out(T* target, T value, const char* name)
{
    NeedPointer(target, name);
    *target = value;
}

// For exports that need a started library, which the true demands; before Initialize they yield
// JXUIDEC_NOT_INITIALIZED. The body reports failure by throwing, and a normal return gives 0.
uint32_t Call(const char* function, std::function<void()> body)
{
    return TheLibrary().Guard(function, true, body);
}

// The length pointer is checked before text() runs, so a null length fails before the producer
// looks anything up or logs. The buffer may be null with a capacity of 0, which asks for the
// length alone. "Demo driver" read with a capacity of 4 gives "Demo" and a length of 11, so a
// caller detects the cut by comparing length and capacity.
uint32_t TextCall(const char* function, char16_t* buffer, uint32_t capacity, uint32_t* length,
                  std::function<std::u16string()> text, bool needsStart = true)
{
    return TheLibrary().Guard(function, needsStart, [&] {
        NeedPointer(length, "length");
        TheLibrary().WriteResultText(text(), buffer, capacity, length);
    });
}

// Being noreturn, it can be the whole body of a lambda that should yield a text. Such lambdas
// spell out their std::u16string return type, since without a return statement void would be
// deduced and TextCall could not take them.
[[noreturn]] void NoDevice(uint32_t device)
{
    throw JxError(JXUIDEC_NO_DEVICE,
                  "no device with the handle " + std::to_string(device) + ": this library reaches no device");
}

std::string DialogText(uint32_t driver, uint32_t dialog)
{
    return "dialog " + std::to_string(dialog) + " of driver " + std::to_string(driver);
}

} // namespace

namespace jxsim {

// Built at the first call. The arguments show up in what callers see: the exception type, the
// prefix of exception names, the tag in log lines such as "[jxUiDriver] hello: you", and the
// function that names a code.
JxLibrary& TheLibrary()
{
    static JxLibrary library("JxUiDriverException", "JXUIDEC_", "jxUiDriver", CodeName);
    return library;
}

bool LibraryControl(const std::string& key, const std::string& value)
{
    if (key == "reset") {
        State().scripted.clear();
        return true;
    }
    // With position 0, rfind can match at the start alone, so this is a prefix test. The 7 is the
    // length of "values:", and a key with no variable name after it is refused.
    if (key.rfind("values:", 0) == 0 && key.size() > 7) {
        std::deque<std::u16string> values;
        std::size_t start = 0;
        // For "repeat|ok" the first round takes "repeat" and moves start to 7, the second takes
        // "ok" and moves it to 10, past the size of 9. Since start may equal the size, "a|" gives
        // "a" and an empty value. An empty string gives no values at all.
        while (!value.empty() && start <= value.size()) {
            std::size_t end = value.find('|', start);
            if (end == std::string::npos) end = value.size();
            values.push_back(ToUtf16(value.substr(start, end - start)));
            start = end + 1;
        }
        // Replaces what was still waiting for that name, so an empty value cancels a script. The
        // key is a name and not an id, so variables of that name in different dialogs or drivers
        // draw on the same queue.
        State().scripted[ToUtf16(key.substr(7))] = std::move(values);
        return true;
    }
    return false;
}

} // namespace jxsim

extern "C" {

#ifndef JXUISIM_WITHOUT_SAYHELLO
// Works before Initialize, since the last argument waives the start.
uint32_t SayHello(const char16_t* text, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    return TextCall(
        "SayHello", buffer, capacity, length,
        [&] {
            TheLibrary().Log("hello: " + ToUtf8(TextIn(text)));
            return u"Hello " + TextIn(text);
        },
        false);
}
#endif

// Counting and enumerating devices succeeds with 0, while the calls that take a device fail with
// JXUIDEC_NO_DEVICE.
uint32_t GetDeviceCount(uint32_t* count)
{
    return Call("GetDeviceCount", [&] { Out<uint32_t>(count, 0, "count"); });
}

uint32_t EnumerateDevicesStart(uint32_t* device)
{
    return Call("EnumerateDevicesStart", [&] { Out<uint32_t>(device, 0, "device"); });
}

uint32_t EnumerateDevicesNext(uint32_t* device)
{
    return Call("EnumerateDevicesNext", [&] { Out<uint32_t>(device, 0, "device"); });
}

uint32_t GetSerialNumber(uint32_t device, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    return TextCall("GetSerialNumber", buffer, capacity, length, [&]() -> std::u16string { NoDevice(device); });
}

// The unnamed out-parameter is neither checked nor written, so a null there also ends in
// JXUIDEC_NO_DEVICE and not in JXUIDEC_INVALID_PARAMETER.
uint32_t GetProductId(uint32_t device, uint32_t, uint32_t*)
{
    return Call("GetProductId", [&] { NoDevice(device); });
}

uint32_t GetProductName(uint32_t device, uint32_t, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    return TextCall("GetProductName", buffer, capacity, length, [&]() -> std::u16string { NoDevice(device); });
}

uint32_t GetVendorId(uint32_t device, uint32_t*)
{
    return Call("GetVendorId", [&] { NoDevice(device); });
}

uint32_t GetVendorName(uint32_t device, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    return TextCall("GetVendorName", buffer, capacity, length, [&]() -> std::u16string { NoDevice(device); });
}

uint32_t GetUsbVersion(uint32_t device, uint32_t*)
{
    return Call("GetUsbVersion", [&] { NoDevice(device); });
}

uint32_t TranslateErrorCode(uint32_t code, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    return TextCall(
        "TranslateErrorCode", buffer, capacity, length, [&] { return ToUtf16(CodeName(code)); }, false);
}

uint32_t LogDeviceStatistics(uint32_t device)
{
    return Call("LogDeviceStatistics", [&] { NoDevice(device); });
}

uint32_t GetDialogDriverCount(uint32_t* count)
{
    return Call("GetDialogDriverCount",
                [&] { Out<uint32_t>(count, static_cast<uint32_t>(State().byHandle.size()), "count"); });
}

uint32_t EnumerateDialogDriversStart(uint32_t* driver)
{
    return Call("EnumerateDialogDriversStart", [&] {
        NeedPointer(driver, "driver");
        State().enumerated = 0;
        auto it = State().byHandle.begin();
        *driver = it == State().byHandle.end() ? 0 : it->first;
        if (*driver) State().enumerated = 1;
    });
}

// With the drivers 1 and 2, Start gives 1 and sets the position to 1. The first Next finds 1 below
// the size of 2 and gives 2, and the second finds 2 and gives 0. The position stays there, so
// later calls repeat the 0 until a driver is created.
uint32_t EnumerateDialogDriversNext(uint32_t* driver)
{
    return Call("EnumerateDialogDriversNext", [&] {
        NeedPointer(driver, "driver");
        auto& drivers = State().byHandle;
        if (State().enumerated >= drivers.size()) {
            *driver = 0;
            return;
        }
        *driver = std::next(drivers.begin(), static_cast<long>(State().enumerated))->first;
        ++State().enumerated;
    });
}

// The pointer is checked before a handle is taken, because otherwise a driver would exist whose
// handle nobody received.
uint32_t CreateDialogDriver(uint32_t* driver)
{
    return Call("CreateDialogDriver", [&] {
        NeedPointer(driver, "driver");
        const uint32_t handle = State().next++;
        State().byHandle.emplace(handle, DialogDriver());
        *driver = handle;
    });
}

// Configure throws on a configuration it refuses, so the log line follows a successful one alone.
uint32_t DriverSetConfiguration(uint32_t driver, const char16_t* xml)
{
    return Call("DriverSetConfiguration", [&] {
        DialogDriver& d = Driver(driver);
        d.Configure(TextView(xml));
        TheLibrary().Log("driver " + std::to_string(driver) + " configured: \"" + ToUtf8(d.Name()) + "\", " +
                         std::to_string(d.DialogCount()) + " dialogs, " + std::to_string(d.StateCount()) + " states, " +
                         std::to_string(d.VariableCount()) + " variables");
    });
}

uint32_t DriverGetName(uint32_t driver, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    return TextCall("DriverGetName", buffer, capacity, length, [&] { return Driver(driver).Name(); });
}

// The search covers nested dialogs and case counts: Confirm inside Sign is found, "sign" is not.
// When the lookup throws, the assignment does not happen and the caller's variable keeps its
// value.
uint32_t DriverGetDialogId(uint32_t driver, const char16_t* name, uint32_t* dialog)
{
    return Call("DriverGetDialogId", [&] {
        NeedPointer(dialog, "dialog");
        *dialog = Driver(driver).DialogByName(TextIn(name));
    });
}

uint32_t DriverGetVariableId(uint32_t driver, const char16_t* name, uint64_t* variable)
{
    return Call("DriverGetVariableId", [&] {
        NeedPointer(variable, "variable");
        DialogDriver& d = Driver(driver);
        *variable = d.VariableByName(d.Variables(), TextIn(name), "driver " + std::to_string(driver));
    });
}

// The index is a zero-based position among the top dialogs and not an id. If dialog 1 contains
// dialog 2 and dialog 3 follows, index 1 gives 3.
uint32_t DriverGetDialogIdByIndex(uint32_t driver, uint32_t index, uint32_t* dialog)
{
    return Call("DriverGetDialogIdByIndex", [&] {
        NeedPointer(dialog, "dialog");
        *dialog = AtIndex(Driver(driver).TopDialogs(), index, "driver " + std::to_string(driver));
    });
}

uint32_t DriverGetDialogCount(uint32_t driver, uint32_t* count)
{
    return Call("DriverGetDialogCount", [&] {
        NeedPointer(count, "count");
        *count = static_cast<uint32_t>(Driver(driver).TopDialogs().size());
    });
}

uint32_t DriverGetVariableIdByIndex(uint32_t driver, uint32_t index, uint64_t* variable)
{
    return Call("DriverGetVariableIdByIndex", [&] {
        NeedPointer(variable, "variable");
        *variable = AtIndex(Driver(driver).Variables(), index, "driver " + std::to_string(driver));
    });
}

uint32_t DriverGetVariableCount(uint32_t driver, uint32_t* count)
{
    return Call("DriverGetVariableCount", [&] {
        NeedPointer(count, "count");
        *count = static_cast<uint32_t>(Driver(driver).Variables().size());
    });
}

uint32_t DialogGetName(uint32_t driver, uint32_t dialog, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    return TextCall("DialogGetName", buffer, capacity, length, [&] { return Driver(driver).Dialog(dialog).name; });
}

uint32_t DialogGetVariableCount(uint32_t driver, uint32_t dialog, uint32_t* count)
{
    return Call("DialogGetVariableCount", [&] {
        NeedPointer(count, "count");
        *count = static_cast<uint32_t>(Driver(driver).Dialog(dialog).variables.size());
    });
}

// Lists direct children, so walking the whole tree means calling this again for each child.
uint32_t DialogGetDialogIdByIndex(uint32_t driver, uint32_t dialog, uint32_t index, uint32_t* child)
{
    return Call("DialogGetDialogIdByIndex", [&] {
        NeedPointer(child, "dialog");
        *child = AtIndex(Driver(driver).Dialog(dialog).dialogs, index, DialogText(driver, dialog));
    });
}

uint32_t DialogGetDialogCount(uint32_t driver, uint32_t dialog, uint32_t* count)
{
    return Call("DialogGetDialogCount", [&] {
        NeedPointer(count, "count");
        *count = static_cast<uint32_t>(Driver(driver).Dialog(dialog).dialogs.size());
    });
}

uint32_t DialogGetVariableIdByIndex(uint32_t driver, uint32_t dialog, uint32_t index, uint64_t* variable)
{
    return Call("DialogGetVariableIdByIndex", [&] {
        NeedPointer(variable, "variable");
        *variable = AtIndex(Driver(driver).Dialog(dialog).variables, index, DialogText(driver, dialog));
    });
}

uint32_t DialogGetStateCount(uint32_t driver, uint32_t dialog, uint32_t* count)
{
    return Call("DialogGetStateCount", [&] {
        NeedPointer(count, "count");
        *count = static_cast<uint32_t>(Driver(driver).Dialog(dialog).states.size());
    });
}

uint32_t DialogGetStateIdByIndex(uint32_t driver, uint32_t dialog, uint32_t index, uint32_t* state)
{
    return Call("DialogGetStateIdByIndex", [&] {
        NeedPointer(state, "state");
        *state = AtIndex(Driver(driver).Dialog(dialog).states, index, DialogText(driver, dialog));
    });
}

// Stops at the first match in the dialog's own order, so of two equal names the earlier wins.
uint32_t DialogGetStateIdByName(uint32_t driver, uint32_t dialog, const char16_t* name, uint32_t* state)
{
    return Call("DialogGetStateIdByName", [&] {
        NeedPointer(state, "state");
        DialogDriver& d = Driver(driver);
        const std::u16string wanted = TextIn(name);
        for (uint32_t id : d.Dialog(dialog).states) {
            if (d.State(dialog, id).name == wanted) {
                *state = id;
                return;
            }
        }
        throw JxError(JXUIDEC_NOT_FOUND, "no state named \"" + ToUtf8(wanted) + "\" in " + DialogText(driver, dialog));
    });
}

uint32_t DialogGetStateIdByType(uint32_t driver, uint32_t dialog, uint32_t type, uint32_t* state)
{
    return Call("DialogGetStateIdByType", [&] {
        NeedPointer(state, "state");
        DialogDriver& d = Driver(driver);
        for (uint32_t id : d.Dialog(dialog).states) {
            if (d.State(dialog, id).type == type) {
                *state = id;
                return;
            }
        }
        throw JxError(JXUIDEC_NOT_FOUND,
                      "no state of the type " + std::to_string(type) + " in " + DialogText(driver, dialog));
    });
}

// A dialog without states reports 0.
uint32_t DialogGetCurrentState(uint32_t driver, uint32_t dialog, uint32_t* state)
{
    return Call("DialogGetCurrentState", [&] {
        NeedPointer(state, "state");
        *state = Driver(driver).Dialog(dialog).currentState;
    });
}

// The state is looked up before anything changes, so when State() throws, the dialog keeps its
// current state. A state that exists but belongs to another dialog is refused too.
uint32_t DialogSetCurrentState(uint32_t driver, uint32_t dialog, uint32_t state)
{
    return Call("DialogSetCurrentState", [&] {
        DialogDriver& d = Driver(driver);
        const DriverState& target = d.State(dialog, state);
        DriverDialog& owner = d.Dialog(dialog);
        owner.currentState = state;
        TheLibrary().Log("dialog \"" + ToUtf8(owner.name) + "\": state " + std::to_string(state) + " \"" +
                         ToUtf8(target.name) + "\"");
    });
}

uint32_t DialogGetVariableId(uint32_t driver, uint32_t dialog, const char16_t* name, uint64_t* variable)
{
    return Call("DialogGetVariableId", [&] {
        NeedPointer(variable, "variable");
        DialogDriver& d = Driver(driver);
        *variable = d.VariableByName(d.Dialog(dialog).variables, TextIn(name), DialogText(driver, dialog));
    });
}

uint32_t StateGetVariableId(uint32_t driver, uint32_t dialog, uint32_t state, const char16_t* name, uint64_t* variable)
{
    return Call("StateGetVariableId", [&] {
        NeedPointer(variable, "variable");
        DialogDriver& d = Driver(driver);
        *variable = d.VariableByName(d.State(dialog, state).variables, TextIn(name),
                                     "state " + std::to_string(state) + " of " + DialogText(driver, dialog));
    });
}

uint32_t StateGetVariableIdByIndex(uint32_t driver, uint32_t dialog, uint32_t state, uint32_t index, uint64_t* variable)
{
    return Call("StateGetVariableIdByIndex", [&] {
        NeedPointer(variable, "variable");
        *variable = AtIndex(Driver(driver).State(dialog, state).variables, index,
                            "state " + std::to_string(state) + " of " + DialogText(driver, dialog));
    });
}

uint32_t StateGetVariableCount(uint32_t driver, uint32_t dialog, uint32_t state, uint32_t* count)
{
    return Call("StateGetVariableCount", [&] {
        NeedPointer(count, "count");
        *count = static_cast<uint32_t>(Driver(driver).State(dialog, state).variables.size());
    });
}

uint32_t StateGetName(uint32_t driver, uint32_t dialog, uint32_t state, char16_t* buffer, uint32_t capacity,
                      uint32_t* length)
{
    return TextCall("StateGetName", buffer, capacity, length, [&] { return Driver(driver).State(dialog, state).name; });
}

uint32_t StateGetType(uint32_t driver, uint32_t dialog, uint32_t state, uint32_t* type)
{
    return Call("StateGetType", [&] {
        NeedPointer(type, "type");
        *type = Driver(driver).State(dialog, state).type;
    });
}

uint32_t VariableGetName(uint32_t driver, uint64_t variable, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    return TextCall("VariableGetName", buffer, capacity, length,
                    [&] { return Driver(driver).Variable(variable).name; });
}

// Calls Guard directly and not TextCall, because a scripted value has to leave its queue after the
// text is written. The variable is looked up first, so an unknown id fails whatever is scripted.
uint32_t VariableGetValue(uint32_t driver, uint64_t variable, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    return TheLibrary().Guard("VariableGetValue", true, [&] {
        NeedPointer(length, "length");
        const DriverVariable& v = Driver(driver).Variable(variable);
        std::u16string value = ValueToText(v.value);
        auto scripted = State().scripted.find(v.name);
        // A script that has been used up stays in the map as an empty queue, so both conditions
        // must hold before front() may be called.
        const bool fromScript = scripted != State().scripted.end() && !scripted->second.empty();
        if (fromScript) value = scripted->second.front();
        // Reports the whole length even when it cuts the text, and the next step relies on that.
        // Asking for "repeat" with a capacity of 0 gives 6 and leaves it queued, so a following
        // read with enough room gets the same value.
        TheLibrary().WriteResultText(value, buffer, capacity, length);
        // A scripted value is used up only when the caller got it.
        if (fromScript && *length <= capacity) scripted->second.pop_front();
    });
}

// Changes the stored value alone; scripted values still come first on reading.
uint32_t VariableSetValue(uint32_t driver, uint64_t variable, const char16_t* value)
{
    return Call("VariableSetValue", [&] { Driver(driver).Variable(variable).value = TextToValue(TextIn(value)); });
}

// Stores the bytes unchanged, so they need not be text. A count of 0 empties the value, and data
// may then be null.
uint32_t VariableSetValueRaw(uint32_t driver, uint64_t variable, const uint8_t* data, uint32_t count)
{
    return Call("VariableSetValueRaw", [&] {
        if (count > 0) NeedPointer(data, "data");
        DriverVariable& v = Driver(driver).Variable(variable);
        v.value.assign(data, data + count);
    });
}

// Gives the stored bytes without conversion to text and without regard to scripted values. It does
// not go through Guard, so it takes the mutex itself, asks for no start and answers 0 or -1
// instead of an exception handle. Buffer and length may each be null, and the length is the whole
// size even when capacity limits the copy.
int32_t jxuisim_variable_bytes(uint32_t driver, uint64_t variable, uint8_t* buffer, uint32_t capacity, uint32_t* length)
{
    try {
        std::lock_guard lock(TheLibrary().Mutex());
        const DriverVariable& v = Driver(driver).Variable(variable);
        if (length) *length = static_cast<uint32_t>(v.value.size());
        if (buffer) std::copy_n(v.value.begin(), std::min<std::size_t>(capacity, v.value.size()), buffer);
        return 0;
    } catch (...) {
        return -1;
    }
}

} // extern "C"

namespace jxsim {

// Drivers go with the last Deinitialize: called by JxLibrary.
void ForgetLibraryState()
{
    // The scripted values are left alone and outlast the stop; the reset key removes them.
    State().byHandle.clear();
    // Handles begin at 1 again, so one kept from before the stop can name a different driver after
    // the next start.
    State().next = 1;
    State().enumerated = 0;
}

} // namespace jxsim
