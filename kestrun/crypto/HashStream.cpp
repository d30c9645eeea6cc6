/*
 * Computes SHA-256 with OpenSSL, either piece by piece through a write-only stream or in one call
 * over a span. The stream feeds written bytes to an EVP context and counts them; GetHash finishes
 * the digest and resets both for the next run. The pass phrase digest builds its bytes first and
 * uses the one-call form.
 */
#include "crypto/HashStream.h"

#include "base/Exceptions.h"

#include <openssl/evp.h>

#include <algorithm>

namespace kestrun {

namespace {

[[noreturn]] void HashFailure()
{
    throw Exception(u"SHA-256 failure in OpenSSL");
}

} // namespace

struct TSha256HashStream::Digest {
    Digest() : ctx(EVP_MD_CTX_new())
    {
        if (!ctx) throw EOutOfMemory(u"Out of memory");
        Restart();
    }
    ~Digest() { EVP_MD_CTX_free(ctx); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void Restart()
    {
        if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) HashFailure();
    }

    EVP_MD_CTX* ctx;
};

TSha256HashStream::TSha256HashStream() : m_sha256(std::make_unique<Digest>()) {}

TSha256HashStream::~TSha256HashStream() = default;

std::int64_t TSha256HashStream::Read(void*, std::int64_t)
{
    throw Exception(u"TSha256HashStream.Read is not implemented");
}

std::int64_t TSha256HashStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    if (EVP_DigestUpdate(m_sha256->ctx, buffer, static_cast<std::size_t>(count)) != 1) HashFailure();
    // Counted only after the update succeeded, so m_count matches what was hashed.
    m_count += count;
    return count;
}

// After 3 bytes, offset 0 from the current position or the end gives 3, while a seek to the
// beginning raises. Before any byte is hashed, the beginning is where the stream already stands,
// so that seek returns 0.
std::int64_t TSha256HashStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    if (offset != 0 || origin == TSeekOrigin::soBeginning) {
        if (offset == 0 && m_count == 0) return 0;
        throw EStreamError(u"A hash stream can not be positioned");
    }
    return m_count;
}

std::vector<std::uint8_t> TSha256HashStream::GetHash()
{
    std::vector<std::uint8_t> digest(32);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_sha256->ctx, digest.data(), &length) != 1 || length != digest.size()) HashFailure();
    // A finished context takes no more updates until it is initialized again.
    m_sha256->Restart();
    m_count = 0;
    return digest;
}

TSha256Digest Sha256(std::span<const std::uint8_t> bytes)
{
    TSha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        HashFailure();
    }
    return digest;
}

TSha256Digest PassPhraseDigest(std::u16string_view phrase)
{
    // Only the first n bytes of the 2n-byte UTF-16LE text count: for "abcd"
    // that is 'a', 0, 'b', 0.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(phrase.size() * 2);
    for (const char16_t c : phrase) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    // For "abcde" the 10 bytes are cut to 5: 'a', 0, 'b', 0, 'c'. Later characters have no effect
    // on the digest.
    bytes.resize(phrase.size());
    return Sha256(bytes);
}

} // namespace kestrun
