/*
 * Binds script commands to the image library: a table row pairs a command pattern with a function
 * that reads its parameters from the variable stack, finds a handler or image by its handle, calls
 * it and wraps the answer as a script value. Handlers and images live in TKivHandlerGlobals, and
 * scripts hold only their handles, so a handler has to be created before an image can be made or
 * loaded through it. TInFlight pins what a running command uses, while a shared logger slot
 * carries the handlers' log texts. The colour commands merely convert between values and never
 * touch the library.
 */
#include "image_commands/KivHandlerCommands.h"

#include "base/Text.h"
#include "image/KivHandler.h"
#include "image/KivHandlerGlobals.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"
#include "interpreter/SimpleCommandVariable.h"
#include "interpreter/StreamCommandVariable.h"
#include "interpreter/StructCommandVariable.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrun {

namespace {

// The logger that "kiv handler logger take" stores. Every handler made by
// "kiv handler create" logs through it, also one made before it was taken;
// until then the handlers' texts are dropped.
class TLoggerSlot {
public:
    void Set(TLoggerPtr logger)
    {
        std::lock_guard lock(m_mutex);
        m_logger = std::move(logger);
    }
    void PrintLn(const std::u16string& text)
    {
        // The pointer is copied under the lock, but the call runs outside it. Printing may run a
        // script that takes a logger again, and Set would then wait for a mutex this thread
        // already holds. The copy also keeps the logger alive if another one replaces it during
        // the call.
        TLoggerPtr logger;
        {
            std::lock_guard lock(m_mutex);
            logger = m_logger;
        }
        if (logger) logger->PrintLn(text);
    }

private:
    std::mutex m_mutex;
    TLoggerPtr m_logger;
};

// Guards only the pointer g_loggerSlot; the logger inside a slot has its own mutex.
std::mutex g_slotMutex;
// Filled from the start, because LoggerSlot() is used without a null check.
std::shared_ptr<TLoggerSlot> g_loggerSlot = std::make_shared<TLoggerSlot>();

std::shared_ptr<TLoggerSlot> LoggerSlot()
{
    // The pointer is returned by value, so the caller's slot survives even if a new command set
    // swaps in another one right after the lock ends.
    std::lock_guard lock(g_slotMutex);
    return g_loggerSlot;
}

// The size of the first buffer that "save to buffer" offers the library.
constexpr std::uint32_t kSaveBufferSize = 0xA00000;

// The index counts the $ parameters of the command's pattern from 0. In "kiv handler image $image
// pixel $position_x $position_y set $color" the image is 0, the position 1 and 2, and the colour
// 3. Changing a pattern's parameters therefore means changing the indexes in its function.
TVariablePtr Param(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index);
}

std::uintptr_t HandleParam(TCommandContext& context, int index)
{
    return static_cast<std::uintptr_t>(Param(context, index)->GetValueAsUInt64());
}

std::int32_t IntParam(TCommandContext& context, int index)
{
    return Param(context, index)->GetValueAsInteger();
}

std::u16string TextParam(TCommandContext& context, int index)
{
    return Param(context, index)->GetValueAsString();
}

// Scripts written for Windows separate folders with "\" too.
std::u16string FileNameParam(TCommandContext& context, int index)
{
    std::u16string name = TextParam(context, index);
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return name;
}

// Handles go to the script as text, which HandleParam reads back as an unsigned 64-bit number.
// IntVariable would not do here, since it holds 32 bits and a handle is as wide as a pointer.
TVariablePtr HandleResult(std::uintptr_t handle)
{
    return MakeSmart<TSimpleCommandVariable>(UIntToStr(handle));
}

TVariablePtr IntVariable(std::int32_t value)
{
    return MakeSmart<TSimpleCommandVariable>(value);
}

// A colour's four bytes a, b, g, r from the start of a stream; missing bytes
// count as 0.
TKivColor StreamColour(const TVariablePtr& variable)
{
    std::array<std::uint8_t, 4> bytes{};
    const TSmartPointer<TStream> stream = variable->GetValueAsStream();
    // Rewinds first, so a stream that was read before still gives its colour from the first byte.
    // With only the bytes 255, 16 in it the result is a = 255, b = 16, g = 0, r = 0; bytes after
    // the fourth are ignored.
    stream->SetPosition(0);
    stream->Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return TKivColor{bytes[0], bytes[1], bytes[2], bytes[3]};
}

TKivColor ColourFromBytes(const TVariablePtr& a, const TVariablePtr& r, const TVariablePtr& g, const TVariablePtr& b)
{
    // Fields are set by name because the parameters come as a, r, g, b, while the binary form runs
    // a, b, g, r.
    TKivColor colour;
    colour.u8A = a->GetValueAsByte();
    colour.u8R = r->GetValueAsByte();
    colour.u8G = g->GetValueAsByte();
    colour.u8B = b->GetValueAsByte();
    return colour;
}

// The parameters a, r, g, b in their order on the stack.
TKivColor ColourParams(TCommandContext& context)
{
    return ColourFromBytes(Param(context, 0), Param(context, 1), Param(context, 2), Param(context, 3));
}

TVariablePtr ColourStream(TKivColor colour)
{
    // Must keep the byte order that StreamColour reads, or colours would swap red and blue on
    // their way back in. For a = 255, r = 1, g = 2, b = 3 the stream holds 255, 3, 2, 1.
    const std::uint8_t bytes[4] = {colour.u8A, colour.u8B, colour.u8G, colour.u8R};
    return MakeSmart<TStreamCommandVariable>(bytes, 4);
}

TVariablePtr ColourStruct(TKivColor colour)
{
    TNamedCommandVariableArray members = {
        {u"a", IntVariable(colour.u8A)},
        {u"r", IntVariable(colour.u8R)},
        {u"g", IntVariable(colour.u8G)},
        {u"b", IntVariable(colour.u8B)},
    };
    return MakeSmart<TStructCommandVariable>(std::move(members));
}

// What one command of the set works on, from its first look-up to its end.
// The library logs through the handler object for as long as a call on the
// handler or on one of its images runs, and that logging may run a script
// (the host's callback) that deletes the handler or resets the set: both are
// refused meanwhile, so nothing the command holds is freed, nor the library
// unloaded, under it.
class TInFlight {
public:
    TInFlight() = default;
    // Gives back one use per counted handler. The raw pointers are still valid here, since a
    // handler in use cannot be deleted; m_command ends only after this body, so the set cannot be
    // reset before the uses are dropped.
    ~TInFlight()
    {
        for (const TKivHandler* handler : m_used)
            handler->DropUse();
    }
    // A copy would drop the same uses a second time.
    TInFlight(const TInFlight&) = delete;
    TInFlight& operator=(const TInFlight&) = delete;

    TKivHandlerPtr Handler(TCommandContext& context, int index)
    {
        TKivHandlerPtr handler = TKivHandlerGlobals::Instance().Handler(HandleParam(context, index));
        Use(*handler);
        return handler;
    }
    TKivHandlerImagePtr Image(TCommandContext& context, int index)
    {
        TKivHandlerImagePtr image = TKivHandlerGlobals::Instance().Image(HandleParam(context, index));
        // An image command counts its use on the image's handler, as it is the handler that the
        // library logs through during the call.
        Use(image->Handler());
        return image;
    }
    // The image, or null for a handle that names none.
    TKivHandlerImagePtr FindImage(TCommandContext& context, int index)
    {
        TKivHandlerImagePtr image = TKivHandlerGlobals::Instance().FindImage(HandleParam(context, index));
        if (image) Use(image->Handler());
        return image;
    }

private:
    // Counts the command once on each handler it works on.
    void Use(const TKivHandler& handler)
    {
        // A command may reach one handler twice, as when "draw" gets two images of the same
        // handler. The second look-up adds nothing, which keeps one AddUse matched by one DropUse.
        if (std::find(m_used.begin(), m_used.end(), &handler) != m_used.end()) return;
        // Room is made before the use is counted. If the allocation throws, nothing has been
        // counted yet; after AddUse the push_back needs no memory, so a counted handler cannot be
        // missing from the list.
        m_used.reserve(m_used.size() + 1);
        handler.AddUse();
        m_used.push_back(&handler);
    }

    // Declared first, so that it ends last.
    TKivHandlerGlobals::TCommandInFlight m_command;
    std::vector<const TKivHandler*> m_used;
};

// The last step of the commands that make an image. It is registered before its handle is
// returned, so a script cannot receive a handle that later look-ups would not find.
TCommandResult RegisteredImage(TCommandContext& context, const TKivHandlerImagePtr& image)
{
    TKivHandlerGlobals::Instance().AddImage(image);
    return Result(context, HandleResult(image->Handle()));
}

// ---- colours ----

// "kiv colour create $struct" and "kiv colour create $a $r $g $b".
TCommandResult ColourCreate(TCommandContext& context, const std::u16string&)
{
    // Both patterns of the command share this function, and the number of parameters tells them
    // apart: one is a struct with the members a, r, g and b, otherwise the four values lie on the
    // stack.
    if (context.VariableStackSize() == 1) {
        const TVariablePtr colour = Param(context, 0);
        return Result(context, ColourStream(ColourFromBytes(colour->GetMember(u"a"), colour->GetMember(u"r"),
                                                            colour->GetMember(u"g"), colour->GetMember(u"b"))));
    }
    return Result(context, ColourStream(ColourParams(context)));
}

// "kiv colour parse $stream" and "kiv colour parse $a $r $g $b".
TCommandResult ColourParse(TCommandContext& context, const std::u16string&)
{
    if (context.VariableStackSize() == 1) return Result(context, ColourStruct(StreamColour(Param(context, 0))));
    return Result(context, ColourStruct(ColourParams(context)));
}

// ---- the library and its handlers ----

void HelloLogEntry(std::uintptr_t userData, std::uint32_t logLevel, const char16_t* logText)
{
    // Called by the library: nothing may leave it.
    try {
        auto* logger = reinterpret_cast<TLogger*>(userData);
        if (logger) logger->PrintLn(HandlerLogLevelToText(logLevel) + u": " + (logText ? logText : u""));
    } catch (...) {
    }
}

// Logs through the logger of the calling context, not through the stored slot, so it works without
// "kiv handler logger take". The library's result is only printed, as eight hex digits (1 gives
// 00000001); the command succeeds whatever the value.
TCommandResult Hello(TCommandContext& context, const std::u16string&)
{
    const TInFlight inFlight;
    TKivHandlerLibrary& library = TKivHandlerGlobals::Instance().LoadedLibrary();
    // The library gets the logger as a bare number, which HelloLogEntry casts back. The pointer it
    // is taken from lasts until the end of this full expression, and thus for the whole call.
    const std::uint32_t result =
        library.kiv_handler_hello()(&HelloLogEntry, reinterpret_cast<std::uintptr_t>(context.Logger().Get()), 0);
    context.Logger()->PrintLn(u"result value: " + IntToHex(result, 8));
    return CRSuccess;
}

TCommandResult LoggerTake(TCommandContext& context, const std::u16string&)
{
    // Fills the current slot instead of replacing it, which is how handlers that already hold the
    // slot get the new logger.
    LoggerSlot()->Set(context.Logger());
    return CRSuccess;
}

// Holds no TInFlight, unlike the commands that work on the library: a reset is refused while a
// command is in flight, so it would refuse itself.
TCommandResult Reset(TCommandContext&, const std::u16string&)
{
    TKivHandlerGlobals::Instance();
    TKivHandlerGlobals::Reset();
    return CRSuccess;
}

TCommandResult HandlerCreate(TCommandContext& context, const std::u16string&)
{
    const TInFlight inFlight;
    TKivHandlerGlobals& globals = TKivHandlerGlobals::Instance();
    TKivHandlerLibrary& library = globals.LoadedLibrary();
    // Only the low eight bits of the number are kept: 3 stays 3, and 259 becomes 3 too.
    const auto level = static_cast<std::uint8_t>(Param(context, 0)->GetValueAsCardinal());
    // The callback owns a share of the slot, not of a logger. It looks up the logger at each text,
    // and the slot lives as long as the handler needs it, even after a new command set has brought
    // its own.
    TKivHandlerPtr handler = MakeSmart<TKivHandler>(
        library, [slot = LoggerSlot()](const std::u16string& text) { slot->PrintLn(text); }, level);
    globals.AddHandler(handler);
    return Result(context, HandleResult(handler->Handle()));
}

TCommandResult HandlerDelete(TCommandContext& context, const std::u16string&)
{
    const TInFlight inFlight;
    // The handle is passed on without inFlight.Handler(), because that would count a use on the
    // very handler to be deleted and the deletion would be refused.
    TKivHandlerGlobals::Instance().RemoveHandler(HandleParam(context, 0));
    return CRSuccess;
}

TCommandResult ImageCreateEmpty(TCommandContext& context, const std::u16string&)
{
    // Declared before the handler pointer here and in the commands below, so that it is destroyed
    // after it: the use is still counted while the command's own references are released.
    TInFlight inFlight;
    const TKivHandlerPtr handler = inFlight.Handler(context, 0);
    const kiv_point_t size{IntParam(context, 1), IntParam(context, 2)};
    const TKivColor colour = StreamColour(Param(context, 3));
    return RegisteredImage(context, handler->image_create_empty(size, colour));
}

TCommandResult ImageLoadFromFile(TCommandContext& context, const std::u16string&)
{
    TInFlight inFlight;
    const TKivHandlerPtr handler = inFlight.Handler(context, 0);
    return RegisteredImage(context, handler->image_load_from_file(FileNameParam(context, 1)));
}

TCommandResult ImageLoadFromBuffer(TCommandContext& context, const std::u16string&)
{
    TInFlight inFlight;
    const TKivHandlerPtr handler = inFlight.Handler(context, 0);
    const std::u16string contentType = TextParam(context, 1);
    const TSmartPointer<TStream> stream = Param(context, 2)->GetValueAsStream();
    stream->SetPosition(0);
    const std::vector<std::uint8_t> bytes = stream->ReadAll();
    // The library takes a 32-bit length. Without this check a stream of 4294967296 bytes would be
    // cast to length 0 and one byte more to length 1.
    if (bytes.size() > UINT32_MAX) throw EArgumentException(u"kiv handler image: the stream is larger than 4 GiB");
    return RegisteredImage(
        context, handler->image_load_from_buffer(contentType, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

// ---- images ----

TCommandResult ImageDelete(TCommandContext& context, const std::u16string&)
{
    // The delete is a call on the image's handler, which logs through it.
    TInFlight inFlight;
    // Called only to count the use; the returned pointer is dropped at once, so the command keeps
    // no reference to the image. A handle that names no image passes here, and what happens to it
    // is left to RemoveImage.
    inFlight.FindImage(context, 0);
    TKivHandlerGlobals::Instance().RemoveImage(HandleParam(context, 0));
    return CRSuccess;
}

TCommandResult ImageSizeGet(TCommandContext& context, const std::u16string&)
{
    TInFlight inFlight;
    const kiv_point_t size = inFlight.Image(context, 0)->size();
    TNamedCommandVariableArray members = {{u"width", IntVariable(size.x)}, {u"height", IntVariable(size.y)}};
    return Result(context, MakeSmart<TStructCommandVariable>(std::move(members)));
}

TCommandResult ImageShow(TCommandContext& context, const std::u16string&)
{
    TInFlight inFlight;
    inFlight.Image(context, 0)->show();
    return CRSuccess;
}

TCommandResult ImageRawTypeGet(TCommandContext& context, const std::u16string&)
{
    TInFlight inFlight;
    const std::uint32_t rawType = inFlight.Image(context, 0)->raw_type_get();
    // The struct carries the type as text for reading and as a number, which is the form "raw type
    // set" takes.
    TNamedCommandVariableArray members = {
        {u"name", MakeSmart<TSimpleCommandVariable>(HandlerImageTypeToText(rawType))},
        {u"value", MakeSmart<TSimpleCommandVariable>(rawType)},
    };
    return Result(context, MakeSmart<TStructCommandVariable>(std::move(members)));
}

TCommandResult ImageRawTypeSet(TCommandContext& context, const std::u16string&)
{
    TInFlight inFlight;
    const TKivHandlerImagePtr image = inFlight.Image(context, 0);
    image->raw_type_set(Param(context, 1)->GetValueAsCardinal());
    return CRSuccess;
}

TCommandResult ImagePixelGet(TCommandContext& context, const std::u16string&)
{
    TInFlight inFlight;
    const TKivHandlerImagePtr image = inFlight.Image(context, 0);
    const kiv_point_t position{IntParam(context, 1), IntParam(context, 2)};
    // The stream has the a, b, g, r layout that "pixel set", "fill" and "draw rectangle" read, so
    // a script can pass a pixel on as it is.
    return Result(context, ColourStream(image->pixel_read(position)));
}

TCommandResult ImagePixelSet(TCommandContext& context, const std::u16string&)
{
    TInFlight inFlight;
    const TKivHandlerImagePtr image = inFlight.Image(context, 0);
    const kiv_point_t position{IntParam(context, 1), IntParam(context, 2)};
    image->pixel_write(position, StreamColour(Param(context, 3)));
    return CRSuccess;
}

TCommandResult ImageSaveToFile(TCommandContext& context, const std::u16string&)
{
    TInFlight inFlight;
    const TKivHandlerImagePtr image = inFlight.Image(context, 0);
    image->save_to_file(FileNameParam(context, 1));
    return CRSuccess;
}

TCommandResult ImageSaveToBuffer(TCommandContext& context, const std::u16string&)
{
    TInFlight inFlight;
    const TKivHandlerImagePtr image = inFlight.Image(context, 0);
    // The size offered is 0xA00000 = 10485760 bytes, that is 10 MiB.
    return StreamResult(context, image->save_to_bytes(TextParam(context, 1), kSaveBufferSize));
}

TCommandResult ImageFill(TCommandContext& context, const std::u16string&)
{
    TInFlight inFlight;
    const TKivHandlerImagePtr image = inFlight.Image(context, 0);
    image->fill(StreamColour(Param(context, 1)));
    return CRSuccess;
}

TCommandResult ImageDrawRectangle(TCommandContext& context, const std::u16string&)
{
    TInFlight inFlight;
    const TKivHandlerImagePtr image = inFlight.Image(context, 0);
    const kiv_rectangle_t rectangle{IntParam(context, 1), IntParam(context, 2), IntParam(context, 3),
                                    IntParam(context, 4)};
    const TKivColor colour = StreamColour(Param(context, 5));
    image->draw_rectangle(rectangle, colour, Param(context, 6)->GetValueAsBoolean());
    return CRSuccess;
}

TCommandResult ImageDraw(TCommandContext& context, const std::u16string&)
{
    TInFlight inFlight;
    // Parameter 0 is the image drawn on and parameter 1 the one drawn from. Both are looked up
    // through inFlight, so if they belong to different handlers, neither handler can be deleted
    // during the call.
    const TKivHandlerImagePtr source = inFlight.Image(context, 1);
    const TKivHandlerImagePtr image = inFlight.Image(context, 0);
    // Parameters 2 to 5 give the part of the source as x, y, width and height; only a position
    // follows for the destination, with no size of its own.
    const kiv_rectangle_t part{IntParam(context, 2), IntParam(context, 3), IntParam(context, 4), IntParam(context, 5)};
    const kiv_point_t destination{IntParam(context, 6), IntParam(context, 7)};
    image->draw(*source, part, destination);
    return CRSuccess;
}

// ---- the registration table, in the order the commands enter the tree ----

// clang-format off
const TCommandRow kKivHandlerCommands[] = {
    {u"kiv colour create $struct", u"Creates a binary kiv colour.", ColourCreate},
    {u"kiv colour create $a $r $g $b", u"Creates a binary kiv colour (a,r,g,b).", ColourCreate},
    {u"kiv colour parse $stream", u"Creates a kiv colour struct.", ColourParse},
    {u"kiv colour parse $a $r $g $b", u"Creates a kiv colour struct (a,r,g,b).", ColourParse},
    {u"kiv handler hello", u"Tests the kiv handler.", Hello},
    {u"kiv handler logger take", u"Stores the logger.", LoggerTake},
    {u"kiv handler reset", u"Deletes all resources taken from the kiv handler.", Reset},
    {u"kiv handler create $minimum_log_level", u"Creates a kiv handler with $minimum_log_level.", HandlerCreate},
    {u"kiv handler $handler delete", u"Deletes a kiv handler.", HandlerDelete},
    {u"kiv handler $handler image create empty $width $height $colour_stream", u"Creates an empty kiv handler image.", ImageCreateEmpty},
    {u"kiv handler $handler image load from file $filename", u"Loads a kiv handler image from file.", ImageLoadFromFile},
    {u"kiv handler $handler image load from buffer $content_type $stream", u"Loads a kiv handler image from buffer.", ImageLoadFromBuffer},
    {u"kiv handler image $image delete", u"Deletes the image.", ImageDelete},
    {u"kiv handler image $image size get", u"Gets the size of the image.", ImageSizeGet},
    {u"kiv handler image $image show", u"Shows the image.", ImageShow},
    {u"kiv handler image $image raw type get", u"Gets the type of the raw image format.", ImageRawTypeGet},
    {u"kiv handler image $image raw type set $raw_type", u"Sets the type of the raw image format.", ImageRawTypeSet},
    {u"kiv handler image $image pixel $position_x $position_y get", u"Gets the pixel of the image format.", ImagePixelGet},
    {u"kiv handler image $image pixel $position_x $position_y set $color", u"Sets the pixel of the image format.", ImagePixelSet},
    {u"kiv handler image $image save to file $file_name", u"Saves the image to a file.", ImageSaveToFile},
    {u"kiv handler image $image save to buffer $content_type", u"Saves the image to a stream.", ImageSaveToBuffer},
    {u"kiv handler image $image fill $colour", u"Fills the source image with colour.", ImageFill},
    {u"kiv handler image $image draw rectangle $x $y $width $height $colour $filled", u"Draws a rectnagle on the source image.", ImageDrawRectangle},
    {u"kiv handler image $image draw $source_image $source_x $source_y $source_width $source_height $destination_x $destination_y", u"Draws the source image to the destination image.", ImageDraw},
};
// clang-format on

} // namespace

// Starts each command set with an empty slot, so a logger taken earlier does not carry over.
// Handlers made before keep the slot they were created with.
TKivHandlerCommands::TKivHandlerCommands()
{
    std::lock_guard lock(g_slotMutex);
    g_loggerSlot = std::make_shared<TLoggerSlot>();
}

// Empties the slot instead of dropping it: handlers that outlive the set still hold it, and their
// texts are then discarded rather than sent to a logger the set no longer serves.
TKivHandlerCommands::~TKivHandlerCommands()
{
    LoggerSlot()->Set({});
}

// The rows have static storage, so they stay valid after this object is gone.
TCommandTable TKivHandlerCommands::Table() const
{
    return kKivHandlerCommands;
}

} // namespace kestrun
