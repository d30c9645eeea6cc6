// A host's logging callback may run a script while a command of another
// script is in flight (in the same context or another), and that script may
// close, delete, unmount, reset or reassign what the command works on. Each
// case runs in a child process (e2e_child_host "nested-from-callback", built
// with the same sanitizers), so that a use of a freed object, a crash or a
// hang fails its case alone: the callback runs the nested script at the first
// log line of the outer command that holds the trigger (or at each of them),
// and the case checks what the nested script and the outer command returned
// and what the scripts find afterwards. What a command uses stays whole until
// it ends, or the nested close is refused aloud.

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace e2e {
namespace {

struct TNestedCase {
    const char* name;
    const char* context; // the outer script's context ("": the default)
    const char* setup;   // run before, in the default context
    const char* outer;
    const char* trigger; // a text of the log line that runs the nested script; "": any line
    const char* nested;  // "Deinitialize" calls that export instead
    bool every;          // at each such line, or at the first
    const char* after;   // run afterwards, in the default context
    const char* show;    // variables read at the end, one a line
    const char* nestedOutcome;
    const char* outerOutcome;
    const char* afterOutcome;
    const char* shown; // "NAME=VALUE" lines of `show`
};

std::string Replace(std::string text, const std::string& folder)
{
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size()))
        text.replace(at, 1, folder);
    return text;
}

// The child's report, or what ended it.
std::string RunCase(const TNestedCase& c, const TCaseDirectory& folder)
{
    const std::string base = folder.Path("");
    const std::string caseFile = folder.Path("case.txt");
    std::string text;
    const auto field = [&](const char* name, const std::string& value) {
        text += std::string("--- ") + name + "\n";
        if (!value.empty()) text += Replace(value, base) + "\n";
    };
    field("context", c.context);
    field("setup", c.setup);
    field("outer", c.outer);
    field("trigger", c.trigger);
    field("nested", c.nested);
    field("every", c.every ? "1" : "");
    field("after", c.after);
    field("show", c.show);
    WriteFile(caseFile, text);
    // A bound far beyond the few seconds of a case: a hang kills the child.
    const std::string command = "timeout -s KILL 120 " + std::string(KESTRUN_BIN_DIR) +
                                "/e2e_child_host nested-from-callback '" + caseFile + "' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "(no child)";
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "(the child ended with status " + std::to_string(status) + ")\n";
    return out;
}

std::string Expected(const TNestedCase& c, const std::string& folder)
{
    std::string text = "ok: Initialize\nsetup: ok\nnested: " + std::string(c.nestedOutcome) +
                       "\nruns: " + (c.every ? "many" : "1") + "\nouter: " + c.outerOutcome +
                       "\nafter: " + c.afterOutcome + "\n";
    text += c.shown;
    return Replace(text, folder);
}

const char* const kPadFile = "al mount pad 0 \"p\"\nfs file \"p://a.txt\" write \"hello\"";

// clang-format off
const TNestedCase kCases[] = {
    // A write through a pad mount: the unmount, the pad reset and the
    // reassigned or deleted data leave the write whole.
    {"pad write, unmount", "", kPadFile, "fs file \"p://b.txt\" write \"hello\"", "Writing file", "al unmount \"p\"", false,
     "al mount pad 0 \"q\"\n$stream $r = (fs file \"q://b.txt\" read)", "r",
     "ok", "ok", "ok", "r=hello\n"},
    {"pad write, pad reset", "", kPadFile, "fs file \"p://b.txt\" write \"hello\"", "Writing file", "padComManager reset", false,
     "al mount pad 0 \"q\"\n$stream $r = (fs file \"q://b.txt\" read)", "r",
     "ok", "ok", "ok", "r=hello\n"},
    {"pad write, data reassigned", "", "al mount pad 0 \"p\"\n$stream $s = (stream from byte string \"414243\")",
     "fs file \"p://b.txt\" write $s", "Writing file", "$s = \"zz\"", false,
     "$stream $r = (fs file \"p://b.txt\" read)", "r\ns",
     "ok", "ok", "ok", "r=ABC\ns=zz\n"},
    {"pad write, heap cleared", "", "al mount pad 0 \"p\"\n$stream $s = (stream from byte string \"414243\")",
     "fs file \"p://b.txt\" write $s", "Writing file", "heap clear", false,
     "al mount pad 0 \"q\"\n$stream $r = (fs file \"q://b.txt\" read)", "r",
     "ok", "ok", "ok", "r=ABC\n"},
    {"zip write, unmount", "", "al mount \"zip\" \"z1\" \"@z1.zip\" \"create\"", "fs file \"z1://a.txt\" write \"1\"", "writing", "al unmount \"z1\"", false,
     "", "",
     "ok", "EArchiveException: file not found: z1://a.txt", "ok", ""},
    {"zip on a pad file saved, pad unmount", "", "al mount pad 0 \"p\"\nal mount \"zip\" \"z\" \"p://z.zip\" \"create\"\nfs file \"z://a.txt\" write \"inner\"",
     "al unmount \"z\"", "Writing file", "al unmount \"p\"", false,
     "al mount pad 0 \"q\"\nal mount \"zip\" \"y\" \"q://z.zip\" \"read\"\n$stream $r = (fs file \"y://a.txt\" read)", "r",
     "EArchiveManagerException: Archive with prefix: p is used by the archive with prefix: z and can not be unmounted", "ok", "ok", "r=inner\n"},
    {"firmware ressource on a pad file saved, close", "", "al mount pad 0 \"p\"\nfu ressource \"r\" open \"p://r.zip\" \"create\"\nfu ressource \"r\" update count set 1",
     "fu ressource \"r\" save", "Writing file", "fu ressource \"r\" close", false,
     "al mount pad 0 \"q\"\nfu ressource \"s\" open \"q://r.zip\" \"read\"\n$simple $n = (fu ressource \"s\" update count get)", "n",
     "ok", "ok", "ok", "n=1\n"},
    {"pad read, unmount", "", kPadFile, "$stream $r = (fs file \"p://a.txt\" read)", "Reading file", "al unmount \"p\"", false,
     "", "r",
     "ok", "ok", "ok", "r=hello\n"},
    // A nested script in the same context while a command in parentheses
    // runs: the outer command keeps its parameters and its assignment.
    {"nested command, assignment", "", kPadFile, "$simple $r = (fs file \"p://a.txt\" read)", "Reading file", "$simple $q = 1", false,
     "", "r\nq",
     "ok", "ok", "ok", "r=hello\nq=1\n"},
    {"nested command, print", "", kPadFile, "$stream $r = (fs file \"p://a.txt\" read)", "Reading file", "print \"n\"", false,
     "", "r",
     "ok", "ok", "ok", "r=hello\n"},
    {"function body, a function of the name defined anew", "", "", "function \"f\"\nprint \"a\"\nprint \"b\"\nend\ncall \"f\"\n$simple $done = 1",
     ": a", "function \"f\"\nprint \"z\"\nend\ncall \"f\"", false,
     "", "done",
     "ok", "ok", "ok", "done=1\n"},
    // Listings go on over what they listed when it goes meanwhile.
    {"heap print, heap del", "", "$simple $a = 1\n$simple $b = 2\n$simple $c = 3", "heap print", "", "heap del \"b\"", true,
     "", "a\nc",
     "ok", "ok", "ok", "a=1\nc=3\n"},
    {"heap print, heap clear", "", "$simple $a = 1\n$simple $b = 2", "heap print", "", "heap clear", true,
     "", "",
     "ok", "ok", "ok", ""},
    {"fs dir, unmount", "", "al mount \"zip\" \"z1\" \"@z1.zip\" \"create\"\nfs file \"z1://a.txt\" write \"1\"\nfs file \"z1://b.txt\" write \"2\"",
     "fs dir", "", "al unmount \"z1\"", true,
     "", "",
     "ok", "ok", "ok", ""},
    {"al list, unmount", "", "al mount \"zip\" \"z1\" \"@z1.zip\" \"create\"\nal mount \"zip\" \"z2\" \"@z2.zip\" \"create\"",
     "al list", "", "al unmount \"z1\"", false,
     "al unmount \"z2\"", "",
     "ok", "ok", "ok", ""},
    {"script context list, destroy", "", "script context \"c1\" create\nscript context \"c2\" create",
     "script context list", "", "script context \"c1\" destroy", false,
     "", "",
     "ok", "ok", "ok", ""},
    // A pad that a command holds stays until the command ends.
    {"pad list, pad reset", "", "", "padComManager list", "", "padComManager reset", false,
     "$simple $n = (padComManager pad count get)", "n",
     "ok", "ok", "ok", "n=1\n"},
    {"pad component, pad reset", "", "", "pad display 4 screen 0 dimensions get", "LogSspHeader", "padComManager reset", false,
     "$simple $n = (padComManager pad count get)", "n",
     "ok", "ok", "ok", "n=1\n"},
    {"pad fs dir, pad reset", "", kPadFile, "pad fs dir", "reading: a.txt", "padComManager reset", false,
     "", "",
     "ok", "ok", "ok", ""},
    {"hid stream close, close", "", "$stream $s = (stream create 100)\npad hid stream 5 create $s",
     "pad hid stream 5 close", "closing streamId", "pad hid stream 5 close", false,
     "", "",
     "ok", "ok", "ok", ""},
    {"hid stream create, manager reset", "", "$stream $s = (stream create 100)",
     "pad hid stream 6 create $s", "", "pad hid stream manager reset", false,
     "", "",
     "ok", "ok", "ok", ""},
    {"hid stream create, data deleted", "", "$stream $s = (stream create 100)",
     "pad hid stream 6 create $s", "", "heap del \"s\"", true,
     "pad hid stream 6 close", "",
     "ok", "ok", "ok", ""},
    {"hid stream from a pad file, unmount", "", kPadFile,
     "pad hid stream 7 create from file \"p://a.txt\"", "Reading file", "al unmount \"p\"", false,
     "pad hid stream 7 close", "",
     "ok", "ok", "ok", ""},
    // The ps writer and reader.
    {"ps writer add, close", "", "al mount pad 0 \"p\"\nfs file \"p://a.txt\" write \"hello\"\nps writer create \"@w.zip\"",
     "ps writer add file \"p://a.txt\"", "Reading file", "ps writer close", false,
     "", "",
     "ok", "Exception: ps writer: no archive file is open, \"ps writer create\" opens one", "ok", ""},
    {"ps writer list, close", "", "ps writer create \"@w.zip\"\nfs file \"@a.txt\" write \"a\"\nps writer add file \"@a.txt\"",
     "ps writer list", "", "ps writer close", false,
     "", "",
     "ok", "ok", "ok", ""},
    {"ps reader list, close", "", "ps writer create \"@w.zip\"\nfs file \"@a.txt\" write \"a\"\nps writer add file \"@a.txt\"\nps writer close\nps reader open \"@w.zip\"",
     "ps reader list", "", "ps reader close", false,
     "", "",
     "ok", "ok", "ok", ""},
    // Script contexts: the context of the running command, its parent, and
    // the context a "context" prefix runs in.
    {"context destroys itself", "c1", "script context \"c1\" create", "print \"x\"\n$simple $z = 1\nprint \"y\"", "", "script context \"c1\" destroy", false,
     "", "",
     "ok", "ok", "ok", ""},
    {"context of a parent destroyed", "c", "script context \"p\" create\nscript context \"c\" create \"p\"",
     "print \"x\"\nparent $simple $q = 1", "", "script context \"p\" destroy", false,
     "", "",
     "ok", "EContextNotFound: The context: p can not be found!", "ok", ""},
    {"context prefix, destroyed", "", "script context \"c1\" create", "context \"c1\" print \"x\"\ncontext \"c1\" $simple $w = 2",
     "", "script context \"c1\" destroy", false,
     "", "",
     "ok", "EContextNotFound: The context: c1 can not be found!", "ok", ""},
    // Dialog drivers: the library stays while a call of its own runs.
    {"driver configuration, dll reset", "", "driver dll reset\n$simple $d = (driver create)",
     "driver $d set configuration \"@dialogs.xml\"", "configured", "driver dll reset", false,
     "$simple $n = (driver $d get name)", "n",
     "ok", "ok", "ok", "n=Kasse\n"},
    {"driver configuration, configuration", "", "driver dll reset\n$simple $d = (driver create)",
     "driver $d set configuration \"@dialogs.xml\"", "configured", "driver $d set configuration \"@dialogs.xml\"", false,
     "$simple $n = (driver $d get dialog count)", "n",
     "ok", "ok", "ok", "n=1\n"},
    // Deinitialize from the callback is refused while a script runs.
    {"print, Deinitialize", "", "", "print \"x\"\n$simple $y = 2", "", "Deinitialize", false,
     "", "y",
     "Deinitialize: 1", "ok", "ok", "y=2\n"},
};
// clang-format on

TEST(NestedFromCallback, WhatACommandUsesStaysUntilItEndsOrItsCloseIsRefused)
{
    const TCaseDirectory folder("nested_from_callback");
    WriteFile(folder / "dialogs.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<driver name=\"Kasse\">\n"
              "  <dialog name=\"Sign\"><state name=\"Idle\" type=\"0\"/></dialog>\n</driver>\n");
    for (const TNestedCase& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const char* zip : {"z1.zip", "z2.zip", "w.zip"})
            std::filesystem::remove(folder / zip);
        EXPECT_EQ(RunCase(c, folder), Expected(c, folder.Path("")));
    }
}

} // namespace
} // namespace e2e
