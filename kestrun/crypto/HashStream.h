#pragma once
// Hash streams: a stream that takes bytes and hands out their digest. Also the
// digest of a pass phrase, which is both the AES key made from a phrase and
// the seal of a secure crypto stream.

#include "base/Stream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kestrun {

class THashStream : public TStream {
public:
    THashStream() = default;
    // The digest of everything written since creation or since the previous
    // GetHash; the hash starts anew afterwards.
    virtual std::vector<std::uint8_t> GetHash() = 0;
};

// SHA-256 (FIPS 180-4) on OpenSSL's EVP layer. Write-only: Read raises, and
// the only seeks are to ask for the count of bytes hashed so far.
class TSha256HashStream : public THashStream {
public:
    TSha256HashStream();
    ~TSha256HashStream() override;
    TSha256HashStream(const TSha256HashStream&) = delete;
    TSha256HashStream& operator=(const TSha256HashStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // The count of bytes hashed so far.
    std::int64_t GetSize() override { return m_count; }
    std::vector<std::uint8_t> GetHash() override;

private:
    struct Digest;
    std::unique_ptr<Digest> m_sha256;
    std::int64_t m_count = 0;
};

using TSha256Digest = std::array<std::uint8_t, 32>;

TSha256Digest Sha256(std::span<const std::uint8_t> bytes);

// The digest of a pass phrase: SHA-256 of the first n bytes of the phrase's
// UTF-16 little-endian text, n being its number of characters (not 2n). Keys
// and seals stored in files depend on exactly this.
TSha256Digest PassPhraseDigest(std::u16string_view phrase);

} // namespace kestrun
