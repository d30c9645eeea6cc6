#pragma once
// AES in CBC mode as crypt streams, with keys made from pass phrases or key
// bytes. Despite the name (the keys a factory makes are 256-bit), the streams
// take 16-, 24- or 32-byte keys, as the crypt-stream test commands need.
//
// Stored form: CBC over whole blocks, with the chaining rule of TAesCipher
// for a final part of 1 to 15 bytes. Each Read or Write call is transformed
// on its own, continuing the chain, so writer and reader must cut the data at
// the same places; every user cuts at multiples of 16 except the last call.

#include "crypto/AesCipher.h"
#include "crypto/CryptStream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrun {

class TAes256CryptKey : public TCryptKey {
public:
    TAes256CryptKey() : TCryptKey(kCryptAlgorithmAes256) {}

    std::u16string ClassName() const override { return u"TAes256CryptKey"; }
    // Keys are never stored; both raise ECryptKeyException.
    void SaveToStream(TStream& dstStream) override;
    void LoadFromStream(TStream& srcStream) override;
    std::unique_ptr<TCryptFactory> CreateCryptFactory() override;
};

class TAes256CryptFactory : public TCryptFactory {
public:
    TAes256CryptFactory() : TCryptFactory(kCryptAlgorithmAes256) {}

    std::unique_ptr<TCryptStream> CreateEncryptionStream(TSmartPointer<TStream> stream,
                                                         TSmartPointer<TCryptKey> key) override;
    std::unique_ptr<TCryptStream> CreateDecryptionStream(TSmartPointer<TStream> stream,
                                                         TSmartPointer<TCryptKey> key) override;
    // Raises ECryptFactoryException: there is no random key generation.
    void CreateCryptKey(TSmartPointer<TCryptKey>& publicKey, TSmartPointer<TCryptKey>& privateKey) override;
    // The key is PassPhraseDigest(passPhrase); `publicKey` is left alone.
    void CreateCryptKey(const std::u16string& passPhrase, TSmartPointer<TCryptKey>& publicKey,
                        TSmartPointer<TCryptKey>& privateKey) override;
    // A 32-byte key: the given bytes (at most 32) followed by zero bytes;
    // `publicKey` is left alone.
    void CreateCryptKey(const std::vector<std::uint8_t>& keyBytes, TSmartPointer<TCryptKey>& publicKey,
                        TSmartPointer<TCryptKey>& privateKey) override;
    // Raises ECryptFactoryException: keys are not read from streams.
    void CreateCryptKey(TStream& srcStream, TSmartPointer<TCryptKey>& publicKey,
                        TSmartPointer<TCryptKey>& privateKey) override;
};

// The shared body of the two AES streams: both transform in one direction,
// whether the bytes are read from the next stream or written to it.
class TAes256CryptStreamBase : public TCryptStream {
public:
    // Reads up to `count` bytes from the next stream (until it gives no more)
    // and transforms those read.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Transforms `count` bytes and writes them all to the next stream; a next
    // stream that takes fewer raises EWriteError, since the chain has moved on.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Seek(0, beginning) moves the next stream to its start and restarts the
    // chain; any other offset raises.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::unique_ptr<TCryptFactory> CreateCryptFactory() override;

    // The initial vector in use (given, or derived from the key).
    const TAesCipher::TBlock& InitVector() const { return m_initVector; }

protected:
    // `initVector` empty: the IV is AES of 16 zero bytes under the key.
    // Otherwise it must be 16 bytes. The key must be an AES key of 16, 24 or
    // 32 bytes with algorithm 0.
    TAes256CryptStreamBase(bool encrypt, TSmartPointer<TCryptKey> key, TSmartPointer<TStream> stream,
                           const std::vector<std::uint8_t>& initVector);
    ~TAes256CryptStreamBase() override;

private:
    void Transform(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

    bool m_encrypt;
    std::unique_ptr<TAesCipher> m_Aes256Algorithm;
    TAesCipher::TBlock m_initVector{};
    TAesCipher::TBlock m_chain{};
    std::vector<std::uint8_t> m_scratch;
};

// Encrypts what is read from the next stream and what is written to it.
class TAes256EncryptionStream : public TAes256CryptStreamBase {
public:
    TAes256EncryptionStream(TSmartPointer<TCryptKey> key, TSmartPointer<TStream> stream,
                            const std::vector<std::uint8_t>& initVector = {})
        : TAes256CryptStreamBase(true, std::move(key), std::move(stream), initVector)
    {
    }
};

// Decrypts what is read from the next stream and what is written to it.
class TAes256DecryptionStream : public TAes256CryptStreamBase {
public:
    TAes256DecryptionStream(TSmartPointer<TCryptKey> key, TSmartPointer<TStream> stream,
                            const std::vector<std::uint8_t>& initVector = {})
        : TAes256CryptStreamBase(false, std::move(key), std::move(stream), initVector)
    {
    }
};

} // namespace kestrun
