#pragma once
// Item streams that hold their content in memory and write it back when they
// are told (zip items, buffered items, pad files). Whoever writes flushes,
// where a failure reaches the script that lost:
// - a command calls FlushWriteBack before it reports success;
// - a stream kept open from one command to another (the file of a signature
//   taking, a file presented to the pad as a HID stream) is flushed by the
//   command that closes it, which fails with the cause;
// - a stream let go outside every script call (the library's stop, a pad
//   that goes, the pad closing a HID stream on the stream worker) is
//   flushed there by FlushWriteBackLogged, which logs a failure as an
//   ERROR line.
// The release of a zip item or a buffered item writes nothing: nothing is
// written in a destructor, where no failure could reach anyone. (A pad
// file still writes back at its release and logs a failure.)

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
    // has flushed writes nothing again unless changed since.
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
    // A stream that holds its content in memory swaps its whole content
    // with the bytes, with the position at 0, and counts that as a change.
    // Returns false and leaves the bytes alone otherwise.
    virtual bool Exchange(std::vector<std::uint8_t>& bytes)
    {
        (void)bytes;
        return false;
    }
    // Gives up what was written: nothing of it is written back, and the
    // item stays as the opening left it. A stream that cannot hold back its
    // content (the base) writes back as ever.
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
