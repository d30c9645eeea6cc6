// The encrypted archive over a folder: round trips with and without a pass
// phrase, the phrase checks, name splitting, refusals and listing, and the
// openssl tool as the peer for the stored form.

#include "archive/CryptedArchive.h"

#include "archive/FileSystemArchive.h"
#include "archive/WriteBackStream.h"
#include "base/ByteTools.h"
#include "base/MyTools.h"
#include "base/Text.h"
#include "crypto/Aes256CryptStream.h"
#include "crypto/HashStream.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<std::uint8_t>;

// Fills `size` bytes by formula, so a second call gives a test its expected value without keeping
// the first. The i / 249 term stops the data from repeating every 256 bytes: with seed 29, byte 0
// is 0 but byte 256 is 1. Size 0 gives an empty vector.
TBytes Pattern(std::size_t size, unsigned seed = 29)
{
    TBytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * seed + i / 249);
    return out;
}

// An archive that counts the items it opens.
class TCountingArchive : public TFileSystemArchive {
public:
    using TFileSystemArchive::TFileSystemArchive;
    // The count rises before the base call, so an open that then throws is counted too. The folder
    // archive's open by index and its CreateItem do not pass through this overload.
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override
    {
        ++opened;
        return TFileSystemArchive::OpenItem(name, mode);
    }
    int opened = 0;
};

class CryptedArchiveTest : public ::testing::Test {
protected:
    CryptedArchiveTest()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A folder per test name keeps the tests out of each other's files, and the removal that
        // follows clears what a broken-off run left behind.
        dir = fs::temp_directory_path() / "kestrun_crypted_archive" / info->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        client = std::make_unique<TCountingArchive>(logger, Utf8ToUtf16(dir.string()));
        factory = MakeSmart<TAes256CryptFactory>();
        TSmartPointer<TCryptKey> publicKey;
        // The key comes from this fixed phrase, so every test encrypts alike. The openssl test
        // derives the key again from the same text, so the two must change together.
        factory->CreateCryptKey(std::u16string(u"archive key"), publicKey, key);
    }
    ~CryptedArchiveTest() override { fs::remove_all(dir); }

    // The archive keeps a bare pointer to `client`, so it must go before the fixture does; a local
    // in a test body does.
    std::unique_ptr<TCryptedArchive> Archive(bool clientIsEncrypted = true, bool transparent = true)
    {
        return std::make_unique<TCryptedArchive>(logger, clientIsEncrypted, key, factory, transparent, client.get());
    }
    void Write(TArchive& archive, const std::u16string& name, const TBytes& bytes)
    {
        TSmartPointer<TStream> stream = archive.OpenItem(name, omCreate);
        stream->WriteBuffer(bytes);
        // The flush is what stores an encrypted item; without it the later reads would not find
        // the bytes.
        FlushWriteBack(*stream);
    }
    TBytes Read(TArchive& archive, const std::u16string& name) { return archive.OpenItem(name, omRead)->ReadAll(); }
    // Reads the host file directly, past both archives, to show the stored form. A missing file
    // gives an empty vector, not an error.
    TBytes FileBytes(const std::string& name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TSmartPointer<TCaptureLogger> logger = MakeSmart<TCaptureLogger>();
    fs::path dir;
    std::unique_ptr<TCountingArchive> client;
    TSmartPointer<TAes256CryptFactory> factory;
    TSmartPointer<TCryptKey> key;
};

TEST_F(CryptedArchiveTest, RoundTripsWithAndWithoutAPhrase)
{
    auto archive = Archive();
    // The sizes lie around the 16-byte AES block: nothing, less than a block, exactly one, one and
    // a byte, and 3840 blocks and a byte.
    for (std::size_t size : {0, 1, 15, 16, 17, 61441}) {
        SCOPED_TRACE(size);
        Write(*archive, u"plain.bin", Pattern(size));
        // The stored form has neither header nor padding, so its length equals that of the
        // content.
        EXPECT_EQ(FileBytes("plain.bin").size(), size);
        EXPECT_EQ(Read(*archive, u"plain.bin"), Pattern(size));
        // Empty content is stored as an empty file, which would equal the pattern.
        if (size > 0) {
            EXPECT_NE(FileBytes("plain.bin"), Pattern(size));
        }

        Write(*archive, u"sealed.bin:phrase", Pattern(size));
        // The digest adds 32 bytes whatever the content, so an empty item with a phrase takes 32
        // bytes on disk.
        EXPECT_EQ(FileBytes("sealed.bin").size(), size + 32);
        EXPECT_EQ(Read(*archive, u"sealed.bin:phrase"), Pattern(size));
        EXPECT_EQ(archive->OpenItem(u"sealed.bin:phrase", omRead)->Size(), static_cast<std::int64_t>(size));
    }
}

TEST_F(CryptedArchiveTest, PhrasesAreChecked)
{
    auto archive = Archive();
    Write(*archive, u"sealed.bin:right", Pattern(48));
    Write(*archive, u"plain.bin", Pattern(48));
    // Two different failures: a wrong phrase on a sealed item, and a phrase on an item stored
    // without one. The 48 bytes of the latter are long enough to hold a digest, so it is the
    // comparison that has to refuse it.
    for (const char16_t* name : {u"sealed.bin:wrong", u"plain.bin:any"}) {
        try {
            archive->OpenItem(name, omRead);
            ADD_FAILURE() << Utf16ToUtf8(name);
        } catch (const ECryptStreamException& e) {
            EXPECT_EQ(e.Message(), u"securePrase is unknown!");
        }
    }
    // Without the phrase the content comes back with the digest behind it.
    const TBytes raw = Read(*archive, u"sealed.bin");
    const TSha256Digest digest = PassPhraseDigest(u"right");
    TBytes want = Pattern(48);
    want.insert(want.end(), digest.begin(), digest.end());
    EXPECT_EQ(raw, want);
}

// Names the split of "name:phrase" reads as typed work; a blank, a quote or
// a second ":" in a piece is refused before the client opens anything.
TEST_F(CryptedArchiveTest, NamesThatTheSplitWouldChangeAreRefused)
{
    auto archive = Archive();
    Write(*archive, u"a.bin:pw", Pattern(20));
    EXPECT_EQ(Read(*archive, u"a.bin:pw"), Pattern(20));
    Write(*archive, u"c.bin:", Pattern(20)); // no phrase
    EXPECT_EQ(FileBytes("c.bin").size(), 20u);
    // Taken after the writes above, which open the client themselves; an unchanged count then
    // shows that each refusal came first.
    const int opened = client->opened;
    // The cases put a blank, a second colon or quotes in either piece. The last has a tab and no
    // phrase, so the name is checked even when there is nothing to split.
    for (const std::u16string name :
         {u"a.bin x:pw", u"b.bin:one two", u"b.bin:one:two", u"\"d e.bin\":p", u"d.bin:\"p q\"", u"e\tf.bin"}) {
        SCOPED_TRACE(Utf16ToUtf8(name));
        EXPECT_THROW(archive->OpenItem(name, omWrite), EArchiveException);
        EXPECT_THROW(archive->OpenItem(name, omRead), EArchiveException);
    }
    EXPECT_EQ(client->opened, opened);
}

TEST_F(CryptedArchiveTest, AShorterRewriteLeavesNoOldTail)
{
    auto archive = Archive();
    Write(*archive, u"x.bin:p", Pattern(5000));
    {
        // Opened to write in place, the item starts with its content.
        TSmartPointer<TStream> stream = archive->OpenItem(u"x.bin:p", omWrite);
        EXPECT_EQ(stream->Size(), 5000);
        // The buffer still holds the old 5000 bytes here; without this cut, those past the new 100
        // would be saved again.
        stream->SetSize(0);
        stream->WriteBuffer(Pattern(100, 3));
        FlushWriteBack(*stream);
    }
    // 100 bytes of content and 32 of digest; the earlier file had 5032, so a longer result would
    // mean a tail was left.
    EXPECT_EQ(FileBytes("x.bin").size(), 132u);
    EXPECT_EQ(Read(*archive, u"x.bin:p"), Pattern(100, 3));
}

TEST_F(CryptedArchiveTest, ReadAndWriteIsRefusedBeforeTheClientOpens)
{
    auto archive = Archive();
    Write(*archive, u"x.bin", Pattern(10));
    const int opened = client->opened;
    // Index 0 is whichever entry the system lists first, possibly the folder "." itself. The
    // client would refuse that as a directory, so the expected text also shows that the mode is
    // checked before the client sees the index.
    for (const auto& open : {std::function<void()>([&] { archive->OpenItem(u"x.bin", omReadWrite); }),
                             std::function<void()>([&] { archive->OpenItem(0, omReadWrite); })}) {
        try {
            open();
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"TCryptedArchive.CreateCryptoStream: readWrite is not supported!");
        }
    }
    EXPECT_EQ(client->opened, opened);
}

TEST_F(CryptedArchiveTest, ListingAndThePlainClient)
{
    Write(*client, u"one.bin", Pattern(7));
    auto transparent = Archive();
    ASSERT_EQ(transparent->ItemCount(), client->ItemCount());
    bool listed = false;
    // Searched by name because the folder lists in the system's order and includes "." and "..".
    for (std::int32_t i = 0; i < transparent->ItemCount(); ++i)
        listed |= transparent->ItemsRead(i).Name == u"one.bin";
    EXPECT_TRUE(listed);
    EXPECT_EQ(transparent->ItemsRead(u"one.bin").Size, 7);
    // Without transparent mode the client's items are hidden: the count is 0 and a lookup by name
    // gives an empty item instead of throwing, though one.bin exists.
    auto hidden = Archive(true, false);
    EXPECT_EQ(hidden->ItemCount(), 0);
    EXPECT_EQ(hidden->ItemsRead(u"one.bin").Name, u"");

    // Over a plain client, reading encrypts and writing decrypts: the two
    // views undo each other.
    auto plain = Archive(false);
    const TBytes encrypted = Read(*plain, u"one.bin");
    EXPECT_NE(encrypted, Pattern(7));
    Write(*transparent, u"two.bin", Pattern(7));
    // Equal bytes are possible because the same key and content encrypt the same way each time.
    EXPECT_EQ(FileBytes("two.bin"), encrypted);
    // By index, the item is buffered like by name.
    for (std::int32_t i = 0; i < plain->ItemCount(); ++i)
        if (plain->ItemsRead(i).Name == u"one.bin") {
            EXPECT_EQ(plain->OpenItem(i, omRead)->ReadAll(), encrypted);
        }
}

// Two lower-case digits per byte, high half first, leading zeros kept: 5 gives "05". A 32-byte key
// thus gives the 64 digits that -K takes.
std::string Hex(const std::uint8_t* bytes, std::size_t size)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

TEST_F(CryptedArchiveTest, TheOpensslToolReadsTheStoredForm)
{
    // The key: SHA-256 of the first n bytes of the phrase's UTF-16LE text; the
    // IV: AES-256-ECB of 16 zero bytes under the key.
    const TSha256Digest keyBytes = PassPhraseDigest(u"archive key");
    std::uint8_t iv[16] = {};
    {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, keyBytes.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        const std::uint8_t zero[16] = {};
        // One whole block goes in and comes out in this call, so no final call is needed.
        EVP_EncryptUpdate(ctx, iv, &n, zero, 16);
        EVP_CIPHER_CTX_free(ctx);
    }
    const std::string key = Hex(keyBytes.data(), keyBytes.size());
    auto archive = Archive();
    const TBytes content = Pattern(1000); // 62 whole blocks and 8 bytes
    Write(*archive, u"x.bin", content);
    const TBytes stored = FileBytes("x.bin");
    // Must stop the test on failure, since the writes below read 992 + 8 bytes straight from the
    // buffer.
    ASSERT_EQ(stored.size(), 1000u);
    {
        // 992 is 62 * 16; with -nopad, CBC takes whole blocks only, so the last 8 bytes go to a
        // file of their own. Each temporary stream closes at the end of its statement, before
        // openssl runs.
        std::ofstream(dir / "blocks.enc", std::ios::binary).write(reinterpret_cast<const char*>(stored.data()), 992);
        std::ofstream(dir / "tail.enc", std::ios::binary).write(reinterpret_cast<const char*>(stored.data()) + 992, 8);
    }
    const std::string blocks = "openssl enc -d -aes-256-cbc -nopad -K " + key + " -iv " + Hex(iv, 16) + " -in " +
                               (dir / "blocks.enc").string() + " -out " + (dir / "blocks.dec").string();
    ASSERT_EQ(std::system(blocks.c_str()), 0);
    // The tail is CFB-128 with the last whole cipher block as its IV.
    const std::string tail = "openssl enc -d -aes-256-cfb -K " + key + " -iv " + Hex(stored.data() + 976, 16) +
                             " -in " + (dir / "tail.enc").string() + " -out " + (dir / "tail.dec").string();
    ASSERT_EQ(std::system(tail.c_str()), 0);
    TBytes decrypted = FileBytes("blocks.dec");
    const TBytes tailBytes = FileBytes("tail.dec");
    decrypted.insert(decrypted.end(), tailBytes.begin(), tailBytes.end());
    EXPECT_EQ(decrypted, content);

    // And a file that openssl encrypted reads through the archive.
    std::ofstream(dir / "peer.txt", std::ios::binary) << std::string(64, 'k');
    // The 64 bytes are four whole blocks, so there is no tail and a single CBC run makes the
    // complete stored form.
    const std::string encrypt = "openssl enc -aes-256-cbc -nopad -K " + key + " -iv " + Hex(iv, 16) + " -in " +
                                (dir / "peer.txt").string() + " -out " + (dir / "peer.enc").string();
    ASSERT_EQ(std::system(encrypt.c_str()), 0);
    EXPECT_EQ(Read(*archive, u"peer.enc"), TBytes(64, 'k'));
}

} // namespace
} // namespace kestrun
