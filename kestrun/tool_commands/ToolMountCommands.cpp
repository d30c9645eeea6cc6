// The archive-layer mounts of the encrypted archive, of a pad's file system
// and of the converting overlays. Each hands the new archive to the archive
// manager, which frees it on "al, unmount"; the encrypted archive and the
// overlays name their client there, so the client cannot be unmounted under
// them.

#include "archive/CryptedArchive.h"
#include "archive/OverlayArchive.h"
#include "archive/PadArchive.h"
#include "tool_commands/ToolHandlers.h"

#include "archive/ArchiveManager.h"
#include "crypto/Aes256CryptStream.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandProcessor.h"
#include "padcom/PadComManager.h"

#include "ShownText.h"

namespace kestrun {

namespace {

std::u16string Text(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

// Creates the overlay over the archive under srcPrefix and mounts it under
// prefix with its client named, so the client stays mounted under it.
template <typename TOverlay, typename... Args>
void MountOverlay(TCommandContext& context, const std::u16string& prefix, const std::u16string& srcPrefix,
                  Args&&... args)
{
    TArchiveManager& manager = ArchiveManager();
    TArchive* client = manager.GetArchive(srcPrefix);
    auto overlay = std::make_unique<TOverlay>(context.Logger(), std::forward<Args>(args)..., true, client);
    manager.MountArchive(prefix, std::move(overlay), {client});
}

} // namespace

// A key from a pass phrase, for an archive whose client holds encrypted items.
namespace tool {

TCommandResult MountCryptedArchive(TCommandContext& context, const std::u16string&)
{
    const std::u16string algorithm = Text(context, 0);
    const std::u16string prefix = Text(context, 1);
    const std::u16string srcPrefix = Text(context, 2);
    const std::u16string keyString = Text(context, 3);
    if (algorithm != u"aes256") throw Exception(u"Algorythm not supported: " + shown_text::Shown(algorithm));
    auto factory = MakeSmart<TAes256CryptFactory>();
    TSmartPointer<TCryptKey> publicKey;
    TSmartPointer<TCryptKey> privateKey;
    factory->CreateCryptKey(keyString, publicKey, privateKey);
    kestrun::MountCryptedArchive(ArchiveManager(), context.Logger(), prefix, srcPrefix, privateKey, factory);
    return CRSuccess;
}

// "al mount pad $padId $prefix" and the form with "$adminkey".
TCommandResult MountPad(TCommandContext& context, const std::u16string&)
{
    const auto padId = static_cast<std::int32_t>(context.ReadVariableStack(0)->GetValueAsCardinal());
    const std::u16string prefix = Text(context, 1);
    const std::u16string adminKey = context.VariableStackSize() > 2 ? Text(context, 2) : std::u16string();
    TPadComPtr padCom = TPadComManager::Instance()->ReadIndexedSignPad(padId)->PadCom();
    ArchiveManager().MountArchive(prefix, std::make_unique<TPadArchive>(context.Logger(), adminKey, padCom));
    return CRSuccess;
}

// "al mount kiv overlay $prefix $srcPrefix $kivType" and the form with
// "$kivTransparent".
TCommandResult MountKivOverlay(TCommandContext& context, const std::u16string&)
{
    const std::u16string prefix = Text(context, 0);
    const std::u16string srcPrefix = Text(context, 1);
    const std::u16string typeText = Text(context, 2);
    const bool transparent = context.VariableStackSize() > 3 && context.ReadVariableStack(3)->GetValueAsBoolean();
    context.Logger()->PrintLn(u"creating kiv [type: " + typeText + u" transparent: " + (transparent ? u"-1" : u"0") +
                              u"] archive overlay for " + srcPrefix);
    ArchiveManager().GetArchive(srcPrefix);
    const TKivType kivType = StrToKivType(typeText);
    if (kivType == KT_UNKNOWN) throw Exception(u"kivType " + shown_text::Shown(typeText) + u" is unknown!");
    MountOverlay<TKivArchive>(context, prefix, srcPrefix, transparent, kivType);
    return CRSuccess;
}

TCommandResult MountPngOverlay(TCommandContext& context, const std::u16string&)
{
    const std::u16string prefix = Text(context, 0);
    const std::u16string srcPrefix = Text(context, 1);
    context.Logger()->PrintLn(u"creating png archive overlay for " + srcPrefix);
    MountOverlay<TPngArchive>(context, prefix, srcPrefix);
    return CRSuccess;
}

TCommandResult MountPngBlendOverlay(TCommandContext& context, const std::u16string&)
{
    const std::u16string prefix = Text(context, 0);
    const std::u16string srcPrefix = Text(context, 1);
    const std::u16string background = Text(context, 2);
    context.Logger()->PrintLn(u"creating png blend archive overlay for " + srcPrefix);
    MountOverlay<TPngBlendArchive>(context, prefix, srcPrefix, background);
    return CRSuccess;
}

// The colour's arguments come as A, R, G, B.
TCommandResult MountPngColorBlendOverlay(TCommandContext& context, const std::u16string&)
{
    const std::u16string prefix = Text(context, 0);
    const std::u16string srcPrefix = Text(context, 1);
    const std::uint8_t a = context.ReadVariableStack(2)->GetValueAsByte();
    const std::uint8_t r = context.ReadVariableStack(3)->GetValueAsByte();
    const std::uint8_t g = context.ReadVariableStack(4)->GetValueAsByte();
    const std::uint8_t b = context.ReadVariableStack(5)->GetValueAsByte();
    context.Logger()->PrintLn(u"creating png color blend archive overlay for " + srcPrefix);
    MountOverlay<TPngColorBlendArchive>(context, prefix, srcPrefix, MakeKivColor(r, g, b, a));
    return CRSuccess;
}

TCommandResult MountCompilerOverlay(TCommandContext& context, const std::u16string&)
{
    const std::u16string prefix = Text(context, 0);
    const std::u16string srcPrefix = Text(context, 1);
    context.Logger()->PrintLn(u"creating compiler archive " + prefix + u" overlay for " + srcPrefix);
    MountOverlay<TJxUiCompilerArchive>(context, prefix, srcPrefix);
    return CRSuccess;
}

} // namespace tool
} // namespace kestrun
