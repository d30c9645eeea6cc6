// How the commands that write a whole host file replace it, driven through
// the exports: a FIFO or a device node is never replaced, a link that leads
// nowhere gets its file made, names up to the file system's longest are
// written, a zip made anew over a folder, a FIFO or a device is refused, a
// failed "fs binary" leaves its target alone, a zip mount takes
// two spellings of one item for the same item, stream container names that
// the name field would change are refused, and a folder that lets no
// temporary file be made is named.

#include "ScriptTable.h"
#include "TestFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The commands that write a whole host file, each with "src.txt" as its
// source where it reads one; `destination` comes quoted.
struct TWriteCommand {
    const char* name;
    std::string (*script)(const std::string& source, const std::string& destination);
};

// clang-format off
const TWriteCommand kWriteCommands[] = {
    {"fs file write", [](const std::string& s, const std::string& d) { return "fs file " + s + " read\nfs file " + d + " write $result"; }},
    {"fs file copy", [](const std::string& s, const std::string& d) { return "fs file " + s + " copy " + d; }},
    {"fs create test file", [](const std::string&, const std::string& d) { return "fs create test file " + d + " 10"; }},
    {"cs enc file", [](const std::string& s, const std::string& d) { return "cs enc file " + s + " " + d + " \"key\""; }},
    {"fs binary create", [](const std::string& s, const std::string& d) { return "fs binary " + d + " create " + s; }},
};
// clang-format on

class FileReplacement : public TFolderScriptTest {
protected:
    FileReplacement() : TFolderScriptTest("replace_") { Write("src.txt", "1, 2, 3"); }

    std::string Script(const TWriteCommand& command, const std::string& destination) const
    {
        return command.script(Q("src.txt"), "\"" + destination + "\"");
    }

    // What the command writes into a plain new file.
    std::string Reference(const TWriteCommand& command)
    {
        fs::remove(P("reference"));
        Run(TScriptCase{Script(command, P("reference")), {{"cmdRes", "0"}}});
        return Read("reference");
    }

    // Every write command aimed at `node` (or a link to it) is refused with
    // what the node is, and the node stays what it was.
    void ExpectNodeKept(const std::string& node, const std::string& kind, mode_t type)
    {
        fs::create_symlink(P(node), P("link-to-" + node));
        for (const TWriteCommand& command : kWriteCommands) {
            for (const std::string& name : {node, "link-to-" + node}) {
                SCOPED_TRACE(std::string(command.name) + " onto " + name);
                Run(TScriptCase{Script(command, P(name)),
                                {},
                                "EFCreateError",
                                "Cannot create file \"" + P(name) + "\". It is " + kind + ", not a regular file"});
                struct stat st {};
                ASSERT_EQ(::lstat(P(node).c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & S_IFMT, type);
                EXPECT_TRUE(fs::is_symlink(P("link-to-" + node)));
            }
        }
        // Appending opens the node itself, and refuses it the same way.
        Run(TScriptCase{"fs file " + Q(node) + " append \"x\"",
                        {},
                        "EFOpenError",
                        "Cannot open file \"" + P(node) + "\". It is " + kind + ", not a regular file"});
        EXPECT_EQ(Entries(), (std::vector<std::string>{node, "link-to-" + node, "src.txt"}));
    }
};

// ---- a FIFO or a device node is refused, never replaced ----

TEST_F(FileReplacement, AFifoIsNeverReplaced)
{
    ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0666), 0);
    ExpectNodeKept("fifo", "a FIFO", S_IFIFO);
}

// A device node like /dev/full, made in the test's own folder; making one
// needs root (or CAP_MKNOD), which the test may not have.
TEST_F(FileReplacement, ADeviceNodeIsNeverReplaced)
{
    if (::mknod(P("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
    ExpectNodeKept("full", "a character device", S_IFCHR);
}

// ---- a zip made anew over a folder, a FIFO or a device is refused ----

// "ps writer create" and "al mount ... "create"" put a new zip in the file's
// place at their first save; over a node that is no regular file they fail
// at once, as a file that cannot be made, and the node stays what it was.
TEST_F(FileReplacement, AZipMadeAnewOverANodeThatIsNoFileIsRefused)
{
    fs::create_directory(P("folder"));
    ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0666), 0);
    struct TNode {
        std::string path, reason;
        fs::file_type type;
    };
    const TNode nodes[] = {
        {P("folder"), "Is a directory", fs::file_type::directory},
        {P("fifo"), "It is a FIFO, not a regular file", fs::file_type::fifo},
        {"/dev/null", "It is a character device, not a regular file", fs::file_type::character},
    };
    // The script stands around the quoted name.
    const std::pair<std::string, std::string> commands[] = {
        {"ps writer create ", ""},
        {"al mount \"zip\" \"z\" ", " \"create\""},
    };
    for (const TNode& node : nodes) {
        for (const auto& [before, after] : commands) {
            const std::string script = before + "\"" + node.path + "\"" + after;
            SCOPED_TRACE(script);
            Run(TScriptCase{script, {}, "EFCreateError", "Cannot create file \"" + node.path + "\". " + node.reason});
            EXPECT_EQ(fs::status(node.path).type(), node.type);
        }
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo", "folder", "src.txt"}));
}

// ---- a link that leads nowhere: the file it names is made ----

TEST_F(FileReplacement, ALinkThatLeadsNowhereGetsItsFileMade)
{
    fs::create_directory(P("sub"));
    struct TLink {
        std::string link;   // the name the command writes
        std::string target; // the file that must appear
    };
    // clang-format off
    const TLink links[] = {
        {"dangling", "made.bin"},         // relative, beside the link
        {"chain", "made.bin"},            // a link to that link
        {"sub/up", "made.bin"},           // relative to the link's own folder
        {"absolute", "sub/absolute.bin"}, // an absolute target
    };
    // clang-format on
    fs::create_symlink("made.bin", P("dangling"));
    fs::create_symlink("dangling", P("chain"));
    fs::create_symlink("../made.bin", P("sub/up"));
    fs::create_symlink(P("sub/absolute.bin"), P("absolute"));
    for (const TWriteCommand& command : kWriteCommands) {
        const std::string reference = Reference(command);
        for (const TLink& link : links) {
            SCOPED_TRACE(std::string(command.name) + " onto " + link.link);
            fs::remove(P(link.target));
            Run(TScriptCase{Script(command, P(link.link)), {{"cmdRes", "0"}}});
            EXPECT_TRUE(fs::is_symlink(P(link.link)));
            EXPECT_EQ(Read(link.target), reference);
        }
    }
    // A link into a folder that does not exist, or a loop of links, is
    // refused and stays.
    fs::create_symlink("missing/file.bin", P("nowhere"));
    fs::create_symlink("loop2", P("loop1"));
    fs::create_symlink("loop1", P("loop2"));
    Run({
        {Script(kWriteCommands[1], P("nowhere")),
         {},
         "EFCreateError",
         "Cannot create file \"" + P("nowhere") + "\". No such file or directory"},
        {Script(kWriteCommands[1], P("loop1")),
         {},
         "EFCreateError",
         "Cannot create file \"" + P("loop1") + "\". Too many levels of symbolic links"},
    });
    EXPECT_TRUE(fs::is_symlink(P("nowhere")));
    EXPECT_TRUE(fs::is_symlink(P("loop1")));
    EXPECT_FALSE(fs::exists(P("missing")));
}

// ---- names up to the longest a file system takes ----

TEST_F(FileReplacement, NamesUpToTheLongestAreWritten)
{
    std::string wide; // 127 two-byte characters and "x": 255 bytes
    for (int i = 0; i < 127; ++i)
        wide += "\xC3\xA9";
    wide += "x";
    const std::vector<std::string> names = {std::string(243, 'a'), std::string(244, 'b'), std::string(250, 'c'),
                                            std::string(255, 'd'), wide};
    for (const TWriteCommand& command : kWriteCommands) {
        const std::string reference = Reference(command);
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(command.name) + " onto a name of " + std::to_string(name.size()) + " bytes");
            Write(name, "old");
            Run(TScriptCase{Script(command, P(name)), {{"cmdRes", "0"}}});
            EXPECT_EQ(Read(name), reference);
            fs::remove(P(name));
            Run(TScriptCase{Script(command, P(name)), {{"cmdRes", "0"}}});
            EXPECT_EQ(Read(name), reference);
            fs::remove(P(name));
        }
    }
    fs::remove(P("reference"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"src.txt"}));
    // One byte more is what the file system refuses.
    Run(TScriptCase{Script(kWriteCommands[1], P(std::string(256, 'e'))),
                    {},
                    "EFCreateError",
                    "Cannot create file \"" + P(std::string(256, 'e')) + "\". File name too long"});
}

// ---- a failed "fs binary" leaves its target as it was ----

TEST_F(FileReplacement, AFailedBinaryCreateLeavesItsTarget)
{
    struct TCase {
        std::string source;
        std::string message;
    };
    // clang-format off
    const TCase cases[] = {
        {"hello", "'hello' is not a valid integer value"},
        {"1, 2, x", "'x' is not a valid integer value"},
        {"1,,2", "'' is not a valid integer value"},
    };
    // clang-format on
    Write("old.bin", "old content");
    const std::string zip = "al mount \"zip\" \"z\" " + Q("m.zip") +
                            " \"create\"\nfs file \"z://old.bin\" write (stream from byte string \"4142\")\n";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.source);
        Write("bad.txt", c.source);
        Run({
            {"fs binary " + Q("old.bin") + " create " + Q("bad.txt"), {}, "EConvertError", c.message},
            {"fs binary " + Q("new.bin") + " create " + Q("bad.txt"), {}, "EConvertError", c.message},
            {zip + "fs binary \"z://old.bin\" create " + Q("bad.txt"), {}, "EConvertError", c.message},
            {"al mount \"zip\" \"z\" " + Q("m.zip") +
                 " \"read\"\n$simple $old = (stream to byte string (fs file \"z://old.bin\" read))",
             {{"old", "4142"}}},
        });
        EXPECT_EQ(Read("old.bin"), "old content");
        EXPECT_FALSE(fs::exists(P("new.bin")));
    }
}

// ---- a zip mount: two spellings of one item are one item ----

TEST_F(FileReplacement, AZipMountRefusesAnotherSpellingOfTheSourceAsDestination)
{
    const std::string container = [] {
        std::string bytes = std::string("\x14\0\0\0", 4) + std::string(16, '\xFF');
        bytes += std::string("item1") + std::string(11, '\0');
        bytes += std::string("\x03\0\0\0\x2D\0\0\0\0", 9) + "abc";
        return bytes;
    }();
    Write("c.sc", container);
    // A zip as another tool writes it: "a.txt" and "A.txt" are two entries.
    const std::string python = "python3 -c \"import zipfile,sys\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                               "    z.writestr('nums.txt', '1, 2')\n"
                               "    z.writestr('a.txt', 'lower')\n"
                               "    z.writestr('A.txt', 'upper')\n"
                               "    z.writestr('sub/d.bin', '0123')\n"
                               "    z.write(sys.argv[2], 'c.sc')\n\" ";
    ASSERT_EQ(Shell(python + Q("m.zip") + " " + Q("c.sc") + " && echo ok"), "ok\n");
    const std::string listing = "python3 -c \"import zipfile,sys\n"
                                "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.file_size)\" ";
    const std::string before = Shell(listing + Q("m.zip"));
    const std::string mount = "al mount \"zip\" \"z\" " + Q("m.zip") +
                              " \"readWrite\"\nal mount crypted archive \"aes256\" \"ez\" \"z\" \"phrase\"\n";
    const auto refused = [&](const std::string& script, const std::string& destination) {
        return TScriptCase{
            mount + script, {}, "EFCreateError", "Cannot create file \"" + destination + "\". It is the source file"};
    };
    Run({
        refused("fs binary \"z://NUMS.txt\" create \"z://nums.txt\"", "z://NUMS.txt"),
        refused("fs stream container \"z://c.sc\" copy \"item1\" \"z://C.SC\"", "z://C.SC"),
        refused("fs stream container \"z://C.sc\" create \"i:z://c.sc\"", "z://C.sc"),
        refused("fs file \"z://sub/d.bin\" copy \"z://SUB\\D.BIN\"", "z://SUB\\D.BIN"),
        refused("packet dump \"z://sub/d.bin\" to csv \"z:///Sub/D.bin\"", "z:///Sub/D.bin"),
        // The encrypted mount over the zip writes the zip's item.
        refused("fs file \"z://nums.txt\" copy \"ez://Nums.TXT\"", "ez://Nums.TXT"),
    });
    EXPECT_EQ(Shell(listing + Q("m.zip")), before);
    // The cs commands take host names: "z://a.txt" is no item of the mount.
    Run(TScriptCase{mount + "cs enc file \"z://a.txt\" \"z://A.txt\" \"key\"",
                    {},
                    "EFOpenError",
                    "Cannot open file \"z://a.txt\". No such file or directory"});
    EXPECT_EQ(Shell(listing + Q("m.zip")), before);
    // Two entries that differ in case are two items, as the look-up finds
    // each by its exact name: one is copied onto the other.
    Run(TScriptCase{mount + "fs file \"z://a.txt\" copy \"z://A.txt\"\n"
                            "$simple $upper = (stream to byte string (fs file \"z://A.txt\" read))\n"
                            "$simple $lower = (stream to byte string (fs file \"z://a.txt\" read))",
                    {{"upper", "6C6F776572"}, {"lower", "6C6F776572"}}});
}

// ---- stream container names outside ASCII are refused ----

TEST_F(FileReplacement, ContainerItemNamesOutsideAsciiAreRefused)
{
    Write("old.sc", "old container");
    struct TCase {
        std::string items; // "name:file" parts
        std::string refused;
        std::string character;
    };
    // clang-format off
    const TCase cases[] = {
        {"\xC3\xA9" "1:src.txt,\xC3\xBC" "1:src.txt", "\xC3\xA9" "1", "\xC3\xA9"},
        {"ok:src.txt,abcdefghijklmno\xC3\xA9:src.txt", "abcdefghijklmno\xC3\xA9", "\xC3\xA9"},
        {"\xE4\xB8\xAD:src.txt", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
        {"a\xF0\x9D\x84\x9E:src.txt", "a\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E"},
    };
    // clang-format on
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.refused);
        const std::string message = "the stream container item name \"" + c.refused + "\" holds \"" + c.character +
                                    "\", a character outside ASCII";
        for (const char* target : {"old.sc", "new.sc"}) {
            Run(TScriptCase{"fs stream container " + Q(target) + " create \"" + c.items + "\"",
                            {},
                            "Exception",
                            message,
                            {},
                            {"opening \""}});
        }
        // A container in memory: the new stream is never made.
        Run(TScriptCase{"stream from byte string \"41\"\nstream container \"\" add \"" + c.refused + "\" $result",
                        {},
                        "Exception",
                        message});
    }
    EXPECT_EQ(Read("old.sc"), "old container");
    EXPECT_FALSE(fs::exists(P("new.sc")));
}

// A NUL would end an item name in its field: "pn<NUL>a" and "pn<NUL>b"
// would both be stored as "pn". Refused in a container in memory and in a
// file.
TEST_F(FileReplacement, ContainerItemNamesHoldingANulAreRefused)
{
    Write("old.sc", "old container");
    const std::string message = "the stream container item name \"pn\\u0000a\" holds \\u0000, which would end it in "
                                "its field";
    Run(TScriptCase{"$simple $n = (stream from byte string \"706E0061\")\nstream from byte string \"41\"\n"
                    "stream container \"\" add $n $result",
                    {},
                    "Exception",
                    message});
    for (const char* target : {"old.sc", "new.sc"}) {
        Run(TScriptCase{"$simple $n = (stream from byte string \"706E00613A7372632E747874\")\n"
                        "fs stream container " +
                            Q(target) + " create $n",
                        {},
                        "Exception",
                        message,
                        {},
                        {"opening \""}});
    }
    EXPECT_EQ(Read("old.sc"), "old container");
    EXPECT_FALSE(fs::exists(P("new.sc")));
}

// ---- a folder that lets no temporary file be made is named ----

TEST_F(FileReplacement, AFolderThatLetsNoTemporaryFileBeMadeIsNamed)
{
    const bool root = ::geteuid() == 0;
    fs::permissions(m_dir, fs::perms(0755));
    fs::permissions(P("src.txt"), fs::perms(0644));
    struct TFolder {
        std::string folder;
        fs::perms mode;
        std::string why;
    };
    // clang-format off
    const std::vector<TFolder> folders = {
        {"read-only", fs::perms(0555), "Permission denied"},
        // Another user's file in a sticky folder, as in /tmp.
        {"sticky", fs::perms(01777), "Operation not permitted (the folder is sticky and the file is another user's)"},
    };
    // clang-format on
    for (const TFolder& folder : folders) {
        if (folder.folder == "sticky" && !root) continue;
        SCOPED_TRACE(folder.folder);
        fs::create_directory(P(folder.folder));
        Write(folder.folder + "/file.txt", "old");
        fs::permissions(P(folder.folder + "/file.txt"), fs::perms(0666));
        fs::permissions(P(folder.folder), folder.mode);
        const std::string target = P(folder.folder + "/file.txt");
        const std::string message = "Cannot create file \"" + target +
                                    "\". No temporary file could be made in the folder \"" +
                                    fs::canonical(P(folder.folder)).string() + "\" to replace it: " + folder.why;
        for (const TWriteCommand& command : kWriteCommands) {
            SCOPED_TRACE(command.name);
            TAsOtherUser user;
            if (!TAsOtherUser::Reaches(P("src.txt"))) GTEST_SKIP() << "the test's folder is closed to nobody";
            Run(TScriptCase{Script(command, target), {}, "EFCreateError", message});
            // The file itself takes a write, as a shell's ">" makes it.
            const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
            EXPECT_GE(fd, 0);
            if (fd >= 0) ::close(fd);
        }
        EXPECT_EQ(Read(folder.folder + "/file.txt"), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(P(folder.folder)), fs::directory_iterator()), 1);
        fs::permissions(P(folder.folder), fs::perms(0755));
    }
    if (!root) GTEST_SKIP() << "another user's file in a sticky folder needs root to be made";
}

} // namespace
} // namespace e2e
