#pragma once
// TZaltrom: the binding of the identity-data library libzaltrom.so, which
// makes a pad's identity data file "zaltrom.dat" from four key and notary
// files. The library is loaded by its bare name through the loader's search
// order; its three functions are bound at load, and InitDll runs right after.
//
// File names reach the library as UTF-8, the form the operating system
// takes; the log file name as ASCII with "?" for every other character.
// Every failure raises TZaltromException. A TZaltrom is used by one thread.

#include "base/Exceptions.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kestrun {

KESTRUN_DECLARE_EXCEPTION(TZaltromException, Exception);

// The library's functions; each returns 0 on success.
using TFInitDll = std::int32_t (*)(const char* workingDirectoryPath);
using TFInitLog = std::int32_t (*)(const char* logFileName);
using TFCreateZaltromDat = std::int32_t (*)(const char* padPrivateKeyPemFileName, const char* padPublicKeyDerFileName,
                                            const char* notaryInfo200ByteTxtFileName,
                                            const char* notaryPublicKeyDerFileName);
// Kept and cleared with the library, never handed to it.
using TFZaltromLoggingCallBackProcedure = std::function<void(const std::u16string& text)>;

class TZaltrom {
public:
    // Loads the library when `dllName` is not empty.
    TZaltrom(TFZaltromLoggingCallBackProcedure callback, const std::u16string& workingDirectory,
             const std::u16string& dllName);
    ~TZaltrom();
    TZaltrom(const TZaltrom&) = delete;
    TZaltrom& operator=(const TZaltrom&) = delete;

    // Unloads first, loads `dllName`, binds the three functions and calls
    // InitDll with the folder. Raises "dll not found: " + name (nothing
    // stays loaded), `function "NAME" not found: in "FILE"` (the library
    // stays loaded until Unload or destruction) or InitDll's failure.
    void Load(TFZaltromLoggingCallBackProcedure callback, const std::u16string& workingDirectory,
              const std::u16string& dllName);
    void Unload();
    bool IsDllLoaded() const { return m_hwndDll != nullptr; }
    const std::u16string& CurrentDllName() const { return m_currentDllName; }

    // Each raises "function: NAME could not be found" when the function is not
    // bound and "NAME: failed exception code: N" when it returns N != 0.
    void InitDLL(const std::u16string& workingDirectory);
    // InitLog and CreateZaltromDat save the changes held for the files the
    // library then reads or writes (the log, the inputs, "zaltrom.dat" in
    // the working folder), and raise what such a save raises.
    void InitLog(const std::u16string& logFileName);
    void CreateZaltromDat(const std::u16string& padPrivateKeyPem, const std::u16string& padPublicKeyDer,
                          const std::u16string& notaryInfo200ByteTxt, const std::u16string& notaryPublicKeyDer);

    // Loads the library again by its current name, so InitDll runs for the
    // new folder; "Dll is not loaded!" when none is loaded.
    void SetWorkingDir(const std::u16string& workingDirectory);
    void RegisterLoggingCallBackProcedure(TFZaltromLoggingCallBackProcedure callback);

private:
    void* GetFunction(const char* name);
    // The file the library writes: "zaltrom.dat" in the working folder.
    std::u16string DataFileName() const;

    void* m_hwndDll = nullptr;
    std::u16string m_currentDllName;
    TFInitDll m_tfInitDll = nullptr;
    TFInitLog m_tfInitLog = nullptr;
    TFCreateZaltromDat m_tfCreateZaltromDat = nullptr;
    TFZaltromLoggingCallBackProcedure m_tfLoggingCallbackProcedure;
    // The folder of the last successful InitDll.
    std::u16string m_workingDirectory;
};

} // namespace kestrun
