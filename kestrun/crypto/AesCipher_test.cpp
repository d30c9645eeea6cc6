/*
 * Checks the AES cipher against published vectors and against a slow CBC built from single-block
 * encryption. The vector tests cover ECB and CBC in both directions, partly in place. The
 * reference test cuts data into calls of many sizes and compares output and chaining values, which
 * exercises the IV reloads after final parts. The last test covers refused lengths.
 */
#include "crypto/AesCipher.h"

#include "crypto/CryptStream.h"
#include "testing/CryptTestData.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kestrun;
using kestrun::testdata::Hex;

namespace {

// Copies 16 bytes whatever the vector's size, so the input must hold at least that many.
TAesCipher::TBlock ToBlock(const std::vector<std::uint8_t>& bytes)
{
    TAesCipher::TBlock block{};
    std::memcpy(block.data(), bytes.data(), block.size());
    return block;
}

// CBC one block at a time from the single-block primitive, with the
// final-part rule: the reference the EVP runs must agree with.
std::vector<std::uint8_t> ReferenceCbc(TAesCipher& cipher, TAesCipher::TBlock& cv,
                                       const std::vector<std::uint8_t>& plain)
{
    std::vector<std::uint8_t> out(plain.size());
    std::size_t i = 0;
    // For 40 bytes the loop runs at i = 0 and 16 and leaves 8 bytes for the final-part rule below.
    for (; i + 16 <= plain.size(); i += 16) {
        TAesCipher::TBlock block;
        for (std::size_t j = 0; j < 16; ++j)
            block[j] = plain[i + j] ^ cv[j];
        // The cipher block is at once the output and the next chaining value.
        cv = cipher.EncryptBlock(block);
        std::memcpy(out.data() + i, cv.data(), 16);
    }
    if (i < plain.size()) {
        cv = cipher.EncryptBlock(cv);
        for (std::size_t j = 0; i + j < plain.size(); ++j)
            out[i + j] = plain[i + j] ^ cv[j];
    }
    return out;
}

} // namespace

TEST(AesCipher, Fips197KnownAnswers)
{
    struct {
        const char* key;
        const char* cipher;
    } const cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    const auto plain = Hex("00112233445566778899aabbccddeeff");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        TAesCipher cipher(Hex(c.key));
        EXPECT_EQ(cipher.KeyBits(), Hex(c.key).size() * 8);
        const auto block = cipher.EncryptBlock(ToBlock(plain));
        EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()), Hex(c.cipher));
        TAesCipher::TBlock back = block;
        cipher.DecryptEcb(back.data(), back.data(), back.size());
        EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), plain);
    }
    EXPECT_TRUE(TAesCipher::SelfTest());
}

TEST(AesCipher, Sp800_38aEcbAndCbcBothDirections)
{
    const auto plain = Hex(testdata::kSpPlain);
    for (const auto& v : testdata::kSpVectors) {
        SCOPED_TRACE(v.name);
        TAesCipher cipher(Hex(v.key));
        std::vector<std::uint8_t> out(plain.size());
        cipher.EncryptEcb(plain.data(), out.data(), out.size());
        EXPECT_EQ(out, Hex(v.ecb));
        cipher.DecryptEcb(out.data(), out.data(), out.size()); // in place
        EXPECT_EQ(out, plain);

        // The same object served the ECB calls above; CBC has its own contexts, so those calls
        // must leave no trace here.
        auto cv = ToBlock(Hex(testdata::kSpCbcIv));
        cipher.EncryptCbc(cv, plain.data(), out.data(), out.size());
        EXPECT_EQ(out, Hex(v.cbc));
        // Offset 96 in hex digits is byte 48, the start of the last of the four cipher blocks,
        // which must come back as the CV.
        EXPECT_EQ(std::vector<std::uint8_t>(cv.begin(), cv.end()), Hex(v.cbc.substr(96)));

        // Decrypting in place, cut into 16 + 48 bytes: the chain runs on.
        cv = ToBlock(Hex(testdata::kSpCbcIv));
        cipher.DecryptCbc(cv, out.data(), out.data(), 16);
        // The first cipher block was overwritten in place by the call above, so this passes only
        // if cv kept a copy of it.
        cipher.DecryptCbc(cv, out.data() + 16, out.data() + 16, 48);
        EXPECT_EQ(out, plain);
    }
}

// The cuts reach the different paths: 61441 is 3840 whole blocks plus 1 byte, {20, 20} has a final
// part of 4 in the middle so the second call must reload the IV, {5, 5, 5, 100} starts with three
// calls that have no whole block, and the empty call in {48, 0, 33} must leave the CV alone.
TEST(AesCipher, CbcFinalPartRuleMatchesBlockByBlockReference)
{
    const auto key = Hex(testdata::kSpVectors[2].key);
    // Cuts of one data run into calls; every cut but the last is a multiple
    // of 16 except where a test wants a final part in the middle.
    const std::vector<std::vector<std::size_t>> cuts = {
        {0}, {1}, {15}, {16}, {17}, {40}, {61441}, {32, 8}, {20, 20}, {5, 5, 5, 100}, {48, 0, 33},
    };
    for (const auto& parts : cuts) {
        std::size_t total = 0;
        for (auto n : parts)
            total += n;
        SCOPED_TRACE(::testing::PrintToString(parts));
        const auto plain = testdata::Pattern(total);
        TAesCipher cipher(key);
        // A separate object, so the reference shares no context with the cipher under test.
        TAesCipher reference(key);
        // All three chaining values start at zero, which is also what a fresh CBC context holds,
        // so a first run of whole blocks needs no IV load.
        TAesCipher::TBlock cv{}, refCv{}, decCv{};
        std::vector<std::uint8_t> got, want, back;
        std::size_t at = 0;
        for (auto n : parts) {
            const std::vector<std::uint8_t> piece(plain.begin() + at, plain.begin() + at + n);
            std::vector<std::uint8_t> enc(n);
            cipher.EncryptCbc(cv, piece.data(), enc.data(), n);
            const auto ref = ReferenceCbc(reference, refCv, piece);
            std::vector<std::uint8_t> dec(enc);
            cipher.DecryptCbc(decCv, dec.data(), dec.data(), n);
            got.insert(got.end(), enc.begin(), enc.end());
            want.insert(want.end(), ref.begin(), ref.end());
            back.insert(back.end(), dec.begin(), dec.end());
            at += n;
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(back, plain);
        EXPECT_EQ(cv, refCv);
        // Both directions must end on the same CV, or a further call would decrypt wrongly even
        // though the bytes so far agree.
        EXPECT_EQ(decCv, cv);
    }
}

TEST(AesCipher, RejectsBadKeyLengthsAndPartialEcbBlocks)
{
    // The lengths include the empty key, the neighbours of 16 and 32, and 64, which must be
    // refused rather than cut to 32.
    for (std::size_t n : {0, 1, 15, 17, 20, 31, 33, 64}) {
        const std::vector<std::uint8_t> key(n, 0x42);
        EXPECT_THROW(TAesCipher{key}, ECryptKeyException) << n;
    }
    TAesCipher cipher(std::vector<std::uint8_t>(32, 1));
    std::uint8_t buffer[32] = {};
    // The buffer has room for 17 bytes, so it is the length check that raises, before any block is
    // processed.
    EXPECT_THROW(cipher.EncryptEcb(buffer, buffer, 17), ECryptStreamException);
    EXPECT_THROW(cipher.DecryptEcb(buffer, buffer, 8), ECryptStreamException);
}
