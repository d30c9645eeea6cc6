#include "interpreter/CryptStreamCommands.h"

#include "base/ByteTools.h"
#include "base/HeldFileChanges.h"
#include "base/ReplacingFileStream.h"
#include "base/SameFile.h"
#include "base/Stream.h"
#include "crypto/Aes256CryptStream.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"

#include <algorithm>
#include <functional>

namespace kestrun {

namespace {

enum class TDirection { Encrypt, Decrypt };

std::u16string TextParameter(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

// Scripts written for Windows separate folders with "\".
std::u16string FileName(std::u16string name)
{
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return name;
}

// Host files, with the changes held for them saved first.
TSmartPointer<TStream> OpenSource(const std::u16string& name)
{
    return MakeSmart<TFileStream>(HostFileAccess(name), TFileMode::fmOpenRead);
}

// The destination is written whole beside its place and put there only
// when every byte is written, so a failure (a full disk, a read error of the
// source) leaves an existing destination as it was. The source itself is
// refused as destination.
TSmartPointer<TReplacingFileStream> CreateDestination(const std::u16string& name, const std::u16string& sourceName)
{
    if (SameExistingFile(sourceName, name)) {
        throw EFCreateError(u"Cannot create file \"" + name + u"\". It is the source file");
    }
    return TSmartPointer<TReplacingFileStream>(new TReplacingFileStream(HostFileAccess(name)));
}

TSmartPointer<TCryptKey> PassPhraseKey(const std::u16string& phrase)
{
    TSmartPointer<TCryptKey> publicKey, privateKey;
    TAes256CryptFactory().CreateCryptKey(phrase, publicKey, privateKey);
    return privateKey;
}

TSmartPointer<TStream> CryptStreamOn(TDirection direction, TSmartPointer<TStream> stream, TSmartPointer<TCryptKey> key)
{
    TAes256CryptFactory factory;
    if (direction == TDirection::Encrypt) return factory.CreateEncryptionStream(std::move(stream), std::move(key));
    return factory.CreateDecryptionStream(std::move(stream), std::move(key));
}

// A stop request ends the copy between two portions; the destination,
// never committed, keeps what it held, and the command fails.
std::function<bool()> StopRequest(TCommandContext& context)
{
    return [&context] { return context.Terminating(); };
}

TCommandResult Terminated(TCommandContext& context)
{
    context.Logger()->PrintLn(u"cs file: terminated");
    return CRFailure;
}

// "cs enc|dec file": the source is read through the crypt stream.
TCommandResult CryptFileByReading(TCommandContext& context, TDirection direction)
{
    const std::u16string src = FileName(TextParameter(context, 0));
    const std::u16string dst = FileName(TextParameter(context, 1));
    const std::u16string phrase = TextParameter(context, 2);
    const auto crypt = CryptStreamOn(direction, OpenSource(src), PassPhraseKey(phrase));
    const auto target = CreateDestination(dst, src);
    if (!target->CopyFromStoppable(*crypt, 0, StopRequest(context))) return Terminated(context);
    target->Commit();
    return CRSuccess;
}

// "cs enc2|dec2 file": the source is copied into the crypt stream on the
// destination. The source is opened first, so a missing source leaves an
// existing destination alone.
TCommandResult CryptFileByWriting(TCommandContext& context, TDirection direction)
{
    const std::u16string src = FileName(TextParameter(context, 0));
    const std::u16string dst = FileName(TextParameter(context, 1));
    const std::u16string phrase = TextParameter(context, 2);
    const auto source = OpenSource(src);
    const auto target = CreateDestination(dst, src);
    const auto crypt = CryptStreamOn(direction, TSmartPointer<TStream>(target), PassPhraseKey(phrase));
    if (!crypt->CopyFromStoppable(*source, 0, StopRequest(context))) return Terminated(context);
    target->Commit();
    return CRSuccess;
}

// "cs enc|dec test": key, data and initial vector as hex; the key bytes are
// used as they are (16, 24 or 32 bytes), an empty initial vector is derived
// from the key.
TCommandResult CryptTest(TCommandContext& context, TDirection direction)
{
    const TBytes initVector = HexToBytes(TextParameter(context, 0));
    const TBytes data = HexToBytes(TextParameter(context, 1));
    auto key = MakeSmart<TAes256CryptKey>();
    key->SetKey(HexToBytes(TextParameter(context, 2)));
    auto source = MakeSmart<TMemoryStream>(data);
    std::unique_ptr<TCryptStream> crypt;
    if (direction == TDirection::Encrypt) {
        crypt = std::make_unique<TAes256EncryptionStream>(key, source, initVector);
    } else {
        crypt = std::make_unique<TAes256DecryptionStream>(key, source, initVector);
    }
    TBytes out(data.size());
    const std::int64_t n = out.empty() ? 0 : crypt->Read(out.data(), static_cast<std::int64_t>(out.size()));
    out.resize(static_cast<std::size_t>(n));
    context.WriteLastResult(MakeSimpleVariable(BytesToHexPlain(out)));
    return CRSuccess;
}

TCommandResult EncryptFile(TCommandContext& c, const std::u16string&)
{
    return CryptFileByReading(c, TDirection::Encrypt);
}
TCommandResult EncryptFile2(TCommandContext& c, const std::u16string&)
{
    return CryptFileByWriting(c, TDirection::Encrypt);
}
TCommandResult DecryptFile(TCommandContext& c, const std::u16string&)
{
    return CryptFileByReading(c, TDirection::Decrypt);
}
TCommandResult DecryptFile2(TCommandContext& c, const std::u16string&)
{
    return CryptFileByWriting(c, TDirection::Decrypt);
}
TCommandResult EncryptTest(TCommandContext& c, const std::u16string&)
{
    return CryptTest(c, TDirection::Encrypt);
}
TCommandResult DecryptTest(TCommandContext& c, const std::u16string&)
{
    return CryptTest(c, TDirection::Decrypt);
}

// clang-format off
const TCommandRow kCommands[] = {
    {u"cs, enc, file, $src, $dst, $key", u"Encrypt $src to $dst using $key.", EncryptFile},
    {u"cs, enc2, file, $src, $dst, $key", u"Encrypt $src to $dst using $key.", EncryptFile2},
    {u"cs, dec, file, $src, $dst, $key", u"Decrypt $src to $dst using $key.", DecryptFile},
    {u"cs, dec2, file, $src, $dst, $key", u"Decrypt $src to $dst using $key.", DecryptFile2},
    {u"cs, enc, test, $iv, $src, $key", u"Interpretes $src and $key as HexValue.", EncryptTest},
    {u"cs, dec, test, $iv, $src, $key", u"Interpretes $src and $key as HexValue.", DecryptTest},
};
// clang-format on

} // namespace

TCommandTable TCryptStreamCommands::Table() const
{
    return kCommands;
}

} // namespace kestrun
