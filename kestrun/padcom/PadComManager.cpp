/*
 * Keeps the list of connected pads in step with the pad library and hands out shared references to
 * its entries. The library reports a device handle through callbacks; AddPadDevice wraps it in a
 * TSignPad, which builds the device and the TPadCom on top of it, and RemPadDevice takes it out
 * again. A read-write lock guards the list during these changes and lookups, a separate mutex
 * guards the logger, and a file-level mutex guards the singleton and the settings for the next
 * one. Handlers must be set before arrivals are triggered, and pads are released outside the list
 * lock where they are removed.
 */
#include "padcom/PadComManager.h"

#include "base/Text.h"

#include <chrono>
#include <thread>

namespace kestrun {

namespace {

// Guards the three variables below.
std::mutex g_singletonMutex;
TPadComManagerPtr g_instance;
// Read when Instance makes a manager; one that already exists keeps its logger.
TLoggerPtr g_nextLogger;
std::u16string g_dllName;

// The program's own exceptions carry UTF-16 text, which is taken as it is; what() of others is
// converted from UTF-8.
std::u16string MessageOf(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
    return Utf8ToUtf16(e.what());
}

} // namespace

// ---------------------------------------------------------------------------
// TSignPad

TSignPad::TSignPad(TLoggerPtr logger, std::uint32_t p_deviceHandle, TSmartPointer<TQelPadCom> qelPadCom)
    : m_Logger(std::move(logger)), m_deviceHandle(p_deviceHandle)
{
    // The parameter has been moved from, so the member is used from here on.
    if (m_Logger) m_Logger->PrintLn(u"start");
    const auto device = MakeSmart<TQelPadComHidDevice>(m_Logger, p_deviceHandle, std::move(qelPadCom));
    // Taken while the concrete type is still known, because SetLogger needs it. It owns nothing;
    // m_hidDevice keeps the object alive.
    m_qelDevice = device.Get();
    m_hidDevice = device;
    m_PadCom = MakeSmart<TPadCom>(m_hidDevice, m_Logger);
    if (m_Logger) m_Logger->PrintLn(u"end");
}

TSignPad::~TSignPad()
{
    TLoggerPtr logger = Logger();
    if (logger) logger->PrintLn(u"start");
    // Released by hand so that the pad object is let go before the device, the reverse of what
    // member destruction would do, and between the two log lines.
    m_PadCom.Purge();
    if (logger) logger->PrintLn(u"end");
}

// Returns a reference of its own, so the caller can go on logging after another thread has changed
// the logger.
TLoggerPtr TSignPad::Logger() const
{
    std::lock_guard lock(m_loggerMutex);
    return m_Logger;
}

void TSignPad::SetLogger(TLoggerPtr logger)
{
    {
        std::lock_guard lock(m_loggerMutex);
        m_Logger = logger;
    }
    m_PadCom->SetLogger(logger);
    m_qelDevice->SetLogger(logger);
}

// ---------------------------------------------------------------------------
// TPadComManager

TPadComManager::TPadComManager(TLoggerPtr logger, bool AEnabled)
    : TPadComManager(std::move(logger), AEnabled, TQelPadCom::DefaultDllName())
{
}

TPadComManager::TPadComManager(TLoggerPtr logger, bool AEnabled, const std::u16string& dllName)
    : m_backupLogger(logger), m_Logger(logger)
{
    // m_loggingEnabled starts as true, so true changes nothing here, while false puts in the
    // silent logger before Start writes its first line.
    EnableLogging(AEnabled);
    Start(dllName);
}

void TPadComManager::Start(const std::u16string& dllName)
{
    TLoggerPtr logger = Logger();
    if (logger) logger->PrintLn(u"start");
    try {
        // Caught below, so an empty name is logged like a failed load and leaves m_qelPadCom null.
        if (dllName.empty()) throw Exception(u"no pad library named");
        m_qelPadCom =
            MakeSmart<TQelPadCom>([this](std::u16string_view text) { LoggingcallBackProcedure(text); }, dllName);
        m_qelPadCom->SetOnDeviceArrivedHandler([this](std::uint32_t device) { AddPadDevice(device); });
        m_qelPadCom->SetOnDeviceRemovedHandler([this](std::uint32_t device) { RemPadDevice(device); });
        // Comes after both handlers are set, since the pads already present enter the list through
        // AddPadDevice.
        m_qelPadCom->TriggerOnDeviceArrivedEvents();
    } catch (const std::exception& e) {
        if (TLoggerPtr l = Logger()) l->PrintLn(u"Could not instantiate qelPadCom.dll: " + MessageOf(e));
    }
    if (TLoggerPtr l = Logger()) l->PrintLn(u"end");
}

TPadComManager::~TPadComManager()
{
    if (TLoggerPtr l = Logger()) l->PrintLn(u"start");
    if (m_qelPadCom) {
        // After these return the library calls neither method again.
        try {
            // Each call has its own try: an exception must not leave the destructor, and a failure
            // here must not skip the other handler.
            m_qelPadCom->SetOnDeviceArrivedHandler(nullptr);
        } catch (...) {
        }
        try {
            m_qelPadCom->SetOnDeviceRemovedHandler(nullptr);
        } catch (...) {
        }
    }
    m_SignPads.clear();
    // The pads still held by commands keep the binding until they go.
    m_qelPadCom.Purge();
    if (TLoggerPtr l = Logger()) l->PrintLn(u"end");
}

void TPadComManager::SetLogger(TLoggerPtr logger)
{
    std::lock_guard lock(g_singletonMutex);
    g_nextLogger = std::move(logger);
}

void TPadComManager::SetDllName(const std::u16string& dllName)
{
    std::lock_guard lock(g_singletonMutex);
    g_dllName = dllName;
}

// The lock is held while the manager is built, so two callers cannot make two. ALoggingEnabled has
// no effect on an existing manager.
TPadComManagerPtr TPadComManager::Instance(bool ALoggingEnabled)
{
    std::lock_guard lock(g_singletonMutex);
    if (!g_instance) {
        std::u16string name = g_dllName.empty() ? TQelPadCom::DefaultDllName() : g_dllName;
        g_instance = MakeSmart<TPadComManager>(g_nextLogger, ALoggingEnabled, name);
    }
    return g_instance;
}

TPadComManagerPtr TPadComManager::Current()
{
    std::lock_guard lock(g_singletonMutex);
    return g_instance;
}

void TPadComManager::ShutDown()
{
    // Declared outside the block so that the last reference goes after the mutex is released; the
    // manager's destructor then does not run under it.
    TPadComManagerPtr old;
    {
        std::lock_guard lock(g_singletonMutex);
        old = g_instance;
        g_instance.Purge();
    }
    // The manager goes here unless a command still holds it.
    old.Purge();
}

// The singleton mutex is free during the pause. If another thread calls Instance meanwhile, its
// manager stays and ALoggingEnabled here is ignored.
void TPadComManager::Reset(bool ALoggingEnabled)
{
    ShutDown();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Instance(ALoggingEnabled);
}

TLoggerPtr TPadComManager::Logger() const
{
    std::lock_guard lock(m_loggerMutex);
    return m_Logger;
}

// Pads already listed keep their logger until PropergateLoggerToPadComs is called.
void TPadComManager::EnableLogging(bool AEnabled)
{
    std::lock_guard lock(m_loggerMutex);
    if (AEnabled == m_loggingEnabled) return;
    m_loggingEnabled = AEnabled;
    m_Logger = AEnabled ? m_backupLogger : MakeSmart<TSilentLogger>();
}

void TPadComManager::PropergateLoggerToPadComs()
{
    TLoggerPtr logger = Logger();
    TWriteGuard write(m_rwLock);
    for (auto& pad : m_SignPads)
        pad->SetLogger(logger);
}

void TPadComManager::LoggingcallBackProcedure(std::u16string_view logText)
{
    if (TLoggerPtr l = Logger()) l->Print(logText);
}

void TPadComManager::AddPadDevice(std::uint32_t p_device)
{
    TLoggerPtr logger = Logger();
    if (logger) logger->PrintLn(u"start: p_device = " + UIntToStr(p_device));
    {
        // The search and the insertion share one write lock, so two arrivals of the same handle
        // cannot both add a pad. A repeated arrival leaves the existing entry alone.
        TWriteGuard write(m_rwLock);
        for (const auto& pad : m_SignPads)
            if (pad->DeviceHandle() == p_device) return;
        try {
            m_SignPads.push_back(MakeSmart<TSignPad>(logger, p_device, m_qelPadCom));
        } catch (const std::exception& e) {
            // This runs on the pad library's thread: nothing may escape, and
            // the device gets no entry.
            if (logger)
                logger->PrintLn(u"could not make the pad of p_device = " + UIntToStr(p_device) + u": " + MessageOf(e));
            return;
        }
    }
    if (logger) logger->PrintLn(u"end: p_device = " + UIntToStr(p_device));
}

void TPadComManager::RemPadDevice(std::uint32_t p_device)
{
    TLoggerPtr logger = Logger();
    if (logger) logger->PrintLn(u"start");
    // Holds the removed pads past the lock, so their destructors do not run while other threads
    // wait for the list.
    TSignPadArray removed;
    {
        TWriteGuard write(m_rwLock);
        for (auto it = m_SignPads.begin(); it != m_SignPads.end();) {
            if ((*it)->DeviceHandle() == p_device) {
                removed.push_back(*it);
                it = m_SignPads.erase(it);
            } else {
                ++it;
            }
        }
    }
    removed.clear();
    if (logger) logger->PrintLn(u"end");
}

void TPadComManager::ClearSignPads()
{
    TSignPadArray removed;
    {
        TWriteGuard write(m_rwLock);
        // The swap empties the list at once; the pads are released when removed goes out of scope,
        // after the lock.
        removed.swap(m_SignPads);
    }
}

void TPadComManager::Update()
{
    if (TLoggerPtr l = Logger()) l->PrintLn(u"start: update");
    // Must come first: AddPadDevice ignores handles still listed, so the old pad objects would
    // otherwise stay.
    ClearSignPads();
    if (m_qelPadCom) m_qelPadCom->TriggerOnDeviceArrivedEvents();
    if (TLoggerPtr l = Logger()) l->PrintLn(u"end: update");
}

TSignPadPtr TPadComManager::ReadIndexedSignPad(std::int32_t Index)
{
    TReadGuard read(m_rwLock);
    // Signed, so that a negative Index compares correctly. With two pads, 0 and 1 are valid and 2
    // raises the exception.
    auto count = static_cast<std::int32_t>(m_SignPads.size());
    if (Index < 0 || Index >= count)
        throw ESignPadNotFoundException(u"No signpad with index: " + IntToStr(Index) + u" found. Length sign pads: " +
                                        IntToStr(count));
    return m_SignPads[static_cast<std::size_t>(Index)];
}

// Compares addresses and does not use the object behind padCom.
bool TPadComManager::HoldsPadCom(const TPadCom* padCom)
{
    TReadGuard read(m_rwLock);
    for (const TSignPadPtr& pad : m_SignPads)
        if (pad->PadCom().Get() == padCom) return true;
    return false;
}

// A pad may leave right after the count is taken, so ReadIndexedSignPad can still raise for an
// index below it.
std::int32_t TPadComManager::GetSignPadCount()
{
    TReadGuard read(m_rwLock);
    return static_cast<std::int32_t>(m_SignPads.size());
}

} // namespace kestrun
