/*
 * Tests sealing and opening on memory streams and on real files. Secure builds the usual stack, a
 * secure stream over an AES stream over a target, while Seal and Unseal make one full pass through
 * it in each direction. Most tests seal a pattern, reopen the stored bytes with some mode or
 * phrase, and check the data, the error or the unchanged file. The file tests need each stream to
 * be gone before the file's bytes are compared, hence their inner scopes.
 */
#include "crypto/SecureCryptoStream.h"

#include "base/MyTools.h"
#include "base/Text.h"
#include "crypto/Aes256CryptStream.h"
#include "crypto/HashStream.h"
#include "testing/CryptTestData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kestrun;

namespace {

constexpr std::uint8_t kRead = omRead, kWrite = omWrite, kReadWrite = omReadWrite, kCreate = omCreate;

TSmartPointer<TCryptKey> PhraseKey(const std::u16string& phrase)
{
    TSmartPointer<TCryptKey> publicKey, privateKey;
    TAes256CryptFactory().CreateCryptKey(phrase, publicKey, privateKey);
    // This one key serves the encrypting and the decrypting streams of these tests.
    return privateKey;
}

// A secure stream over an AES stream over `target`: encrypting for the
// writing modes, decrypting for read.
std::unique_ptr<TSecureCryptoStream> Secure(TSmartPointer<TStream> target, std::uint8_t mode,
                                            const std::u16string& phrase = u"seal")
{
    TSmartPointer<TCryptStream> crypt;
    // Mode readWrite gets the decrypting stream too, because the constructor has to read the
    // trailer in that mode.
    if (mode == kRead || mode == kReadWrite) {
        crypt = MakeSmart<TAes256DecryptionStream>(PhraseKey(u"item key"), target);
    } else {
        crypt = MakeSmart<TAes256EncryptionStream>(PhraseKey(u"item key"), target);
    }
    return std::make_unique<TSecureCryptoStream>(crypt, mode, phrase);
}

std::vector<std::uint8_t> Seal(const std::vector<std::uint8_t>& data, const std::u16string& phrase = u"seal")
{
    auto target = MakeSmart<TMemoryStream>();
    {
        auto secure = Secure(target, kCreate, phrase);
        TMemoryStream source(data);
        // The count 0 copies the whole source: the stored size checked in the tests is that of the
        // data plus 32.
        secure->CopyFrom(source, 0);
        secure->Close();
    }
    return static_cast<TMemoryStream&>(*target).Bytes();
}

std::vector<std::uint8_t> Unseal(const std::vector<std::uint8_t>& stored, const std::u16string& phrase = u"seal")
{
    auto secure = Secure(MakeSmart<TMemoryStream>(stored), kRead, phrase);
    // Size already leaves out the trailer, so the read below stops at the end of the data.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(secure->Size()));
    if (!data.empty()) secure->ReadBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    return data;
}

std::filesystem::path TempFile(const char* name)
{
    const auto dir = std::filesystem::temp_directory_path() / "kestrun_secure_crypto_test";
    std::filesystem::create_directories(dir);
    return dir / name;
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TSmartPointer<TStream> OpenFile(const std::filesystem::path& path, TFileMode mode)
{
    return MakeSmart<TFileStream>(Utf8ToUtf16(path.string()), mode);
}

// A target that takes nothing.
class TFullStream : public TMemoryStream {
public:
    // Reports 0 bytes taken and does not raise itself; the error has to come from the layers
    // above.
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
};

} // namespace

TEST(SecureCryptoStream, SealsAndChecksTheTrailer)
{
    // 0 leaves nothing but the trailer, 1 and 100 end inside a 16-byte block, 16 ends on its edge,
    // and 4095 and 4097 lie on either side of the 4096-byte portion used by the trailer check.
    for (std::size_t size : {0, 1, 16, 100, 4095, 4097, 61441}) {
        SCOPED_TRACE(size);
        const auto data = testdata::Pattern(size);
        const auto stored = Seal(data);
        // The data is not filled up to whole blocks: 1 byte is stored as 33.
        ASSERT_EQ(stored.size(), size + 32);
        EXPECT_EQ(Unseal(stored), data);

        // The last 32 bytes are the phrase digest, encrypted in the data's
        // chain: data and trailer decrypt as two cuts.
        TAes256DecryptionStream dec(PhraseKey(u"item key"), MakeSmart<TMemoryStream>(stored));
        std::vector<std::uint8_t> plain(size + 32);
        EXPECT_EQ(dec.Read(plain.data(), static_cast<std::int64_t>(size)), static_cast<std::int64_t>(size));
        EXPECT_EQ(dec.Read(plain.data() + size, 32), 32);
        const auto digest = PassPhraseDigest(u"seal");
        EXPECT_TRUE(std::equal(digest.begin(), digest.end(), plain.end() - 32));
    }
}

TEST(SecureCryptoStream, SizeAndSeekLeaveOutTheTrailer)
{
    // 100 data bytes are stored as 132, so a trailer that was counted would show in the size and
    // in the seek to the end.
    auto secure = Secure(MakeSmart<TMemoryStream>(Seal(testdata::Pattern(100))), kRead);
    EXPECT_EQ(secure->Size(), 100);
    EXPECT_EQ(secure->Seek(0, TSeekOrigin::soEnd), 100);
    EXPECT_EQ(secure->Seek(0, TSeekOrigin::soBeginning), 0);
    EXPECT_EQ(secure->SecurePhrase(), u"seal");
    EXPECT_NE(dynamic_cast<TAes256CryptFactory*>(secure->CreateCryptFactory().get()), nullptr);
    EXPECT_THROW(secure->Seek(4, TSeekOrigin::soBeginning), ECryptStreamException);
}

TEST(SecureCryptoStream, WrongPhraseOrShortStreamIsRefused)
{
    const auto stored = Seal(testdata::Pattern(50));
    struct {
        // The copy that lacks one byte has 81 of 82 left, so the 32 bytes taken for the trailer
        // start one data byte too early. The 31-byte and the empty stream are refused before
        // anything is read.
        std::vector<std::uint8_t> stored;
        std::u16string phrase;
    } const cases[] = {
        {stored, u"wrong"},
        {stored, u"sea"}, // bytes s,0,e where "seal" has s,0,e,0
        {std::vector<std::uint8_t>(stored.begin(), stored.end() - 1), u"seal"},
        {std::vector<std::uint8_t>(31, 0), u"seal"},
        {{}, u"seal"},
    };
    for (const auto& c : cases) {
        for (std::uint8_t mode : {kRead, kReadWrite}) {
            try {
                Secure(MakeSmart<TMemoryStream>(c.stored), mode, c.phrase);
                ADD_FAILURE() << "no exception";
            } catch (const ECryptStreamException& e) {
                EXPECT_EQ(e.Message(), u"securePrase is unknown!");
            }
        }
    }
    // Only the first n bytes of the phrase's UTF-16 text count.
    EXPECT_EQ(Unseal(stored, u"seXY"), testdata::Pattern(50));
}

TEST(SecureCryptoStream, CreatingWithoutDataStillSeals)
{
    auto target = MakeSmart<TMemoryStream>();
    // Nothing is written and Close is not called; destroying the stream is what writes the trailer
    // in mode create.
    Secure(target, kCreate).reset();
    EXPECT_EQ(target->Size(), 32);
    EXPECT_TRUE(Unseal(static_cast<TMemoryStream&>(*target).Bytes()).empty());
}

TEST(SecureCryptoStream, ReadingNeverChangesTheFile)
{
    const auto path = TempFile("read_only.bin");
    const auto stored = Seal(testdata::Pattern(300));
    // The unnamed stream closes the file at the end of this statement, so its bytes are complete
    // before the file is opened again.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
    {
        auto secure = Secure(OpenFile(path, TFileMode::fmOpenReadWrite), kReadWrite);
        std::vector<std::uint8_t> some(40);
        // Reading leaves no write mark, so closing in mode readWrite adds no new trailer.
        secure->ReadBuffer(some.data(), 40);
    }
    {
        // Opened for writing and closed without writing: nothing changes.
        auto secure = Secure(OpenFile(path, TFileMode::fmOpenReadWrite), kWrite);
        secure->Close();
    }
    EXPECT_EQ(FileBytes(path), stored);
}

TEST(SecureCryptoStream, ShorterRewriteLeavesNoOldTail)
{
    const auto path = TempFile("rewrite.bin");
    const auto stored = Seal(testdata::Pattern(5000));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stored.data()), static_cast<std::streamsize>(stored.size()));
    const auto shorter = testdata::Pattern(77, 3);
    {
        // Mode write skips the trailer check, and the file opens with its old 5032 bytes in place.
        // The rewrite covers only 77 + 32 = 109 of them; the rest goes when Close cuts the file.
        auto secure = Secure(OpenFile(path, TFileMode::fmOpenReadWrite), kWrite);
        secure->WriteBuffer(shorter.data(), 77);
        secure->Close();
        EXPECT_THROW(secure->Write(shorter.data(), 1), ECryptStreamException);
    }
    // Equality with a fresh seal shows both that the old tail is gone and that the new trailer
    // follows the new data directly.
    EXPECT_EQ(FileBytes(path), Seal(shorter));
    EXPECT_EQ(Unseal(FileBytes(path)), shorter);
}

TEST(SecureCryptoStream, CloseReportsATrailerThatCanNotBeWritten)
{
    auto secure = Secure(MakeSmart<TFullStream>(), kCreate);
    // Creating needs a trailer even without data, so Close has to write and meets the full target.
    EXPECT_THROW(secure->Close(), EWriteError);
    // The first call marked the stream closed before it failed, so this one returns at once.
    EXPECT_NO_THROW(secure->Close()); // runs once
    // 4 is the first value above omCreate and is refused before the empty stream is looked at for
    // a trailer.
    EXPECT_THROW(Secure(MakeSmart<TMemoryStream>(), 4), ECryptStreamException);
}
