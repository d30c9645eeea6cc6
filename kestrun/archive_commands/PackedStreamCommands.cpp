#include "archive_commands/PackedStreamCommands.h"

#include "archive/Archive.h"
#include "archive/WriteBackStream.h"
#include "archive/ZipArchive.h"
#include "archive/ZipStream.h"
#include "base/HeldFileChanges.h"
#include "base/HeldItemBound.h"
#include "base/MyTools.h"
#include "base/ReplacingFileStream.h"
#include "base/Stream.h"
#include "base/Text.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"

#include "ShownText.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestrun {

namespace {

// The writer and the reader belong to the library, not to a script context:
// every script works on the same zip files. The command processor's lock
// guards them; the set lets them go when the library stops.
// Each is the archive of the zip it opened, as a mount's: its zip holds the
// added entries until a save (see archive/ZipStreamArchive.h) and is shared
// with every mount of its file or item, and on an item of another archive
// than a zip or the file system (an encrypted mount's, a pad's) it is the
// zip of the item as it is now, opened again once another route wrote the
// item, as a mount's is (TZipArchive::Zip).
struct TPackedStreams {
    std::shared_ptr<TZipArchive> writer;
    std::shared_ptr<TZipArchive> reader;
};

// Never destroyed: the command set empties it when it goes, also when the
// library stops in an exit handler of a host that ended without
// Deinitialize, after the destructors of the statics made since its start.
TPackedStreams& Packed()
{
    static TPackedStreams* const streams = new TPackedStreams;
    return *streams;
}

std::u16string TextArg(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

// The writer and the reader's zip are handed out as shares, which a command
// keeps while it works on them: what it logs may reach a script (the host's
// callback) that closes them meanwhile, and they go when the command ends.
std::shared_ptr<TZipArchive> Writer()
{
    if (!Packed().writer) throw Exception(u"ps writer: no archive file is open, \"ps writer create\" opens one");
    return Packed().writer;
}

std::shared_ptr<TZipStreamArchive> Reader()
{
    const std::shared_ptr<TZipArchive> reader = Packed().reader;
    if (!reader) throw Exception(u"ps reader: no archive file is open, \"ps reader open\" opens one");
    return reader->Zip();
}

// "[  0]: name size" for each entry, in the zip's order.
void ListZip(TCommandContext& context, const TZipItemArray& items)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::u16string index = UIntToStr(i);
        if (index.size() < 3) index.insert(0, 3 - index.size(), u' ');
        context.Logger()->PrintLn(u"[" + index + u"]: " + items[i].Name + u" " + IntToStr(items[i].UncompressedSize));
    }
}

// Writes the whole source into the entry, in the given mode. The zip holds
// the entry until it saves it ("ps writer close", the next "ps writer
// create", the end of the script call, or as soon as what it holds reaches
// the zip's size); a writer on an item of a zip holds it as the zip's tree
// does, and one on an item of another archive saves at once, into the item
// as it is now (a save over an item that changed since the zip read it is
// refused: it keeps the change). The source
// is read whole first: a failed read leaves the zip untouched. A source
// past the bound of an item held in memory is refused before it is read.
void WriteEntry(const std::u16string& entry, std::uint8_t mode, TStream& source)
{
    const std::shared_ptr<TZipArchive> writer = Writer();
    const std::shared_ptr<TZipStreamArchive> zip = writer->Zip();
    const std::int64_t size = source.Size();
    CheckHeldItemSize<EArchiveException>(u"ps writer: the item \"" + entry + u"\"", size);
    TMemoryStream content;
    content.CopyFrom(source, 0);
    // A failed write-back leaves the entry as it was: the item's release
    // writes nothing.
    TZipStream item(zip, mode, entry);
    item.WriteBuffer(content.Bytes());
    item.FlushToDisk();
    FlushWriteBack(*writer->Stream());
}

// Saves what the writer's zip holds and lets the writer go; raises when the
// save fails (the writer is gone either way).
void CloseWriter()
{
    const std::shared_ptr<TZipArchive> writer = std::move(Packed().writer);
    Packed().writer = nullptr;
    if (!writer) return;
    writer->Save();
    FlushWriteBack(*writer->Stream());
}

TCommandResult WriterCreate(TCommandContext& context, const std::u16string&)
{
    const std::u16string fileName = TextArg(context, 0);
    CloseWriter();
    // A host file stays as it is until the first save writes the new zip in
    // its place; a missing one is made an empty zip at once. Over a zip that
    // is mounted the writer starts that zip anew: every mount sees the empty
    // zip and what the writer adds.
    TZipOpened opened = OpenZipOn(*context.Archive(), fileName, omCreate, context.Logger(), fileName);
    Packed().writer = std::make_shared<TZipArchive>(context.Logger(), false, std::move(opened));
    return CRSuccess;
}

// The entry is named by the zip's one rule of names (TZipContent::FindName):
// the entry the name finds is replaced whole under its own name (made anew,
// so that nothing of its old bytes stays past the file's), else the name's
// plain form is added.
TCommandResult WriterAddFile(TCommandContext& context, const std::u16string&)
{
    const std::u16string fileName = TextArg(context, 0);
    Writer();
    const auto file = context.Archive()->OpenItem(fileName, omRead);
    WriteEntry(fileName, omCreate, *file);
    return CRSuccess;
}

TCommandResult WriterList(TCommandContext& context, const std::u16string&)
{
    const std::shared_ptr<TZipStreamArchive> zip = Writer()->Zip();
    ListZip(context, zip->Items());
    return CRSuccess;
}

TCommandResult WriterClose(TCommandContext&, const std::u16string&)
{
    Writer();
    CloseWriter();
    return CRSuccess;
}

// The entry $src becomes the whole content of the file $dst, however long
// the old entry was; a missing entry is added.
TCommandResult WriterReplace(TCommandContext& context, const std::u16string&)
{
    const std::u16string entry = TextArg(context, 0);
    const std::u16string fileName = TextArg(context, 1);
    Writer();
    const auto file = context.Archive()->OpenItem(fileName, omRead);
    WriteEntry(entry, omCreate, *file);
    return CRSuccess;
}

TCommandResult ReaderOpen(TCommandContext& context, const std::u16string&)
{
    const std::u16string fileName = TextArg(context, 0);
    Packed().reader = nullptr;
    TZipOpened opened = OpenZipOn(*context.Archive(), fileName, omRead, context.Logger());
    Packed().reader = std::make_shared<TZipArchive>(context.Logger(), false, std::move(opened));
    return CRSuccess;
}

// The file is written to the host's file system directly, not through the
// archive. The entry inflates straight into the file, 64 KiB at a time, so
// its size is bounded by the disk, not by memory; a stop request ends the
// extraction between two portions and fails the command.
TCommandResult ReaderExtract(TCommandContext& context, const std::u16string&)
{
    const std::u16string entry = TextArg(context, 0);
    const std::u16string fileName = TextArg(context, 1);
    const std::shared_ptr<TZipStreamArchive> held = Reader();
    TZipStreamArchive& zip = *held;
    if (zip.FindName(entry) < 0) throw EArchiveException(u"File not found: " + shown_text::Shown(entry));
    // Put in place only when the whole entry was written.
    TReplacingFileStream file(HostFileAccess(fileName, context.Logger().Get()));
    if (!zip.ExtractToStream(entry, file, INT64_MAX, [&context] { return context.Terminating(); })) {
        context.Logger()->PrintLn(u"ps reader extract: terminated");
        return CRFailure;
    }
    file.Commit();
    return CRSuccess;
}

TCommandResult ReaderList(TCommandContext& context, const std::u16string&)
{
    const std::shared_ptr<TZipStreamArchive> zip = Reader();
    ListZip(context, zip->Items());
    return CRSuccess;
}

TCommandResult ReaderClose(TCommandContext&, const std::u16string&)
{
    // Closed without a look at its zip: an item that is no zip any more
    // fails every use of the reader but this one.
    if (!Packed().reader) Reader();
    Packed().reader = nullptr;
    return CRSuccess;
}

// clang-format off
const TCommandRow kCommands[] = {
    {u"ps, writer, create, $fileName", u"Creates an archive file.", WriterCreate},
    {u"ps, writer, add, file, $fileName", u"Adds a file to the archive.", WriterAddFile},
    {u"ps, writer, list", u"Lists the contents of the archive file.", WriterList},
    {u"ps, writer, close", u"Closes the archive file.", WriterClose},
    {u"ps, writer, replace, $src, $dst", u"Replaces $src with $dst in the archive file.", WriterReplace},
    {u"ps, reader, open, $fileName", u"Opens an archive file.", ReaderOpen},
    {u"ps, reader, extract, $srcFileName, $fileName", u"Extracts a file with the given $srcFileName to $fileName.", ReaderExtract},
    {u"ps, reader, list", u"Lists the contents of the archive file.", ReaderList},
    {u"ps, reader, close", u"Closes the archive file.", ReaderClose},
};
// clang-format on

} // namespace

TPackedStreamCommands::~TPackedStreamCommands()
{
    Packed() = TPackedStreams{};
}

TCommandTable TPackedStreamCommands::Table() const
{
    return kCommands;
}

} // namespace kestrun
