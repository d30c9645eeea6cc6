/*
 * Checks the ECB filter in both directions against raw OpenSSL output and stored test vectors,
 * using memory streams as source and target. EvpEcb computes the expected cipher text, while
 * EncryptByWriting and ReadAllThrough drive the filter in calls of chosen sizes, since the result
 * must not depend on how the data is cut. The helpers share kKey, so what one of them encrypts a
 * filter in another test can decrypt. The later tests cover partial blocks, short writes, seeking
 * and unfit key sizes.
 */
#include "crypto/PadCryptoStream.h"

#include "base/Exceptions.h"
#include "crypto/CryptStream.h"
#include "testing/CryptTestData.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

using namespace kestrun;
using kestrun::testdata::Hex;

namespace {

// Used with key size 32 and with EVP_aes_256_ecb, so this vector's key has to hold 32 bytes.
const std::vector<std::uint8_t> kKey = Hex(testdata::kSpVectors[2].key);

TSmartPointer<TStream> Memory(std::vector<std::uint8_t> bytes = {})
{
    return MakeSmart<TMemoryStream>(std::move(bytes));
}

// The unchecked cast holds only for streams created as a TMemoryStream, as Memory does.
const std::vector<std::uint8_t>& BytesOf(const TSmartPointer<TStream>& stream)
{
    return static_cast<TMemoryStream&>(*stream).Bytes();
}

// Raw OpenSSL AES-256-ECB over the data zero-filled to whole blocks.
std::vector<std::uint8_t> EvpEcb(std::vector<std::uint8_t> data, bool encrypt = true)
{
    // Rounds up to whole blocks: 40 becomes 48, 32 stays 32, and 0 stays 0, so empty data yields
    // no block.
    data.resize((data.size() + 15) / 16 * 16, 0);
    std::vector<std::uint8_t> out(data.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, kKey.data(), nullptr, encrypt ? 1 : 0);
    // With its default padding OpenSSL would add a block when encrypting and hold one back when
    // decrypting. Switched off, and with whole blocks as input, the update call delivers
    // everything and no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Writes `data` through an encrypting filter in calls of the given sizes.
std::vector<std::uint8_t> EncryptByWriting(const std::vector<std::uint8_t>& data, const std::vector<std::size_t>& cuts)
{
    auto target = Memory();
    {
        // The inner scope matters: the filter's destructor writes the last partial block, and only
        // then are the target's bytes complete.
        TPadCryptoStream filter(target, kKey, 32, true);
        std::size_t at = 0;
        for (auto n : cuts) {
            EXPECT_EQ(filter.Write(data.data() + at, static_cast<std::int64_t>(n)), static_cast<std::int64_t>(n));
            at += n;
        }
    }
    return BytesOf(target);
}

// Reads everything through a filter in calls of `portion` bytes.
std::vector<std::uint8_t> ReadAllThrough(TPadCryptoStream& filter, std::int64_t portion)
{
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(portion));
    for (;;) {
        const std::int64_t n = filter.Read(buffer.data(), portion);
        // Only a result of 0 ends the loop. A short read is normal near the end, so just the n
        // delivered bytes are appended.
        if (n == 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

// A target that takes at most `room` bytes in all.
class TShortStream : public TMemoryStream {
public:
    explicit TShortStream(std::int64_t room) : m_room(room) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        // Takes what still fits and returns the smaller count without raising, which leaves it to
        // the writer above to notice the short write.
        const std::int64_t n = std::min(count, m_room);
        m_room -= n;
        return TMemoryStream::Write(buffer, n);
    }

private:
    std::int64_t m_room;
};

} // namespace

TEST(PadCryptoStream, WritingEncryptsWholeZeroFilledBlocks)
{
    const auto data = testdata::Pattern(40);
    struct {
        // The cuts are the sizes of successive writes. In {1, 1, 38} the third call gives 14 bytes
        // to complete the waiting block, sends 16 directly and leaves 8 for the closing block, 48
        // in all.
        std::vector<std::size_t> cuts;
        std::size_t size;
    } const cases[] = {
        {{40}, 48}, {{10, 10, 20}, 48}, {{1, 1, 38}, 48}, {{32}, 32}, {{16, 16}, 32}, {{}, 0}, {{0}, 0}, {{7}, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.cuts));
        std::size_t total = 0;
        for (auto n : c.cuts)
            total += n;
        const auto stored = EncryptByWriting(data, c.cuts);
        EXPECT_EQ(stored.size(), c.size);
        // Only the first `total` bytes of the pattern were written, so only they are encrypted for
        // comparison.
        EXPECT_EQ(stored, EvpEcb({data.begin(), data.begin() + total}));
    }
    // Each block on its own: equal plain blocks give equal cipher blocks.
    const auto twice = EncryptByWriting(std::vector<std::uint8_t>(32, 0x5A), {32});
    EXPECT_TRUE(std::equal(twice.begin(), twice.begin() + 16, twice.begin() + 16));
}

TEST(PadCryptoStream, Sp800_38aEcbWithEachKeySize)
{
    const auto plain = Hex(testdata::kSpPlain);
    for (const auto& v : testdata::kSpVectors) {
        SCOPED_TRACE(v.name);
        const auto key = Hex(v.key);
        // The same key is named once in bytes and once in bits, for example 32 and 256, and both
        // must give the same cipher text.
        for (int keySize : {static_cast<int>(key.size()), static_cast<int>(key.size() * 8)}) {
            auto target = Memory();
            {
                TPadCryptoStream filter(target, key, keySize, true);
                filter.WriteBuffer(plain.data(), 64);
            }
            EXPECT_EQ(BytesOf(target), Hex(v.ecb));
            // Writing left the target at its end. A filter starts where its source stands, so
            // without this the reader would find nothing.
            target->SetPosition(0);
            TPadCryptoStream reader(target, key, keySize, true);
            EXPECT_EQ(ReadAllThrough(reader, 64), plain);
        }
    }
}

TEST(PadCryptoStream, ReadingDecryptsInAnyPortions)
{
    const auto data = testdata::Pattern(40);
    const auto stored = EvpEcb(data); // 48 bytes
    auto want = data;
    want.resize(48, 0); // the zero fill comes back as data
    // Portions 1 and 7 are served from the block buffer and 16 and 48 go directly. A portion of 33
    // does both: 32 bytes directly and 1 from a refilled block, whose other 15 come with the next
    // call. 100 asks for more than is stored.
    for (std::int64_t portion : {1, 7, 16, 33, 48, 100}) {
        SCOPED_TRACE(portion);
        TPadCryptoStream filter(Memory(stored), kKey, 32, true);
        EXPECT_EQ(ReadAllThrough(filter, portion), want);
    }
}

TEST(PadCryptoStream, ReadingThroughTheEncryptingDirectionDeliversTheWholeLastBlock)
{
    for (std::size_t size : {0, 1, 15, 16, 17, 40, 1000}) {
        SCOPED_TRACE(size);
        const auto data = testdata::Pattern(size);
        // The portions reach both places that fill a last block: 5 goes through RefillBlock, while
        // 16 and 4096 end in the tail handling of Read.
        for (std::int64_t portion : {5, 16, 4096}) {
            TPadCryptoStream filter(Memory(data), kKey, 32, false);
            const auto encrypted = ReadAllThrough(filter, portion);
            EXPECT_EQ(encrypted, EvpEcb(data));
            EXPECT_EQ(encrypted, EncryptByWriting(data, {size}));
        }
    }
}

TEST(PadCryptoStream, DecryptingWrite)
{
    const auto data = testdata::Pattern(48);
    auto target = Memory();
    {
        TPadCryptoStream filter(target, kKey, 32, false);
        // 48 bytes are three whole blocks, so nothing waits when Close runs and it does not raise.
        filter.WriteBuffer(EvpEcb(data).data(), 48);
        filter.Close();
    }
    EXPECT_EQ(BytesOf(target), data);
}

TEST(PadCryptoStream, CipherTextNotAMultipleOf16Raises)
{
    // Reading a decrypting filter over 40 bytes.
    for (std::int64_t portion : {8, 64}) {
        // In portions of 8 the third refill finds only 8 bytes; with 64 the direct read gets 40
        // bytes and meets the 8 left over after two blocks.
        TPadCryptoStream filter(Memory(testdata::Pattern(40)), kKey, 32, true);
        EXPECT_THROW(ReadAllThrough(filter, portion), EReadError) << portion;
    }
    // Writing 40 bytes of cipher text through a decrypting filter.
    TPadCryptoStream filter(Memory(), kKey, 32, false);
    // This write succeeds: 32 bytes are decrypted and 8 wait. Only Close can tell that no more
    // will come.
    filter.WriteBuffer(testdata::Pattern(40).data(), 40);
    EXPECT_THROW(filter.Close(), EWriteError);
}

TEST(PadCryptoStream, ShortWriteRaises)
{
    const auto data = testdata::Pattern(40);
    {
        TPadCryptoStream filter(MakeSmart<TShortStream>(8), kKey, 32, true);
        // There is room for half a block only, so the very first block fails.
        EXPECT_THROW(filter.Write(data.data(), 40), EWriteError);
    }
    TPadCryptoStream filter(MakeSmart<TShortStream>(40), kKey, 32, true);
    EXPECT_EQ(filter.Write(data.data(), 40), 40); // 32 bytes go, 8 wait
    EXPECT_THROW(filter.Close(), EWriteError);    // the last block finds no room
}

TEST(PadCryptoStream, SeekAndMixedUse)
{
    auto source = Memory(EvpEcb(testdata::Pattern(64)));
    // Starts the filter behind the first block. This works because ECB blocks do not depend on the
    // ones before them.
    source->SetPosition(16);
    TPadCryptoStream filter(source, kKey, 32, true);
    EXPECT_EQ(filter.Size(), 64);
    std::vector<std::uint8_t> first(20), again(20);
    filter.ReadBuffer(first.data(), 20);
    // The 20 bytes needed two blocks, so the source stands at 16 + 32 = 48 while 12 decrypted
    // bytes still wait in the filter.
    EXPECT_EQ(filter.Seek(0, TSeekOrigin::soCurrent), 48);
    EXPECT_EQ(filter.Seek(0, TSeekOrigin::soBeginning), 0);
    EXPECT_EQ(source->Position(), 16);
    filter.ReadBuffer(again.data(), 20);
    EXPECT_EQ(first, again);
    const auto plain = testdata::Pattern(64);
    EXPECT_EQ(first, std::vector<std::uint8_t>(plain.begin() + 16, plain.begin() + 36));
    try {
        filter.Seek(3, TSeekOrigin::soBeginning);
        FAIL() << "Seek must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Only seeking to the beginning is supported");
    }
    // The refused Seek did not reset the direction, so the filter still counts as reading.
    EXPECT_THROW(filter.Write(first.data(), 1), EStreamError);

    TPadCryptoStream writer(Memory(), kKey, 32, true);
    writer.WriteBuffer(first.data(), 5);
    EXPECT_THROW(writer.SetPosition(0), EStreamError); // 5 bytes wait in the block
}

TEST(PadCryptoStream, BadKeysRaise)
{
    struct {
        std::size_t keyBytes;
        // Sizes 20, 0 and 64 (8 bytes) pass the length check and fail in the cipher. {16, 32} and
        // {24, 256} want more than the key holds, 257 is no whole number of bytes, and -1 is
        // negative.
        int keySize;
    } const cases[] = {{32, 20}, {32, 0}, {16, 32}, {32, 257}, {32, 64}, {24, 256}, {32, -1}};
    for (const auto& c : cases) {
        EXPECT_THROW(TPadCryptoStream(Memory(), std::vector<std::uint8_t>(c.keyBytes, 1), c.keySize, true),
                     ECryptKeyException)
            << c.keyBytes << " " << c.keySize;
    }
    EXPECT_NO_THROW(TPadCryptoStream(Memory(), std::vector<std::uint8_t>(32, 1), 128, true)); // first 16 bytes
}
