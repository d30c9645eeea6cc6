#pragma once
// TPadComManager: the one object that knows which pads are connected. It owns
// the binding of the pad library, takes the library's arrival and removal
// callbacks (which come on the library's threads) and keeps one TSignPad per
// connected pad in arrival order. Commands reach a pad by its index.
//
// Pads are shared: a command that looked a pad up keeps it alive while an
// unplug, Update or Reset drops it from the list; its calls then fail with
// the pad library's exception and the pad goes when the command lets go.

#include "base/Exceptions.h"
#include "base/Logger.h"
#include "base/RWLock.h"
#include "base/SmartPointer.h"
#include "padcom/PadCom.h"
#include "padcom/QelPadCom.h"
#include "padcom/QelPadComHidDevice.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kestrun {

KESTRUN_DECLARE_EXCEPTION(ESignPadNotFoundException, Exception);

// One connected pad: its device and its pad object.
class TSignPad {
public:
    TSignPad(TLoggerPtr logger, std::uint32_t p_deviceHandle, TSmartPointer<TQelPadCom> qelPadCom);
    ~TSignPad();
    TSignPad(const TSignPad&) = delete;
    TSignPad& operator=(const TSignPad&) = delete;

    TLoggerPtr Logger() const;
    // Gives the logger to the pad object and the device too.
    void SetLogger(TLoggerPtr logger);
    const TPadComPtr& PadCom() const { return m_PadCom; }
    const AHidDevicePtr& Device() const { return m_hidDevice; }
    std::uint32_t DeviceHandle() const { return m_deviceHandle; }

private:
    mutable std::mutex m_loggerMutex;
    TLoggerPtr m_Logger;
    TPadComPtr m_PadCom;
    AHidDevicePtr m_hidDevice;
    TQelPadComHidDevice* m_qelDevice; // the same object as m_hidDevice
    std::uint32_t m_deviceHandle;
};

using TSignPadPtr = TSmartPointer<TSignPad>;
using TSignPadArray = std::vector<TSignPadPtr>;

class TPadComManager {
public:
    // Loads the pad library beside this library (or the named file; an empty
    // name loads none) and lets every present pad arrive. A library that
    // fails is logged and the manager works without pads.
    TPadComManager(TLoggerPtr logger, bool AEnabled);
    TPadComManager(TLoggerPtr logger, bool AEnabled, const std::u16string& dllName);
    ~TPadComManager();
    TPadComManager(const TPadComManager&) = delete;
    TPadComManager& operator=(const TPadComManager&) = delete;

    // The singleton.
    static void SetLogger(TLoggerPtr logger);
    static TSmartPointer<TPadComManager> Instance(bool ALoggingEnabled = true);
    // The singleton when there is one; null otherwise (none is made).
    static TSmartPointer<TPadComManager> Current();
    // Frees the singleton (a command holding it keeps it until it ends).
    static void ShutDown();
    // ShutDown, a pause of 1000 ms, a new singleton with the stored logger.
    static void Reset(bool ALoggingEnabled = true);
    // The library file the singleton loads; empty: the one beside this library.
    static void SetDllName(const std::u16string& dllName);

    TLoggerPtr Logger() const;
    const TSmartPointer<TQelPadCom>& QelPadCom() const { return m_qelPadCom; }

    void EnableLogging(bool AEnabled);
    void PropergateLoggerToPadComs();
    // The library's log text, continuing the current line.
    void LoggingcallBackProcedure(std::u16string_view logText);

    // Forgets all pads and lets the library report the present ones again.
    void Update();
    void AddPadDevice(std::uint32_t p_device);
    void RemPadDevice(std::uint32_t p_device);
    void ClearSignPads();
    // Raises ESignPadNotFoundException "No signpad with index: ..." outside
    // the list.
    TSignPadPtr ReadIndexedSignPad(std::int32_t Index);
    std::int32_t GetSignPadCount();
    // True while the list holds the pad of that pad object: false once the
    // pad left (or the list was made anew), also for a command that still
    // holds the object.
    bool HoldsPadCom(const TPadCom* padCom);

private:
    void Start(const std::u16string& dllName);

    TLoggerPtr m_backupLogger;
    mutable std::mutex m_loggerMutex;
    TLoggerPtr m_Logger;
    TSignPadArray m_SignPads;
    TSmartPointer<TQelPadCom> m_qelPadCom;
    TRWLock m_rwLock;
    bool m_loggingEnabled = true;
};

using TPadComManagerPtr = TSmartPointer<TPadComManager>;

} // namespace kestrun
