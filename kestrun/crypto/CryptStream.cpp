/*
 * Implements what filters over a next stream share: recording where that stream stood, passing
 * size calls on to it, and sorting out the seeks a filter need not handle itself.
 */
#include "crypto/CryptStream.h"

namespace kestrun {

TCryptStream::TCryptStream(int algorithm, TSmartPointer<TStream> nextStream, TSmartPointer<TCryptKey> cryptKey)
    : m_cryptionAlgorithm(algorithm), m_nextStream(std::move(nextStream)), m_cryptKey(std::move(cryptKey))
{
    if (m_nextStream.IsNull()) throw ECryptStreamException(u"A crypt stream needs a stream to work on");
    // May be other than 0, for example when the filter is made after a header was read.
    m_nextStreamStartPosition = m_nextStream->Position();
}

std::int64_t TCryptStream::GetSize()
{
    if (m_nextStream.IsNull()) throw ECryptStreamException(u"The crypt stream has no next stream");
    return m_nextStream->Size();
}

void TCryptStream::SetSize(std::int64_t newSize)
{
    if (m_nextStream.IsNull()) throw ECryptStreamException(u"The crypt stream has no next stream");
    m_nextStream->SetSize(newSize);
}

bool TCryptStream::SeekCommon(std::int64_t offset, TSeekOrigin origin, std::int64_t& result)
{
    if (offset != 0) throw ECryptStreamException(u"Only seeking to the beginning is supported");
    // Leaves the result unset; the caller must do this seek itself.
    if (origin == TSeekOrigin::soBeginning) return false;
    if (m_nextStream.IsNull()) throw ECryptStreamException(u"The crypt stream has no next stream");
    result = m_nextStream->Seek(0, origin);
    return true;
}

} // namespace kestrun
