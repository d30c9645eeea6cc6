// The file commands of the tool set (first word "fs"): files and folders
// through the context's archive, which routes "prefix://name" to the archive
// mounted under that prefix and any other name to the file system.
//
// Every command that writes flushes the item stream before it reports
// success: a zip item or a buffered item is written back only then (its
// release writes nothing), and one that cannot be raises here.

#include "tool_commands/ToolHandlers.h"

#include "archive/ArchiveManager.h"
#include "archive/WriteBackStream.h"
#include "base/HeldItemBound.h"
#include "base/MyTools.h"
#include "base/StringList.h"
#include "base/Text.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"
#include "interpreter/StreamCommandVariable.h"
#include "interpreter/StructCommandVariable.h"

#include "ShownText.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrun::tool {

namespace {

std::u16string Param(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

// A name in the log's lines, in quotes; a script's huge text shown cut.
std::u16string Quoted(std::u16string_view text)
{
    return u"\"" + shown_text::Shown(text) + u"\"";
}

TArchive& Archive(TCommandContext& context)
{
    if (!context.Archive()) throw EArchiveException(u"the context has no archive");
    return *context.Archive();
}

TArchiveManager& Manager(TCommandContext& context)
{
    auto* manager = dynamic_cast<TArchiveManager*>(context.Archive());
    if (!manager) throw EArchiveException(u"the context's archive is no archive manager");
    return *manager;
}

void WriteBytes(TStream& stream, const std::vector<std::uint8_t>& bytes)
{
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// ---- reading text ----

// A byte-order mark (UTF-8, UTF-16 LE or BE) names the encoding; without
// one the text is UTF-8, or the 8-bit code page when it is no valid UTF-8.
std::u16string DecodeText(const std::vector<std::uint8_t>& bytes)
{
    const bool bom =
        (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ||
        (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)));
    if (bom) return DecodeTextBytes(bytes);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (IsValidUtf8(text)) return Utf8ToUtf16(text);
    return AnsiToUtf16(text);
}

// Lines end at CR, LF or CR LF; a line end at the very end starts no line.
// Hands each line to `line` as a part of the text, until it returns false.
template <class TLineHandler>
void ForEachLine(std::u16string_view text, TLineHandler line)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n') continue;
        if (!line(text.substr(start, i - start))) return;
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) line(text.substr(start));
}

// The text of a file, read whole (within the bound of an item held in
// memory, checked from the file's size before it is read).
std::u16string ReadText(TCommandContext& context, const std::u16string& name)
{
    const TSmartPointer<TStream> stream = Archive(context).OpenItem(name, omRead);
    stream->SetPosition(0);
    return DecodeText(stream->ReadAll());
}

// ---- appending ----

// The item, opened for reading and writing and positioned at its end; an
// item that does not exist is created. Any other failure raises.
TSmartPointer<TStream> OpenForAppend(TArchive& archive, const std::u16string& name)
{
    try {
        TSmartPointer<TStream> stream = archive.OpenItem(name, omReadWrite);
        stream->Seek(0, TSeekOrigin::soEnd);
        return stream;
    } catch (const Exception&) {
        bool exists = true;
        try {
            archive.ItemsRead(name);
        } catch (const Exception&) {
            exists = false;
        }
        if (exists) throw;
    }
    return archive.OpenItem(name, omCreate);
}

TCommandResult Append(TCommandContext& context, const std::u16string& name, const std::string& bytes)
{
    const TSmartPointer<TStream> stream = OpenForAppend(Archive(context), name);
    stream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    FlushWriteBack(*stream);
    return CRSuccess;
}

// ---- split file names ----

std::u16string CurrentFolder()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::u16string(u"/") : Utf8ToUtf16(folder.generic_string());
}

} // namespace

// Creates the item and fills it with 0, 1, ... 255, 0, 1, ...; the host
// can stop a long one between two portions of 64 KiB, which then fails. A
// stopped or failed item is given up rather than left half-written: a file
// that existed keeps its content.
TCommandResult FsCreateTestFile(TCommandContext& context, const std::u16string&)
{
    const std::u16string name = Param(context, 0);
    const std::int64_t size = context.ReadVariableStack(1)->GetValueAsInteger();
    if (size < 0) throw EArgumentException(u"the size must not be negative: " + IntToStr(size));
    TLogger& log = *context.Logger();
    log.PrintLn(u"Creating " + name + u" with " + IntToStr(size) + u" bytes...");
    TArchive& archive = Archive(context);
    TSmartPointer<TStream> stream = archive.CreateItem(name);
    std::vector<std::uint8_t> block(std::min<std::int64_t>(size, 65536));
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i);
    try {
        for (std::int64_t left = size; left > 0;) {
            if (context.Terminating()) {
                DropHalfWrittenItem(archive, name, stream);
                log.Print(u"terminated");
                return CRFailure;
            }
            const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()));
            stream->WriteBuffer(block.data(), n);
            left -= n;
        }
        FlushWriteBack(*stream);
    } catch (...) {
        DropHalfWrittenItem(archive, name, stream);
        throw;
    }
    log.Print(u"done");
    return CRSuccess;
}

// One line per item of every mounted archive, the index running on across
// them: "%3d %10db %s %s"; an archive that cannot be read gets one line
// instead, "prefix:// cannot be read: <why>", and the listing goes on.
TCommandResult FsDir(TCommandContext& context, const std::u16string&)
{
    TArchiveManager& manager = Manager(context);
    TLogger& log = *context.Logger();
    int index = 0;
    for (const TArchiveManagerEntry& entry : manager.Entries()) {
        std::u16string why;
        const std::optional<std::int32_t> readable = ReadableItemCount(*entry.Archive, why);
        if (!readable) {
            log.PrintLn(entry.Prefix + u":// cannot be read: " + why);
            continue;
        }
        const std::int32_t count = *readable;
        for (std::int32_t i = 0; i < count; ++i) {
            const TArchiveItem item = entry.Archive->ItemsRead(i);
            const char kind = item.FileType == TFileType::ftFile        ? 'F'
                              : item.FileType == TFileType::ftDirectory ? 'D'
                                                                        : '?';
            char numbers[64];
            std::snprintf(numbers, sizeof numbers, "%3d %10" PRId64 "b %c ", index++, item.Size, kind);
            log.PrintLn(AsciiToUtf16(numbers) + entry.Prefix + u"://" + item.Name);
        }
    }
    return CRSuccess;
}

// One folder of the file system as an array of {FullName, Name, Size,
// Type}. A path starting with "/" is absolute, any other is taken in the
// file system's current folder (the working folder, where it reads as typed);
// an empty one is that folder.
TCommandResult FsDirPath(TCommandContext& context, const std::u16string&)
{
    std::u16string path = Param(context, 0);
    if (path.find(u"://") != std::u16string::npos)
        throw Exception(u"the path is invalid for directory reading: " + shown_text::Shown(path));
    TArchive& files = *Manager(context).GetArchive(u"file");
    auto endsInDelimiter = [](const std::u16string& text) {
        return !text.empty() && (text.back() == u'/' || text.back() == u'\\');
    };
    // A relative path in the working folder stays as typed.
    path = path.empty() ? files.GetCurrentDirectory() : MakeAbsolutePath(files.GetCurrentDirectory(), path);
    context.Logger()->PrintLn(u"reading contents of " + path);

    // The file system's folder is set back whatever happens.
    struct TRestore {
        TArchive& archive;
        std::u16string folder;
        ~TRestore()
        {
            try {
                archive.SetCurrentDirectory(folder);
            } catch (...) {
            }
        }
    } restore{files, files.GetCurrentDirectory()};
    files.SetCurrentDirectory(path);

    const std::u16string folder = path + (endsInDelimiter(path) ? u"" : u"/");
    TSmartPointerArray<TAbstractCommandVariable> entries;
    const std::int32_t count = files.GetItemCount();
    for (std::int32_t i = 0; i < count; ++i) {
        const TArchiveItem item = files.ItemsRead(i);
        auto entry = MakeSmart<TStructCommandVariable>();
        entry->AddMember({u"FullName", MakeSimpleVariable(folder + item.Name)});
        entry->AddMember({u"Name", MakeSimpleVariable(item.Name)});
        entry->AddMember({u"Size", MakeSimpleVariable(IntToStr(item.Size))});
        entry->AddMember({u"Type", MakeSimpleVariable(FileTypeToText(item.FileType))});
        entries.push_back(entry);
    }
    return Result(context, MakeSmart<TArrayCommandVariable>(std::move(entries)));
}

TCommandResult FsFileSizeGet(TCommandContext& context, const std::u16string&)
{
    return IntResult(context, Archive(context).ItemsRead(Param(context, 0)).Size);
}

TCommandResult FsFileInfoGet(TCommandContext& context, const std::u16string&)
{
    const TArchiveItem item = Archive(context).ItemsRead(Param(context, 0));
    auto info = MakeSmart<TStructCommandVariable>();
    info->AddMember({u"Name", MakeSimpleVariable(item.Name)});
    info->AddMember({u"Size", MakeSimpleVariable(IntToStr(item.Size))});
    info->AddMember({u"Type", MakeSimpleVariable(IntToStr(static_cast<int>(item.FileType)))});
    return Result(context, info);
}

// The bytes go through a buffer of 64 KiB, so a copy is bounded by the disk,
// not by memory. A stop request ends the copy between two portions; then,
// as after a failed read or write, the target is given up rather than left
// half-written (a file that existed keeps its content), and the command
// fails. A copy onto the source itself, under its own name or another name
// of the same host file ("x", "./x", "file://x", a link), is refused.
TCommandResult FsFileCopy(TCommandContext& context, const std::u16string&)
{
    const std::u16string source = Param(context, 0);
    const std::u16string target = Param(context, 1);
    TLogger& log = *context.Logger();
    log.PrintLn(u"Copying " + source + u" -> " + target + u"...");
    TArchive& archive = Archive(context);
    TSmartPointer<TStream> in = archive.OpenItem(source, omRead);
    RefuseSourceAsDestination(archive, source, target);
    in->SetPosition(0);
    TSmartPointer<TStream> out = archive.CreateItem(target);
    const auto dropTarget = [&] { DropHalfWrittenItem(archive, target, out); };
    try {
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            if (context.Terminating()) {
                dropTarget();
                log.Print(u"terminated");
                return CRFailure;
            }
            const std::int64_t n = in->Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
            if (n <= 0) break;
            out->WriteBuffer(buffer.data(), n);
        }
        FlushWriteBack(*out);
    } catch (...) {
        dropTarget();
        throw;
    }
    return CRSuccess;
}

TCommandResult FsReload(TCommandContext& context, const std::u16string&)
{
    Archive(context).Reload();
    return CRSuccess;
}

// An item exists when it opens for reading; a host file is looked at as it
// is, without saving what a mount holds for it.
TCommandResult FsFileExists(TCommandContext& context, const std::u16string&)
{
    const std::u16string name = Param(context, 0);
    TLogger& log = *context.Logger();
    log.PrintLn(u"checking " + name + u"...");
    const bool found = Archive(context).ItemExists(name);
    log.Print(found ? u"found" : u"not found");
    return BoolResult(context, found);
}

TCommandResult FsFileDelete(TCommandContext& context, const std::u16string&)
{
    const std::u16string name = Param(context, 0);
    context.Logger()->PrintLn(u"deleting " + name + u"...");
    Archive(context).DeleteItem(name);
    return CRSuccess;
}

// The text in UTF-8, without byte-order mark or line end.
TCommandResult FsFileAppend(TCommandContext& context, const std::u16string&)
{
    return Append(context, Param(context, 0), Utf16ToUtf8(Param(context, 1)));
}

TCommandResult FsFileAppendNewLine(TCommandContext& context, const std::u16string&)
{
    return Append(context, Param(context, 0), "\r\n");
}

// Line $id (from 1); 0 or less gives the empty text, a line past the end
// fails.
// Walks the lines up to the one asked for: no line but that one is copied.
TCommandResult FsFileReadLine(TCommandContext& context, const std::u16string&)
{
    const std::u16string name = Param(context, 0);
    const std::int32_t id = context.ReadVariableStack(1)->GetValueAsInteger();
    const std::u16string text = ReadText(context, name);
    if (id <= 0) return TextResult(context, u"");
    std::int32_t number = 0;
    std::optional<std::u16string> found;
    ForEachLine(text, [&](std::u16string_view line) {
        if (++number < id) return true;
        found = std::u16string(line);
        return false;
    });
    if (!found) {
        context.Logger()->PrintLn(u"could not read line " + IntToStr(id));
        return CRFailure;
    }
    return TextResult(context, std::move(*found));
}

// The lines are counted, and the array they would make checked against the
// bounds of an array, before any element is made.
TCommandResult FsFileReadLines(TCommandContext& context, const std::u16string&)
{
    const std::u16string text = ReadText(context, Param(context, 0));
    std::size_t count = 0;
    ForEachLine(text, [&](std::u16string_view) { return ++count, true; });
    TArrayCommandVariable::CheckSimpleElements(count);
    TSmartPointerArray<TAbstractCommandVariable> elements;
    elements.reserve(count);
    ForEachLine(text, [&](std::u16string_view line) {
        elements.push_back(MakeSimpleVariable(std::u16string(line)));
        return true;
    });
    return Result(context, MakeSmart<TArrayCommandVariable>(std::move(elements)));
}

TCommandResult FsFolderExists(TCommandContext& context, const std::u16string&)
{
    const std::u16string folder = Param(context, 0);
    context.Logger()->PrintLn(u"checking " + Quoted(folder) + u"...");
    return BoolResult(context, Archive(context).DirectoryExists(folder));
}

TCommandResult FsFolderIncludeTrailingBackslash(TCommandContext& context, const std::u16string&)
{
    const std::u16string folder = Param(context, 0);
    return TextResult(context, !folder.empty() && folder.back() == u'\\' ? folder : folder + u"\\");
}

// The name expanded against the process's current folder ("\" taken as
// "/", "." and ".." resolved): BaseName, Name, Extension (from the last
// "."), Drive (always empty here) and Path (with its trailing "/").
TCommandResult FsFileNameSplit(TCommandContext& context, const std::u16string&)
{
    std::u16string name = Param(context, 0);
    std::replace(name.begin(), name.end(), u'\\', u'/');
    if (name.empty() || name[0] != u'/') name = CurrentFolder() + u"/" + name;
    const std::u16string full =
        Utf8ToUtf16(std::filesystem::path(Utf16ToUtf8(name)).lexically_normal().generic_string());
    const std::size_t slash = full.rfind(u'/');
    const std::u16string fileName = full.substr(slash + 1);
    const std::u16string path = full.substr(0, slash + 1);
    const std::size_t dot = fileName.rfind(u'.');
    const std::u16string extension = dot == std::u16string::npos ? std::u16string() : fileName.substr(dot);
    const std::u16string baseName = fileName.substr(0, fileName.size() - extension.size());
    auto split = MakeSmart<TStructCommandVariable>();
    split->AddMember({u"BaseName", MakeSimpleVariable(baseName)});
    split->AddMember({u"Name", MakeSimpleVariable(fileName)});
    split->AddMember({u"Extension", MakeSimpleVariable(extension)});
    split->AddMember({u"Drive", MakeSimpleVariable(u"")});
    split->AddMember({u"Path", MakeSimpleVariable(path)});
    return Result(context, split);
}

// $src holds numbers separated by "," in the 8-bit code page; each becomes
// one byte (its low 8 bits). Every part is converted before the binary file
// is opened: a part that is no number fails the command and leaves the
// binary file as it was. $src as the binary file itself is refused.
TCommandResult FsBinaryCreate(TCommandContext& context, const std::u16string&)
{
    const std::u16string binName = Param(context, 0);
    const std::u16string srcName = Param(context, 1);
    TLogger& log = *context.Logger();
    log.PrintLn(u"opening " + Quoted(binName) + u"...");
    RefuseSourceAsDestination(Archive(context), srcName, binName);
    log.PrintLn(u"opening " + Quoted(srcName) + u"...");
    std::vector<std::uint8_t> text;
    {
        const TSmartPointer<TStream> src = Archive(context).OpenItem(srcName, omRead);
        src->SetPosition(0);
        text = src->ReadAll();
    }
    const auto parts =
        SplitString(AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())), u",", true);
    log.PrintLn(u"converting " + IntToStr(parts->Count()) + u" Bytes...");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(parts->Count()));
    for (int i = 0; i < parts->Count(); ++i)
        bytes.push_back(static_cast<std::uint8_t>(StrToInt(parts->Strings(i))));
    const TSmartPointer<TStream> bin = Archive(context).CreateItem(binName);
    WriteBytes(*bin, bytes);
    FlushWriteBack(*bin);
    log.Print(u"done");
    return CRSuccess;
}

// The item as a stream value that shares the opened stream.
TCommandResult FsFileRead(TCommandContext& context, const std::u16string&)
{
    const std::u16string name = Param(context, 0);
    TLogger& log = *context.Logger();
    log.PrintLn(u"opening " + Quoted(name) + u"...");
    TSmartPointer<TStream> stream = Archive(context).OpenItem(name, omRead);
    stream->SetPosition(0);
    Result(context, MakeSmart<TStreamCommandVariable>(stream));
    log.Print(u"done");
    return CRSuccess;
}

TCommandResult FsFileWrite(TCommandContext& context, const std::u16string&)
{
    const std::u16string name = Param(context, 0);
    const TSmartPointer<TStream> data = context.ReadVariableStack(1)->GetValueAsStream();
    TLogger& log = *context.Logger();
    log.PrintLn(u"writing " + Quoted(name) + u"...");
    data->SetPosition(0);
    // Data in memory is written from there. Any other stream is read whole
    // before the target is created, so that writing a file onto itself keeps
    // it; the target takes those bytes over when it holds items in memory.
    // Read whole, the data is an item held in memory and bounded as one.
    auto* memory = dynamic_cast<TMemoryStream*>(data.Get());
    std::vector<std::uint8_t> bytes;
    if (!memory) {
        CheckHeldItemSize<EArchiveException>(u"The data written to " + Quoted(name), data->Size());
        bytes = data->ReadAll();
    }
    const TSmartPointer<TStream> out = Archive(context).CreateItem(name);
    if (!memory) {
        WriteAllBytes(*out, std::move(bytes));
    } else if (memory->Size() > 0) {
        out->WriteBuffer(memory->Memory(), memory->Size());
    }
    FlushWriteBack(*out);
    log.Print(u"done");
    return CRSuccess;
}

} // namespace kestrun::tool
