// The HID stream commands: a host stream or file presented to the default pad
// under "hid://" + its id, and the pad's stream manager started, stopped,
// reset and tuned. Every manager call writes its lines into the script's log:
// the manager's logger is the context's for the time of the call.

#include "pad_commands/PadHidStreamCommands.h"

#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"

#include "archive/Archive.h"
#include "archive/WriteBackStream.h"
#include "archive/ZipArchive.h"
#include "base/MyTools.h"
#include "base/Text.h"

#include "ShownText.h"

#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>

namespace kestrun::pad {

namespace {

constexpr std::uint32_t kDefaultFlags = kHidStreamPadReads;
constexpr std::uint32_t kKnownFlags = kHidStreamPadWrites | kHidStreamPadReads;
constexpr auto kStartPause = std::chrono::milliseconds(200);

// The manager writes into the context's log while the guard lives; its own
// logger is put back when the guard goes, also when the call raised. The
// manager hands its logger out under its lock, so the worker never sees a
// torn one.
class TManagerLogger {
public:
    TManagerLogger(THidStreamManager& manager, const TLoggerPtr& logger) : m_manager(manager), m_kept(manager.Logger())
    {
        m_manager.SetLogger(logger);
    }
    ~TManagerLogger() { m_manager.SetLogger(m_kept); }
    TManagerLogger(const TManagerLogger&) = delete;
    TManagerLogger& operator=(const TManagerLogger&) = delete;

private:
    THidStreamManager& m_manager;
    TLoggerPtr m_kept;
};

// The default pad and its stream manager, held by the command from its
// start to its end: a pad that leaves meanwhile (the pad library's thread
// drops it from the pad manager) stays whole until the command lets it go.
struct THeldManager {
    TPadComPtr pad;
    THidStreamManagerPtr manager;
};

THeldManager HeldManager(TCommandContext& context)
{
    THeldManager held{DefaultPad(context), {}};
    held.manager = held.pad->HidStreamManager();
    if (!held.manager) throw Exception(u"the pad has no HID stream manager");
    return held;
}

// Calls `call` with the default pad's manager, which writes into the
// context's log meanwhile; answers what the call answers. A pad that left
// during the call fails the command with the pad library's own failure, as
// every exchange with a pad that left does (the call's own failure, a
// refused exchange, gives way to it).
template <typename Call>
auto WithManager(TCommandContext& context, Call call)
{
    const THeldManager held = HeldManager(context);
    try {
        const TManagerLogger swap(*held.manager, context.Logger());
        if constexpr (std::is_void_v<decltype(call(*held.manager))>) {
            call(*held.manager);
            RaiseWhenPadLeft(*held.pad);
        } else {
            auto result = call(*held.manager);
            RaiseWhenPadLeft(*held.pad);
            return result;
        }
    } catch (...) {
        RaiseWhenPadLeft(*held.pad);
        throw;
    }
}

// The same between the lines "<doing> HidStreamManager..." and
// "<doing> HidStreamManager done".
template <typename Call>
void ManagerStep(TCommandContext& context, std::u16string_view doing, Call call)
{
    LogLine(context, std::u16string(doing) + u" HidStreamManager...");
    WithManager(context, call);
    LogLine(context, std::u16string(doing) + u" HidStreamManager done");
}

// The pad knows streams by 16-bit ids; the scripts' ids are cut to them, for
// creating as for closing, so a stream is always closed by the id that made it.
std::uint16_t StreamId(TCommandContext& context)
{
    return static_cast<std::uint16_t>(IntParam(context, 0) & 0xFFFF);
}

// The identity of a stream object in the log: the low 32 bits of its address.
std::u16string StreamIdentity(const TSmartPointer<TStream>& stream)
{
    return IntToHex(reinterpret_cast<std::uintptr_t>(stream.Get()) & 0xFFFFFFFFu, 8);
}

std::uint32_t Announce(TCommandContext& context, std::uint16_t id, const TSmartPointer<TStream>& stream,
                       std::uint32_t flags, THidStreamWriteBack writeBack = {})
{
    return WithManager(context, [&](THidStreamManager& manager) {
        return manager.CreateStream(id, stream, flags, std::move(writeBack));
    });
}

} // namespace

THidStreamWriteBack FileWriteBack(std::u16string name, TArchive* archive)
{
    return [quoted = u"\"" + name + u"\"", name, archive](TStream& stream, TLogger* failureLog) {
        if (failureLog) {
            FlushWriteBackLogged(stream, quoted, failureLog);
        } else {
            FlushWriteBack(stream);
            if (archive) NoteItemWritten(*archive, name);
        }
    };
}

THidStreamManager& PadHidStreamManager(const TPadCom& pad)
{
    const THidStreamManagerPtr& manager = pad.HidStreamManager();
    if (!manager) throw Exception(u"the pad has no HID stream manager");
    return *manager;
}

THidFileAccess HidFileAccess(std::u16string_view flags)
{
    bool create = false, write = false, read = false;
    // Every part between the bars is one of the three letters: a typo is
    // refused before the file is opened, never taken for a stream the pad
    // neither reads nor writes.
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = flags.find(u'|', start);
        const std::u16string part =
            Trim(flags.substr(start, bar == std::u16string_view::npos ? std::u16string_view::npos : bar - start));
        if (SameText(part, u"C")) {
            create = true;
        } else if (SameText(part, u"W")) {
            write = true;
        } else if (SameText(part, u"R")) {
            read = true;
        } else {
            throw EArgumentException(u"wrong hidStreamFlags: \"" + shown_text::Shown(flags) +
                                     u"\": each flag is C, R or W, joined by \"|\"");
        }
        if (bar == std::u16string_view::npos) break;
        start = bar + 1;
    }
    if (create) return {kHidStreamPadWrites | (write ? kHidStreamPadReads : 0u), omCreate};
    if (read && write) return {kHidStreamPadWrites | kHidStreamPadReads, omReadWrite};
    if (read) return {kHidStreamPadWrites, omWrite};
    return {kHidStreamPadReads, omRead};
}

TSmartPointer<TStream> OpenHidFile(TArchive& archive, const std::u16string& name, std::uint8_t mode)
{
    try {
        return archive.OpenItem(name, mode);
    } catch (...) {
        if (mode == omRead) throw;
        // Only a file that is not there yet is created; one that exists but
        // could not be opened keeps its bytes.
        bool exists = true;
        try {
            archive.ItemsRead(name);
        } catch (...) {
            exists = false;
        }
        if (exists) throw;
    }
    return archive.OpenItem(name, omCreate);
}

TCommandResult HidStreamCreate(TCommandContext& context, THandlerInput)
{
    const std::uint16_t id = StreamId(context);
    const TSmartPointer<TStream> stream = StreamParam(context, 1);
    const auto flags = Optional<std::uint32_t>(context, 2, kDefaultFlags, [](TCommandContext& c, int i) {
        return static_cast<std::uint32_t>(IntParam(c, i));
    });
    if (flags & ~kKnownFlags) throw Exception(u"wrong hidStreamFlags: " + UIntToStr(flags));
    LogLine(context, u"presenting [" + IntToStr(stream->Size()) + u" Bytes] to the pad as " + UIntToStr(id) + u"...");
    const std::uint32_t created = Announce(context, id, stream, flags);
    LogLine(context, u"Stream[" + StreamIdentity(stream) + u"] Id: " + UIntToStr(created));
    return IntResult(context, created);
}

TCommandResult HidStreamCreateFromFile(TCommandContext& context, THandlerInput)
{
    const std::uint16_t id = StreamId(context);
    const std::u16string name = TextParam(context, 1);
    // Without $flags the pad reads the file; flags that are given are read
    // outside the guard, so that a wrong one is refused.
    const auto flags = Optional<std::optional<std::u16string>>(
        context, 2, std::nullopt, [](TCommandContext& c, int i) { return TextParam(c, i); });
    const THidFileAccess access = flags ? HidFileAccess(*flags) : THidFileAccess{kDefaultFlags, omRead};
    if (!context.Archive()) throw EArchiveException(u"the context has no archive");
    const TSmartPointer<TStream> stream = OpenHidFile(*context.Archive(), name, access.mode);
    LogLine(context, u"presenting " + name + u"[" + IntToStr(stream->Size()) + u" Bytes] to the pad as " +
                         UIntToStr(id) + u"...");
    // Written back when it is closed: what the pad wrote reaches the file,
    // and the file keeps its old content until then.
    const std::uint32_t created = Announce(context, id, stream, access.flags, FileWriteBack(name, context.Archive()));
    LogLine(context, name + u" has the id: " + UIntToStr(created));
    return IntResult(context, created);
}

// A file is written back once the pad has closed it; a failure fails the
// command with its cause.
TCommandResult HidStreamClose(TCommandContext& context, THandlerInput)
{
    const std::uint16_t id = StreamId(context);
    LogLine(context, u"closing streamId: " + UIntToStr(id) + u"...");
    WithManager(context, [id](THidStreamManager& manager) { manager.CloseStream(id); });
    LogLine(context, u"closing streamId: " + UIntToStr(id) + u" done");
    return CRSuccess;
}

TCommandResult HidStreamManagerStart(TCommandContext& context, THandlerInput)
{
    ManagerStep(context, u"starting", [](THidStreamManager& manager) {
        manager.Start();
        // The worker's first line still goes to the script's log.
        std::this_thread::sleep_for(kStartPause);
    });
    return CRSuccess;
}

TCommandResult HidStreamManagerStop(TCommandContext& context, THandlerInput)
{
    ManagerStep(context, u"stopping", [](THidStreamManager& manager) { manager.Stop(); });
    return CRSuccess;
}

TCommandResult HidStreamManagerReset(TCommandContext& context, THandlerInput)
{
    ManagerStep(context, u"resetting", [](THidStreamManager& manager) { manager.Reset(); });
    return CRSuccess;
}

TCommandResult HidStreamManagerWorkerIntervallSet(TCommandContext& context, THandlerInput)
{
    const auto intervall = static_cast<std::uint32_t>(IntParam(context, 0));
    LogLine(context, u"setting the HidStreamManager.WorkerIntervall to " + UIntToStr(intervall));
    WithManager(context, [intervall](THidStreamManager& manager) { manager.SetWorkerIntervall(intervall); });
    return CRSuccess;
}

TCommandResult HidStreamManagerWorkerIntervallGet(TCommandContext& context, THandlerInput)
{
    const std::uint32_t intervall =
        WithManager(context, [](THidStreamManager& manager) { return manager.WorkerIntervall(); });
    return IntResult(context, intervall);
}

} // namespace kestrun::pad
