// Names of host files driven through the exports: a name goes to the file
// system as its UTF-8, byte for byte, and a name that has no UTF-8 form (an
// unpaired surrogate) is refused by every route that turns a script's text
// into a host name, so that no two names that the engine keeps apart reach
// one file.

#include "ScriptTable.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

class HostFileNames : public TFolderScriptTest {
protected:
    HostFileNames() : TFolderScriptTest("names_") { Write("src.txt", "abc"); }

    // A name in the test's folder, in UTF-16.
    std::u16string N(const std::u16string& name) const { return Utf16(m_dir.string() + "/") + name; }
};

// A route by which a script's text becomes a host name, with `n` (quoted)
// standing for the name, `src` for an existing file and `dst` for a new one.
struct TRoute {
    const char* what;
    std::u16string (*script)(const std::u16string& n, const std::u16string& src, const std::u16string& dst);
    bool prefixed = false; // the message starts with "NAME: ", as every failure of "run" does
};

// clang-format off
const TRoute kRoutes[] = {
    {"write", [](auto& n, auto&, auto&) { return u"fs file " + n + u" write \"ab\""; }},
    {"read", [](auto& n, auto&, auto&) { return u"fs file " + n + u" read"; }},
    {"exists", [](auto& n, auto&, auto&) { return u"fs file " + n + u" exists"; }},
    {"delete", [](auto& n, auto&, auto&) { return u"fs file " + n + u" delete"; }},
    {"append", [](auto& n, auto&, auto&) { return u"fs file " + n + u" append \"t\""; }},
    {"size get", [](auto& n, auto&, auto&) { return u"fs file " + n + u" size get"; }},
    {"copy onto", [](auto& n, auto& src, auto&) { return u"fs file " + src + u" copy " + n; }},
    {"copy from", [](auto& n, auto&, auto& dst) { return u"fs file " + n + u" copy " + dst; }},
    {"create test file", [](auto& n, auto&, auto&) { return u"fs create test file " + n + u" 10"; }},
    {"folder exists", [](auto& n, auto&, auto&) { return u"fs folder " + n + u" exists"; }},
    {"dir", [](auto& n, auto&, auto&) { return u"fs dir " + n; }},
    {"zip mount create", [](auto& n, auto&, auto&) { return u"al mount \"zip\" \"z\" " + n + u" \"create\""; }},
    {"zip mount read", [](auto& n, auto&, auto&) { return u"al mount \"zip\" \"z\" " + n + u" \"read\""; }},
    {"ps writer", [](auto& n, auto&, auto&) { return u"ps writer create " + n; }},
    {"ps reader", [](auto& n, auto&, auto&) { return u"ps reader open " + n; }},
    {"crypt stream", [](auto& n, auto& src, auto&) { return u"cs enc file " + src + u" " + n + u" \"key\""; }},
    {"run", [](auto& n, auto&, auto&) { return u"run " + n; }, true},
    {"start", [](auto& n, auto&, auto&) { return u"start " + n; }},
};
// clang-format on

std::u16string Quoted(const std::u16string& text)
{
    return u"\"" + text + u"\"";
}

// An unpaired surrogate, high or low, has no UTF-8 form: every route refuses
// the name, naming it with the unit written out, and nothing reaches the
// disk (its U+FFFD would be the file of the name that holds U+FFFD).
TEST_F(HostFileNames, ANameWithAnUnpairedSurrogateIsRefusedByEveryRoute)
{
    struct TName {
        std::u16string name;
        std::string shown;  // the name in the message
        std::string reason; // the unit the message names
    };
    // clang-format off
    const TName names[] = {
        {u"\xD800x", "\\ud800x", "\\ud800"},
        {u"\xDC00x", "\\udc00x", "\\udc00"},
        {u"a\xDBFF", "a\\udbff", "\\udbff"},                                   // high at the end
        {u"\xDC00\xD800x", "\\udc00\\ud800x", "\\udc00"},                      // a pair the wrong way round
        {u"\xD83D\xDE00-\xD800", "\xF0\x9F\x98\x80-\\ud800", "\\ud800"},       // a valid pair stays whole
    };
    // clang-format on
    const std::u16string src = Quoted(N(u"src.txt")), dst = Quoted(N(u"dst.txt"));
    for (const TName& name : names) {
        const std::string want = "The file name \"" + P(name.shown) + "\" cannot name a host file: it holds " +
                                 name.reason + ", an unpaired surrogate, which has no UTF-8 form";
        for (const TRoute& route : kRoutes) {
            SCOPED_TRACE(std::string(route.what) + " of " + name.shown);
            const std::string prefix = route.prefixed ? Utf8(N(name.name)) + ": " : "";
            EXPECT_EQ(Exec16(route.script(Quoted(N(name.name)), src, dst)), "EArgumentException: " + prefix + want);
        }
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"src.txt"}));
    EXPECT_EQ(Read("src.txt"), "abc");
}

// U+FFFD and a character beyond U+FFFF (a surrogate pair) are names like any
// other: written to the disk as their UTF-8, byte for byte, and found by
// every route of a file's life under that name.
TEST_F(HostFileNames, ReplacementCharacterAndSurrogatePairNamesWorkByteForByte)
{
    struct TName {
        std::u16string name;
        std::string bytes; // the name on the disk
    };
    // clang-format off
    const TName names[] = {
        {u"\xFFFDx", "\xEF\xBF\xBDx"},
        {u"\xD83D\xDE00x", "\xF0\x9F\x98\x80x"},
    };
    // clang-format on
    for (const TName& name : names) {
        SCOPED_TRACE(name.bytes);
        const std::u16string n = Quoted(N(name.name));
        EXPECT_EQ(Exec16(u"fs file " + n + u" write \"ab\""), "");
        EXPECT_EQ(Entries(), (std::vector<std::string>{"src.txt", name.bytes}));
        EXPECT_EQ(Read(name.bytes), "ab");
        EXPECT_EQ(Exec16(u"fs file " + n + u" append \"cd\""), "");
        EXPECT_EQ(Read(name.bytes), "abcd");
        EXPECT_EQ(Exec16(u"fs file " + n + u" exists"), "");
        EXPECT_EQ(Var("result"), "-1");
        EXPECT_EQ(Exec16(u"fs file " + n + u" read line 1"), "");
        EXPECT_EQ(Var("result"), "abcd");
        EXPECT_EQ(Exec16(u"fs file " + n + u" copy " + Quoted(N(u"copy.txt"))), "");
        EXPECT_EQ(Read("copy.txt"), "abcd");
        EXPECT_EQ(Exec16(u"fs file " + Quoted(N(u"src.txt")) + u" copy " + n), "");
        EXPECT_EQ(Read(name.bytes), "abc");
        EXPECT_EQ(Exec16(u"al mount \"zip\" \"z\" " + n +
                         u" \"create\"\nfs file \"z://a.txt\" write \"zz\"\n"
                         u"al unmount \"z\"\nal mount \"zip\" \"z\" " +
                         n + u" \"read\"\nfs file \"z://a.txt\" read line 1"),
                  "");
        EXPECT_EQ(Var("result"), "zz");
        EXPECT_EQ(Read(name.bytes).substr(0, 2), "PK");
        EXPECT_EQ(Exec16(u"fs file " + n + u" delete"), "");
        EXPECT_EQ(Entries(), (std::vector<std::string>{"copy.txt", "src.txt"}));
        fs::remove(P("copy.txt"));
    }
}

// The names of the three writes stay three names: the two that hold an
// unpaired surrogate are refused, and the file of U+FFFD holds its own
// write alone.
TEST_F(HostFileNames, NamesThatTheEngineKeepsApartNeverMeetInOneFile)
{
    EXPECT_NE(Exec16(u"fs file " + Quoted(N(u"\xD800x")) + u" write \"1\""), "");
    EXPECT_NE(Exec16(u"fs file " + Quoted(N(u"\xDC00x")) + u" write \"2\""), "");
    EXPECT_EQ(Exec16(u"fs file " + Quoted(N(u"\xFFFDx")) + u" write \"3\""), "");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"src.txt", "\xEF\xBF\xBDx"}));
    EXPECT_EQ(Read("\xEF\xBF\xBDx"), "3");
    EXPECT_NE(Exec16(u"fs file " + Quoted(N(u"\xD800x")) + u" read"), "");
    EXPECT_NE(Exec16(u"fs file " + Quoted(N(u"\xDC00x")) + u" delete"), "");
    EXPECT_EQ(Read("\xEF\xBF\xBDx"), "3");
}

} // namespace
} // namespace e2e
