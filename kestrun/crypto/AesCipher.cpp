/*
 * Encrypts and decrypts with AES through OpenSSL EVP contexts, one per pairing of mode and
 * direction, each made on first use and then kept so the key is expanded once per context. The ECB
 * and CBC calls fetch their context from Get and push whole blocks through Update. CBC calls also
 * compare the caller's chaining value with the one the context holds, and load an IV when the two
 * differ. Calls change the contexts and the remembered chaining values, so calls on one object
 * must not run at the same time.
 */
#include "crypto/AesCipher.h"

#include "base/Text.h"
#include "crypto/CryptStream.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace kestrun {

namespace {

// EVP takes int lengths; runs longer than this go in several updates (a
// multiple of 16, so the chain is not disturbed).
constexpr std::size_t kMaxUpdate = std::size_t{1} << 30;

// The default case stands for 32 bytes: the constructor has already refused lengths other than 16,
// 24 and 32.
const EVP_CIPHER* CipherFor(std::size_t keyBytes, bool cbc)
{
    switch (keyBytes) {
    case 16:
        return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24:
        return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    default:
        return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
}

[[noreturn]] void CipherFailure()
{
    throw ECryptStreamException(u"AES cipher failure in OpenSSL");
}

} // namespace

struct TAesCipher::Context {
    Context() : ctx(EVP_CIPHER_CTX_new())
    {
        if (!ctx) throw EOutOfMemory(u"Out of memory");
    }
    ~Context() { EVP_CIPHER_CTX_free(ctx); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    EVP_CIPHER_CTX* ctx;
};

TAesCipher::TAesCipher(std::span<const std::uint8_t> key)
{
    if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
        throw ECryptKeyException(u"AES key must be 16, 24 or 32 bytes long, not " +
                                 IntToStr(static_cast<std::int64_t>(key.size())));
    }
    // A 16-byte key fills m_key[0..15] and leaves the rest zero. m_keyBytes later selects the
    // cipher, and with it how many of these bytes EVP reads.
    m_keyBytes = key.size();
    std::copy(key.begin(), key.end(), m_key.begin());
}

TAesCipher::~TAesCipher()
{
    // A plain memset on memory about to die may be optimized away; OPENSSL_cleanse is not. The
    // expanded keys go when the contexts are freed, after this body.
    OPENSSL_cleanse(m_key.data(), m_key.size());
}

// Returns the context for the kind, building it on the first request. A later call gets it as its
// last run left it, which for CBC includes the chain.
TAesCipher::Context& TAesCipher::Get(Kind kind)
{
    auto& slot = m_contexts[kind];
    if (!slot) {
        auto context = std::make_unique<Context>();
        const bool cbc = kind == kCbcEncrypt || kind == kCbcDecrypt;
        const int encrypt = (kind == kEcbEncrypt || kind == kCbcEncrypt) ? 1 : 0;
        const TBlock zeroIv{};
        // Padding must be off: with it on, decryption would hold back the last block for a final
        // call, and the length check in Update would fail.
        if (EVP_CipherInit_ex(context->ctx, CipherFor(m_keyBytes, cbc), nullptr, m_key.data(),
                              cbc ? zeroIv.data() : nullptr, encrypt) != 1 ||
            EVP_CIPHER_CTX_set_padding(context->ctx, 0) != 1) {
            CipherFailure();
        }
        // The new context starts from a zero IV, so the remembered value must be zero too, or
        // CbcRun would compare against a chain the context does not hold.
        if (kind == kCbcEncrypt) m_encChain = zeroIv;
        if (kind == kCbcDecrypt) m_decChain = zeroIv;
        // Stored only after the setup succeeded, so a failure leaves the slot empty and the next
        // call tries again.
        slot = std::move(context);
    }
    return *slot;
}

// Goes through the ECB context, so FinalPart can call it without disturbing the chain inside a CBC
// context.
TAesCipher::TBlock TAesCipher::EncryptBlock(const TBlock& in)
{
    TBlock out;
    EncryptEcb(in.data(), out.data(), kBlockSize);
    return out;
}

namespace {

// Expects whole blocks and a context without padding; then EVP writes as many bytes as it reads,
// and any other count is a failure. For 2^30 + 16 bytes it makes two updates, of 2^30 and 16. A
// count of 0 touches neither pointer.
void Update(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    while (count > 0) {
        const std::size_t n = std::min(count, kMaxUpdate);
        int written = 0;
        if (EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(n)) != 1 || written != static_cast<int>(n)) {
            CipherFailure();
        }
        in += n;
        out += n;
        count -= n;
    }
}

void RequireWholeBlocks(std::size_t count)
{
    if (count % TAesCipher::kBlockSize != 0) {
        throw ECryptStreamException(u"AES ECB data must be a multiple of 16 bytes, not " +
                                    IntToStr(static_cast<std::int64_t>(count)));
    }
}

} // namespace

void TAesCipher::EncryptEcb(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    RequireWholeBlocks(count);
    Update(Get(kEcbEncrypt).ctx, in, out, count);
}

void TAesCipher::DecryptEcb(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    RequireWholeBlocks(count);
    Update(Get(kEcbDecrypt).ctx, in, out, count);
}

// The kind and the chain must belong together: kCbcEncrypt with m_encChain, kCbcDecrypt with
// m_decChain. The caller stores the new chaining value in the chain after the run.
void TAesCipher::CbcRun(Kind kind, TBlock& chain, const TBlock& cv, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t count)
{
    EVP_CIPHER_CTX* ctx = Get(kind).ctx;
    if (chain != cv) {
        // Load only the new IV; the key schedule stays.
        if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, cv.data(), -1) != 1) CipherFailure();
        chain = cv;
    }
    Update(ctx, in, out, count);
}

// Serves both directions, since xor with the same bytes undoes itself; decryption therefore
// encrypts the CV here too. The CBC context does not see the changed CV, so the next whole-block
// run finds a mismatch and loads it.
void TAesCipher::FinalPart(TBlock& cv, const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    cv = EncryptBlock(cv);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(in[i] ^ cv[i]);
}

// For 40 bytes, 32 go through CBC and the CV becomes out[16..31]; the last 8 are then xored with
// the start of AES(CV).
void TAesCipher::EncryptCbc(TBlock& cv, const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    const std::size_t whole = count - count % kBlockSize;
    if (whole > 0) {
        CbcRun(kCbcEncrypt, m_encChain, cv, in, out, whole);
        std::memcpy(cv.data(), out + whole - kBlockSize, kBlockSize);
        // The context now holds this same block as its chain, so a following call with an
        // unchanged CV needs no IV load.
        m_encChain = cv;
    }
    if (count > whole) FinalPart(cv, in + whole, out + whole, count - whole);
}

void TAesCipher::DecryptCbc(TBlock& cv, const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    const std::size_t whole = count - count % kBlockSize;
    if (whole > 0) {
        // The last cipher block is the next CV; keep it before an in-place run
        // overwrites it.
        TBlock last;
        std::memcpy(last.data(), in + whole - kBlockSize, kBlockSize);
        CbcRun(kCbcDecrypt, m_decChain, cv, in, out, whole);
        cv = last;
        m_decChain = cv;
    }
    if (count > whole) FinalPart(cv, in + whole, out + whole, count - whole);
}

namespace {

// Key bytes count up from 0 and plain byte i is i * 0x11, ending at 15 * 0x11 = 0xff. Decryption
// runs in place on the cipher text just checked.
bool KnownAnswer(std::size_t keyBytes, const TAesCipher::TBlock& want)
{
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(i);
    TAesCipher::TBlock plain;
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<std::uint8_t>(i * 0x11);
    TAesCipher cipher(std::span<const std::uint8_t>(key.data(), keyBytes));
    TAesCipher::TBlock out = cipher.EncryptBlock(plain);
    if (out != want) return false;
    cipher.DecryptEcb(out.data(), out.data(), out.size());
    return out == plain;
}

bool RunSelfTest()
{
    try {
        // FIPS-197 appendix C: plain text 00112233...eeff, key 000102...
        return KnownAnswer(16, {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4,
                                0xc5, 0x5a}) &&
               KnownAnswer(24, {0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0, 0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d,
                                0x71, 0x91}) &&
               KnownAnswer(32, {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49,
                                0x60, 0x89});
    } catch (...) {
        return false;
    }
}

} // namespace

bool TAesCipher::SelfTest()
{
    // The static is initialized once, even with several threads calling. RunSelfTest turns
    // exceptions into false, so a failure is remembered as well instead of being retried.
    static const bool passed = RunSelfTest();
    return passed;
}

} // namespace kestrun
