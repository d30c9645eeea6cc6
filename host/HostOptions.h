#pragma once
// The command line of kestrun-run: the options, their one-line help and the
// checks that keep a value out of a script line it could break.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host_options {

struct TOptions {
    std::u16string context;                                     // --context, "" the default context
    std::vector<std::u16string> print;                          // --print, in order
    std::vector<std::pair<std::u16string, std::u16string>> set; // --set NAME=VALUE, in order
    std::string logFile;                                        // --log, "" for none
    bool verbose = false;
    bool quiet = false;
    bool keepTemp = false;
    bool help = false;
    std::string file; // the script, "-" for standard input
};

// The parsed command line, or the reason it is refused.
struct TParsed {
    std::optional<TOptions> options;
    std::string error;
};

TParsed Parse(int argc, char** argv);

// "usage: kestrun-run [OPTION]... FILE|-" and the line that points to --help.
std::string Usage();
// The usage, every option with one line each, and the exit codes.
std::string Help();

// Why `text` cannot stand between double quotes in a script line (a double
// quote ends the text, ";" ends the command, a line break the line), or ""
// when it can.
std::string UnquotableReason(const std::u16string& text);

// Whether `name` is a plain variable name: a letter or "_", then letters,
// digits and "_".
bool IsPlainVariableName(const std::u16string& name);

} // namespace host_options
