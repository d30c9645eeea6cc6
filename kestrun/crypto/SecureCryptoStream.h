#pragma once
// A crypt stream that seals its data with the digest of a second pass phrase.
// Stored form: the encryption of the data followed, in the same chain, by the
// encryption of the 32-byte PassPhraseDigest of the secure phrase. Opening in
// a reading mode checks that trailer; a stream that was written gets it when
// closed.

#include "crypto/CryptStream.h"

#include <cstdint>
#include <string>

namespace kestrun {

class TSecureCryptoStream : public TCryptStream {
public:
    static constexpr std::int64_t kTrailerSize = 32;

    // `cryptedStream` is the AES stream over the item; the secure stream
    // shares it (pass a TSmartPointer made with CreateDisabled to keep it
    // owned by the caller). `mode` is an open mode: 0 read, 1 write,
    // 2 readWrite, 3 create. In modes 0 and 2 the trailer is checked and a
    // mismatch raises ECryptStreamException "securePrase is unknown!"; the
    // crypted stream is left at its beginning.
    TSecureCryptoStream(TSmartPointer<TCryptStream> cryptedStream, std::uint8_t mode, std::u16string securePhrase);
    // Closes (see Close) and drops an error: call Close to see it.
    ~TSecureCryptoStream() override;
    TSecureCryptoStream(const TSecureCryptoStream&) = delete;
    TSecureCryptoStream& operator=(const TSecureCryptoStream&) = delete;

    const std::u16string& SecurePhrase() const { return m_securePhrase; }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Passed to the crypted stream; with origin end the trailer is not counted.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // The size of the sealed data: the crypted stream's size less the trailer.
    std::int64_t GetSize() override;
    // Cuts (or grows) the crypted stream to the size, leaving out the old
    // trailer: a buffered item that rewrites a longer sealed item cuts it
    // before Close seals it anew.
    void SetSize(std::int64_t newSize) override;
    void Flush() override;
    std::unique_ptr<TCryptFactory> CreateCryptFactory() override;

    // Ends the stream: in mode create, and in modes write and readWrite once
    // data was written, writes the trailer through the crypted stream in one
    // call and cuts the stream's target right after it, so that a shorter
    // rewrite leaves no old tail. A stream that was only read is never
    // changed. Raises when the trailer can not be written; runs only once.
    void Close();

private:
    std::u16string m_securePhrase;
    TSmartPointer<TCryptStream> m_cryptedStream;
    std::uint8_t m_mode;
    bool m_dataWritten = false;
    bool m_closed = false;
};

} // namespace kestrun
