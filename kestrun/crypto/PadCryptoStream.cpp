/*
 * Runs AES in ECB mode over another stream, encrypting or decrypting as bytes are read from it or
 * written to it. One 16-byte buffer, FBuffer, carries bytes between calls: in reading it holds
 * transformed bytes not yet handed out, from FBufferStart to FBufferEnd; in writing it holds raw
 * bytes that wait for a full block, from 0 to FBufferEnd. Both directions share it, so Use fixes
 * the direction at the first transfer and a Seek to the beginning frees it again. A writer ends
 * with Close, directly or through the destructor, which deals with a last partial block.
 */
#include "crypto/PadCryptoStream.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "crypto/CryptStream.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace kestrun {

namespace {

constexpr std::size_t kBlock = TAesCipher::kBlockSize;
// Whole blocks are transformed in runs of this size (bounds the scratch).
constexpr std::size_t kWritePortion = 65536;

std::size_t KeyBytes(const std::vector<std::uint8_t>& key, int keySize)
{
    // Sizes 32 and 256 both give 32 bytes. A bit count such as 257 becomes -1 and is refused
    // below, like a size beyond the key. A size such as 20 passes here and is left to the cipher's
    // constructor.
    const int bytes = keySize <= 32 ? keySize : (keySize % 8 == 0 ? keySize / 8 : -1);
    if (bytes < 0 || static_cast<std::size_t>(bytes) > key.size()) {
        throw ECryptKeyException(u"Key size " + IntToStr(keySize) + u" does not fit the " +
                                 IntToStr(static_cast<std::int64_t>(key.size())) + u" key bytes given");
    }
    return static_cast<std::size_t>(bytes);
}

} // namespace

TPadCryptoStream::TPadCryptoStream(TSmartPointer<TStream> source, const std::vector<std::uint8_t>& key, int keySize,
                                   bool sourceIsEncrypted)
    : m_sourceIsEncrypted(sourceIsEncrypted), FSource(std::move(source))
{
    if (FSource.IsNull()) throw EArgumentException(u"A pad crypto stream needs a source stream");
    // Only the leading bytes of the key count: 32 bytes given with size 128 make a 16-byte key.
    FRijndael = std::make_unique<TAesCipher>(std::span<const std::uint8_t>(key.data(), KeyBytes(key, keySize)));
    FSourceStartPosition = FSource->Position();
}

TPadCryptoStream::~TPadCryptoStream()
{
    try {
        Close();
    } catch (...) {
        // A destructor must not throw; Close() reports the error to callers
        // that ask.
    }
}

void TPadCryptoStream::TransformBlocks(bool encrypt, const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    if (encrypt) {
        FRijndael->EncryptEcb(in, out, count);
    } else {
        FRijndael->DecryptEcb(in, out, count);
    }
}

void TPadCryptoStream::Use(TUse use)
{
    if (m_use != TUse::None && m_use != use) {
        throw EStreamError(u"A pad crypto stream is used either for reading or for writing");
    }
    m_use = use;
}

std::int64_t TPadCryptoStream::ReadSource(std::uint8_t* out, std::int64_t count)
{
    std::int64_t done = 0;
    // A source may deliver less than asked, so it is asked again until it returns nothing. A short
    // total therefore means the end of the source, which is how the callers recognise a partial
    // last block.
    while (done < count) {
        const std::int64_t n = FSource->Read(out + done, count - done);
        if (n <= 0) break;
        done += n;
    }
    return done;
}

bool TPadCryptoStream::RefillBlock()
{
    // Clearing must come before the read, as the zeros are the fill: of 40 source bytes the third
    // block gets 8, followed by 8 zeros.
    FBuffer.fill(0);
    FBufferStart = 0;
    FBufferEnd = 0;
    const std::int64_t n = ReadSource(FBuffer.data(), kBlock);
    if (n == 0) return false;
    if (n < static_cast<std::int64_t>(kBlock) && !EncryptsOnRead()) {
        throw EReadError(u"Encrypted data is not a multiple of 16 bytes long");
    }
    TransformBlocks(EncryptsOnRead(), FBuffer.data(), FBuffer.data(), kBlock);
    // Encrypting, the zero-filled last block is delivered whole: cut short,
    // it could not be decrypted.
    FBufferEnd = kBlock;
    return true;
}

std::int64_t TPadCryptoStream::Read(void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    Use(TUse::Reading);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t delivered = 0;
    while (delivered < count) {
        if (FBufferStart < FBufferEnd) {
            const std::int64_t n = std::min<std::int64_t>(FBufferEnd - FBufferStart, count - delivered);
            std::memcpy(out + delivered, FBuffer.data() + FBufferStart, static_cast<std::size_t>(n));
            FBufferStart += static_cast<std::uint32_t>(n);
            delivered += n;
            continue;
        }
        const std::int64_t want = count - delivered;
        // A block can only be transformed whole, so a small request goes through FBuffer. A first
        // read of 20 bytes takes 16 directly and 4 from a refilled block; the other 12 wait for
        // the next call.
        if (want < static_cast<std::int64_t>(kBlock)) {
            if (!RefillBlock()) break;
            continue;
        }
        // Whole blocks straight into the caller's buffer, in one run.
        const std::int64_t n = ReadSource(out + delivered, want - want % static_cast<std::int64_t>(kBlock));
        if (n == 0) break;
        const std::int64_t whole = n - n % static_cast<std::int64_t>(kBlock);
        TransformBlocks(EncryptsOnRead(), out + delivered, out + delivered, static_cast<std::size_t>(whole));
        delivered += whole;
        if (n > whole) {
            // The source ended inside a block: take it through the block so
            // that it is handled like any last block.
            if (!EncryptsOnRead()) throw EReadError(u"Encrypted data is not a multiple of 16 bytes long");
            // With 40 bytes left and 48 wanted, 32 are done and 8 raw ones stand behind them in
            // the caller's buffer. The next round overwrites those with the encrypted block.
            FBuffer.fill(0);
            std::memcpy(FBuffer.data(), out + delivered, static_cast<std::size_t>(n - whole));
            TransformBlocks(true, FBuffer.data(), FBuffer.data(), kBlock);
            FBufferStart = 0;
            FBufferEnd = kBlock;
        }
    }
    return delivered;
}

std::int64_t TPadCryptoStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    if (m_closed) throw EWriteError(u"The pad crypto stream is closed");
    Use(TUse::Writing);
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::size_t left = static_cast<std::size_t>(count);
    // Waiting bytes go first to keep the order. With 10 waiting and 20 new bytes, 6 complete the
    // block and 14 wait in turn.
    if (FBufferEnd > 0) {
        const std::size_t n = std::min<std::size_t>(kBlock - FBufferEnd, left);
        std::memcpy(FBuffer.data() + FBufferEnd, in, n);
        FBufferEnd += static_cast<std::uint32_t>(n);
        in += n;
        left -= n;
        if (FBufferEnd < kBlock) return count;
        TransformBlocks(EncryptsOnWrite(), FBuffer.data(), FBuffer.data(), kBlock);
        // Emptied before the write: if that raises, Close must not transform and write the same
        // block a second time.
        FBufferEnd = 0;
        FSource->WriteBuffer(FBuffer.data(), kBlock);
    }
    std::size_t whole = left - left % kBlock;
    // The caller's bytes stay untouched, so the output needs its own memory. The first run is the
    // longest: 70000 bytes go as 65536 and 4464.
    if (whole > 0) m_scratch.resize(std::min(whole, kWritePortion));
    while (whole > 0) {
        const std::size_t n = std::min(whole, kWritePortion);
        TransformBlocks(EncryptsOnWrite(), in, m_scratch.data(), n);
        FSource->WriteBuffer(m_scratch.data(), static_cast<std::int64_t>(n));
        in += n;
        left -= n;
        whole -= n;
    }
    // FBuffer is empty here, either from the start or because its block was just written, and
    // fewer than 16 bytes are left.
    if (left > 0) {
        std::memcpy(FBuffer.data(), in, left);
        FBufferEnd = static_cast<std::uint32_t>(left);
    }
    return count;
}

std::int64_t TPadCryptoStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    if (offset != 0) throw Exception(u"Only seeking to the beginning is supported");
    if (origin != TSeekOrigin::soBeginning) return FSource->Seek(0, origin);
    if (m_use == TUse::Writing && FBufferEnd > 0) {
        throw EStreamError(u"A pad crypto stream can not seek while a partial block waits to be written");
    }
    FSource->SetPosition(FSourceStartPosition);
    // Left in place, the rest of the old block would be delivered ahead of the bytes from the
    // start.
    FBufferStart = 0;
    FBufferEnd = 0;
    m_use = TUse::None;
    return 0;
}

std::int64_t TPadCryptoStream::GetSize()
{
    return FSource->Size();
}

void TPadCryptoStream::Close()
{
    if (m_closed) return;
    // Set first, so that after a failure the destructor does not try again.
    m_closed = true;
    if (m_use != TUse::Writing || FBufferEnd == 0) return;
    const std::uint32_t waiting = FBufferEnd;
    FBufferEnd = 0;
    if (!EncryptsOnWrite()) {
        throw EWriteError(u"Encrypted data is not a multiple of 16 bytes long: " + IntToStr(waiting) +
                          u" bytes left over");
    }
    // Behind the waiting bytes the buffer may still hold an earlier block's output, which must not
    // end up in the fill.
    std::fill(FBuffer.begin() + waiting, FBuffer.end(), 0);
    TransformBlocks(true, FBuffer.data(), FBuffer.data(), kBlock);
    FSource->WriteBuffer(FBuffer.data(), kBlock);
}

} // namespace kestrun
