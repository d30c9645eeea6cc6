// The packed-stream commands ("ps ...") through the exports: zips written
// entry by entry are checked with unzip and Python's zipfile, and the reader
// takes entries out of a zip made by zip.

#include "ScriptTable.h"
#include "TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Scripts here get their input files from a directory of the test's own and write zips or
// extracted files back into it. The result is then judged outside the script: unzip and Python's
// zipfile read what the writer made, and ReadFile reads what the reader took out. Input files have
// to exist before the script that names them runs, and a zip is checked after the script that
// closes it.
class PackedStreamCommands : public ScriptTest {
protected:
    PackedStreamCommands()
    {
        // The fixture is built while its test is already current, so the info is not null and its
        // name can serve as the directory name.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / "kestrun_ps_e2e" / info->name();
        // A run that was killed leaves its files behind. They would spoil checks that a file does
        // not exist, such as the one for none.out.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    // Runs after a failed ASSERT_ too, since that leaves just the test body.
    ~PackedStreamCommands() override { fs::remove_all(m_dir); }

    fs::path Path(const std::string& name) const { return m_dir / name; }
    // For paths inside a script, where the double quotes keep the path one argument. Shell command
    // lines below take Path() in single quotes instead. Nothing is escaped, so a name must hold no
    // quote itself.
    std::string Quoted(const std::string& name) const { return "\"" + Path(name).string() + "\""; }

    // "name=size:sha-prefix" lines of every entry, as Python's zipfile reads them.
    std::string PythonEntries(const std::string& zipName) const
    {
        // The text after "=" is the content itself. Latin-1 gives one character to any byte value,
        // so decoding cannot fail. testzip returns None when the CRC of the entries is right, and
        // otherwise the assert ends the script; 2>&1 puts its traceback into the returned text,
        // where a failing check prints it. Lines come in the order of the zip's directory, which
        // lets a test compare the whole text.
        return Shell("python3 -c 'import sys, zipfile\n"
                     "z = zipfile.ZipFile(sys.argv[1])\n"
                     "assert z.testzip() is None\n"
                     "for i in z.infolist(): print(i.filename + \"=\" + z.read(i).decode(\"latin-1\"))' '" +
                     Path(zipName).string() + "' 2>&1");
    }

    // Has to be absolute with a single leading "/": the tests drop the first character of a path
    // under it to get the entry name "add file" gives.
    fs::path m_dir;
};

TEST_F(PackedStreamCommands, TheWriterMakesZipsThatUnzipAndPythonRead)
{
    WriteFile(Path("a.txt"), "first content");
    // The 5000 expected in the list is the length of the content, however few bytes the entry
    // takes when packed.
    WriteFile(Path("b.txt"), std::string(5000, 'b'));
    WriteFile(Path("c.txt"), "second");
    const std::string zip = Quoted("out.zip");
    // "add file" names the entry after the file's path without its leading "/", while "replace"
    // takes the name from the script and makes the entry when there is none yet. So c.txt is
    // listed as inner/c.txt, with no trace of the directory it came from.
    Run({"ps writer create " + zip + "\nps writer add file " + Quoted("a.txt") + "\nps writer add file " +
             Quoted("b.txt") + "\nps writer replace \"inner/c.txt\" " + Quoted("c.txt") + "\nps writer list" +
             "\nps writer close",
         {{"cmdRes", "0"}},
         "",
         "",
         {"[  0]: " + Path("a.txt").string().substr(1) + " 13", "[  1]: " + Path("b.txt").string().substr(1) + " 5000",
          "[  2]: inner/c.txt 6"}});
    // unzip -t unpacks the entries and compares their CRCs, so this checks the stored data as well
    // as the zip's directory.
    EXPECT_NE(Shell("unzip -t '" + Path("out.zip").string() + "' 2>&1").find("No errors detected"), std::string::npos);
    const std::string entries = PythonEntries("out.zip");
    EXPECT_NE(entries.find(Path("a.txt").string().substr(1) + "=first content"), std::string::npos) << entries;
    EXPECT_NE(entries.find("inner/c.txt=second"), std::string::npos) << entries;
}

TEST_F(PackedStreamCommands, ReplaceAndAddTwiceLeaveOneEntryWithTheNewContent)
{
    // Ten bytes first and four after them: a writer that wrote over the old data in place would
    // leave "abcd456789".
    WriteFile(Path("ten.bin"), "0123456789");
    WriteFile(Path("four.bin"), "abcd");
    const std::string zip = Quoted("r.zip");
    // Four writes go to two names, so the list has to end at index 1 and "[  2]:" must not appear.
    // An entry written again keeps its place: e.bin stays at index 0.
    Run({"ps writer create " + zip + "\nps writer replace \"e.bin\" " + Quoted("ten.bin") +
             "\nps writer replace \"e.bin\" " + Quoted("four.bin") + "\nps writer add file " + Quoted("ten.bin") +
             "\nps writer add file " + Quoted("ten.bin") + "\nps writer list\nps writer close",
         {{"cmdRes", "0"}},
         "",
         "",
         {"[  0]: e.bin 4", "[  1]: " + Path("ten.bin").string().substr(1) + " 10"},
         {"[  2]:"}});
    // The newline in the text searched for marks the end of the content. Without it "abcd456789"
    // would match as well.
    const std::string entries = PythonEntries("r.zip");
    // The shorter file replaces the whole entry: no old tail is kept.
    EXPECT_NE(entries.find("e.bin=abcd\n"), std::string::npos) << entries;
    EXPECT_NE(Shell("unzip -t '" + Path("r.zip").string() + "' 2>&1").find("No errors detected"), std::string::npos);
    // So too when the file added again is shorter than the first time.
    Run(TScriptCase{"ps writer create " + Quoted("s.zip") + "\nps writer add file " + Quoted("ten.bin") + "\nfs file " +
                        Quoted("ten.bin") + " write \"abc\"\nps writer add file " + Quoted("ten.bin") +
                        "\nps writer close",
                    {{"cmdRes", "0"}}});
    // ten.bin was rewritten from ten bytes to "abc" between the two adds while the writer stayed
    // open, so the second add met a name already in the zip. The newline again rules out a
    // leftover tail.
    const std::string again = PythonEntries("s.zip");
    EXPECT_NE(again.find(Path("ten.bin").string().substr(1) + "=abc\n"), std::string::npos) << again;
}

TEST_F(PackedStreamCommands, TheReaderExtractsFromAZipMadeByZip)
{
    WriteFile(Path("src/one.txt"), "");
    fs::create_directories(Path("src/sub"));
    WriteFile(Path("src/one.txt"), "one one one");
    // The length is given because the content starts with a zero byte; built from the pointer
    // alone, the string would be empty.
    WriteFile(Path("src/sub/two.bin"), std::string("\0\1\2\3", 4));
    // Run from inside src so that the stored names are relative: one.txt and sub/two.bin. The rest
    // of the test needs this zip, hence the ASSERT.
    ASSERT_EQ(std::system(("cd '" + Path("src").string() + "' && zip -q -r ../made.zip one.txt sub").c_str()), 0);
    // zip -r also stores an entry for the directory sub, so the line for two.bin is expected
    // without its index. Asking for ONE.TXT shows that the lookup ignores case.
    Run({"ps reader open " + Quoted("made.zip") + "\nps reader list\nps reader extract \"sub/two.bin\" " +
             Quoted("two.out") + "\nps reader extract \"ONE.TXT\" " + Quoted("one.out") + "\nps reader close",
         {{"cmdRes", "0"}},
         "",
         "",
         {"[  0]: one.txt 11", "]: sub/two.bin 4"}});
    EXPECT_EQ(ReadFile(Path("two.out")), std::string("\0\1\2\3", 4));
    EXPECT_EQ(ReadFile(Path("one.out")), "one one one");
    Run({"ps reader open " + Quoted("made.zip") + "\nps reader extract \"none.txt\" " + Quoted("none.out"),
         {},
         "EArchiveException",
         "File not found: none.txt"});
    // A name that is not found must not leave an empty file at the target.
    EXPECT_FALSE(fs::exists(Path("none.out")));
}

// Entry names as the zip format has them: "/" between the parts (a "\" is
// one too), no "/" or drive in front, no ".." part. unzip and Python's
// zipfile read the names; the reader finds an entry under either separator.
TEST_F(PackedStreamCommands, EntryNamesFollowTheZipFormat)
{
    WriteFile(Path("a.txt"), "absolute");
    WriteFile(Path("b.txt"), "parts");
    const std::string zip = Quoted("names.zip");
    // After the C++ escapes the script holds C:\win\c.txt, which loses "C:\" and becomes
    // win/c.txt, and \\server\share\d.txt, which loses both leading separators and becomes
    // server/share/d.txt. The file a.txt is added by its absolute path and loses the leading "/".
    Run(TScriptCase{"ps writer create " + zip + "\nps writer add file " + Quoted("a.txt") +
                        "\nps writer replace \"dir\\sub\\b.txt\" " + Quoted("b.txt") +
                        "\nps writer replace \"C:\\win\\c.txt\" " + Quoted("b.txt") +
                        "\nps writer replace \"\\\\server\\share\\d.txt\" " + Quoted("b.txt") + "\nps writer close",
                    {{"cmdRes", "0"}}});
    const std::string absolute = Path("a.txt").string().substr(1);
    const std::string entries = PythonEntries("names.zip");
    // The whole text is compared, so this also fixes the order of the entries and that there are
    // four of them.
    EXPECT_EQ(entries, absolute + "=absolute\ndir/sub/b.txt=parts\nwin/c.txt=parts\nserver/share/d.txt=parts\n");
    const std::string listed = Shell("unzip -l '" + Path("names.zip").string() + "' 2>&1");
    // unzip -l puts the name last on its line after blanks. With the blank in front and the
    // newline behind, a name that kept a leading "/" would not match.
    for (const std::string& name : {absolute, std::string("dir/sub/b.txt"), std::string("win/c.txt")})
        EXPECT_NE(listed.find(" " + name + "\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("\\"), std::string::npos) << listed;
    const std::string tested = Shell("unzip -t '" + Path("names.zip").string() + "' 2>&1");
    EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
    // unzip reports a leading "/" it had to remove with a "stripped" warning and still finds no
    // errors, so the check before this one would not notice it.
    EXPECT_EQ(tested.find("stripped"), std::string::npos) << tested;

    // Read back under the names as typed.
    Run(TScriptCase{"ps reader open " + zip + "\nps reader extract \"dir\\sub\\b.txt\" " + Quoted("b.out") +
                        "\nps reader extract " + Quoted("a.txt") + " " + Quoted("a.out") + "\nps reader close",
                    {{"cmdRes", "0"}}});
    EXPECT_EQ(ReadFile(Path("b.out")), "parts");
    EXPECT_EQ(ReadFile(Path("a.out")), "absolute");

    // A ".." part or a name of nothing but its root is refused before the zip
    // changes.
    const std::string before = ReadFile(Path("names.zip"));
    // Put in front of each script that needs the mount, so no case relies on a mount left by
    // another.
    const std::string mount = "al mount \"zip\" \"n\" " + zip + " \"readWrite\"\n";
    // The names are quoted in the messages as typed, backslashes included. A ".." is refused as
    // such and not resolved against the part before it. "C:" fails for another reason: nothing is
    // left once the drive is taken off. The first case writes to names2.zip, which leaves
    // names.zip to the two mount cases.
    Run({
        {"ps writer create " + Quoted("names2.zip") + "\nps writer replace \"../up.txt\" " + Quoted("b.txt"),
         {},
         "EArchiveException",
         "zip item name \"../up.txt\" has a \"..\" part"},
        {mount + "fs file \"n://a\\..\\..\\up.txt\" write \"x\"",
         {},
         "EArchiveException",
         "zip item name \"a\\..\\..\\up.txt\" has a \"..\" part"},
        {mount + "fs file \"n://C:\" write \"x\"",
         {},
         "EArchiveException",
         "zip item name \"C:\" has no name after its drive or leading \"/\""},
    });
    // Compared byte for byte, so an entry added by a refused write would show.
    EXPECT_EQ(ReadFile(Path("names.zip")), before);

    // Items written through a zip mount follow the same rules.
    Run(TScriptCase{mount + "fs file \"n://pics\\pic.png\" write \"png\"\nfs file \"n:///abs.txt\" write \"abs\"",
                    {{"cmdRes", "0"}}});
    const std::string mounted = PythonEntries("names.zip");
    EXPECT_NE(mounted.find("\npics/pic.png=png\n"), std::string::npos) << mounted;
    EXPECT_NE(mounted.find("\nabs.txt=abs\n"), std::string::npos) << mounted;
    EXPECT_NE(Shell("unzip -l '" + Path("names.zip").string() + "'").find(" pics/pic.png\n"), std::string::npos);

    // A zip of another tool with "\" in a name: found under either separator.
    WriteFile(Path("make.py"), "import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                               "    z.writestr('old\\\\x.txt', 'backslash')\n");
    // Four backslashes here are two in the Python source and one in the name, old\x.txt. Python
    // leaves it as it is where the system's own separator is "/".
    ASSERT_EQ(std::system(("python3 '" + Path("make.py").string() + "' '" + Path("other.zip").string() + "'").c_str()),
              0);
    // The second lookup differs from the stored name in case as well, so both kinds of leniency
    // have to work together.
    Run(TScriptCase{"ps reader open " + Quoted("other.zip") + "\nps reader extract \"old/x.txt\" " + Quoted("x1.out") +
                        "\nps reader extract \"OLD\\x.txt\" " + Quoted("x2.out") + "\nps reader close",
                    {{"cmdRes", "0"}}});
    EXPECT_EQ(ReadFile(Path("x1.out")), "backslash");
    EXPECT_EQ(ReadFile(Path("x2.out")), "backslash");
}

// Entries the library cannot read name themselves and the method or cause:
// LZMA from Python's zipfile, PPMd and Deflate64 (stored entries whose method
// field is changed afterwards), and an entry encrypted by zip.
TEST_F(PackedStreamCommands, UnreadableEntriesSayWhichAndWhy)
{
    // The method stands twice in a zip, at byte 8 of the entry's local header and at byte 10 of
    // its directory record, and the script changes both so that they agree. It walks the directory
    // by its signature; the name starts 46 bytes into a record and its length is at byte 28. Sizes
    // and CRCs stay right, which leaves the method as the one reason to refuse p.bin and d.bin.
    WriteFile(Path("make.py"), R"(import struct, sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path, 'w') as z:
    z.writestr('plain.txt', 'plain')
    z.writestr(zipfile.ZipInfo('a.bin'), b'x' * 100, compress_type=zipfile.ZIP_LZMA)
    z.writestr('p.bin', 'ppmd')
    z.writestr('d.bin', 'deflate64')
methods = {'p.bin': 98, 'd.bin': 9}
data = bytearray(open(path, 'rb').read())
for info in zipfile.ZipFile(path).infolist():
    if info.filename in methods:
        struct.pack_into('<H', data, info.header_offset + 8, methods[info.filename])
at = data.find(b'PK\x01\x02')
while at >= 0:
    length = struct.unpack_from('<H', data, at + 28)[0]
    name = bytes(data[at + 46:at + 46 + length]).decode()
    if name in methods:
        struct.pack_into('<H', data, at + 10, methods[name])
    at = data.find(b'PK\x01\x02', at + 46)
open(path, 'wb').write(data)
)");
    ASSERT_EQ(
        std::system(("python3 '" + Path("make.py").string() + "' '" + Path("methods.zip").string() + "'").c_str()), 0);
    WriteFile(Path("b.bin"), "secret content");
    ASSERT_EQ(std::system(("cd '" + m_dir.string() + "' && zip -q -P pass enc.zip b.bin").c_str()), 0);
    // The cases do not close the reader, so opening the zip also has to replace the reader left by
    // the case before.
    const std::string open = "ps reader open " + Quoted("methods.zip") + "\n";
    // The first case shows that unreadable neighbours do not keep a plain entry from being read.
    // D.BIN is reported as d.bin: the message has the stored name, not the typed one.
    Run({
        {open + "ps reader extract \"plain.txt\" " + Quoted("plain.out"), {{"cmdRes", "0"}}},
        {open + "ps reader extract \"a.bin\" " + Quoted("a.out"),
         {},
         "EArchiveException",
         "zip item \"a.bin\": compression method LZMA (14) is not supported"},
        {open + "ps reader extract \"p.bin\" " + Quoted("p.out"),
         {},
         "EArchiveException",
         "zip item \"p.bin\": compression method PPMd (98) is not supported"},
        {open + "ps reader extract \"D.BIN\" " + Quoted("d.out"),
         {},
         "EArchiveException",
         "zip item \"d.bin\": compression method Deflate64 (9) is not supported"},
        {"ps reader open " + Quoted("enc.zip") + "\nps reader extract \"b.bin\" " + Quoted("b.out"),
         {},
         "EArchiveException",
         "zip item \"b.bin\" is encrypted"},
        // The same through a zip mount.
        {"al mount \"zip\" \"m\" " + Quoted("methods.zip") + " \"read\"\nfs file \"m://a.bin\" read",
         {},
         "EArchiveException",
         "zip item \"a.bin\": compression method LZMA (14) is not supported"},
    });
    EXPECT_EQ(ReadFile(Path("plain.out")), "plain");
    // The refusal must come without leaving a partial or empty output file.
    for (const char* out : {"a.out", "p.out", "d.out", "b.out"})
        EXPECT_FALSE(fs::exists(Path(out))) << out;
}

TEST_F(PackedStreamCommands, CommandsWithoutAnOpenZipAreRefused)
{
    // The writer and reader outlive a script; the library's stop lets them go.
    const std::string noWriter = "ps writer: no archive file is open, \"ps writer create\" opens one";
    const std::string noReader = "ps reader: no archive file is open, \"ps reader open\" opens one";
    // The file exists, so the missing writer is the one thing the add and replace cases can fail
    // on.
    WriteFile(Path("a.txt"), "a");
    // One case creates and closes a writer before it lists, which shows that close really lets it
    // go. Commands without an open zip raise a plain Exception; opening a missing file raises
    // EFOpenError with the full path.
    Run({
        {"ps writer list", {}, "Exception", noWriter},
        {"ps writer add file " + Quoted("a.txt"), {}, "Exception", noWriter},
        {"ps writer replace \"x\" " + Quoted("a.txt"), {}, "Exception", noWriter},
        {"ps writer close", {}, "Exception", noWriter},
        {"ps writer create " + Quoted("w.zip") + "\nps writer close\nps writer list", {}, "Exception", noWriter},
        {"ps reader list", {}, "Exception", noReader},
        {"ps reader extract \"x\" " + Quoted("x.out"), {}, "Exception", noReader},
        {"ps reader close", {}, "Exception", noReader},
        {"ps reader open " + Quoted("missing.zip"),
         {},
         "EFOpenError",
         "Cannot open file \"" + Path("missing.zip").string() + "\". No such file or directory"},
    });
}

TEST_F(PackedStreamCommands, TheWriterAndReaderAreSharedByAllScriptContexts)
{
    WriteFile(Path("a.txt"), "shared");
    // The main context creates the writer, "other" adds the file, and the main context lists and
    // closes. With a writer per context the add would be refused because no archive is open.
    Run({"ps writer create " + Quoted("s.zip") +
             "\nscript context \"other\" create\ncontext \"other\" ps writer add file " + Quoted("a.txt") +
             "\nps writer list\nps writer close",
         {{"cmdRes", "0"}},
         "",
         "",
         {"[  0]: " + Path("a.txt").string().substr(1) + " 6"}});
}

} // namespace
} // namespace e2e
