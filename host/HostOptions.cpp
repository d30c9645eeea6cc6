/*
 * Turns the argument list of kestrun-run into options or a single reason for refusal, and holds
 * the usage and help texts. Parse walks the arguments once from left to right and stops at the
 * first one it cannot accept. Values that may end up inside a script line pass through the two
 * text checks while they are being parsed, so a bad one is refused along with the option that
 * carried it. Nothing here prints, exits or opens a file.
 */
#include "HostOptions.h"

#include "HostText.h"

namespace host_options {

namespace {

// One line per option, in the order --help shows them.
const char* const kOptionLines[] = {
    "  --print VAR        after the run, print VAR=value; a struct or array one line per member (repeatable)",
    "  --set NAME=VALUE   create the simple variable NAME (letters, digits, _) before the run (repeatable)",
    "  --context NAME     run in the script context NAME, created first when it does not exist",
    "  --log FILE         write the library's log to FILE",
    "  --verbose          write the library's log to standard error",
    "  --quiet            do not show the text of print commands, nor the answers of ls, ?, help, pt and lists",
    "  --keep-temp        keep the run's folder tempFolder, and name it on standard error",
    "  --help             show this help and exit",
};

} // namespace

std::string Usage()
{
    return "usage: kestrun-run [OPTION]... FILE|-\n"
           "Try 'kestrun-run --help' for the options.\n";
}

std::string Help()
{
    std::string text = "usage: kestrun-run [OPTION]... FILE|-\n"
                       "Runs the script FILE (- reads it from standard input) with libkestrun.so.\n"
                       "Standard output shows the text of each print command, the answers of ls, ?,\n"
                       "help and pt and the lists of al list, ps writer list, ps reader list, pad com\n"
                       "enumerate and pad fs dir, then the --print values;\n"
                       "a failure ends with one line on standard error.\n"
                       "The script finds its own folder in the variable scriptFolder (the working folder\n"
                       "for -) and a fresh folder in tempFolder, removed after the run.\n"
                       "\n"
                       "Options:\n";
    // The table's entries carry their own indent but no line end, which is added here.
    for (const char* line : kOptionLines)
        text += std::string(line) + "\n";
    text += "\n"
            "Ctrl-C (SIGINT), SIGTERM or SIGHUP (the terminal closed) stops the script at its\n"
            "next command, and ends a write to an output that nobody reads (then \"write\n"
            "error: Interrupted system call\"); the script's writes are saved and tempFolder\n"
            "removed. A second one ends at once: tempFolder is removed, and what the script\n"
            "held for a mounted zip and had not saved yet is lost.\n"
            "Exit status: 0 after a run without failure, 1 when the script raised an exception,\n"
            "ended on a command that matched nothing, or a --print variable could not be read,\n"
            "2 for a usage or loading problem, 130 after SIGINT, 143 after SIGTERM, 129 after\n"
            "SIGHUP.\n";
    return text;
}

bool IsPlainVariableName(const std::u16string& name)
{
    // A digit is refused only in first place: "_1" and "a1" pass, "1a" does not. Letters are the
    // ASCII ones, so an accented letter fails the loop below.
    if (name.empty() || (name[0] >= u'0' && name[0] <= u'9')) return false;
    for (const char16_t c : name) {
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!letter && !(c >= u'0' && c <= u'9') && c != u'_') return false;
    }
    return true;
}

std::string UnquotableReason(const std::u16string& text)
{
    // The first offending character decides the reason, so a;" is reported for its ";". Empty text
    // has none and passes.
    for (const char16_t c : text) {
        if (c == u'"') return "it holds a double quote";
        if (c == u';') return "it holds a \";\"";
        if (c == u'\r' || c == u'\n') return "it holds a line break";
        if (c == u'\0') return "it holds a NUL character";
    }
    return {};
}

TParsed Parse(int argc, char** argv)
{
    TParsed parsed;
    TOptions options;
    bool haveFile = false;
    // Returns a copy of parsed whose options are still unset, since they are moved in only at the
    // very end. A caller can therefore tell refusal from success by options alone.
    const auto fail = [&](std::string reason) {
        parsed.error = std::move(reason);
        return parsed;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takesValue = arg == "--context" || arg == "--print" || arg == "--set" || arg == "--log";
        if (takesValue) {
            if (i + 1 >= argc) return fail(arg + " needs a value");
            // The next argument is consumed whatever it looks like: "--print --quiet" asks for a
            // variable named "--quiet" and does not turn quiet on.
            const std::string raw = argv[++i];
            if (arg == "--log") {
                // An empty name would read as "no log" later. The bytes are kept undecoded, so a
                // file name need not be valid UTF-8.
                if (raw.empty()) return fail("--log needs a file name");
                options.logFile = raw;
                continue;
            }
            const auto value = host_text::FromUtf8(raw);
            if (!value) return fail(arg + " " + raw + ": not valid UTF-8");
            if (arg == "--context") {
                if (const std::string why = UnquotableReason(*value); !why.empty())
                    return fail("--context " + raw + ": " + why);
                // A repeated --context replaces the earlier one, whereas --print and --set
                // accumulate in order.
                options.context = *value;
            } else if (arg == "--print") {
                options.print.push_back(*value);
            } else {
                // Only the first "=" splits: "a=b=c" sets a to "b=c". "a=" gives an empty text,
                // which is allowed, while "=b" fails the name check.
                const auto equals = value->find(u'=');
                if (equals == std::u16string::npos) return fail("--set " + raw + ": NAME=VALUE expected");
                std::u16string name = value->substr(0, equals);
                std::u16string text = value->substr(equals + 1);
                if (!IsPlainVariableName(name)) return fail("--set " + raw + ": the name is not letters, digits and _");
                if (const std::string why = UnquotableReason(text); !why.empty())
                    return fail("--set " + raw + ": the value cannot be set, " + why);
                options.set.emplace_back(std::move(name), std::move(text));
            }
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--keep-temp") {
            options.keepTemp = true;
        } else if (arg == "--help") {
            // Parsing goes on after --help, so a bad argument behind it is still refused.
            options.help = true;
        } else if (!haveFile && (arg == "-" || !arg.starts_with("-"))) {
            // The separate flag is needed because an empty argument also counts as the script and
            // leaves file empty.
            options.file = arg;
            haveFile = true;
        } else if (haveFile && (arg == "-" || !arg.starts_with("-"))) {
            return fail("one script only: " + arg);
        } else {
            // Left over are arguments that start with "-" but match no option, including the
            // joined form "--log=FILE", because values must be separate arguments.
            return fail("unknown option " + arg);
        }
    }
    if (!haveFile && !options.help) return fail("no script given");
    parsed.options = std::move(options);
    return parsed;
}

} // namespace host_options
