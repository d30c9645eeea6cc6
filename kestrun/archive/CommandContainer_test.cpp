/*
 * Checks the container builders, the chaining and the dumps byte for byte against expected bytes
 * written out by hand as hex. Small helpers turn hex into streams and built streams back into
 * bytes, and a splitter parts a container into its header, its stored checksum and its payload.
 * Checksums and encrypted payloads are verified through OpenSSL directly, so a fault in the
 * library's own hashing or encryption cannot hide itself. Most cases sit in tables that one loop
 * runs through, with the case name traced on failure. The refusal tests compare whole message
 * texts, so rewording a message in the library breaks them.
 */
#include "archive/CommandContainer.h"

#include "base/ByteTools.h"
#include "base/Exceptions.h"
#include "base/Text.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrun::cc {
namespace {

using TBytesV = std::vector<std::uint8_t>;

// SHA-256 by OpenSSL itself, independent of the library's hash stream.
TBytesV OpenSslSha256(const TBytesV& bytes)
{
    TBytesV digest(32);
    unsigned int length = 0;
    // A failed digest is reported but does not stop the test; the 32 zero bytes are then returned
    // and the caller's comparison fails as well.
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    return digest;
}

// Decrypts whole blocks without removing any fill, so the caller sees the zero bytes that the
// builder added after the sub-command. The key must hold 32 bytes, since OpenSSL reads that many
// through the bare pointer.
TBytesV OpenSslAes256EcbDecrypt(const TBytesV& key, const TBytesV& cipher)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    // With padding left on, the final step would look for PKCS#7 bytes at the end, find zero fill
    // instead and fail.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // The update call may write up to one block more than it is given, hence the 16 spare bytes;
    // the resize below cuts the result to what was really written.
    TBytesV plain(cipher.size() + 16);
    int n = 0, m = 0;
    EVP_DecryptUpdate(ctx, plain.data(), &n, cipher.data(), static_cast<int>(cipher.size()));
    EVP_DecryptFinal_ex(ctx, plain.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    plain.resize(static_cast<std::size_t>(n + m));
    return plain;
}

// Drops blanks before decoding, so that the expected strings can be grouped by field, as in "3C00
// 0000 01000000".
TBytesV Hex(const std::string& hex)
{
    std::u16string text;
    for (char c : hex)
        if (c != ' ') text += static_cast<char16_t>(c);
    return HexToBytes(text);
}

std::string ToHex(const TBytesV& bytes)
{
    return Utf16ToUtf8(BytesToHexPlain(bytes));
}

// Gives a stream by value. The builders take a TStream&, which a temporary cannot bind to, so the
// tests keep each result in a named variable before passing it on.
TMemoryStream Mem(const std::string& hex)
{
    return TMemoryStream(Hex(hex));
}

// Byte i is (7i + 3) mod 256, giving 3, 10, 17 and so on. As 7 is odd, the values repeat only
// after 256 bytes, so shifted or swapped content shows up. A shorter pattern is the beginning of a
// longer one, which the cases that cut their input rely on.
TMemoryStream Pattern(std::size_t count)
{
    TBytesV bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return TMemoryStream(bytes);
}

// Reads a whole stream and checks on the way that it was handed over at position 0. The rewind
// afterwards keeps the byte comparison meaningful even when that check fails. The stream is left
// at its end.
TBytesV All(TStream& stream)
{
    EXPECT_EQ(stream.Position(), 0);
    stream.SetPosition(0);
    return stream.ReadAll();
}

// The first 16 bytes of a default header as hex, then its 32 checksum bytes
// taken as zero.
std::string Head(const std::string& first16)
{
    // 64 hex digits are the 32 checksum bytes, which brings the text to the full 48 bytes of a
    // default header.
    return first16 + std::string(64, '0');
}
std::string Zeros(std::size_t count)
{
    // `count` is in bytes, and each takes two hex digits.
    return std::string(2 * count, '0');
}
std::string Repeat(const std::string& hex, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += hex;
    return out;
}

// The header with its checksum field zeroed and the checksum stored there.
struct TSplit {
    // The payload is everything after the header up to the end of the given bytes; for a piece
    // taken out of a chain that includes the containers behind it.
    TBytesV zeroedHeader, checkSum, payload;
};
// The header size comes from the test and not from the container's Size field, so a wrong Size
// shows as a difference in the header bytes. The container must hold at least `headerSize` bytes
// and `headerSize` must be at least 48, or the iterators run past the end.
TSplit Split(const TBytesV& container, std::size_t headerSize)
{
    TSplit s;
    s.zeroedHeader.assign(container.begin(), container.begin() + static_cast<std::ptrdiff_t>(headerSize));
    s.checkSum.assign(container.begin() + 16, container.begin() + 48);
    // The checksum was taken while its own field was zero, so the field must be cleared before the
    // header is hashed again.
    std::fill(s.zeroedHeader.begin() + 16, s.zeroedHeader.begin() + 48, 0);
    s.payload.assign(container.begin() + static_cast<std::ptrdiff_t>(headerSize), container.end());
    return s;
}

// Builds each kind of container once and compares header, payload and checksum separately. The
// lambdas delay the building until the loop has set the trace for the case.
TEST(CommandContainer, EveryContainer)
{
    TMemoryStream empty;
    auto privateKey = Pattern(1412);
    // Longer than the 512 bytes a notary key takes: the case expects the first 512 bytes in the
    // header and no payload from the other 88.
    auto notaryKey = Pattern(600);
    const TBytesV keyPattern = Pattern(1412).Bytes();
    const std::string sha0102 = ToHex(OpenSslSha256(Hex("0102")));
    const std::string sha03 = ToHex(OpenSslSha256(Hex("03")));
    // The payload expected for the key pair: the 1412 key bytes, the certificate's length 2 as a
    // little-endian number, then its bytes C0 C1. That makes 1412 + 4 + 2 = 1418 bytes, or 0x58A,
    // which appears in the header as 8A050000.
    TBytesV pairPayload = keyPattern;
    for (auto b : Hex("02000000C0C1"))
        pairPayload.push_back(b);

    struct Case {
        const char* name;
        std::function<TStreamPtr()> build;
        // Counts the typed fields too: a file write has 48 bytes plus three numbers of 4 bytes, so
        // 60, stored as 3C00.
        std::size_t headerSize;
        std::string header; // checksum zeroed
        std::string payload;
    };
    // clang-format off
    const Case cases[] = {
        {"reset open state", [] { return BuildResetOpenState(); }, 48, Head("03020000 00000000 3000 0000 01000000"),
         ""},
        {"clock 2017", [] { return BuildUpdateClock(1, 2, 3, 4, 5, 6, 2017); }, 55,
         Head("04000000 00000000 3700 0000 01000000") + "01020304050611", ""},
        {"clock 2255", [] { return BuildUpdateClock(59, 59, 23, 6, 31, 12, 2255); }, 55,
         Head("04000000 00000000 3700 0000 01000000") + "3B3B17061F0CFF", ""},
        {"admin key", [] { return BuildUpdateAdminKey(u"ab\u0163"); }, 80,
         Head("07000000 00000000 5000 0000 01000000") + "616263" + Zeros(29), ""},
        {"admin key cut to 32", [] { return BuildUpdateAdminKey(std::u16string(40, u'K')); }, 80,
         Head("07000000 00000000 5000 0000 01000000") + Repeat("4B", 32),
         ""},
        {"file write",
         [] {
             auto content = Mem("AABB");
             return BuildFileWrite(u"a.txt", content, nullptr);
         },
         60, Head("09000000 00000000 3C00 0000 01000000") + "00000000 05000000 02000000", "612E747874AABB"},
        // Names go in the 8-bit code page: U+00E4 is one byte E4.
        {"file delete", [] { return BuildFileDelete(u"\u00e4"); }, 56,
         Head("09000000 00000000 3800 0000 01000000") + "01000000 01000000", "E4"},
        {"file copy", [] { return BuildFileCopy(u"a", u"bc"); }, 56,
         Head("09000000 00000000 3800 0000 01000000") + "02000000 01000000", "61 02000000 6263"},
        {"file format", [] { return BuildFileFormat(); }, 52,
         Head("09000000 00000000 3400 0000 01000000") + "03000000", ""},
        {"configuration",
         [] {
             auto s = Mem("010203");
             return BuildUpdateConfiguration(s, nullptr);
         },
         52, Head("08000000 00000000 3400 0000 01000000") + "03000000", "010203"},
        {"replace resource",
         [] {
             auto s = Mem("FE");
             return BuildReplaceResource(s, nullptr);
         },
         52, Head("0C000000 00000000 3400 0000 01000000") + "01000000", "FE"},
        {"unlock pad",
         [] {
             auto s = Mem("AA");
             return BuildUnlockPad(5, s, nullptr);
         },
         56, Head("02020000 00000000 3800 0000 01000000") + "05000000 01000000", "AA"},
        {"execute in memory",
         [] {
             // The typed part is an offset, a length and a digest for the internal data, then a
             // length and a digest for the external data: 48 + 4 + 4 + 32 + 4 + 32 = 124. Without
             // external data the last 36 bytes stay zero.
             auto s = Mem("0102");
             return BuildExecuteInMemory(7, s, nullptr);
         },
         124, Head("01020000 00000000 7C00 0000 01000000") + "07000000 02000000" + sha0102 + Zeros(36), "0102"},
        {"execute in memory, empty external",
         [&] {
             // An empty external stream must give the same bytes as a null one: its digest field
             // stays zero and does not become the SHA-256 of no bytes.
             auto s = Mem("0102");
             return BuildExecuteInMemory(7, s, &empty);
         },
         124, Head("01020000 00000000 7C00 0000 01000000") + "07000000 02000000" + sha0102 + Zeros(36), "0102"},
        {"execute in memory, external",
         [] {
             // The external bytes follow the internal ones in the payload, while each part keeps
             // its own length and digest in the header.
             auto s = Mem("0102");
             auto e = Mem("03");
             return BuildExecuteInMemory(7, s, &e);
         },
         124, Head("01020000 00000000 7C00 0000 01000000") + "07000000 02000000" + sha0102 + "01000000" + sha03,
         "010203"},
        {"freshness token", [] { return BuildGetFreshnessToken(u"name", nullptr); }, 64,
         Head("0A000000 00000000 4000 0000 01000000") + "6E616D65" + Zeros(12), ""},
        {"freshness token cut to 16", [] { return BuildGetFreshnessToken(u"0123456789abcdefXYZ", nullptr); }, 64,
         Head("0A000000 00000000 4000 0000 01000000") + "30313233343536373839616263646566", ""},
        // A short token keeps zeros in the rest of its 16 bytes.
        {"execute fresh",
         [] {
             auto t = Mem("0102");
             auto s = Mem("FF");
             return BuildExecuteFresh(t, 9, s, nullptr);
         },
         76, Head("0B000000 00000000 4C00 0000 01000000") + "0102" + Zeros(14) + "09000000 00000000 01000000", "FF"},
        {"check pad type",
         [] {
             // Both texts are one character too long on purpose. "ABCD" is stored as 414243 00 and
             // the 12-digit serial as 11 digits and a zero, so the last byte of each field stays a
             // terminator. The vid 0x1234 is stored low byte first, as 3412.
             TPadType t{0x1234, 0x5678, 1, 2, 3, 4, u"ABCD", u"123456789012"};
             auto s = Mem("EE");
             return BuildCheckPadType(t, s, nullptr);
         },
         92,
         Head("02010000 00000000 5C00 0000 01000000") + "3412 7856 3132333435363738393031 00" +
             "01000000 02000000 03000000 04000000 414243 00 00000000 01000000",
         "EE"},
        {"notary public key", [&] { return BuildNotaryPublicKey(notaryKey); }, 560,
         Head("01000000 00000000 3002 0000 01000000") + ToHex(TBytesV(Pattern(512).Bytes())), ""},
        {"notary information",
         [] {
             auto s = Mem("4869");
             return BuildNotaryInformation(s, nullptr);
         },
         248, Head("02000000 00000000 F800 0000 01000000") + "4869" + Zeros(198), ""},
        {"notary information cut to 200", [] {
             // Of the 300 bytes the first 200 are kept, which fills the header to 48 + 200 = 248;
             // the rest is dropped without an error and does not become payload.
             auto s = Pattern(300);
             return BuildNotaryInformation(s, nullptr);
         },
         248, Head("02000000 00000000 F800 0000 01000000") + ToHex(TBytesV(Pattern(200).Bytes())), ""},
        {"digital signature key pair",
         [&] {
             auto c = Mem("C0C1");
             return BuildSignatureKeyPair(privateKey, c, nullptr);
         },
         84, Head("03000000 00000000 5400 0000 01000000") + "8A050000" + ToHex(OpenSslSha256(pairPayload)),
         ToHex(pairPayload)},
        {"zaltrom",
         [] {
             // The header holds the payload's length and its SHA-256, so here, unlike in a
             // configuration container, the payload is covered by a digest of its own.
             auto s = Mem("ABCDEF");
             return BuildZaltrom(s, nullptr);
         },
         84, Head("06000000 00000000 5400 0000 01000000") + "03000000" + ToHex(OpenSslSha256(Hex("ABCDEF"))),
         "ABCDEF"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TStreamPtr built = c.build();
        const TBytesV bytes = All(*built);
        // Must come before the split, which would otherwise reach past the end of a container that
        // is too short. A failure here ends the whole test, not just this case.
        ASSERT_GE(bytes.size(), c.headerSize);
        const TSplit s = Split(bytes, c.headerSize);
        // The expected text goes through bytes and back, which removes its blanks and brings both
        // sides to the same hex notation.
        EXPECT_EQ(ToHex(s.zeroedHeader), ToHex(Hex(c.header)));
        EXPECT_EQ(ToHex(s.payload), ToHex(Hex(c.payload)));
        // Hashes the header as it was built, so this check stands apart from the comparison with
        // the expected header. The payload is not part of the checksum.
        EXPECT_EQ(s.checkSum, OpenSslSha256(s.zeroedHeader));
    }
}

TEST(CommandContainer, DecryptUpdateCommands)
{
    // A key of 4 bytes: the other 28 of the 32 stay 0xFF.
    auto key = Mem("00112233");
    // 17 bytes, one more than an AES block, so the encrypted form needs two blocks and 15 bytes of
    // fill.
    auto sub = Mem("0102030405060708090A0B0C0D0E0F1011");
    auto log = MakeSmart<TCaptureLogger>();
    const TBytesV bytes = All(*BuildDecryptUpdateCommands(1500, key, 2, sub, log));
    ASSERT_EQ(bytes.size(), 60u + 32u);
    const TSplit s = Split(bytes, 60);
    // 1500 is 0x5DC and is stored as DC050000. The last field is 0x11, the 17 bytes of the plain
    // sub-command and not the 32 bytes of the encrypted payload.
    EXPECT_EQ(ToHex(s.zeroedHeader),
              ToHex(Hex(Head("01010000 00000000 3C00 0000 01000000") + "DC050000 02000000 11000000")));
    EXPECT_EQ(s.checkSum, OpenSslSha256(s.zeroedHeader));
    TBytesV fullKey = Hex("00112233");
    fullKey.resize(32, 0xFF);
    EXPECT_EQ(ToHex(OpenSslAes256EcbDecrypt(fullKey, s.payload)), "0102030405060708090A0B0C0D0E0F1011" + Zeros(15));
    const auto lines = log->Lines();
    // Looks for a part of a line, so the prefix and the rest of a logged line may change without
    // breaking the checks.
    const auto has = [&](const std::u16string& text) {
        for (const auto& line : lines)
            if (line.find(text) != std::u16string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has(u"00 11 22 33 FF FF"));
    EXPECT_TRUE(has(u"_commandLength: 17"));
    EXPECT_TRUE(has(u"SizeOf(TDecryptCommandHeader): 60"));
}

// Covers the entry's layout, the largest rights length and the refusals. The same streams go into
// several calls without being rewound here, so the builder must take their whole content each
// time.
TEST(CommandContainer, KeyMapEntry)
{
    auto key = Mem("AABB");
    auto rights = Mem("0102");
    // The length byte is 2 - 1 = 1, and the inverted flag in bit 7 makes it 0x81; without the flag
    // it is 01 in the next check.
    EXPECT_EQ(ToHex(All(*BuildKeyMapEntry(0x01020304, key, 2, rights, true))), "04030201810102AABB");
    EXPECT_EQ(ToHex(All(*BuildKeyMapEntry(7, key, 2, rights, false))), "07000000010102AABB");
    auto rights128 = Pattern(128);
    const TBytesV full = All(*BuildKeyMapEntry(1, key, 128, rights128, true));
    ASSERT_EQ(full.size(), 5u + 128u + 2u);
    // The largest length just fits: 128 - 1 = 0x7F fills the lower seven bits, and the flag makes
    // it 0xFF.
    EXPECT_EQ(full[4], 0xFF);

    struct Refusal {
        std::int32_t length;
        std::string rights;
        std::u16string message;
    };
    // The range is judged before the sizes are compared: 129 with a single rights byte gets the
    // message about the range. Zero has a message of its own.
    const Refusal refusals[] = {
        {0, "01", u"the rights must have at least 1 byte!"},
        {129, "01", u"the rights length must be 1 to 128, not 129"},
        {-1, "01", u"the rights length must be 1 to 128, not -1"},
        {3, "0102", u"the rights length 3 differs from the 2 bytes of the rights"},
        {1, "", u"the rights length 1 differs from the 0 bytes of the rights"},
    };
    for (const auto& r : refusals) {
        auto rs = Mem(r.rights);
        try {
            BuildKeyMapEntry(1, key, r.length, rs, false);
            // Reached only when nothing was thrown. It records the failure and the loop goes on
            // with the next case.
            ADD_FAILURE() << r.length;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), r.message);
        }
    }
}

TEST(CommandContainer, Refusals)
{
    const auto message = [](const std::function<void()>& f) -> std::u16string {
        try {
            f();
        } catch (const Exception& e) {
            return e.Message();
        }
        return u"<none>";
    };
    // The two years just outside the range: the year byte counts from 2000, so 255 is its largest
    // value and 2255 the last year. The accepted end is tested among the containers above.
    EXPECT_EQ(message([] { BuildUpdateClock(0, 0, 0, 0, 1, 1, 1999); }),
              u"the clock's year must be 2000 to 2255, not 1999");
    EXPECT_EQ(message([] { BuildUpdateClock(0, 0, 0, 0, 1, 1, 2256); }),
              u"the clock's year must be 2000 to 2255, not 2256");
    // One byte less than the 512 that are needed: a short key is refused and not filled up, unlike
    // the notary information, which is zero-filled.
    auto short511 = Pattern(511);
    EXPECT_EQ(message([&] { BuildNotaryPublicKey(short511); }), u"could not read 512 byte PublicNotaryKey");
    auto key1411 = Pattern(1411);
    auto cert = Mem("01");
    EXPECT_EQ(message([&] { BuildSignatureKeyPair(key1411, cert, nullptr); }), u"could not read 1412 byte _privateKey");
}

// Three containers of 60, 600 and 48 bytes.
std::vector<TStreamPtr> ThreeContainers()
{
    // With an empty name and empty content the file write is nothing but its 60-byte header; 548
    // bytes of configuration after a 52-byte header make the 600.
    TMemoryStream empty;
    auto config = Pattern(548);
    return {BuildFileWrite(u"", empty, nullptr), BuildUpdateConfiguration(config, nullptr), BuildResetOpenState()};
}

// Joins the three containers and follows the chain by hand, then lets DumpCombined do the same.
TEST(CommandContainer, CombineAndDumpCombined)
{
    const auto parts = ThreeContainers();
    // The offsets below are derived from these sizes: 60, then 60 + 600 = 660, then 660 + 48 = 708
    // for the end. Checking them first makes a changed size fail here rather than as a puzzling
    // offset.
    ASSERT_EQ(parts[0]->Size(), 60);
    ASSERT_EQ(parts[1]->Size(), 600);
    ASSERT_EQ(parts[2]->Size(), 48);
    const TStreamPtr combined = CombineContainers(parts);
    const TBytesV bytes = All(*combined);
    ASSERT_EQ(bytes.size(), 708u);
    const std::size_t starts[] = {0, 60, 660};
    // Header sizes, not container sizes: the middle container has 600 bytes, but its checksum
    // covers only the first 52.
    const std::size_t sizes[] = {60, 52, 48};
    const std::uint32_t nexts[] = {60, 660, 0};
    for (int i = 0; i < 3; ++i) {
        const TBytesV one(bytes.begin() + static_cast<std::ptrdiff_t>(starts[i]), bytes.end());
        const TSplit s = Split(one, sizes[i]);
        // NextHeader sits at byte 4 of each header and counts from the start of the whole stream,
        // not from the container that holds it.
        EXPECT_EQ(GetBufferU32(one, 4), nexts[i]);
        // NextHeader lies within the hashed header, so chaining has to compute the checksum of a
        // changed header again; a sum left from the single container would fail here.
        EXPECT_EQ(s.checkSum, OpenSslSha256(s.zeroedHeader)) << i;
    }
    // The payload of the middle one is untouched.
    EXPECT_EQ(TBytesV(bytes.begin() + 112, bytes.begin() + 660), Pattern(548).Bytes());

    // The stream was read to its end above, so this also shows that the walk begins at offset 0
    // whatever the position.
    const auto headers = DumpCombined(*combined);
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].commandId, 9u);
    EXPECT_EQ(headers[1].commandId, 8u);
    EXPECT_EQ(headers[1].size, 52u);
    EXPECT_EQ(headers[1].nextHeader, 660u);
    EXPECT_EQ(headers[2].commandId, 0x203u);
    EXPECT_EQ(headers[2].version, 1u);

    // No containers give an empty stream, not a null pointer and not an exception.
    EXPECT_EQ(CombineContainers({})->Size(), 0);
}

TEST(CommandContainer, Dump)
{
    auto payload = Mem("C0FFEE");
    const TBytesV bytes = All(*BuildReplaceResource(payload, nullptr));
    TMemoryStream stream(bytes);
    const TContainerDump dump = DumpContainer(stream);
    EXPECT_TRUE(dump.CheckSumMatches());
    EXPECT_EQ(dump.header.commandId, 0x00Cu);
    EXPECT_EQ(dump.header.size, 52u);
    // Bytes 48 to 51, the typed part of this header: the payload's length 3.
    EXPECT_EQ(ToHex(dump.remainingHeader), "03000000");
    EXPECT_EQ(ToHex(dump.data), "C0FFEE");

    // A container of exactly 48 bytes, the smallest allowed: nothing is left for the typed header
    // or the data, and both come back empty.
    TMemoryStream reset(All(*BuildResetOpenState()));
    const TContainerDump plain = DumpContainer(reset);
    EXPECT_TRUE(plain.CheckSumMatches());
    EXPECT_TRUE(plain.remainingHeader.empty());
    EXPECT_TRUE(plain.data.empty());

    // Any header byte changed breaks the checksum; a payload byte does not.
    for (std::size_t at : {0u, 4u, 9u, 12u, 16u, 47u, 48u, 51u}) {
        TBytesV changed = bytes;
        // The offsets touch the command id, NextHeader, Size, the version, both ends of the stored
        // checksum and both ends of the typed part. A changed version or command id does not make
        // the dump throw; it shows only in the checksum.
        changed[at] ^= 0x01;
        TMemoryStream s(changed);
        if (at == 9) {
            // Size 52 + 256 runs past the stream.
            EXPECT_THROW(DumpContainer(s), Exception);
            continue;
        }
        EXPECT_FALSE(DumpContainer(s).CheckSumMatches()) << at;
    }
    TBytesV changed = bytes;
    // The header ends at 52, so byte 53 is the second payload byte.
    changed[53] ^= 0xFF;
    TMemoryStream s(changed);
    EXPECT_TRUE(DumpContainer(s).CheckSumMatches());
}

// Feeds the same damaged bytes to all three readers and compares their messages. Bad sizes are
// refused by all of them, bad links only by the walk along the chain.
TEST(CommandContainer, BrokenHeadersAreRefused)
{
    const TBytesV reset = All(*BuildResetOpenState());
    // Sets the Size field and the real length independently of each other. The checksum is left as
    // it was, so these refusals must come from the size checks alone.
    const auto withSize = [&](std::uint16_t size, std::size_t length) {
        TBytesV b = reset;
        b.resize(length);
        b[8] = static_cast<std::uint8_t>(size);
        b[9] = static_cast<std::uint8_t>(size >> 8);
        return b;
    };
    const TBytesV combined = All(*CombineContainers(ThreeContainers()));
    // Overwrites the link of the container that starts at `at`, which must be 0, 60 or 660. The
    // container at offset 0 stays whole in the cases below, so the readers of a single container
    // accept them. A link of 700 is refused although it lies inside the stream, as 700 + 48 is
    // more than 708.
    const auto withNext = [&](std::size_t at, std::uint32_t next) {
        TBytesV b = combined;
        SetBufferU32(b, static_cast<int>(at + 4), next);
        return b;
    };
    struct Case {
        const char* name;
        TBytesV bytes;
        // An empty text means that no exception is expected.
        std::u16string dump;     // DumpContainer and RewriteContainerHeader
        std::u16string combined; // DumpCombined
    };
    // clang-format off
    const Case cases[] = {
        {"short stream", TBytesV(47, 0), u"command container at offset 0: only 47 bytes left, a header needs 48",
         u"command container at offset 0: only 47 bytes left, a header needs 48"},
        {"size 47", withSize(47, 48), u"command container at offset 0: header size 47 is below 48",
         u"command container at offset 0: header size 47 is below 48"},
        {"size 0", withSize(0, 48), u"command container at offset 0: header size 0 is below 48",
         u"command container at offset 0: header size 0 is below 48"},
        {"size past the end", withSize(60, 59), u"command container at offset 0: header size 60 runs past the 59 bytes left",
         u"command container at offset 0: header size 60 runs past the 59 bytes left"},
        {"next leads back", withNext(660, 60), u"",
         u"command container at offset 660: NextHeader 60 does not lead past its header (708)"},
        {"next to itself", withNext(60, 60), u"",
         u"command container at offset 60: NextHeader 60 does not lead past its header (112)"},
        {"next past the end", withNext(60, 5000), u"",
         u"command container at offset 60: NextHeader 5000 leaves no room for a header in the 708 bytes of the stream"},
        {"next near the end", withNext(60, 700), u"",
         u"command container at offset 60: NextHeader 700 leaves no room for a header in the 708 bytes of the stream"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = [](const std::function<void()>& f) -> std::u16string {
            try {
                f();
            } catch (const Exception& e) {
                return e.Message();
            }
            return u"";
        };
        // One stream serves all three calls, so none of them may depend on the position the one
        // before it left or change the stream's bytes.
        TMemoryStream s(c.bytes);
        EXPECT_EQ(message([&] { DumpContainer(s); }), c.dump);
        EXPECT_EQ(message([&] { RewriteContainerHeader(s, 0); }), c.dump);
        EXPECT_EQ(message([&] { DumpCombined(s); }), c.combined);
    }
}

} // namespace
} // namespace kestrun::cc
