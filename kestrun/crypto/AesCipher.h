#pragma once
// The AES block cipher (FIPS-197) with 128-, 192- or 256-bit keys on
// OpenSSL's EVP layer, in the two forms the library uses: ECB over whole
// blocks (pad command containers) and CBC with the library's rule for a final
// part under 16 bytes (archive items, encrypted files).
//
// Every call hands its whole run of blocks to EVP in one go, so a stream that
// passes 61440-byte portions runs at OpenSSL's own speed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kestrun {

class TAesCipher {
public:
    static constexpr std::size_t kBlockSize = 16;
    using TBlock = std::array<std::uint8_t, kBlockSize>;

    // `key` must hold 16, 24 or 32 bytes; any other length raises
    // ECryptKeyException (the key is never read past its end).
    explicit TAesCipher(std::span<const std::uint8_t> key);
    ~TAesCipher();
    TAesCipher(const TAesCipher&) = delete;
    TAesCipher& operator=(const TAesCipher&) = delete;

    std::size_t KeyBits() const { return m_keyBytes * 8; }

    // One block: out = AES(in). `in` and `out` may be the same block.
    TBlock EncryptBlock(const TBlock& in);

    // ECB over `count` bytes, which must be a multiple of 16. `out` may equal
    // `in` (in place) but must not overlap it otherwise.
    void EncryptEcb(const std::uint8_t* in, std::uint8_t* out, std::size_t count);
    void DecryptEcb(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

    // CBC over `count` bytes, continuing the chaining value `cv`:
    //   each whole block: C = AES(P xor CV), CV := C (decryption the inverse);
    //   a final part of r = 1..15 bytes: CV := AES(CV), and the r bytes are
    //   xored with the first r bytes of CV (both directions).
    // The stored form therefore depends on where data is cut into calls;
    // callers pass multiples of 16 in every call but the last.
    // `out` may equal `in`.
    void EncryptCbc(TBlock& cv, const std::uint8_t* in, std::uint8_t* out, std::size_t count);
    void DecryptCbc(TBlock& cv, const std::uint8_t* in, std::uint8_t* out, std::size_t count);

    // Known-answer test of the cipher (FIPS-197 vectors for all three key
    // sizes, both directions); runs once per process, later calls return the
    // first result.
    static bool SelfTest();

private:
    struct Context;
    enum Kind { kEcbEncrypt, kEcbDecrypt, kCbcEncrypt, kCbcDecrypt, kKindCount };

    Context& Get(Kind kind);
    void CbcRun(Kind kind, TBlock& chain, const TBlock& cv, const std::uint8_t* in, std::uint8_t* out,
                std::size_t count);
    void FinalPart(TBlock& cv, const std::uint8_t* in, std::uint8_t* out, std::size_t count);

    std::array<std::uint8_t, 32> m_key{};
    std::size_t m_keyBytes = 0;
    std::array<std::unique_ptr<Context>, kKindCount> m_contexts;
    // The chaining value that each CBC context holds after its last run; a
    // CV that differs (after a final part or a restart) is loaded as its IV.
    TBlock m_encChain{};
    TBlock m_decChain{};
};

} // namespace kestrun
