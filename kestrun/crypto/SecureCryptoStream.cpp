/*
 * Seals the data of a crypt stream with an encrypted 32-byte phrase digest and checks that seal on
 * opening. In the reading modes the constructor runs TrailerMatches, which decrypts the stream
 * through to its trailer and rewinds it; afterwards reads, writes and seeks go to the same inner
 * stream. Write leaves a mark, from which Close, together with the mode, decides whether a new
 * trailer is due. The trailer belongs to the data's chain, so it goes out last, right where the
 * data ended.
 */
#include "crypto/SecureCryptoStream.h"

#include "base/MyTools.h"
#include "base/Text.h"
#include "crypto/HashStream.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kestrun {

namespace {

// Portion of the trailer check; the data is read in these (multiples of 16)
// so that the chain meets the writer's cuts.
constexpr std::int64_t kCheckPortion = 4096;

bool TrailerMatches(TCryptStream& stream, const TSha256Digest& digest)
{
    const std::int64_t dataSize = stream.Size() - TSecureCryptoStream::kTrailerSize;
    // Fewer than 32 stored bytes cannot hold a trailer: 31 give -1.
    if (dataSize < 0) return false;
    stream.SetPosition(0);
    std::vector<std::uint8_t> portion(static_cast<std::size_t>(std::min(dataSize, kCheckPortion)));
    std::int64_t left = dataSize;
    while (left > 0) {
        // The decrypted data is dropped; reading it only carries the chain up to the trailer. 5000
        // bytes are read as 4096 and 904, then the trailer in a call of its own.
        const std::int64_t n = stream.Read(portion.data(), std::min(left, kCheckPortion));
        if (n <= 0) break;
        left -= n;
    }
    std::array<std::uint8_t, TSecureCryptoStream::kTrailerSize> trailer{};
    const std::int64_t got = left == 0 ? stream.Read(trailer.data(), TSecureCryptoStream::kTrailerSize) : 0;
    stream.SetPosition(0);
    return got == TSecureCryptoStream::kTrailerSize && std::equal(trailer.begin(), trailer.end(), digest.begin());
}

} // namespace

TSecureCryptoStream::TSecureCryptoStream(TSmartPointer<TCryptStream> cryptedStream, std::uint8_t mode,
                                         std::u16string securePhrase)
    : TCryptStream(cryptedStream.IsNull() ? kCryptAlgorithmAes256 : cryptedStream->CryptionAlgorithm()),
      m_securePhrase(std::move(securePhrase)), m_cryptedStream(std::move(cryptedStream)), m_mode(mode)
{
    // The initialiser list tolerates a null stream so that this error can report it.
    if (m_cryptedStream.IsNull()) throw ECryptStreamException(u"A secure crypto stream needs a crypt stream");
    if (m_mode > omCreate) {
        throw ECryptStreamException(u"openMode unknown: " + IntToStr(m_mode));
    }
    if (m_mode == omRead || m_mode == omReadWrite) {
        if (!TrailerMatches(*m_cryptedStream, PassPhraseDigest(m_securePhrase))) {
            throw ECryptStreamException(u"securePrase is unknown!");
        }
    }
}

TSecureCryptoStream::~TSecureCryptoStream()
{
    try {
        Close();
    } catch (...) {
        // A destructor must not throw; Close() reports the error to callers
        // that ask.
    }
}

void TSecureCryptoStream::Close()
{
    if (m_closed) return;
    // Set first, so that a trailer that fails is not written again by the destructor.
    m_closed = true;
    Flush();
    const bool seal = m_mode == omCreate || ((m_mode == omWrite || m_mode == omReadWrite) && m_dataWritten);
    if (!seal) return;
    const TSha256Digest digest = PassPhraseDigest(m_securePhrase);
    m_cryptedStream->WriteBuffer(digest.data(), kTrailerSize);
    const std::int64_t end = m_cryptedStream->Position();
    // A rewrite with 77 bytes ends at 77 + 32 = 109; whatever an older, longer item left behind
    // that is cut.
    if (m_cryptedStream->Size() > end) m_cryptedStream->SetSize(end);
}

std::int64_t TSecureCryptoStream::Read(void* buffer, std::int64_t count)
{
    return m_cryptedStream->Read(buffer, count);
}

std::int64_t TSecureCryptoStream::Write(const void* buffer, std::int64_t count)
{
    if (m_closed) throw ECryptStreamException(u"The secure crypto stream is closed");
    m_dataWritten = true;
    return m_cryptedStream->Write(buffer, count);
}

std::int64_t TSecureCryptoStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const std::int64_t result = m_cryptedStream->Seek(offset, origin);
    // With 132 stored bytes the end is reported as 100.
    return origin == TSeekOrigin::soEnd ? result - kTrailerSize : result;
}

std::int64_t TSecureCryptoStream::GetSize()
{
    // A stream still shorter than a trailer has size 0, not a negative one.
    return std::max<std::int64_t>(0, m_cryptedStream->Size() - kTrailerSize);
}

void TSecureCryptoStream::SetSize(std::int64_t newSize)
{
    if (m_closed) throw ECryptStreamException(u"The secure crypto stream is closed");
    m_cryptedStream->SetSize(newSize);
}

void TSecureCryptoStream::Flush()
{
    m_cryptedStream->Flush();
}

std::unique_ptr<TCryptFactory> TSecureCryptoStream::CreateCryptFactory()
{
    return m_cryptedStream->CreateCryptFactory();
}

} // namespace kestrun
