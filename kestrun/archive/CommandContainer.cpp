/*
 * Builds, chains and reads back command containers: a header of at least 48 bytes with its own
 * checksum, then a payload. The Build functions mostly size a TContainerBuilder, set fields at
 * fixed offsets, append the payload and call Finish, which seals the header and hands out the
 * stream at position 0. CombineContainers links finished containers by their offsets from the
 * start of the joined stream, and the dump functions walk such streams with checked bounds.
 * Sources are read from their start, so they must allow seeking, and lengths that do not fit their
 * 32-bit field raise an exception.
 */
#include "archive/CommandContainer.h"

#include "base/ByteTools.h"
#include "base/Exceptions.h"
#include "base/Text.h"
#include "crypto/HashStream.h"
#include "crypto/PadCryptoStream.h"

#include <algorithm>
#include <climits>

namespace kestrun::cc {

namespace {

constexpr std::size_t kCheckSumOffset = pad_protocol::container_file::kCheckSumOffset;
constexpr std::size_t kCheckSumSize = pad_protocol::container_file::kCheckSumSize;
constexpr std::size_t kCopyChunk = 1 << 16;

// Low byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01. The caller must
// have made sure of four bytes of room.
void PutU32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Each byte is widened before its shift; a byte of 0x80 or more moved by 24 would not fit a signed
// int.
std::uint32_t GetU32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint16_t GetU16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// A payload length as its u32 field; longer data cannot be described.
std::uint32_t Length32(std::int64_t size, const char16_t* what)
{
    // A negative size is refused too, since the cast would turn it into a huge length. UINT32_MAX
    // itself still fits.
    if (size < 0 || size > static_cast<std::int64_t>(UINT32_MAX))
        throw Exception(std::u16string(what) + u" of " + IntToStr(size) + u" bytes does not fit a command container");
    return static_cast<std::uint32_t>(size);
}

// The whole stream from its start: its size, the position set to 0.
std::uint32_t Rewind(TStream& stream, const char16_t* what)
{
    // The position stays at 0, so a following Append copies the whole stream.
    stream.SetPosition(0);
    return Length32(stream.Size(), what);
}

// The text in the 8-bit code page, at most `limit` bytes (no limit for 0).
std::string AnsiBytes(const std::u16string& text, std::size_t limit = 0)
{
    std::string bytes = Utf16ToAnsi(text);
    // The cut is made after the conversion, so the limit counts bytes of the header field and not
    // UTF-16 units. A shorter text is not padded here; the rest of the field stays zero from the
    // builder.
    if (limit != 0 && bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

// Reads up to `count` bytes from the stream's start.
std::vector<std::uint8_t> ReadUpTo(TStream& stream, std::size_t count)
{
    stream.SetPosition(0);
    std::vector<std::uint8_t> bytes(count);
    std::size_t got = 0;
    while (got < count) {
        // One Read may deliver less than asked, so the loop goes on until the count is reached or
        // nothing more comes.
        const std::int64_t n = stream.Read(bytes.data() + got, static_cast<std::int64_t>(count - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A short source gives a shorter vector and no error; the caller decides whether that is a
    // failure or is to be padded.
    bytes.resize(got);
    return bytes;
}

// The default argument is evaluated at the call, so the log entry carries the place that called
// LogValue and not this line. An empty logger is skipped.
void LogValue(const TLoggerPtr& log, const char16_t* label, std::int64_t value,
              const TSourceLocation& location = TSourceLocation::current())
{
    if (log) log->PrintLn(label + IntToStr(value), location);
}

// Needs the full default header in memory, which ReadCheckedHeader guarantees for its callers.
TDefaultHeader ParseDefaultHeader(const std::uint8_t* bytes)
{
    TDefaultHeader header;
    header.commandId = GetU32(bytes);
    header.nextHeader = GetU32(bytes + 4);
    header.size = GetU16(bytes + 8);
    header.version = GetU32(bytes + 12);
    std::copy_n(bytes + kCheckSumOffset, kCheckSumSize, header.checkSum.begin());
    return header;
}

std::u16string At(std::int64_t offset)
{
    return u"command container at offset " + IntToStr(offset) + u": ";
}

// Reads the header of the container at `offset` after checking that its
// default header and its Size fit the stream.
std::vector<std::uint8_t> ReadCheckedHeader(TStream& stream, std::int64_t offset, std::int64_t streamSize)
{
    // An offset past the end makes this negative, which the next test refuses as well.
    const std::int64_t left = streamSize - offset;
    if (left < static_cast<std::int64_t>(kDefaultHeaderSize))
        throw Exception(At(offset) + u"only " + IntToStr(left) + u" bytes left, a header needs 48");
    std::vector<std::uint8_t> header(kDefaultHeaderSize);
    stream.SetPosition(offset);
    stream.ReadBuffer(header.data(), kDefaultHeaderSize);
    // The size is read from the first 48 bytes before the rest is fetched. As a 16-bit value it
    // limits a header to 65535 bytes.
    const std::uint16_t size = GetU16(header.data() + 8);
    if (size < kDefaultHeaderSize) throw Exception(At(offset) + u"header size " + IntToStr(size) + u" is below 48");
    if (size > left)
        throw Exception(At(offset) + u"header size " + IntToStr(size) + u" runs past the " + IntToStr(left) +
                        u" bytes left");
    // Growing keeps the 48 bytes already read, and the next read adds the rest behind them. The
    // stream then stands at the first payload byte, which RewriteContainerHeader relies on.
    header.resize(size);
    if (size > kDefaultHeaderSize) stream.ReadBuffer(header.data() + kDefaultHeaderSize, size - kDefaultHeaderSize);
    return header;
}

} // namespace

// Hashes a copy whose checksum field is zero, so the result is the same before and after the sum
// is stored. That lets DumpContainer recompute it from a finished header.
std::array<std::uint8_t, 32> HeaderCheckSum(const std::vector<std::uint8_t>& header)
{
    std::vector<std::uint8_t> zeroed(header);
    // A header that ends inside the checksum field is cleared only up to its end.
    if (zeroed.size() >= kCheckSumOffset)
        std::fill_n(zeroed.begin() + kCheckSumOffset, std::min(kCheckSumSize, zeroed.size() - kCheckSumOffset), 0);
    return Sha256(zeroed);
}

// ---- TContainerBuilder ----

TContainerBuilder::TContainerBuilder(std::uint32_t commandId, std::uint16_t headerSize)
    : m_header(headerSize, 0), m_out(MakeSmart<TMemoryStream>())
{
    // The next field at offset 4 is left at zero, which marks the end of a chain until
    // CombineContainers sets it.
    U32(0, commandId);
    U16(8, headerSize);
    U32(12, 1);
    // Keeps room for the header, so payload appended from here on starts at headerSize. Finish
    // fills the gap.
    m_out->SetSize(headerSize);
    m_out->SetPosition(headerSize);
}

void TContainerBuilder::U8(std::size_t offset, std::uint8_t value)
{
    m_header.at(offset) = value;
}

void TContainerBuilder::U16(std::size_t offset, std::uint16_t value)
{
    // The higher offset is written first, with the range check of at(), so the unchecked write
    // below can not leave the header.
    m_header.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
    m_header[offset] = static_cast<std::uint8_t>(value);
}

void TContainerBuilder::U32(std::size_t offset, std::uint32_t value)
{
    (void)m_header.at(offset + 3);
    // PutU32 checks nothing itself; the access above has proved the last of the four bytes, so a
    // bad offset raises before anything is changed.
    PutU32(m_header.data() + offset, value);
}

void TContainerBuilder::Bytes(std::size_t offset, const std::uint8_t* bytes, std::size_t count)
{
    // With no bytes there is no last byte to check, and offset + count - 1 would wrap around for
    // offset 0.
    if (count == 0) return;
    (void)m_header.at(offset + count - 1);
    std::copy_n(bytes, count, m_header.begin() + static_cast<std::ptrdiff_t>(offset));
}

void TContainerBuilder::Bytes(std::size_t offset, const std::vector<std::uint8_t>& bytes)
{
    Bytes(offset, bytes.data(), bytes.size());
}

// Writes at the current position of the output, so the order of the calls is the order of the
// payload.
void TContainerBuilder::Append(const void* bytes, std::size_t count)
{
    m_out->WriteBuffer(bytes, static_cast<std::int64_t>(count));
}

// Copies from the source's current position in pieces of at most 64 KiB, so a large payload is
// never held twice in full. The optional hash sees exactly the bytes written, in the same order.
void TContainerBuilder::Append(TStream& source, std::int64_t count, TStream* hash)
{
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyChunk)));
    while (count > 0) {
        const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(chunk.size()));
        // A source that ends early raises here instead of giving a short payload;
        // BuildSignatureKeyPair turns that EReadError into its own text.
        source.ReadBuffer(chunk.data(), n);
        m_out->WriteBuffer(chunk.data(), n);
        if (hash) hash->WriteBuffer(chunk.data(), n);
        count -= n;
    }
}

// Must be the last step: the header lives apart from the output until now, so fields may be set
// before or after the payload, but a field set after this call does not reach the stream.
TStreamPtr TContainerBuilder::Finish()
{
    const auto sum = HeaderCheckSum(m_header);
    std::copy(sum.begin(), sum.end(), m_header.begin() + kCheckSumOffset);
    m_out->SetPosition(0);
    m_out->WriteBuffer(m_header);
    m_out->SetPosition(0);
    return m_out;
}

// ---- the containers ----

TStreamPtr BuildKeyMapEntry(std::int32_t keyId, TStream& keyData, std::int32_t rightsLength, TStream& rights,
                            bool inverted)
{
    // Zero gets its own text ahead of the general range check below.
    if (rightsLength == 0) throw Exception(u"the rights must have at least 1 byte!");
    // The length byte holds rightsLength - 1 in seven bits; bit 7 is the
    // inverted flag.
    if (rightsLength < 1 || rightsLength > 128)
        throw Exception(u"the rights length must be 1 to 128, not " + IntToStr(rightsLength));
    const std::uint32_t rightsSize = Rewind(rights, u"rights");
    if (rightsSize != static_cast<std::uint32_t>(rightsLength))
        throw Exception(u"the rights length " + IntToStr(rightsLength) + u" differs from the " + UIntToStr(rightsSize) +
                        u" bytes of the rights");
    const std::uint32_t keySize = Rewind(keyData, u"key data");
    auto out = MakeSmart<TMemoryStream>();
    // This record has no container header and no checksum: four bytes of key id, one length byte,
    // the rights, then the key data.
    std::uint8_t head[5];
    PutU32(head, static_cast<std::uint32_t>(keyId));
    // 16 bytes of rights with the inverted flag give 15 | 0x80 = 0x8F; 128 bytes without it give
    // 0x7F.
    head[4] = static_cast<std::uint8_t>((rightsLength - 1) | (inverted ? 0x80 : 0));
    out->WriteBuffer(head, 5);
    // Both may be one stream: each is read from its start.
    rights.SetPosition(0);
    out->CopyFrom(rights, rightsSize);
    keyData.SetPosition(0);
    if (keySize > 0) out->CopyFrom(keyData, keySize);
    out->SetPosition(0);
    return out;
}

// The container is a bare header without payload. The builder is a temporary, but the returned
// pointer shares its output and keeps it alive.
TStreamPtr BuildResetOpenState()
{
    return TContainerBuilder(CmdResetOpenState, 48).Finish();
}

// The header is 48 + 4 + 4 + 32 + 4 + 32 = 124 bytes: main offset, then size and hash of each
// part. The internal data comes first in the payload and the external data directly behind it, so
// only the two sizes tell them apart.
TStreamPtr BuildExecuteInMemory(std::uint32_t mainOffset, TStream& internal, TStream* external)
{
    TContainerBuilder b(CmdExecuteInMemory, 124);
    b.U32(48, mainOffset);
    const std::uint32_t internalSize = Rewind(internal, u"internal data");
    TSha256HashStream internalHash;
    b.Append(internal, internalSize, &internalHash);
    b.U32(52, internalSize);
    b.Bytes(56, internalHash.GetHash());
    if (external) {
        const std::uint32_t externalSize = Rewind(*external, u"external data");
        b.U32(88, externalSize);
        // Without external data, or with an empty stream, size and hash both stay zero; the hash
        // field does not get the SHA-256 of empty input.
        if (externalSize > 0) {
            TSha256HashStream externalHash;
            b.Append(*external, externalSize, &externalHash);
            b.Bytes(92, externalHash.GetHash());
        }
    }
    return b.Finish();
}

namespace {

// A container whose payload is one whole stream, its length in a u32 field.
TStreamPtr WithPayload(TContainerBuilder& b, std::size_t lengthOffset, TStream& payload, const char16_t* what,
                       const TLoggerPtr& log, const char16_t* label)
{
    // This helper also finishes the container, so callers have to set their other fields first.
    const std::uint32_t size = Rewind(payload, what);
    LogValue(log, label, size);
    b.U32(lengthOffset, size);
    b.Append(payload, size);
    return b.Finish();
}

} // namespace

TStreamPtr BuildUnlockPad(std::uint32_t flags, TStream& subCommand, const TLoggerPtr& log)
{
    TContainerBuilder b(CmdUnlockPad, 56);
    b.U32(48, flags);
    return WithPayload(b, 52, subCommand, u"sub-command", log, u"_commandLength: ");
}

// Takes the low byte of each UTF-16 unit without a code page, unlike the file names: U+0141 is
// stored as 0x41. Units after the 32nd are dropped, and a shorter key leaves zeros up to the
// header's end at 80.
TStreamPtr BuildUpdateAdminKey(const std::u16string& adminKey)
{
    TContainerBuilder b(CmdUpdateAdminKey, 80);
    const std::size_t n = std::min<std::size_t>(adminKey.size(), 32);
    for (std::size_t i = 0; i < n; ++i)
        b.U8(48 + i, static_cast<std::uint8_t>(adminKey[i] & 0xFF));
    return b.Finish();
}

TStreamPtr BuildUpdateConfiguration(TStream& configuration, const TLoggerPtr& log)
{
    TContainerBuilder b(CmdUpdateConfiguration, 52);
    return WithPayload(b, 48, configuration, u"configuration", log, u"_configurationLength: ");
}

// The payload is the name followed directly by the content, with no terminator; the two lengths at
// 52 and 56 mark the border. "a.txt" with 10 bytes of content gives lengths 5 and 10 and a payload
// of 15 bytes.
TStreamPtr BuildFileWrite(const std::u16string& fileName, TStream& content, const TLoggerPtr& log)
{
    TContainerBuilder b(CmdUpdateFileSystem, 60);
    b.U32(48, FsWrite);
    const std::string name = AnsiBytes(fileName);
    b.U32(52, Length32(static_cast<std::int64_t>(name.size()), u"file name"));
    const std::uint32_t size = Rewind(content, u"file content");
    LogValue(log, u"_fileSize: ", size);
    b.U32(56, size);
    b.Append(name.data(), name.size());
    b.Append(content, size);
    return b.Finish();
}

// The name is the whole payload, so the header ends after its length, four bytes earlier than for
// a write.
TStreamPtr BuildFileDelete(const std::u16string& fileName)
{
    TContainerBuilder b(CmdUpdateFileSystem, 56);
    b.U32(48, FsDelete);
    const std::string name = AnsiBytes(fileName);
    b.U32(52, Length32(static_cast<std::int64_t>(name.size()), u"file name"));
    b.Append(name.data(), name.size());
    return b.Finish();
}

// The header has room for the source's length only, so the destination's length travels in the
// payload between the names. Copying "ab" to "cde" gives 2 + 4 + 3 = 9 payload bytes.
TStreamPtr BuildFileCopy(const std::u16string& source, const std::u16string& destination)
{
    TContainerBuilder b(CmdUpdateFileSystem, 56);
    b.U32(48, FsCopy);
    const std::string from = AnsiBytes(source);
    const std::string to = AnsiBytes(destination);
    b.U32(52, Length32(static_cast<std::int64_t>(from.size()), u"file name"));
    b.Append(from.data(), from.size());
    std::uint8_t length[4];
    PutU32(length, Length32(static_cast<std::int64_t>(to.size()), u"file name"));
    b.Append(length, 4);
    b.Append(to.data(), to.size());
    return b.Finish();
}

TStreamPtr BuildFileFormat()
{
    TContainerBuilder b(CmdUpdateFileSystem, 52);
    b.U32(48, FsFormat);
    return b.Finish();
}

TStreamPtr BuildReplaceResource(TStream& resource, const TLoggerPtr& log)
{
    TContainerBuilder b(CmdReplaceResource, 52);
    return WithPayload(b, 48, resource, u"resource", log, u"_resourceSize: ");
}

// The key sits in the header itself, 48 + 512 = 560 bytes, and there is no payload. Bytes past the
// 512th are ignored, a shorter key is refused.
TStreamPtr BuildNotaryPublicKey(TStream& key)
{
    TContainerBuilder b(CmdUpdateNotaryPublicKey, 560);
    const auto bytes = ReadUpTo(key, kNotaryPublicKeySize);
    if (bytes.size() < kNotaryPublicKeySize) throw Exception(u"could not read 512 byte PublicNotaryKey");
    b.Bytes(48, bytes);
    return b.Finish();
}

// Holds up to 200 bytes inside the header. Shorter information is accepted and leaves zeros behind
// it, longer information is cut.
TStreamPtr BuildNotaryInformation(TStream& information, const TLoggerPtr& log)
{
    TContainerBuilder b(CmdUpdateNotaryInformation, 248);
    const auto bytes = ReadUpTo(information, 200);
    LogValue(log, u"notary information size: ", static_cast<std::int64_t>(bytes.size()));
    b.Bytes(48, bytes);
    return b.Finish();
}

// The payload is the private key, a 4-byte certificate length and the certificate. The hash must
// take the same three parts in the same order, since its result describes the payload as a whole.
TStreamPtr BuildSignatureKeyPair(TStream& privateKey, TStream& certificate, const TLoggerPtr& log)
{
    TContainerBuilder b(CmdUpdateSignatureKeyPair, 84);
    const auto key = ReadUpTo(privateKey, kPrivateKeySize);
    if (key.size() < kPrivateKeySize) throw Exception(u"could not read 1412 byte _privateKey");
    const std::uint32_t certificateSize = Rewind(certificate, u"certificate");
    LogValue(log, u"_certificateLength: ", certificateSize);
    // The sum is formed in 64 bits, so a certificate close to the 32-bit limit raises instead of
    // wrapping. With the 1412-byte key, a certificate of 1000 bytes gives 2416.
    const std::uint32_t payloadSize =
        Length32(static_cast<std::int64_t>(certificateSize) + kPrivateKeySize + 4, u"key pair");
    TSha256HashStream hash;
    b.Append(key.data(), key.size());
    hash.WriteBuffer(key.data(), static_cast<std::int64_t>(key.size()));
    std::uint8_t length[4];
    PutU32(length, certificateSize);
    b.Append(length, 4);
    hash.WriteBuffer(length, 4);
    // Size() was taken before reading, so a certificate stream that delivers less than it
    // announced is reported here with its expected length.
    try {
        b.Append(certificate, certificateSize, &hash);
    } catch (const EReadError&) {
        throw Exception(u"could not read " + UIntToStr(certificateSize) + u" byte _certificate");
    }
    b.U32(48, payloadSize);
    b.Bytes(52, hash.GetHash());
    return b.Finish();
}

TStreamPtr BuildZaltrom(TStream& identityData, const TLoggerPtr& log)
{
    TContainerBuilder b(CmdUpdateZaltrom, 84);
    const std::uint32_t size = Rewind(identityData, u"identity data");
    LogValue(log, u"_zaltromLength: ", size);
    TSha256HashStream hash;
    b.Append(identityData, size, &hash);
    b.U32(48, size);
    b.Bytes(52, hash.GetHash());
    return b.Finish();
}

// Brings the key to its fixed length: a shorter one is filled up with 0xFF, a longer one is cut.
std::vector<std::uint8_t> DecryptKeyBytes(TStream& key)
{
    std::vector<std::uint8_t> bytes(kDecryptKeySize, 0xFF);
    const auto read = ReadUpTo(key, kDecryptKeySize);
    std::copy(read.begin(), read.end(), bytes.begin());
    return bytes;
}

TStreamPtr BuildDecryptUpdateCommands(std::uint32_t keyId, TStream& key, std::uint32_t flags, TStream& subCommand,
                                      const TLoggerPtr& log)
{
    const auto keyBytes = DecryptKeyBytes(key);
    if (log) LogHexDump(log, keyBytes);
    TContainerBuilder b(CmdDecryptUpdateCommands, kDecryptHeaderSize);
    const std::uint32_t size = Rewind(subCommand, u"sub-command");
    LogValue(log, u"_commandLength: ", size);
    LogValue(log, u"SizeOf(TDecryptCommandHeader): ", kDecryptHeaderSize);
    b.U32(48, keyId);
    b.U32(52, flags);
    // This is the length of the plain sub-command, taken before encryption.
    b.U32(56, size);
    {
        // Encrypts straight into the builder's output, which stands just behind the header. The
        // stream is closed and gone before Finish moves the output's position back to 0.
        TPadCryptoStream crypt(b.Output(), keyBytes, kDecryptKeySize, true);
        std::vector<std::uint8_t> chunk(std::min<std::size_t>(size, kCopyChunk));
        for (std::int64_t left = size; left > 0;) {
            const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size()));
            subCommand.ReadBuffer(chunk.data(), n);
            crypt.WriteBuffer(chunk.data(), n);
            left -= n;
        }
        crypt.Close();
    }
    return b.Finish();
}

// The length at 88 belongs to the sub-command that follows the header. The two texts have fixed
// fields, and whatever they do not fill stays zero.
TStreamPtr BuildCheckPadType(const TPadType& type, TStream& subCommand, const TLoggerPtr& log)
{
    TContainerBuilder b(CmdCheckPadType, 92);
    b.U16(48, type.vid);
    b.U16(50, type.pid);
    // Eleven bytes at most in the twelve from 52 to 63, so at least one zero follows the serial
    // before the next field.
    const std::string serial = AnsiBytes(type.serial, 11);
    b.Bytes(52, reinterpret_cast<const std::uint8_t*>(serial.data()), serial.size());
    b.U32(64, type.major);
    b.U32(68, type.minor);
    b.U32(72, type.patch);
    b.U32(76, type.revision);
    // Three bytes at most from 80, so the bytes from 83 up to the length at 88 stay zero.
    const std::string manufacturer = AnsiBytes(type.manufacturer, 3);
    b.Bytes(80, reinterpret_cast<const std::uint8_t*>(manufacturer.data()), manufacturer.size());
    return WithPayload(b, 88, subCommand, u"sub-command", log, u"_commandLength: ");
}

TStreamPtr BuildGetFreshnessToken(const std::u16string& targetFileName, const TLoggerPtr& log)
{
    TContainerBuilder b(CmdGetFreshnessToken, 64);
    if (log) log->PrintLn(u"_targetFileName: " + targetFileName);
    // A name of 16 bytes or more fills the field up to the header's end, so no zero byte ends it;
    // a shorter one is followed by zeros.
    const std::string name = AnsiBytes(targetFileName, 16);
    b.Bytes(48, reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    return b.Finish();
}

TStreamPtr BuildExecuteFresh(TStream& token, std::uint32_t minimumFreshnessTime, TStream& subCommand,
                             const TLoggerPtr& log)
{
    TContainerBuilder b(CmdExecuteFresh, 76);
    // A token shorter than 16 bytes is accepted and leaves the rest of its field zero; a longer
    // one is cut.
    b.Bytes(48, ReadUpTo(token, 16));
    b.U32(64, minimumFreshnessTime);
    return WithPayload(b, 72, subCommand, u"sub-command", log, u"_commandLength: ");
}

TStreamPtr BuildUpdateClock(std::uint8_t second, std::uint8_t minute, std::uint8_t hour, std::uint8_t dayOfWeek,
                            std::uint8_t day, std::uint8_t month, std::uint32_t year)
{
    // The year byte counts from 2000.
    if (year < 2000 || year > 2255) throw Exception(u"the clock's year must be 2000 to 2255, not " + UIntToStr(year));
    TContainerBuilder b(CmdUpdateClock, 55);
    // Seven single bytes in this order end the header at 55. The year 2024 is stored as 24 and
    // 2255 as 255, the most the byte can hold.
    const std::uint8_t fields[] = {second, minute, hour, dayOfWeek, day, month, static_cast<std::uint8_t>(year - 2000)};
    b.Bytes(48, fields, sizeof fields);
    return b.Finish();
}

// ---- chains and dumps ----

TStreamPtr RewriteContainerHeader(TStream& source, std::uint32_t next)
{
    const std::int64_t sourceSize = source.Size();
    std::vector<std::uint8_t> header = ReadCheckedHeader(source, 0, sourceSize);
    // The checksum covers the next field as well, so it has to be computed again after this
    // change.
    PutU32(header.data() + 4, next);
    const auto sum = HeaderCheckSum(header);
    std::copy(sum.begin(), sum.end(), header.begin() + kCheckSumOffset);
    auto out = MakeSmart<TMemoryStream>();
    out->WriteBuffer(header);
    // The source already stands behind its header, so the payload is copied from there unchanged.
    const std::int64_t rest = sourceSize - static_cast<std::int64_t>(header.size());
    if (rest > 0) out->CopyFrom(source, rest);
    out->SetPosition(0);
    return out;
}

// Writes a fresh next offset into a copy of each container, replacing what it held; the sources
// keep their bytes. Sizes of 48, 100 and 60 give next values of 48, 148 and 0. An empty list gives
// an empty stream.
TStreamPtr CombineContainers(const std::vector<TStreamPtr>& containers)
{
    auto out = MakeSmart<TMemoryStream>();
    for (std::size_t i = 0; i < containers.size(); ++i) {
        TStream& source = *containers[i];
        const std::int64_t offset = out->Size();
        std::uint32_t next = 0;
        // The next container starts where this one ends, counted from the start of the joined
        // stream. The last one keeps 0.
        if (i + 1 < containers.size()) next = Length32(offset + source.Size(), u"combined stream");
        const auto rewritten = RewriteContainerHeader(source, next);
        out->SetPosition(offset);
        out->CopyFrom(*rewritten, rewritten->Size());
    }
    out->SetPosition(0);
    return out;
}

// Returns the stored and the recomputed checksum side by side and does not compare them, so a
// header with a wrong sum can still be shown.
TContainerDump DumpContainer(TStream& stream)
{
    const std::int64_t size = stream.Size();
    std::vector<std::uint8_t> header = ReadCheckedHeader(stream, 0, size);
    TContainerDump dump;
    dump.header = ParseDefaultHeader(header.data());
    dump.calculated = HeaderCheckSum(header);
    dump.remainingHeader.assign(header.begin() + kDefaultHeaderSize, header.end());
    // The data begins right behind the header, so for a combined stream it also takes in the
    // containers that follow the first.
    stream.SetPosition(static_cast<std::int64_t>(header.size()));
    dump.data = stream.ReadAll();
    return dump;
}

// Follows the next offsets from position 0 and collects the default headers. An empty stream
// raises, because the first header is required.
std::vector<TDefaultHeader> DumpCombined(TStream& stream)
{
    const std::int64_t size = stream.Size();
    std::vector<TDefaultHeader> headers;
    std::int64_t position = 0;
    for (;;) {
        const std::vector<std::uint8_t> header = ReadCheckedHeader(stream, position, size);
        headers.push_back(ParseDefaultHeader(header.data()));
        const std::uint32_t next = headers.back().nextHeader;
        if (next == 0) break;
        // Only forward: a chain that points back or into its own header
        // would never end.
        const std::int64_t end = position + static_cast<std::int64_t>(header.size());
        // A next equal to the header's end is allowed: that is a container without payload.
        if (next < end)
            throw Exception(At(position) + u"NextHeader " + UIntToStr(next) + u" does not lead past its header (" +
                            IntToStr(end) + u")");
        // The offset must leave 48 bytes for another header: in a stream of 100 bytes it may be at
        // most 52.
        if (next > size - static_cast<std::int64_t>(kDefaultHeaderSize))
            throw Exception(At(position) + u"NextHeader " + UIntToStr(next) + u" leaves no room for a header in the " +
                            IntToStr(size) + u" bytes of the stream");
        position = next;
    }
    return headers;
}

} // namespace kestrun::cc
