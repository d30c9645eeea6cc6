/*
 * Runs AES-CBC as a filter over a next stream. The factory turns a pass phrase or bytes into a key
 * and wraps a stream, and one base class serves both directions. Read transforms in the caller's
 * buffer, Write goes through scratch memory, and both use Transform, which carries m_chain from
 * one call to the next. Reads and writes on one object therefore share a chain, and seeking to the
 * start resets it.
 */
#include "crypto/Aes256CryptStream.h"

#include "base/Text.h"
#include "crypto/HashStream.h"

#include <algorithm>
#include <cstring>

namespace kestrun {

void TAes256CryptKey::SaveToStream(TStream&)
{
    throw ECryptKeyException(u"TAes256CryptKey.SaveToStream not implemented");
}

void TAes256CryptKey::LoadFromStream(TStream&)
{
    throw ECryptKeyException(u"TAes256CryptKey.LoadFromStream not implemented");
}

std::unique_ptr<TCryptFactory> TAes256CryptKey::CreateCryptFactory()
{
    return std::make_unique<TAes256CryptFactory>();
}

// ---------------------------------------------------------------------------

std::unique_ptr<TCryptStream> TAes256CryptFactory::CreateEncryptionStream(TSmartPointer<TStream> stream,
                                                                          TSmartPointer<TCryptKey> key)
{
    // The stream constructors take the key first, the reverse of this factory's order.
    return std::make_unique<TAes256EncryptionStream>(std::move(key), std::move(stream));
}

std::unique_ptr<TCryptStream> TAes256CryptFactory::CreateDecryptionStream(TSmartPointer<TStream> stream,
                                                                          TSmartPointer<TCryptKey> key)
{
    return std::make_unique<TAes256DecryptionStream>(std::move(key), std::move(stream));
}

void TAes256CryptFactory::CreateCryptKey(TSmartPointer<TCryptKey>&, TSmartPointer<TCryptKey>&)
{
    throw ECryptFactoryException(u"No random key generation implemented");
}

void TAes256CryptFactory::CreateCryptKey(const std::u16string& passPhrase, TSmartPointer<TCryptKey>& publicKey,
                                         TSmartPointer<TCryptKey>& privateKey)
{
    // A SHA-256 digest has exactly 32 bytes, so the call below neither fills up nor cuts it.
    const TSha256Digest digest = PassPhraseDigest(passPhrase);
    CreateCryptKey(std::vector<std::uint8_t>(digest.begin(), digest.end()), publicKey, privateKey);
}

void TAes256CryptFactory::CreateCryptKey(const std::vector<std::uint8_t>& keyBytes, TSmartPointer<TCryptKey>&,
                                         TSmartPointer<TCryptKey>& privateKey)
{
    std::vector<std::uint8_t> key(32, 0);
    // The bytes 1, 2, 3 are followed by 29 zeros; of 40 given bytes the last 8 are ignored.
    std::copy_n(keyBytes.begin(), std::min<std::size_t>(keyBytes.size(), key.size()), key.begin());
    auto aesKey = std::make_unique<TAes256CryptKey>();
    aesKey->SetKey(std::move(key));
    privateKey = TSmartPointer<TCryptKey>(std::move(aesKey));
}

void TAes256CryptFactory::CreateCryptKey(TStream&, TSmartPointer<TCryptKey>&, TSmartPointer<TCryptKey>&)
{
    throw ECryptFactoryException(u"No key from stream implemented");
}

// ---------------------------------------------------------------------------

namespace {

// Data is transformed in portions of this size (a multiple of 16, so the
// chain runs on unbroken): writes to bound the scratch memory, reads to
// transform what came in while it is still in the caches.
constexpr std::size_t kWritePortion = 65536;
constexpr std::int64_t kPortion = std::int64_t{1} << 20;

} // namespace

TAes256CryptStreamBase::TAes256CryptStreamBase(bool encrypt, TSmartPointer<TCryptKey> key,
                                               TSmartPointer<TStream> stream,
                                               const std::vector<std::uint8_t>& initVector)
    : TCryptStream(kCryptAlgorithmAes256, std::move(stream), key), m_encrypt(encrypt)
{
    // The key went to the base class without std::move, so it can still be examined here. The null
    // check has to come before the first use of key.
    if (key.IsNull()) throw ECryptStreamException(u"got wrong CryptKey: no key");
    if (key->CryptionAlgorithm() != kCryptAlgorithmAes256) {
        throw ECryptStreamException(u"got wrong CryptKey: " + key->ClassName());
    }
    if (!initVector.empty() && initVector.size() != TAesCipher::kBlockSize) {
        throw ECryptStreamException(u"The initial vector must be 16 bytes long, not " +
                                    IntToStr(static_cast<std::int64_t>(initVector.size())));
    }
    m_Aes256Algorithm = std::make_unique<TAesCipher>(key->Key());
    if (!TAesCipher::SelfTest()) throw ECryptStreamException(u"Algorithm is damaged!");
    if (initVector.empty()) {
        // The vector depends on the key alone, so a decrypting stream with the same key derives
        // the same one and it need not be stored with the data.
        m_initVector = m_Aes256Algorithm->EncryptBlock(TAesCipher::TBlock{});
    } else {
        std::copy(initVector.begin(), initVector.end(), m_initVector.begin());
    }
    // Two copies are needed: m_chain changes with the data, while m_initVector stays as it is for
    // Seek.
    m_chain = m_initVector;
}

TAes256CryptStreamBase::~TAes256CryptStreamBase() = default;

void TAes256CryptStreamBase::Transform(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    if (m_encrypt) {
        m_Aes256Algorithm->EncryptCbc(m_chain, in, out, count);
    } else {
        m_Aes256Algorithm->DecryptCbc(m_chain, in, out, count);
    }
}

std::int64_t TAes256CryptStreamBase::Read(void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // A next stream may deliver less than asked before its end; reading on
    // keeps a final part (and its chain step) at the true end of the data.
    // Each whole portion is transformed in place as soon as it is in, while
    // it is still in the caches; the rest, at the end, takes the final step.
    std::int64_t done = 0;
    std::int64_t transformed = 0;
    while (done < count) {
        // The request stops at the end of the current portion, so a portion is never overrun. If
        // the next stream gives 100003 bytes a call, ten calls bring 1000030 and the eleventh asks
        // for just 48546, which completes 1048576.
        const std::int64_t n = NextStream()->Read(out + done, std::min(count, transformed + kPortion) - done);
        if (n <= 0) break;
        done += n;
        // A portion that also ends the request is left to the call after the loop. If the data
        // ends on a portion before count is reached, that last call gets zero bytes.
        if (done - transformed == kPortion && done < count) {
            Transform(out + transformed, out + transformed, static_cast<std::size_t>(kPortion));
            transformed = done;
        }
    }
    Transform(out + transformed, out + transformed, static_cast<std::size_t>(done - transformed));
    return done;
}

std::int64_t TAes256CryptStreamBase::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::size_t left = static_cast<std::size_t>(count);
    // The first portion is the largest, so one resize is enough: 100000 bytes go out as 65536 and
    // then 34464.
    m_scratch.resize(std::min(left, kWritePortion));
    while (left > 0) {
        const std::size_t n = std::min(left, kWritePortion);
        Transform(in, m_scratch.data(), n);
        NextStream()->WriteBuffer(m_scratch.data(), static_cast<std::int64_t>(n));
        in += n;
        left -= n;
    }
    return count;
}

std::int64_t TAes256CryptStreamBase::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t result = 0;
    // When SeekCommon has answered the request, the chain stays as it is; only a restart goes on
    // below.
    if (SeekCommon(offset, origin, result)) return result;
    // Position and chain must go back together, or the same bytes would come out differently the
    // second time.
    NextStream()->SetPosition(NextStreamStartPosition());
    m_chain = m_initVector;
    return 0;
}

std::unique_ptr<TCryptFactory> TAes256CryptStreamBase::CreateCryptFactory()
{
    return std::make_unique<TAes256CryptFactory>();
}

} // namespace kestrun
