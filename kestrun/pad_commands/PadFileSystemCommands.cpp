// The pad file-system commands: files move between host and pad through the
// pad's transfer RAM, 4096 bytes a step; protected files and the format take
// the admin key. "read all" and "transmit folder" compose one script line per
// file and run it through the command processor with the lock released.

#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"

#include "base/MyTools.h"
#include "base/StopWatch.h"
#include "base/StringList.h"
#include "base/Text.h"
#include "interpreter/StreamCommandVariable.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>

namespace kestrun::pad {

namespace {

constexpr std::uint32_t kChunk = 4096;
constexpr std::uint8_t kFileNotOpen = 31;
constexpr std::uint8_t kFileReadFailed = 34; // the regular end of a file

// A file list as the script's array of structs "Id", "Name", "Size".
TCommandResult ListResult(TCommandContext& context, const TFileDescriptionArray& list)
{
    std::vector<TVariablePtr> items;
    for (const TFileDescription& file : list)
        items.push_back(StructOf(
            {{u"Id", Number(file.ID)}, {u"Name", MakeSimpleVariable(file.Name)}, {u"Size", Number(file.Size)}}));
    return ArrayResult(context, items);
}

// Names and keys go into composed script lines between double quotes: text
// that could end the quotes, the command or a nested command is refused, and
// so is a pad file name that could leave the destination folder.
bool SafeInLine(std::u16string_view text)
{
    return text.find_first_of(u"\";()") == std::u16string_view::npos;
}

bool SafeFileName(std::u16string_view name)
{
    return SafeInLine(name) && name.find_first_of(u"/\\") == std::u16string_view::npos && name != u".." &&
           name != u"." && !name.empty();
}

// A name the pad would cut to its 20 bytes, or whose characters above U+00FF
// it would cut to their low byte, could reach another file: it is refused
// before anything goes to the pad.
bool NameFits(TCommandContext& context, std::u16string_view name)
{
    return PadFileNameFits(context, name, TSourceLocation::current());
}

// The one transfer loop of the three write forms.
struct TWriteOptions {
    bool useKey = false;
    std::u16string adminKey;
    bool setFeature = false;
    std::int32_t hidCount = 0;
};

TCommandResult WriteFile(TCommandContext& context, const TWriteOptions& options)
{
    TSmartPointer<TStream> source = StreamParam(context, 0);
    const std::u16string dst = TextParam(context, 1);
    TPadComPtr pad = DefaultPad(context);
    context.Logger()->PrintLn(u"Writing file: " + dst + u"...");
    if (!NameFits(context, dst)) return CRFailure;
    // The open for writing empties the old file: a write that cannot fit is
    // refused before it, so the old content stays.
    const std::int64_t needed = source->Size();
    std::uint64_t room = 0;
    if (const std::uint8_t r = pad->GetRoomForFile(dst, room); r != 0)
        return Failure(context, u"DefaultPadCom.GetFreeFsSpace failed res = ", r);
    if (needed > 0 && static_cast<std::uint64_t>(needed) > room) {
        LogLine(context, u"refused: " + dst + u" needs " + IntToStr(needed) + u" bytes, the pad has room for " +
                             UIntToStr(room));
        return CRFailure;
    }
    TCommandResult result = CRSuccess;
    bool stopped = false;
    const auto unlock = [&] {
        const std::uint8_t r = pad->Unlock(options.adminKey);
        if (r != 0) result = Failure(context, u"DefaultPadCom.Unlock failed res = ", r);
        return r == 0;
    };
    if (options.useKey && !unlock()) {
        // The file was never opened; the cleanup still closes, which a pad
        // without an open file answers with 31.
    } else if (const std::uint8_t opened = pad->FileOpen(dst, u'w'); opened != 0) {
        result = Failure(context, u"DefaultPadCom.FileOpen failed res = ", opened);
    } else {
        try {
            const std::int64_t size = source->Size();
            const std::int64_t step = size / 100;
            std::int64_t next = step;
            std::int64_t total = 0;
            std::vector<std::uint8_t> chunk(kChunk);
            source->SetPosition(0);
            TStopWatch watch;
            watch.Start();
            for (std::int64_t n = source->Read(chunk.data(), kChunk); n > 0; n = source->Read(chunk.data(), kChunk)) {
                if (Terminating(context)) {
                    stopped = true;
                    result = CRFailure;
                    break;
                }
                total += n;
                std::int32_t count = static_cast<std::int32_t>(n);
                const TByteView data(chunk.data(), static_cast<std::size_t>(n));
                const std::uint8_t written = options.setFeature ? pad->WriteToTrWithSetFeature(0, data, count)
                                                                : pad->WriteToTr(0, data, count, options.hidCount);
                if (written != 0) {
                    result = Failure(context, u"WriteToTr failed res = ", written);
                    break;
                }
                if (count != n) {
                    LogLine(context, u"something went wrong");
                    result = CRFailure;
                    break;
                }
                if (options.useKey && !unlock()) break;
                if (const std::uint8_t copied = pad->CopyTrToFile(static_cast<std::uint32_t>(n)); copied != 0) {
                    result = Failure(context, u"CopyTrToFile failed res = ", copied);
                    break;
                }
                if (next < total) {
                    // A monotonic clock; 0 ms counts as 1 so nothing divides by 0.
                    const std::int64_t elapsed = std::max<std::int64_t>(1, watch.GetTime());
                    const std::int64_t rate = total * 1000 / elapsed;
                    const std::int64_t eta = rate > 0 ? (size - total) / rate : 0;
                    LogLine(context, IntToStr(total * 100 / size) + u"% " + IntToStr(total) + u" bytes sent: " +
                                         IntToStr(elapsed) + u"ms = " + IntToStr(rate) + u" Bps ETA: " + IntToStr(eta) +
                                         u"s");
                    next += step;
                }
            }
        } catch (...) {
            result = CRFailure;
            // The cleanup below closes the file before the exception goes on.
            if (options.useKey) unlock();
            pad->FileClose();
            throw;
        }
    }
    // Cleanup: unlock again (with a key), and close whatever the unlock said,
    // so the pad file never stays open.
    if (options.useKey) unlock();
    const std::uint8_t closed = pad->FileClose();
    if (closed != 0 && closed != kFileNotOpen) result = Failure(context, u"FileClose failed res = ", closed);
    // A stopped write leaves no part of the file on the pad.
    if (stopped) {
        LogLine(context, u"writing stopped: " + dst + u" is deleted");
        if (const std::uint8_t r = pad->DeleteFile(dst); r != 0)
            Failure(context, u"DefaultPadCom.DeleteFile failed res = ", r);
    }
    return result;
}

// Runs one composed line in the context's own script context, with the
// processor's lock released for that line only.
bool RunLine(TCommandContext& context, const std::u16string& line, bool wholeLine, TCommandResult& cres)
{
    TUnlocked unlocked;
    TCommandProcessor& processor = TCommandProcessor::Instance();
    return wholeLine ? processor.ProcessCommandLine(context.ScriptContextName(), line, false, cres)
                     : processor.ProcessCommand(context.ScriptContextName(), line, cres);
}

std::u16string Quoted(std::u16string_view text)
{
    return u"\"" + std::u16string(text) + u"\"";
}

std::u16string BoolText(bool value)
{
    return value ? u"-1" : u"0";
}

TCommandResult TransmitFolder(TCommandContext& context, bool setFeature)
{
    const std::u16string folder = TextParam(context, 0);
    const std::u16string adminKey = TextParam(context, 1);
    context.Logger()->PrintLn(u"Transmitting folder: " + folder);
    TStringList paths;
    ListFolderEntries(folder, paths);
    // Every name and the key are judged before the first line runs.
    if (!SafeInLine(adminKey)) {
        LogLine(context, u"refused: the admin key holds a quote, \";\" or a bracket");
        return CRFailure;
    }
    for (std::int32_t i = 0; i < paths.Count(); ++i) {
        const std::u16string& path = paths[i];
        const std::u16string name = path.substr(path.find_last_of(u'/') + 1);
        if (!SafeInLine(path) || !SafeFileName(name)) {
            LogLine(context, u"refused file name: " + path);
            return CRFailure;
        }
    }
    for (std::int32_t i = 0; i < paths.Count(); ++i) {
        if (Terminating(context)) return CRFailure;
        const std::u16string& path = paths[i];
        const std::u16string name = path.substr(path.find_last_of(u'/') + 1);
        LogLine(context, u"src: " + path + u" | dst: " + name);
        const std::u16string line = std::u16string(setFeature ? u"pad fs write file using set feature (fs file "
                                                              : u"pad fs write file (fs file ") +
                                    Quoted(path) + u" read) " + Quoted(name) + u" " + Quoted(adminKey);
        TCommandResult cres = CRSuccess;
        const bool bres = RunLine(context, line, false, cres);
        if (!bres || cres != CRSuccess) {
            LogLine(context, u"writing the file failed: bres = " + BoolText(bres) + u" cres = " + IntToStr(cres));
            return CRFailure;
        }
    }
    return CRSuccess;
}

} // namespace

TCommandResult FsReadAll(TCommandContext& context, THandlerInput)
{
    std::u16string dst = TextParam(context, 0);
    const std::u16string adminKey = TextParam(context, 1);
    const std::u16string pattern = Optional<std::u16string>(context, 2, u"*", TextParam);
    // An empty folder is the current working folder: the names stay
    // relative.
    if (!dst.empty() && dst.back() != u'/' && dst.back() != u'\\') dst += u'/';
    if (!NameFits(context, pattern)) return CRFailure;
    TFileDescriptionArray list;
    if (const std::uint8_t r = DefaultPad(context)->GetFileInfo(pattern, list); r != 0)
        return Failure(context, u"DefaultPadCom.GetFileInfo failed res = ", r);
    // Names come from the pad: every one is judged before the first line runs.
    if (!SafeInLine(adminKey) || !SafeInLine(dst)) {
        LogLine(context, u"refused: the admin key or the folder holds a quote, \";\" or a bracket");
        return CRFailure;
    }
    for (const TFileDescription& file : list) {
        if (!SafeFileName(file.Name)) {
            LogLine(context, u"refused pad file name: " + file.Name);
            return CRFailure;
        }
    }
    for (const TFileDescription& file : list) {
        if (Terminating(context)) return CRFailure;
        const std::u16string line = u"pad unlock " + Quoted(adminKey) + u"; fs file " + Quoted(dst + file.Name) +
                                    u" write (pad fs read file " + Quoted(file.Name) + u")";
        TCommandResult cres = CRSuccess;
        const bool bres = RunLine(context, line, true, cres);
        if (!bres || cres != CRSuccess) {
            LogLine(context, u"reading the file failed: bres = " + BoolText(bres) + u" cres = " + IntToStr(cres));
            return CRFailure;
        }
    }
    return CRSuccess;
}

TCommandResult FsReadFile(TCommandContext& context, THandlerInput)
{
    const std::u16string name = TextParam(context, 0);
    TPadComPtr pad = DefaultPad(context);
    context.Logger()->PrintLn(u"Reading file: " + name + u"...");
    if (!NameFits(context, name)) return CRFailure;
    if (const std::uint8_t opened = pad->FileOpen(name, u'r'); opened != 0)
        return Failure(context, u"DefaultPadCom.FileOpen failed res = ", opened);
    TCommandResult result = CRSuccess;
    auto stream = MakeSmart<TMemoryStream>();
    std::vector<std::uint8_t> buffer(kChunk + 1);
    try {
        std::uint8_t r = pad->CopyFileToTr(kChunk);
        bool complete = true;
        while (r == 0) {
            // A stopped read answers 1: its caller must not take a partial
            // file, nor an older "result", for the file.
            if (Terminating(context)) {
                result = CRFailure;
                complete = false;
                break;
            }
            std::fill(buffer.begin(), buffer.end(), 0);
            std::int32_t count = 0;
            if (const std::uint8_t read = pad->ReadFromTr(0, buffer, count); read != 0) {
                result = Failure(context, u"DefaultPadCom.ReadFromTr failed: res = ", read);
                complete = false;
                break;
            }
            count = std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(kChunk));
            stream->WriteBuffer(buffer.data(), count);
            r = pad->CopyFileToTr(kChunk);
        }
        if (complete) {
            if (r == kFileReadFailed) {
                stream->SetPosition(0);
                context.WriteLastResult(MakeSmart<TStreamCommandVariable>(TSmartPointer<TStream>(stream)));
            } else {
                result = Failure(context, u"reading file failed: res = ", r);
            }
        }
    } catch (...) {
        pad->FileClose();
        throw;
    }
    if (const std::uint8_t closed = pad->FileClose(); closed != 0)
        result = Failure(context, u"FileClose failed res = ", closed);
    context.Logger()->Print(u"done");
    return result;
}

TCommandResult FsWriteFileWithKey(TCommandContext& context, THandlerInput)
{
    TWriteOptions options;
    options.useKey = true;
    options.adminKey = TextParam(context, 2);
    options.hidCount = Optional<std::int32_t>(context, 3, 0, IntParam);
    return WriteFile(context, options);
}

TCommandResult FsWriteFileBySetFeature(TCommandContext& context, THandlerInput)
{
    TWriteOptions options;
    options.useKey = true;
    options.adminKey = TextParam(context, 2);
    options.setFeature = true;
    return WriteFile(context, options);
}

TCommandResult FsWriteFile(TCommandContext& context, THandlerInput)
{
    TWriteOptions options;
    options.hidCount = Optional<std::int32_t>(context, 2, 0, IntParam);
    return WriteFile(context, options);
}

TCommandResult FsDeleteFile(TCommandContext& context, THandlerInput)
{
    const std::u16string name = TextParam(context, 0);
    const std::u16string adminKey = Optional<std::u16string>(context, 1, u"", TextParam);
    TPadComPtr pad = DefaultPad(context);
    context.Logger()->PrintLn(u"deleting file: " + name + u"...");
    if (!NameFits(context, name)) return CRFailure;
    if (!adminKey.empty()) {
        if (const std::uint8_t r = pad->Unlock(adminKey); r != 0)
            return Failure(context, u"DefaultPadCom.Unlock failed res = ", r);
    }
    if (const std::uint8_t r = pad->DeleteFile(name); r != 0)
        return Failure(context, u"DefaultPadCom.DeleteFile failed res = ", r);
    context.Logger()->Print(u"done");
    return CRSuccess;
}

TCommandResult FsFormat(TCommandContext& context, THandlerInput)
{
    const std::u16string adminKey = TextParam(context, 0);
    const std::int32_t seconds = Optional<std::int32_t>(context, 1, 60, IntParam);
    TPadComPtr pad = DefaultPad(context);
    context.Logger()->PrintLn(u"Formating filesystem timeout: " + IntToStr(seconds) + u"s...");
    if (const std::uint8_t r = pad->Unlock(adminKey); r != 0)
        return Failure(context, u"DefaultPadCom.Unlock failed res = ", r);
    const auto timeout = static_cast<std::uint32_t>(static_cast<std::int64_t>(seconds) * 1000);
    if (const std::uint8_t r = pad->FormatFs(timeout); r != 0)
        return Failure(context, u"DefaultPadCom.FormatFs failed res = ", r);
    context.Logger()->Print(u"done");
    return CRSuccess;
}

TCommandResult FsTransmitFolder(TCommandContext& context, THandlerInput)
{
    return TransmitFolder(context, false);
}

TCommandResult FsTransmitFolderBySetFeature(TCommandContext& context, THandlerInput)
{
    return TransmitFolder(context, true);
}

// Besides the array result, one log line per file under the heading, "%3d
// %10db %s" of its id, size and name, which kestrun-run shows as the answer.
TCommandResult FsDir(TCommandContext& context, THandlerInput)
{
    context.Logger()->PrintLn(u"Directory listing:");
    TFileDescriptionArray list;
    if (const std::uint8_t r = DefaultPad(context)->GetDirectoryListing(list); r != 0)
        return Failure(context, u"DefaultPadCom.FsDir failed res = ", r);
    for (const TFileDescription& file : list)
        context.Logger()->PrintLn(PadLeft(IntToStr(file.ID), 3) + u" " + PadLeft(IntToStr(file.Size), 10) + u"b " +
                                  file.Name);
    return ListResult(context, list);
}

TCommandResult FsFileInfo(TCommandContext& context, THandlerInput)
{
    const std::u16string name = TextParam(context, 0);
    if (!NameFits(context, name)) return CRFailure;
    TFileDescriptionArray list;
    if (const std::uint8_t r = DefaultPad(context)->GetFileInfo(name, list); r != 0)
        return Failure(context, u"DefaultPadCom.GetFileInfo failed res = ", r);
    return ListResult(context, list);
}

} // namespace kestrun::pad
