// The ten exported functions of libkestrun.so. Each is a firewall: nothing
// thrown inside leaves it; an exception becomes a handle the host reads with
// the exception reads, and out-parameters are written only on success.

#include "kestrun.h"

#include "base/Exceptions.h"
#include "base/QelException.h"
#include "library/DllMain.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#define KESTRUN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace kestrun;

namespace {

std::u16string TextOrEmpty(const char16_t* text)
{
    return text ? std::u16string(text) : std::u16string();
}

// Keeps the exception in the library object of the call; 1 when keeping it
// failed, so the host still sees a failure.
std::uint32_t Keep(TDllMain& dllMain, const EQelException& exception)
{
    try {
        return dllMain.HandleException(exception);
    } catch (...) {
        return 1;
    }
}

// Starts the library, runs `work` and turns whatever it throws into a handle.
template <class Work>
std::uint32_t ExportFrame(Work&& work)
{
    try {
        const TDllMain::TCall call;
        if (!call.Library()) return 1;
        try {
            work(*call.Library());
            return 0;
        } catch (const std::exception& e) {
            return Keep(*call.Library(), EQelException::FromAny(e));
        } catch (...) {
            // Something that is no exception at all: still a failure the
            // host can read, never a silent success.
            return Keep(*call.Library(), EQelException::CreateFromForeignException(
                                             Exception(u"an object that is no exception was thrown")));
        }
    } catch (...) {
        return 1;
    }
}

void RequirePointer(const void* pointer, const char16_t* function, const char16_t* parameter)
{
    if (!pointer) throw EArgumentException(std::u16string(function) + u": the parameter " + parameter + u" is null");
}

// The copy rule of the exception reads: `characters` units and a NUL.
void CopyOut(const std::u16string& text, char16_t* buffer, std::int32_t characters)
{
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(0, characters)), text.size());
    std::copy_n(text.data(), count, buffer);
    buffer[count] = u'\0';
}

} // namespace

KESTRUN_EXPORT uint32_t Initialize(void)
{
    try {
        return TDllMain::Start() ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

KESTRUN_EXPORT uint32_t Deinitialize(void)
{
    try {
        return TDllMain::Stop() ? 0 : 1;
    } catch (...) {
        // The library object is gone either way.
    }
    return 0;
}

KESTRUN_EXPORT uint32_t RegisterLoggingCallBackProcedure(KestrunLoggingCallBack callback)
{
    SetHostLoggingCallBack(callback);
    return 0;
}

KESTRUN_EXPORT uint32_t ExecScript(const char16_t* contextName, const char16_t* script, int32_t* runResult)
{
    return ExportFrame([&](TDllMain& dllMain) {
        // The script is read in place: it may be long, and the caller's
        // text stays while the call lasts.
        const std::int32_t result =
            dllMain.ExecScript(TextOrEmpty(contextName), script ? std::u16string_view(script) : std::u16string_view());
        if (runResult) *runResult = result;
    });
}

KESTRUN_EXPORT uint32_t TerminateScriptProcessing(void)
{
    // A started library takes the request at once: a host may ask from a
    // signal handler.
    if (TDllMain::TerminateScriptProcessingIfStarted()) return 0;
    return ExportFrame([](TDllMain& dllMain) { dllMain.TerminateScriptProcessing(); });
}

KESTRUN_EXPORT uint32_t GetVariable(const char16_t* contextName, const char16_t* variableName, char16_t* buffer,
                                    int32_t* length)
{
    return ExportFrame([&](TDllMain& dllMain) {
        RequirePointer(length, u"GetVariable", u"length");
        const std::int32_t capacity = *length;
        if (capacity > 0) RequirePointer(buffer, u"GetVariable", u"buffer");
        const std::u16string value = dllMain.GetVariable(TextOrEmpty(contextName), TextOrEmpty(variableName));
        if (value.size() + 1 <= static_cast<std::size_t>(std::max(0, capacity))) {
            std::copy(value.begin(), value.end(), buffer);
            buffer[value.size()] = u'\0';
        } else if (capacity > 0) {
            buffer[0] = u'\0';
        }
        *length = static_cast<std::int32_t>(value.size());
    });
}

KESTRUN_EXPORT uint32_t GetExceptionType(uint32_t handle, char16_t* buffer, int32_t bufferSizeBytes,
                                         int32_t* lengthBytes)
{
    return ExportFrame([&](TDllMain& dllMain) {
        const std::u16string text = dllMain.GetExceptionType(handle);
        if (buffer) CopyOut(text, buffer, std::max(0, bufferSizeBytes) / 2);
        if (lengthBytes) *lengthBytes = static_cast<std::int32_t>(text.size() * 2);
    });
}

KESTRUN_EXPORT uint32_t GetExceptionCode(uint32_t handle, uint32_t* code)
{
    return ExportFrame([&](TDllMain& dllMain) {
        if (code) *code = dllMain.GetExceptionCode(handle);
    });
}

KESTRUN_EXPORT uint32_t GetExceptionName(uint32_t handle, char16_t* buffer, int32_t bufferSize, int32_t* length)
{
    return ExportFrame([&](TDllMain& dllMain) {
        const std::u16string text = dllMain.GetExceptionName(handle);
        if (buffer) CopyOut(text, buffer, bufferSize);
        if (length) *length = static_cast<std::int32_t>(text.size());
    });
}

KESTRUN_EXPORT uint32_t GetExceptionMessage(uint32_t handle, char16_t* buffer, int32_t bufferSize, int32_t* length)
{
    return ExportFrame([&](TDllMain& dllMain) {
        const std::u16string text = dllMain.GetExceptionMessage(handle);
        if (buffer) CopyOut(text, buffer, bufferSize);
        if (length) *length = static_cast<std::int32_t>(text.size());
    });
}
