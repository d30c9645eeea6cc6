#pragma once
// What the HID stream commands decide before they talk to the pad: the
// stream flags and open mode of a file's "C|W|R" flags, the open of the
// file with its one fallback and its write-back when the pad's stream
// manager lets it go; and the pad's stream manager, which the touch
// configuration commands use as well. Internal to the pad command set.

#include "base/SmartPointer.h"
#include "base/Stream.h"
#include "padcom/HidStreamManager.h"
#include "padcom/PadCom.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun {
class TArchive;
}

namespace kestrun::pad {

struct THidFileAccess {
    std::uint32_t flags = kHidStreamPadReads; // handed to the pad
    std::uint8_t mode = 0;                    // the archive's open mode
};

// The parts of `flags` split at "|" (trimmed, letter case ignored): "C"
// creates (flags 1, or 3 with "W"), "R" and "W" together read and write
// (3), "R" alone lets the pad write (1, open for writing), "W" alone lets
// the pad read (2, open for reading). A part that is none of the three (an
// empty one too) raises EArgumentException "wrong hidStreamFlags: ...".
THidFileAccess HidFileAccess(std::u16string_view flags);

// Opens the file in `mode`. A failed open for reading fails; for the other
// modes a file that does not exist is created, while one that exists and
// could not be opened fails with the open's exception and keeps its bytes.
TSmartPointer<TStream> OpenHidFile(TArchive& archive, const std::u16string& name, std::uint8_t mode);

// How a file presented to the pad is written back when the manager lets it
// go (archive/WriteBackStream.h): at a command a failure raises, elsewhere
// it is logged as "ERROR: writing back \"<name>\" failed: <cause>". Written
// back at a command, the zips opened on the item of `archive` (the
// context's, alive while any command runs) read it again before their next
// use (NoteItemWritten): the stream may have stayed open across calls
// that used them.
THidStreamWriteBack FileWriteBack(std::u16string name, TArchive* archive = nullptr);

// The pad's HID stream manager; raises "the pad has no HID stream manager".
THidStreamManager& PadHidStreamManager(const TPadCom& pad);

} // namespace kestrun::pad
