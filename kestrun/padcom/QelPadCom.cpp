/*
 * Loads a shared library at run time, binds its exported functions to typed slots and offers them
 * as methods that turn failure results into exceptions. Load runs dlopen, BindAll, the logging
 * registration and Initialize in that order; Unload takes the binding down again. Calls fetch
 * their function through Bound, and a non-zero handle is turned into an exception with details
 * read back from the library. Callbacks are boxed on the heap: the library holds the box address
 * as user pointer, and static functions unpack it. g_uses, shared by all bindings, decides who may
 * deinitialise the library.
 */
#include "padcom/QelPadCom.h"

#include "base/QelException.h"
#include "base/Text.h"

#include "ShownText.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <thread>
#include <type_traits>

namespace kestrun {

namespace {

// The library's functions, each in a slot of its own type.
struct TEntries {
    // A null slot means "not bound", which Bound turns into an exception. A new function needs a
    // slot here and a row in kSlots; with one of the two missing, the size check below the table
    // stops the build.
    TFInitialize Initialize = nullptr;
    TFDeinitialize Deinitialize = nullptr;
    TFIsInitialized IsInitialized = nullptr;
    TFIsSingleInstance IsSingleInstance = nullptr;
    TFGetExceptionType GetExceptionType = nullptr;
    TFGetExceptionCode GetExceptionCode = nullptr;
    TFGetExceptionName GetExceptionName = nullptr;
    TFGetExceptionMessage GetExceptionMessage = nullptr;
    TFRegisterLoggingCallBackProcedure RegisterLoggingCallBackProcedure = nullptr;
    TFSayHello SayHello = nullptr;
    TFGetDeviceCount GetDeviceCount = nullptr;
    TFEnumerateDevicesStart EnumerateDevicesStart = nullptr;
    TFEnumerateDevicesNext EnumerateDevicesNext = nullptr;
    TFGetSerialNumber GetSerialNumber = nullptr;
    TFGetProductId GetProductId = nullptr;
    TFGetProductName GetProductName = nullptr;
    TFGetVendorId GetVendorId = nullptr;
    TFGetVendorName GetVendorName = nullptr;
    TFGetUsbVersion GetUsbVersion = nullptr;
    TFSetUsedTransportProtocol SetUsedTransportProtocol = nullptr;
    TFGetUsedTransportProtocol GetUsedTransportProtocol = nullptr;
    TFGetBytesToSend GetBytesToSend = nullptr;
    TFGetEndPointCount GetEndPointCount = nullptr;
    TFSetFeature SetFeature = nullptr;
    TFGetFeature GetFeature = nullptr;
    TFWriteFile WriteFile = nullptr;
    TFReadFile ReadFile = nullptr;
    TFWriteFileBuffer WriteFileBuffer = nullptr;
    TFReadFileBuffer ReadFileBuffer = nullptr;
    TFSendSspMessage SendSspMessage = nullptr;
    TFReceiveSspMessage ReceiveSspMessage = nullptr;
    TFAddComDevice AddComDevice = nullptr;
    TFSetOnDataReceivedHandler SetOnDataReceivedHandler = nullptr;
    TFSetDataReceivingEnabled SetDataReceivingEnabled = nullptr;
    TFGetDataPacketsAvailable GetDataPacketsAvailable = nullptr;
    TFFlushDataPackets FlushDataPackets = nullptr;
    TFSetOnDeviceArrivedHandler SetOnDeviceArrivedHandler = nullptr;
    TFSetOnDeviceRemovedHandler SetOnDeviceRemovedHandler = nullptr;
    TFTriggerOnDeviceArrivedEvents TriggerOnDeviceArrivedEvents = nullptr;
    TFTranslateErrorCode TranslateErrorCode = nullptr;
    TFLogDeviceStatistics LogDeviceStatistics = nullptr;
};

// One function of the library: the name it is exported under and its slot.
struct TSlot {
    // Used for the dlsym lookup and for the message about a missing function, so it must match the
    // exported spelling exactly.
    const char* name;
    // Stores the untyped address from dlsym in the slot after casting it to that slot's function
    // type.
    void (*bind)(TEntries& entries, void* address);
    // Gives the address of the slot itself, not of the function, so that EntryName can find the
    // row even while the slot is null.
    const void* (*slot)(const TEntries& entries);
};

// The member pointer is a template argument, so the lambdas capture nothing and convert to plain
// function pointers. That is what lets the table be constexpr while its rows serve slots of
// different types.
template <auto Member>
constexpr TSlot Slot(const char* name)
{
    return {name,
            [](TEntries& entries, void* address) {
                entries.*Member = reinterpret_cast<std::remove_reference_t<decltype(entries.*Member)>>(address);
            },
            [](const TEntries& entries) -> const void* { return &(entries.*Member); }};
}

// The functions in the order they are bound.
constexpr TSlot kSlots[] = {
    Slot<&TEntries::Initialize>("Initialize"),
    Slot<&TEntries::Deinitialize>("Deinitialize"),
    Slot<&TEntries::IsInitialized>("IsInitialized"),
    Slot<&TEntries::IsSingleInstance>("IsSingleInstance"),
    Slot<&TEntries::GetExceptionType>("GetExceptionType"),
    Slot<&TEntries::GetExceptionCode>("GetExceptionCode"),
    Slot<&TEntries::GetExceptionName>("GetExceptionName"),
    Slot<&TEntries::GetExceptionMessage>("GetExceptionMessage"),
    Slot<&TEntries::RegisterLoggingCallBackProcedure>("RegisterLoggingCallBackProcedure"),
    Slot<&TEntries::SayHello>("SayHello"),
    Slot<&TEntries::GetDeviceCount>("GetDeviceCount"),
    Slot<&TEntries::EnumerateDevicesStart>("EnumerateDevicesStart"),
    Slot<&TEntries::EnumerateDevicesNext>("EnumerateDevicesNext"),
    Slot<&TEntries::GetSerialNumber>("GetSerialNumber"),
    Slot<&TEntries::GetProductId>("GetProductId"),
    Slot<&TEntries::GetProductName>("GetProductName"),
    Slot<&TEntries::GetVendorId>("GetVendorId"),
    Slot<&TEntries::GetVendorName>("GetVendorName"),
    Slot<&TEntries::GetUsbVersion>("GetUsbVersion"),
    Slot<&TEntries::SetUsedTransportProtocol>("SetUsedTransportProtocol"),
    Slot<&TEntries::GetUsedTransportProtocol>("GetUsedTransportProtocol"),
    Slot<&TEntries::GetBytesToSend>("GetBytesToSend"),
    Slot<&TEntries::GetEndPointCount>("GetEndPointCount"),
    Slot<&TEntries::SetFeature>("SetFeature"),
    Slot<&TEntries::GetFeature>("GetFeature"),
    Slot<&TEntries::WriteFile>("WriteFile"),
    Slot<&TEntries::ReadFile>("ReadFile"),
    Slot<&TEntries::WriteFileBuffer>("WriteFileBuffer"),
    Slot<&TEntries::ReadFileBuffer>("ReadFileBuffer"),
    Slot<&TEntries::SendSspMessage>("SendSspMessage"),
    Slot<&TEntries::ReceiveSspMessage>("ReceiveSspMessage"),
    Slot<&TEntries::AddComDevice>("AddComDevice"),
    Slot<&TEntries::SetOnDataReceivedHandler>("SetOnDataReceivedHandler"),
    Slot<&TEntries::SetDataReceivingEnabled>("SetDataReceivingEnabled"),
    Slot<&TEntries::GetDataPacketsAvailable>("GetDataPacketsAvailable"),
    Slot<&TEntries::FlushDataPackets>("FlushDataPackets"),
    Slot<&TEntries::SetOnDeviceArrivedHandler>("SetOnDeviceArrivedHandler"),
    Slot<&TEntries::SetOnDeviceRemovedHandler>("SetOnDeviceRemovedHandler"),
    Slot<&TEntries::TriggerOnDeviceArrivedEvents>("TriggerOnDeviceArrivedEvents"),
    Slot<&TEntries::TranslateErrorCode>("TranslateErrorCode"),
    Slot<&TEntries::LogDeviceStatistics>("LogDeviceStatistics"),
};
// Every slot has its row (all slots are function pointers of one size).
static_assert(std::size(kSlots) * sizeof(TFInitialize) == sizeof(TEntries));

// The name under which a missing entry is reported.
std::u16string EntryName(const TEntries& entries, const void* slot)
{
    // This entry is reported with a lower-case "call", unlike the name it is bound under, so it is
    // handled before the table is searched.
    if (slot == &entries.RegisterLoggingCallBackProcedure) return u"RegisterLoggingcallBackProcedure";
    for (const TSlot& row : kSlots)
        if (row.slot(entries) == slot) return AsciiToUtf16(row.name);
    return {};
}

// The function in a slot; raises when it is not bound.
template <class F>
F Bound(const TEntries& entries, F TEntries::*member)
{
    // The member pointer supplies the function type, so callers get a typed function without a
    // cast. The same member then gives the slot address for the error text.
    F fn = entries.*member;
    if (!fn)
        throw EQelException(u"QelPadComException", 1, u"QELPCEC_DLL_NOT_LOADED[1]",
                            u"function not found:" + EntryName(entries, &(entries.*member)));
    return fn;
}

// Set once the process exits or Kestrun is unloaded.
std::atomic<bool> g_keepLoaded{false};

// Bindings that have one library file loaded: only the last one to unload
// takes the library down, and only the binding whose logging box the library
// holds may withdraw it.
struct TLibraryUse {
    // Raised by Load after a successful dlopen and lowered by Unload; the map entry is erased when
    // it reaches zero.
    int bindings = 0;
    // Compared with this and not dereferenced. Null means that no binding has a logging box
    // registered.
    const TQelPadCom* loggingOwner = nullptr;
};
// Guards g_uses, which all TQelPadCom objects share. It is not recursive, so it must not be held
// while calling RegisterLoggingCallBackProcedure, which locks it too.
std::mutex g_useMutex;
std::map<std::u16string, TLibraryUse> g_uses;

// The size in characters that text calls announce to the library. TextResult allocates two more,
// zeroed, so that a text of full length still ends in a zero.
constexpr std::uint32_t kTextSize = 1023;

// Entry point for log texts from the library. The user pointer is the box handed over at
// registration; a null pointer or an empty procedure drops the text, and a null text reaches the
// procedure as an empty string.
void StaticLoggingCallBack(void* p_userSpecific, const char16_t* logText)
{
    if (!p_userSpecific) return;
    auto* box = static_cast<TProcedureHandler<TLoggingCallBackProcedure>*>(p_userSpecific);
    if (box->Procedure()) box->Procedure()(logText ? std::u16string(logText) : std::u16string());
}

// The user pointer must be a box of exactly this handler type, since the cast is unchecked. The
// data pointer and length are passed on as received, without a copy made here.
void StaticDataReceivedCallBack(void* p_userSpecific, std::uint32_t p_device, std::uint32_t p_endPointId,
                                const std::uint8_t* p_data, std::uint32_t p_dataLength)
{
    if (!p_userSpecific) return;
    auto* box = static_cast<TProcedureHandler<TOnDataReceivedHandler>*>(p_userSpecific);
    if (box->Procedure()) box->Procedure()(p_device, p_endPointId, p_data, p_dataLength);
}

// Serves both arrival and removal. The events are told apart by the box they come with, not by an
// argument.
void StaticDeviceChangedCallBack(void* p_userSpecific, std::uint32_t p_device)
{
    if (!p_userSpecific) return;
    auto* box = static_cast<TProcedureHandler<TOnDeviceChangedHandler>*>(p_userSpecific);
    if (box->Procedure()) box->Procedure()(p_device);
}

// The folder of the module that holds this code.
std::u16string OwnModuleFolder()
{
    Dl_info info{};
    // dladdr finds the module that contains this function's own address, which may be a shared
    // library and not the main program. If it fails, the current directory is used.
    if (dladdr(reinterpret_cast<void*>(&OwnModuleFolder), &info) == 0 || !info.dli_fname) return u"./";
    std::filesystem::path path(info.dli_fname);
    // The path is made absolute because the reported file name may be relative. parent_path drops
    // the separator, so it is added again: /a/b/x.so gives /a/b/.
    std::string folder = std::filesystem::absolute(path).parent_path().string();
    return Utf8ToUtf16(folder) + u"/";
}

} // namespace

// Completes the type declared in the class, so the slot table can stay private to this code. The
// constructor and destructor are defined below this line because the unique_ptr needs the full
// type there.
struct TQelPadCom::Entries : TEntries {};

TQelPadCom::TQelPadCom(TLoggingCallBackProcedure p_callBackProc)
    : TQelPadCom(std::move(p_callBackProc), DefaultDllName())
{
}

TQelPadCom::TQelPadCom(TLoggingCallBackProcedure p_callBackProc, const std::u16string& p_dllName)
    : m_entries(std::make_unique<Entries>())
{
    // An empty name gives an object without a library. Calls that go through Bound raise
    // QELPCEC_DLL_NOT_LOADED until Load succeeds.
    if (p_dllName.empty()) return;
    // The destructor does not run for an object whose constructor throws, so the handle and the
    // count in g_uses must be given back here. The inner catch keeps a second failure from
    // replacing the one that Load raised, which is then rethrown.
    try {
        Load(std::move(p_callBackProc), p_dllName);
    } catch (...) {
        // What Load acquired goes with the failed construction.
        try {
            Unload();
        } catch (...) {
        }
        throw;
    }
}

TQelPadCom::~TQelPadCom()
{
    try {
        Unload();
    } catch (...) {
        // A failing deinitialisation must not escape a destructor.
    }
}

void TQelPadCom::KeepLibrariesLoaded()
{
    // From here on Unload skips dlclose, for all bindings in the process. No code here sets the
    // flag back.
    g_keepLoaded.store(true);
}

std::u16string TQelPadCom::DefaultDllName()
{
    return OwnModuleFolder() + u"libqelPadCom.so";
}

void TQelPadCom::Load(TLoggingCallBackProcedure p_callBackProc)
{
    Load(std::move(p_callBackProc), DefaultDllName());
}

void TQelPadCom::Load(TLoggingCallBackProcedure p_callBackProc, const std::u16string& p_dllName)
{
    // A second Load replaces the first library. Without this the old handle would be overwritten
    // and its count in g_uses would stay raised.
    if (IsDllLoaded()) Unload();
    // The name as passed is also the key in g_uses, so it has to stay unchanged until Unload has
    // lowered the count.
    m_currentDllName = p_dllName;
    // RTLD_NOW resolves the library's undefined symbols at once, so a missing dependency fails
    // here and not in a later call. RTLD_LOCAL keeps its symbols from being used to resolve
    // libraries loaded afterwards.
    m_hwndDll = dlopen(Utf16ToUtf8(p_dllName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_hwndDll) {
        m_currentDllName.clear();
        throw Exception(u"dll not found: " + shown_text::Shown(p_dllName));
    }
    {
        // Counted directly after dlopen, before any later step can raise, so that the matching
        // Unload has a count to give back.
        std::lock_guard lock(g_useMutex);
        ++g_uses[m_currentDllName].bindings;
    }
    m_loggingCallBackProc = p_callBackProc;
    // The order matters: registration and Initialize need bound slots, and logging is registered
    // first so that the callback is in place while Initialize runs. If one of these steps raises,
    // Load undoes nothing itself; the constructor calls Unload in that case.
    BindAll();
    RegisterLoggingCallBackProcedure(std::move(p_callBackProc));
    CallInitialize();
}

void TQelPadCom::BindAll()
{
    if (!m_hwndDll) throw Exception(u"dll not loaded");
    // Stops at the first missing function. Slots bound before it stay filled until Unload clears
    // the table.
    for (const TSlot& row : kSlots) {
        void* p = dlsym(m_hwndDll, row.name);
        if (!p)
            throw Exception(u"function \"" + AsciiToUtf16(row.name) + u"\" not found: in \"" + m_currentDllName +
                            u"\"");
        row.bind(*m_entries, p);
    }
}

void TQelPadCom::CallInitialize()
{
    // The result is a plain success flag, not an exception handle, so no details are read and a
    // fixed code and text are raised for any non-zero value.
    if (Bound(*m_entries, &TEntries::Initialize)() != 0)
        throw EQelException(u"QelException", 0xFFFFFFFFu, u"InitializeException", u"Initialization failed!");
}

void TQelPadCom::CallDeinitialize()
{
    // Asks the library first, so deinitialising one that was not initialised is a quiet no-op.
    if (!IsInitialized()) return;
    if (Bound(*m_entries, &TEntries::Deinitialize)() != 0)
        throw EQelException(u"QelException", 0xFFFFFFFFu, u"DeinitializeException", u"Deinitialization failed!");
}

void TQelPadCom::Unload()
{
    // Makes repeated calls harmless, for instance the destructor after an explicit Unload.
    if (!IsDllLoaded()) return;
    bool last = false;
    bool ownsLogging = false;
    {
        // The decisions are taken under the lock but used after it is released, because the
        // withdrawal of logging below locks the same mutex. The count still includes this binding:
        // with two bindings the first to unload sees 2 and is not last, the second sees 1 and is.
        std::lock_guard lock(g_useMutex);
        auto& use = g_uses[m_currentDllName];
        last = use.bindings <= 1;
        ownsLogging = use.loggingOwner == this;
    }
    bool initialized = false;
    try {
        // The slot is tested before the call because a failed BindAll may have left it null, and
        // Bound would then raise. A failure counts as not initialised, so the library calls below
        // are skipped but the handle is still released.
        initialized = m_entries->IsInitialized && IsInitialized();
    } catch (...) {
    }
    // Device handlers and the library's initialised state are shared by the bindings of the file,
    // so they are left alone while another one is in use. Each withdrawal has its own try block,
    // so a failing one does not prevent the next step.
    if (initialized && last) {
        try {
            SetOnDeviceArrivedHandler(nullptr);
        } catch (...) {
        }
        try {
            SetOnDeviceRemovedHandler(nullptr);
        } catch (...) {
        }
        // Unlike the withdrawals, a failure here leaves Unload as an exception, before the count,
        // the slots and the handle are touched.
        CallDeinitialize();
    }
    // Comes after Deinitialize, so a registered callback stays in place while that runs. A binding
    // that is neither last nor the owner must not withdraw, or it would silence the logging of
    // another one.
    if (initialized && (last || ownsLogging)) {
        try {
            RegisterLoggingCallBackProcedure(nullptr);
        } catch (...) {
        }
    }
    {
        std::lock_guard lock(g_useMutex);
        auto it = g_uses.find(m_currentDllName);
        if (it != g_uses.end()) {
            // Needed even after the withdrawal above, which may have been skipped or have failed:
            // the map must not keep the address of a binding that is going away.
            if (it->second.loggingOwner == this) it->second.loggingOwner = nullptr;
            // Erasing the entry lets the next Load of this file start from a fresh count and no
            // owner.
            if (--it->second.bindings <= 0) g_uses.erase(it);
        }
    }
    // With the slots null, a later call raises in Bound instead of jumping to an address that
    // dlclose may have unmapped. The cast selects the assignment of the base type, which is what
    // TEntries{} is.
    static_cast<TEntries&>(*m_entries) = TEntries{};
    m_currentDllName.clear();
    // While this library itself is being unloaded or the process exits, a
    // nested dlclose could unmap this code under the running stop: the pad
    // library then stays loaded (the process or the loader frees it).
    if (!g_keepLoaded.load()) dlclose(m_hwndDll);
    m_hwndDll = nullptr;
    // The boxes are freed last, so they are still alive during the withdrawals and the dlclose
    // above, when the library may still hold their addresses.
    std::lock_guard lock(m_boxesMutex);
    m_onDataReceivedProcedureHandlers.clear();
    m_onDeviceChangedProcedureHandlers.clear();
}

void TQelPadCom::Reset(std::uint32_t ADelay)
{
    // Copied because Unload clears the member, and Load below needs the name to open the same file
    // again.
    std::u16string name = m_currentDllName;
    TLoggingCallBackProcedure local = m_localLoggingCallBackProc;
    Unload();
    // The delay is in milliseconds and falls between Unload and Load; 0 skips the sleep.
    if (ADelay != 0) std::this_thread::sleep_for(std::chrono::milliseconds(ADelay));
    Load(local, name);
}

void TQelPadCom::LocalLog(const std::u16string& text)
{
    // Messages of this wrapper itself go to the local callback, separate from the one the library
    // logs to. Without a local callback they are dropped.
    if (m_localLoggingCallBackProc) m_localLoggingCallBackProc(text + u"\r\n");
}

void TQelPadCom::RegisterLocalLoggingCallBackProcedure(TLoggingCallBackProcedure p_callBackProc)
{
    m_localLoggingCallBackProc = std::move(p_callBackProc);
}

void TQelPadCom::RegisterLoggingCallBackProcedure(TLoggingCallBackProcedure p_callBackProc)
{
    // Fetched first, so an unbound function raises before a box is made or the current
    // registration is touched.
    auto fn = Bound(*m_entries, &TEntries::RegisterLoggingCallBackProcedure);
    std::unique_ptr<TProcedureHandler<TLoggingCallBackProcedure>> box;
    if (p_callBackProc) box = std::make_unique<TProcedureHandler<TLoggingCallBackProcedure>>(std::move(p_callBackProc));
    // The library gets the new box before the old one goes, so that it never
    // holds a freed box.
    std::uint32_t handle = box ? fn(box.get(), &StaticLoggingCallBack) : fn(nullptr, nullptr);
    // On failure this raises before the member changes: it keeps the earlier box, and the new one
    // is freed as the exception leaves.
    RaiseFromExceptionHandle(handle);
    if (box)
        LocalLog(u"m_loggingCallBackProcedureHandler: " + IntToHex(reinterpret_cast<std::uintptr_t>(box.get()), 8));
    m_loggingCallBackProcedureHandler = std::move(box);
    std::lock_guard lock(g_useMutex);
    // Tells Unload whose box the library holds. Registering an empty procedure clears the owner.
    // The lock is taken after the library call, so the mutex is not held while the library runs.
    g_uses[m_currentDllName].loggingOwner = m_loggingCallBackProcedureHandler ? this : nullptr;
}

// Turns a result handle into an exception; 0 means success. The four details are passed as
// callables that ask the library about this handle. Those readers raise a plain Exception when
// they fail and do not come back here, so a failing reader cannot cause endless recursion.
void TQelPadCom::RaiseFromExceptionHandle(std::uint32_t handle)
{
    if (handle == 0) return;
    RaiseFromExceptionDetails([&] { return GetExceptionType(handle); }, [&] { return GetExceptionName(handle); },
                              [&] { return GetExceptionCode(handle); }, [&] { return GetExceptionMessage(handle); });
}

namespace {

// A text answer: a buffer of 1025 characters offered with size 1023; a
// length above 1023 gives the empty text. `handle` receives the call's handle.
template <class F, class... Args>
std::u16string TextResult(F fn, std::uint32_t& handle, Args... args)
{
    std::array<char16_t, kTextSize + 2> buffer{};
    std::uint32_t length = kTextSize;
    // The library's own arguments come first, then buffer, size and the address of the length. The
    // variable starts at 1023, so a call that leaves it alone passes the check below.
    handle = fn(args..., buffer.data(), length, &length);
    if (handle != 0 || length > kTextSize) return {};
    // The text ends at its first zero character; the reported length serves just for the overflow
    // check.
    return std::u16string(buffer.data());
}

} // namespace

// Common path for calls that return nothing but a handle. The slot is a member pointer, so a
// missing function is reported by name before anything is called.
template <class Slot, class... Args>
void TQelPadCom::Call(Slot slot, Args... args)
{
    RaiseFromExceptionHandle(Bound(*m_entries, slot)(args...));
}

// Adds the address of a local number as last argument, so it fits functions with that signature:
// GetUsbVersion(3) calls fn(3, &value). The value is returned after the handle was found to be 0.
template <class Slot, class... Args>
std::uint32_t TQelPadCom::CallForNumber(Slot slot, Args... args)
{
    std::uint32_t value = 0;
    Call(slot, args..., &value);
    return value;
}

// For functions that end in buffer, size and length: GetSerialNumber(device) calls fn(device,
// buffer, 1023, &length). A failing handle raises, whereas a text that is too long comes back as
// an empty string without an error.
template <class Slot, class... Args>
std::u16string TQelPadCom::CallForText(Slot slot, Args... args)
{
    std::uint32_t handle = 0;
    std::u16string text = TextResult(Bound(*m_entries, slot), handle, args...);
    RaiseFromExceptionHandle(handle);
    return text;
}

// The exception readers report their own failure without a handle to read.
template <class Slot>
std::u16string TQelPadCom::ExceptionText(Slot slot, std::uint32_t handle)
{
    std::uint32_t failed = 0;
    std::u16string text = TextResult(Bound(*m_entries, slot), failed, handle);
    // RaiseFromExceptionHandle is avoided here because it would call these same readers again for
    // the new handle.
    if (failed != 0) throw Exception();
    return text;
}

// The library answers directly with non-zero for yes, so there is no handle to check, unlike
// IsSingleInstance, which gets its answer through an out parameter.
bool TQelPadCom::IsInitialized()
{
    return Bound(*m_entries, &TEntries::IsInitialized)() != 0;
}

bool TQelPadCom::IsSingleInstance()
{
    return CallForNumber(&TEntries::IsSingleInstance) != 0;
}

std::u16string TQelPadCom::GetExceptionType(std::uint32_t handle)
{
    return ExceptionText(&TEntries::GetExceptionType, handle);
}

std::uint32_t TQelPadCom::GetExceptionCode(std::uint32_t handle)
{
    std::uint32_t code = 0;
    // Called directly and not through CallForNumber, whose error path would lead back to this
    // reader.
    if (Bound(*m_entries, &TEntries::GetExceptionCode)(handle, &code) != 0) throw Exception();
    return code;
}

std::u16string TQelPadCom::GetExceptionName(std::uint32_t handle)
{
    return ExceptionText(&TEntries::GetExceptionName, handle);
}

std::u16string TQelPadCom::GetExceptionMessage(std::uint32_t handle)
{
    return ExceptionText(&TEntries::GetExceptionMessage, handle);
}

std::u16string TQelPadCom::SayHello(const std::u16string& text)
{
    return CallForText(&TEntries::SayHello, text.c_str());
}

std::uint32_t TQelPadCom::GetDeviceCount()
{
    return CallForNumber(&TEntries::GetDeviceCount);
}

// The number comes back exactly as the library wrote it. This class keeps no enumeration position,
// so the progress between start and next lies with the library.
std::uint32_t TQelPadCom::EnumerateDevicesStart()
{
    return CallForNumber(&TEntries::EnumerateDevicesStart);
}

std::uint32_t TQelPadCom::EnumerateDevicesNext()
{
    return CallForNumber(&TEntries::EnumerateDevicesNext);
}

std::u16string TQelPadCom::GetSerialNumber(std::uint32_t device)
{
    return CallForText(&TEntries::GetSerialNumber, device);
}

// Endpoints are signed in this interface but go to the library as unsigned 32-bit values: -1 is
// passed as 0xFFFFFFFF. The other endpoint calls do the same.
std::uint32_t TQelPadCom::GetProductId(std::uint32_t device, std::int32_t endpoint)
{
    return CallForNumber(&TEntries::GetProductId, device, static_cast<std::uint32_t>(endpoint));
}

std::u16string TQelPadCom::GetProductName(std::uint32_t device, std::int32_t endpoint)
{
    return CallForText(&TEntries::GetProductName, device, static_cast<std::uint32_t>(endpoint));
}

std::uint32_t TQelPadCom::GetVendorId(std::uint32_t device)
{
    return CallForNumber(&TEntries::GetVendorId, device);
}

std::u16string TQelPadCom::GetVendorName(std::uint32_t device)
{
    return CallForText(&TEntries::GetVendorName, device);
}

std::uint32_t TQelPadCom::GetUsbVersion(std::uint32_t device)
{
    return CallForNumber(&TEntries::GetUsbVersion, device);
}

void TQelPadCom::SetUsedTransportProtocol(std::uint32_t device, std::uint32_t protocol)
{
    Call(&TEntries::SetUsedTransportProtocol, device, protocol);
}

std::uint32_t TQelPadCom::GetUsedTransportProtocol(std::uint32_t device)
{
    return CallForNumber(&TEntries::GetUsedTransportProtocol, device);
}

std::uint32_t TQelPadCom::GetBytesToSend(std::uint32_t device)
{
    return CallForNumber(&TEntries::GetBytesToSend, device);
}

std::uint32_t TQelPadCom::GetEndPointCount(std::uint32_t device)
{
    return CallForNumber(&TEntries::GetEndPointCount, device);
}

// The result is the number the library stores, not a status; failures come as exceptions. The
// buffer stays with the caller and must hold the given length, as in the file calls below.
std::uint32_t TQelPadCom::SetFeature(std::uint32_t device, std::int32_t endpoint, const std::uint8_t* data,
                                     std::uint32_t length)
{
    return CallForNumber(&TEntries::SetFeature, device, static_cast<std::uint32_t>(endpoint), data, length);
}

std::uint32_t TQelPadCom::GetFeature(std::uint32_t device, std::int32_t endpoint, std::uint8_t* data,
                                     std::uint32_t length)
{
    return CallForNumber(&TEntries::GetFeature, device, static_cast<std::uint32_t>(endpoint), data, length);
}

std::uint32_t TQelPadCom::WriteFile(std::uint32_t device, std::int32_t endpoint, const std::uint8_t* data,
                                    std::uint32_t length)
{
    return CallForNumber(&TEntries::WriteFile, device, static_cast<std::uint32_t>(endpoint), data, length);
}

std::uint32_t TQelPadCom::ReadFile(std::uint32_t device, std::int32_t endpoint, std::uint8_t* data,
                                   std::uint32_t length)
{
    return CallForNumber(&TEntries::ReadFile, device, static_cast<std::uint32_t>(endpoint), data, length);
}

// The mask travels in the argument place that WriteFile uses for its endpoint, and the cast keeps
// its bits unchanged.
std::uint32_t TQelPadCom::WriteFileBuffer(std::uint32_t device, std::int32_t endpointMask, const std::uint8_t* data,
                                          std::uint32_t length)
{
    return CallForNumber(&TEntries::WriteFileBuffer, device, static_cast<std::uint32_t>(endpointMask), data, length);
}

std::uint32_t TQelPadCom::ReadFileBuffer(std::uint32_t device, std::int32_t endpointMask, std::uint8_t* data,
                                         std::uint32_t length)
{
    return CallForNumber(&TEntries::ReadFileBuffer, device, static_cast<std::uint32_t>(endpointMask), data, length);
}

void TQelPadCom::SendSspMessage(std::uint32_t device, std::int32_t endpoint, const TSspMessage& message)
{
    // Looked up before the message is generated, so an unbound library fails without that work.
    // The byte vector is a local that lives until the call has returned.
    auto fn = Bound(*m_entries, &TEntries::SendSspMessage);
    std::vector<std::uint8_t> bytes = message.Generate();
    RaiseFromExceptionHandle(
        fn(device, static_cast<std::uint32_t>(endpoint), bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

// Waits for one message with a buffer of 1024 bytes. A failure handle raises, but no data, too
// much data and an unparsable reply all give a default TSspMessage; the local log is what tells
// these three apart.
TSspMessage TQelPadCom::ReceiveSspMessage(std::uint32_t device, std::int32_t endpoint, std::uint32_t timeOut)
{
    auto fn = Bound(*m_entries, &TEntries::ReceiveSspMessage);
    std::array<std::uint8_t, 1024> buffer{};
    std::uint32_t length = 0;
    RaiseFromExceptionHandle(fn(device, static_cast<std::uint32_t>(endpoint), buffer.data(),
                                static_cast<std::uint32_t>(buffer.size()), timeOut, &length));
    if (length == 0) {
        LocalLog(u"ReceiveSspMessage: no message received!");
        return {};
    }
    // Has to come before Parse: a reported length of 1025 would make the span reach beyond the
    // array.
    if (length > buffer.size()) {
        LocalLog(u"ReceiveSspMessage: buffer too small!");
        return {};
    }
    TSspMessage message;
    // A true result from Parse means that the bytes were rejected. The span covers just the
    // received length, so the zeroed rest of the buffer is not taken for message data.
    if (message.Parse(std::span<const std::uint8_t>(buffer.data(), length), 0)) {
        // A reply that holds no whole message is no answer: it must not reach
        // a caller as a valid header with an empty payload.
        LocalLog(u"ReceiveSspMessage: invalid message received! length: " + UIntToStr(length));
        return {};
    }
    return message;
}

std::uint32_t TQelPadCom::AddComDevice(const std::u16string& name)
{
    // The length counts UTF-16 units without the terminator, so u"COM3" is passed with 4.
    return CallForNumber(&TEntries::AddComDevice, name.c_str(), static_cast<std::uint32_t>(name.size()));
}

// Replacing or withdrawing a handler does not free its earlier box. Boxes stay in the list until
// Unload, so an address the library may still hold remains valid.
void TQelPadCom::SetOnDataReceivedHandler(std::uint32_t device, std::int32_t endpoint, TOnDataReceivedHandler handler)
{
    auto fn = Bound(*m_entries, &TEntries::SetOnDataReceivedHandler);
    std::uint32_t handle = 0;
    if (handler) {
        auto box = std::make_unique<TProcedureHandler<TOnDataReceivedHandler>>(std::move(handler));
        void* user = box.get();
        {
            // The box is stored before the library learns its address, so a callback that arrives
            // during the call finds it alive. The lock ends before that call, so a handler that
            // sets another handler does not block on it.
            std::lock_guard lock(m_boxesMutex);
            m_onDataReceivedProcedureHandlers.push_back(std::move(box));
        }
        handle = fn(device, static_cast<std::uint32_t>(endpoint), user, &StaticDataReceivedCallBack);
    } else {
        // An empty handler passes null for both the user pointer and the callback.
        handle = fn(device, static_cast<std::uint32_t>(endpoint), nullptr, nullptr);
    }
    RaiseFromExceptionHandle(handle);
}

void TQelPadCom::SetDataReceivingEnabled(std::uint32_t device, std::int32_t endpoint, bool enabled)
{
    Call(&TEntries::SetDataReceivingEnabled, device, static_cast<std::uint32_t>(endpoint),
         static_cast<std::uint32_t>(enabled ? 1 : 0));
}

std::uint32_t TQelPadCom::GetDataPacketsAvailable(std::uint32_t device, std::int32_t endpoint)
{
    return CallForNumber(&TEntries::GetDataPacketsAvailable, device, static_cast<std::uint32_t>(endpoint));
}

void TQelPadCom::FlushDataPackets(std::uint32_t device, std::int32_t endpoint)
{
    Call(&TEntries::FlushDataPackets, device, static_cast<std::uint32_t>(endpoint));
}

// Stores the handler and returns the address of its box; the list remains the owner. The address
// stays the same when the list grows, because moving a unique_ptr does not move its object. An
// empty handler gives null, which the callers also use to choose a null callback.
void* TQelPadCom::BoxDeviceHandler(TOnDeviceChangedHandler handler)
{
    if (!handler) return nullptr;
    auto box = std::make_unique<TProcedureHandler<TOnDeviceChangedHandler>>(std::move(handler));
    void* user = box.get();
    std::lock_guard lock(m_boxesMutex);
    m_onDeviceChangedProcedureHandlers.push_back(std::move(box));
    return user;
}

void TQelPadCom::SetOnDeviceArrivedHandler(TOnDeviceChangedHandler handler)
{
    auto fn = Bound(*m_entries, &TEntries::SetOnDeviceArrivedHandler);
    void* user = BoxDeviceHandler(std::move(handler));
    RaiseFromExceptionHandle(fn(user, user ? &StaticDeviceChangedCallBack : nullptr));
}

// Same steps as for arrival, with the same static callback but a separate box, so the two handlers
// can be replaced independently.
void TQelPadCom::SetOnDeviceRemovedHandler(TOnDeviceChangedHandler handler)
{
    auto fn = Bound(*m_entries, &TEntries::SetOnDeviceRemovedHandler);
    void* user = BoxDeviceHandler(std::move(handler));
    RaiseFromExceptionHandle(fn(user, user ? &StaticDeviceChangedCallBack : nullptr));
}

void TQelPadCom::TriggerOnDeviceArrivedEvents()
{
    Call(&TEntries::TriggerOnDeviceArrivedEvents);
}

std::u16string TQelPadCom::TranslateErrorCode(std::uint32_t code)
{
    return CallForText(&TEntries::TranslateErrorCode, code);
}

void TQelPadCom::LogDeviceStatistics(std::uint32_t device)
{
    // A non-zero result raises a plain Exception without text and is not looked up as a handle,
    // unlike the calls made through Call.
    if (Bound(*m_entries, &TEntries::LogDeviceStatistics)(device) != 0) throw Exception();
}

} // namespace kestrun
