// The exports that both dialog stand-ins have in the same shape: start and
// stop, the exception readers, the logging callback and the test control.
// Each is a firewall: it catches everything and writes its out-parameters
// only on success.

#include "JxCommon.h"
#include "jxuisim.h"

using jxsim::JxLibrary;
using jxsim::TheLibrary;

// Unmangled names with default visibility, so that they can be looked up by name even if the build
// hides symbols by default.
#define JX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Passes false for needsStart, so the reason for a failed Initialize can be read although the
// library never started. Find and read both run under Guard's lock, which keeps the found entry in
// place while it is copied out. An unknown handle makes Find throw, and the caller gets the handle
// of a new exception.
template <class Read>
uint32_t ReadException(const char* function, uint32_t handle, Read&& read)
{
    JxLibrary& library = TheLibrary();
    return library.Guard(function, false, [&] { read(library.Find(handle)); });
}

} // namespace

JX_EXPORT uint32_t Initialize(void)
{
    try {
        return TheLibrary().Initialize();
    } catch (...) {
        // Store catches its own failures, so nothing is thrown from this handler.
        return TheLibrary().Store(jxsim::kInternalError, "Initialize failed");
    }
}

JX_EXPORT uint32_t Deinitialize(void)
{
    try {
        return TheLibrary().Deinitialize();
    } catch (...) {
        return TheLibrary().Store(jxsim::kInternalError, "Deinitialize failed");
    }
}

JX_EXPORT uint32_t GetExceptionType(uint32_t handle, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    return ReadException("GetExceptionType", handle, [&](const jxsim::KeptException& e) {
        JxLibrary::WriteText(e.type, buffer, capacity, length);
    });
}

JX_EXPORT uint32_t GetExceptionCode(uint32_t handle, uint32_t* code)
{
    return ReadException("GetExceptionCode", handle, [&](const jxsim::KeptException& e) {
        // Checked before the write; a null pointer becomes a kInvalidParameter exception.
        jxsim::NeedPointer(code, "code");
        *code = e.code;
    });
}

JX_EXPORT uint32_t GetExceptionName(uint32_t handle, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    return ReadException("GetExceptionName", handle, [&](const jxsim::KeptException& e) {
        JxLibrary::WriteText(e.name, buffer, capacity, length);
    });
}

JX_EXPORT uint32_t GetExceptionMessage(uint32_t handle, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    return ReadException("GetExceptionMessage", handle, [&](const jxsim::KeptException& e) {
        JxLibrary::WriteText(e.message, buffer, capacity, length);
    });
}

JX_EXPORT uint32_t RegisterLoggingCallBackProcedure(jxsim::JxLoggingCallback callback)
{
    JxLibrary& library = TheLibrary();
    // Works before Initialize as well. A null callback turns logging off.
    return library.Guard("RegisterLoggingCallBackProcedure", false, [&] { library.SetLoggingCallback(callback); });
}

// Answers 0 when the control was applied and -1 otherwise, not an exception handle.
JX_EXPORT int32_t jxuisim_control(const char* key, const char* value)
{
    try {
        if (!key) return -1;
        const std::string k = key;
        const std::string v = value ? value : "";
        // Control locks the same mutex again, which works because it is recursive.
        std::lock_guard lock(TheLibrary().Mutex());
        if (TheLibrary().Control(k, v)) {
            // The common part accepts "reset" itself, so the library's own controls have to be
            // reset here; their answer does not change the result.
            if (k == "reset") jxsim::LibraryControl(k, v);
            return 0;
        }
        return jxsim::LibraryControl(k, v) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}
