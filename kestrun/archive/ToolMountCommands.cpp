// The archive-layer mounts of the encrypted archive and of a pad's file
// system. Both hand the new archive to the archive manager, which frees it
// on "al, unmount"; the encrypted archive names its client there, so the
// client cannot be unmounted under it.

#include "archive/CryptedArchive.h"
#include "archive/PadArchive.h"
#include "archive/ToolHandlers.h"

#include "interpreter/CommandContext.h"
#include "interpreter/CommandProcessor.h"
#include "padcom/PadComManager.h"
#include "tools/Aes256CryptStream.h"
#include "tools/ArchiveManager.h"

namespace kestrun {

namespace {

TArchiveManager& ArchiveManager()
{
    return *TCommandProcessor::Instance().GetArchiveManager();
}

std::u16string Text(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

} // namespace

// A key from a pass phrase, for an archive whose client holds encrypted items.
void MountCryptedArchive(TCommandContext& context, const std::u16string& prefix, const std::u16string& srcPrefix,
                         TSmartPointer<TCryptKey> key, TSmartPointer<TCryptFactory> factory)
{
    TArchiveManager& manager = ArchiveManager();
    TArchive* client = manager.GetArchive(srcPrefix);
    auto archive = std::make_unique<TCryptedArchive>(context.Logger(), true, std::move(key), std::move(factory),
                                                     true, client);
    manager.MountArchive(prefix, std::move(archive), {client});
}

namespace tool {

TCommandResult MountCryptedArchiveCommand(TCommandContext& context, const std::u16string&)
{
    const std::u16string algorithm = Text(context, 0);
    const std::u16string prefix = Text(context, 1);
    const std::u16string srcPrefix = Text(context, 2);
    const std::u16string keyString = Text(context, 3);
    if (algorithm != u"aes256") throw Exception(u"Algorythm not supported: " + algorithm);
    auto factory = MakeSmart<TAes256CryptFactory>();
    TSmartPointer<TCryptKey> publicKey;
    TSmartPointer<TCryptKey> privateKey;
    factory->CreateCryptKey(keyString, publicKey, privateKey);
    MountCryptedArchive(context, prefix, srcPrefix, privateKey, factory);
    return CRSuccess;
}

// "al mount pad $padId $prefix" and the form with "$adminkey".
TCommandResult MountPadCommand(TCommandContext& context, const std::u16string&)
{
    const auto padId = static_cast<std::int32_t>(context.ReadVariableStack(0)->GetValueAsCardinal());
    const std::u16string prefix = Text(context, 1);
    const std::u16string adminKey = context.VariableStackSize() > 2 ? Text(context, 2) : std::u16string();
    TPadComPtr padCom = context.ReadPadComManager()->ReadIndexedSignPad(padId)->PadCom();
    ArchiveManager().MountArchive(prefix, std::make_unique<TPadArchive>(context.Logger(), adminKey, padCom));
    return CRSuccess;
}

} // namespace tool
} // namespace kestrun
