#pragma once
// The crypt-stream commands ("cs ..."): encrypt and decrypt files and streams.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TCryptStreamCommands : public TAbstractCommandClass {
public:
    void Initialize() override;
};

} // namespace kestrun
