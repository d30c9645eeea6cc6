// The firmware update commands ("fu ressource ...") through ExecScript:
// packages made by scripts and read back, packages made by Python's zipfile
// read by scripts, and Python's zipfile and XML parser as the peers that
// check what the commands write.

#include "ScriptTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Drives update packages from both sides: scripts write a package that later scripts or Python
// read, and Python writes packages that scripts read. The fixture gives a test an empty folder of
// its own, named after the test, and builds the script text, paths and helper programs that work
// inside it. A typical test runs a script whose table row lists the expected variables, error or
// output, then has Python open the same zip, so that a mistake shared by the writer and the reader
// of the commands still shows. Python's printed text goes through a file in that folder, so its
// output must be read before the next Python run replaces it.
class FirmwareUpdateCommands : public ScriptTest {
protected:
    FirmwareUpdateCommands()
    {
        // googletest sets the current test's info before it constructs the fixture, so the name is
        // already there. It keeps the folders of differently named tests apart.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / "kestrun_fu_e2e" / info->name();
        // Clears what a run that ended before its destructor may have left; otherwise an old zip
        // could be read in place of the one the test is about to make.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    // Only the test's own folder goes; the parent folder, which the other tests use too, stays.
    ~FirmwareUpdateCommands() override { fs::remove_all(m_dir); }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    // The quotes are part of the script text, so the path reaches the command as one argument.
    std::string Quoted(const std::string& name) const { return "\"" + Path(name) + "\""; }

    // Runs a Python program; true when it exits with 0.
    bool Python(const std::string& program)
    {
        // Both file names are fixed, so a second call in one test overwrites the program and the
        // output of the first.
        const fs::path file = m_dir / "peer.py";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the interpreter opens it.
        std::ofstream(file) << program;
        // Standard error joins standard output, so the traceback of a failed Python assert lands
        // in the text that PythonOutput returns and the ASSERT_TRUE lines print.
        const std::string command = "python3 " + file.string() + " > " + (m_dir / "peer.out").string() + " 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // Returns what the latest Python call printed, error text included. Streamed behind an
    // ASSERT_TRUE it is read only when that assertion fails.
    std::string PythonOutput()
    {
        std::ifstream in(m_dir / "peer.out");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A package with one update of two items, written by a script.
    std::string MakePackage(const std::string& file, const std::string& beforeSave = "")
    {
        // Returns script text and runs nothing. Update 1 is counted but never filled, so readers
        // can check an empty update next to a full one. The location holds one backslash once C++
        // has read the literal. Lines in beforeSave run while the package is open and not yet
        // saved, and each must end with a newline. The closing line frees the name "p" for
        // whatever the caller appends.
        return "fu ressource \"p\" open " + Quoted(file) +
               " \"create\"\n"
               "fu ressource \"p\" update count set 2\n"
               "fu ressource \"p\" update 0 meta count set 1\n"
               "fu ressource \"p\" update 0 meta 0 language set \"en\"\n"
               "fu ressource \"p\" update 0 meta 0 name set \"Main firmware\"\n"
               "fu ressource \"p\" update 0 meta 0 description set \"Fixes & more <things>\"\n"
               "fu ressource \"p\" update 0 version base set \"1.0.0\"\n"
               "fu ressource \"p\" update 0 version target set \"1.2.0\"\n"
               "fu ressource \"p\" update 0 item count set 2\n"
               "fu ressource \"p\" update 0 item 0 id set \"firmware\"\n"
               "fu ressource \"p\" update 0 item 0 type set \"bin\"\n"
               "fu ressource \"p\" update 0 item 0 location set \"fw\\image.bin\"\n"
               "fu ressource \"p\" update 0 item 1 id set \"notes\"\n"
               "fu ressource \"p\" update 0 item 1 type set \"txt\"\n"
               "fu ressource \"p\" update 0 item 1 location set \"notes.txt\"\n" +
               beforeSave +
               "fu ressource \"p\" save\n"
               "fu ressource \"p\" close\n";
    }

    // Set in the constructor body before any helper runs; Path, Quoted and the Python helpers all
    // build on it.
    fs::path m_dir;
};

// The package is read back under a second name, "q", after "p" was closed, so the values come from
// the saved file and not from the object that was filled. The description holds an ampersand and
// angle brackets, which survive only if they are escaped on writing and unescaped on reading.
TEST_F(FirmwareUpdateCommands, APackageMadeByAScriptReadsBack)
{
    Run({MakePackage("pkg.zip") + "fu ressource \"q\" open " + Quoted("pkg.zip") +
             " \"read\"\n"
             "$simple $updates = (fu ressource \"q\" update count get)\n"
             "$simple $id = (fu ressource \"q\" update 1 item count get)\n"
             "$simple $lang = (fu ressource \"q\" update 0 meta 0 language get)\n"
             "$simple $name = (fu ressource \"q\" update 0 meta 0 name get)\n"
             "$simple $text = (fu ressource \"q\" update 0 meta 0 description get)\n"
             "$simple $base = (fu ressource \"q\" update 0 version base get)\n"
             "$simple $target = (fu ressource \"q\" update 0 version target get)\n"
             "$simple $items = (fu ressource \"q\" update 0 item count get)\n"
             "$simple $location = (fu ressource \"q\" update 0 item 0 location get)\n"
             "$simple $type = (fu ressource \"q\" update 0 item 1 type get)\n"
             "$simple $second = (fu ressource \"q\" update 0 item 1 id get)\n",
         {{"updates", "2"},
          {"id", "0"},
          {"lang", "en"},
          {"name", "Main firmware"},
          {"text", "Fixes & more <things>"},
          {"base", "1.0.0"},
          {"target", "1.2.0"},
          {"items", "2"},
          {"location", "fw\\image.bin"},
          {"type", "txt"},
          {"second", "notes"}},
         {},
         {},
         {"opening ressource: " + Path("pkg.zip")}});

    // Python's zipfile lists exactly the two description entries, and its XML
    // parser reads both documents.
    ASSERT_TRUE(Python("import zipfile, xml.etree.ElementTree as ET\n"
                       "z = zipfile.ZipFile('" +
                       Path("pkg.zip") +
                       "')\n"
                       "assert z.testzip() is None\n"
                       "print(sorted(z.namelist()))\n"
                       "t = ET.fromstring(z.read('[TYPE].xml'))\n"
                       "print(t.tag, t.get('mime'), t.get('version'))\n"
                       "r = ET.fromstring(z.read('[RELATIONS].xml'))\n"
                       "u = r.findall('relation')\n"
                       "print(len(u), u[0].get('id'), u[0].get('type'), u[1].get('id'))\n"
                       "print([c.tag for c in u[0]])\n"
                       "print(u[0].find('meta').get('{http://www.w3.org/XML/1998/namespace}lang'),"
                       " u[0].find('meta/description').text)\n"
                       "print([(i.get('id'), i.text) for i in u[0].findall('item')])\n"))
        << PythonOutput();
    // The ids "update0" and "update1" follow the update's index. Python prints its list in repr
    // form, which doubles a backslash, and the C++ literal doubles it again: four here stand for
    // the single one in the stored location. The items' files are not among the entries, since
    // this script only names their locations and writes no content.
    EXPECT_EQ(PythonOutput(), "['[RELATIONS].xml', '[TYPE].xml']\n"
                              "type application/vnd.corvane.firmwareupdater.ressource 1.0\n"
                              "2 update0 FW_UPDATE update1\n"
                              "['meta', 'attribute', 'attribute', 'item', 'item']\n"
                              "en Fixes & more <things>\n"
                              "[('firmware', 'fw\\\\image.bin'), ('notes', 'notes.txt')]\n");
}

// The update reaches one item through a "ref" to an item declared outside it and holds the other
// itself. Both count, in document order: item 0 is the reference and yields the location
// "fw/shared.bin".
TEST_F(FirmwareUpdateCommands, APackageMadeByPythonOpensAndItsUpdateMounts)
{
    // The entry named "main" is a decoy. The update's item with the id "main" lies at
    // "fw/main.bin", so a mount that looked up the id as an entry name would serve "wrong entry"
    // instead of "MAIN".
    ASSERT_TRUE(
        Python("import zipfile\n"
               "z = zipfile.ZipFile('" +
               Path("py.zip") +
               "', 'w', zipfile.ZIP_DEFLATED)\n"
               "z.writestr('[TYPE].xml', '<?xml version=\"1.0\" encoding=\"utf-8\"?>\\n<type version=\"1.0\"\\n"
               "      mime=\"application/vnd.corvane.firmwareupdater.ressource\"></type>')\n"
               "z.writestr('[RELATIONS].xml', '<relations>\\n\\t<item id=\"shared\" type=\"t\">fw/shared.bin</item>"
               "<relation id=\"update0\" type=\"FW_UPDATE\"><ref target=\"shared\"/>"
               "<item id=\"main\" type=\"bin\">fw/main.bin</item></relation></relations>')\n"
               "z.writestr('fw/main.bin', 'MAIN')\n"
               "z.writestr('fw/shared.bin', 'SHARED!')\n"
               "z.writestr('main', 'wrong entry')\n"
               "z.close()\n"))
        << PythonOutput();
    // 4D41494E is "MAIN" in hex, the content found through the item's location. The update is
    // unmounted twice in a row, and the second time, with nothing mounted, must pass as well. The
    // whole-package mounts show 5 items: the two XML documents, the two files under "fw" and the
    // decoy. The last list of strings must not appear in the output, so "first" has to be gone by
    // the first "al list".
    Run(TScriptCase{"fu ressource \"py\" open " + Quoted("py.zip") +
                        " \"read\"\n"
                        "fu ressource \"py\" update 0 mount \"first\"\n"
                        "fu ressource \"py\" update 0 mount \"upd\"\n"
                        "$simple $items = (fu ressource \"py\" update 0 item count get)\n"
                        "$simple $ref = (fu ressource \"py\" update 0 item 0 location get)\n"
                        "$simple $main = (stream to byte string (fs file \"upd://main\" read))\n"
                        "al list\n"
                        "fu ressource \"py\" update 0 unmount\n"
                        "fu ressource \"py\" update 0 unmount\n"
                        "fu ressource \"py\" mount \"zip1\"\n"
                        "fu ressource \"py\" mount \"zip2\"\n"
                        "al list\n"
                        "fu ressource \"py\" unmount\n"
                        "fu ressource \"py\" close\n"
                        "al list\n",
                    {{"items", "2"}, {"ref", "fw/shared.bin"}, {"main", "4D41494E"}},
                    {},
                    {},
                    // The second update mount replaced the first; the zip mounted twice.
                    {"upd: 2 Items", "zip1: 5 Items", "zip2: 5 Items"},
                    {"first: "}});
}

// Each row is a script of its own that opens the package anew and never saves it, so the counts
// set in one row do not reach the next: the row that asks for update 0 straight after opening
// finds a count of 0.
TEST_F(FirmwareUpdateCommands, VersionsCountsAndNames)
{
    const std::string open = "fu ressource \"p\" open " + Quoted("v.zip") + " \"create\"\n";
    // Shrinking drops the updates beyond the new count for good. Update 1 gets 4 items, the count
    // goes to 1 and back to 2, and the update 1 that returns is a new one with 0 items, hence b is
    // 0. Setting a version twice replaces it, so "2" is read back. 4294967297 is 2^32 + 1: cut to
    // 32 bits it would pass as a count of 1, which is why the error is expected.
    Run({{open + "fu ressource \"p\" update count set 3\n"
                 "$simple $a = (fu ressource \"p\" update 2 item count get)\n"
                 "fu ressource \"p\" update 1 item count set 4\n"
                 "fu ressource \"p\" update count set 1\n"
                 "fu ressource \"p\" update count set 2\n"
                 "$simple $b = (fu ressource \"p\" update 1 item count get)\n"
                 "$simple $c = (fu ressource \"p\" update count get)\n",
          {{"a", "0"}, {"b", "0"}, {"c", "2"}}},
         {open + "fu ressource \"p\" update count set 1\n"
                 "fu ressource \"p\" update 0 version base get\n",
          {},
          "Exception",
          "base version not found"},
         {open + "fu ressource \"p\" update count set 1\n"
                 "fu ressource \"p\" update 0 version target get\n",
          {},
          "Exception",
          "target version not found"},
         {open + "fu ressource \"p\" update count set 1\n"
                 "fu ressource \"p\" update 0 version base set \"1\"\n"
                 "fu ressource \"p\" update 0 version base set \"2\"\n"
                 "$simple $v = (fu ressource \"p\" update 0 version base get)\n",
          {{"v", "2"}}},
         // The index and the count are named; a negative count fails.
         {open + "fu ressource \"p\" update 0 item count get\n",
          {},
          "EArgumentOutOfRangeException",
          "update index 0 out of range, count: 0"},
         {open + "fu ressource \"p\" update count set 1\nfu ressource \"p\" update 0 meta 2 name get\n",
          {},
          "EArgumentOutOfRangeException",
          "meta index 2 out of range, count: 0"},
         {open + "fu ressource \"p\" update count set -1\n",
          {},
          "EArgumentOutOfRangeException",
          "count must not be negative: -1"},
         // A count beyond 32 bits is refused, not cut to its low bits (0).
         {open + "fu ressource \"p\" update count set 4294967296\n",
          {},
          "EConvertError",
          "'4294967296' is not a valid integer value"},
         {open + "fu ressource \"p\" update count set 1\nfu ressource \"p\" update 0 item count set 4294967297\n",
          {},
          "EConvertError",
          "'4294967297' is not a valid integer value"}});
}

TEST_F(FirmwareUpdateCommands, UnknownAndFailedNamesAreNotFound)
{
    // The file exists but is no zip, so the open below fails on its content and not on a missing
    // file.
    std::ofstream(Path("bad.zip")) << "no zip";
    // The commands reach the package at different depths: the package itself, its updates, and an
    // update's metadata, versions and items. Each must report the unknown name before it looks at
    // an index, as "update 0" would be out of range too. The update's "unmount" is left out
    // because it succeeds without a package.
    const char* commands[] = {"close",
                              "mount \"x\"",
                              "unmount",
                              "save",
                              "update count get",
                              "update count set 1",
                              "update 0 mount \"x\"",
                              "update 0 meta count get",
                              "update 0 version base get",
                              "update 0 item 0 id get"};
    for (const char* command : commands) {
        // The name was never opened here, whereas the next case tries to open one and fails. The
        // "secure" prefix there lets the script go on past the failed open, so the error that ends
        // it comes from the command under test.
        Run({std::string("fu ressource \"none\" ") + command + "\n",
             {},
             "Exception",
             "FirmwareUpdateRessource not found: none"});
        // After a failed open the name holds no package.
        Run({"secure fu ressource \"bad\" open " + Quoted("bad.zip") +
                 " \"read\"\n"
                 "fu ressource \"bad\" " +
                 command + "\n",
             {},
             "Exception",
             "FirmwareUpdateRessource not found: bad"});
    }
    // "update, unmount" needs no package.
    Run(TScriptCase("fu ressource \"none\" update 0 unmount\n"));
}

// A matching mime type or a matching version is enough: the right mime passes with version 9.9 and
// "text/plain" passes with version 1.0. Only the row where both differ is refused.
TEST_F(FirmwareUpdateCommands, TheTypeIsChecked)
{
    for (const auto& [mime, version, ok] :
         {std::tuple{"application/vnd.corvane.firmwareupdater.ressource", "9.9", true},
          std::tuple{"text/plain", "1.0", true}, std::tuple{"text/plain", "2.0", false}}) {
        // Mode 'w' replaces the zip of the round before, so one file name serves all three rows.
        // The empty relations element makes a package without updates, which leaves the type as
        // the only thing that can fail.
        ASSERT_TRUE(Python(std::string("import zipfile\n"
                                       "z = zipfile.ZipFile('") +
                           Path("t.zip") +
                           "', 'w')\n"
                           "z.writestr('[TYPE].xml', '<type mime=\"" +
                           mime + "\" version=\"" + version +
                           "\"/>')\n"
                           "z.writestr('[RELATIONS].xml', '<relations/>')\n"
                           "z.close()\n"));
        const std::string script = "fu ressource \"t\" open " + Quoted("t.zip") + " \"read\"\n";
        // The message is spelled out for the single refused row; another row with ok set to false
        // would need its own mime and version in it.
        if (ok) Run(TScriptCase(script));
        else Run({script, {}, "EStandardFileFormatException", "File Type unknown: text/plain 2.0"});
    }
}

// The name "p" is opened a second time while its zip and its update are still mounted, so
// replacing the package has to release both mounts first. The count n is read from the
// replacement, and m from the same file opened under a new name after the close.
TEST_F(FirmwareUpdateCommands, CloseFreesTheNameAndReopeningReplacesThePackage)
{
    Run(TScriptCase{MakePackage("a.zip") + "fu ressource \"p\" open " + Quoted("a.zip") +
                        " \"read\"\n"
                        "fu ressource \"p\" mount \"pz\"\n"
                        "fu ressource \"p\" update 0 mount \"pu\"\n"
                        // Opening the name again unmounts and frees what it held.
                        "fu ressource \"p\" open " +
                        Quoted("a.zip") +
                        " \"read\"\n"
                        "$simple $n = (fu ressource \"p\" update count get)\n"
                        "fu ressource \"p\" close\n"
                        "fu ressource \"p2\" open " +
                        Quoted("a.zip") +
                        " \"read\"\n"
                        "$simple $m = (fu ressource \"p2\" update 0 meta 0 name get)\n",
                    {{"n", "2"}, {"m", "Main firmware"}}});
}

// The files are written through a mount of a package that was created but not yet saved, and the
// mount is removed before the save. The item ids differ from the locations, "firmware" against
// "fw\image.bin", so reading by id shows that the update mount translates one into the other.
TEST_F(FirmwareUpdateCommands, APackageFilledThroughItsMountServesItsItemsById)
{
    Run({MakePackage("full.zip", "fu ressource \"p\" mount \"pkg\"\n"
                                 "fs file \"pkg://fw\\image.bin\" write (stream from byte string \"0102030405\")\n"
                                 "fs file \"pkg://notes.txt\" write (stream from byte string \"4142\")\n"
                                 "fu ressource \"p\" unmount\n") +
             "fu ressource \"r\" open " + Quoted("full.zip") +
             " \"read\"\n"
             "fu ressource \"r\" update 0 mount \"upd\"\n"
             "$simple $fw = (stream to byte string (fs file \"upd://firmware\" read))\n"
             "$simple $notes = (stream to byte string (fs file \"upd://notes\" read))\n"
             "al list\n",
         {{"fw", "0102030405"}, {"notes", "4142"}},
         {},
         {},
         {"upd: 2 Items"}});
    // testzip reads every entry and checks its CRC, so None means the contents are intact as well
    // as listed. The zip holds four entries, while the update mount above lists 2, its items alone
    // without the XML documents.
    ASSERT_TRUE(Python("import zipfile\n"
                       "z = zipfile.ZipFile('" +
                       Path("full.zip") +
                       "')\n"
                       "assert z.testzip() is None\n"
                       "print(sorted(z.namelist()))\n"
                       "print(z.read('fw/image.bin').hex())\n"))
        << PythonOutput();
    // The "\" of the name is stored as the zip format's separator.
    EXPECT_EQ(PythonOutput(), "['[RELATIONS].xml', '[TYPE].xml', 'fw/image.bin', 'notes.txt']\n0102030405\n");
}

// Data written through the "res" mount must read back unchanged there, while the archive beneath
// holds something else of the same length.
TEST_F(FirmwareUpdateCommands, EncryptedRessourcesMountOverAFolderAndAZip)
{
    // Over the folder archive "file": the host file holds the encryption.
    Run(TScriptCase{"fu tools ressources mount \"file\" \"res\"\n"
                    "fs file \"res://" +
                        Path("plain.bin") +
                        "\" write (stream from byte string \"CAFE\")\n"
                        "$simple $back = (stream to byte string (fs file \"res://" +
                        Path("plain.bin") + "\" read))\n",
                    {{"back", "CAFE"}}});
    {
        // Reads the host file directly, past both archives, to see the bytes as stored. Two bytes
        // in and two bytes out means that the encryption adds no header and no padding.
        std::ifstream in(Path("plain.bin"), std::ios::binary);
        const std::string stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(stored.size(), 2u);
        EXPECT_NE(stored, "\xCA\xFE");
    }
    // The value is 17 bytes long, an odd length that padding to an even block would change. The
    // raw variable reads the same item through "z", below the encryption, before "res" is
    // unmounted.
    Run(TScriptCase{
        "al mount \"zip\" \"z\" " + Quoted("res.zip") +
            " \"create\"\n"
            "fu tools ressources mount \"z\" \"res\"\n"
            "fs file \"res://secret.bin\" write (stream from byte string \"00112233445566778899AABBCCDDEEFF10\")\n"
            "$simple $back = (stream to byte string (fs file \"res://secret.bin\" read))\n"
            "$simple $raw = (stream to byte string (fs file \"z://secret.bin\" read))\n"
            "al, unmount, \"res\"\n",
        {{"back", "00112233445566778899AABBCCDDEEFF10"}}});
    // The stored bytes are compared outside the table because only their difference from the plain
    // text and their length are fixed here: 17 bytes make 34 hex digits.
    EXPECT_NE(Var("raw"), "00112233445566778899AABBCCDDEEFF10");
    EXPECT_EQ(Var("raw").size(), 34u);
    // The archive to mount over must already exist under its prefix; an unknown one is an error
    // that names it.
    Run(TScriptCase{"fu tools ressources mount \"missing\" \"res\"\n",
                    {},
                    "EArchiveManagerException",
                    "Archive with prefix: missing not found"});
}

} // namespace
} // namespace e2e
