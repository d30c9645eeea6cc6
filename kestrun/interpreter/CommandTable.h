#pragma once
// The registration table of a command set, and the result writers that the
// handlers of every set share.
//
// A command set keeps all its commands in one array of rows at the bottom of
// its file, handlers above it, in the order the commands enter the tree. A
// row whose handler is null keeps its place in the table but stays out of
// the tree until its handler exists.

#include "interpreter/CommandNode.h"
#include "interpreter/CommandVariable.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrun {

class TCommandContext;

// A handler as a plain function: the command context and the input left
// after the words that led to it.
using TCommandHandler = TCommandResult (*)(TCommandContext&, const std::u16string&);

struct TCommandRow {
    const char16_t* syntax;
    const char16_t* help;
    TCommandHandler handler;
    // The handler takes the rest of the line as its text (see
    // TAbstractCommandClass::RegisterTextCommand).
    bool takesText = false;
};

// ---- result writers ----

// Writes `value` as the command's "result"; success.
TCommandResult Result(TCommandContext& context, TCommandVariablePtr value);
// A simple value holding the text.
TCommandResult TextResult(TCommandContext& context, std::u16string text);
// A simple value holding the decimal number.
TCommandResult IntResult(TCommandContext& context, std::int64_t value);
// A simple value holding -1 for true, 0 for false (the script's Booleans).
TCommandResult BoolResult(TCommandContext& context, bool value);
// A stream value holding the bytes, positioned at 0; bytes handed over with
// std::move are held without a copy.
TCommandResult StreamResult(TCommandContext& context, std::vector<std::uint8_t> bytes);

} // namespace kestrun
