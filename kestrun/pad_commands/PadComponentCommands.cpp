// The pad's components and the packets it sends on its own: the SSP payload
// limit, the component list, components of a container switched on and off,
// the communication component's output throttling and connection type, and
// the handlers that dump, count or check the packets of an endpoint.

#include "pad_commands/DataChecker.h"
#include "pad_commands/PacketDump.h"
#include "pad_commands/PadCommands.h"
#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"
#include "padcom/SystemComponents.h"

#include "base/Text.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>

namespace kestrun::pad {

namespace {

// Builds the log line shared by the commands that switch a packet handler or the receiving on an
// endpoint. Endpoint 2 with `what` as "dumping" and the value true gives a line with "dumping on
// endPointId: 2 to " followed by BoolToStr's text for true.
std::u16string EndpointLine(std::u16string_view what, std::int64_t endPointId, bool value)
{
    return u"seting the data " + std::u16string(what) + u" on endPointId: " + IntToStr(endPointId) + u" to " +
           BoolToStr(value);
}

} // namespace

// The pad method answers with a result code and fills `length` through a reference. The length is
// handed to the script only when the code is 0; any other code takes the Failure path and the
// local value is dropped.
TCommandResult SspMaximumPayloadLengthGet(TCommandContext& context, THandlerInput)
{
    std::uint16_t length = 0;
    if (const std::uint8_t result = DefaultPad(context)->SspGetMaximumPayloadLength(length); result != 0)
        return Failure(context, u"p_context.DefaultPadCom.SspGetMaximumPayloadLength failed: res = ", result);
    return IntResult(context, length);
}

// Asks the pad once for the whole list, then walks it twice in effect: a numbered log line for the
// reader and a struct for the script, in the pad's order. A pad that reports no components gives
// an empty array and no log lines, not a failure.
TCommandResult ComponentTypesGet(TCommandContext& context, THandlerInput)
{
    std::vector<std::int32_t> types;
    if (const std::uint8_t result = DefaultPad(context)->GetComponentTypes(types); result != 0)
        return Failure(context, u"p_context.DefaultPadCom.GetComponentTypes failed: res = ", result);
    std::vector<TVariablePtr> items;
    for (std::size_t i = 0; i < types.size(); ++i) {
        // The text lookup takes a single byte, while the Id below keeps the full 32-bit value. A
        // type of 258 (0x102) would be named by its low byte 2 but still be returned as 258.
        const auto type = static_cast<std::uint8_t>(types[i]);
        LogLine(context, UIntToStr(i) + u": " + ComponentTypeToText(type, true));
        items.push_back(
            StructOf({{u"Id", Number(types[i])}, {u"Name", MakeSimpleVariable(ComponentTypeToText(type))}}));
    }
    return ArrayResult(context, items);
}

// Fails without reaching the pad or reading a parameter. The log line sends the script writer to
// the command that does list the components.
TCommandResult ContainerComponentTypesGet(TCommandContext& context, THandlerInput)
{
    LogLine(context,
            u"[ComponentContainerComponentTypesGet]: command not implemented! Use \"pad get component types\".");
    return CRFailure;
}

// All three parameters are read before the pad is reached. ComponentActiveSet gives no result to
// test, since a component command reports failure by raising Exception; the success return is
// reached only when the call came back normally.
TCommandResult ContainerComponentActiveSet(TCommandContext& context, THandlerInput)
{
    const std::uint32_t containerId = CardinalParam(context, 0);
    const std::uint32_t componentId = CardinalParam(context, 1);
    const bool active = BoolParam(context, 2);
    // An id beyond the signed range stays out of range for the request.
    TComponentContainer(DefaultPad(context),
                        static_cast<std::int32_t>(std::min<std::uint32_t>(containerId, 0x7FFFFFFF)), context.Logger())
        .ComponentActiveSet(componentId, active);
    return CRSuccess;
}

TCommandResult OutputConfigurationSet(TCommandContext& context, THandlerInput)
{
    // The order is fixed by the script's parameters: component id, switch, burst size, throughput.
    // The last two are read as signed integers and converted, because the pad method takes them
    // unsigned; script values are therefore expected to be zero or more.
    const std::int32_t componentId = IntParam(context, 0);
    const bool enabled = BoolParam(context, 1);
    const std::int32_t burstSize = IntParam(context, 2);
    const std::int32_t throughPut = IntParam(context, 3);
    return Checked(context, u"p_context.DefaultPadCom.SetOutputControlConfiguration failed: res = ",
                   DefaultPad(context)->SetOutputControlConfiguration(componentId, enabled,
                                                                      static_cast<std::uint32_t>(burstSize),
                                                                      static_cast<std::uint32_t>(throughPut)));
}

TCommandResult OutputConfigurationGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    // These three are filled by the pad through references. Their starting values only keep them
    // defined and are never returned as an answer, because a result other than 0 leaves before the
    // struct is built.
    bool enabled = false;
    std::uint32_t burstSize = 0;
    std::uint32_t throughPut = 0;
    if (const std::uint8_t result =
            DefaultPad(context)->GetOutputControlConfiguration(componentId, enabled, burstSize, throughPut);
        result != 0)
        return Failure(context, u"p_context.DefaultPadCom.GetOutputControlConfiguration failed: res = ", result);
    return StructResult(context, {{u"Enabled", MakeSimpleVariable(BoolToStr(enabled))},
                                  {u"BurstSize", Number(burstSize)},
                                  {u"ThroughPut", Number(throughPut)}});
}

TCommandResult ConnectionTypeGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    std::uint8_t type = 0;
    if (const std::uint8_t result = DefaultPad(context)->CommunicationGetCurrentConnectionType(componentId, type);
        result != 0)
        return Failure(context, u"p_context.DefaultPadCom.CommunicationGetCurrentConnectionType failed: res = ",
                       result);
    // The log gets the readable name and the script gets the number, so a script can pass the
    // value it read here straight back to the command that sets the type.
    LogLine(context, u"connectionType = " + ConnectionTypeToText(type));
    return IntResult(context, type);
}

TCommandResult ConnectionTypeSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    // The pad takes the type as one byte, so the script has to stay within 0 to 255.
    const auto type = static_cast<std::uint8_t>(IntParam(context, 1));
    return Checked(context, u"p_context.DefaultPadCom.CommunicationSetCurrentConnectionType failed: res = ",
                   DefaultPad(context)->CommunicationSetCurrentConnectionType(componentId, type));
}

TCommandResult DataReceivedHandlerSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t endPointId = IntParam(context, 0);
    const bool doSet = BoolParam(context, 1);
    const std::shared_ptr<TPadSetFields> fields = TPadCommands::Fields();
    // The logger is stored before the handler is installed. Packets arrive on their own, and the
    // first one may come as soon as the handler is in place, so the shared fields must already
    // hold the log it is to be dumped to.
    fields->SetDumpLogger(context.Logger());
    LogLine(context, EndpointLine(u"dumping", endPointId, doSet));
    DefaultPad(context)->SetOnDataReceivedHandler(static_cast<std::uint32_t>(endPointId),
                                                  doSet ? DataDumpEvent(fields) : THidDataEvent());
    return CRSuccess;
}

// Switches only the receiving of the endpoint; the handler installed for it is not touched here.
// The pad method gives no result code, so there is nothing to check.
TCommandResult DataReceivingEnabledSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t endPointId = IntParam(context, 0);
    const bool enabled = BoolParam(context, 1);
    LogLine(context, EndpointLine(u"receiving enabled", endPointId, enabled));
    DefaultPad(context)->SetDataReceivingEnabled(static_cast<std::uint32_t>(endPointId), enabled);
    return CRSuccess;
}

// Installs a checker as the endpoint's packet handler and also keeps it in the set's fields, where
// DataCheckingStatsGet finds it. The fields have room for one checker, so the statistics are those
// of the checker enabled last, whatever endpoint it sits on.
TCommandResult DataCheckingEnabledSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t endPointId = IntParam(context, 0);
    const bool enabled = BoolParam(context, 1);
    const std::shared_ptr<TPadSetFields> fields = TPadCommands::Fields();
    LogLine(context, EndpointLine(u"receiving enabled", endPointId, enabled));
    TPadComPtr pad = DefaultPad(context);
    if (enabled) {
        // A fresh checker: the statistics start anew. The event holds it, so
        // a checker still installed elsewhere lives on when this one goes.
        const auto checker = MakeSmart<TDataChecker>();
        // The same checker goes to both places: the pad's event feeds it packets and the fields
        // let the statistics command read it. Two separate objects would leave the statistics at
        // zero.
        pad->SetOnDataReceivedHandler(static_cast<std::uint32_t>(endPointId), TDataChecker::Event(checker));
        fields->SetDataChecker(checker);
    } else {
        // An empty event takes the checker's place at the endpoint before the fields let go of
        // their reference. From then on the statistics command answers that checking is not
        // enabled.
        pad->SetOnDataReceivedHandler(static_cast<std::uint32_t>(endPointId), THidDataEvent());
        fields->SetDataChecker(TSmartPointer<TDataChecker>());
    }
    return CRSuccess;
}

TCommandResult DataCheckingStatsGet(TCommandContext& context, THandlerInput)
{
    // The local pointer keeps the checker alive until the command ends, and makes the null test
    // and the read below refer to the same object even if the fields are given another one in
    // between.
    const TSmartPointer<TDataChecker> checker = TPadCommands::Fields()->DataChecker();
    if (checker.IsNull()) {
        LogLine(context, u"data checking is not enabled");
        return CRFailure;
    }
    // One call fetches all the figures, so times, counts and ratio in the struct belong to the
    // same snapshot.
    const TDataChecker::TStats stats = checker->GetStats();
    return StructResult(context, {{u"Minutes", Number(stats.min)},
                                  {u"Seconds", Number(stats.sec)},
                                  {u"Milliseconds", Number(stats.msec)},
                                  {u"Packets", Number(stats.packetsArrived)},
                                  {u"PacketsPerSecond", Number(stats.pps)},
                                  {u"PacketsLost", Number(stats.packetsLost)},
                                  {u"PacketsLostRatio", Number(stats.lostRatio)}});
}

TCommandResult DataPacketsAvailableGet(TCommandContext& context, THandlerInput)
{
    const std::uint32_t endPointId = CardinalParam(context, 0);
    // The count itself is the pad's answer; there is no result code beside it, so 0 simply means
    // that no packets are waiting.
    return IntResult(context, DefaultPad(context)->GetDataPacketsAvailable(endPointId));
}

TCommandResult DataPacketsFlush(TCommandContext& context, THandlerInput)
{
    const std::uint32_t endPointId = CardinalParam(context, 0);
    DefaultPad(context)->FlushDataPackets(endPointId);
    return CRSuccess;
}

TCommandResult BioDataDumperEnabledSet(TCommandContext& context, THandlerInput)
{
    const std::uint32_t endPointId = CardinalParam(context, 0);
    const bool enabled = BoolParam(context, 1);
    const std::shared_ptr<TPadSetFields> fields = TPadCommands::Fields();
    if (enabled) {
        // As with the plain dump, the logger has to be in the shared fields before the handler can
        // run. Switching off leaves the stored logger alone and only replaces the endpoint's event
        // with an empty one.
        fields->SetDumpLogger(context.Logger());
        DefaultPad(context)->SetOnDataReceivedHandler(endPointId, BioDataDumpEvent(fields));
    } else {
        DefaultPad(context)->SetOnDataReceivedHandler(endPointId, THidDataEvent());
    }
    return CRSuccess;
}

} // namespace kestrun::pad
