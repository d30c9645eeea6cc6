/*
 * Loads a dialog library with dlopen, resolves its functions into a table and routes calls, texts
 * and errors through that table. Load runs in a fixed order: open, bind, register the logger,
 * initialise; a failure after opening goes through Release. Unload deinitialises first and then
 * shares the same Release. Library functions answer 0 for success or an exception handle, which is
 * turned into an exception by calling back into the library, so this must happen while it is still
 * loaded. Log texts arrive through a forwarder and go to the target at the end of a mutex-guarded
 * list.
 */
#include "dialog/JxUiLibrary.h"

#include "base/QelException.h"
#include "base/Text.h"

#include "ShownText.h"

#include <dlfcn.h>

#include <algorithm>

namespace kestrun {

namespace {

using TFInitialize = std::uint32_t (*)();
using TFRegisterLoggingCallBackProcedure = std::uint32_t (*)(TJxUiLogTargets::TForwarder);
using TFGetExceptionCode = std::uint32_t (*)(std::uint32_t, std::uint32_t*);
using TFTextReader = std::uint32_t (*)(std::uint32_t, char16_t*, std::uint32_t, std::uint32_t*);

// A text result longer than this is refused instead of allocated.
constexpr std::uint32_t kLongestText = 64u * 1024 * 1024;

// The text in a buffer of `size` units, up to its first zero unit.
std::u16string UpToZero(const std::vector<char16_t>& buffer)
{
    // Callers allocate two zero units beyond the offered capacity, so a text that fills the
    // capacity exactly still ends in a zero.
    auto end = std::find(buffer.begin(), buffer.end(), u'\0');
    return std::u16string(buffer.begin(), end);
}

} // namespace

// An owner has at most one entry, and setting it again moves it to the end. With A and B
// registered, Set for A leaves B, A; removing A then hands the texts to B.
void TJxUiLogTargets::Set(const void* owner, void* library, TLoggingCallBackProcedure target)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const TEntry& e) { return e.owner == owner; });
    m_entries.push_back({owner, library, std::move(target)});
}

bool TJxUiLogTargets::Remove(const void* owner)
{
    std::lock_guard lock(m_mutex);
    return std::erase_if(m_entries, [&](const TEntry& e) { return e.owner == owner; }) > 0;
}

// Compares module handles: dlopen returns the same handle for a library that is already open, so
// equal handles mean one shared callback slot.
bool TJxUiLogTargets::SharedBy(const void* owner, void* library) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const TEntry& e) { return e.owner != owner && e.library == library; });
}

void TJxUiLogTargets::Forward(const char16_t* text) const
{
    // The target is copied under the lock and called after it, because a target that registers or
    // unloads would otherwise lock the same non-recursive mutex again.
    TLoggingCallBackProcedure target;
    {
        std::lock_guard lock(m_mutex);
        if (m_entries.empty()) return;
        target = m_entries.back().target;
    }
    if (target) target(text ? std::u16string_view(text) : std::u16string_view());
}

TJxUiLibrary::TJxUiLibrary(const TTraits& traits) : m_traits(traits), m_functions(traits.names.size(), nullptr) {}

TJxUiLibrary::~TJxUiLibrary()
{
    try {
        Unload();
    } catch (...) {
        // A failing Deinitialize must not leave a destructor; the module
        // still goes.
        Release();
    }
}

void TJxUiLibrary::Load(TLoggingCallBackProcedure p_callBackProc, const std::u16string& p_dllName)
{
    // If this Unload raises, the old library stays loaded and the new one is not opened.
    if (IsDllLoaded()) Unload();
    m_currentDllName = p_dllName;
    m_hwndDll = dlopen(Utf16ToUtf8(p_dllName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_hwndDll) {
        m_currentDllName.clear();
        throw Exception(u"dll not found: " + shown_text::Shown(p_dllName));
    }
    try {
        BindAll();
        // Registered before Initialize, so that texts logged during initialisation already reach
        // the target.
        RegisterLoggingCallBackProcedure(std::move(p_callBackProc));
        if (Function<TFInitialize>(fInitialize)() != 0)
            throw EQelException(u"QelException", 0xFFFFFFFFu, u"InitializeException", u"Initialization failed!");
        m_initialized = true;
    } catch (...) {
        // Initialize did not succeed, so there is nothing to deinitialise:
        // only what was taken goes back, and the first failure stands.
        Release();
        throw;
    }
}

void TJxUiLibrary::BindAll()
{
    if (!m_hwndDll) throw Exception(u"dll not loaded");
    // A missing name stops the loop with the later slots still null. Load then calls Release,
    // which copes with a half-filled table.
    for (std::size_t i = 0; i < m_traits.names.size(); ++i) {
        void* p = dlsym(m_hwndDll, m_traits.names[i]);
        if (!p)
            throw Exception(u"function \"" + AsciiToUtf16(m_traits.names[i]) + u"\" not found: in \"" +
                            m_currentDllName + u"\"");
        m_functions[i] = p;
    }
}

void TJxUiLibrary::Unload()
{
    if (!IsDllLoaded()) return;
    if (m_initialized) {
        // When this raises, m_initialized stays true, so a later Unload tries Deinitialize again.
        if (Function<TFInitialize>(fDeinitialize)() != 0)
            throw EQelException(u"QelException", 0xFFFFFFFFu, u"DeinitializeException", m_traits.deinitializeMessage);
        m_initialized = false;
    }
    Release();
}

void TJxUiLibrary::Release()
{
    if (!m_hwndDll) return;
    const bool hadTarget = m_traits.targets->Remove(this);
    // Read straight from the table, since Entry would raise on a null slot and Release also runs
    // after a failed bind.
    auto unregister =
        reinterpret_cast<TFRegisterLoggingCallBackProcedure>(m_functions[fRegisterLoggingCallBackProcedure]);
    if (hadTarget && unregister && !m_traits.targets->SharedBy(this, m_hwndDll)) {
        // No other object logs through this library: it stops calling.
        unregister(nullptr);
    }
    // The pointers lead into the module, so they are cleared before dlclose may unmap it; a later
    // call then fails in Entry instead of jumping to stale code.
    std::fill(m_functions.begin(), m_functions.end(), nullptr);
    m_currentDllName.clear();
    m_initialized = false;
    dlclose(m_hwndDll);
    m_hwndDll = nullptr;
}

void* TJxUiLibrary::Entry(std::size_t index) const
{
    void* p = index < m_functions.size() ? m_functions[index] : nullptr;
    if (!p)
        throw EQelException(u"QelPadComException", 1, m_traits.notLoadedName,
                            u"function not found:" + AsciiToUtf16(m_traits.names[index]));
    return p;
}

void TJxUiLibrary::RegisterLoggingCallBackProcedure(TLoggingCallBackProcedure p_callBackProc)
{
    auto fn = Function<TFRegisterLoggingCallBackProcedure>(fRegisterLoggingCallBackProcedure);
    std::uint32_t handle = 0;
    if (p_callBackProc) {
        // The target is in the list before the library learns of the forwarder, so a text logged
        // during registration finds it.
        m_traits.targets->Set(this, m_hwndDll, std::move(p_callBackProc));
        handle = fn(m_traits.forwarder);
    } else {
        m_traits.targets->Remove(this);
        // Others that log through this library keep the forwarder.
        handle = fn(m_traits.targets->SharedBy(this, m_hwndDll) ? m_traits.forwarder : nullptr);
    }
    RaiseFromExceptionHandle(handle);
}

void TJxUiLibrary::RaiseFromExceptionHandle(std::uint32_t handle)
{
    if (handle == 0) return;
    // The details are passed as getters that read from the library through the handle.
    RaiseFromExceptionDetails([&] { return GetExceptionType(handle); }, [&] { return GetExceptionName(handle); },
                              [&] { return GetExceptionCode(handle); }, [&] { return GetExceptionMessage(handle); });
}

std::u16string TJxUiLibrary::ReadText(const TTextCall& call, std::uint32_t& handle)
{
    // A first answer of length 1500 leads to a second buffer of 1502 units with capacity 1500.
    // Length goes in as the capacity and comes back as the text's length, so a long text costs two
    // calls of the library function.
    std::vector<char16_t> buffer(kTextCapacity + 2, u'\0');
    std::uint32_t length = kTextCapacity;
    handle = call(buffer.data(), kTextCapacity, &length);
    if (handle != 0) return {};
    if (length <= kTextCapacity) return UpToZero(buffer);
    // The text is longer than the first offer: ask once more with room for
    // all of it, so that no value is lost.
    const std::uint32_t whole = length;
    // Checked before the allocation, as the length comes from the library.
    if (whole > kLongestText) throw Exception(u"a text result of " + UIntToStr(whole) + u" units is too long");
    buffer.assign(static_cast<std::size_t>(whole) + 2, u'\0');
    length = whole;
    handle = call(buffer.data(), whole, &length);
    if (handle != 0) return {};
    if (length > whole)
        throw Exception(u"a text result grew from " + UIntToStr(whole) + u" to " + UIntToStr(length) +
                        u" units between two calls");
    return UpToZero(buffer);
}

std::u16string TJxUiLibrary::ExceptionText(std::size_t index, std::uint32_t handle)
{
    auto fn = Function<TFTextReader>(index);
    std::uint32_t failed = 0;
    std::u16string text =
        ReadText([&](char16_t* b, std::uint32_t c, std::uint32_t* l) { return fn(handle, b, c, l); }, failed);
    // A failure while reading exception details raises a plain Exception. Passing it to
    // RaiseFromExceptionHandle would call these readers again and could recurse without end.
    if (failed != 0) throw Exception();
    return text;
}

std::u16string TJxUiLibrary::GetExceptionType(std::uint32_t handle)
{
    return ExceptionText(fGetExceptionType, handle);
}

std::uint32_t TJxUiLibrary::GetExceptionCode(std::uint32_t handle)
{
    std::uint32_t code = 0;
    if (Function<TFGetExceptionCode>(fGetExceptionCode)(handle, &code) != 0) throw Exception();
    return code;
}

std::u16string TJxUiLibrary::GetExceptionName(std::uint32_t handle)
{
    return ExceptionText(fGetExceptionName, handle);
}

std::u16string TJxUiLibrary::GetExceptionMessage(std::uint32_t handle)
{
    return ExceptionText(fGetExceptionMessage, handle);
}

// The pointer belongs to `text`, which must stay alive and unchanged until the library call
// returns. A NUL as the third unit is reported at position 2.
const char16_t* TJxUiLibrary::WholeText(const std::u16string& text, std::u16string_view what)
{
    const std::size_t nul = text.find(u'\0');
    if (nul != std::u16string::npos)
        throw EArgumentException(u"the " + std::u16string(what) + u" holds a NUL character at " + UIntToStr(nul) +
                                 u", which ends it for the dialog library");
    return text.c_str();
}

std::u16string TJxUiLibrary::SayHello(const std::u16string& text)
{
    return Text(fSayHello, WholeText(text, u"text"));
}

} // namespace kestrun
