// The pad commands that build and read records without a pad: the button
// state, a colour and the pad's open-event cache (PadUiRecords.h holds the
// byte layouts).

#include "base/Stream.h"
#include "interpreter/DateCommandVariable.h"
#include "interpreter/TimeCommandVariable.h"
#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"
#include "padcom/PadUiRecords.h"
#include "padcom/QelPadComTexts.h"

#include <vector>

namespace kestrun::pad {

namespace {

// The stream's bytes from its start, at most `limit` of them.
std::vector<std::uint8_t> StreamBytes(TCommandContext& context, int index, std::int64_t limit = -1)
{
    // A negative limit, the default, reads until the stream ends. With a limit of 5000 the loop
    // asks for 4096 bytes, then for 904, then finds nothing left to want and stops.
    const TSmartPointer<TStream> stream = StreamParam(context, index);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    for (;;) {
        std::int64_t want = sizeof chunk;
        if (limit >= 0) want = std::min<std::int64_t>(want, limit - static_cast<std::int64_t>(bytes.size()));
        if (want <= 0) break;
        const std::int64_t n = stream->Read(chunk, want);
        // A read of 0 or a negative count ends the loop without an error, so a stream shorter than
        // the limit gives a shorter vector; judging the length is left to the parser that gets it.
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

// Truth values reach the script as the texts "True" and "False", not as numbers.
TVariablePtr Flag(bool value)
{
    return MakeSimpleVariable(value ? u"True" : u"False");
}

// The raw id goes out beside its text, so a script can compare numbers without depending on the
// wording.
TVariablePtr IdAndName(std::uint8_t id, std::u16string name)
{
    return StructOf({{u"Id", Number(id)}, {u"Name", MakeSimpleVariable(std::move(name))}});
}

// Builds one nested struct per event. The optional parts are left out rather than filled with
// blanks: AdditionalData exists only when the event carries it, and the TimeStamp inside it only
// when a time was decoded. A script has to allow for either member being absent.
TVariablePtr EventVariable(const TOpenEvent& event)
{
    TMembers members{
        {u"Type", IdAndName(event.type, OpenEventTypeToText(event.type))},
        {u"TimeStamp",
         StructOf({{u"Date", MakeSmart<TDateCommandVariable>(event.year, event.month, event.day, event.dayOfWeek)},
                   {u"Time", MakeSmart<TTimeCommandVariable>(event.hour, event.minute, event.second)}})},
        {u"DetectorType", IdAndName(event.detector, OpenDetectorTypeToText(event.detector))},
    };
    if (event.additionalData) {
        const TOpenEvent::TAdditionalData& data = *event.additionalData;
        TMembers additional{{u"Type", IdAndName(data.kind, Lpc178xClockDataTypeToText(data.kind))}};
        // This time is a single text, unlike the event's own TimeStamp, which is a struct of Date
        // and Time.
        if (data.time) additional.emplace_back(u"TimeStamp", MakeSimpleVariable(Lpc178xClockTimeText(*data.time)));
        members.emplace_back(u"AdditionalData", StructOf(std::move(additional)));
    }
    return StructOf(std::move(members));
}

} // namespace

// The third parameter may be a struct with the members a, r, g and b or a plain cardinal, so it is
// fetched as a variable and its type picks the way it is read.
TCommandResult ButtonStateCreate(TCommandContext& context, THandlerInput)
{
    TButtonState state;
    state.visible = BoolParam(context, 0);
    state.enabled = BoolParam(context, 1);
    const TVariablePtr color = context.ReadVariableStack(2);
    // The braces fill the colour by position in the order a, b, g, r. Swapping two of these calls
    // would still compile but would exchange the channels.
    if (color->VarType() == u"struct")
        state.color = {color->GetMember(u"a")->GetValueAsByte(), color->GetMember(u"b")->GetValueAsByte(),
                       color->GetMember(u"g")->GetValueAsByte(), color->GetMember(u"r")->GetValueAsByte()};
    else state.color = TPadColor::FromCardinal(color->GetValueAsCardinal());
    const auto bytes = BuildButtonState(state);
    return StreamResult(context, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// At most kButtonStateSize bytes are taken from the stream, so anything behind the record is
// ignored. The result has the same a, r, g, b members that ButtonStateCreate accepts as a colour
// struct.
TCommandResult ButtonStateParse(TCommandContext& context, THandlerInput)
{
    const TButtonState state = ParseButtonState(StreamBytes(context, 0, kButtonStateSize));
    return StructResult(context, {{u"visible", Flag(state.visible)},
                                  {u"enabled", Flag(state.enabled)},
                                  {u"color", StructOf({{u"a", Number(state.color.a)},
                                                       {u"r", Number(state.color.r)},
                                                       {u"g", Number(state.color.g)},
                                                       {u"b", Number(state.color.b)}})}});
}

TCommandResult ColorCreate(TCommandContext& context, THandlerInput)
{
    // The script gives a, r, g, b while the initialiser wants a, b, g, r, hence the parameter
    // order 0, 3, 2, 1. Parameters 255, 10, 20, 30 become {255, 30, 20, 10}: a 255, b 30, g 20, r
    // 10.
    const TPadColor color{ByteParam(context, 0), ByteParam(context, 3), ByteParam(context, 2), ByteParam(context, 1)};
    const auto bytes = color.Bytes();
    return StreamResult(context, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Splits the number with the same FromCardinal that ButtonStateCreate uses for a colour given as a
// cardinal, so both commands read such a number alike.
TCommandResult ColorParse(TCommandContext& context, THandlerInput)
{
    const TPadColor color = TPadColor::FromCardinal(CardinalParam(context, 0));
    return StructResult(
        context, {{u"a", Number(color.a)}, {u"r", Number(color.r)}, {u"g", Number(color.g)}, {u"b", Number(color.b)}});
}

// The stream is read without a limit because the number of events is not known beforehand. The
// array keeps the order the parser delivers, and no events give an empty array.
TCommandResult OpenEventCacheParse(TCommandContext& context, THandlerInput)
{
    // The whole cache is read before anything is written: a damaged one
    // leaves no partial result.
    const std::vector<TOpenEvent> events = ParseOpenEventCache(StreamBytes(context, 0));
    std::vector<TVariablePtr> items;
    items.reserve(events.size());
    for (const TOpenEvent& event : events)
        items.push_back(EventVariable(event));
    return ArrayResult(context, items);
}

} // namespace kestrun::pad
