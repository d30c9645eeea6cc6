// The archive-layer commands of the tool set (first word "al"): list the
// mounted archives, mount a zip file, unmount. The archive manager owns what
// these mounts create.

#include "tool_commands/ToolHandlers.h"

#include "archive/ArchiveManager.h"
#include "archive/PadArchive.h"
#include "archive/WriteBackStream.h"
#include "archive/ZipArchive.h"
#include "base/MyTools.h"
#include "base/Text.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"

#include "ShownText.h"

#include <memory>

namespace kestrun::tool {

namespace {

std::u16string Param(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

TArchiveManager& Manager(TCommandContext& context)
{
    auto* manager = dynamic_cast<TArchiveManager*>(context.Archive());
    if (!manager) throw EArchiveException(u"the context's archive is no archive manager");
    return *manager;
}

} // namespace

TCommandResult AlList(TCommandContext& context, const std::u16string&)
{
    Manager(context).ListArchives(*context.Logger());
    return CRSuccess;
}

// The type is checked before the file is opened, so a wrong type touches no
// file. In mode "create" a host file stays as it is until the first save
// writes the new zip in its place (a missing one is made an empty zip at
// once); an item of a mounted zip keeps its old content until the first
// save writes the new zip back into it. A zip inside a mounted
// archive keeps that archive mounted while it is: each of its writes goes
// back into it at once.
TCommandResult AlMount(TCommandContext& context, const std::u16string&)
{
    const std::u16string type = Param(context, 0);
    const std::u16string prefix = Param(context, 1);
    const std::u16string srcFileName = Param(context, 2);
    const std::uint8_t mode = StrToOpenMode(Param(context, 3));
    if (type != u"zip") throw Exception(u"type unknown: " + shown_text::Shown(type) + u" possible types: \"zip\"");
    TArchiveManager& manager = Manager(context);
    const std::shared_ptr<TArchive> source = manager.ArchiveOf(srcFileName);
    TZipOpened opened = OpenZipOn(manager, srcFileName, mode, context.Logger());
    // A zip or a pad holds what is written into its items only while it is
    // mounted: it stays mounted under the new zip. An encrypted item, an
    // overlay's and a package's items need nothing of their archive once
    // opened.
    std::vector<const TArchive*> clients;
    if (dynamic_cast<TZipArchive*>(source.get()) || dynamic_cast<TPadArchive*>(source.get()))
        clients.push_back(source.get());
    manager.MountArchive(prefix, std::make_unique<TZipArchive>(context.Logger(), true, std::move(opened)),
                         std::move(clients));
    // Logged once the mount is in place: a script that the logging callback
    // runs on this line sees, and saves, the zip as the mount holds it.
    context.Logger()->PrintLn(u"creating zip archive: " + srcFileName);
    return CRSuccess;
}

// A zip's held items are saved first, so that a failed save fails the
// command of a context whose changes it loses (another context's stay held
// for it), and a zip inside another archive is written back into it. A
// script run from the logging callback of the zip's own save cannot
// unmount it: the save is under way.
TCommandResult AlUnmount(TCommandContext& context, const std::u16string&)
{
    const std::u16string prefix = Param(context, 0);
    TArchiveManager& manager = Manager(context);
    const std::shared_ptr<TArchive> archive = manager.HeldArchive(prefix);
    if (auto* zip = dynamic_cast<TZipArchive*>(archive.get())) {
        zip->Save();
        FlushWriteBack(*zip->Stream());
    }
    manager.UnmountArchive(prefix);
    return CRSuccess;
}

} // namespace kestrun::tool
