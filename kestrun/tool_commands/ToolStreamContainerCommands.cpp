// The stream-container commands of the tool set: containers in files of the
// context's archive ("fs stream container ...") and in stream variables
// ("stream container ...").

#include "archive/StreamContainer.h"
#include "archive/WriteBackStream.h"
#include "tool_commands/ToolHandlers.h"

#include "archive/Archive.h"
#include "base/Exceptions.h"
#include "base/MyTools.h"
#include "base/StringList.h"
#include "base/Text.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"
#include "interpreter/StreamCommandVariable.h"

#include "ShownText.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kestrun::tool {

namespace {

std::u16string TextArg(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

// A name in the log's lines, in quotes; a script's huge text shown cut.
std::u16string Quoted(const std::u16string& text)
{
    return u"\"" + shown_text::Shown(text) + u"\"";
}

// A stop request ends a walk over a container's items between two items:
// the command then logs "terminated" and fails.
std::function<bool()> StopRequest(TCommandContext& context)
{
    return [&context] { return context.Terminating(); };
}

TCommandResult Terminated(TCommandContext& context)
{
    context.Logger()->Print(u"terminated");
    return CRFailure;
}

// Logs one line per item, walking the tables once; false when a stop
// request ended the listing.
bool LogItems(TCommandContext& context, TStreamContainer& container)
{
    TLogger& log = *context.Logger();
    const auto stop = StopRequest(context);
    return container.VisitItems([&](std::uint32_t i, const TStreamContainer::TStreamContainerItem& item) {
        if (stop()) return false;
        log.PrintLn(u"item: " + UIntToStr(i) + u": " + item.Name() + u" - " + UIntToStr(item.u32Size) + u"B");
        return true;
    });
}

// The first item named `name` (ignoring case), looked for item by item; false
// when a stop request came first. "ContainerItem: <name> not found" when
// there is none.
bool FindItem(TCommandContext& context, TStreamContainer& container, const std::u16string& name,
              TStreamContainer::TStreamContainerItem& found)
{
    const auto stop = StopRequest(context);
    bool stopped = false;
    bool hit = false;
    container.VisitItems([&](std::uint32_t, const TStreamContainer::TStreamContainerItem& item) {
        if (stop()) {
            stopped = true;
        } else if (SameText(item.Name(), name)) {
            found = item;
            hit = true;
        }
        return !stopped && !hit;
    });
    if (stopped) return false;
    if (!hit) throw Exception(u"ContainerItem: " + shown_text::Shown(name) + u" not found");
    return true;
}

// The container file opened for reading; its tables are read unless a stop
// request came first.
TStreamContainer OpenContainerFile(TCommandContext& context, const std::u16string& name, bool& complete)
{
    TLogger& log = *context.Logger();
    log.PrintLn(u"opening " + Quoted(name) + u"...");
    const auto stream = context.Archive()->OpenItem(name, omRead);
    log.PrintLn(u"creating the container...");
    TStreamContainer container(stream);
    complete = container.Initiallize(StopRequest(context));
    return container;
}

// The container held by a stream value, its tables read.
TStreamContainer ContainerOf(TCommandContext& context, int index, bool& complete)
{
    TStreamContainer container(context.ReadVariableStack(index)->GetValueAsStream());
    complete = container.Initiallize(StopRequest(context));
    return container;
}

} // namespace

// "name:file" parts separated by ","; every part is checked before the
// container file is made (a name the 16 ASCII name bytes cannot hold, a file that
// is the container file itself), so a bad list changes nothing. A stop
// request, looked for before each item and each portion of its data, or a
// failure while adding or in the final flush gives the new container up:
// a container file that existed keeps its content.
TCommandResult FsStreamContainerCreate(TCommandContext& context, const std::u16string&)
{
    const std::u16string containerName = TextArg(context, 0);
    const auto parts = SplitString(TextArg(context, 1), u",", true);
    TLogger& log = *context.Logger();
    if (parts->Count() == 0) {
        log.PrintLn(u"no files to add...");
        return CRFailure;
    }
    std::vector<std::pair<std::u16string, std::u16string>> items;
    for (int i = 0; i < parts->Count(); ++i) {
        const std::u16string& part = parts->Strings(i);
        const std::size_t colon = part.find(u':');
        if (colon == std::u16string::npos)
            throw Exception(u"FsStreamContainerCreate: need a \":\" in the srcFileName got: " +
                            shown_text::Shown(part));
        items.emplace_back(part.substr(0, colon), part.substr(colon + 1));
        if (!TStreamContainer::NameFits(items.back().first))
            throw Exception(TStreamContainer::NameUnfitText(items.back().first));
    }
    TArchive& archive = *context.Archive();
    for (const auto& item : items)
        RefuseSourceAsDestination(archive, item.second, containerName);

    log.PrintLn(u"opening " + Quoted(containerName) + u"...");
    TSmartPointer<TStream> stream = archive.CreateItem(containerName);
    log.PrintLn(u"creating the container...");
    const auto stop = StopRequest(context);
    bool stopped = false;
    try {
        {
            // The container lets go of the file before it is flushed or deleted.
            TStreamContainer container(stream);
            for (const auto& [name, file] : items) {
                log.PrintLn(u"adding " + Quoted(name) + u" from " + Quoted(file) + u"...");
                stopped = stop() || !container.Add(name, 0, archive.OpenItem(file, omRead), stop);
                if (stopped) break;
            }
        }
        // A file that holds its content until now (a pad's) is written here.
        if (!stopped) FlushWriteBack(*stream);
    } catch (...) {
        DropHalfWrittenItem(archive, containerName, stream);
        throw;
    }
    if (stopped) {
        DropHalfWrittenItem(archive, containerName, stream);
        return Terminated(context);
    }
    return CRSuccess;
}

TCommandResult FsStreamContainerList(TCommandContext& context, const std::u16string&)
{
    bool complete = false;
    TStreamContainer container = OpenContainerFile(context, TextArg(context, 0), complete);
    if (!complete || !LogItems(context, container)) return Terminated(context);
    return CRSuccess;
}

TCommandResult FsStreamContainerCopy(TCommandContext& context, const std::u16string&)
{
    const std::u16string containerName = TextArg(context, 0);
    const std::u16string source = TextArg(context, 1);
    const std::u16string target = TextArg(context, 2);
    bool complete = false;
    TStreamContainer container = OpenContainerFile(context, containerName, complete);
    if (!complete) return Terminated(context);
    TLogger& log = *context.Logger();
    log.PrintLn(u"opening " + Quoted(source) + u"...");
    TStreamContainer::TStreamContainerItem item;
    if (!FindItem(context, container, source, item)) return Terminated(context);
    log.PrintLn(u"opening " + Quoted(target) + u"...");
    TArchive& archive = *context.Archive();
    RefuseSourceAsDestination(archive, containerName, target);
    TSmartPointer<TStream> out = archive.CreateItem(target);
    log.PrintLn(u"copying...");
    // Straight from the container file into the target, in portions; a
    // stopped or failed copy gives the target up (a file that existed keeps
    // its content).
    try {
        if (!container.CopyItemData(item, *out, StopRequest(context))) {
            DropHalfWrittenItem(archive, target, out);
            return Terminated(context);
        }
        FlushWriteBack(*out);
    } catch (...) {
        DropHalfWrittenItem(archive, target, out);
        throw;
    }
    log.Print(u"done");
    return CRSuccess;
}

// A new stream: a copy of the given container with the item added. The
// given stream stays as it is, so an empty value starts a new container.
TCommandResult StreamContainerAdd(TCommandContext& context, const std::u16string&)
{
    const auto source = context.ReadVariableStack(0)->GetValueAsStream();
    const std::u16string name = TextArg(context, 1);
    const auto data = context.ReadVariableStack(2)->GetValueAsStream();
    // The new container holds both in memory: measured before any of it is
    // copied.
    TMemoryStream::CheckSize(source->Size() + data->Size());
    TSmartPointer<TStream> copy = MakeSmart<TMemoryStream>();
    TStreamContainer container(copy);
    if (source->Size() > 0) {
        copy->CopyFrom(*source, 0);
        container.Initiallize();
    }
    container.Add(name, 0, data);
    copy->SetPosition(0);
    return Result(context, MakeSmart<TStreamCommandVariable>(copy));
}

TCommandResult StreamContainerList(TCommandContext& context, const std::u16string&)
{
    bool complete = false;
    TStreamContainer container = ContainerOf(context, 0, complete);
    if (!complete || !LogItems(context, container)) return Terminated(context);
    return CRSuccess;
}

TCommandResult StreamContainerRead(TCommandContext& context, const std::u16string&)
{
    bool complete = false;
    TStreamContainer container = ContainerOf(context, 0, complete);
    if (!complete) return Terminated(context);
    TStreamContainer::TStreamContainerItem item;
    if (!FindItem(context, container, TextArg(context, 1), item)) return Terminated(context);
    const TSmartPointer<TStream> data = MakeSmart<TMemoryStream>();
    if (!container.CopyItemData(item, *data, StopRequest(context))) return Terminated(context);
    data->SetPosition(0);
    return Result(context, MakeSmart<TStreamCommandVariable>(data));
}

} // namespace kestrun::tool
