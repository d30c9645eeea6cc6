#pragma once
// The binding of the image library libkiv_handler.so.
//
// TKivHandlerLibrary loads the library and resolves each function on its
// first use, so a missing function fails only when it is called.
// TKivHandler owns one handler of the library and turns the library's last
// error into exceptions; TKivHandlerImage owns one image. An image refers to
// its handler, and a handler to its library, without owning them: their
// owner (TKivHandlerGlobals) releases images before their handler and
// handlers before the library.
//
// Handles are the library's addresses, kept whole as uintptr_t.

#include "base/SmartPointer.h"
#include "image/KivColor.h"
#include "image/KivHandlerDefinitions.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace kestrun {

class TKivHandlerLibrary {
public:
    // Loads the library by that name through the loader's search order.
    explicit TKivHandlerLibrary(const std::u16string& name);
    ~TKivHandlerLibrary();
    TKivHandlerLibrary(const TKivHandlerLibrary&) = delete;
    TKivHandlerLibrary& operator=(const TKivHandlerLibrary&) = delete;

    // Unloads first. Failure raises "TKivHandlerLibrary.Load: dll not
    // found: " + name and leaves the library unloaded.
    void Load(const std::u16string& name);
    void Unload();
    bool IsDllLoaded() const { return m_handle != nullptr; }
    const std::u16string& Name() const { return m_name; }

    // One accessor per function, named like it. The first use looks the
    // function up; a missing one raises `function "NAME" not found: in
    // "FILE"`, and any use while unloaded "TKivHandlerLibrary dll is not
    // loaded!".
#define KESTRUN_KIV_HANDLER_ACCESSOR(name)                                                                             \
    name##_t name()                                                                                                    \
    {                                                                                                                  \
        return reinterpret_cast<name##_t>(Resolve(F_##name));                                                          \
    }
    KESTRUN_KIV_HANDLER_FUNCTIONS(KESTRUN_KIV_HANDLER_ACCESSOR)
#undef KESTRUN_KIV_HANDLER_ACCESSOR

private:
#define KESTRUN_KIV_HANDLER_INDEX(name) F_##name,
    enum TFunction : std::size_t { KESTRUN_KIV_HANDLER_FUNCTIONS(KESTRUN_KIV_HANDLER_INDEX) FunctionCount };
#undef KESTRUN_KIV_HANDLER_INDEX

    void* Resolve(TFunction function);

    void* m_handle = nullptr;
    std::u16string m_name;
    std::array<void*, FunctionCount> m_functions{};
};

class TKivHandlerImage;
using TKivHandlerImagePtr = TSmartPointer<TKivHandlerImage>;

class TKivHandler {
public:
    // Receives each log text of the handler; empty: the texts are dropped.
    using TLoggingCallback = std::function<void(const std::u16string&)>;

    // Makes a library handler that logs at `logLevelMinimum` and above.
    TKivHandler(TKivHandlerLibrary& library, TLoggingCallback loggingCallback, std::uint8_t logLevelMinimum);
    ~TKivHandler();
    TKivHandler(const TKivHandler&) = delete;
    TKivHandler& operator=(const TKivHandler&) = delete;

    std::uintptr_t Handle() const { return m_handle; }
    TKivHandlerLibrary& Library() const { return m_library; }

    // Raises AFunctionName + " failed: " + the signed code, and the
    // handler's last error text in parentheses when it has one, when the
    // handler's last error is not 0.
    void CheckErrorCode(std::u16string_view functionName);
    // Runs one library call with the last error reset first, so that the
    // check after it sees only the failure of this call.
    template <class TCall>
    auto Checked(std::u16string_view functionName, TCall&& call)
    {
        RequireHandle();
        m_library.kiv_handler_last_error_code_reset()(NativeHandle());
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            CheckErrorCode(functionName);
        } else {
            auto result = call();
            CheckErrorCode(functionName);
            return result;
        }
    }

    void last_error_code_reset();
    std::uint32_t last_error_code_get();
    std::u16string last_error_text_get();
    void log_level_minimum_set(std::uint8_t level);

    TKivHandlerImagePtr image_create(kiv_point_t size, const TKivColor* initialContent);
    TKivHandlerImagePtr image_create_empty(kiv_point_t size, TKivColor colour);
    TKivHandlerImagePtr image_load_from_file(const std::u16string& fileName);
    TKivHandlerImagePtr image_load_from_buffer(const std::u16string& contentType, const std::uint8_t* content,
                                               std::uint32_t contentSize);

    // Passes the text to the logging callback, when there is one.
    void Log(const std::u16string& text) const;

    // The commands under way that work on the handler or on one of its
    // images: its delete is refused while there are any, since the library
    // logs through this object for as long as their calls run.
    void AddUse() const { m_uses.fetch_add(1); }
    void DropUse() const { m_uses.fetch_sub(1); }
    int Uses() const { return m_uses.load(); }

    kiv_handler_handle_t NativeHandle() const { return reinterpret_cast<kiv_handler_handle_t>(m_handle); }

private:
    static void LogEntry(std::uintptr_t userData, std::uint32_t logLevel, const char16_t* logText);
    void RequireHandle() const;
    TKivHandlerImagePtr NewImage(kiv_handler_image_handle_t handle);

    TKivHandlerLibrary& m_library;
    TLoggingCallback m_loggingCallback;
    std::uintptr_t m_handle = 0;
    mutable std::atomic<int> m_uses{0};
};

using TKivHandlerPtr = TSmartPointer<TKivHandler>;

// Content types longer than this are refused: the library takes a kind's
// name ("png", ".kiv", a file name ending in one), never a long text.
inline constexpr std::size_t kKivHandlerContentTypeMaximum = 259;

class TKivHandlerImage {
public:
    // An owning object deletes its library image when it is released; a
    // borrowed one (a next-image link nobody registered) never does.
    TKivHandlerImage(TKivHandler& handler, std::uintptr_t handle, bool owning = true);
    // Releases the image; a failure of the library is not reported here.
    ~TKivHandlerImage();
    TKivHandlerImage(const TKivHandlerImage&) = delete;
    TKivHandlerImage& operator=(const TKivHandlerImage&) = delete;

    std::uintptr_t Handle() const { return m_handle; }
    TKivHandler& Handler() const { return m_handler; }

    // Logs "Destroy(): FHandle = 0x..." and deletes the library image now,
    // reporting the library's failure; the object keeps handle 0 afterwards
    // and a second call does nothing.
    void Release();

    kiv_point_t size();
    // The linked image: the registered object of that handle when there is
    // one, else an object that borrows the handle; null when there is no link.
    TKivHandlerImagePtr next_image();
    void set_next_image(const TKivHandlerImagePtr& next);
    void raw_type_set(std::uint32_t rawType);
    std::uint32_t raw_type_get();
    void pixel_write(kiv_point_t index, TKivColor colour);
    TKivColor pixel_read(kiv_point_t index);
    void show();
    void save_to_file(const std::u16string& fileName);
    // The encoded size; the bytes are in `content` only when it fits.
    std::uint32_t save_to_buffer(const std::u16string& contentType, std::uint8_t* content, std::uint32_t contentSize);
    // The whole encoding, asking with `firstSize` bytes and again with the
    // size the library needs when that is more.
    std::vector<std::uint8_t> save_to_bytes(const std::u16string& contentType, std::uint32_t firstSize);
    void fill(TKivColor colour);
    void draw_rectangle(kiv_rectangle_t rectangle, TKivColor colour, bool filled);
    void draw(const TKivHandlerImage& source, kiv_rectangle_t sourceRectangle, kiv_point_t destination);

    kiv_handler_image_handle_t NativeHandle() const { return reinterpret_cast<kiv_handler_image_handle_t>(m_handle); }

private:
    void RequireHandle() const;
    TKivHandlerLibrary& Library() const { return m_handler.Library(); }

    TKivHandler& m_handler;
    std::uintptr_t m_handle;
    bool m_owning;
};

// "0x" and the handle in upper-case hexadecimal, at least 8 digits.
std::u16string KivHandleToHex(std::uintptr_t handle);
// Refuses a content type over kKivHandlerContentTypeMaximum units.
void CheckKivContentType(const std::u16string& contentType);

} // namespace kestrun
