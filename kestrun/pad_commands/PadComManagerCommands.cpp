/*
 * Lets scripts list, count, refresh and log the connected signature pads. A constant table ties
 * command patterns to the handler functions here, and Table() hands it to the interpreter. A
 * handler takes what parameters it needs from the context's variable stack, turns to the shared
 * pad manager, and answers through the last result, the logger or just its return code. Resetting,
 * updating and the single-instance query hold a TUnlocked during the manager call.
 */
#include "pad_commands/PadComManagerCommands.h"

#include "base/Text.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/CommandTable.h"
#include "padcom/PadComManager.h"

namespace kestrun {

namespace {

// The handlers use the returned pointer without a null test, so this has to yield a manager.
TPadComManagerPtr Manager()
{
    return TPadComManager::Instance(true);
}

TCommandResult List(TCommandContext& context, const std::u16string&)
{
    TPadComManagerPtr manager = Manager();
    const TLoggerPtr& logger = context.Logger();
    std::int32_t count = manager->GetSignPadCount();
    for (std::int32_t i = 0; i < count; ++i) {
        TSignPadPtr pad = manager->ReadIndexedSignPad(i);
        const AHidDevicePtr& device = pad->Device();
        logger->PrintLn(u"[" + IntToStr(i) + u"]SN: " + device->GetSerialNumber());
        logger->AddMargin(2);
        std::int32_t endpoints = device->DeviceCount();
        // Vendor and report length belong to the device and repeat on each line; the product name
        // and ID are looked up per endpoint e.
        for (std::int32_t e = 0; e < endpoints; ++e)
            logger->PrintLn(u"[" + IntToStr(e) + u"] " + device->GetVendorName() + u"[" +
                            IntToHex(device->GetVendorId(), 5) + u"] " + device->GetProductName(e) + u"[" +
                            IntToHex(device->GetProductId(e), 5) + u"] " + u"repLen: " +
                            UIntToStr(device->GetOutputReportSize()));
        logger->AddMargin(-2);
    }
    return CRSuccess;
}

TCommandResult SomePadsAvailable(TCommandContext& context, const std::u16string&)
{
    return BoolResult(context, Manager()->GetSignPadCount() > 0);
}

TCommandResult PadCountGet(TCommandContext& context, const std::u16string&)
{
    context.WriteLastResult(MakeSimpleVariable(IntToStr(Manager()->GetSignPadCount())));
    return CRSuccess;
}

// "reset" and "reset $loggingEnabled": a missing or non-Boolean parameter
// resets with logging enabled.
TCommandResult Reset(TCommandContext& context, const std::u16string&)
{
    bool loggingEnabled = true;
    // Both reset rows lead here, so a failed read of slot 0 is the normal path for the form
    // without a parameter.
    try {
        loggingEnabled = context.ReadVariableStack(0)->GetValueAsBoolean();
    } catch (const std::exception&) {
        loggingEnabled = true;
    }
    // Comes after the parameter is read, so the variable stack is not used while unlocked.
    TCommandProcessor::TUnlocked unlocked;
    TPadComManager::Reset(loggingEnabled);
    return CRSuccess;
}

TCommandResult SetLoggingEnabled(TCommandContext& context, const std::u16string&)
{
    // Unlike in Reset, a bad parameter raises out of the handler, before the manager is touched.
    bool enabled = context.ReadVariableStack(0)->GetValueAsBoolean();
    TPadComManagerPtr manager = Manager();
    manager->EnableLogging(enabled);
    manager->PropergateLoggerToPadComs();
    return CRSuccess;
}

TCommandResult LogStatistics(TCommandContext& context, const std::u16string&)
{
    TSignPadPtr pad = Manager()->ReadIndexedSignPad(context.DefaultPad());
    pad->Device()->PrintStatistics(context.Logger());
    return CRSuccess;
}

TCommandResult Update(TCommandContext&, const std::u16string&)
{
    TPadComManagerPtr manager = Manager();
    // Declared after manager, so it is destroyed first: the pointer is let go only once the
    // unlocked span has ended.
    TCommandProcessor::TUnlocked unlocked;
    manager->Update();
    return CRSuccess;
}

// Without a loaded pad library there is no instance at all: "0".
TCommandResult IsSingleInstance(TCommandContext& context, const std::u16string&)
{
    // Set outside the inner block, which ends the unlocked span before BoolResult uses the
    // context.
    bool single = false;
    {
        TPadComManagerPtr manager = Manager();
        TCommandProcessor::TUnlocked unlocked;
        if (manager->QelPadCom()) single = manager->QelPadCom()->IsSingleInstance();
    }
    return BoolResult(context, single);
}

// ---- the registration table ----

// clang-format off
const TCommandRow kPadComManagerCommands[] = {
    {u"padComManager, list", u"Displays the pads connected to the PC.", List},
    {u"padComManager, some, pads, available", u"Returns true if a pad is connected to the PC.", SomePadsAvailable},
    {u"padComManager, pad, count, get", u"Returns the number of pads connected to the PC.", PadCountGet},
    {u"padComManager reset", u"Refreshes the device list.", Reset},
    {u"padComManager reset $loggingEnabled", u"Refreshes the device list.", Reset},
    {u"padComManager set logging enabled $enabled", u"Dis-/Enables logging.", SetLoggingEnabled},
    {u"padComManager log statistics", u"Prints the device statistics to the log.", LogStatistics},
    {u"padComManager update", u"Updates the connected pads (if not working call reset).", Update},
    {u"padComManager is single instance", u"Returnes true if only one instance of qelPadCom.dll.", IsSingleInstance},
};
// clang-format on

} // namespace

TCommandTable TPadComManagerCommands::Table() const
{
    // The array has static storage, so a table that refers to it stays valid after the return.
    return kPadComManagerCommands;
}

} // namespace kestrun
