#pragma once
// The packed-stream commands ("ps ..."): a writer that builds a zip file
// entry by entry and a reader that takes entries out of one. Both belong to
// the library, shared by all script contexts; each holds at most one zip.

#include "interpreter/CommandNode.h"

namespace kestrun {

class TPackedStreamCommands : public TAbstractCommandClass {
public:
    // Lets the open zip files go.
    ~TPackedStreamCommands() override;
    TCommandTable Table() const override;
};

} // namespace kestrun
