#include "padcom/QelPadCom.h"

#include "interpreter/QelException.h"
#include "tools/Text.h"

#include <dlfcn.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace kestrun {

namespace {

// The library's functions in the order they are bound.
enum Fn : std::size_t {
    fInitialize, fDeinitialize, fIsInitialized, fIsSingleInstance, fGetExceptionType,
    fGetExceptionCode, fGetExceptionName, fGetExceptionMessage, fRegisterLoggingCallBackProcedure,
    fSayHello, fGetDeviceCount, fEnumerateDevicesStart, fEnumerateDevicesNext, fGetSerialNumber,
    fGetProductId, fGetProductName, fGetVendorId, fGetVendorName, fGetUsbVersion,
    fSetUsedTransportProtocol, fGetUsedTransportProtocol, fGetBytesToSend, fGetEndPointCount,
    fSetFeature, fGetFeature, fWriteFile, fReadFile, fWriteFileBuffer, fReadFileBuffer,
    fSendSspMessage, fReceiveSspMessage, fAddComDevice, fSetOnDataReceivedHandler,
    fSetDataReceivingEnabled, fGetDataPacketsAvailable, fFlushDataPackets,
    fSetOnDeviceArrivedHandler, fSetOnDeviceRemovedHandler, fTriggerOnDeviceArrivedEvents,
    fTranslateErrorCode, fLogDeviceStatistics, fCount
};

constexpr std::array<const char*, fCount> kNames = {
    "Initialize", "Deinitialize", "IsInitialized", "IsSingleInstance", "GetExceptionType",
    "GetExceptionCode", "GetExceptionName", "GetExceptionMessage",
    "RegisterLoggingCallBackProcedure", "SayHello", "GetDeviceCount", "EnumerateDevicesStart",
    "EnumerateDevicesNext", "GetSerialNumber", "GetProductId", "GetProductName", "GetVendorId",
    "GetVendorName", "GetUsbVersion", "SetUsedTransportProtocol", "GetUsedTransportProtocol",
    "GetBytesToSend", "GetEndPointCount", "SetFeature", "GetFeature", "WriteFile", "ReadFile",
    "WriteFileBuffer", "ReadFileBuffer", "SendSspMessage", "ReceiveSspMessage", "AddComDevice",
    "SetOnDataReceivedHandler", "SetDataReceivingEnabled", "GetDataPacketsAvailable",
    "FlushDataPackets", "SetOnDeviceArrivedHandler", "SetOnDeviceRemovedHandler",
    "TriggerOnDeviceArrivedEvents", "TranslateErrorCode", "LogDeviceStatistics"};

// The name under which a missing entry is reported.
std::u16string EntryName(Fn fn)
{
    if (fn == fRegisterLoggingCallBackProcedure)
        return u"RegisterLoggingcallBackProcedure";
    return AsciiToUtf16(kNames[fn]);
}

// Bindings that have one library file loaded: only the last one to unload
// takes the library down, and only the binding whose logging box the library
// holds may withdraw it.
struct LibraryUse {
    int bindings = 0;
    const TQelPadCom* loggingOwner = nullptr;
};
std::mutex g_useMutex;
std::map<std::u16string, LibraryUse> g_uses;

constexpr std::uint32_t kTextSize = 1023;

void StaticLoggingCallBack(void* p_userSpecific, const char16_t* logText)
{
    if (!p_userSpecific)
        return;
    auto* box = static_cast<TProcedureHandler<TLoggingCallBackProcedure>*>(p_userSpecific);
    if (box->Procedure())
        box->Procedure()(logText ? std::u16string(logText) : std::u16string());
}

void StaticDataReceivedCallBack(void* p_userSpecific, std::uint32_t p_device,
                                std::uint32_t p_endPointId, const std::uint8_t* p_data,
                                std::uint32_t p_dataLength)
{
    if (!p_userSpecific)
        return;
    auto* box = static_cast<TProcedureHandler<TOnDataReceivedHandler>*>(p_userSpecific);
    if (box->Procedure())
        box->Procedure()(p_device, p_endPointId, p_data, p_dataLength);
}

void StaticDeviceChangedCallBack(void* p_userSpecific, std::uint32_t p_device)
{
    if (!p_userSpecific)
        return;
    auto* box = static_cast<TProcedureHandler<TOnDeviceChangedHandler>*>(p_userSpecific);
    if (box->Procedure())
        box->Procedure()(p_device);
}

// The folder of the module that holds this code.
std::u16string OwnModuleFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnModuleFolder), &info) == 0 || !info.dli_fname)
        return u"./";
    std::filesystem::path path(info.dli_fname);
    std::string folder = std::filesystem::absolute(path).parent_path().string();
    return Utf8ToUtf16(folder) + u"/";
}

} // namespace

struct TQelPadCom::Entries {
    std::array<void*, fCount> fn{};

    template <class F>
    F Get(Fn index) const
    {
        void* p = fn[index];
        if (!p)
            throw EQelException(u"QelPadComException", 1, u"QELPCEC_DLL_NOT_LOADED[1]",
                                u"function not found:" + EntryName(index));
        return reinterpret_cast<F>(p);
    }
};

TQelPadCom::TQelPadCom(TLoggingCallBackProcedure p_callBackProc)
    : TQelPadCom(std::move(p_callBackProc), DefaultDllName())
{
}

TQelPadCom::TQelPadCom(TLoggingCallBackProcedure p_callBackProc, const std::u16string& p_dllName)
    : m_entries(std::make_unique<Entries>())
{
    if (p_dllName.empty())
        return;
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
    if (IsDllLoaded())
        Unload();
    m_currentDllName = p_dllName;
    m_hwndDll = dlopen(Utf16ToUtf8(p_dllName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_hwndDll) {
        m_currentDllName.clear();
        throw Exception(u"dll not found: " + p_dllName);
    }
    {
        std::lock_guard lock(g_useMutex);
        ++g_uses[m_currentDllName].bindings;
    }
    m_loggingCallBackProc = p_callBackProc;
    BindAll();
    RegisterLoggingCallBackProcedure(std::move(p_callBackProc));
    CallInitialize();
}

void TQelPadCom::BindAll()
{
    if (!m_hwndDll)
        throw Exception(u"dll not loaded");
    for (std::size_t i = 0; i < fCount; ++i) {
        void* p = dlsym(m_hwndDll, kNames[i]);
        if (!p)
            throw Exception(u"function \"" + AsciiToUtf16(kNames[i]) + u"\" not found: in \"" +
                            m_currentDllName + u"\"");
        m_entries->fn[i] = p;
    }
}

void TQelPadCom::CallInitialize()
{
    if (m_entries->Get<TFInitialize>(fInitialize)() != 0)
        throw EQelException(u"QelException", 0xFFFFFFFFu, u"InitializeException",
                            u"Initialization failed!");
}

void TQelPadCom::CallDeinitialize()
{
    if (!IsInitialized())
        return;
    if (m_entries->Get<TFDeinitialize>(fDeinitialize)() != 0)
        throw EQelException(u"QelException", 0xFFFFFFFFu, u"DeinitializeException",
                            u"Deinitialization failed!");
}

void TQelPadCom::Unload()
{
    if (!IsDllLoaded())
        return;
    bool last = false;
    bool ownsLogging = false;
    {
        std::lock_guard lock(g_useMutex);
        auto& use = g_uses[m_currentDllName];
        last = use.bindings <= 1;
        ownsLogging = use.loggingOwner == this;
    }
    bool initialized = false;
    try {
        initialized = m_entries->fn[fIsInitialized] && IsInitialized();
    } catch (...) {
    }
    if (initialized && last) {
        try {
            SetOnDeviceArrivedHandler(nullptr);
        } catch (...) {
        }
        try {
            SetOnDeviceRemovedHandler(nullptr);
        } catch (...) {
        }
        CallDeinitialize();
    }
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
            if (it->second.loggingOwner == this)
                it->second.loggingOwner = nullptr;
            if (--it->second.bindings <= 0)
                g_uses.erase(it);
        }
    }
    m_entries->fn.fill(nullptr);
    m_currentDllName.clear();
    dlclose(m_hwndDll);
    m_hwndDll = nullptr;
    std::lock_guard lock(m_boxesMutex);
    m_onDataReceivedProcedureHandlers.clear();
    m_onDeviceChangedProcedureHandlers.clear();
}

void TQelPadCom::Reset(std::uint32_t ADelay)
{
    std::u16string name = m_currentDllName;
    TLoggingCallBackProcedure local = m_localLoggingCallBackProc;
    Unload();
    if (ADelay != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ADelay));
    Load(local, name);
}

void TQelPadCom::LocalLog(const std::u16string& text)
{
    if (m_localLoggingCallBackProc)
        m_localLoggingCallBackProc(text + u"\r\n");
}

void TQelPadCom::RegisterLocalLoggingCallBackProcedure(TLoggingCallBackProcedure p_callBackProc)
{
    m_localLoggingCallBackProc = std::move(p_callBackProc);
}

void TQelPadCom::RegisterLoggingCallBackProcedure(TLoggingCallBackProcedure p_callBackProc)
{
    auto fn = m_entries->Get<TFRegisterLoggingCallBackProcedure>(fRegisterLoggingCallBackProcedure);
    std::unique_ptr<TProcedureHandler<TLoggingCallBackProcedure>> box;
    if (p_callBackProc)
        box = std::make_unique<TProcedureHandler<TLoggingCallBackProcedure>>(std::move(p_callBackProc));
    // The library gets the new box before the old one goes, so that it never
    // holds a freed box.
    std::uint32_t handle =
        box ? fn(box.get(), &StaticLoggingCallBack) : fn(nullptr, nullptr);
    RaiseFromExceptionHandle(handle);
    if (box)
        LocalLog(u"m_loggingCallBackProcedureHandler: " +
                 IntToHex(reinterpret_cast<std::uintptr_t>(box.get()), 8));
    m_loggingCallBackProcedureHandler = std::move(box);
    std::lock_guard lock(g_useMutex);
    g_uses[m_currentDllName].loggingOwner = m_loggingCallBackProcedureHandler ? this : nullptr;
}

void TQelPadCom::RaiseFromExceptionHandle(std::uint32_t handle)
{
    if (handle == 0)
        return;
    std::u16string type, name, message;
    std::uint32_t code = 0xFFFFFFFFu;
    try {
        type = GetExceptionType(handle);
    } catch (...) {
    }
    try {
        name = GetExceptionName(handle);
    } catch (...) {
    }
    try {
        code = GetExceptionCode(handle);
    } catch (...) {
        code = 0xFFFFFFFFu;
    }
    try {
        message = GetExceptionMessage(handle);
    } catch (...) {
    }
    throw EQelException(type, code, name, message);
}

namespace {

// A text answer: a buffer of 1025 characters offered with size 1023; a
// length above 1023 gives the empty text.
template <class Call>
std::u16string TextResult(Call&& call, std::uint32_t& handle)
{
    std::array<char16_t, kTextSize + 2> buffer{};
    std::uint32_t length = kTextSize;
    handle = call(buffer.data(), length, &length);
    if (handle != 0 || length > kTextSize)
        return {};
    return std::u16string(buffer.data());
}

} // namespace

bool TQelPadCom::IsInitialized()
{
    return m_entries->Get<TFIsInitialized>(fIsInitialized)() != 0;
}

bool TQelPadCom::IsSingleInstance()
{
    std::uint32_t reply = 0;
    RaiseFromExceptionHandle(m_entries->Get<TFIsSingleInstance>(fIsSingleInstance)(&reply));
    return reply != 0;
}

std::u16string TQelPadCom::GetExceptionType(std::uint32_t handle)
{
    auto fn = m_entries->Get<TFGetExceptionType>(fGetExceptionType);
    std::uint32_t failed = 0;
    auto text = TextResult(
        [&](char16_t* b, std::uint32_t s, std::uint32_t* l) { return fn(handle, b, s, l); }, failed);
    if (failed != 0)
        throw Exception();
    return text;
}

std::uint32_t TQelPadCom::GetExceptionCode(std::uint32_t handle)
{
    std::uint32_t code = 0;
    if (m_entries->Get<TFGetExceptionCode>(fGetExceptionCode)(handle, &code) != 0)
        throw Exception();
    return code;
}

std::u16string TQelPadCom::GetExceptionName(std::uint32_t handle)
{
    auto fn = m_entries->Get<TFGetExceptionName>(fGetExceptionName);
    std::uint32_t failed = 0;
    auto text = TextResult(
        [&](char16_t* b, std::uint32_t s, std::uint32_t* l) { return fn(handle, b, s, l); }, failed);
    if (failed != 0)
        throw Exception();
    return text;
}

std::u16string TQelPadCom::GetExceptionMessage(std::uint32_t handle)
{
    auto fn = m_entries->Get<TFGetExceptionMessage>(fGetExceptionMessage);
    std::uint32_t failed = 0;
    auto text = TextResult(
        [&](char16_t* b, std::uint32_t s, std::uint32_t* l) { return fn(handle, b, s, l); }, failed);
    if (failed != 0)
        throw Exception();
    return text;
}

std::u16string TQelPadCom::SayHello(const std::u16string& text)
{
    auto fn = m_entries->Get<TFSayHello>(fSayHello);
    std::uint32_t handle = 0;
    auto answer = TextResult(
        [&](char16_t* b, std::uint32_t s, std::uint32_t* l) { return fn(text.c_str(), b, s, l); },
        handle);
    RaiseFromExceptionHandle(handle);
    return answer;
}

namespace {

template <class F>
std::uint32_t NumberResult(F fn, std::uint32_t& handle)
{
    std::uint32_t value = 0;
    handle = fn(&value);
    return value;
}

} // namespace

std::uint32_t TQelPadCom::GetDeviceCount()
{
    std::uint32_t handle = 0;
    auto value = NumberResult(m_entries->Get<TFGetDeviceCount>(fGetDeviceCount), handle);
    RaiseFromExceptionHandle(handle);
    return value;
}

std::uint32_t TQelPadCom::EnumerateDevicesStart()
{
    std::uint32_t handle = 0;
    auto value = NumberResult(m_entries->Get<TFEnumerateDevicesStart>(fEnumerateDevicesStart), handle);
    RaiseFromExceptionHandle(handle);
    return value;
}

std::uint32_t TQelPadCom::EnumerateDevicesNext()
{
    std::uint32_t handle = 0;
    auto value = NumberResult(m_entries->Get<TFEnumerateDevicesNext>(fEnumerateDevicesNext), handle);
    RaiseFromExceptionHandle(handle);
    return value;
}

std::u16string TQelPadCom::GetSerialNumber(std::uint32_t device)
{
    auto fn = m_entries->Get<TFGetSerialNumber>(fGetSerialNumber);
    std::uint32_t handle = 0;
    auto text = TextResult(
        [&](char16_t* b, std::uint32_t s, std::uint32_t* l) { return fn(device, b, s, l); }, handle);
    RaiseFromExceptionHandle(handle);
    return text;
}

std::uint32_t TQelPadCom::GetProductId(std::uint32_t device, std::int32_t endpoint)
{
    std::uint32_t id = 0;
    RaiseFromExceptionHandle(m_entries->Get<TFGetProductId>(fGetProductId)(
        device, static_cast<std::uint32_t>(endpoint), &id));
    return id;
}

std::u16string TQelPadCom::GetProductName(std::uint32_t device, std::int32_t endpoint)
{
    auto fn = m_entries->Get<TFGetProductName>(fGetProductName);
    std::uint32_t handle = 0;
    auto text = TextResult(
        [&](char16_t* b, std::uint32_t s, std::uint32_t* l) {
            return fn(device, static_cast<std::uint32_t>(endpoint), b, s, l);
        },
        handle);
    RaiseFromExceptionHandle(handle);
    return text;
}

namespace {

template <class F>
std::uint32_t DeviceNumber(F fn, std::uint32_t device, std::uint32_t& handle)
{
    std::uint32_t value = 0;
    handle = fn(device, &value);
    return value;
}

} // namespace

std::uint32_t TQelPadCom::GetVendorId(std::uint32_t device)
{
    std::uint32_t handle = 0;
    auto value = DeviceNumber(m_entries->Get<TFGetVendorId>(fGetVendorId), device, handle);
    RaiseFromExceptionHandle(handle);
    return value;
}

std::u16string TQelPadCom::GetVendorName(std::uint32_t device)
{
    auto fn = m_entries->Get<TFGetVendorName>(fGetVendorName);
    std::uint32_t handle = 0;
    auto text = TextResult(
        [&](char16_t* b, std::uint32_t s, std::uint32_t* l) { return fn(device, b, s, l); }, handle);
    RaiseFromExceptionHandle(handle);
    return text;
}

std::uint32_t TQelPadCom::GetUsbVersion(std::uint32_t device)
{
    std::uint32_t handle = 0;
    auto value = DeviceNumber(m_entries->Get<TFGetUsbVersion>(fGetUsbVersion), device, handle);
    RaiseFromExceptionHandle(handle);
    return value;
}

void TQelPadCom::SetUsedTransportProtocol(std::uint32_t device, std::uint32_t protocol)
{
    RaiseFromExceptionHandle(
        m_entries->Get<TFSetUsedTransportProtocol>(fSetUsedTransportProtocol)(device, protocol));
}

std::uint32_t TQelPadCom::GetUsedTransportProtocol(std::uint32_t device)
{
    std::uint32_t handle = 0;
    auto value = DeviceNumber(m_entries->Get<TFGetUsedTransportProtocol>(fGetUsedTransportProtocol),
                              device, handle);
    RaiseFromExceptionHandle(handle);
    return value;
}

std::uint32_t TQelPadCom::GetBytesToSend(std::uint32_t device)
{
    std::uint32_t handle = 0;
    auto value = DeviceNumber(m_entries->Get<TFGetBytesToSend>(fGetBytesToSend), device, handle);
    RaiseFromExceptionHandle(handle);
    return value;
}

std::uint32_t TQelPadCom::GetEndPointCount(std::uint32_t device)
{
    std::uint32_t handle = 0;
    auto value = DeviceNumber(m_entries->Get<TFGetEndPointCount>(fGetEndPointCount), device, handle);
    RaiseFromExceptionHandle(handle);
    return value;
}

std::uint32_t TQelPadCom::SetFeature(std::uint32_t device, std::int32_t endpoint,
                                     const std::uint8_t* data, std::uint32_t length)
{
    std::uint32_t reply = 0;
    RaiseFromExceptionHandle(m_entries->Get<TFSetFeature>(fSetFeature)(
        device, static_cast<std::uint32_t>(endpoint), data, length, &reply));
    return reply;
}

std::uint32_t TQelPadCom::GetFeature(std::uint32_t device, std::int32_t endpoint,
                                     std::uint8_t* data, std::uint32_t length)
{
    std::uint32_t reply = 0;
    RaiseFromExceptionHandle(m_entries->Get<TFGetFeature>(fGetFeature)(
        device, static_cast<std::uint32_t>(endpoint), data, length, &reply));
    return reply;
}

std::uint32_t TQelPadCom::WriteFile(std::uint32_t device, std::int32_t endpoint,
                                    const std::uint8_t* data, std::uint32_t length)
{
    std::uint32_t moved = 0;
    RaiseFromExceptionHandle(m_entries->Get<TFWriteFile>(fWriteFile)(
        device, static_cast<std::uint32_t>(endpoint), data, length, &moved));
    return moved;
}

std::uint32_t TQelPadCom::ReadFile(std::uint32_t device, std::int32_t endpoint, std::uint8_t* data,
                                   std::uint32_t length)
{
    std::uint32_t moved = 0;
    RaiseFromExceptionHandle(m_entries->Get<TFReadFile>(fReadFile)(
        device, static_cast<std::uint32_t>(endpoint), data, length, &moved));
    return moved;
}

std::uint32_t TQelPadCom::WriteFileBuffer(std::uint32_t device, std::int32_t endpointMask,
                                          const std::uint8_t* data, std::uint32_t length)
{
    std::uint32_t moved = 0;
    RaiseFromExceptionHandle(m_entries->Get<TFWriteFileBuffer>(fWriteFileBuffer)(
        device, static_cast<std::uint32_t>(endpointMask), data, length, &moved));
    return moved;
}

std::uint32_t TQelPadCom::ReadFileBuffer(std::uint32_t device, std::int32_t endpointMask,
                                         std::uint8_t* data, std::uint32_t length)
{
    std::uint32_t moved = 0;
    RaiseFromExceptionHandle(m_entries->Get<TFReadFileBuffer>(fReadFileBuffer)(
        device, static_cast<std::uint32_t>(endpointMask), data, length, &moved));
    return moved;
}

void TQelPadCom::SendSspMessage(std::uint32_t device, std::int32_t endpoint,
                                const TSspMessage& message)
{
    auto fn = m_entries->Get<TFSendSspMessage>(fSendSspMessage);
    std::vector<std::uint8_t> bytes = message.Generate();
    RaiseFromExceptionHandle(fn(device, static_cast<std::uint32_t>(endpoint), bytes.data(),
                                static_cast<std::uint32_t>(bytes.size())));
}

TSspMessage TQelPadCom::ReceiveSspMessage(std::uint32_t device, std::int32_t endpoint,
                                          std::uint32_t timeOut)
{
    auto fn = m_entries->Get<TFReceiveSspMessage>(fReceiveSspMessage);
    std::array<std::uint8_t, 1024> buffer{};
    std::uint32_t length = 0;
    RaiseFromExceptionHandle(fn(device, static_cast<std::uint32_t>(endpoint), buffer.data(),
                                static_cast<std::uint32_t>(buffer.size()), timeOut, &length));
    if (length == 0) {
        LocalLog(u"ReceiveSspMessage: no message received!");
        return {};
    }
    if (length > buffer.size()) {
        LocalLog(u"ReceiveSspMessage: buffer too small!");
        return {};
    }
    TSspMessage message;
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
    std::uint32_t device = 0;
    RaiseFromExceptionHandle(m_entries->Get<TFAddComDevice>(fAddComDevice)(
        name.c_str(), static_cast<std::uint32_t>(name.size()), &device));
    return device;
}

void TQelPadCom::SetOnDataReceivedHandler(std::uint32_t device, std::int32_t endpoint,
                                          TOnDataReceivedHandler handler)
{
    auto fn = m_entries->Get<TFSetOnDataReceivedHandler>(fSetOnDataReceivedHandler);
    std::uint32_t handle = 0;
    if (handler) {
        auto box = std::make_unique<TProcedureHandler<TOnDataReceivedHandler>>(std::move(handler));
        void* user = box.get();
        {
            std::lock_guard lock(m_boxesMutex);
            m_onDataReceivedProcedureHandlers.push_back(std::move(box));
        }
        handle = fn(device, static_cast<std::uint32_t>(endpoint), user, &StaticDataReceivedCallBack);
    } else {
        handle = fn(device, static_cast<std::uint32_t>(endpoint), nullptr, nullptr);
    }
    RaiseFromExceptionHandle(handle);
}

void TQelPadCom::SetDataReceivingEnabled(std::uint32_t device, std::int32_t endpoint, bool enabled)
{
    RaiseFromExceptionHandle(m_entries->Get<TFSetDataReceivingEnabled>(fSetDataReceivingEnabled)(
        device, static_cast<std::uint32_t>(endpoint), enabled ? 1 : 0));
}

std::uint32_t TQelPadCom::GetDataPacketsAvailable(std::uint32_t device, std::int32_t endpoint)
{
    std::uint32_t count = 0;
    RaiseFromExceptionHandle(m_entries->Get<TFGetDataPacketsAvailable>(fGetDataPacketsAvailable)(
        device, static_cast<std::uint32_t>(endpoint), &count));
    return count;
}

void TQelPadCom::FlushDataPackets(std::uint32_t device, std::int32_t endpoint)
{
    RaiseFromExceptionHandle(m_entries->Get<TFFlushDataPackets>(fFlushDataPackets)(
        device, static_cast<std::uint32_t>(endpoint)));
}

void* TQelPadCom::BoxDeviceHandler(TOnDeviceChangedHandler handler)
{
    if (!handler)
        return nullptr;
    auto box = std::make_unique<TProcedureHandler<TOnDeviceChangedHandler>>(std::move(handler));
    void* user = box.get();
    std::lock_guard lock(m_boxesMutex);
    m_onDeviceChangedProcedureHandlers.push_back(std::move(box));
    return user;
}

void TQelPadCom::SetOnDeviceArrivedHandler(TOnDeviceChangedHandler handler)
{
    auto fn = m_entries->Get<TFSetOnDeviceArrivedHandler>(fSetOnDeviceArrivedHandler);
    void* user = BoxDeviceHandler(std::move(handler));
    RaiseFromExceptionHandle(fn(user, user ? &StaticDeviceChangedCallBack : nullptr));
}

void TQelPadCom::SetOnDeviceRemovedHandler(TOnDeviceChangedHandler handler)
{
    auto fn = m_entries->Get<TFSetOnDeviceRemovedHandler>(fSetOnDeviceRemovedHandler);
    void* user = BoxDeviceHandler(std::move(handler));
    RaiseFromExceptionHandle(fn(user, user ? &StaticDeviceChangedCallBack : nullptr));
}

void TQelPadCom::TriggerOnDeviceArrivedEvents()
{
    RaiseFromExceptionHandle(
        m_entries->Get<TFTriggerOnDeviceArrivedEvents>(fTriggerOnDeviceArrivedEvents)());
}

std::u16string TQelPadCom::TranslateErrorCode(std::uint32_t code)
{
    auto fn = m_entries->Get<TFTranslateErrorCode>(fTranslateErrorCode);
    std::uint32_t handle = 0;
    auto text = TextResult(
        [&](char16_t* b, std::uint32_t s, std::uint32_t* l) { return fn(code, b, s, l); }, handle);
    RaiseFromExceptionHandle(handle);
    return text;
}

void TQelPadCom::LogDeviceStatistics(std::uint32_t device)
{
    if (m_entries->Get<TFLogDeviceStatistics>(fLogDeviceStatistics)(device) != 0)
        throw Exception();
}

} // namespace kestrun
