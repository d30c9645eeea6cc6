#pragma once
// The pad command set: every script command that begins with "pad". Its
// commands work on the context's default pad or on a pad given by its index
// in the pad manager's list.
//
// Failures, by kind of command: a command over one pad-object method that
// answers a pad result logs "<prefix> failed: res = <result text>" and
// returns 1, and the script goes on; a component command raises Exception
// (see padcom/ComponentRequest.h), which ends the script; the raw report commands
// log a plain line and return 1.
//
// The registration table (PadCommands.cpp) holds the rows in the set's fixed
// order; the handlers live in the Pad<Family>Commands.cpp files behind
// PadHandlers.h.

#include "interpreter/CommandNode.h"
#include "pad_commands/PadSetFields.h"

#include <memory>

namespace kestrun {

class TPadCommands : public TAbstractCommandClass {
public:
    TPadCommands();
    ~TPadCommands() override;

    // Every row of the set in its order.
    TCommandTable Table() const override;

    // The fields of the set that exists now (the newest, when a test makes
    // more than one). Raises Exception when no pad command set exists.
    static std::shared_ptr<TPadSetFields> Fields();

private:
    std::shared_ptr<TPadSetFields> m_fields;
};

// At the library's stop, before the changes held for files are saved: the
// files that pad commands keep open from one command to another (the file
// of a signature taking, the files presented to the pads as HID streams)
// are written back and let go. No script is there to fail: each failure is
// logged on `logger` (when given) as "ERROR: writing back ... failed: ...".
// Call it outside every lock.
void LetGoKeptStreams(TLogger* logger);

} // namespace kestrun
