#pragma once
// What the two dialog stand-ins share: the start count, the exceptions kept
// under their handles, the logging callback, the text-out convention and the
// test controls. Each library has one JxLibrary (TheLibrary()) and its own
// copy of this code; nothing is shared between the two files at run time.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jxsim {

// Codes both libraries use; each adds its own from 10 on.
enum : uint32_t {
    kDllNotLoaded = 1, // used by bindings for functions they could not bind
    kNotInitialized = 2,
    kUnknownHandle = 3,
    kInvalidParameter = 4,
    kSimulatedFailure = 5,
    kInternalError = 6,
};

// A failure inside an export, turned into an exception handle by Guard.
class JxError : public std::runtime_error {
public:
    JxError(uint32_t code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    uint32_t Code() const { return m_code; }

private:
    uint32_t m_code;
};

struct KeptException {
    std::u16string type;
    uint32_t code = 0;
    std::u16string name;
    std::u16string message;
};

using JxLoggingCallback = void (*)(const char16_t* text);

std::u16string ToUtf16(const std::string& utf8);
std::string ToUtf8(std::u16string_view utf16);

class JxLibrary {
public:
    // type: "JxUiDriverException"; prefix: "JXUIDEC_"; tag: "jxUiDriver";
    // codeName: the word of a code ("UNKNOWN_DIALOG").
    JxLibrary(std::string type, std::string prefix, std::string tag, std::function<std::string(uint32_t)> codeName);

    // Held by every export around its work. Recursive, so that a logging
    // callback that calls back into the library does not block.
    std::recursive_mutex& Mutex() { return m_mutex; }

    uint32_t Initialize();
    uint32_t Deinitialize();
    bool Initialized() const { return m_startCount > 0; }

    // Keeps an exception and answers its new handle.
    uint32_t Store(uint32_t code, const std::string& message);
    const KeptException& Find(uint32_t handle) const;

    void SetLoggingCallback(JxLoggingCallback callback) { m_callback = callback; }
    // One log text: CR LF, "[tag] ", the line; synchronous, on the caller's thread.
    void Log(const std::string& line);

    // Runs body under the lock; any failure becomes a handle. A function
    // named by the "fail" controls fails before its body runs.
    template <class Body>
    uint32_t Guard(const char* function, bool needsStart, Body&& body)
    {
        std::lock_guard lock(m_mutex);
        try {
            if (uint32_t forced = ForcedFailure(function)) return forced;
            if (needsStart && !Initialized())
                throw JxError(kNotInitialized, std::string(function) + ": the library is not initialized");
            body();
            return 0;
        } catch (const JxError& e) {
            return Store(e.Code(), e.what());
        } catch (const std::bad_alloc&) {
            return Store(kInternalError, "out of memory");
        } catch (const std::exception& e) {
            return Store(kInternalError, e.what());
        } catch (...) {
            return Store(kInternalError, "unknown failure");
        }
    }

    // A text result of the library's own functions, after the controls
    // "text_length" and "text_growth".
    void WriteResultText(std::u16string text, char16_t* buffer, uint32_t capacity, uint32_t* length);
    // Exception texts: never changed by the controls.
    static void WriteText(const std::u16string& text, char16_t* buffer, uint32_t capacity, uint32_t* length);

    // Common controls; false for a key this part does not know.
    bool Control(const std::string& key, const std::string& value);

    const std::string& Tag() const { return m_tag; }

private:
    uint32_t ForcedFailure(const std::string& function);

    std::recursive_mutex m_mutex;
    std::string m_type;
    std::string m_prefix;
    std::string m_tag;
    std::function<std::string(uint32_t)> m_codeName;
    int m_startCount = 0;
    std::map<uint32_t, KeptException> m_exceptions;
    uint32_t m_nextHandle = 1;
    JxLoggingCallback m_callback = nullptr;

    bool m_failInitialize = false;
    bool m_failDeinitialize = false;
    std::set<std::string> m_fail;
    std::set<std::string> m_failUnreadable;
    std::optional<int64_t> m_textLength;
    int64_t m_textGrowth = 0;
};

// The library of the file this code is built into.
JxLibrary& TheLibrary();
// Library-specific controls; false for an unknown key or a bad value.
bool LibraryControl(const std::string& key, const std::string& value);
// Drops what the library made while it was started (the last Deinitialize).
void ForgetLibraryState();

void NeedPointer(const void* pointer, const char* name);
// A text argument; null reads as the empty text.
std::u16string TextIn(const char16_t* text);
// The text a caller handed in, not copied (empty for a null pointer).
std::u16string_view TextView(const char16_t* text);

// The elements and the nesting a configuration or description may hold: the
// text is measured before its tree is built (XmlShape.h), so a text of many
// small elements is refused before it takes many times its size, and the
// readers that walk the tree by recursion meet no deeper nesting. Returns
// the refusal ("more than 65536 elements", "elements nested deeper than
// 256"), empty when the text fits.
constexpr std::size_t kMaxXmlElements = 65536;
constexpr std::size_t kMaxXmlDepth = 256;
std::string XmlShapeRefusal(const std::string& utf8);
// A whole decimal number of the range, or nothing.
std::optional<int64_t> ParseNumber(const std::string& text, int64_t low, int64_t high);

} // namespace jxsim
