/*
 * Checks the SHA-256 code against known digests, both in one call and through the stream, and pins
 * down the stream's restart and refusals. The pass phrase test fixes which bytes of the UTF-16
 * text count, because stored keys and seals depend on them.
 */
#include "crypto/HashStream.h"

#include "base/Exceptions.h"
#include "testing/CryptTestData.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestrun;
using kestrun::testdata::Hex;

namespace {

// Expected wherever nothing was hashed: for empty input, for a second GetHash in a row and for an
// empty phrase.
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Turns the fixed-size digest into a vector, so it can be compared with what Hex returns.
std::vector<std::uint8_t> Bytes(const TSha256Digest& d)
{
    return {d.begin(), d.end()};
}

} // namespace

TEST(HashStream, Sha256Vectors)
{
    struct {
        std::string input;
        const char* digest;
    } const cases[] = {
        {"", kEmptyDigest},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 10));
        const std::vector<std::uint8_t> input(c.input.begin(), c.input.end());
        EXPECT_EQ(Bytes(Sha256(input)), Hex(c.digest));

        // Through the stream in copy portions, the way commands hash files.
        TMemoryStream source(input);
        TSha256HashStream hash;
        hash.CopyFrom(source, 0);
        // Position and size must be checked before GetHash, which sets the count back to 0. They
        // also show that a count of 0 made CopyFrom copy the whole source.
        EXPECT_EQ(hash.Position(), static_cast<std::int64_t>(input.size()));
        EXPECT_EQ(hash.Size(), static_cast<std::int64_t>(input.size()));
        EXPECT_EQ(hash.GetHash(), Hex(c.digest));
    }
}

TEST(HashStream, GetHashStartsAnewAndReadIsRefused)
{
    TSha256HashStream hash;
    hash.WriteBuffer("abc", 3);
    EXPECT_EQ(hash.GetHash(), Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Nothing was written since the previous call, so the digest of "abc" here would mean that the
    // context was not restarted.
    EXPECT_EQ(hash.GetHash(), Hex(kEmptyDigest));
    EXPECT_EQ(hash.Write("x", 0), 0);
    std::uint8_t byte = 0;
    try {
        hash.Read(&byte, 1);
        FAIL() << "Read must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"TSha256HashStream.Read is not implemented");
    }
    hash.WriteBuffer("abc", 3);
    // Position 1 lies within the 3 bytes written and is still refused, since hashed bytes can not
    // be taken back.
    EXPECT_THROW(hash.SetPosition(1), EStreamError);
}

// "abcd" and "abXY" must share a digest, as only their first two letters fall within the first 4
// bytes. U+20AC is stored as AC 20: alone it contributes AC, and followed by "x" it contributes
// both bytes while the "x" drops out.
TEST(HashStream, PassPhraseDigestCoversFirstNBytesOfUtf16)
{
    struct {
        std::u16string phrase;
        const char* digest;
    } const cases[] = {
        {u"", kEmptyDigest},
        {u"abcd", "8fb20ef63ced4145fc2e983ffe597d1dcff39154c3bf21f0fa9dde6a0c50fdc9"},    // 'a',0,'b',0
        {u"abXY", "8fb20ef63ced4145fc2e983ffe597d1dcff39154c3bf21f0fa9dde6a0c50fdc9"},    // same two letters
        {u"abcde", "8badde10c760e9b702defb4b5e225de79c515b1d2a5cfb000e140f3c6fbb5629"},   // 'a',0,'b',0,'c'
        {u"\u20AC", "ee6bb86b44339392bae631c8f61dd8f009243c635adab33c0b20923a2794bf22"},  // the low byte of U+20AC
        {u"\u20ACx", "d5bedfc82c6715481a4eefdfa5cf5e92e24b396425c06d4cff40ee966ebc9411"}, // both bytes of U+20AC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        EXPECT_EQ(Bytes(PassPhraseDigest(c.phrase)), Hex(c.digest));
    }
}
