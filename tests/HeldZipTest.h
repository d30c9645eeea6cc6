#pragma once
// What the end-to-end tests of held zip changes share: "NEW" as a stream
// for writes into a mount, and a logging callback that hands the test each
// line it logs, so that a test can answer a line by calling back in.

#include "ScriptTable.h"

#include <functional>
#include <string>

namespace e2e {

// "NEW" as a stream, for writes into a mount.
inline const std::string kNew = "(stream from byte string \"4E4557\")";

// What the logging callback does, besides capturing the line: the test's
// answer, given every line except those logged while an answer of the same
// thread runs (the lines of the scripts the answer runs).
inline std::function<void(const std::string&)> g_answer;
inline thread_local bool t_answering = false;

inline void AnswerLine(const char16_t* text)
{
    TLogCapture::Callback(text);
    if (t_answering || !g_answer) return;
    t_answering = true;
    g_answer(Utf8(text));
    t_answering = false;
}

} // namespace e2e
