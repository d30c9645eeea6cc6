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
#include "padcom/ComponentRequest.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace kestrun::pad {

namespace {

constexpr std::size_t kStateAnswerLength = 14;
constexpr std::size_t kErrorTextAnswerLength = 66;
constexpr std::uint32_t kTestKeyId = 1500;

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Sends a request of `length` payload bytes (byte 0 the message id) filled by
// `fill` and answers the pad's answer, judged as every component answer is.
template <class TFill>
TSspMessage Exchange(TCommandContext& context, std::int32_t componentId, std::uint8_t messageId, std::int32_t length,
                     std::u16string_view name, TFill fill)
{
    const std::u16string prefix = ComponentPrefix(name);
    const TPadComPtr pad = DefaultPad(context);
    TSspMessage message;
    fill(NewComponentRequest(message, length, componentId, messageId));
    ExchangeComponentMessage(*pad, message, prefix);
    return message;
}

// An answer whose payload is not exactly `length` bytes is refused, a longer
// one as well as a shorter one.
void NeedExactly(const TSspMessage& answer, std::size_t length, std::u16string_view name)
{
    NeedExactComponentPayload(answer, length, ComponentPrefix(name));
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
    // The file name goes as its first 20 bytes, zero-filled.
    std::string name = Utf16ToAnsi(TextParam(context, 1));
    if (name.size() > command_container::kFileNameLength) name.resize(command_container::kFileNameLength);
    const auto flags = static_cast<std::uint32_t>(IntParam(context, 2));
    Exchange(context, componentId, command_container::kProcess, 5 + command_container::kFileNameLength,
             u"CcProcessCommandContainer", [&](std::uint8_t* payload) {
                 for (int i = 0; i < 4; ++i)
                     payload[1 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
                 std::copy(name.begin(), name.end(), payload + 5);
             });
    return CRSuccess;
}

TCommandResult CcGetState(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const TSspMessage answer =
        Exchange(context, componentId, command_container::kGetState, 1, u"CcGetState", [](std::uint8_t*) {});
    NeedExactly(answer, kStateAnswerLength, u"CcGetState");
    const std::uint32_t state = U32At(answer.Payload, 2);
    return StructResult(context,
                        {
                            {u"State", Number(state)},
                            {u"StateTranslated",
                             MakeSimpleVariable(CommandContainerStateToText(static_cast<std::uint8_t>(state & 0xFF)))},
                            {u"ProcessedCommandCount", Number(U32At(answer.Payload, 6))},
                            {u"CurrentCommandId", Number(U32At(answer.Payload, 10))},
                        });
}

TCommandResult CcGetErrorText(TCommandContext& context, THandlerInput)
{
    const std::int32_t componentId = IntParam(context, 0);
    const TSspMessage answer =
        Exchange(context, componentId, command_container::kGetErrorText, 1, u"CcGetErrorText", [](std::uint8_t*) {});
    NeedExactly(answer, kErrorTextAnswerLength, u"CcGetErrorText");
    const auto first = answer.Payload.begin() + 2;
    const auto last = std::find(first, answer.Payload.end(), 0);
    return TextResult(context, AnsiToUtf16(std::string(first, last)));
}

} // namespace kestrun::pad
