#pragma once
// TJxUiLibrary: what the bindings of the two dialog libraries share. It
// loads the library file, binds every function by name at load, starts and
// stops the library, forwards its log texts to a logger, turns its
// exception handles into EQelException and reads its text results.
//
// Logging: the libraries take a plain callback without user data, so each
// binding module has one process-wide forwarder and a list of the targets of
// its live objects (TJxUiLogTargets). The latest registration receives the
// texts; when its object unloads, the texts go to the one registered before
// it. A library is told to stop calling only when no other live object of
// the module has that library file loaded.

#include "base/Logger.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kestrun {

class TJxUiLogTargets {
public:
    using TForwarder = void (*)(const char16_t* text);

    // Makes `owner`'s target the latest; `library` is the module handle it uses.
    void Set(const void* owner, void* library, TLoggingCallBackProcedure target);
    // Drops `owner`'s target; true when it had one.
    bool Remove(const void* owner);
    // True when another owner than `owner` has a target on `library`.
    bool SharedBy(const void* owner, void* library) const;
    // Passes a text to the latest target, outside the lock.
    void Forward(const char16_t* text) const;

private:
    struct TEntry {
        const void* owner;
        void* library;
        TLoggingCallBackProcedure target;
    };
    mutable std::mutex m_mutex;
    std::vector<TEntry> m_entries;
};

class TJxUiLibrary {
public:
    virtual ~TJxUiLibrary();
    TJxUiLibrary(const TJxUiLibrary&) = delete;
    TJxUiLibrary& operator=(const TJxUiLibrary&) = delete;

    // Raises "dll not found: " + path, the missing function's text, or the
    // initialisation failure; the first failure is the one raised, and what
    // was loaded is released again.
    void Load(TLoggingCallBackProcedure p_callBackProc, const std::u16string& p_dllName);
    // Deinitialises and releases the library; a failing Deinitialize raises
    // and leaves the library loaded.
    void Unload();

    bool IsDllLoaded() const { return m_hwndDll != nullptr; }
    const std::u16string& CurrentDllName() const { return m_currentDllName; }

    void RegisterLoggingCallBackProcedure(TLoggingCallBackProcedure p_callBackProc);

    std::u16string GetExceptionType(std::uint32_t handle);
    std::uint32_t GetExceptionCode(std::uint32_t handle);
    std::u16string GetExceptionName(std::uint32_t handle);
    std::u16string GetExceptionMessage(std::uint32_t handle);
    std::u16string SayHello(const std::u16string& text);

    // The buffer a text result is first offered: 1025 units, capacity 1023.
    static constexpr std::uint32_t kTextCapacity = 1023;

    // The text as the libraries take it, ended by its first NUL: a text that
    // holds a NUL would reach them cut there, so it is refused
    // (EArgumentException "the <what> holds a NUL character at <i>, which
    // ends it for the dialog library").
    static const char16_t* WholeText(const std::u16string& text, std::u16string_view what);

protected:
    struct TTraits {
        std::span<const char* const> names; // bound at load, in this order
        const char16_t* notLoadedName;      // "JXUIDEC_DLL_NOT_LOADED[1]"
        const char16_t* deinitializeMessage;
        TJxUiLogTargets* targets;
        TJxUiLogTargets::TForwarder forwarder;
    };
    // Indexes of the functions every dialog library has first.
    enum : std::size_t {
        fInitialize,
        fDeinitialize,
        fGetExceptionType,
        fGetExceptionCode,
        fGetExceptionName,
        fGetExceptionMessage,
        fRegisterLoggingCallBackProcedure,
        fSayHello,
        fCommonCount
    };

    explicit TJxUiLibrary(const TTraits& traits);

    // The bound function, or EQelException "...DLL_NOT_LOADED[1]".
    template <class F>
    F Function(std::size_t index) const
    {
        return reinterpret_cast<F>(Entry(index));
    }
    void* Entry(std::size_t index) const;
    // Raises the EQelException behind a nonzero handle.
    void RaiseFromExceptionHandle(std::uint32_t handle);

    using TTextCall = std::function<std::uint32_t(char16_t* buffer, std::uint32_t capacity, std::uint32_t* length)>;
    // A text result: offered 1025 units with capacity 1023; a longer text
    // is asked for once more with a buffer of its whole length. `handle`
    // receives the library's answer to the last call.
    static std::u16string ReadText(const TTextCall& call, std::uint32_t& handle);

    // The common pattern for functions with one out-value or none.
    template <class T, class... A>
    T Value(std::size_t index, A... args)
    {
        auto fn = Function<std::uint32_t (*)(A..., T*)>(index);
        T value{};
        RaiseFromExceptionHandle(fn(args..., &value));
        return value;
    }
    template <class... A>
    void Call(std::size_t index, A... args)
    {
        auto fn = Function<std::uint32_t (*)(A...)>(index);
        RaiseFromExceptionHandle(fn(args...));
    }
    template <class... A>
    std::u16string Text(std::size_t index, A... args)
    {
        auto fn = Function<std::uint32_t (*)(A..., char16_t*, std::uint32_t, std::uint32_t*)>(index);
        std::uint32_t handle = 0;
        std::u16string text =
            ReadText([&](char16_t* b, std::uint32_t c, std::uint32_t* l) { return fn(args..., b, c, l); }, handle);
        RaiseFromExceptionHandle(handle);
        return text;
    }

private:
    void BindAll();
    // What Unload does after Deinitialize: the logging target, the
    // function table, the module. Raises nothing.
    void Release();
    std::u16string ExceptionText(std::size_t index, std::uint32_t handle);

    TTraits m_traits;
    void* m_hwndDll = nullptr;
    std::u16string m_currentDllName;
    std::vector<void*> m_functions;
    bool m_initialized = false;
};

} // namespace kestrun
