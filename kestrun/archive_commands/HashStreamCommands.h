#pragma once
// The hash-stream commands ("hs ..."): the SHA-256 of a file of the host's
// file system or of a text, as 32 upper-case hex pairs separated by blanks.

#include "interpreter/CommandNode.h"

namespace kestrun {

class THashStreamCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override;
};

} // namespace kestrun
