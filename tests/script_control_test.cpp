// The script-control commands driven through the exports: the prefixes
// secure, ignore failure, silent, global, parent and context, and the
// commands on script contexts.

#include "ScriptTable.h"

namespace e2e {
namespace {

using ScriptControl = ScriptTest;

TEST_F(ScriptControl, Prefixes)
{
    Run({
        // "secure": an exception becomes scmdRes = scmdEx = 1, logged with an
        // empty stack-trace line, and the script goes on.
        {"secure 5 / 0\n$simple $after = 1",
         {{"scmdRes", "1"}, {"scmdEx", "1"}, {"after", "1"}},
         "",
         "",
         {"TToolCommands.SecureCommand \"5 / 0\"> exception caught: Division by zero: 5 / 0"}},
        {"secure 5 / 0", {{"cmdRes", "0"}}},
        // A failing command: its code in cmdRes and scmdRes, no exception.
        {"$simple $s = 1\nsecure dump byte array $s", {{"cmdRes", "1"}, {"scmdRes", "1"}, {"scmdEx", "0"}}},
        {"secure nothing here", {{"cmdRes", "1"}, {"scmdRes", "1"}, {"scmdEx", "0"}}},
        {"secure 2 + 3", {{"cmdRes", "0"}, {"scmdRes", "0"}, {"scmdEx", "0"}, {"result", "5"}}},
        // "secure help" prints the help of secure.
        {"secure help", {{"cmdRes", "0"}}, "", "", {"Help for \"/ secure\":"}},
        // "ignore failure" turns codes into 0 but lets exceptions pass.
        {"$simple $s = 1\nignore failure dump byte array $s", {{"cmdRes", "0"}}},
        {"ignore failure 2 * 4", {{"result", "8"}}},
        {"ignore failure 5 / 0", {}, "EDivByZero", "Division by zero: 5 / 0"},
        // "silent" discards the command's output.
        {"silent print \"quiet\" line", {{"result", "quiet line"}}, "", "", {}, {"quiet line"}},
        {"silent print (print \"inner\" line) outer", {}, "", "", {}, {"inner line", "inner line outer"}},
        {"silent 5 / 0", {}, "EDivByZero", "Division by zero: 5 / 0"},
        // "global" inside a nested command writes the outermost heap.
        {"print (global $simple $g = 1) x", {{"g", "1"}}},
        {"print ($simple $l = 1) x", {{"l", "<Variable l not found>"}}},
        {"global $simple $g = 2", {{"g", "2"}}},
    });
}

TEST_F(ScriptControl, ScriptContexts)
{
    Run({
        {"script context self", {{"result", ""}}},
        {"script context list", {}, "", "", {"Script Context instances:", "  <default>"}},
        {"script context \"two\" create\ncontext \"two\" $simple $y = 7\ncontext \"two\" script context self",
         {{"y", "<Variable y not found>"}, {"result", "<Variable result not found>"}}},
        {"script context \"two\" create\nscript context list", {}, "", "", {"  <default>", "  two"}},
        // A second command line in the other context: every segment runs.
        {"script context \"two\" create\ncontext \"two\" $simple $a = 1; $simple $b = 2; 5 / 0",
         {},
         "EDivByZero",
         "Division by zero: 5 / 0"},
        // A child context sees its parent's variables; "parent" runs there.
        {"$simple $p = 1\nscript context \"kid\" create \"\"\ncontext \"kid\" $p = $p + 1\n"
         "context \"kid\" parent $simple $q = 5",
         {{"p", "2"}, {"q", "5"}}},
        {"parent $simple $q = 5", {}, "EContextNotFound", "The context:  has no parent context!"},
        // Only the exact name counts.
        {"script context \"Main\" create\ncontext \"main\" 1",
         {},
         "EContextNotFound",
         "The context: main can not be found!"},
        {"script context \"x\" create \"nope\"", {}, "EContextNotFound", "The context: nope can not be found!"},
        {"script context \"nope\" destroy", {}, "EContextNotFound", "The context: nope can not be found!"},
        {"script context \"two\" create\nscript context \"two\" destroy\ncontext \"two\" 1",
         {},
         "EContextNotFound",
         "The context: two can not be found!"},
        // The default context stays: it is neither made anew nor destroyed.
        {"$simple $keep = 1\nscript context \"\" create",
         {{"keep", "1"}},
         "EArgumentException",
         "The default context can not be created again: a script context needs a name"},
        {"$simple $keep = 1\nscript context \"\" destroy\n$keep", {{"keep", "1"}, {"result", "1"}}},
        {"script context two create", {}, "", "", {"[context] command unknown: two"}},
    });
    // The marker text of a missing parent makes a root context, which sees
    // nothing of the default context.
    ASSERT_EQ(k.Exec("$simple $p = 1\nscript context \"r\" create \"!<bad text which hopefully will never occur>!\"\n"
                     "context \"r\" $simple $v = $p"),
              0u);
    EXPECT_EQ(Var("v", "r"), "$p");
    // A context made by a script lives on for later runs of the host.
    ASSERT_EQ(k.Exec("script context \"two\" create\ncontext \"two\" $simple $y = 7"), 0u);
    EXPECT_EQ(Var("y", "two"), "7");
    ASSERT_EQ(k.Exec("$y = $y * 3", "two"), 0u);
    EXPECT_EQ(Var("y", "two"), "21");
    ASSERT_EQ(k.Exec("script context self", "two"), 0u);
    EXPECT_EQ(Var("result", "two"), "two");
}

} // namespace
} // namespace e2e
