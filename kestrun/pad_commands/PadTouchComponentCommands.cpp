// The touch component commands: its drivers and their filters queried, a
// driver selected, a synthetic touch sent to the simulator filter and the
// component switched on or off, each by one message of TTouchComponent; and
// the touch performance monitor of the default pad started and stopped.

#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"
#include "padcom/TouchComponent.h"

namespace kestrun::pad {

namespace {

// The touch component `componentId` of the default pad.
TTouchComponent Touch(TCommandContext& context, std::int32_t componentId)
{
    // The returned object is a temporary built anew for each command. It is made only after the
    // command has read its parameters, so the pad is not asked for until they have been read.
    return TTouchComponent(DefaultPad(context), componentId, context.Logger());
}

// Narrows a 32-bit script parameter to the one byte that the component calls take. Higher bits are
// dropped without an error: 3 stays 3, 256 becomes 0 and 0x1FF becomes 0xFF.
std::uint8_t LowByte(std::uint32_t value)
{
    return static_cast<std::uint8_t>(value);
}

} // namespace

// This and the stop command read no parameter and take no component id, because the monitor is
// started and stopped through the pad itself and not through TTouchComponent.
TCommandResult TouchPerformanceMonitorStart(TCommandContext& context, THandlerInput)
{
    DefaultPad(context)->TouchPerformanceMonitorStart();
    return CRSuccess;
}

TCommandResult TouchPerformanceMonitorStop(TCommandContext& context, THandlerInput)
{
    DefaultPad(context)->TouchPerformanceMonitorStop();
    return CRSuccess;
}

TCommandResult TouchDriverCountGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    return IntResult(context, Touch(context, componentId).DriverCountGet());
}

TCommandResult TouchDriverSelect(TCommandContext& context, THandlerInput)
{
    // The id is read first in a statement of its own. Inside one call expression C++ would not fix
    // whether the pad or the later parameters were taken first.
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint8_t driverId = LowByte(CardinalParam(context, 1));
    Touch(context, componentId).DriverSelect(driverId);
    return CRSuccess;
}

TCommandResult TouchDriverAvailableCountGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    return IntResult(context, Touch(context, componentId).AvailableDriverCountGet());
}

TCommandResult TouchDriverAvailableIdentifierGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    // This byte is passed as the id of an available driver, while the next command passes a driver
    // id. The two go to different component calls, so they must not be mixed up.
    const std::uint8_t availableId = LowByte(CardinalParam(context, 1));
    return IntResult(context, Touch(context, componentId).AvailableDriverIdentifierGet(availableId));
}

TCommandResult TouchDriverIdentifierGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint8_t driverId = LowByte(CardinalParam(context, 1));
    return IntResult(context, Touch(context, componentId).DriverIdentifierGet(driverId));
}

TCommandResult TouchDriverFilterCountGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint8_t driverId = LowByte(CardinalParam(context, 1));
    return IntResult(context, Touch(context, componentId).DriverFilterCountGet(driverId));
}

TCommandResult TouchDriverFilterTypeGet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint8_t driverId = LowByte(CardinalParam(context, 1));
    // Parameters 1 and 2 form a pair: the filter id is sent together with the driver id it goes
    // with, and both are cut to a byte.
    const std::uint8_t filterId = LowByte(CardinalParam(context, 2));
    return IntResult(context, Touch(context, componentId).DriverFilterTypeGet(driverId, filterId));
}

TCommandResult TouchSimulatorCommandSend(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::uint8_t driverId = LowByte(CardinalParam(context, 1));
    const std::uint8_t filterId = LowByte(CardinalParam(context, 2));
    TTouchSimulatorCommand command;
    // The duration keeps its full 32 bits, while the type below is cut to its low byte.
    command.duration = CardinalParam(context, 3);
    command.type = LowByte(CardinalParam(context, 4));
    // The coordinates are read as signed integers, so a script can pass negative positions.
    command.x = IntParam(context, 5);
    command.y = IntParam(context, 6);
    command.z = IntParam(context, 7);
    Touch(context, componentId).SimulatorCommandSend(driverId, filterId, command);
    return CRSuccess;
}

TCommandResult TouchEnabledSet(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const bool enabled = BoolParam(context, 1);
    // One command serves both directions: the flag is handed on as it was read, with no look at
    // the component's present state.
    Touch(context, componentId).EnabledSet(enabled);
    return CRSuccess;
}

} // namespace kestrun::pad
