/*
 * Run-length codes single values of 1, 2 or 4 bytes through a stream writer and reads them back
 * one at a time. The encoder gathers equal values in Add and writes them in Flush, as indicator,
 * count and value or as plain chunks. The decoder's Get undoes this, keeping the rest of a run
 * between calls. Both sides must agree on chunk size, indicator and bypass; in bypass mode values
 * pass through uncoded.
 */
#include "image/RleTools.h"

#include "base/Exceptions.h"
#include "base/Text.h"

namespace kestrun::RleTools {
namespace {

// Runs in the constructors' initialisers, so a bad size raises before a header is written.
std::uint8_t CheckChunkSize(std::uint32_t chunkSize)
{
    if (chunkSize != 1 && chunkSize != 2 && chunkSize != 4) {
        throw Exception(u"chunkSize is unknown: " + UIntToStr(chunkSize));
    }
    return static_cast<std::uint8_t>(chunkSize);
}

// Largest count that fits in one chunk: 255 for size 1, 65535 for size 2. Size 4 is separate
// because shifting a 32-bit value by 32 is undefined.
std::uint32_t MaxRun(std::uint8_t chunkSize)
{
    return chunkSize == 4 ? 0xFFFFFFFFu : (std::uint32_t{1} << (8 * chunkSize)) - 1;
}

} // namespace

TRleEncoder::TRleEncoder(TSmartPointer<TQelStreamWriter> writer, std::uint8_t chunkSize, std::uint32_t rleIndicator,
                         bool bypass, bool writeHeader)
    : m_writer(std::move(writer)), m_chunkSize(CheckChunkSize(chunkSize)), m_rleIndicator(rleIndicator),
      m_maxChunkValue(MaxRun(chunkSize)), m_bypass(bypass)
{
    if (writeHeader) {
        m_writer->WriteU8(bypass ? 0 : m_chunkSize);
        if (!bypass) WriteChunk(m_rleIndicator);
    }
}

void TRleEncoder::WriteChunk(std::uint32_t value)
{
    switch (m_chunkSize) {
    case 1:
        m_writer->WriteU8(static_cast<std::uint8_t>(value));
        break;
    case 2:
        m_writer->WriteU16(static_cast<std::uint16_t>(value));
        break;
    default:
        m_writer->WriteU32(value);
        break;
    }
}

void TRleEncoder::Add(std::uint32_t value)
{
    if (m_bypass) {
        WriteChunk(value);
        return;
    }
    if (m_occurence == 0) {
        m_currentValue = value;
        m_occurence = 1;
    } else if (value != m_currentValue) {
        Flush();
        m_currentValue = value;
        m_occurence = 1;
    } else if (++m_occurence == m_maxChunkValue) {
        // The count must fit in one chunk, so with size 1 the 255th equal value closes the run and
        // the next one starts afresh.
        Flush();
    }
}

void TRleEncoder::Flush()
{
    if (m_occurence == 0) return;
    // With indicator 0xA5, four 7s become 0xA5, 4, 7 while three stay plain. A lone 0xA5 becomes
    // 0xA5, 1, 0xA5, or the decoder would take it for the start of a triple.
    if (m_occurence > 3 || m_currentValue == m_rleIndicator) {
        WriteChunk(m_rleIndicator);
        WriteChunk(m_occurence);
        WriteChunk(m_currentValue);
    } else {
        for (std::uint32_t i = 0; i < m_occurence; ++i)
            WriteChunk(m_currentValue);
    }
    m_occurence = 0;
}

TRleDecoder::TRleDecoder(TSmartPointer<TQelStreamReader> reader, std::uint8_t chunkSize, std::uint32_t rleIndicator,
                         bool bypass)
    : m_reader(std::move(reader)), m_chunkSize(CheckChunkSize(chunkSize)), m_rleIndicator(rleIndicator),
      m_bypass(bypass)
{
}

TSmartPointer<TRleDecoder> TRleDecoder::CreateFromStream(const TSmartPointer<TQelStreamReader>& reader)
{
    // The size byte comes first because it decides how wide the indicator after it is.
    const std::uint8_t chunkSize = CheckChunkSize(reader->ReadU8());
    std::uint32_t indicator = 0;
    switch (chunkSize) {
    case 1:
        indicator = reader->ReadU8();
        break;
    case 2:
        indicator = reader->ReadU16();
        break;
    default:
        indicator = reader->ReadU32();
        break;
    }
    return MakeSmart<TRleDecoder>(reader, chunkSize, indicator, false);
}

std::uint32_t TRleDecoder::ReadChunk()
{
    switch (m_chunkSize) {
    case 1:
        return m_reader->ReadU8();
    case 2:
        return m_reader->ReadU16();
    default:
        return m_reader->ReadU32();
    }
}

std::uint32_t TRleDecoder::Get()
{
    if (m_bypass) return ReadChunk();
    if (m_occurence > 0) {
        --m_occurence;
        return m_currentValue;
    }
    // Loops only to skip triples with count 0, which are consumed whole but yield no value.
    for (;;) {
        const std::uint32_t chunk = ReadChunk();
        if (chunk != m_rleIndicator) return chunk;
        const std::uint32_t count = ReadChunk();
        m_currentValue = ReadChunk();
        if (count > 0) {
            // One value is returned right away, so a count of 5 leaves 4 for later calls.
            m_occurence = count - 1;
            return m_currentValue;
        }
    }
}

} // namespace kestrun::RleTools
