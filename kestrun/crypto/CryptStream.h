#pragma once
// The abstract crypt types: a key, a factory that makes keys and streams for
// one algorithm, and the crypt stream, a filter over a next stream that
// transforms the bytes passing through. The encrypted archive makes its
// streams through a factory; TAes256CryptFactory (Aes256CryptStream.h) is the
// one implementation.

#include "base/Exceptions.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrun {

KESTRUN_DECLARE_EXCEPTION(ECryptKeyException, Exception);
KESTRUN_DECLARE_EXCEPTION(ECryptStreamException, Exception);
KESTRUN_DECLARE_EXCEPTION(ECryptFactoryException, Exception);

// Algorithm ids; AES is the only one in use.
constexpr int kCryptAlgorithmAes256 = 0;

class TCryptFactory;
class TCryptStream;

class TCryptKey {
public:
    explicit TCryptKey(int algorithm) : m_cryptionAlgorithm(algorithm) {}
    virtual ~TCryptKey() = default;
    TCryptKey(const TCryptKey&) = delete;
    TCryptKey& operator=(const TCryptKey&) = delete;

    int CryptionAlgorithm() const { return m_cryptionAlgorithm; }
    const std::vector<std::uint8_t>& Key() const { return m_Key; }
    void SetKey(std::vector<std::uint8_t> key) { m_Key = std::move(key); }

    // The class name, for messages that name the key's kind.
    virtual std::u16string ClassName() const = 0;
    virtual void SaveToStream(TStream& dstStream) = 0;
    virtual void LoadFromStream(TStream& srcStream) = 0;
    virtual std::unique_ptr<TCryptFactory> CreateCryptFactory() = 0;

private:
    int m_cryptionAlgorithm;
    std::vector<std::uint8_t> m_Key;
};

class TCryptFactory {
public:
    explicit TCryptFactory(int algorithm) : m_cryptionAlgorithm(algorithm) {}
    virtual ~TCryptFactory() = default;
    TCryptFactory(const TCryptFactory&) = delete;
    TCryptFactory& operator=(const TCryptFactory&) = delete;

    int CryptionAlgorithm() const { return m_cryptionAlgorithm; }

    virtual std::unique_ptr<TCryptStream> CreateEncryptionStream(TSmartPointer<TStream> stream,
                                                                 TSmartPointer<TCryptKey> key) = 0;
    virtual std::unique_ptr<TCryptStream> CreateDecryptionStream(TSmartPointer<TStream> stream,
                                                                 TSmartPointer<TCryptKey> key) = 0;
    // A random key pair.
    virtual void CreateCryptKey(TSmartPointer<TCryptKey>& publicKey, TSmartPointer<TCryptKey>& privateKey) = 0;
    // A key from a pass phrase.
    virtual void CreateCryptKey(const std::u16string& passPhrase, TSmartPointer<TCryptKey>& publicKey,
                                TSmartPointer<TCryptKey>& privateKey) = 0;
    // A key from key bytes.
    virtual void CreateCryptKey(const std::vector<std::uint8_t>& keyBytes, TSmartPointer<TCryptKey>& publicKey,
                                TSmartPointer<TCryptKey>& privateKey) = 0;
    // A key stored in a stream.
    virtual void CreateCryptKey(TStream& srcStream, TSmartPointer<TCryptKey>& publicKey,
                                TSmartPointer<TCryptKey>& privateKey) = 0;

private:
    int m_cryptionAlgorithm;
};

// A filter over a next stream. Its position is the next stream's position,
// and its size the next stream's size; only a seek to the beginning (where the
// next stream stood when the filter was made) is allowed besides asking for
// the position or the end.
class TCryptStream : public TStream {
public:
    // No key and no next stream (the secure stream wraps another crypt stream).
    explicit TCryptStream(int algorithm) : m_cryptionAlgorithm(algorithm) {}
    // Keeps both and records the next stream's position as the start.
    TCryptStream(int algorithm, TSmartPointer<TStream> nextStream, TSmartPointer<TCryptKey> cryptKey);
    ~TCryptStream() override = default;
    TCryptStream(const TCryptStream&) = delete;
    TCryptStream& operator=(const TCryptStream&) = delete;

    int CryptionAlgorithm() const { return m_cryptionAlgorithm; }
    const TSmartPointer<TCryptKey>& CryptKey() const { return m_cryptKey; }
    const TSmartPointer<TStream>& NextStream() const { return m_nextStream; }

    // The next stream's size, without moving anything.
    std::int64_t GetSize() override;
    // Sets the next stream's size (a position of this stream is one of the
    // next stream, so sizes are too).
    void SetSize(std::int64_t newSize) override;

    virtual void Flush() {}
    virtual std::unique_ptr<TCryptFactory> CreateCryptFactory() = 0;

protected:
    // The part of Seek that every filter shares: an offset other than 0
    // raises; origin current or end is passed to the next stream. Returns
    // true with `result` set when it handled the call, false for a seek to
    // the beginning, which the filter handles itself.
    bool SeekCommon(std::int64_t offset, TSeekOrigin origin, std::int64_t& result);
    std::int64_t NextStreamStartPosition() const { return m_nextStreamStartPosition; }

private:
    int m_cryptionAlgorithm;
    TSmartPointer<TStream> m_nextStream;
    std::int64_t m_nextStreamStartPosition = 0;
    TSmartPointer<TCryptKey> m_cryptKey;
};

} // namespace kestrun
