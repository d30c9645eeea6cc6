// Every command set's registration table: each syntax splits into words, no
// syntax stands twice in a set, every row has a handler and a help text (but
// the system's own empty and "." texts). The syntaxes themselves, their order
// and their help texts are pinned by the command reference docs/commands.md,
// which the test Docs.CommandReferenceIsCurrent compares with the tables.

#include "base/Text.h"
#include "interpreter/CommandTable.h"
#include "interpreter/CommandTokenizer.h"
#include "library/CommandSets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kestrun {
namespace {

// The words of a syntax as the tree sees them: commas separate like blanks.
std::u16string Words(const char16_t* syntax)
{
    std::u16string joined;
    for (const std::u16string& word : SplitSyntax(syntax))
        joined += word + u" ";
    return joined;
}

// The system's own help texts that are empty or a lone ".".
const std::set<std::u16string> kBareHelpSyntaxes = {
    // flow
    u"fi",
    u"else",
    // heap comparisons and "not"
    u"$, >, $",
    u"$, >=, $",
    u"$, <, $",
    u"$, <=, $",
    u"$, ==, $",
    u"$, !=, $",
    u"!, $",
};

TEST(CommandTables, EverySyntaxSplitsOnceWithItsHelp)
{
    for (const TNamedCommandSet& named : CreateNamedCommandSets()) {
        std::set<std::u16string> seen;
        for (const TCommandRow& row : named.set->Table()) {
            ASSERT_NE(row.syntax, nullptr) << named.name;
            SCOPED_TRACE(std::string(named.name) + ": " + Utf16ToUtf8(row.syntax));
            EXPECT_FALSE(SplitSyntax(row.syntax).empty());
            EXPECT_TRUE(seen.insert(Words(row.syntax)).second) << "syntax twice in the set";
            EXPECT_NE(row.handler, nullptr) << "no handler";
            ASSERT_NE(row.help, nullptr);
            const std::u16string help = row.help;
            if (kBareHelpSyntaxes.count(row.syntax) == 0) {
                EXPECT_TRUE(!help.empty() && help != u".") << "help text missing";
            }
        }
    }
}

} // namespace
} // namespace kestrun
