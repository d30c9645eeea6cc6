#pragma once
// Item streams that hold their content in memory and write it back later
// (zip items, buffered items, pad files). A command that writes calls
// FlushWriteBack before it reports success: the write-back at release cannot
// raise, so only an explicit flush shows a failure to the script.

#include "base/Stream.h"

namespace kestrun {

class IWriteBackStream {
public:
    virtual ~IWriteBackStream() = default;
    // Writes the content back now; raises when that fails. A stream that
    // has flushed does not write again at release unless changed since.
    virtual void FlushToDisk() = 0;
};

// Flushes a write-back stream; other streams write through and need nothing.
inline void FlushWriteBack(TStream& stream)
{
    if (auto* writeBack = dynamic_cast<IWriteBackStream*>(&stream)) writeBack->FlushToDisk();
}

} // namespace kestrun
