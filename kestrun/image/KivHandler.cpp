/*
 * Forwards image operations to a shared library whose functions are found by name at run time. An
 * image operation first checks its own handle and then runs through TKivHandler::Checked, which
 * resets the library's last error, makes the call and turns a non-zero code into an exception. Log
 * texts travel the other way, from the library through LogEntry to the logging callback. Images
 * hold a reference to their handler and handlers one to their library, so each must be released
 * before what it refers to.
 */
#include "image/KivHandler.h"

#include "base/Exceptions.h"
#include "base/HeldFileChanges.h"
#include "base/LibraryLoader.h"
#include "base/Text.h"
#include "image/KivHandlerGlobals.h"

#include "ShownText.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace kestrun {

namespace {

// The same function list builds the TFunction enum in the class, so the name at index F_x is
// always that of function x. Adding or moving an entry in the list keeps both in step.
#define KESTRUN_KIV_HANDLER_NAME(name) #name,
constexpr const char* kFunctionNames[] = {KESTRUN_KIV_HANDLER_FUNCTIONS(KESTRUN_KIV_HANDLER_NAME)};
#undef KESTRUN_KIV_HANDLER_NAME

// The initialisers are positional, in the order alpha, blue, green, red. FromNative uses the same
// order, so a colour survives the way there and back.
kiv_colour_t ToNative(TKivColor colour)
{
    return kiv_colour_t{colour.u8A, colour.u8B, colour.u8G, colour.u8R};
}

TKivColor FromNative(kiv_colour_t colour)
{
    return TKivColor{colour.a, colour.b, colour.g, colour.r};
}

} // namespace

// Short handles are padded with zeros, so 0x1A2B becomes "0x00001A2B"; longer ones keep all their
// digits.
std::u16string KivHandleToHex(std::uintptr_t handle)
{
    return u"0x" + IntToHex(handle, 8);
}

// The limit itself is allowed: 259 UTF-16 units pass, 260 raise the exception. Callers run this
// before they enter the library.
void CheckKivContentType(const std::u16string& contentType)
{
    if (contentType.size() > kKivHandlerContentTypeMaximum)
        throw EArgumentException(u"content type too long: " + UIntToStr(contentType.size()) + u" characters (at most " +
                                 UIntToStr(kKivHandlerContentTypeMaximum) + u")");
}

// ---- TKivHandlerLibrary ----

TKivHandlerLibrary::TKivHandlerLibrary(const std::u16string& name)
{
    Load(name);
}

TKivHandlerLibrary::~TKivHandlerLibrary()
{
    Unload();
}

void TKivHandlerLibrary::Load(const std::u16string& name)
{
    // Any library already loaded goes first, so its handle is not lost when m_handle is
    // overwritten.
    Unload();
    m_name = name;
    m_handle = OpenLibraryByName(Utf16ToUtf8(name));
    if (!m_handle) {
        // An unloaded object has an empty name, so a failed load leaves the same state as Unload.
        m_name.clear();
        throw Exception(u"TKivHandlerLibrary.Load: dll not found: " + shown_text::Shown(name));
    }
}

void TKivHandlerLibrary::Unload()
{
    // Makes a repeated call harmless, and also the destructor after a failed Load.
    if (!m_handle) return;
    // The addresses point into the library about to be closed. Resolve looks at this cache before
    // it checks the handle, so an entry left here would be returned after the unload.
    m_functions.fill(nullptr);
    m_name.clear();
    dlclose(m_handle);
    m_handle = nullptr;
}

// Looks a function up once and keeps its address for later calls. The cache can be asked first
// because Unload empties it, so a filled entry implies a loaded library.
void* TKivHandlerLibrary::Resolve(TFunction function)
{
    if (m_functions[function]) return m_functions[function];
    if (!m_handle) throw Exception(u"TKivHandlerLibrary dll is not loaded!");
    void* found = dlsym(m_handle, kFunctionNames[function]);
    if (!found)
        throw Exception(u"function \"" + AsciiToUtf16(kFunctionNames[function]) + u"\" not found: in \"" + m_name +
                        u"\"");
    // Only a successful lookup is stored; a function that was missing is searched for again on its
    // next use.
    m_functions[function] = found;
    return found;
}

// ---- TKivHandler ----

TKivHandler::TKivHandler(TKivHandlerLibrary& library, TLoggingCallback loggingCallback, std::uint8_t logLevelMinimum)
    : m_library(library), m_loggingCallback(std::move(loggingCallback))
{
    Log(u"TKivHandler: creating instance");
    const auto create = m_library.kiv_handler_create();
    // The object's own address goes along as user data, and LogEntry turns it back into the
    // handler. The library may log while create still runs, so the callback member must already be
    // set, as it is by the initialiser list. The class cannot be copied, which keeps that address
    // valid for the handler's life.
    const kiv_handler_handle_t handle =
        create(&TKivHandler::LogEntry, reinterpret_cast<std::uintptr_t>(this), logLevelMinimum);
    // Without a handle there is no last error to ask for, so the message carries no code.
    if (!handle) throw Exception(u"TKivHandler.Create: kiv_handler_create failed");
    m_handle = reinterpret_cast<std::uintptr_t>(handle);
    Log(u"TKivHandler: creating instance done");
}

TKivHandler::~TKivHandler()
{
    try {
        Log(u"TKivHandler: Destroy enter");
        if (m_handle != 0) {
            Log(u"TKivHandler: deleting instance");
            const kiv_handler_handle_t handle = NativeHandle();
            // The handle is cleared before the delete, so RequireHandle refuses further calls on
            // this object from here on. The delete does not go through Checked, because that would
            // query the last error on a handle that is already gone. Texts logged during the
            // delete still arrive, since the members outlive the destructor's body.
            m_handle = 0;
            m_library.kiv_handler_delete()(handle);
            Log(u"TKivHandler: deleting instance done");
        }
        Log(u"TKivHandler: Destroy leave");
    } catch (...) {
        // A destructor reports nothing; the library frees the handler anyway.
    }
}

// Static, so that its address fits a plain function pointer; the object comes in through userData.
// A null text is logged as an empty one after the level prefix.
void TKivHandler::LogEntry(std::uintptr_t userData, std::uint32_t logLevel, const char16_t* logText)
{
    // Called by the library: nothing may leave it.
    try {
        const auto* handler = reinterpret_cast<const TKivHandler*>(userData);
        if (!handler) return;
        handler->Log(u"[" + HandlerLogLevelToText(logLevel) + u"]: " + (logText ? logText : u""));
    } catch (...) {
    }
}

void TKivHandler::Log(const std::u16string& text) const
{
    // Calling an empty std::function would throw std::bad_function_call.
    if (m_loggingCallback) m_loggingCallback(text);
}

void TKivHandler::RequireHandle() const
{
    if (m_handle == 0) throw Exception(u"TKivHandler not initialized");
}

// Builds the message from the function name, the signed code and, if present, the reason. Code -3
// with the reason "bad size" gives "kiv_handler_image_fill failed: -3 (bad size)"; a null or empty
// reason leaves out the parentheses. It sees whatever error is pending, which is why Checked
// resets the error before its call.
void TKivHandler::CheckErrorCode(std::u16string_view functionName)
{
    RequireHandle();
    const std::int32_t code = m_library.kiv_handler_last_error_code_get()(NativeHandle());
    if (code == 0) return;
    // The library keeps the reason beside the code whatever its log level, so
    // the exception tells it even when the handler's log does not.
    std::u16string message = std::u16string(functionName) + u" failed: " + IntToStr(code);
    const char16_t* reason = m_library.kiv_handler_last_error_text_get()(NativeHandle());
    if (reason && *reason) message += u" (" + std::u16string(reason) + u")";
    throw Exception(message);
}

void TKivHandler::last_error_code_reset()
{
    RequireHandle();
    m_library.kiv_handler_last_error_code_reset()(NativeHandle());
}

std::uint32_t TKivHandler::last_error_code_get()
{
    RequireHandle();
    // The signed code is returned as unsigned, so -1 reads as 4294967295 here, while
    // CheckErrorCode prints it as -1.
    return static_cast<std::uint32_t>(m_library.kiv_handler_last_error_code_get()(NativeHandle()));
}

std::u16string TKivHandler::last_error_text_get()
{
    RequireHandle();
    const char16_t* text = m_library.kiv_handler_last_error_text_get()(NativeHandle());
    // The text is copied into a string of its own, so the caller does not depend on the library's
    // buffer. Null becomes an empty string.
    return text ? std::u16string(text) : std::u16string();
}

void TKivHandler::log_level_minimum_set(std::uint8_t level)
{
    Checked(u"kiv_handler_log_level_minimum_set",
            [&] { m_library.kiv_handler_log_level_minimum_set()(NativeHandle(), level); });
}

TKivHandlerImagePtr TKivHandler::NewImage(kiv_handler_image_handle_t handle)
{
    // The owning flag keeps its default of true, so images created or loaded through the handler
    // are deleted in the library when their object is released.
    return MakeSmart<TKivHandlerImage>(*this, reinterpret_cast<std::uintptr_t>(handle));
}

TKivHandlerImagePtr TKivHandler::image_create(kiv_point_t size, const TKivColor* initialContent)
{
    // The pixel array is handed over by a pointer cast instead of being converted one by one, so
    // both colour types must have the same size for the elements to line up.
    static_assert(sizeof(TKivColor) == sizeof(kiv_colour_t));
    const auto handle = Checked(u"kiv_handler_image_create", [&] {
        return m_library.kiv_handler_image_create()(NativeHandle(), static_cast<std::uint32_t>(size.x),
                                                    static_cast<std::uint32_t>(size.y),
                                                    reinterpret_cast<const kiv_colour_t*>(initialContent));
    });
    return NewImage(handle);
}

TKivHandlerImagePtr TKivHandler::image_create_empty(kiv_point_t size, TKivColor colour)
{
    // Here a single colour is passed by value and converted, where image_create passes a pointer
    // to existing pixels.
    const auto handle = Checked(u"kiv_handler_image_create_empty", [&] {
        return m_library.kiv_handler_image_create_empty()(NativeHandle(), static_cast<std::uint32_t>(size.x),
                                                          static_cast<std::uint32_t>(size.y), ToNative(colour));
    });
    return NewImage(handle);
}

TKivHandlerImagePtr TKivHandler::image_load_from_file(const std::u16string& fileName)
{
    const auto handle = Checked(u"kiv_handler_image_load_from_file", [&] {
        // The library reads the file itself: changes held for it go in first.
        return m_library.kiv_handler_image_load_from_file()(NativeHandle(), HostFileAccess(fileName).c_str());
    });
    return NewImage(handle);
}

TKivHandlerImagePtr TKivHandler::image_load_from_buffer(const std::u16string& contentType, const std::uint8_t* content,
                                                        std::uint32_t contentSize)
{
    // An overlong type raises its own exception before the handler's last error is touched.
    CheckKivContentType(contentType);
    const auto handle = Checked(u"kiv_handler_image_load_from_buffer", [&] {
        return m_library.kiv_handler_image_load_from_buffer()(NativeHandle(), contentType.c_str(), content,
                                                              contentSize);
    });
    return NewImage(handle);
}

// ---- TKivHandlerImage ----

TKivHandlerImage::TKivHandlerImage(TKivHandler& handler, std::uintptr_t handle, bool owning)
    : m_handler(handler), m_handle(handle), m_owning(owning)
{
    m_handler.Log(u"Create(): FHandle = " + KivHandleToHex(m_handle));
}

TKivHandlerImage::~TKivHandlerImage()
{
    try {
        // Release can throw, from the library's error check or from the logging callback, and an
        // exception that left a destructor would end the program.
        Release();
    } catch (...) {
        // Nothing leaves a destructor; Release reports failures to callers
        // that ask for them.
    }
}

// Logs through the handler and deletes through its library, so both must still be alive when an
// image is released.
void TKivHandlerImage::Release()
{
    if (m_handle == 0) return;
    m_handler.Log(u"Destroy(): FHandle = " + KivHandleToHex(m_handle));
    const kiv_handler_image_handle_t handle = NativeHandle();
    // Cleared before the delete, so that a failure thrown below cannot make the destructor delete
    // the same image a second time.
    m_handle = 0;
    // A borrowed image only forgets its handle; the library image stays with its owner.
    if (!m_owning) return;
    m_handler.Checked(u"kiv_handler_image_delete", [&] { Library().kiv_handler_image_delete()(handle); });
}

void TKivHandlerImage::RequireHandle() const
{
    if (m_handle == 0) throw Exception(u"TKivHandlerImage not initialized");
}

kiv_point_t TKivHandlerImage::size()
{
    RequireHandle();
    kiv_point_t point{};
    m_handler.Checked(u"kiv_handler_image_get_size",
                      [&] { Library().kiv_handler_image_get_size()(NativeHandle(), &point); });
    return point;
}

TKivHandlerImagePtr TKivHandlerImage::next_image()
{
    RequireHandle();
    const kiv_handler_image_handle_t next = m_handler.Checked(u"kiv_handler_image_get_next_image", [&] {
        return Library().kiv_handler_image_get_next_image()(NativeHandle());
    });
    // A null handle that comes without an error means that there is no linked image.
    if (!next) return {};
    const auto handle = reinterpret_cast<std::uintptr_t>(next);
    // The registered object is preferred, so the caller shares the existing object for that
    // handle. The fallback is made with owning set to false, since deleting it would take the
    // image away from its owner.
    if (TKivHandlerImagePtr registered = TKivHandlerGlobals::Instance().FindImage(handle)) return registered;
    return MakeSmart<TKivHandlerImage>(m_handler, handle, false);
}

void TKivHandlerImage::set_next_image(const TKivHandlerImagePtr& next)
{
    RequireHandle();
    // An empty pointer is passed on as a null handle.
    const kiv_handler_image_handle_t other = next ? next->NativeHandle() : nullptr;
    m_handler.Checked(u"kiv_handler_image_set_next_image",
                      [&] { Library().kiv_handler_image_set_next_image()(NativeHandle(), other); });
}

void TKivHandlerImage::raw_type_set(std::uint32_t rawType)
{
    RequireHandle();
    m_handler.Checked(u"kiv_handler_image_raw_type_set",
                      [&] { Library().kiv_handler_image_raw_type_set()(NativeHandle(), rawType); });
}

std::uint32_t TKivHandlerImage::raw_type_get()
{
    RequireHandle();
    return m_handler.Checked(u"kiv_handler_image_raw_type_get",
                             [&] { return Library().kiv_handler_image_raw_type_get()(NativeHandle()); });
}

void TKivHandlerImage::pixel_write(kiv_point_t index, TKivColor colour)
{
    RequireHandle();
    m_handler.Checked(u"kiv_handler_image_pixel_set",
                      [&] { Library().kiv_handler_image_pixel_set()(NativeHandle(), index, ToNative(colour)); });
}

TKivColor TKivHandlerImage::pixel_read(kiv_point_t index)
{
    RequireHandle();
    kiv_colour_t colour{};
    m_handler.Checked(u"kiv_handler_image_pixel_get",
                      [&] { Library().kiv_handler_image_pixel_get()(NativeHandle(), index, &colour); });
    // Reached only when the library reported no error, so the zeroed colour above is not returned
    // in place of a failed read.
    return FromNative(colour);
}

void TKivHandlerImage::show()
{
    RequireHandle();
    // Logged before the call, so the log shows the attempt even when it fails.
    m_handler.Log(u"TKivHandlerImage.show(): FHandle = " + KivHandleToHex(m_handle));
    m_handler.Checked(u"kiv_handler_image_show", [&] { Library().kiv_handler_image_show()(NativeHandle()); });
}

void TKivHandlerImage::save_to_file(const std::u16string& fileName)
{
    RequireHandle();
    const std::u16string& name = HostFileAccess(fileName);
    // The image library writes the file itself: whoever holds it open by
    // its name (a mounted zip) reads it again, whether the save ended well
    // or left it changed.
    const THostFileWrite written(ToOsPath(name));
    // The guard above must be declared before this call: its scope lasts to the end of the
    // function, so it is destroyed after the save, also when Checked throws.
    m_handler.Checked(u"kiv_handler_image_save_to_file",
                      [&] { Library().kiv_handler_image_save_to_file()(NativeHandle(), name.c_str()); });
}

std::uint32_t TKivHandlerImage::save_to_buffer(const std::u16string& contentType, std::uint8_t* content,
                                               std::uint32_t contentSize)
{
    RequireHandle();
    CheckKivContentType(contentType);
    return m_handler.Checked(u"kiv_handler_image_save_to_buffer", [&] {
        return Library().kiv_handler_image_save_to_buffer()(NativeHandle(), contentType.c_str(), content, contentSize);
    });
}

// Tries with a guessed size first, so an encoding that fits needs only one call. With firstSize
// 100 and an encoding of 250 bytes, the first call returns 250, the buffer grows to 250 and the
// second call fills it. With firstSize 1000 the first call already has the bytes, and the buffer
// is cut to 250.
std::vector<std::uint8_t> TKivHandlerImage::save_to_bytes(const std::u16string& contentType, std::uint32_t firstSize)
{
    std::vector<std::uint8_t> buffer(firstSize);
    std::uint32_t needed = save_to_buffer(contentType, buffer.data(), firstSize);
    // The library copies nothing into a buffer that is too small and tells
    // the size it needs; the second call gets exactly that. The encoding of
    // an unchanged image does not grow, so one retry suffices.
    if (needed > buffer.size()) {
        buffer.assign(needed, 0);
        const std::uint32_t again = save_to_buffer(contentType, buffer.data(), needed);
        // A result larger than the buffer means that nothing was copied, so returning the buffer
        // would hand out zeros as if they were the image.
        if (again > needed)
            throw Exception(u"kiv_handler_image_save_to_buffer failed: the encoding grew from " + UIntToStr(needed) +
                            u" to " + UIntToStr(again) + u" bytes");
        // The second encoding may be smaller; the count is taken from it so that the resize below
        // drops the unused tail.
        needed = again;
    }
    buffer.resize(needed);
    return buffer;
}

void TKivHandlerImage::fill(TKivColor colour)
{
    RequireHandle();
    m_handler.Checked(u"kiv_handler_image_fill",
                      [&] { Library().kiv_handler_image_fill()(NativeHandle(), ToNative(colour)); });
}

void TKivHandlerImage::draw_rectangle(kiv_rectangle_t rectangle, TKivColor colour, bool filled)
{
    RequireHandle();
    m_handler.Checked(u"draw_rectangle", [&] {
        // The library takes the flag as a number, 1 for filled and 0 for not.
        Library().kiv_handler_image_draw_rectangle()(NativeHandle(), rectangle, ToNative(colour), filled ? 1u : 0u);
    });
}

void TKivHandlerImage::draw(const TKivHandlerImage& source, kiv_rectangle_t sourceRectangle, kiv_point_t destination)
{
    RequireHandle();
    // Both images need a live handle before the library is entered. The error check then uses the
    // handler of the target image, not that of the source.
    source.RequireHandle();
    m_handler.Checked(u"kiv_handler_image_draw", [&] {
        Library().kiv_handler_image_draw()(NativeHandle(), source.NativeHandle(), sourceRectangle, destination);
    });
}

} // namespace kestrun
