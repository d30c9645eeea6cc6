/*
 * Checks the AES streams against two references: known vectors from the test data, and the stored
 * form computed a second time with raw OpenSSL calls. Small helpers make keys and memory streams,
 * and a test keeps its own pointer to a target so that it can look at the bytes a crypt stream
 * wrote there. The cases cover key making, single calls, copying, large reads, seeking and refused
 * arguments. In the round trips both directions get the same key, and the result must equal the
 * plain pattern.
 */
#include "crypto/Aes256CryptStream.h"

#include "base/Text.h"
#include "crypto/HashStream.h"
#include "testing/CryptTestData.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>

using namespace kestrun;
using kestrun::testdata::Hex;

namespace {

// Takes the bytes as they are, without the factory's filling to 32, so that 16- and 24-byte keys
// and unsuitable lengths reach the stream under test.
TSmartPointer<TCryptKey> KeyOf(const std::vector<std::uint8_t>& bytes)
{
    auto key = std::make_unique<TAes256CryptKey>();
    key->SetKey(bytes);
    return TSmartPointer<TCryptKey>(std::move(key));
}

// Makes a key through the factory's pass phrase overload. The public key goes in null and must
// come back null, which is checked on each use.
TSmartPointer<TCryptKey> PhraseKey(const std::u16string& phrase)
{
    TSmartPointer<TCryptKey> publicKey, privateKey;
    TAes256CryptFactory().CreateCryptKey(phrase, publicKey, privateKey);
    EXPECT_TRUE(publicKey.IsNull());
    return privateKey;
}

TSmartPointer<TStream> Memory(std::vector<std::uint8_t> bytes = {})
{
    return MakeSmart<TMemoryStream>(std::move(bytes));
}

// The cast is unchecked, so the pointer must hold a TMemoryStream, as those from Memory do. The
// result is a reference into the stream and must not outlive it.
const std::vector<std::uint8_t>& BytesOf(const TSmartPointer<TStream>& stream)
{
    return static_cast<TMemoryStream&>(*stream).Bytes();
}

// Raw OpenSSL, as an independent peer: ECB of one block, CBC of whole blocks.
std::vector<std::uint8_t> EvpRun(const EVP_CIPHER* cipher, const std::vector<std::uint8_t>& key, const std::uint8_t* iv,
                                 const std::vector<std::uint8_t>& in)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP may write up to one block more than it was given, hence the 16 spare bytes; the resize
    // at the end cuts the result to the length really written.
    std::vector<std::uint8_t> out(in.size() + 16);
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv);
    // With padding on, EVP would append a whole extra block even to input that is a multiple of
    // 16. With it off, the input must consist of whole blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// The stored form of a file encrypted in one pass, computed with raw EVP:
// CBC over the whole blocks (IV = AES of a zero block), then a final part
// xored with AES of the last cipher block.
std::vector<std::uint8_t> EvpStoredForm(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& plain)
{
    const std::vector<std::uint8_t> zero(16, 0);
    const auto iv = EvpRun(EVP_aes_256_ecb(), key, nullptr, zero);
    // For 40 bytes this gives 32: two blocks go through CBC, and the remaining 8 bytes are xored
    // with the first 8 bytes of the pad below.
    const std::size_t whole = plain.size() / 16 * 16;
    auto out = EvpRun(EVP_aes_256_cbc(), key, iv.data(), {plain.begin(), plain.begin() + whole});
    if (whole < plain.size()) {
        // Data shorter than 16 bytes has no cipher block yet, so the initial vector takes its
        // place.
        const std::vector<std::uint8_t> last = whole ? std::vector<std::uint8_t>(out.end() - 16, out.end()) : iv;
        const auto pad = EvpRun(EVP_aes_256_ecb(), key, nullptr, last);
        for (std::size_t i = whole; i < plain.size(); ++i)
            out.push_back(plain[i] ^ pad[i - whole]);
    }
    return out;
}

// Has a proper 32-byte key but algorithm number 1, so that the algorithm check is what refuses it.
class TOtherKey : public TCryptKey {
public:
    TOtherKey() : TCryptKey(1) { SetKey(std::vector<std::uint8_t>(32, 0)); }
    std::u16string ClassName() const override { return u"TOtherKey"; }
    void SaveToStream(TStream&) override {}
    void LoadFromStream(TStream&) override {}
    std::unique_ptr<TCryptFactory> CreateCryptFactory() override { return nullptr; }
};

// Runs f and returns the message of the E it raises. If nothing is raised, the fixed text makes
// the caller's comparison fail with a readable reason; an exception of another type is not caught
// here.
template <class E>
std::u16string MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

} // namespace

TEST(Aes256CryptStream, FactoryKeys)
{
    TAes256CryptFactory factory;
    EXPECT_EQ(factory.CryptionAlgorithm(), 0);

    // A pass phrase: the digest of the first n bytes of its UTF-16LE text.
    const auto key = PhraseKey(u"abcd");
    EXPECT_EQ(key->Key(), Hex("8fb20ef63ced4145fc2e983ffe597d1dcff39154c3bf21f0fa9dde6a0c50fdc9"));
    EXPECT_EQ(key->Key(), PhraseKey(u"abZZ")->Key());
    EXPECT_NE(key->Key(), PhraseKey(u"abcde")->Key());
    EXPECT_EQ(key->CryptionAlgorithm(), 0);
    EXPECT_EQ(key->ClassName(), u"TAes256CryptKey");

    // Key bytes: at most 32, zero-filled to 32; the public key is left alone.
    struct {
        std::vector<std::uint8_t> given;
        std::vector<std::uint8_t> want;
    } const cases[] = {
        {{}, std::vector<std::uint8_t>(32, 0)},
        {{1, 2, 3},
         [] {
             std::vector<std::uint8_t> v(32, 0);
             v[0] = 1;
             v[1] = 2;
             v[2] = 3;
             return v;
         }()},
        {std::vector<std::uint8_t>(40, 9), std::vector<std::uint8_t>(32, 9)},
    };
    for (const auto& c : cases) {
        // The public key starts out with a recognisable one-byte value, so a factory that replaced
        // or cleared it would be noticed.
        TSmartPointer<TCryptKey> publicKey = KeyOf({7}), privateKey;
        factory.CreateCryptKey(c.given, publicKey, privateKey);
        EXPECT_EQ(privateKey->Key(), c.want);
        EXPECT_EQ(publicKey->Key(), std::vector<std::uint8_t>{7});
    }

    TSmartPointer<TCryptKey> a, b;
    TMemoryStream empty;
    EXPECT_EQ(MessageOf<ECryptFactoryException>([&] { factory.CreateCryptKey(a, b); }),
              u"No random key generation implemented");
    EXPECT_EQ(MessageOf<ECryptFactoryException>([&] { factory.CreateCryptKey(empty, a, b); }),
              u"No key from stream implemented");
    EXPECT_EQ(MessageOf<ECryptKeyException>([&] { key->SaveToStream(empty); }),
              u"TAes256CryptKey.SaveToStream not implemented");
    EXPECT_EQ(MessageOf<ECryptKeyException>([&] { key->LoadFromStream(empty); }),
              u"TAes256CryptKey.LoadFromStream not implemented");
    EXPECT_NE(dynamic_cast<TAes256CryptFactory*>(key->CreateCryptFactory().get()), nullptr);
}

TEST(Aes256CryptStream, Sp800_38aCbcThroughStreamsWithEveryKeySize)
{
    // The text is 64 bytes, four whole blocks, so the special rule for a final part does not come
    // into play and the result can be compared with plain CBC.
    const auto plain = Hex(testdata::kSpPlain);
    for (const auto& v : testdata::kSpVectors) {
        SCOPED_TRACE(v.name);
        auto target = Memory();
        {
            TAes256EncryptionStream enc(KeyOf(Hex(v.key)), target, Hex(testdata::kSpCbcIv));
            // The cut after 16 bytes makes the second call depend on the chain left by the first;
            // a chain restarted per call would spoil the blocks from the second on.
            EXPECT_EQ(enc.Write(plain.data(), 16), 16);
            EXPECT_EQ(enc.Write(plain.data() + 16, 48), 48);
        }
        EXPECT_EQ(BytesOf(target), Hex(v.cbc));

        // The target stands at its end after the writes. A crypt stream starts where its next
        // stream stands, so the rewind has to come before the decrypting stream is made.
        target->SetPosition(0);
        TAes256DecryptionStream dec(KeyOf(Hex(v.key)), target, Hex(testdata::kSpCbcIv));
        std::vector<std::uint8_t> back(64);
        EXPECT_EQ(dec.Read(back.data(), 64), 64);
        EXPECT_EQ(back, plain);
    }
}

TEST(Aes256CryptStream, FortyBytesAndTheDerivedInitialVector)
{
    const auto key = PhraseKey(u"secret");
    // Forty bytes are two whole blocks and a final part of 8, so both rules of the stored form are
    // used.
    const auto plain = testdata::Pattern(40);
    auto target = Memory();
    TAes256EncryptionStream enc(key, target);
    const auto iv = EvpRun(EVP_aes_256_ecb(), key->Key(), nullptr, std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(std::vector<std::uint8_t>(enc.InitVector().begin(), enc.InitVector().end()), iv);
    enc.WriteBuffer(plain.data(), 40);
    EXPECT_EQ(BytesOf(target), EvpStoredForm(key->Key(), plain));

    // Encrypting by reading gives the same bytes for the same cuts.
    TAes256EncryptionStream encRead(key, Memory(plain));
    std::vector<std::uint8_t> viaRead(40);
    // Asks for more than the source holds: Read must stop at the end of the data and report 40.
    EXPECT_EQ(encRead.Read(viaRead.data(), 100), 40);
    EXPECT_EQ(viaRead, BytesOf(target));

    // Decrypting the 40 bytes in one Read, and in one Write.
    target->SetPosition(0);
    TAes256DecryptionStream dec(key, target);
    std::vector<std::uint8_t> back(40);
    EXPECT_EQ(dec.Read(back.data(), 40), 40);
    EXPECT_EQ(back, plain);
    auto plainOut = Memory();
    TAes256DecryptionStream decWrite(key, plainOut);
    // These are the same cipher bytes as in the target, as was checked above, so the Write
    // direction can be compared with the same plain text.
    EXPECT_EQ(decWrite.Write(viaRead.data(), 40), 40);
    EXPECT_EQ(BytesOf(plainOut), plain);
}

TEST(Aes256CryptStream, RoundTripSizesInCopyPortions)
{
    const auto key = PhraseKey(u"round trip");
    // The sizes lie on and next to block edges. 61440 is 3840 blocks, so 61439 leaves a final part
    // of 15 bytes and 61441 one of a single byte; the last size spans several portions and ends
    // with 5 odd bytes.
    for (std::size_t size : {0, 1, 15, 16, 17, 61439, 61440, 61441, 2 * 61440 + 5}) {
        SCOPED_TRACE(size);
        const auto plain = testdata::Pattern(size);
        // Encrypt as "cs enc file" does: read through the stream.
        auto source = Memory(plain);
        TAes256EncryptionStream enc(key, source);
        TMemoryStream encrypted;
        // A count of 0 asks for the whole source, which is why the result is compared with the
        // stored form of all of plain.
        encrypted.CopyFrom(enc, 0);
        EXPECT_EQ(encrypted.Bytes(), EvpStoredForm(key->Key(), plain));

        // Encrypt as "cs enc2 file" does: write through the stream.
        auto target = Memory();
        TAes256EncryptionStream enc2(key, target);
        TMemoryStream source2(plain);
        enc2.CopyFrom(source2, 0);
        EXPECT_EQ(BytesOf(target), encrypted.Bytes());

        // Decrypt both ways.
        TAes256DecryptionStream dec(key, Memory(encrypted.Bytes()));
        TMemoryStream back;
        back.CopyFrom(dec, 0);
        EXPECT_EQ(back.Bytes(), plain);
        auto back2 = Memory();
        TAes256DecryptionStream dec2(key, back2);
        encrypted.SetPosition(0);
        dec2.CopyFrom(encrypted, 0);
        EXPECT_EQ(BytesOf(back2), plain);
    }
}

// Hands out at most `most` bytes a call, as a pipe or a slow device may.
class TShortReadStream : public TMemoryStream {
public:
    TShortReadStream(std::vector<std::uint8_t> bytes, std::int64_t most) : TMemoryStream(std::move(bytes)), m_most(most)
    {
    }
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        return TMemoryStream::Read(buffer, std::min(count, m_most));
    }

private:
    std::int64_t m_most;
};

TEST(Aes256CryptStream, OneLargeReadTransformsPortionByPortionAsOneRun)
{
    // A read over several MiB is transformed a MiB at a time as the data
    // comes in; the result is the one pass of the stored form, whether the
    // next stream delivers all at once or in pieces that straddle the
    // portions, and the final part stays at the true end.
    const auto key = PhraseKey(u"large");
    // One size is exactly a portion, one ends with a 7-byte final part, and one ends with two
    // whole blocks after the last full portion.
    for (std::size_t size : {std::size_t{1} << 20, (std::size_t{3} << 20) + 7, (std::size_t{2} << 20) + 32}) {
        // The first limit is above all the sizes and so never takes effect. The second is not a
        // multiple of 16, so the pieces end in the middle of blocks.
        for (std::int64_t most : {std::int64_t{1} << 30, std::int64_t{100003}}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, at most " + std::to_string(most) + " a read");
            const auto plain = testdata::Pattern(size);
            const auto stored = EvpStoredForm(key->Key(), plain);
            TAes256EncryptionStream enc(key, MakeSmart<TShortReadStream>(plain, most));
            // Ten bytes more than the data make Read find the end by itself. With 1 MiB of data
            // the loop then transforms the full portion and nothing is left for the final step.
            std::vector<std::uint8_t> encrypted(size + 10);
            EXPECT_EQ(enc.Read(encrypted.data(), static_cast<std::int64_t>(encrypted.size())),
                      static_cast<std::int64_t>(size));
            encrypted.resize(size);
            EXPECT_EQ(encrypted, stored);
            TAes256DecryptionStream dec(key, MakeSmart<TShortReadStream>(stored, most));
            std::vector<std::uint8_t> back(size);
            // Here the count equals the data, so with 1 MiB the only portion is transformed by the
            // final step instead of in the loop.
            EXPECT_EQ(dec.Read(back.data(), static_cast<std::int64_t>(size)), static_cast<std::int64_t>(size));
            EXPECT_EQ(back, plain);
        }
    }
}

TEST(Aes256CryptStream, SeekRestartsTheChainAtTheStartPosition)
{
    const auto key = PhraseKey(u"k");
    auto source = Memory(testdata::Pattern(100));
    source->SetPosition(10); // the filter starts where its stream stands
    TAes256EncryptionStream enc(key, source);
    std::vector<std::uint8_t> first(48), again(48);
    enc.ReadBuffer(first.data(), 48);
    // Position and size are those of the next stream: 10 plus the 48 bytes read is 58, and the
    // size counts the 10 skipped bytes too.
    EXPECT_EQ(enc.Position(), 58);
    EXPECT_EQ(enc.Size(), 100);
    EXPECT_EQ(enc.Seek(0, TSeekOrigin::soBeginning), 0);
    // The restart goes back to where the stream stood when it was wrapped, not to 0.
    EXPECT_EQ(source->Position(), 10);
    enc.ReadBuffer(again.data(), 48);
    EXPECT_EQ(first, again);
    const auto all = testdata::Pattern(100);
    // The expected bytes treat 10 to 57 as data of their own: the chain begins at the start
    // position, and the skipped bytes have no influence.
    EXPECT_EQ(first, EvpStoredForm(key->Key(), {all.begin() + 10, all.begin() + 58}));
    // Offset 0 from the end is answered with the size, while the offsets of 5 below are refused
    // from every origin.
    EXPECT_EQ(enc.Seek(0, TSeekOrigin::soEnd), 100);

    for (auto origin : {TSeekOrigin::soBeginning, TSeekOrigin::soCurrent, TSeekOrigin::soEnd}) {
        EXPECT_EQ(MessageOf<ECryptStreamException>([&] { enc.Seek(5, origin); }),
                  u"Only seeking to the beginning is supported");
    }
    EXPECT_NE(dynamic_cast<TAes256CryptFactory*>(enc.CreateCryptFactory().get()), nullptr);
}

TEST(Aes256CryptStream, BadKeysAndInitialVectorsRaise)
{
    // Only the constructor is under test, so the stream is dropped at once. Without the second
    // argument the vector is derived from the key.
    const auto make = [](TSmartPointer<TCryptKey> key, std::vector<std::uint8_t> iv = {}) {
        TAes256DecryptionStream dec(std::move(key), Memory(), iv);
    };
    EXPECT_EQ(MessageOf<ECryptStreamException>([&] { make(MakeSmart<TOtherKey>()); }),
              u"got wrong CryptKey: TOtherKey");
    EXPECT_THROW(make(nullptr), ECryptStreamException);
    // Wrong lengths raise ECryptKeyException, unlike a missing or foreign key: the stream checks
    // the algorithm itself and leaves the length to the cipher it builds.
    for (std::size_t n : {0, 8, 20, 33}) {
        EXPECT_THROW(make(KeyOf(std::vector<std::uint8_t>(n, 1))), ECryptKeyException) << n;
    }
    // Length 0 is not in this list because an empty vector is valid and selects the derived one.
    for (std::size_t n : {1, 8, 15, 17, 32}) {
        EXPECT_EQ(MessageOf<ECryptStreamException>([&] { make(PhraseKey(u"x"), std::vector<std::uint8_t>(n, 1)); }),
                  u"The initial vector must be 16 bytes long, not " + AsciiToUtf16(std::to_string(n)));
    }
    // This time the key is good and the next stream is null.
    EXPECT_THROW(TAes256EncryptionStream(PhraseKey(u"x"), nullptr), ECryptStreamException);
}
