// The crypt-stream commands ("cs ...") run through ExecScript, with the
// openssl command-line tool as the independent peer for the file format.

#include "KestrunLibrary.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<unsigned char>;

// SHA-256 of "K\0e\0s\0t\0": the key of the pass phrase "Kestrun!" (the first
// n bytes of its UTF-16LE text, n = 8 characters).
constexpr const char* kPhrase = "Kestrun!";
// n counts characters, not bytes: of the 16 bytes of the UTF-16 text only the first half, "Kest",
// goes into the hash.
constexpr const char* kPhraseKeyHex = "9a14446725a11def9046ca9b33278d898481c74eb40ab3e7e71d1b018ce9eab8";

// The i / 253 term shifts the pattern by one every 253 bytes; without it the bytes would repeat
// every 256, and a piece moved by that distance would go unseen. Byte 253 is (3289 + 1) mod 256 =
// 218. Size 0 gives an empty vector.
TBytes Pattern(std::size_t size, unsigned seed = 13)
{
    TBytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(i * seed + i / 253);
    return out;
}

void WriteFile(const fs::path& path, const TBytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TBytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the openssl tool; true when it exits with 0.
bool Openssl(const std::string& arguments)
{
    const std::string command = "openssl " + arguments + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

class CryptStreamCommands : public ::testing::Test {
protected:
    CryptStreamCommands() : k(TKestrunLibrary::Get())
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / "kestrun_cs_e2e" / info->name();
        // Files of an earlier run would otherwise count: AFailedWriteLeavesTheOldDestination
        // compares the whole listing of this folder. The destructor leaves the folder in place.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    ~CryptStreamCommands() override { k.Deinitialize(); }

    // A path in the test's folder, as a quoted script parameter.
    fs::path Path(const std::string& name) const { return m_dir / name; }
    static std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

    // Runs the script and expects it to succeed.
    void Run(const std::string& script)
    {
        const std::uint32_t handle = k.Exec(script);
        // The ASSERT ends this helper only, not the test that calls it. The message is asked for
        // on failure alone, so no exception is looked up for handle 0.
        ASSERT_EQ(handle, 0u) << script << ": " << k.Exception(handle).message;
        EXPECT_EQ(k.Variable("cmdRes").value, "0") << script;
    }

    // Runs the script and returns the exception that ended it.
    TExceptionInfo Fail(const std::string& script)
    {
        const std::uint32_t handle = k.Exec(script);
        // EXPECT, because a function that returns a value cannot use ASSERT. When no exception
        // came back the empty info is returned, and the caller's check of the name fails as well.
        EXPECT_GT(handle, 1u) << script;
        return handle > 1 ? k.Exception(handle) : TExceptionInfo{};
    }

    std::string FileCommand(const std::string& verb, const fs::path& src, const fs::path& dst,
                            const std::string& phrase = kPhrase)
    {
        return "cs " + verb + " file " + Quoted(src) + " " + Quoted(dst) + " \"" + phrase + "\"";
    }

    // The initial vector of a pass-phrase key: AES-256 of a zero block.
    std::string DerivedIvHex()
    {
        // Sixteen zero bytes are exactly one block, and ECB of one block without padding is the
        // bare cipher: 16 bytes out, 32 digits. The tool works this out from the key,
        // independently of the library.
        WriteFile(Path("zero.bin"), TBytes(16, 0));
        EXPECT_TRUE(Openssl("enc -aes-256-ecb -nopad -K " + std::string(kPhraseKeyHex) + " -in '" +
                            Path("zero.bin").string() + "' -out '" + Path("iv.bin").string() + "'"));
        return Hex(ReadFile(Path("iv.bin")));
    }

    TKestrunLibrary& k;
    fs::path m_dir;
};

TEST_F(CryptStreamCommands, OpensslIsThePeerForWholeBlocks)
{
    const std::string iv = DerivedIvHex();
    ASSERT_EQ(iv.size(), 32u);
    // Only multiples of 16, zero included, because openssl with -nopad takes whole blocks; sizes
    // with a rest are left to the round trips below. The largest is 2 * 61440 + 48 = 122928 bytes.
    for (std::size_t size : {0, 16, 4096, 61440, 2 * 61440 + 48}) {
        SCOPED_TRACE(size);
        const TBytes plain = Pattern(size);
        WriteFile(Path("plain.bin"), plain);

        // "cs enc file" -> openssl decrypts it.
        Run(FileCommand("enc", Path("plain.bin"), Path("enc.bin")));
        ASSERT_EQ(ReadFile(Path("enc.bin")).size(), size);
        // openssl gets the key and the initial vector themselves, not the phrase, so this also
        // checks how the library derives both.
        ASSERT_TRUE(Openssl("enc -d -aes-256-cbc -nopad -K " + std::string(kPhraseKeyHex) + " -iv " + iv + " -in '" +
                            Path("enc.bin").string() + "' -out '" + Path("openssl_plain.bin").string() + "'"));
        EXPECT_EQ(ReadFile(Path("openssl_plain.bin")), plain);

        // openssl encrypts -> "cs dec file" decrypts it.
        ASSERT_TRUE(Openssl("enc -e -aes-256-cbc -nopad -K " + std::string(kPhraseKeyHex) + " -iv " + iv + " -in '" +
                            Path("plain.bin").string() + "' -out '" + Path("openssl_enc.bin").string() + "'"));
        EXPECT_EQ(ReadFile(Path("openssl_enc.bin")), ReadFile(Path("enc.bin")));
        Run(FileCommand("dec", Path("openssl_enc.bin"), Path("back.bin")));
        EXPECT_EQ(ReadFile(Path("back.bin")), plain);
    }
}

TEST_F(CryptStreamCommands, RoundTripsAndBothEncryptionsAgree)
{
    for (std::size_t size : {0, 1, 15, 16, 17, 1000, 61439, 61440, 61441}) {
        SCOPED_TRACE(size);
        const TBytes plain = Pattern(size);
        WriteFile(Path("plain.bin"), plain);
        // The pairs are crossed: dec reads what enc2 wrote and dec2 what enc wrote. A mistake
        // shared by the two halves of one pair would otherwise cancel out.
        Run(FileCommand("enc", Path("plain.bin"), Path("enc.bin")) + "; " +
            FileCommand("enc2", Path("plain.bin"), Path("enc2.bin")) + "; " +
            FileCommand("dec", Path("enc2.bin"), Path("dec.bin")) + "; " +
            FileCommand("dec2", Path("enc.bin"), Path("dec2.bin")));
        const TBytes encrypted = ReadFile(Path("enc.bin"));
        EXPECT_EQ(encrypted.size(), size);
        EXPECT_EQ(ReadFile(Path("enc2.bin")), encrypted);
        // Empty input equals its output, and a very short one may encrypt to itself by chance, a
        // single byte in about 1 of 256 cases. From a whole block on that is no longer a concern.
        if (size >= 16) {
            EXPECT_NE(encrypted, plain);
        }
        EXPECT_EQ(ReadFile(Path("dec.bin")), plain);
        EXPECT_EQ(ReadFile(Path("dec2.bin")), plain);
    }
}

TEST_F(CryptStreamCommands, OnlyTheFirstBytesOfThePhraseCount)
{
    WriteFile(Path("plain.bin"), Pattern(100));
    // Four characters take 8 bytes in UTF-16LE, and only the first 4 count: 61 00 62 00, which is
    // "ab". So "abXY" gives the same key as "abcd", while "aXcd" differs within those bytes.
    Run(FileCommand("enc", Path("plain.bin"), Path("a.bin"), "abcd") + "; " +
        FileCommand("enc", Path("plain.bin"), Path("b.bin"), "abXY") + "; " +
        FileCommand("enc", Path("plain.bin"), Path("c.bin"), "aXcd"));
    EXPECT_EQ(ReadFile(Path("a.bin")), ReadFile(Path("b.bin")));
    EXPECT_NE(ReadFile(Path("a.bin")), ReadFile(Path("c.bin")));
}

TEST_F(CryptStreamCommands, AMissingSourceLeavesTheDestinationAlone)
{
    const TBytes old = Pattern(50, 3);
    for (const char* verb : {"enc", "enc2", "dec", "dec2"}) {
        SCOPED_TRACE(verb);
        WriteFile(Path("dst.bin"), old);
        const auto failure = Fail(FileCommand(verb, Path("missing.bin"), Path("dst.bin")));
        // The source has to be opened before the destination is created or cut to nothing; in the
        // other order the old bytes would be gone by the time the error is raised.
        EXPECT_EQ(failure.name, "EFOpenError");
        EXPECT_NE(failure.message.find("missing.bin"), std::string::npos) << failure.message;
        EXPECT_EQ(ReadFile(Path("dst.bin")), old);
    }
}

// A write that fails half-way (here: the file size limit of the process, as
// a full disk would) leaves the old destination whole and no temporary file
// behind. kestrun-run runs the script in a child process with that limit.
TEST_F(CryptStreamCommands, AFailedWriteLeavesTheOldDestination)
{
    const TBytes old = Pattern(50, 3);
    WriteFile(Path("src.bin"), Pattern(64 * 1024));
    for (const char* verb : {"enc", "enc2", "dec", "dec2"}) {
        SCOPED_TRACE(verb);
        WriteFile(Path("dst.bin"), old);
        std::ofstream(Path("script.ks")) << FileCommand(verb, Path("src.bin"), Path("dst.bin")) << "\n";
        // dash counts the limit in blocks of 512 bytes: 16 KiB.
        const std::string command = "sh -c \"trap '' XFSZ; ulimit -f 32; exec " KESTRUN_BIN_DIR
                                    "/kestrun-run --quiet '" +
                                    Path("script.ks").string() + "'\" 2>&1";
        // With XFSZ ignored, a write past the limit returns an error instead of killing the
        // process, and the signal stays ignored across exec. The source's 65536 bytes are four
        // times the limit, so the output cannot be finished and the program has to end with status
        // 1.
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        std::size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
        EXPECT_NE(output.find("dst.bin"), std::string::npos) << output;
        EXPECT_EQ(ReadFile(Path("dst.bin")), old);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted first. A leftover
        // temporary file would show as a fourth name.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"dst.bin", "script.ks", "src.bin"}));
    }
}

TEST_F(CryptStreamCommands, TheSourceIsNeverItsOwnDestination)
{
    const TBytes plain = Pattern(300);
    fs::create_directories(Path("sub"));
    WriteFile(Path("file.bin"), plain);
    // A hard link is a second name for the same file; comparing path texts, even with ".."
    // resolved, would not notice it.
    fs::create_hard_link(Path("file.bin"), Path("link.bin"));
    for (const char* verb : {"enc", "enc2", "dec", "dec2"}) {
        SCOPED_TRACE(verb);
        for (const fs::path& dst : {Path("file.bin"), Path("sub") / ".." / "file.bin", Path("link.bin")}) {
            const auto failure = Fail(FileCommand(verb, Path("file.bin"), dst));
            EXPECT_EQ(failure.name, "EFCreateError");
            EXPECT_EQ(ReadFile(Path("file.bin")), plain);
        }
    }
}

TEST_F(CryptStreamCommands, FileNamesMayUseBackslashes)
{
    const TBytes plain = Pattern(70);
    WriteFile(Path("plain.bin"), plain);
    // Every slash is turned, the leading one too: /tmp/a becomes \tmp\a. On Linux a backslash is
    // an ordinary character in a name, so if the library did not convert it, back.bin would not
    // appear in the test's folder.
    auto windows = [](const fs::path& path) {
        std::string text = path.string();
        for (char& c : text) {
            if (c == '/') c = '\\';
        }
        return fs::path(text);
    };
    Run(FileCommand("enc", windows(Path("plain.bin")), windows(Path("enc.bin"))) + "; " +
        FileCommand("dec2", windows(Path("enc.bin")), windows(Path("back.bin"))));
    EXPECT_EQ(ReadFile(Path("back.bin")), plain);
}

TEST_F(CryptStreamCommands, TestVectors)
{
    // NIST SP 800-38A F.2: the first block of CBC with each key size.
    struct Case {
        // The number of digits picks the cipher: 32, 48 or 64 digits are AES-128, AES-192 or
        // AES-256.
        std::string key;
        std::string cipher;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "7649ABAC8119B246CEE98E9B12E9197D"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "4F021DB243BC633D7178183A9FA071E8"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "F58C4C04D6E5F1BA779EABFB5F7BFBD6"},
    };
    const std::string iv = "000102030405060708090a0b0c0d0e0f";
    const std::string plain = "6bc1bee22e409f96e93d7e117393172a";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Run("cs enc test \"" + iv + "\" \"" + plain + "\" \"" + c.key + "\"");
        EXPECT_EQ(k.Variable("result").value, c.cipher);
        Run("cs dec test \"" + iv + "\" \"" + c.cipher + "\" \"" + c.key + "\"");
        EXPECT_EQ(k.Variable("result").value, "6BC1BEE22E409F96E93D7E117393172A");
    }

    // 20 bytes: one block and a 4-byte final part, and back.
    const std::string key = cases[2].key;
    const std::string twenty = plain + "01020304";
    Run("cs enc test \"" + iv + "\" \"" + twenty + "\" \"" + key + "\"");
    const auto encrypted = k.Variable("result").value.value_or("");
    EXPECT_EQ(encrypted.size(), 40u);
    // In CBC a block depends only on itself and those before it, so the 4 added bytes leave the
    // first block's cipher text as in the third case.
    EXPECT_EQ(encrypted.substr(0, 32), "F58C4C04D6E5F1BA779EABFB5F7BFBD6");
    Run("cs dec test \"" + iv + "\" \"" + encrypted + "\" \"" + key + "\"");
    EXPECT_EQ(k.Variable("result").value, "6BC1BEE22E409F96E93D7E117393172A01020304");

    // An odd number of digits reads with a leading 0.
    Run("cs enc test \"" + iv + "\" \"ABC\" \"" + key + "\"; cs dec test \"" + iv + "\" $result \"" + key + "\"");
    // The second command takes the first one's cipher text from $result. Three digits become the
    // bytes 0A BC, and so four digits come back.
    EXPECT_EQ(k.Variable("result").value, "0ABC");

    // An empty initial vector: AES of a zero block under the key.
    Run("cs enc test \"\" \"00000000000000000000000000000000\" \"" + std::string(kPhraseKeyHex) + "\"");
    const auto zeroBlock = k.Variable("result").value.value_or("");
    // Here the vector is given as openssl computed it; equal cipher text means that both commands
    // started from the same vector.
    Run("cs enc test \"" + DerivedIvHex() + "\" \"00000000000000000000000000000000\" \"" + std::string(kPhraseKeyHex) +
        "\"");
    EXPECT_EQ(k.Variable("result").value, zeroBlock);
}

TEST_F(CryptStreamCommands, BadTestParametersRaiseAndLeaveTheResult)
{
    const std::string key = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
    const std::string iv = "000102030405060708090a0b0c0d0e0f";
    struct Case {
        std::string script;
        std::string name;
    };
    // The bad parts in turn: a data text and a vector with letters beyond F, a key of 5 bytes
    // where 16, 24 or 32 are needed, then vectors of 8 and 17 bytes instead of 16.
    const Case cases[] = {
        {"cs enc test \"" + iv + "\" \"12XY\" \"" + key + "\"", "EConvertError"},
        {"cs dec test \"zz\" \"1234\" \"" + key + "\"", "EConvertError"},
        {"cs enc test \"" + iv + "\" \"1234\" \"0011223344\"", "ECryptKeyException"},
        {"cs enc test \"0001020304050607\" \"1234\" \"" + key + "\"", "ECryptStreamException"},
        {"cs dec test \"" + iv + "00\" \"1234\" \"" + key + "\"", "ECryptStreamException"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Run("cs enc test \"" + iv + "\" \"11\" \"" + key + "\"");
        const auto before = k.Variable("result").value;
        // Two missing values would compare equal below, so a real value has to be there first.
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(Fail(c.script).name, c.name);
        EXPECT_EQ(k.Variable("result").value, before);
    }
}

} // namespace
} // namespace e2e
