/*
 * Converts pad messages between records and wire bytes. When reading, TSspMessage::Parse has
 * TSspHeader::Parse decode the header and then copies as many payload bytes as it announces. When
 * sending, an initialiser checks the limits and sets up a header and a zeroed payload, the caller
 * fills the payload, and Generate joins the two. The bit layout is left to the pad_protocol::ssp
 * functions. Parsing reports failure by returning true, while building raises Exception; the byte
 * routines at the top do neither and simply clip.
 */
#include "padcom/QelPadComTypes.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include <algorithm>
#include <optional>

namespace kestrun {

// ---------------------------------------------------------------------------
// Byte-array routines

std::uint8_t ReadByteAt(std::span<const std::uint8_t> bytes, std::size_t position)
{
    // A missing byte reads as 0, so a caller that must tell it from a stored 0 has to check the
    // size itself.
    return position < bytes.size() ? bytes[position] : 0;
}

std::uint16_t ReadWordAt(std::span<const std::uint8_t> bytes, std::size_t position)
{
    // Low byte first. Each half is clipped by itself: a word read at the last byte of {1, 2, 3} is
    // 0x0003.
    return static_cast<std::uint16_t>(ReadByteAt(bytes, position) | (ReadByteAt(bytes, position + 1) << 8));
}

void WriteByteAt(std::span<std::uint8_t> bytes, std::size_t position, std::uint8_t value)
{
    if (position < bytes.size()) bytes[position] = value;
}

void WriteWordAt(std::span<std::uint8_t> bytes, std::size_t position, std::uint16_t value)
{
    // Two separate clipped writes, so a word at the last position stores its low byte and loses
    // the high one.
    WriteByteAt(bytes, position, static_cast<std::uint8_t>(value & 0xFF));
    WriteByteAt(bytes, position + 1, static_cast<std::uint8_t>(value >> 8));
}

std::size_t CopyByteRange(std::span<std::uint8_t> destination, std::size_t destinationIndex, std::size_t count,
                          std::span<const std::uint8_t> source, std::size_t sourceIndex)
{
    // Must come before the subtractions below, which are unsigned and would wrap for an index past
    // the end.
    if (sourceIndex >= source.size() || destinationIndex >= destination.size()) return 0;
    // For example, count 10 from index 1 of 3 source bytes to index 2 of 4 destination bytes:
    // min(10, 2, 2) copies 2.
    const std::size_t n = std::min({count, source.size() - sourceIndex, destination.size() - destinationIndex});
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(sourceIndex), n,
                destination.begin() + static_cast<std::ptrdiff_t>(destinationIndex));
    return n;
}

std::size_t CopyByteTail(std::span<std::uint8_t> destination, std::size_t destinationIndex,
                         std::span<const std::uint8_t> source, std::size_t sourceIndex)
{
    if (sourceIndex >= source.size()) return 0;
    return CopyByteRange(destination, destinationIndex, source.size() - sourceIndex, source, sourceIndex);
}

namespace {

// Marked noreturn because it always raises; the value is appended in decimal to the text.
[[noreturn]] void RaiseMessage(const char* text, std::int64_t value)
{
    throw Exception(AsciiToUtf16(text) + IntToStr(value));
}

void CopyIntoBuffer(const std::vector<std::uint8_t>& bytes, std::span<std::uint8_t> buffer, std::size_t index)
{
    // An index equal to the size is refused too, and the check keeps the subtraction below from
    // wrapping.
    if (index >= buffer.size()) throw Exception(u"not enough space in buffer");
    if (buffer.size() - index < bytes.size())
        RaiseMessage("not enough space in buffer needed: ", static_cast<std::int64_t>(bytes.size()));
    // Reached only when all bytes fit, so a failed call leaves the buffer as it was.
    std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace

// ---------------------------------------------------------------------------
// TSspHeader

std::uint32_t TSspHeader::GetHeaderLength() const
{
    // MessageType alone decides, so a cleared header counts as SSP and answers with the SSP
    // length.
    return MessageType == SMT_COMPATIBILITY ? pad_protocol::ssp::kCompatibilityHeaderLength
                                            : pad_protocol::ssp::kSspHeaderLength;
}

std::uint32_t TSspHeader::GetPayloadLength() const
{
    return static_cast<std::uint32_t>(MessageType == SMT_COMPATIBILITY ? CompatibilityHeader.Length : SspHeader.Length);
}

std::uint32_t TSspHeader::GetMessageLength() const
{
    return GetHeaderLength() + GetPayloadLength();
}

void TSspHeader::InitialiseSspMessage(std::int32_t payloadLength, std::int32_t componentId)
{
    *this = TSspHeader{};
    // The reset before this also clears IsValid, so a header that was parsed earlier no longer
    // counts as parsed once it is initialised.
    MessageType = SMT_SSP;
    SspHeader.Length = payloadLength;
    SspHeader.ComponentId = componentId;
}

void TSspHeader::InitialiseCompatibilityMessage(std::int32_t payloadLength,
                                                TSspMessageCompatibilityType compatibilityType)
{
    *this = TSspHeader{};
    MessageType = SMT_COMPATIBILITY;
    CompatibilityHeader.Length = payloadLength;
    CompatibilityHeader.MessageCompatibilityType = compatibilityType;
}

bool TSspHeader::Parse(std::span<const std::uint8_t> data, std::size_t position)
{
    *this = TSspHeader{};
    // The header has just been cleared, so nothing of an earlier parse survives this failure. The
    // check also keeps subspan within its precondition.
    if (position >= data.size()) return true;
    const std::optional<pad_protocol::ssp::Header> header = pad_protocol::ssp::ReadHeader(data.subspan(position));
    if (!header) {
        // An SSP header cut short: its component id is known already.
        MessageType = SMT_SSP;
        SspHeader.ComponentId = data[position] & pad_protocol::ssp::kComponentIdMask;
        return true;
    }
    // The length is already the real one, not the wire's length - 1, and its maximum of 65536 fits
    // the signed field.
    const auto length = static_cast<std::int32_t>(header->payloadLength);
    if (header->compatibility) {
        MessageType = SMT_COMPATIBILITY;
        CompatibilityHeader.MessageCompatibilityType = header->bioData ? SMCT_BIO_DATA : SMCT_DATA;
        CompatibilityHeader.Length = length;
    } else {
        MessageType = SMT_SSP;
        SspHeader.ComponentId = header->component;
        SspHeader.Length = length;
    }
    // Set last, after one of the two sub-headers is filled in; both failure paths leave before it.
    IsValid = true;
    return false;
}

std::vector<std::uint8_t> TSspHeader::Generate() const
{
    // The length field holds length - 1: a length the field cannot carry
    // would wrap into a different message on the wire.
    pad_protocol::ssp::Header header;
    header.compatibility = MessageType == SMT_COMPATIBILITY;
    const std::int32_t length = header.compatibility ? CompatibilityHeader.Length : SspHeader.Length;
    // The test for values below 1 has to come first: cast to size_t, a negative length would turn
    // into a huge positive one. Only the length is checked here; the range of the component id is
    // checked by TSspMessage::InitialiseSspMessage.
    if (length < 1 || !pad_protocol::ssp::LengthFits(header.compatibility, static_cast<std::size_t>(length)))
        RaiseMessage(header.compatibility ? "Payload length can not be expressed in a compatibility header: "
                                          : "Payload length can not be expressed in an SSP header: ",
                     length);
    header.payloadLength = static_cast<std::size_t>(length);
    // Both form-specific fields are handed over whichever form is in use; the unused one has its
    // cleared value when an initialiser or Parse filled the header.
    header.bioData = CompatibilityHeader.MessageCompatibilityType == SMCT_BIO_DATA;
    header.component = static_cast<std::uint8_t>(SspHeader.ComponentId);
    // Sized for the longer form, then cut to the count that WriteHeader returns, 1 byte for the
    // compatibility form.
    std::vector<std::uint8_t> bytes(pad_protocol::ssp::kSspHeaderLength);
    bytes.resize(pad_protocol::ssp::WriteHeader(header, bytes.data()));
    return bytes;
}

void TSspHeader::Generate(std::span<std::uint8_t> buffer, std::size_t index) const
{
    // CopyIntoBuffer checks the index as well, but doing it here first means that a bad index is
    // reported before a bad length.
    if (index >= buffer.size()) throw Exception(u"not enough space in buffer");
    CopyIntoBuffer(Generate(), buffer, index);
}

// ---------------------------------------------------------------------------
// TSspMessage

void TSspMessage::InitialisePayload(std::int32_t payloadLength)
{
    // A negative length gives an empty payload; without the max, the cast would ask for an
    // enormous vector.
    Payload.assign(static_cast<std::size_t>(std::max<std::int32_t>(payloadLength, 0)), 0);
}

std::uint8_t* TSspMessage::InitialiseSspMessage(std::int32_t payloadLength, std::int32_t componentId)
{
    *this = TSspMessage{};
    // The message is cleared before the checks, which is why a refused call leaves it empty. The
    // order of the checks decides which text is raised: length 0 with component id 128 reports the
    // component id.
    if (payloadLength > kSspMaxPayload) RaiseMessage("Maximum message size = 65536 requested: ", payloadLength);
    if (componentId > kSspMaxComponentId) RaiseMessage("Maximum component id = 127 requested: ", componentId);
    if (payloadLength < 1) RaiseMessage("Minimum message size = 1 requested: ", payloadLength);
    if (componentId < 0) RaiseMessage("Minimum component id = 0 requested: ", componentId);
    Header.InitialiseSspMessage(payloadLength, componentId);
    InitialisePayload(payloadLength);
    // Points into the vector, so it is good only until Payload is resized or the message is
    // assigned or initialised again.
    return Payload.data();
}

std::uint8_t* TSspMessage::InitialiseCompatibilityMessage(std::int32_t payloadLength,
                                                          TSspMessageCompatibilityType compatibilityType)
{
    *this = TSspMessage{};
    if (payloadLength > kCompatibilityMaxPayload) RaiseMessage("Maximum message size = 64 requested: ", payloadLength);
    if (payloadLength < 1) RaiseMessage("Minimum message size = 1 requested: ", payloadLength);
    Header.InitialiseCompatibilityMessage(payloadLength, compatibilityType);
    InitialisePayload(payloadLength);
    return Payload.data();
}

bool TSspMessage::IsValid() const
{
    // The size is compared each time because Payload can be changed freely after parsing.
    return Header.IsValid && Payload.size() == Header.GetPayloadLength();
}

bool TSspMessage::Parse(std::span<const std::uint8_t> data, std::size_t position)
{
    *this = TSspMessage{};
    if (Header.Parse(data, position)) return true;
    const std::size_t messageLength = Header.GetMessageLength();
    // Cannot wrap, since a parsed header proves that position is inside data. For 05 01 00 AA the
    // message needs 3 + 2 = 5 bytes and 4 are there, so it fails with the header kept.
    if (data.size() - position < messageLength) return true;
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(position + Header.GetHeaderLength());
    // The bytes are copied, so the message does not depend on data afterwards.
    Payload.assign(first, first + Header.GetPayloadLength());
    return false;
}

std::vector<std::uint8_t> TSspMessage::Generate() const
{
    // The header goes first because it raises on a length outside the limits; only then is the
    // length fit to size the vector below.
    std::vector<std::uint8_t> header = Header.Generate();
    std::vector<std::uint8_t> bytes(Header.GetMessageLength(), 0);
    std::copy(header.begin(), header.end(), bytes.begin());
    // The copy clips at the end of bytes, which cuts a long payload; the zeros from the line that
    // made the vector fill up a short one.
    CopyByteTail(bytes, header.size(), Payload, 0);
    return bytes;
}

void TSspMessage::Generate(std::span<std::uint8_t> buffer, std::size_t index) const
{
    if (index >= buffer.size()) throw Exception(u"not enough space in buffer");
    CopyIntoBuffer(Generate(), buffer, index);
}

} // namespace kestrun
