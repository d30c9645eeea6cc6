// The file commands ("fs") and the archive layer ("al") of the tool set
// driven through the exports: files of the file system and items of mounted
// zip archives, with outside tools (unzip, Python's zipfile, zip) reading
// what the mounts wrote and making zips for the mounts to read.

#include "ScriptTable.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test, removed at the end.
// The folder is the working folder while the object lives.
class TWorkingFolder {
public:
    explicit TWorkingFolder(const fs::path& folder) : m_saved(fs::current_path()) { fs::current_path(folder); }
    ~TWorkingFolder() { fs::current_path(m_saved); }
    TWorkingFolder(const TWorkingFolder&) = delete;
    TWorkingFolder& operator=(const TWorkingFolder&) = delete;

private:
    fs::path m_saved;
};

// Another program's change in the middle of a call: the script's line
// kChangeMark logs "@change", at which the logging callback appends to the
// file `zip` before the call goes on.
const std::string kChangeMark = "print (str add \"@cha\" \"nge\")\n";
std::string g_changedZip;

void AppendAtChangeMark(const char16_t* text)
{
    TLogCapture::Callback(text);
    if (!g_changedZip.empty() && Utf8(text).find("@change") != std::string::npos)
        std::ofstream(std::exchange(g_changedZip, {}), std::ios::binary | std::ios::app) << "changed";
}

class FileCommands : public TFolderScriptTest {
protected:
    FileCommands() : TFolderScriptTest("fs_") {}

    // Runs the script with the logging callback appending to `zip` at the
    // line kChangeMark.
    std::uint32_t ExecChangingAtMark(const std::string& script, const std::string& zip)
    {
        g_changedZip = zip;
        k.RegisterLoggingCallBackProcedure(AppendAtChangeMark);
        const std::uint32_t handle = k.Exec(script);
        k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
        g_changedZip.clear();
        return handle;
    }
};

// Runs a shell command; its exit code and standard output.
std::pair<int, std::string> Shell(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, {}};
    std::array<char, 4096> buffer;
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string Bytes0To(int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<char>(i & 0xFF));
    return bytes;
}

// ---- files of the file system ----

TEST_F(FileCommands, CreateInspectCopyDelete)
{
    Run(TScriptCase{"fs create test file " + Q("t.bin") + " 300\nfs file " + Q("t.bin") + " size get",
                    {{"result", "300"}, {"cmdRes", "0"}},
                    {},
                    {},
                    {"Creating " + P("t.bin") + " with 300 bytes...done"}});
    EXPECT_EQ(Read("t.bin"), Bytes0To(300));
    Run(TScriptCase{"fs file " + Q("t.bin") + " info get",
                    {{"result.Name", "file://t.bin"}, {"result.Size", "300"}, {"result.Type", "1"}}});
    Run(TScriptCase{"fs file " + Q("t.bin") + " copy " + Q("c.bin"),
                    {{"cmdRes", "0"}},
                    {},
                    {},
                    {"Copying " + P("t.bin") + " -> " + P("c.bin") + "..."}});
    EXPECT_EQ(Read("c.bin"), Bytes0To(300));
    Run(TScriptCase{
        "fs file " + Q("c.bin") + " delete", {{"cmdRes", "0"}}, {}, {}, {"deleting " + P("c.bin") + "..."}});
    EXPECT_FALSE(fs::exists(P("c.bin")));
    Run({
        {"fs create test file " + Q("z.bin") + " 0\nfs file " + Q("z.bin") + " size get", {{"result", "0"}}},
        {"fs create test file " + Q("n.bin") + " -1", {}, "EArgumentException", "the size must not be negative: -1"},
        // A size beyond 32 bits is refused, not cut to its low bits.
        {"fs create test file " + Q("b.bin") + " 4294967296",
         {},
         "EConvertError",
         "'4294967296' is not a valid integer value"},
        {"fs file " + Q("missing") + " size get", {}, "EArchiveException", "Could not find " + P("missing")},
        {"fs file " + Q("missing") + " delete", {}, "EArchiveException", "Could not delete " + P("missing")},
        {"fs file " + Q("missing") + " copy " + Q("x"),
         {},
         "EFOpenError",
         "Cannot open file \"" + P("missing") + "\". No such file or directory"},
    });
    EXPECT_FALSE(fs::exists(P("x")));
}

// "fs file delete" deletes files and links only. A FIFO, a socket or a
// device node is refused with what it is, as reads and writes refuse it, and
// stays; a link goes itself, and what it leads to (a node too) stays.
TEST_F(FileCommands, DeleteTakesFilesAndLinksButNoNode)
{
    ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0666), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(P("sock").size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, P("sock").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A device node like /dev/full needs root (or CAP_MKNOD) to be made.
    const bool device = ::mknod(P("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    Write("file", "x");
    fs::create_symlink("/dev/null", P("link-to-null"));
    fs::create_symlink(P("fifo"), P("link-to-fifo"));
    fs::create_symlink(P("gone"), P("dangling"));

    struct TCase {
        std::string name;
        std::string refusal; // the reason of the refusal; empty: deleted
        fs::file_type kept;  // what the name is after a refusal
    };
    // clang-format off
    std::vector<TCase> cases = {
        {"fifo", "It is a FIFO, not a regular file", fs::file_type::fifo},
        {"sock", "It is a socket, not a regular file", fs::file_type::socket},
        {"file", "", fs::file_type::not_found},
        {"link-to-null", "", fs::file_type::not_found},
        {"link-to-fifo", "", fs::file_type::not_found},
        {"dangling", "", fs::file_type::not_found},
    };
    // clang-format on
    if (device) cases.push_back({"full", "It is a character device, not a regular file", fs::file_type::character});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refusal.empty()) {
            Run(TScriptCase{"fs file " + Q(c.name) + " delete", {{"cmdRes", "0"}}});
        } else {
            Run(TScriptCase{"fs file " + Q(c.name) + " delete",
                            {},
                            "EArchiveException",
                            "Could not delete " + P(c.name) + ". " + c.refusal});
        }
        EXPECT_EQ(fs::symlink_status(P(c.name)).type(), c.kept);
    }
    ::close(sock);
    // What the links led to stays.
    EXPECT_EQ(fs::symlink_status("/dev/null").type(), fs::file_type::character);
    EXPECT_EQ(fs::symlink_status(P("fifo")).type(), fs::file_type::fifo);
}

// Every command that reads one file and writes another refuses to write its
// own source, under the source's own name or any other name of the same
// file, before anything changes: writing it would destroy what is read.
TEST_F(FileCommands, EveryCommandRefusesItsOwnSourceAsDestination)
{
    // A source file per command, each a valid input of its command.
    const std::string numbers = "1, 2, 3";
    const std::string data = Bytes0To(300);
    const std::string container = [] {
        std::string bytes = std::string("\x14\0\0\0", 4) + std::string(16, '\xFF');
        bytes += std::string("item1") + std::string(11, '\0');
        bytes += std::string("\x03\0\0\0\x2D\0\0\0\0", 9) + "abc";
        return bytes;
    }();
    struct TCommand {
        std::string file;    // the source, which the command also writes
        std::string content; // what it holds
        std::string (*script)(const std::string& source, const std::string& destination);
    };
    const TCommand commands[] = {
        {"copy.bin", data, [](const std::string& s, const std::string& d) { return "fs file " + s + " copy " + d; }},
        {"numbers.txt", numbers,
         [](const std::string& s, const std::string& d) { return "fs binary " + d + " create " + s; }},
        {"part.bin", data,
         [](const std::string& s, const std::string& d) {
             return "fs stream container " + d + " create \"a:" + s.substr(1, s.size() - 2) + "\"";
         }},
        {"c.sc", container,
         [](const std::string& s, const std::string& d) {
             return "fs stream container " + s + " copy \"item1\" " + d;
         }},
        {"dump.bin", data,
         [](const std::string& s, const std::string& d) { return "packet dump " + s + " to csv " + d; }},
        {"picture.png", data,
         [](const std::string& s, const std::string& d) {
             return "bitmap sector " + d + " create \"" + s.substr(1, s.size() - 2) + "\"";
         }},
    };
    fs::create_directory(P("sub"));
    for (const TCommand& command : commands) {
        Write(command.file, command.content);
        fs::create_symlink(P(command.file), P("link"));
        fs::create_hard_link(P(command.file), P("hard"));
        // The same file under other names: "./", "..", the file mount's
        // prefix, a symbolic link, a hard link.
        for (const std::string& destination :
             {P(command.file), m_dir.string() + "/./" + command.file, P("sub/../" + command.file),
              "file://" + P(command.file), P("link"), P("hard")}) {
            const std::string script = command.script(Q(command.file), "\"" + destination + "\"");
            SCOPED_TRACE(script);
            Run(TScriptCase{
                script, {}, "EFCreateError", "Cannot create file \"" + destination + "\". It is the source file"});
            EXPECT_EQ(Read(command.file), command.content);
            EXPECT_TRUE(fs::is_symlink(P("link")));
        }
        fs::remove(P("link"));
        fs::remove(P("hard"));
    }
    // The encryption commands, which take host file names, refuse the same.
    for (const char* verb : {"enc", "enc2", "dec", "dec2"}) {
        for (const std::string& destination : {P("copy.bin"), P("sub/../copy.bin")}) {
            const std::string script =
                std::string("cs ") + verb + " file " + Q("copy.bin") + " \"" + destination + "\" \"key\"";
            SCOPED_TRACE(script);
            Run(TScriptCase{
                script, {}, "EFCreateError", "Cannot create file \"" + destination + "\". It is the source file"});
            EXPECT_EQ(Read("copy.bin"), data);
        }
    }
    // Another file is no source: the copy goes through.
    Run(TScriptCase{"fs file " + Q("copy.bin") + " copy " + Q("other.bin"), {{"cmdRes", "0"}}});
    EXPECT_EQ(Read("other.bin"), data);
}

TEST_F(FileCommands, ExistsForFilesFoldersAndMissingItems)
{
    Write("a.txt", "a");
    fs::create_directories(P("sub"));
    Run({
        {"fs file " + Q("a.txt") + " exists", {{"result", "-1"}}, {}, {}, {"checking " + P("a.txt") + "...found"}},
        {"fs file " + Q("missing") + " exists",
         {{"result", "0"}},
         {},
         {},
         {"checking " + P("missing") + "...not found"}},
        // A folder does not open for reading.
        {"fs file " + Q("sub") + " exists", {{"result", "0"}}, {}, {}, {"checking " + P("sub") + "...not found"}},
        {"fs file \"nowhere://a\" exists", {{"result", "0"}}},
        {"fs folder " + Q("sub") + " exists", {{"result", "-1"}}, {}, {}, {"checking \"" + P("sub") + "\"..."}},
        {"fs folder " + Q("a.txt") + " exists", {{"result", "0"}}},
        {"fs folder " + Q("none") + " exists", {{"result", "0"}}},
        {"fs folder \"a\\b\" include trailing backslash", {{"result", "a\\b\\"}}},
        {"fs folder \"a\\b\\\" include trailing backslash", {{"result", "a\\b\\"}}},
        {"fs folder \"a/b/\" include trailing backslash", {{"result", "a/b/\\"}}},
    });
}

TEST_F(FileCommands, AppendsToFiles)
{
    Run(TScriptCase{"fs file " + Q("a.txt") + " append \"ab\"\nfs file " + Q("a.txt") + " append \"cd\"",
                    {{"cmdRes", "0"}}});
    EXPECT_EQ(Read("a.txt"), "abcd");
    Run(TScriptCase{"fs file " + Q("a.txt") + " append new line\nfs file " + Q("a.txt") + " append \"\xC3\xA4\"",
                    {{"cmdRes", "0"}}});
    EXPECT_EQ(Read("a.txt"), "abcd\r\n\xC3\xA4");
    // Appending into a folder is no reason to create anything.
    fs::create_directories(P("dir"));
    Run(TScriptCase{"fs file " + Q("dir") + " append \"x\"",
                    {},
                    "EFOpenError",
                    "Cannot open file \"" + P("dir") + "\". Is a directory"});
}

TEST_F(FileCommands, ReadsLines)
{
    Write("mixed.txt", "one\r\ntwo\nthree\rfour\r\n");
    Write("empty.txt", "");
    Write("u16le.txt", std::string("\xFF\xFE"
                                   "a\0\xE4\0\n\0b\0",
                                   10));
    Write("u16be.txt", std::string("\xFE\xFF\0a\0\n\0b", 8));
    Write("bom8.txt", "\xEF\xBB\xBFx\xC3\xA4");
    Write("ansi.txt", "\xE4\x80");
    Write("utf8.txt", "\xC3\xA4\xE2\x82\xAC");
    const std::string mixed = Q("mixed.txt");
    Run({
        {"fs file " + mixed + " read line 1", {{"result", "one"}, {"cmdRes", "0"}}},
        {"fs file " + mixed + " read line 3", {{"result", "three"}}},
        {"fs file " + mixed + " read line 4", {{"result", "four"}}},
        {"fs file " + mixed + " read line 0", {{"result", ""}, {"cmdRes", "0"}}},
        {"fs file " + mixed + " read line -3", {{"result", ""}, {"cmdRes", "0"}}},
        {"fs file " + mixed + " read line 5", {{"cmdRes", "1"}}, {}, {}, {"could not read line 5"}},
        {"fs file " + Q("empty.txt") + " read line 1", {{"cmdRes", "1"}}, {}, {}, {"could not read line 1"}},
        {"fs file " + mixed + " read lines",
         {{"result[0]", "one"}, {"result[1]", "two"}, {"result[2]", "three"}, {"result[3]", "four"}}},
        {"fs file " + mixed + " read lines\n$array $a = $result\n$a length get", {{"result", "4"}}},
        {"fs file " + Q("empty.txt") + " read lines\n$array $a = $result\n$a length get", {{"result", "0"}}},
        {"fs file " + Q("u16le.txt") + " read lines", {{"result[0]", "a\xC3\xA4"}, {"result[1]", "b"}}},
        {"fs file " + Q("u16be.txt") + " read lines", {{"result[0]", "a"}, {"result[1]", "b"}}},
        {"fs file " + Q("bom8.txt") + " read line 1", {{"result", "x\xC3\xA4"}}},
        {"fs file " + Q("ansi.txt") + " read line 1", {{"result", "\xC3\xA4\xE2\x82\xAC"}}},
        {"fs file " + Q("utf8.txt") + " read line 1", {{"result", "\xC3\xA4\xE2\x82\xAC"}}},
        {"fs file " + Q("missing") + " read line 1",
         {},
         "EFOpenError",
         "Cannot open file \"" + P("missing") + "\". No such file or directory"},
    });
}

TEST_F(FileCommands, SplitsFileNames)
{
    const std::string cwd = fs::current_path().generic_string();
    Run({
        {"fs file name \"/opt/x/name.tar.gz\" split",
         {{"result.BaseName", "name.tar"},
          {"result.Name", "name.tar.gz"},
          {"result.Extension", ".gz"},
          {"result.Drive", ""},
          {"result.Path", "/opt/x/"}}},
        {"fs file name \"/opt/x/../y/README\" split",
         {{"result.BaseName", "README"},
          {"result.Name", "README"},
          {"result.Extension", ""},
          {"result.Path", "/opt/y/"}}},
        {"fs file name \"sub\\a.b\" split",
         {{"result.BaseName", "a"}, {"result.Extension", ".b"}, {"result.Path", cwd + "/sub/"}}},
    });
}

TEST_F(FileCommands, BinaryCreate)
{
    Write("src.txt", "1, 2 ,255,256,\t-1\r\n");
    Run(TScriptCase{
        "fs binary " + Q("out.bin") + " create " + Q("src.txt"),
        {{"cmdRes", "0"}},
        {},
        {},
        {"opening \"" + P("out.bin") + "\"...", "opening \"" + P("src.txt") + "\"...", "converting 5 Bytes...done"}});
    EXPECT_EQ(Read("out.bin"), std::string("\x01\x02\xFF\x00\xFF", 5));
    // Every part is converted before the binary file is made.
    Write("bad.txt", "7, x, 9");
    Run(TScriptCase{"fs binary " + Q("bad.bin") + " create " + Q("bad.txt"),
                    {},
                    "EConvertError",
                    "'x' is not a valid integer value"});
    EXPECT_FALSE(fs::exists(P("bad.bin")));
}

TEST_F(FileCommands, ReadsAndWritesStreams)
{
    Write("in.bin", std::string("\x00\x01\xFFz", 4));
    Run(TScriptCase{"fs file " + Q("in.bin") + " read\nfs file " + Q("out.bin") + " write $result",
                    {{"cmdRes", "0"}},
                    {},
                    {},
                    {"opening \"" + P("in.bin") + "\"...done", "writing \"" + P("out.bin") + "\"...done"}});
    EXPECT_EQ(Read("out.bin"), std::string("\x00\x01\xFFz", 4));
    Run(TScriptCase{"$stream $s = \"abc\"\nfs file " + Q("s.bin") + " write $s", {{"cmdRes", "0"}}});
    EXPECT_EQ(Read("s.bin"), "abc");
}

TEST_F(FileCommands, DirOfAPath)
{
    Write("one.txt", "12345");
    fs::create_directories(P("sub"));
    Run(TScriptCase{"fs dir " + Q(""), {{"cmdRes", "0"}}, {}, {}, {"reading contents of " + P("")}});
    // "." and ".." come in the system's order; find the file among them.
    std::map<std::string, std::array<std::string, 3>> entries;
    for (int i = 0; i < 4; ++i) {
        const std::string at = "result[" + std::to_string(i) + "].";
        entries[Var(at + "Name")] = {Var(at + "FullName"), Var(at + "Size"), Var(at + "Type")};
    }
    const std::array<std::string, 3> one{P("one.txt"), "5", "file"};
    const std::array<std::string, 3> sub{P("sub"), "0", "directory"};
    EXPECT_EQ(entries["one.txt"], one);
    EXPECT_EQ(entries["sub"], sub);
    EXPECT_EQ(entries["."][2], "directory");
    Run({
        {"fs dir \"zip://x\"", {}, "Exception", "the path is invalid for directory reading: zip://x"},
        // A relative path is taken in the working folder, as typed; the
        // folder stays as it was.
        {"fs dir \"" + m_dir.filename().string() + "\"",
         {},
         {},
         {},
         {"reading contents of " + m_dir.filename().string()},
         {"reading contents of ./"}},
    });
}

// A relative name reads in every text as the script typed it, "./" or not:
// the working folder adds nothing to it ("Cannot create file "./out/a.txt"",
// not "././out/a.txt"). The test works in its folder as the working folder.
TEST_F(FileCommands, RelativeNamesReadAsTyped)
{
    const TWorkingFolder inFolder(m_dir);
    fs::create_directory(P("sub"));
    Write("sub/one.txt", "1");
    ASSERT_TRUE(Python("import os, zipfile\n"
                       "with zipfile.ZipFile('z.zip', 'w') as z:\n"
                       "    z.writestr('old.bin', os.urandom(100000))\n"))
        << Read("py.out");
    const auto missingFolder = [](const std::string& name) {
        return "Cannot create file \"" + name + "\". No such file or directory";
    };
    const std::string missing = "Cannot open file \"./missing.txt\". No such file or directory";
    Run({
        {"fs file \"./out/a.txt\" write \"x\"", {}, "EFCreateError", missingFolder("./out/a.txt")},
        {"fs file \"out/a.txt\" write \"x\"", {}, "EFCreateError", missingFolder("out/a.txt")},
        {"fs file \"file://./out/a.txt\" write \"x\"", {}, "EFCreateError", missingFolder("./out/a.txt")},
        {"fs create test file \"./out/t.bin\" 3", {}, "EFCreateError", missingFolder("./out/t.bin")},
        {"al mount \"zip\" \"z\" \"./out/z.zip\" \"create\"", {}, "EFCreateError", missingFolder("./out/z.zip")},
        {"ps writer create \"./out/w.zip\"", {}, "EFCreateError", missingFolder("./out/w.zip")},
        {"fs file \"./missing.txt\" read", {}, "EFOpenError", missing},
        {"fs file \"./missing.txt\" copy \"./copy.txt\"", {}, "EFOpenError", missing},
    });
    // The list of a folder names it as typed, and so do its entries' full
    // names ("." and ".." come first or not, in the system's order).
    Run(TScriptCase{"fs dir \"./sub\"", {{"cmdRes", "0"}}, {}, {}, {"reading contents of ./sub"}});
    std::map<std::string, std::string> fullNames;
    for (int i = 0; i < 3; ++i)
        fullNames[Var("result[" + std::to_string(i) + "].Name")] = Var("result[" + std::to_string(i) + "].FullName");
    EXPECT_EQ(fullNames["one.txt"], "./sub/one.txt");
    EXPECT_EQ(fullNames[".."], "./sub/..");
    // A zip named "./z.zip" is named so when its save is refused: another
    // program changes it while the mount holds a write (from the logging
    // callback of the call that wrote).
    ASSERT_EQ(k.Exec("al mount \"zip\" \"z\" \"./z.zip\" \"readWrite\""), 0u);
    const std::uint32_t handle =
        ExecChangingAtMark("fs file \"z://new.txt\" write \"new\"\n" + kChangeMark + "al unmount \"z\"", P("z.zip"));
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(k.Exception(handle).message, "The zip file \"./z.zip\" changed since it was mounted or last saved: it is "
                                           "left as it is, and the changes not yet saved are dropped");
}

// An empty name is the working folder itself ("./"), which is no file: every
// file and folder command answers it as it answers any other name, with a
// text of the library's own, never one of the standard library's
// ("filesystem error: cannot make absolute path"), and changes nothing. A
// folder of that name exists. The bare names "/" and "." go the same way.
// The test works in its folder as the working folder.
TEST_F(FileCommands, EmptyAndBareNamesGetTheLibrarysOwnAnswers)
{
    const TWorkingFolder inFolder(m_dir);
    Write("a.txt", "a");
    Write("n.txt", "1,2");
    const std::string here = fs::current_path().generic_string() + "/";
    const std::string unknown = "p_name is unknown: \"\"";
    Run({
        {"fs file \"\" size get", {}, "EArchiveException", "Could not find " + here},
        {"fs file \"\" info get", {}, "EArchiveException", "Could not find " + here},
        {"fs file \"\" exists", {{"result", "0"}}},
        {"fs file \"\" delete", {}, "EArchiveException", "Could not delete "},
        {"fs file \"\" append \"x\"", {}, "Exception", unknown},
        {"fs file \"\" append new line", {}, "Exception", unknown},
        {"fs file \"\" read line 1", {}, "Exception", unknown},
        {"fs file \"\" read lines", {}, "Exception", unknown},
        {"fs file \"\" read", {}, "Exception", unknown},
        {"fs file \"\" write \"x\"", {}, "Exception", unknown},
        {"fs file \"\" copy \"c.txt\"", {}, "Exception", unknown},
        {"fs file \"a.txt\" copy \"\"", {}, "Exception", unknown},
        {"fs create test file \"\" 3", {}, "Exception", unknown},
        {"fs binary \"\" create \"n.txt\"", {}, "Exception", unknown},
        {"fs folder \"\" exists", {{"result", "-1"}}},
        {"fs file name \"\" split", {{"result.Path", here}, {"result.Name", ""}}},
        {"fs file \"/\" size get", {}, "EArchiveException", "Could not find /"},
        {"fs file \"/\" exists", {{"result", "0"}}},
        {"fs folder \"/\" exists", {{"result", "-1"}}},
        {"fs file \".\" info get", {{"result.Size", "0"}, {"result.Type", "2"}}},
        {"fs file \".\" exists", {{"result", "0"}}},
        {"fs folder \".\" exists", {{"result", "-1"}}},
    });
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "n.txt"}));
    EXPECT_EQ(Read("a.txt"), "a");
}

// ---- the archive layer and zip mounts ----

TEST_F(FileCommands, ListMountAndUnmount)
{
    const std::string mount = "al mount \"zip\" \"z\" " + Q("a.zip") + " \"create\"\n";
    Run(TScriptCase{mount +
                        "fs file \"z://a.txt\" append \"ab\"\nfs file \"z://a.txt\" append \"cd\"\n"
                        "fs file \"z://a.txt\" append new line\nfs reload\nal list\nfs file \"z://a.txt\" read line 1",
                    {{"result", "abcd"}, {"cmdRes", "0"}},
                    {},
                    {},
                    {"creating zip archive: " + P("a.zip"), "z: 1 Items"}});
    // The zip outlives the script; a new start mounts it again.
    Run(TScriptCase{"al mount \"zip\" \"z\" " + Q("a.zip") + " \"readWrite\"\nfs file \"z://A.TXT\" size get",
                    {{"result", "6"}}});
    Run({
        {"al mount \"zip\" \"z\" " + Q("a.zip") + " \"read\"\nal unmount \"z\"\nfs file \"z://a.txt\" size get",
         {},
         "EArchiveException",
         "file not found: z://a.txt"},
        {"al unmount \"file\"",
         {},
         "EArchiveManagerException",
         "Archive with prefix: file is the default archive and can not be unmounted"},
        {"al unmount \"none\"", {}, "EArchiveManagerException", "Archive with prefix: none not found"},
    });
}

// An "al unmount" whose save fails (the zip changed on disk while the mount
// held a write: another program appends to it at a line of the call) fails
// and leaves the mount listed; the changes are dropped, so the next "al
// unmount" takes it away. The zip is larger than the write, so that the
// mount holds the write until the unmount's save.
TEST_F(FileCommands, AnUnmountWhoseSaveFailsLeavesTheMountListed)
{
    ASSERT_TRUE(Python("import os, zipfile\n"
                       "with zipfile.ZipFile('z.zip', 'w') as z:\n"
                       "    z.writestr('old.bin', os.urandom(100000))\n"))
        << Read("py.out");
    ASSERT_EQ(k.Exec("al mount \"zip\" \"z\" " + Q("z.zip") + " \"readWrite\""), 0u);
    TLogCapture::Clear();
    ASSERT_EQ(ExecChangingAtMark("fs file \"z://new.txt\" write (stream from byte string \"4E4557\")\n" + kChangeMark +
                                     "secure al unmount \"z\"\n$simple $failed = $scmdRes\nal list",
                                 P("z.zip")),
              0u);
    EXPECT_EQ(Var("failed"), "1");
    EXPECT_TRUE(LogHas("z: 1 Items"));
    TLogCapture::Clear();
    ASSERT_EQ(k.Exec("al unmount \"z\"\nal list"), 0u);
    EXPECT_FALSE(LogHas("z: "));
}

TEST_F(FileCommands, MountRefusals)
{
    Write("keep.zip", "not a zip, and it stays as it is");
    Run({
        {"al mount \"zip\" \"z\" " + Q("new.zip") + " \"update\"",
         {},
         "Exception",
         "openMode unknown: update possible modes are: \"create\", \"read\", \"readWrite\", \"write\""},
        {"al mount \"rar\" \"z\" " + Q("keep.zip") + " \"create\"",
         {},
         "Exception",
         "type unknown: rar possible types: \"zip\""},
        {"al mount \"ZIP\" \"z\" " + Q("keep.zip") + " \"create\"",
         {},
         "Exception",
         "type unknown: ZIP possible types: \"zip\""},
        {"al mount \"zip\" \"z\" " + Q("keep.zip") + " \"read\"", {}, "EArchiveException", "Not a zip archive"},
        {"al mount \"zip\" \"z\" " + Q("missing.zip") + " \"read\"",
         {},
         "EFOpenError",
         "Cannot open file \"" + P("missing.zip") + "\". No such file or directory"},
        // A failed mount leaves nothing mounted.
        {"secure al mount \"zip\" \"z\" " + Q("keep.zip") + " \"read\"\nal list", {}, {}, {}, {}, {"z: "}},
    });
    EXPECT_FALSE(fs::exists(P("new.zip")));
    EXPECT_EQ(Read("keep.zip"), "not a zip, and it stays as it is");
}

TEST_F(FileCommands, WriteIntoAReadOnlyMountRaises)
{
    Run(TScriptCase{"al mount \"zip\" \"z\" " + Q("r.zip") + " \"create\"\nfs file \"z://a.txt\" append \"old\"",
                    {{"cmdRes", "0"}}});
    const std::string before = Read("r.zip");
    Run({
        {"al mount \"zip\" \"z\" " + Q("r.zip") + " \"read\"\nfs file \"z://a.txt\" append \"new\"",
         {},
         "EWriteError",
         "Stream write error"},
        {"al mount \"zip\" \"z\" " + Q("r.zip") + " \"read\"\n$stream $s = \"x\"\nfs file \"z://b.txt\" write $s",
         {},
         "EWriteError",
         "Stream write error"},
        {"al mount \"zip\" \"z\" " + Q("r.zip") + " \"read\"\nfs create test file \"z://c\" 10",
         {},
         "EWriteError",
         "Stream write error"},
        {"al mount \"zip\" \"z\" " + Q("r.zip") + " \"read\"\nfs file \"z://a.txt\" read line 1", {{"result", "old"}}},
    });
    EXPECT_EQ(Read("r.zip"), before);
}

TEST_F(FileCommands, DirOverTwoMounts)
{
    Run(TScriptCase{"al mount \"zip\" \"y\" " + Q("y.zip") +
                        " \"create\"\nfs create test file \"y://one\" 3\n"
                        "al mount \"zip\" \"z\" " +
                        Q("z.zip") +
                        " \"create\"\nfs create test file \"z://two\" 5\n"
                        "fs create test file \"z://sub/\" 0",
                    {{"cmdRes", "0"}}});
    // The file system's items come first; "al list" tells how many.
    const std::string mounts =
        "al mount \"zip\" \"y\" " + Q("y.zip") + " \"read\"\nal mount \"zip\" \"z\" " + Q("z.zip") + " \"read\"\n";
    Run(TScriptCase{mounts + "al list\nfs dir", {{"cmdRes", "0"}}});
    int files = -1;
    for (const auto& logged : TLogCapture::Lines()) {
        const std::size_t at = logged.find("file: ");
        if (at != std::string::npos && logged.ends_with(" Items")) files = std::stoi(logged.substr(at + 6));
    }
    ASSERT_GE(files, 2);
    auto line = [](int index, int size, char kind, const std::string& name) {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "%3d %10db %c %s", index, size, kind, name.c_str());
        return std::string(buffer);
    };
    for (const auto& want :
         {line(files, 3, 'F', "y://one"), line(files + 1, 5, 'F', "z://two"), line(files + 2, 0, 'D', "z://sub/")})
        EXPECT_TRUE(LogHas(want)) << want;
}

TEST_F(FileCommands, ZipItemsThroughEveryCommand)
{
    Write("src.txt", "65,66");
    const std::string mount = "al mount \"zip\" \"z\" " + Q("m.zip") + " \"create\"\n";
    Run(TScriptCase{mount +
                        "fs create test file \"z://t.bin\" 20\n"
                        "fs file \"z://t.bin\" copy \"z://dir/c.bin\"\n"
                        "fs binary \"z://b.bin\" create " +
                        Q("src.txt") +
                        "\n"
                        "fs file \"z://b.bin\" read\n"
                        "fs file " +
                        Q("out.bin") +
                        " write $result\n"
                        "fs reload\n"
                        "fs file \"z://DIR\\C.BIN\" info get",
                    {{"result.Name", "z://DIR\\C.BIN"}, {"result.Size", "20"}, {"result.Type", "1"}}});
    EXPECT_EQ(Read("out.bin"), "AB");
    Run({
        {"al mount \"zip\" \"z\" " + Q("m.zip") + " \"read\"\nfs file \"z://t.bin\" exists", {{"result", "-1"}}},
        {"al mount \"zip\" \"z\" " + Q("m.zip") + " \"read\"\nfs file \"z://none\" exists",
         {{"result", "0"}},
         {},
         {},
         {"checking z://none...not found"}},
        {"al mount \"zip\" \"z\" " + Q("m.zip") + " \"read\"\nfs file \"z://none\" size get",
         {},
         "Exception",
         "Item not found: none"},
        {"al mount \"zip\" \"z\" " + Q("m.zip") + " \"read\"\nfs file \"z://none\" read",
         {},
         "EArchiveException",
         "File not found: none"},
        {"al mount \"zip\" \"z\" " + Q("m.zip") + " \"read\"\nfs file \"z://t.bin\" delete",
         {},
         "EArchiveException",
         "Can not delete t.bin"},
        {"al mount \"zip\" \"z\" " + Q("m.zip") + " \"read\"\nfs folder \"z://dir\" exists",
         {},
         "EArchiveException",
         "Can not check the directory: dir"},
    });
}

// ---- outside tools ----

TEST_F(FileCommands, ZipsWrittenThroughAMountPassUnzipAndPython)
{
    Run(TScriptCase{
        "al mount \"zip\" \"z\" " + Q("p.zip") +
            " \"create\"\n"
            "fs create test file \"z://dir/pattern.bin\" 70000\n"
            "fs file \"z://text.txt\" append \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\n"
            "fs file \"z://short.txt\" append \"ab\"\n"
            "fs file \"z://short.txt\" append \"cd\"\n"
            "fs create test file \"z://empty.bin\" 0",
        {{"cmdRes", "0"}}});
    const auto [unzipCode, unzipOut] = Shell("unzip -t " + P("p.zip"));
    EXPECT_EQ(unzipCode, 0) << unzipOut;
    EXPECT_NE(unzipOut.find("No errors detected"), std::string::npos) << unzipOut;
    const auto [pyCode, pyOut] = Shell("python3 -c \"import zipfile,sys,hashlib\n"
                                       "z = zipfile.ZipFile(sys.argv[1])\n"
                                       "assert z.testzip() is None\n"
                                       "for i in z.infolist(): print(i.filename, i.file_size, i.compress_type, "
                                       "hashlib.sha256(z.read(i)).hexdigest()[:8])\" " +
                                       P("p.zip"));
    EXPECT_EQ(pyCode, 0) << pyOut;
    // Patterns and runs deflate; two bytes and nothing are stored.
    const std::string pattern = Shell("python3 -c \"import hashlib; print(hashlib.sha256(bytes(i & 255 for i in "
                                      "range(70000))).hexdigest()[:8])\"")
                                    .second;
    EXPECT_EQ(pyOut, "dir/pattern.bin 70000 8 " + pattern + "text.txt 68 8 " +
                         Shell("printf %68s '' | tr ' ' a | sha256sum | cut -c1-8").second + "short.txt 4 0 " +
                         Shell("printf abcd | sha256sum | cut -c1-8").second + "empty.bin 0 0 e3b0c442\n");
}

TEST_F(FileCommands, ZipsOfOtherToolsMountAndRead)
{
    fs::create_directories(P("in/sub"));
    Write("in/a.txt", std::string(5000, 'q'));
    Write("in/sub/b.bin", "bee");
    const auto [zipCode, zipOut] = Shell("cd " + P("in") + " && zip -9 -q -r -X ../made.zip a.txt sub");
    ASSERT_EQ(zipCode, 0) << zipOut;
    // Written to a pipe, Python's zipfile puts data descriptors behind the
    // entries.
    const auto [pyCode, pyOut] =
        Shell("python3 -c \"import zipfile,sys\n"
              "z = zipfile.ZipFile(sys.stdout.buffer, 'w')\n"
              "z.writestr('dir/', '')\n"
              "z.writestr('dir/d.txt', 'line one\\r\\nline two', compress_type=zipfile.ZIP_DEFLATED)\n"
              "z.writestr('s.bin', b'stored', compress_type=zipfile.ZIP_STORED)\n"
              "z.close()\" | cat > " +
              P("py.zip"));
    ASSERT_EQ(pyCode, 0) << pyOut;
    const std::string mounts = "al mount \"zip\" \"m\" " + Q("made.zip") + " \"read\"\nal mount \"zip\" \"p\" " +
                               Q("py.zip") + " \"readWrite\"\n";
    Run({
        {mounts + "al list", {}, {}, {}, {"m: 3 Items", "p: 3 Items"}},
        {mounts + "fs file \"m://sub/b.bin\" read", {{"result", "bee"}}},
        {mounts + "fs file \"m://a.txt\" size get", {{"result", "5000"}}},
        {mounts + "fs file \"p://dir\\d.txt\" read line 2", {{"result", "line two"}}},
        {mounts + "fs file \"p://s.bin\" read", {{"result", "stored"}}},
        {mounts + "fs file \"p://s.bin\" append \"!\"\nfs file \"p://s.bin\" read", {{"result", "stored!"}}},
    });
    // The rewritten zip is still one for Python.
    const auto [readCode, readOut] = Shell("python3 -c \"import zipfile,sys\n"
                                           "z = zipfile.ZipFile(sys.argv[1])\n"
                                           "print([i.filename for i in z.infolist()], z.read('s.bin'))\" " +
                                           P("py.zip"));
    EXPECT_EQ(readCode, 0) << readOut;
    EXPECT_EQ(readOut, "['dir/', 'dir/d.txt', 's.bin'] b'stored!'\n");
}

TEST_F(FileCommands, NewItemsJoinZipsOfOtherToolsWhole)
{
    // A zip of the zip tool (with its extra fields), grown by new items, one
    // of them replaced in between: after each write the file is a whole zip
    // that unzip and Python read, old entries untouched.
    fs::create_directories(P("in"));
    Write("in/old.txt", std::string(3000, 'o'));
    const auto [zipCode, zipOut] = Shell("cd " + P("in") + " && zip -9 -q ../grow.zip old.txt");
    ASSERT_EQ(zipCode, 0) << zipOut;
    Write("self.bin", Bytes0To(1000));
    const std::string mount = "al mount \"zip\" \"g\" " + Q("grow.zip") + " \"readWrite\"\n";
    const std::string list = "python3 -c \"import zipfile,sys,hashlib\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "assert z.testzip() is None\n"
                             "print(' '.join(i.filename + ':' + hashlib.sha256(z.read(i)).hexdigest()[:8] for i in "
                             "z.infolist()))\" " +
                             P("grow.zip");
    const std::string old = "old.txt:" + Shell("printf %3000s '' | tr ' ' o | sha256sum | cut -c1-8").second;
    const std::string ab = Shell("printf ab | sha256sum | cut -c1-8").second;
    const std::string abc = Shell("printf abc | sha256sum | cut -c1-8").second;
    const std::string bytes1000 =
        Shell(
            "python3 -c \"import hashlib; print(hashlib.sha256(bytes(i & 255 for i in range(1000))).hexdigest()[:8])\"")
            .second;
    auto trimmed = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        return text;
    };
    const struct {
        std::string script;
        std::string entries;
    } steps[] = {
        {"fs file \"g://a.txt\" write (stream from byte string \"6162\")", old + " a.txt:" + ab},
        {"fs file \"g://b.bin\" write (fs file " + Q("self.bin") + " read)",
         old + " a.txt:" + ab + " b.bin:" + bytes1000},
        {"fs file \"g://a.txt\" append \"c\"", old + " b.bin:" + bytes1000 + " a.txt:" + abc},
        {"fs file \"g://c.txt\" write (stream from byte string \"6162\")",
         old + " b.bin:" + bytes1000 + " a.txt:" + abc + " c.txt:" + ab},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.script);
        Run(TScriptCase{mount + step.script, {{"cmdRes", "0"}}});
        const auto [unzipCode, unzipOut] = Shell("unzip -tq " + P("grow.zip"));
        EXPECT_EQ(unzipCode, 0) << unzipOut;
        const auto [pyCode, pyOut] = Shell(list);
        EXPECT_EQ(pyCode, 0) << pyOut;
        EXPECT_EQ(trimmed(pyOut), trimmed(step.entries));
    }
    // A file written with its own content read before keeps it.
    Run(TScriptCase{"fs file " + Q("self.bin") + " write (fs file " + Q("self.bin") + " read)", {{"cmdRes", "0"}}});
    EXPECT_EQ(Read("self.bin"), Bytes0To(1000));
}

} // namespace
} // namespace e2e
