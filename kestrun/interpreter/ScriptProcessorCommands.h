#pragma once
// The flow commands: functions, "while" loops, "if"/"else"/"fi" blocks,
// leaving bodies, calling functions, running further script files, comments
// and ending a script. They steer the script processor that runs the current
// script, which they find through the command context.

#include "base/Exceptions.h"
#include "interpreter/CommandNode.h"

namespace kestrun {

// A flow command ran where no script runs: "no script loaded".
KESTRUN_DECLARE_EXCEPTION(ENoScriptProcessorException, Exception);

class TScriptProcessorCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
