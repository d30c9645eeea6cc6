#pragma once
// The firmware creator's memory image of the pad's flash, filled from Intel
// HEX files. The image keeps its content from one load to the next: a second
// file writes over the first only where their addresses meet. The extended
// address does not carry over: each load starts at address base 0.

#include "base/Logger.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

class TFlashImage {
public:
    static constexpr std::uint32_t kSize = 0x80000;

    TFlashImage();

    // Reads the HEX file from the host's file system line by line. Returns 0
    // when all lines up to its end-of-file record (or its end) were taken,
    // 1 after a line that could not be taken (logged; the records before it
    // stay in the image). A missing file raises EFOpenError; a field that is
    // no hex number raises EConvertError.
    int LoadHexFile(const std::u16string& fileName, TLogger& log);
    // The same over the file's text.
    int LoadHex(std::string_view text, TLogger& log);

    enum class TLineResult { Taken, EndOfFile, Failed };
    // One record, line `lineNumber` of its file (counted from 1). Type 0
    // (data) writes its bytes at base + address, type 4 (extended linear
    // address) sets the base, type 1 ends the file, types 3 and 5 (start
    // addresses) are skipped. An empty or short line, a missing or wrong
    // checksum (logged with the line number), a record whose bytes fall
    // outside the image and an unknown type fail and write nothing; the
    // reason is logged.
    TLineResult ParseHexLine(std::string_view line, std::size_t lineNumber, TLogger& log);

    // The kSize bytes of the image (zeros where nothing was loaded).
    const std::vector<std::uint8_t>& FirmwareBuffer() const;
    std::uint32_t FlashBaseAddress() const { return m_FlashBaseAddress; }

private:
    // Empty until the first data record: the image is made when it is
    // written, not with every start of the library.
    std::vector<std::uint8_t> m_FirmwareBuffer;
    std::uint32_t m_FlashBaseAddress = 0;
};

} // namespace kestrun
