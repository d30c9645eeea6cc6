#pragma once
// The stream filter for command containers that a pad decrypts itself: AES in
// ECB mode, 16-byte blocks, each transformed on its own. The stored form is a
// whole number of blocks; the last block of written data is filled with zero
// bytes, so it may be up to 15 bytes longer than the data.
//
// With `sourceIsEncrypted` reading decrypts what comes from the source and
// writing encrypts what goes to it; without it, reading encrypts and writing
// decrypts. A filter is used either for reading or for writing.

#include "base/SmartPointer.h"
#include "base/Stream.h"
#include "crypto/AesCipher.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrun {

class TPadCryptoStream : public TStream {
public:
    // `keySize` up to 32 is a number of bytes, above that a number of bits;
    // either way it must name an AES key of 16, 24 or 32 bytes that `key`
    // holds, or ECryptKeyException is raised. The source's position is the
    // filter's start.
    TPadCryptoStream(TSmartPointer<TStream> source, const std::vector<std::uint8_t>& key, int keySize,
                     bool sourceIsEncrypted);
    // Closes (see Close) and drops an error: call Close to see it.
    ~TPadCryptoStream() override;
    TPadCryptoStream(const TPadCryptoStream&) = delete;
    TPadCryptoStream& operator=(const TPadCryptoStream&) = delete;

    // Delivers up to `count` bytes. In the encrypting direction the last
    // block is delivered whole, zero-filled data included, so what is read
    // always decrypts. In the decrypting direction a source whose length from
    // the start is not a multiple of 16 raises EReadError.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Mixing reads and writes without a seek to the beginning raises
    // EStreamError: the block holds either read or written bytes.
    // Takes all `count` bytes; every complete block goes to the source, and a
    // source that accepts only part of a block raises EWriteError.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Offset 0 only: origin beginning sets the source back to the start and
    // drops a read block; origin current or end is passed to the source.
    // A seek while written bytes wait in a partial block raises.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // The source's size, without moving anything.
    std::int64_t GetSize() override;

    // Writes a partly filled block: encrypting, it is filled with zero bytes;
    // decrypting, a partial block means the cipher text was not a multiple of
    // 16 bytes, which raises EWriteError. Runs only once.
    void Close();

private:
    enum class TUse { None, Reading, Writing };

    bool EncryptsOnRead() const { return !m_sourceIsEncrypted; }
    bool EncryptsOnWrite() const { return m_sourceIsEncrypted; }
    void TransformBlocks(bool encrypt, const std::uint8_t* in, std::uint8_t* out, std::size_t count);
    std::int64_t ReadSource(std::uint8_t* out, std::int64_t count);
    bool RefillBlock();
    void Use(TUse use);

    TAesCipher::TBlock FBuffer{};
    std::uint32_t FBufferStart = 0;
    std::uint32_t FBufferEnd = 0;
    bool m_sourceIsEncrypted;
    TSmartPointer<TStream> FSource;
    std::int64_t FSourceStartPosition = 0;
    std::unique_ptr<TAesCipher> FRijndael;
    std::vector<std::uint8_t> m_scratch;
    TUse m_use = TUse::None;
    bool m_closed = false;
};

} // namespace kestrun
