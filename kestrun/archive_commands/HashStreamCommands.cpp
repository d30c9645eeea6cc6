#include "archive_commands/HashStreamCommands.h"

#include "base/ByteTools.h"
#include "base/HeldFileChanges.h"
#include "base/Stream.h"
#include "crypto/HashStream.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"

#include <string>

namespace kestrun {

namespace {

// The file is read from the host's file system, not through the archive. A
// stop request ends the reading between two portions: the command then logs
// "terminated" and fails without a result.
TCommandResult HashFromFile(TCommandContext& context, const std::u16string&)
{
    const std::u16string fileName = context.ReadVariableStack(0)->GetValueAsString();
    TFileStream file(HostFileAccess(fileName, context.Logger().Get()), TFileMode::fmOpenRead);
    TSha256HashStream hash;
    if (!hash.CopyFromStoppable(file, 0, [&context] { return context.Terminating(); })) {
        context.Logger()->PrintLn(u"hs from file: terminated");
        return CRFailure;
    }
    return TextResult(context, BytesToHex(hash.GetHash(), true));
}

// The first n bytes of the text's UTF-16 LE form, n its length: the digest
// that pass-phrase keys and seals use elsewhere.
TCommandResult HashFromString(TCommandContext& context, const std::u16string&)
{
    const TSha256Digest digest = PassPhraseDigest(context.ReadVariableStack(0)->GetValueAsString());
    return TextResult(context, BytesToHex(digest, true));
}

const TCommandRow kCommands[] = {
    {u"hs, from, file, $fileName", u"Creates an sha256 hash from $fileName file.", HashFromFile},
    {u"hs, from, string, $src", u"Creates an sha256 hash from $src.", HashFromString},
};

} // namespace

TCommandTable THashStreamCommands::Table() const
{
    return kCommands;
}

} // namespace kestrun
