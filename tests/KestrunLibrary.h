#pragma once
// The end-to-end tests' host: loads libkestrun.so with dlopen, resolves the
// ten exports by name and offers small helpers over them, the way a host
// application drives the library.

#include "HostText.h"
#include "kestrun.h"

#include <dlfcn.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

inline std::string Utf8(std::u16string_view text)
{
    return host_text::ToUtf8(text);
}

inline std::u16string Utf16(std::string_view text)
{
    return host_text::FromUtf8(text).value_or(host_text::FromCp1252(text));
}

// What a host reads of a kept exception.
struct TExceptionInfo {
    std::string type;
    std::uint32_t code = 0;
    std::string name;
    std::string message;
    bool operator==(const TExceptionInfo&) const = default;
};

class TKestrunLibrary {
public:
    // The one loaded library of the test program.
    static TKestrunLibrary& Get();

    decltype(&::Initialize) Initialize = nullptr;
    decltype(&::Deinitialize) Deinitialize = nullptr;
    decltype(&::RegisterLoggingCallBackProcedure) RegisterLoggingCallBackProcedure = nullptr;
    decltype(&::ExecScript) ExecScript = nullptr;
    decltype(&::TerminateScriptProcessing) TerminateScriptProcessing = nullptr;
    decltype(&::GetVariable) GetVariable = nullptr;
    decltype(&::GetExceptionType) GetExceptionType = nullptr;
    decltype(&::GetExceptionCode) GetExceptionCode = nullptr;
    decltype(&::GetExceptionName) GetExceptionName = nullptr;
    decltype(&::GetExceptionMessage) GetExceptionMessage = nullptr;

    // Runs a script; the export's result (0 or a handle).
    std::uint32_t Exec(const std::string& script, const std::string& context = "", std::int32_t* runResult = nullptr);
    // The four values of a handle, read with the two-call pattern.
    TExceptionInfo Exception(std::uint32_t handle);
    // A variable's text, or the exception its read returned.
    struct TVariable {
        std::optional<std::string> value;
        std::optional<TExceptionInfo> failure;
    };
    TVariable Variable(const std::string& name, const std::string& context = "");

private:
    TKestrunLibrary();
    void* m_handle = nullptr;
};

// Collects the log texts that reach the host callback; one entry per line.
class TLogCapture {
public:
    static void Callback(const char16_t* text);
    static void Clear();
    static std::vector<std::string> Lines();
    // The lines' texts, without the prefix up to and including "]: ".
    static std::vector<std::string> Texts();
    // True when a line ends with `text` (log lines carry a prefix before it).
    static bool Logged(const std::string& text);
};

namespace detail {

template <class F>
void Resolve(void* handle, const char* name, F& target)
{
    target = reinterpret_cast<F>(dlsym(handle, name));
    if (!target) throw std::runtime_error(std::string("libkestrun.so lacks ") + name);
}

inline std::string ReadText(std::uint32_t (*read)(std::uint32_t, char16_t*, std::int32_t, std::int32_t*),
                            std::uint32_t handle, bool bytes)
{
    std::int32_t length = -1;
    if (read(handle, nullptr, 0, &length) != 0) throw std::runtime_error("exception read failed");
    const std::int32_t characters = bytes ? length / 2 : length;
    std::u16string text(static_cast<std::size_t>(characters) + 1, u'\xFFFF');
    if (read(handle, text.data(), bytes ? characters * 2 : characters, nullptr) != 0)
        throw std::runtime_error("exception read failed");
    if (text[static_cast<std::size_t>(characters)] != u'\0') throw std::runtime_error("no NUL written");
    text.resize(static_cast<std::size_t>(characters));
    return Utf8(text);
}

inline std::mutex g_logLock;
inline std::vector<std::string> g_log;

} // namespace detail

inline TKestrunLibrary& TKestrunLibrary::Get()
{
    static TKestrunLibrary library;
    return library;
}

inline TKestrunLibrary::TKestrunLibrary()
{
    m_handle = dlopen(KESTRUN_LIB_DIR "/libkestrun.so", RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) throw std::runtime_error(std::string("cannot load libkestrun.so: ") + dlerror());
    detail::Resolve(m_handle, "Initialize", Initialize);
    detail::Resolve(m_handle, "Deinitialize", Deinitialize);
    detail::Resolve(m_handle, "RegisterLoggingCallBackProcedure", RegisterLoggingCallBackProcedure);
    detail::Resolve(m_handle, "ExecScript", ExecScript);
    detail::Resolve(m_handle, "TerminateScriptProcessing", TerminateScriptProcessing);
    detail::Resolve(m_handle, "GetVariable", GetVariable);
    detail::Resolve(m_handle, "GetExceptionType", GetExceptionType);
    detail::Resolve(m_handle, "GetExceptionCode", GetExceptionCode);
    detail::Resolve(m_handle, "GetExceptionName", GetExceptionName);
    detail::Resolve(m_handle, "GetExceptionMessage", GetExceptionMessage);
}

inline std::uint32_t TKestrunLibrary::Exec(const std::string& script, const std::string& context,
                                           std::int32_t* runResult)
{
    return ExecScript(Utf16(context).c_str(), Utf16(script).c_str(), runResult);
}

inline TExceptionInfo TKestrunLibrary::Exception(std::uint32_t handle)
{
    TExceptionInfo info;
    info.type = detail::ReadText(GetExceptionType, handle, true);
    if (GetExceptionCode(handle, &info.code) != 0) throw std::runtime_error("code read failed");
    info.name = detail::ReadText(GetExceptionName, handle, false);
    info.message = detail::ReadText(GetExceptionMessage, handle, false);
    return info;
}

inline TKestrunLibrary::TVariable TKestrunLibrary::Variable(const std::string& name, const std::string& context)
{
    const std::u16string c = Utf16(context), n = Utf16(name);
    TVariable result;
    std::int32_t length = 0;
    std::uint32_t failure = GetVariable(c.c_str(), n.c_str(), nullptr, &length);
    while (failure == 0) {
        std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\xFFFF');
        std::int32_t capacity = length + 1;
        failure = GetVariable(c.c_str(), n.c_str(), buffer.data(), &capacity);
        if (failure != 0) break;
        if (capacity <= length) {
            buffer.resize(static_cast<std::size_t>(capacity));
            result.value = Utf8(buffer);
            return result;
        }
        // The value grew between the two calls (a script running on another
        // thread changed it): ask again with its new length.
        length = capacity;
    }
    result.failure = Exception(failure);
    return result;
}

inline void TLogCapture::Callback(const char16_t* text)
{
    std::string piece = Utf8(text);
    std::lock_guard lock(detail::g_logLock);
    if (piece.starts_with("\r\n")) {
        detail::g_log.push_back(piece.substr(2));
    } else if (detail::g_log.empty()) {
        detail::g_log.push_back(piece);
    } else {
        detail::g_log.back() += piece;
    }
}

inline void TLogCapture::Clear()
{
    std::lock_guard lock(detail::g_logLock);
    detail::g_log.clear();
}

inline std::vector<std::string> TLogCapture::Lines()
{
    std::lock_guard lock(detail::g_logLock);
    return detail::g_log;
}

inline std::vector<std::string> TLogCapture::Texts()
{
    std::vector<std::string> texts;
    for (const auto& line : Lines()) {
        const auto at = line.find("]: ");
        texts.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    return texts;
}

inline bool TLogCapture::Logged(const std::string& text)
{
    for (const auto& line : Lines())
        if (line.ends_with(text)) return true;
    return false;
}

} // namespace e2e
