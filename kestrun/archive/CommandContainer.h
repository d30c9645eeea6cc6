#pragma once
// Command containers: self-checking records that tell a pad to do one
// administrative job, built on the host and chained into one stream when
// several go together. Every container starts with a 48-byte default header
// (command id, offset of the next container, header size, version 1 and a
// SHA-256 over the header taken while that field is zero); a typed header
// and a payload may follow. All numbers are little-endian.
//
// The builders return a new memory stream at position 0. They work on
// streams only and never talk to a pad. Payloads are copied and hashed in
// one pass, so large payloads cost about one SHA-256 over their bytes.

#include "PadProtocol.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrun::cc {

using TStreamPtr = TSmartPointer<TStream>;

inline constexpr std::uint32_t kDefaultHeaderSize = pad_protocol::container_file::kDefaultHeaderSize;
inline constexpr std::uint32_t kDecryptHeaderSize = 60;
inline constexpr std::uint32_t kNotaryPublicKeySize = 512;
inline constexpr std::uint32_t kPrivateKeySize = 1412;
inline constexpr std::uint32_t kDecryptKeySize = 32;

enum TCommandId : std::uint32_t {
    CmdUpdateNotaryPublicKey = 0x001,
    CmdUpdateNotaryInformation = 0x002,
    CmdUpdateSignatureKeyPair = 0x003,
    CmdUpdateClock = 0x004,
    CmdUpdateZaltrom = 0x006,
    CmdUpdateAdminKey = 0x007,
    CmdUpdateConfiguration = 0x008,
    CmdUpdateFileSystem = 0x009,
    CmdGetFreshnessToken = 0x00A,
    CmdExecuteFresh = 0x00B,
    CmdReplaceResource = 0x00C,
    CmdDecryptUpdateCommands = 0x101,
    CmdCheckPadType = 0x102,
    CmdExecuteInMemory = 0x201,
    CmdUnlockPad = 0x202,
    CmdResetOpenState = 0x203,
};

// Operations of CmdUpdateFileSystem.
enum TFileSystemOperation : std::uint32_t { FsWrite = 0, FsDelete = 1, FsCopy = 2, FsFormat = 3 };

// The default header as stored.
struct TDefaultHeader {
    std::uint32_t commandId = 0;
    std::uint32_t nextHeader = 0;
    std::uint16_t size = 0;
    std::uint32_t version = 0;
    std::array<std::uint8_t, 32> checkSum{};
};

// A container header under construction: zero-filled, with command id, size
// and version set; typed fields go at their offsets from the container's
// start. Payload bytes follow the header in the output stream.
class TContainerBuilder {
public:
    TContainerBuilder(std::uint32_t commandId, std::uint16_t headerSize);

    void U8(std::size_t offset, std::uint8_t value);
    void U16(std::size_t offset, std::uint16_t value);
    void U32(std::size_t offset, std::uint32_t value);
    void Bytes(std::size_t offset, const std::uint8_t* bytes, std::size_t count);
    void Bytes(std::size_t offset, const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t>& Header() { return m_header; }

    // Appends bytes to the payload.
    void Append(const void* bytes, std::size_t count);
    // Appends `count` bytes of `source` from its position, feeding them to
    // `hash` too when given; fewer bytes raise EReadError.
    void Append(TStream& source, std::int64_t count, TStream* hash = nullptr);
    // The payload stream itself, for filters that write into it; the header
    // place stays in front of it.
    TStreamPtr Output() { return m_out; }

    // Stores the checksum over the header, writes the header in front of the
    // payload and answers the container at position 0.
    TStreamPtr Finish();

private:
    std::vector<std::uint8_t> m_header;
    TStreamPtr m_out;
};

// SHA-256 over a header whose CheckSum field (bytes 16 to 47) is taken as
// zero, whatever it holds.
std::array<std::uint8_t, 32> HeaderCheckSum(const std::vector<std::uint8_t>& header);

// ---- the containers ----

// A key map entry (no container): u32 key id, one byte of rightsLength - 1
// with the inverted flag in bit 7, the rights, the key data. The rights
// length must be 1 to 128 and equal the rights' size.
TStreamPtr BuildKeyMapEntry(std::int32_t keyId, TStream& keyData, std::int32_t rightsLength, TStream& rights,
                            bool inverted);
TStreamPtr BuildResetOpenState();
// `external` may be null (no external data).
TStreamPtr BuildExecuteInMemory(std::uint32_t mainOffset, TStream& internal, TStream* external);
TStreamPtr BuildUnlockPad(std::uint32_t flags, TStream& subCommand, const TLoggerPtr& log);
// One byte per character (the low byte of each UTF-16 unit), at most 32.
TStreamPtr BuildUpdateAdminKey(const std::u16string& adminKey);
TStreamPtr BuildUpdateConfiguration(TStream& configuration, const TLoggerPtr& log);
TStreamPtr BuildFileWrite(const std::u16string& fileName, TStream& content, const TLoggerPtr& log);
TStreamPtr BuildFileDelete(const std::u16string& fileName);
TStreamPtr BuildFileCopy(const std::u16string& source, const std::u16string& destination);
TStreamPtr BuildFileFormat();
TStreamPtr BuildReplaceResource(TStream& resource, const TLoggerPtr& log);
TStreamPtr BuildNotaryPublicKey(TStream& key);
TStreamPtr BuildNotaryInformation(TStream& information, const TLoggerPtr& log);
TStreamPtr BuildSignatureKeyPair(TStream& privateKey, TStream& certificate, const TLoggerPtr& log);
TStreamPtr BuildZaltrom(TStream& identityData, const TLoggerPtr& log);
// The 32 key bytes: 0xFF, overwritten by the first (up to 32) bytes of `key`.
std::vector<std::uint8_t> DecryptKeyBytes(TStream& key);
// The header in plain, the sub-command AES-256 ECB encrypted with the key
// bytes and zero-filled to whole blocks.
TStreamPtr BuildDecryptUpdateCommands(std::uint32_t keyId, TStream& key, std::uint32_t flags, TStream& subCommand,
                                      const TLoggerPtr& log);
struct TPadType {
    std::uint16_t vid = 0, pid = 0;
    std::uint32_t major = 0, minor = 0, patch = 0, revision = 0;
    std::u16string manufacturer, serial;
};
TStreamPtr BuildCheckPadType(const TPadType& type, TStream& subCommand, const TLoggerPtr& log);
TStreamPtr BuildGetFreshnessToken(const std::u16string& targetFileName, const TLoggerPtr& log);
TStreamPtr BuildExecuteFresh(TStream& token, std::uint32_t minimumFreshnessTime, TStream& subCommand,
                             const TLoggerPtr& log);
// Years outside 2000 to 2255 do not fit the year byte and are refused.
TStreamPtr BuildUpdateClock(std::uint8_t second, std::uint8_t minute, std::uint8_t hour, std::uint8_t dayOfWeek,
                            std::uint8_t day, std::uint8_t month, std::uint32_t year);

// ---- chains and dumps ----

// The source container with NextHeader set to `next` and its checksum
// computed anew, followed by the source's bytes after its header.
TStreamPtr RewriteContainerHeader(TStream& source, std::uint32_t next);
// The containers one after the other, each NextHeader pointing at the next
// one's offset, the last one's 0.
TStreamPtr CombineContainers(const std::vector<TStreamPtr>& containers);

struct TContainerDump {
    TDefaultHeader header;
    std::array<std::uint8_t, 32> calculated{};
    std::vector<std::uint8_t> remainingHeader; // bytes 48 to Size - 1
    std::vector<std::uint8_t> data;            // the bytes after the header
    bool CheckSumMatches() const { return header.checkSum == calculated; }
};
// The container at the stream's start. A stream shorter than 48 bytes, a
// Size below 48 or beyond the stream raise Exception.
TContainerDump DumpContainer(TStream& stream);
// The default headers of a chain, from offset 0 along NextHeader. A header
// that does not fit the stream, or a NextHeader that does not lead past the
// current header, raises Exception; checksums are not verified.
std::vector<TDefaultHeader> DumpCombined(TStream& stream);

} // namespace kestrun::cc
