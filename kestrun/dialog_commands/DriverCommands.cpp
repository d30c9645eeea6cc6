/*
 * Implements the script commands that drive dialogs, their states and variables through the
 * context's driver object. The table at the end pairs a command pattern with its handler. A
 * handler takes a share of the driver, reads its parameters from the variable stack by position,
 * makes the driver call and wraps the answer as a number, a text or a plain success. Positions
 * count from 0 in the order of the $ names in the pattern. Apart from a stop request, which ends
 * in CRFailure, errors leave the handlers as exceptions.
 */
#include "dialog_commands/DriverCommands.h"

#include "archive/Archive.h"
#include "base/ByteTools.h"
#include "base/Stream.h"
#include "base/Text.h"
#include "dialog/JxUiCompiler.h"
#include "dialog/JxUiDriver.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"

#include "ShownText.h"

#include <array>

namespace kestrun {

namespace {

// State types by name, at the position of their number.
constexpr std::array<std::u16string_view, 5> kStateTypes = {u"idle", u"preloaded", u"loaded", u"running", u"finished"};

// The library's log texts reach the context's logger as they come.
TLoggingCallBackProcedure LogTo(const TCommandContext& context)
{
    // The callback holds its own copy of the logger pointer and not the context, because the
    // library may log long after the command that registered it has returned.
    return [logger = context.Logger()](std::u16string_view text) {
        if (logger) logger->Print(text);
    };
}

// The context's driver object; a context gets one from "driver dll reset".
// A share of it, which the command keeps until its call returns: the
// library logs during its calls, and a script run from that logging may
// replace the context's driver ("driver dll reset"), which would otherwise
// unload the library under the call.
TSmartPointer<TJxUiDriver> Driver(TCommandContext& context)
{
    // The null test and the return use this one local share, so the object that was tested is the
    // one the command gets.
    TSmartPointer<TJxUiDriver> driver = context.JxUiDriver();
    if (driver.IsNull())
        throw Exception(u"no jxUiDriver is loaded in this script context: run \"driver dll reset\" first");
    return driver;
}

// Used for driver, dialog and state ids and for indexes. The cast keeps the low 32 bits, so -1
// arrives as 4294967295; no range is checked here.
std::uint32_t U32Param(TCommandContext& context, int index)
{
    return static_cast<std::uint32_t>(context.ReadVariableStack(index)->GetValueAsInteger());
}

// Variable ids are 64 bits wide. Reading one with U32Param would drop its upper half and address
// another variable.
std::uint64_t VariableParam(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsUInt64();
}

// Returns a string of its own, so the text stays valid during the driver call whatever happens to
// the variable stack meanwhile.
std::u16string TextParam(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

// Variable handles are written as the signed decimal of the 64-bit id.
TCommandResult HandleResult(TCommandContext& context, std::uint64_t id)
{
    // Ids from 2^63 upwards come out negative: 0xFFFFFFFFFFFFFFFF is written as -1. The bits are
    // unchanged, only their reading is signed.
    return IntResult(context, static_cast<std::int64_t>(id));
}

// The state type a script names by number or by name.
std::uint32_t StateType(const std::u16string& text)
{
    // A number is tried first and passed on as it stands, without a check against the table. So
    // "3" and "running" both give 3, and "7" gives 7, while an unlisted name raises.
    if (auto number = TryStrToInt(text)) return static_cast<std::uint32_t>(*number);
    for (std::size_t i = 0; i < kStateTypes.size(); ++i)
        if (AnsiSameText(text, kStateTypes[i])) return static_cast<std::uint32_t>(i);
    throw Exception(u"The stateType: \"" + shown_text::Shown(text) + u"\" is unknown");
}

TCommandResult CompilerLogCommands(TCommandContext& context, const std::u16string&)
{
    // The compiler object lives for this one command and is not stored in the context, unlike the
    // driver.
    TJxUiCompiler compiler(LogTo(context));
    compiler.LogCommands();
    // Unloading explicitly lets an error raised here leave the command, which an error during the
    // object's destruction could not do.
    compiler.Unload();
    return CRSuccess;
}

TCommandResult DriverDllReset(TCommandContext& context, const std::u16string&)
{
    // The old driver stays when the new one cannot be loaded.
    auto driver = MakeSmart<TJxUiDriver>(LogTo(context));
    // Replaces only the context's share. A command still inside a call on the old driver holds its
    // own, so the old object goes when that last share does.
    context.SetJxUiDriver(driver);
    return CRSuccess;
}

TCommandResult DriverCreate(TCommandContext& context, const std::u16string&)
{
    // The share returned by Driver is a temporary that lives to the end of the full statement, so
    // it covers the driver call and the building of the result. The handlers below written as one
    // expression rely on this.
    return IntResult(context, Driver(context)->CreateDialogDriver());
}

// The common exit for a stop request: it logs the reason and reports failure without raising.
TCommandResult Terminated(TCommandContext& context)
{
    context.Logger()->PrintLn(u"driver set configuration: terminated");
    return CRFailure;
}

TCommandResult DriverSetConfiguration(TCommandContext& context, const std::u16string&)
{
    // Held in a named local because the work spans several statements; a bare reference from a
    // temporary share would dangle after the first one.
    const TSmartPointer<TJxUiDriver> held = Driver(context);
    TJxUiDriver& driver = *held;
    const std::uint32_t d = U32Param(context, 0);
    const std::u16string fileName = TextParam(context, 1);
    // The file's bytes go once they are decoded, so that the configuration
    // is held whole once at a time besides the decoding (the bytes and the
    // text); a stop request is heard between the steps.
    std::u16string xml;
    {
        std::vector<std::uint8_t> bytes;
        {
            // The inner block closes the archive item as soon as its bytes are copied, before the
            // decoding starts.
            TSmartPointer<TStream> item = context.Archive()->OpenItem(fileName, 0);
            bytes = StreamToBytes(item);
        }
        // Asked before decoding, so that a stop during a long read does not also wait for the
        // decoding.
        if (context.Terminating()) return Terminated(context);
        xml = DecodeXmlTextBytes(bytes);
    }
    if (context.Terminating()) return Terminated(context);
    // The first step that touches the driver's configuration: a stop request or an error before
    // this point leaves it as it was. No stop is checked once this call has begun.
    driver.DriverSetConfiguration(d, xml);
    return CRSuccess;
}

TCommandResult DriverGetName(TCommandContext& context, const std::u16string&)
{
    // Driver is evaluated before the arguments, so a missing driver is reported before any
    // parameter is read.
    return TextResult(context, Driver(context)->DriverGetName(U32Param(context, 0)));
}

TCommandResult DriverGetDialog(TCommandContext& context, const std::u16string&)
{
    // Looks a dialog up by name and gives the id that the "dialog $dialogId" commands expect at
    // position 1.
    return IntResult(context, Driver(context)->DriverGetDialogId(U32Param(context, 0), TextParam(context, 1)));
}

TCommandResult DriverGetDialogByIndex(TCommandContext& context, const std::u16string&)
{
    // The index goes to the driver unchecked; "driver 3 get dialog by index 0" becomes the call
    // (3, 0).
    return IntResult(context, Driver(context)->DriverGetDialogIdByIndex(U32Param(context, 0), U32Param(context, 1)));
}

TCommandResult DriverGetDialogCount(TCommandContext& context, const std::u16string&)
{
    return IntResult(context, Driver(context)->DriverGetDialogCount(U32Param(context, 0)));
}

TCommandResult DriverGetVariableByIndex(TCommandContext& context, const std::u16string&)
{
    // The answer is a 64-bit variable id and not a count or a dialog id, hence HandleResult. The
    // script passes it back as $variableHandle.
    return HandleResult(context,
                        Driver(context)->DriverGetVariableIdByIndex(U32Param(context, 0), U32Param(context, 1)));
}

TCommandResult DriverGetVariableCount(TCommandContext& context, const std::u16string&)
{
    // A count is an ordinary number, so it needs no signed rewriting as the ids do.
    return IntResult(context, Driver(context)->DriverGetVariableCount(U32Param(context, 0)));
}

TCommandResult DialogGetName(TCommandContext& context, const std::u16string&)
{
    // From here on position 1 is the dialog id: "driver 3 dialog 7 get name" becomes the call (3,
    // 7).
    return TextResult(context, Driver(context)->DialogGetName(U32Param(context, 0), U32Param(context, 1)));
}

TCommandResult DialogGetVariableCount(TCommandContext& context, const std::u16string&)
{
    return IntResult(context, Driver(context)->DialogGetVariableCount(U32Param(context, 0), U32Param(context, 1)));
}

TCommandResult DialogGetVariableByIndex(TCommandContext& context, const std::u16string&)
{
    // The index moves to position 2 behind the dialog id, where the driver-wide variant has it at
    // 1. The two commands use different driver functions, so an index from one must not be used
    // with the other.
    return HandleResult(context, Driver(context)->DialogGetVariableIdByIndex(U32Param(context, 0), U32Param(context, 1),
                                                                             U32Param(context, 2)));
}

TCommandResult DialogGetDialogCount(TCommandContext& context, const std::u16string&)
{
    return IntResult(context, Driver(context)->DialogGetDialogCount(U32Param(context, 0), U32Param(context, 1)));
}

TCommandResult DialogGetDialogByIndex(TCommandContext& context, const std::u16string&)
{
    // Asks for a dialog inside a dialog; the driver-wide lookup takes no parent id.
    return IntResult(context, Driver(context)->DialogGetDialogIdByIndex(U32Param(context, 0), U32Param(context, 1),
                                                                        U32Param(context, 2)));
}

TCommandResult DialogGetStateCount(TCommandContext& context, const std::u16string&)
{
    return IntResult(context, Driver(context)->DialogGetStateCount(U32Param(context, 0), U32Param(context, 1)));
}

TCommandResult DialogGetStateByIndex(TCommandContext& context, const std::u16string&)
{
    // Gives a state id, which is what the "state $stateId" commands take, not the index that was
    // passed in.
    return IntResult(context, Driver(context)->DialogGetStateIdByIndex(U32Param(context, 0), U32Param(context, 1),
                                                                       U32Param(context, 2)));
}

TCommandResult DialogGetStateByName(TCommandContext& context, const std::u16string&)
{
    // The name is handed over as text and is not compared with kStateTypes, so a state's own name
    // and its type name stay separate lookups.
    return IntResult(context, Driver(context)->DialogGetStateIdByName(U32Param(context, 0), U32Param(context, 1),
                                                                      TextParam(context, 2)));
}

TCommandResult DialogGetStateByType(TCommandContext& context, const std::u16string&)
{
    // The parameters are read into locals in a fixed order, and the type text is resolved before
    // the driver call. An unknown type name therefore raises without the library being asked.
    const TSmartPointer<TJxUiDriver> held = Driver(context);
    TJxUiDriver& driver = *held;
    const std::uint32_t d = U32Param(context, 0);
    const std::uint32_t g = U32Param(context, 1);
    const std::uint32_t type = StateType(TextParam(context, 2));
    return IntResult(context, driver.DialogGetStateIdByType(d, g, type));
}

TCommandResult DialogGetCurrentState(TCommandContext& context, const std::u16string&)
{
    // Answers with a state id, the same kind of number that "set current state" takes at position
    // 2.
    return IntResult(context, Driver(context)->DialogGetCurrentState(U32Param(context, 0), U32Param(context, 1)));
}

TCommandResult DialogSetCurrentState(TCommandContext& context, const std::u16string&)
{
    // The driver call yields no value for the script; a refusal comes as an exception, so reaching
    // the next line means success.
    Driver(context)->DialogSetCurrentState(U32Param(context, 0), U32Param(context, 1), U32Param(context, 2));
    return CRSuccess;
}

TCommandResult DialogGetVariable(TCommandContext& context, const std::u16string&)
{
    return HandleResult(context, Driver(context)->DialogGetVariableId(U32Param(context, 0), U32Param(context, 1),
                                                                      TextParam(context, 2)));
}

TCommandResult StateGetVariableByIndex(TCommandContext& context, const std::u16string&)
{
    // Four numbers in pattern order: "driver 3 dialog 7 state 2 get variable by index 5" becomes
    // the call (3, 7, 2, 5).
    return HandleResult(context,
                        Driver(context)->StateGetVariableIdByIndex(U32Param(context, 0), U32Param(context, 1),
                                                                   U32Param(context, 2), U32Param(context, 3)));
}

TCommandResult StateGetVariableCount(TCommandContext& context, const std::u16string&)
{
    // A state is addressed by driver, dialog and state id together, so all three are passed even
    // for a count.
    return IntResult(context, Driver(context)->StateGetVariableCount(U32Param(context, 0), U32Param(context, 1),
                                                                     U32Param(context, 2)));
}

TCommandResult StateGetName(TCommandContext& context, const std::u16string&)
{
    return TextResult(context,
                      Driver(context)->StateGetName(U32Param(context, 0), U32Param(context, 1), U32Param(context, 2)));
}

TCommandResult StateGetType(TCommandContext& context, const std::u16string&)
{
    // The script gets the type as a number, for example 3 and not "running". That number can be
    // given back to "get state by type", which accepts both forms.
    return IntResult(context,
                     Driver(context)->StateGetType(U32Param(context, 0), U32Param(context, 1), U32Param(context, 2)));
}

TCommandResult StateGetVariable(TCommandContext& context, const std::u16string&)
{
    // The variable's name is at position 3, after the three ids. The result is again a 64-bit
    // handle.
    return HandleResult(context, Driver(context)->StateGetVariableId(U32Param(context, 0), U32Param(context, 1),
                                                                     U32Param(context, 2), TextParam(context, 3)));
}

TCommandResult VariableGetName(TCommandContext& context, const std::u16string&)
{
    // A variable is addressed by driver and handle alone. No dialog or state id is needed,
    // whichever lookup produced the handle.
    return TextResult(context, Driver(context)->VariableGetName(U32Param(context, 0), VariableParam(context, 1)));
}

TCommandResult VariableGetValue(TCommandContext& context, const std::u16string&)
{
    // Values reach the script as text whatever they stand for; no conversion takes place here.
    return TextResult(context, Driver(context)->VariableGetValue(U32Param(context, 0), VariableParam(context, 1)));
}

TCommandResult VariableSetValue(TCommandContext& context, const std::u16string&)
{
    // The new value is read as text too, so a number is passed in its written form and an empty
    // text is passed on as such.
    Driver(context)->VariableSetValue(U32Param(context, 0), VariableParam(context, 1), TextParam(context, 2));
    return CRSuccess;
}

} // namespace

// clang-format off
static const TCommandRow kDriverCommands[] = {
    {u"compiler log commands", u"logs all supported commands of the jxUiCompiler.dll", CompilerLogCommands},
    {u"driver dll reset", u"resets the jxUiDriver.dll", DriverDllReset},
    {u"driver create", u"Returns a new handle to a driver", DriverCreate},
    {u"driver $driverHandle set configuration $fileName", u"Sets the configuration of the driver", DriverSetConfiguration},
    {u"driver $driverHandle get name", u"Gets the name of the driver", DriverGetName},
    {u"driver $driverHandle get dialog $name", u"Returns the dialog id of the given name.", DriverGetDialog},
    {u"driver $driverHandle get dialog by index $index", u"Returns the dialog id of the given index.", DriverGetDialogByIndex},
    {u"driver $driverHandle get dialog count", u"Returns the amount of dialogs.", DriverGetDialogCount},
    {u"driver $driverHandle get variable by index $index", u"Returns the variable of the given index.", DriverGetVariableByIndex},
    {u"driver $driverHandle get variable count", u"Returns the amount of variables.", DriverGetVariableCount},
    {u"driver $driverHandle dialog $dialogId get name", u"Returns the name of the dialog.", DialogGetName},
    {u"driver $driverHandle dialog $dialogId get variable count", u"Returns the amount of variables of the dialog.", DialogGetVariableCount},
    {u"driver $driverHandle dialog $dialogId get variable by index $index", u"Returns the variable of the dialog.", DialogGetVariableByIndex},
    {u"driver $driverHandle dialog $dialogId get dialog count", u"Returns the amount of dialogs of the dialog.", DialogGetDialogCount},
    {u"driver $driverHandle dialog $dialogId get dialog by index $index", u"Returns the dialog of the dialog.", DialogGetDialogByIndex},
    {u"driver $driverHandle dialog $dialogId get state count", u"Returns the amount of states of the dialog.", DialogGetStateCount},
    {u"driver $driverHandle dialog $dialogId get state by index $index", u"Returns the state of the dialog.", DialogGetStateByIndex},
    {u"driver $driverHandle dialog $dialogId get state by name $stateName", u"Returns the state id", DialogGetStateByName},
    {u"driver $driverHandle dialog $dialogId get state by type $stateType", u"Returns the state id", DialogGetStateByType},
    {u"driver $driverHandle dialog $dialogId get current state", u"Gets the current state of the dialog", DialogGetCurrentState},
    {u"driver $driverHandle dialog $dialogId set current state $stateId", u"Sets the current state of the dialog", DialogSetCurrentState},
    {u"driver $driverHandle dialog $dialogId get variable $variableName", u"Returns a variable handle", DialogGetVariable},
    {u"driver $driverHandle dialog $dialogId state $stateId get variable by index $index", u"Returns a variable handle.", StateGetVariableByIndex},
    {u"driver $driverHandle dialog $dialogId state $stateId get variable count", u"Returns the amount of variables.", StateGetVariableCount},
    {u"driver $driverHandle dialog $dialogId state $stateId get name", u"Returns the name.", StateGetName},
    {u"driver $driverHandle dialog $dialogId state $stateId get type", u"Returns the type.", StateGetType},
    {u"driver $driverHandle dialog $dialogId state $stateId get variable $variableName", u"Returns a variable handle", StateGetVariable},
    {u"driver $driverHandle variable $variableHandle get name", u"Gets the name of the variable", VariableGetName},
    {u"driver $driverHandle variable $variableHandle value get", u"Gets the value of the variable", VariableGetValue},
    {u"driver $driverHandle variable $variableHandle value set $value", u"Sets the value of the variable", VariableSetValue},
};
// clang-format on

TCommandTable TDriverCommands::Table() const
{
    // The rows have static storage, so a table that refers to them stays valid after this returns.
    // A new command needs its row here and a handler whose positions match the order of the $
    // names.
    return kDriverCommands;
}

} // namespace kestrun
