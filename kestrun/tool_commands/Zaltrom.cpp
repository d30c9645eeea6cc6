#include "tool_commands/Zaltrom.h"

#include "base/HeldFileChanges.h"
#include "base/LibraryLoader.h"
#include "base/Text.h"

#include "ShownText.h"

#include <dlfcn.h>

namespace kestrun {

namespace {

// ASCII with "?" for every character outside it, as the library's log name
// is taken.
std::string ToAscii(std::u16string_view text)
{
    std::string ascii;
    ascii.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A surrogate pair is one character.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
        ascii += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return ascii;
}

void Check(const char16_t* method, std::int32_t result)
{
    if (result != 0) throw TZaltromException(std::u16string(method) + u": failed exception code: " + IntToStr(result));
}

[[noreturn]] void NotBound(const char16_t* method)
{
    throw TZaltromException(u"function: " + std::u16string(method) + u" could not be found");
}

} // namespace

TZaltrom::TZaltrom(TFZaltromLoggingCallBackProcedure callback, const std::u16string& workingDirectory,
                   const std::u16string& dllName)
{
    if (dllName.empty()) return;
    // A constructor that raises runs no destructor: unload here.
    try {
        Load(std::move(callback), workingDirectory, dllName);
    } catch (...) {
        Unload();
        throw;
    }
}

TZaltrom::~TZaltrom()
{
    Unload();
}

void TZaltrom::Load(TFZaltromLoggingCallBackProcedure callback, const std::u16string& workingDirectory,
                    const std::u16string& dllName)
{
    Unload();
    m_tfLoggingCallbackProcedure = std::move(callback);
    m_currentDllName = dllName;
    m_hwndDll = OpenLibraryByName(Utf16ToUtf8(dllName));
    if (!m_hwndDll) {
        m_currentDllName.clear();
        m_tfLoggingCallbackProcedure = nullptr;
        throw TZaltromException(u"dll not found: " + shown_text::Shown(dllName));
    }
    m_tfInitDll = reinterpret_cast<TFInitDll>(GetFunction("InitDll"));
    m_tfInitLog = reinterpret_cast<TFInitLog>(GetFunction("InitLog"));
    m_tfCreateZaltromDat = reinterpret_cast<TFCreateZaltromDat>(GetFunction("createZaltromDat"));
    InitDLL(workingDirectory);
}

void TZaltrom::Unload()
{
    if (!m_hwndDll) return;
    m_tfLoggingCallbackProcedure = nullptr;
    m_tfInitDll = nullptr;
    m_tfInitLog = nullptr;
    m_tfCreateZaltromDat = nullptr;
    m_currentDllName.clear();
    m_workingDirectory.clear();
    dlclose(m_hwndDll);
    m_hwndDll = nullptr;
}

void* TZaltrom::GetFunction(const char* name)
{
    if (!m_hwndDll) throw TZaltromException(u"dll not loaded");
    void* function = dlsym(m_hwndDll, name);
    if (!function)
        throw TZaltromException(u"function \"" + AsciiToUtf16(name) + u"\" not found: in \"" + m_currentDllName +
                                u"\"");
    return function;
}

void TZaltrom::InitDLL(const std::u16string& workingDirectory)
{
    if (!m_hwndDll || !m_tfInitDll) NotBound(u"InitDll");
    Check(u"InitDll", m_tfInitDll(ToOsPath(workingDirectory).c_str()));
    m_workingDirectory = workingDirectory;
}

void TZaltrom::InitLog(const std::u16string& logFileName)
{
    if (!m_hwndDll || !m_tfInitLog) NotBound(u"InitLog");
    // The library appends to the file by the name it gets: changes held for
    // that file go in first.
    const std::string name = ToAscii(logFileName);
    HostFileAccess(AsciiToUtf16(name));
    Check(u"InitLog", m_tfInitLog(name.c_str()));
}

void TZaltrom::CreateZaltromDat(const std::u16string& padPrivateKeyPem, const std::u16string& padPublicKeyDer,
                                const std::u16string& notaryInfo200ByteTxt, const std::u16string& notaryPublicKeyDer)
{
    if (!m_hwndDll || !m_tfCreateZaltromDat) NotBound(u"CreateZaltromDat");
    // The library reads the files itself and writes the data file into its
    // working folder: changes held for any of them go in first.
    const auto path = [](const std::u16string& name) { return ToOsPath(HostFileAccess(name)); };
    // Whoever holds the data file open by its name (a mounted zip) reads it
    // again afterwards, whether the call ended well or left it changed.
    const THostFileWrite written(path(DataFileName()));
    Check(u"CreateZaltromDat",
          m_tfCreateZaltromDat(path(padPrivateKeyPem).c_str(), path(padPublicKeyDer).c_str(),
                               path(notaryInfo200ByteTxt).c_str(), path(notaryPublicKeyDer).c_str()));
}

std::u16string TZaltrom::DataFileName() const
{
    return m_workingDirectory + (m_workingDirectory.ends_with(u'/') ? u"" : u"/") + u"zaltrom.dat";
}

void TZaltrom::SetWorkingDir(const std::u16string& workingDirectory)
{
    if (!m_hwndDll) throw TZaltromException(u"Dll is not loaded!");
    const std::u16string name = m_currentDllName;
    TFZaltromLoggingCallBackProcedure callback = m_tfLoggingCallbackProcedure;
    Load(std::move(callback), workingDirectory, name);
}

void TZaltrom::RegisterLoggingCallBackProcedure(TFZaltromLoggingCallBackProcedure callback)
{
    m_tfLoggingCallbackProcedure = std::move(callback);
}

} // namespace kestrun
