/*
 * Builds the full list of command sets, each a new object owned by the returned vector.
 * CreateNamedCommandSets fixes the order and the short names; CreateCommandSets takes its list and
 * drops the names, so a set added to the first function reaches the command processor without a
 * second entry.
 */
#include "library/CommandSets.h"

#include "archive_commands/FirmwareUpdaterCommands.h"
#include "archive_commands/FwCreatorCommands.h"
#include "archive_commands/HashStreamCommands.h"
#include "archive_commands/PackedStreamCommands.h"
#include "dialog_commands/DriverCommands.h"
#include "image_commands/KivHandlerCommands.h"
#include "interpreter/CryptStreamCommands.h"
#include "interpreter/HeapCommands.h"
#include "interpreter/ScriptProcessorCommands.h"
#include "pad_commands/PadComManagerCommands.h"
#include "pad_commands/PadCommands.h"
#include "tool_commands/TestCommands.h"
#include "tool_commands/ToolCommands.h"

namespace kestrun {

std::vector<TNamedCommandSet> CreateNamedCommandSets()
{
    // Filled by push_back and not from a braced list, because an initializer list would have to
    // copy its elements and a unique_ptr can't be copied.
    std::vector<TNamedCommandSet> sets;
    sets.push_back({"crypt-stream", std::make_unique<TCryptStreamCommands>()});
    sets.push_back({"firmware-resource", std::make_unique<TFirmwareUpdaterCommands>()});
    sets.push_back({"firmware-creator", std::make_unique<TFwCreatorCommands>()});
    sets.push_back({"hash-stream", std::make_unique<THashStreamCommands>()});
    sets.push_back({"heap", std::make_unique<THeapCommands>()});
    sets.push_back({"packed-stream", std::make_unique<TPackedStreamCommands>()});
    sets.push_back({"pad-manager", std::make_unique<TPadComManagerCommands>()});
    sets.push_back({"pad", std::make_unique<TPadCommands>()});
    sets.push_back({"script-processor", std::make_unique<TScriptProcessorCommands>()});
    sets.push_back({"test", std::make_unique<TTestCommands>()});
    sets.push_back({"tool", std::make_unique<TToolCommands>()});
    sets.push_back({"driver", std::make_unique<TDriverCommands>()});
    sets.push_back({"image-handler", std::make_unique<TKivHandlerCommands>()});
    return sets;
}

TCommandSets CreateCommandSets()
{
    TCommandSets sets;
    // The temporary vector lives until the loop ends, so its sets can be moved out one by one;
    // their order is kept.
    for (TNamedCommandSet& named : CreateNamedCommandSets())
        sets.push_back(std::move(named.set));
    return sets;
}

} // namespace kestrun
