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

class PackedStreamCommands : public ScriptTest {
protected:
    PackedStreamCommands()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / "kestrun_ps_e2e" / info->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    ~PackedStreamCommands() override { fs::remove_all(m_dir); }

    fs::path Path(const std::string& name) const { return m_dir / name; }
    std::string Quoted(const std::string& name) const { return "\"" + Path(name).string() + "\""; }

    // "name=size:sha-prefix" lines of every entry, as Python's zipfile reads them.
    std::string PythonEntries(const std::string& zipName) const
    {
        return Shell("python3 -c 'import sys, zipfile\n"
                     "z = zipfile.ZipFile(sys.argv[1])\n"
                     "assert z.testzip() is None\n"
                     "for i in z.infolist(): print(i.filename + \"=\" + z.read(i).decode(\"latin-1\"))' '" +
                     Path(zipName).string() + "' 2>&1");
    }

    fs::path m_dir;
};

TEST_F(PackedStreamCommands, TheWriterMakesZipsThatUnzipAndPythonRead)
{
    WriteFile(Path("a.txt"), "first content");
    WriteFile(Path("b.txt"), std::string(5000, 'b'));
    WriteFile(Path("c.txt"), "second");
    const std::string zip = Quoted("out.zip");
    Run({"ps writer create " + zip + "\nps writer add file " + Quoted("a.txt") + "\nps writer add file " +
             Quoted("b.txt") + "\nps writer replace \"inner/c.txt\" " + Quoted("c.txt") + "\nps writer list" +
             "\nps writer close",
         {{"cmdRes", "0"}},
         "",
         "",
         {"[  0]: " + Path("a.txt").string() + " 13", "[  1]: " + Path("b.txt").string() + " 5000",
          "[  2]: inner/c.txt 6"}});
    EXPECT_NE(Shell("unzip -t '" + Path("out.zip").string() + "' 2>&1").find("No errors detected"), std::string::npos);
    const std::string entries = PythonEntries("out.zip");
    EXPECT_NE(entries.find(Path("a.txt").string().substr(1) + "=first content"), std::string::npos) << entries;
    EXPECT_NE(entries.find("inner/c.txt=second"), std::string::npos) << entries;
}

TEST_F(PackedStreamCommands, ReplaceAndAddTwiceLeaveOneEntryWithTheNewContent)
{
    WriteFile(Path("ten.bin"), "0123456789");
    WriteFile(Path("four.bin"), "abcd");
    const std::string zip = Quoted("r.zip");
    Run({"ps writer create " + zip + "\nps writer replace \"e.bin\" " + Quoted("ten.bin") +
             "\nps writer replace \"e.bin\" " + Quoted("four.bin") + "\nps writer add file " + Quoted("ten.bin") +
             "\nps writer add file " + Quoted("ten.bin") + "\nps writer list\nps writer close",
         {{"cmdRes", "0"}},
         "",
         "",
         {"[  0]: e.bin 4", "[  1]: " + Path("ten.bin").string() + " 10"},
         {"[  2]:"}});
    const std::string entries = PythonEntries("r.zip");
    // The shorter file replaces the whole entry: no old tail is kept.
    EXPECT_NE(entries.find("e.bin=abcd\n"), std::string::npos) << entries;
    EXPECT_NE(Shell("unzip -t '" + Path("r.zip").string() + "' 2>&1").find("No errors detected"), std::string::npos);
}

TEST_F(PackedStreamCommands, TheReaderExtractsFromAZipMadeByZip)
{
    WriteFile(Path("src/one.txt"), "");
    fs::create_directories(Path("src/sub"));
    WriteFile(Path("src/one.txt"), "one one one");
    WriteFile(Path("src/sub/two.bin"), std::string("\0\1\2\3", 4));
    ASSERT_EQ(std::system(("cd '" + Path("src").string() + "' && zip -q -r ../made.zip one.txt sub").c_str()), 0);
    Run({"ps reader open " + Quoted("made.zip") + "\nps reader list\nps reader extract \"sub/two.bin\" " +
             Quoted("two.out") + "\nps reader extract \"ONE.TXT\" " + Quoted("one.out") + "\nps reader close",
         {{"cmdRes", "0"}},
         "",
         "",
         {"[  0]: one.txt 11", "]: sub/two.bin 4"}});
    EXPECT_EQ(ReadFile(Path("two.out")), std::string("\0\1\2\3", 4));
    EXPECT_EQ(ReadFile(Path("one.out")), "one one one");
    Run({"ps reader open " + Quoted("made.zip") + "\nps reader extract \"none.txt\" " + Quoted("none.out"), {},
         "EArchiveException", "File not found: none.txt"});
    EXPECT_FALSE(fs::exists(Path("none.out")));
}

TEST_F(PackedStreamCommands, CommandsWithoutAnOpenZipAreRefused)
{
    // The writer and reader outlive a script; the library's stop lets them go.
    const std::string noWriter = "ps writer: no archive file is open, \"ps writer create\" opens one";
    const std::string noReader = "ps reader: no archive file is open, \"ps reader open\" opens one";
    WriteFile(Path("a.txt"), "a");
    Run({
        {"ps writer list", {}, "Exception", noWriter},
        {"ps writer add file " + Quoted("a.txt"), {}, "Exception", noWriter},
        {"ps writer replace \"x\" " + Quoted("a.txt"), {}, "Exception", noWriter},
        {"ps writer close", {}, "Exception", noWriter},
        {"ps writer create " + Quoted("w.zip") + "\nps writer close\nps writer list", {}, "Exception", noWriter},
        {"ps reader list", {}, "Exception", noReader},
        {"ps reader extract \"x\" " + Quoted("x.out"), {}, "Exception", noReader},
        {"ps reader close", {}, "Exception", noReader},
        {"ps reader open " + Quoted("missing.zip"), {}, "EFOpenError",
         "Cannot open file \"" + Path("missing.zip").string() + "\". No such file or directory"},
    });
}

TEST_F(PackedStreamCommands, TheWriterAndReaderAreSharedByAllScriptContexts)
{
    WriteFile(Path("a.txt"), "shared");
    Run({"ps writer create " + Quoted("s.zip") + "\nscript context \"other\" create\ncontext \"other\" ps writer add file " +
             Quoted("a.txt") + "\nps writer list\nps writer close",
         {{"cmdRes", "0"}},
         "",
         "",
         {"[  0]: " + Path("a.txt").string() + " 6"}});
}

} // namespace
} // namespace e2e
