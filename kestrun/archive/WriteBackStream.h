#pragma once
// Item streams that hold their content in memory and write it back later
// (zip items, buffered items, pad files). A command that writes calls
// FlushWriteBack before it reports success: the write-back at release cannot
// raise, so only an explicit flush shows a failure to the script.

#include "base/Logger.h"
#include "base/Stream.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrun {

class IWriteBackStream {
public:
    virtual ~IWriteBackStream() = default;
    // Writes the content back now; raises when that fails. A stream that
    // has flushed does not write again at release unless changed since.
    virtual void FlushToDisk() = 0;
    // A stream that holds its content in memory makes the bytes its whole
    // content, with the position at their end, when it is still empty and
    // at 0, and counts that as a change. Returns false and leaves the bytes
    // alone otherwise (and always, unless the stream says otherwise).
    virtual bool TakeOver(std::vector<std::uint8_t>& bytes)
    {
        (void)bytes;
        return false;
    }
    // Gives up what was written: the release then writes nothing back, and
    // the item stays as the opening left it. A stream that cannot hold back
    // its content (the base) writes back as ever.
    virtual void Discard() {}
};

// Flushes a write-back stream; other streams write through and need nothing.
inline void FlushWriteBack(TStream& stream)
{
    if (auto* writeBack = dynamic_cast<IWriteBackStream*>(&stream)) writeBack->FlushToDisk();
}

// Flushes a stream that is let go where no command can fail: a failure is
// logged on `logger` (when given) as "ERROR: writing back <name> failed:
// <cause>" and goes no further. Call it outside every lock: the line may
// reach the host's logging callback.
void FlushWriteBackLogged(TStream& stream, std::u16string_view name, TLogger* logger) noexcept;

// Writes all the bytes at the stream's position. A write-back stream that is
// still empty takes the vector over instead of copying it.
inline void WriteAllBytes(TStream& stream, std::vector<std::uint8_t>&& bytes)
{
    if (bytes.empty()) return;
    if (auto* writeBack = dynamic_cast<IWriteBackStream*>(&stream); writeBack && writeBack->TakeOver(bytes)) return;
    stream.WriteBuffer(bytes);
}

} // namespace kestrun
