#include "archive/BufferedStream.h"

#include "archive/Archive.h"
#include "base/Exceptions.h"
#include "base/MyTools.h"
#include "base/Text.h"

namespace kestrun {

TBufferedStream::TBufferedStream(TSmartPointer<TStream> srcStream, std::uint8_t mode, std::u16string item)
    : THeldItemStream(item.empty() ? u"The buffered item" : std::move(item)), m_srcStream(std::move(srcStream)),
      m_mode(mode)
{
    if (m_srcStream.IsNull()) throw EArgumentException(u"a buffered stream needs a source");
    CheckedOpenMode<EArgumentException>(mode);
    m_startPosition = m_srcStream->Position();
    // The whole source from its first byte, whatever its position, read
    // straight into the buffer in one call; its size is judged before
    // anything is read.
    if (m_mode == omRead || m_mode == omReadWrite) {
        CheckSize(m_srcStream->Size());
        LoadFromStream(*m_srcStream);
    }
    SetPosition(0);
}

void TBufferedStream::FlushToDisk()
{
    if (m_mode == omRead) return;
    m_srcStream->SetPosition(m_startPosition);
    if (GetSize() > 0) m_srcStream->WriteBuffer(Memory(), GetSize());
    // Sources that cannot change their size are only asked to when an old
    // tail is left.
    const std::int64_t end = m_startPosition + GetSize();
    if (m_srcStream->Size() > end) m_srcStream->SetSize(end);
    m_flushPerformed = true;
}

} // namespace kestrun
