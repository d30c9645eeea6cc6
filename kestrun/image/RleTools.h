#pragma once
// The chunk run-length coder of the legacy pad image format: values of 1, 2
// or 4 bytes pass one at a time, little-endian. A run is stored as the triple
// indicator, count, value (each one chunk wide) when it is longer than three
// values or its value equals the indicator; otherwise the values are stored
// as they are. An optional header (chunk size, or 0 for bypass, then the
// indicator) may precede the data; the legacy format never has it.

#include "base/QelStream.h"
#include "base/SmartPointer.h"

#include <cstdint>

namespace kestrun::RleTools {

class TRleEncoder {
public:
    // A chunk size other than 1, 2 or 4 raises "chunkSize is unknown: <n>".
    // In bypass mode values are written plainly, without runs.
    TRleEncoder(TSmartPointer<TQelStreamWriter> writer, std::uint8_t chunkSize, std::uint32_t rleIndicator, bool bypass,
                bool writeHeader);

    // Adds one value; only its low chunk-size bytes count.
    void Add(std::uint32_t value);
    // Writes the pending run. Must be called once after the last Add.
    void Flush();

private:
    void WriteChunk(std::uint32_t value);

    TSmartPointer<TQelStreamWriter> m_writer;
    std::uint8_t m_chunkSize;
    std::uint32_t m_rleIndicator;
    std::uint32_t m_occurence = 0;
    std::uint32_t m_currentValue = 0;
    std::uint32_t m_maxChunkValue;
    bool m_bypass;
};

class TRleDecoder {
public:
    // The same chunk sizes as the encoder.
    TRleDecoder(TSmartPointer<TQelStreamReader> reader, std::uint8_t chunkSize, std::uint32_t rleIndicator,
                bool bypass);

    // Reads the optional header and makes a decoder from it. A bypass header
    // carries no chunk size and fails like any other unknown size.
    static TSmartPointer<TRleDecoder> CreateFromStream(const TSmartPointer<TQelStreamReader>& reader);

    // The next decoded value. Reading past the data raises "End of stream!".
    // A triple with count 0 stands for no value.
    std::uint32_t Get();

private:
    std::uint32_t ReadChunk();

    TSmartPointer<TQelStreamReader> m_reader;
    std::uint8_t m_chunkSize;
    std::uint32_t m_rleIndicator;
    std::uint32_t m_occurence = 0;
    std::uint32_t m_currentValue = 0;
    bool m_bypass;
};

} // namespace kestrun::RleTools
