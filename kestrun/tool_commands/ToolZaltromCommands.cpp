// "zaltrom create": makes a pad's identity data file through the
// identity-data library, loaded for this one command and unloaded on every
// path.

#include "tool_commands/ToolHandlers.h"

#include "base/Logger.h"
#include "base/Text.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"
#include "tool_commands/Zaltrom.h"

#include <algorithm>
#include <filesystem>

namespace kestrun::tool {

namespace {

// The library is looked up by this name through the loader's search order.
constexpr char16_t kZaltromLibrary[] = u"libzaltrom.so";

// A script's name as a full path against the process's current folder,
// with "." and ".." resolved; "\" separates folders as "/" does.
std::u16string ExpandFileName(std::u16string name)
{
    std::replace(name.begin(), name.end(), u'\\', u'/');
    const std::filesystem::path path(ToOsPath(name));
    return Utf8ToUtf16(std::filesystem::absolute(path).lexically_normal().string());
}

} // namespace

TCommandResult ZaltromCreate(TCommandContext& context, const std::u16string&)
{
    const std::u16string workingDirectory = ExpandFileName(context.ReadVariableStack(0)->GetValueAsString());
    const std::u16string padPrivateKeyPem = ExpandFileName(context.ReadVariableStack(1)->GetValueAsString());
    const std::u16string padPublicKeyDer = ExpandFileName(context.ReadVariableStack(2)->GetValueAsString());
    const std::u16string notaryInfo200ByteTxt = ExpandFileName(context.ReadVariableStack(3)->GetValueAsString());
    const std::u16string notaryPublicKeyDer = ExpandFileName(context.ReadVariableStack(4)->GetValueAsString());
    const std::u16string folder = workingDirectory.ends_with(u'/') ? workingDirectory : workingDirectory + u"/";
    const std::u16string dataFile = folder + u"zaltrom.dat";

    TLogger& log = *context.Logger();
    log.PrintLn(u"creating: " + dataFile);
    log.PrintLn(u"  padPrivateKeyPem:     " + padPrivateKeyPem);
    log.PrintLn(u"  padPublicKeyDer:      " + padPublicKeyDer);
    log.PrintLn(u"  notaryInfo200ByteTxt: " + notaryInfo200ByteTxt);
    log.PrintLn(u"  notaryPublicKeyDer:   " + notaryPublicKeyDer);
    {
        TZaltrom zaltrom(nullptr, workingDirectory, kZaltromLibrary);
        zaltrom.InitLog(folder + u"zaltrom.log");
        zaltrom.CreateZaltromDat(padPrivateKeyPem, padPublicKeyDer, notaryInfo200ByteTxt, notaryPublicKeyDer);
    }
    log.PrintLn(u"  done");
    return TextResult(context, dataFile);
}

} // namespace kestrun::tool
