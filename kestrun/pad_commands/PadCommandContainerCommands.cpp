// The pad commands of the command-container component: start processing a
// container file of the pad's file system, read the processing state and the
// last error text; and a fixed test container file written on the host.

#include "archive/Archive.h"
#include "archive/CommandContainer.h"
#include "archive/WriteBackStream.h"
#include "base/Exceptions.h"
#include "base/MyTools.h"
#include "base/Text.h"
#include "crypto/PadCryptoStream.h"
#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"
#include "padcom/CommandContainerComponent.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace kestrun::pad {

namespace {

constexpr std::uint32_t kTestKeyId = 1500;

TCommandContainerComponent CommandContainer(TCommandContext& context, std::int32_t componentId)
{
    return TCommandContainerComponent(DefaultPad(context), componentId, context.Logger());
}

// The key of the test container; built here and used by nothing else.
std::vector<std::uint8_t> TestKey()
{
    std::vector<std::uint8_t> key(cc::kDecryptKeySize);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(0x5A + 29 * i);
    return key;
}

} // namespace

TCommandResult CcCreateTestHidStream(TCommandContext& context, THandlerInput)
{
    const std::u16string fileName = TextParam(context, 0);
    if (!context.Archive()) throw EArchiveException(u"the context has no archive");
    const TSmartPointer<TStream> file = context.Archive()->CreateItem(fileName);

    // The decrypt header in plain: key id 1500, no flags, no sub-command.
    cc::TContainerBuilder decrypt(cc::CmdDecryptUpdateCommands, cc::kDecryptHeaderSize);
    decrypt.U32(48, kTestKeyId);
    const TSmartPointer<TStream> header = decrypt.Finish();
    file->CopyFrom(*header, header->Size());

    // A notary public key container whose key begins with "Hello", encrypted.
    std::vector<std::uint8_t> notaryKey(cc::kNotaryPublicKeySize, 0);
    const std::string hello = "Hello";
    std::copy(hello.begin(), hello.end(), notaryKey.begin());
    TMemoryStream keyStream(notaryKey);
    const TSmartPointer<TStream> notary = cc::BuildNotaryPublicKey(keyStream);
    {
        TPadCryptoStream crypt(file, TestKey(), cc::kDecryptKeySize, true);
        crypt.CopyFrom(*notary, notary->Size());
        crypt.Close();
    }
    FlushWriteBack(*file);
    return CRSuccess;
}

TCommandResult CcProcessCommandContainer(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const std::u16string fileName = TextParam(context, 1);
    const auto flags = static_cast<std::uint32_t>(IntParam(context, 2));
    CommandContainer(context, componentId).Process(flags, fileName);
    return CRSuccess;
}

TCommandResult CcGetState(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const TCommandContainerStatus state = CommandContainer(context, componentId).GetState();
    return StructResult(context, {
                                     {u"State", Number(state.state)},
                                     {u"StateTranslated", MakeSimpleVariable(CommandContainerStateToText(
                                                              static_cast<std::uint8_t>(state.state & 0xFF)))},
                                     {u"ProcessedCommandCount", Number(state.processedCommandCount)},
                                     {u"CurrentCommandId", Number(state.currentCommandId)},
                                 });
}

TCommandResult CcGetErrorText(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    return TextResult(context, CommandContainer(context, componentId).GetErrorText());
}

} // namespace kestrun::pad
