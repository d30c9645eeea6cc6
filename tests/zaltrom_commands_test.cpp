// "zaltrom create" through the exports against the identity-data stand-in
// libzaltrom.so: its trace file shows every call the binding made, and
// sha256sum checks the digests it wrote; kestrun-run children from a copy of
// bin/ and lib/ run without the library and with its variant.

#include "ScriptTable.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string TempDir()
{
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

// A folder name of its own for each test: ctest runs them side by side.
std::string TestName()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command; its standard output, and its exit status in `status`.
std::string Shell(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int result = pclose(pipe);
    if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

// A folder with the four input files, the stand-in's trace file, and the
// stand-in's controls cleared again at the end.
class ZaltromCommands : public ScriptTest {
protected:
    ZaltromCommands() : m_root(fs::path(TempDir()) / ("zaltrom_" + TestName()))
    {
        fs::remove_all(m_root);
        fs::create_directories(m_root / "keys");
        fs::create_directories(m_root / "out");
        std::ofstream(m_root / "keys" / "pad.pem", std::ios::binary) << "-----BEGIN PRIVATE KEY-----\nAAAA\n";
        std::ofstream(m_root / "keys" / "pad.der", std::ios::binary) << std::string("\x30\x82\x00\x01\x00", 5);
        std::ofstream(m_root / "keys" / "notary.txt", std::ios::binary) << std::string(200, 'n');
        std::ofstream(m_root / "keys" / "notary.der", std::ios::binary) << std::string("\x30\x03\x02\x01\x07", 5);
        setenv("ZALTROM_TRACE", Trace().c_str(), 1);
    }
    ~ZaltromCommands() override
    {
        for (const char* name :
             {"ZALTROM_TRACE", "ZALTROM_RESULT_INITDLL", "ZALTROM_RESULT_INITLOG", "ZALTROM_RESULT_CREATEZALTROMDAT"})
            unsetenv(name);
        fs::remove_all(m_root);
    }

    std::string Trace() const { return (m_root / "trace.txt").string(); }
    std::string Root() const { return m_root.string(); }
    // The command over the root's inputs with the given working folder.
    std::string Command(const std::string& folder, const std::string& notary = "keys/notary.txt") const
    {
        return "zaltrom create \"" + folder + "\" \"" + Root() + "/keys/pad.pem\" \"" + Root() + "/keys/pad.der\" \"" +
               Root() + "/" + notary + "\" \"" + Root() + "/keys/notary.der\" ";
    }

    fs::path m_root;
};

TEST_F(ZaltromCommands, AWorkingRunWritesTheDataFile)
{
    const std::string out = Root() + "/out";
    Run(TScriptCase(Command(out), {{"result", out + "/zaltrom.dat"}, {"cmdRes", "0"}}, "", "",
                    {"creating: " + out + "/zaltrom.dat", "  padPrivateKeyPem:     " + Root() + "/keys/pad.pem",
                     "  padPublicKeyDer:      " + Root() + "/keys/pad.der",
                     "  notaryInfo200ByteTxt: " + Root() + "/keys/notary.txt",
                     "  notaryPublicKeyDer:   " + Root() + "/keys/notary.der", "  done"}));
    const std::string k = Root() + "/keys/";
    EXPECT_EQ(ReadAll(Trace()), "InitDll " + Hex(out) + "\nInitLog " + Hex(out + "/zaltrom.log") +
                                    "\ncreateZaltromDat " + Hex(k + "pad.pem") + " " + Hex(k + "pad.der") + " " +
                                    Hex(k + "notary.txt") + " " + Hex(k + "notary.der") + "\nunload\n");
    // The digests in the data file are those sha256sum computes.
    std::string want = "ZALTROM STAND-IN 1\n";
    const std::pair<const char*, const char*> inputs[] = {{"padPrivateKeyPem", "pad.pem"},
                                                          {"padPublicKeyDer", "pad.der"},
                                                          {"notaryInfo200ByteTxt", "notary.txt"},
                                                          {"notaryPublicKeyDer", "notary.der"}};
    for (const auto& [role, name] : inputs) {
        const std::string digest = Shell("sha256sum " + k + name).substr(0, 64);
        want += std::string(role) + " " + std::to_string(fs::file_size(k + name)) + " " + digest + " " + name + "\n";
    }
    EXPECT_EQ(ReadAll(out + "/zaltrom.dat"), want);
    EXPECT_EQ(ReadAll(out + "/zaltrom.log"), "log opened\ncreateZaltromDat: wrote " + out + "/zaltrom.dat\n");
}

TEST_F(ZaltromCommands, NamesAreExpandedAgainstTheCurrentFolder)
{
    const fs::path saved = fs::current_path();
    fs::current_path(m_root);
    Run(TScriptCase("zaltrom create \"out\\\" \"keys/pad.pem\" \"./keys/../keys/pad.der\" \"keys\\notary.txt\" "
                    "\"keys/notary.der\" ",
                    {{"result", Root() + "/out/zaltrom.dat"}}, "", "",
                    {"  padPublicKeyDer:      " + Root() + "/keys/pad.der",
                     "  notaryInfo200ByteTxt: " + Root() + "/keys/notary.txt"}));
    fs::current_path(saved);
    EXPECT_TRUE(fs::exists(m_root / "out" / "zaltrom.dat"));
}

TEST_F(ZaltromCommands, FailuresRaiseAndWriteNoResult)
{
    const std::string out = Root() + "/out";
    setenv("ZALTROM_RESULT_INITDLL", "3", 1);
    Run(TScriptCase(Command(out), {{"result", "<Variable result not found>"}}, "TZaltromException",
                    "InitDll: failed exception code: 3", {"creating: " + out + "/zaltrom.dat"}, {"  done"}));
    EXPECT_EQ(ReadAll(Trace()), "InitDll " + Hex(out) + "\nunload\n");
    unsetenv("ZALTROM_RESULT_INITDLL");

    fs::remove(Trace());
    Run(TScriptCase(Command(out, "keys/pad.der"), {}, "TZaltromException",
                    "CreateZaltromDat: failed exception code: 20"));
    EXPECT_TRUE(ReadAll(Trace()).ends_with("\nunload\n"));
    EXPECT_FALSE(fs::exists(m_root / "out" / "zaltrom.dat"));

    Run(TScriptCase(Command(Root() + "/missing"), {}, "TZaltromException", "InitDll: failed exception code: 2"));
    setenv("ZALTROM_RESULT_INITLOG", "5", 1);
    Run(TScriptCase(Command(out), {}, "TZaltromException", "InitLog: failed exception code: 5"));
}

// A log name that leads to a FIFO is refused at once (InitLog fails as for
// a log that cannot be opened), not held until a reader comes; the FIFO
// stays. When the command does not return in time, the test opens the
// FIFO's other end itself so that it can.
TEST_F(ZaltromCommands, ALogThatIsAFifoIsRefusedAtOnce)
{
    const std::string out = Root() + "/out";
    const std::string fifo = out + "/zaltrom.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::future<std::uint32_t> done = std::async(std::launch::async, [&] { return k.Exec(Command(out)); });
    const bool inTime = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "InitLog waited for the FIFO's reader";
    int reader = -1;
    if (!inTime) reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const std::uint32_t handle = done.get();
    if (reader >= 0) close(reader);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(k.Exception(handle).message, "InitLog: failed exception code: 5");
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(fs::exists(m_root / "out" / "zaltrom.dat"));
}

// The log name reaches InitLog in ASCII, the same character in a key file's
// name reaches createZaltromDat in UTF-8.
TEST_F(ZaltromCommands, TheLogNameIsAsciiTheFileNamesUtf8)
{
    const std::string folder = Root() + "/\xC3\xA9";
    fs::create_directories(folder);
    fs::copy_file(m_root / "keys" / "pad.pem", folder + "/pad.pem");
    setenv("ZALTROM_RESULT_INITLOG", "0", 1);
    Run(TScriptCase("zaltrom create \"" + folder + "\" \"" + folder + "/pad.pem\" \"" + Root() + "/keys/pad.der\" \"" +
                        Root() + "/keys/notary.txt\" \"" + Root() + "/keys/notary.der\" ",
                    {{"result", folder + "/zaltrom.dat"}}));
    const std::string trace = ReadAll(Trace());
    EXPECT_NE(trace.find("InitLog " + Hex(Root() + "/?/zaltrom.log") + "\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("createZaltromDat " + Hex(folder + "/pad.pem") + " "), std::string::npos) << trace;
    EXPECT_TRUE(fs::exists(folder + "/zaltrom.dat"));
}

// kestrun-run from a copy of bin/ and lib/ in which libzaltrom.so is missing
// or is the variant without createZaltromDat.
class ZaltromHost : public ::testing::Test {
protected:
    ZaltromHost() : m_root(fs::path(TempDir()) / ("zaltrom_" + TestName()))
    {
        fs::remove_all(m_root);
        fs::create_directories(m_root / "bin");
        fs::create_directories(m_root / "lib");
        fs::copy_file(fs::path(KESTRUN_BIN_DIR) / "kestrun-run", m_root / "bin" / "kestrun-run");
        for (const auto& entry : fs::directory_iterator(KESTRUN_LIB_DIR))
            if (!entry.path().filename().string().starts_with("libzaltrom"))
                fs::copy_file(entry.path(), m_root / "lib" / entry.path().filename());
        std::ofstream(m_root / "make.ks") << "zaltrom create \"out\" \"a.pem\" \"b.der\" \"c.txt\" \"d.der\" \n";
    }
    ~ZaltromHost() override { fs::remove_all(m_root); }

    // The run's log and failure line (standard error); its output and status
    // in the arguments.
    std::string RunChild(std::string& output, int& status)
    {
        output = Shell("cd " + m_root.string() + " && bin/kestrun-run --verbose --print result make.ks 2>" +
                           (m_root / "stderr.txt").string(),
                       &status);
        return ReadAll(m_root / "stderr.txt");
    }

    fs::path m_root;
};

TEST_F(ZaltromHost, WithoutTheLibraryTheCommandFailsAfterItsFiveLines)
{
    std::string output;
    int status = -1;
    const std::string log = RunChild(output, status);
    const std::string root = m_root.string();
    for (const std::string& line : std::vector<std::string>{
             "creating: " + root + "/out/zaltrom.dat", "  padPrivateKeyPem:     " + root + "/a.pem",
             "  padPublicKeyDer:      " + root + "/b.der", "  notaryInfo200ByteTxt: " + root + "/c.txt",
             "  notaryPublicKeyDer:   " + root + "/d.der\n",
             std::string("TZaltromException: dll not found: libzaltrom.so\n")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("  done"), std::string::npos) << log;
    EXPECT_EQ(output, "");
    EXPECT_EQ(status, 1);
}

TEST_F(ZaltromHost, TheVariantFailsWithTheMissingFunction)
{
    fs::copy_file(fs::path(KESTRUN_LIB_DIR) / "libzaltromWithoutCreateZaltromDat.so", m_root / "lib" / "libzaltrom.so");
    std::string output;
    int status = -1;
    const std::string log = RunChild(output, status);
    EXPECT_NE(log.find("TZaltromException: function \"createZaltromDat\" not found: in \"libzaltrom.so\"\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(output, "");
    EXPECT_EQ(status, 1);
}

} // namespace
} // namespace e2e
