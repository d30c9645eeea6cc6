#include "image/RleCoder.h"

#include "base/Exceptions.h"
#include "base/Stream.h"
#include "base/Text.h"

#include <algorithm>
#include <cstring>

namespace kestrun::RleCoder {
namespace {

constexpr std::size_t kOutPortion = 65536;
// The most bytes one run adds to the encoder's output: three items of up to
// four bytes.
constexpr std::size_t kRunRoom = 12;

std::uint32_t WidthInBytes(std::uint32_t bits, const char16_t* what)
{
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        throw EArgumentException(std::u16string(u"RLE ") + what + u" must be 8, 16, 24 or 32 bits: " + UIntToStr(bits));
    }
    return bits / 8;
}

std::uint32_t UnitValue(const std::uint8_t* p, std::uint32_t bytes)
{
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < bytes; ++i)
        value |= std::uint32_t{p[i]} << (8 * i);
    return value;
}

} // namespace

// --- encoder ----------------------------------------------------------------

TRleEncoder::TRleEncoder(TSmartPointer<TStream> destination, std::uint32_t dataSizeBits, std::uint32_t counterSizeBits,
                         std::uint32_t rleIndicator)
    : m_destination(std::move(destination)), m_dataBytes(WidthInBytes(dataSizeBits, u"data size")),
      m_counterBytes(WidthInBytes(counterSizeBits, u"counter size")), m_rleIndicator(rleIndicator),
      m_maxOccurence((std::uint64_t{1} << counterSizeBits) - 1), m_out(kOutPortion + kRunRoom)
{
}

TRleEncoder::~TRleEncoder()
{
    try {
        m_partialCount = 0;
        Flush();
    } catch (...) {
        // A destructor must not throw; Flush reports to callers who ask.
    }
}

void TRleEncoder::PutItem(std::uint32_t value, std::uint32_t bytes)
{
    std::uint8_t* out = m_out.data() + m_used;
    for (std::uint32_t i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    m_used += bytes;
}

void TRleEncoder::FlushRun()
{
    if (m_occurence == 0) return;
    if (m_occurence > 3 || m_currentValue == m_rleIndicator) {
        PutItem(m_rleIndicator, m_dataBytes);
        PutItem(static_cast<std::uint32_t>(m_occurence), m_counterBytes);
        PutItem(m_currentValue, m_dataBytes);
    } else {
        for (std::uint64_t i = 0; i < m_occurence; ++i)
            PutItem(m_currentValue, m_dataBytes);
    }
    m_occurence = 0;
    if (m_used >= kOutPortion) Drain();
}

void TRleEncoder::AddUnit(std::uint32_t value)
{
    // The current value starts as 0, so leading zeros count from the start.
    if (value != m_currentValue) {
        FlushRun();
        m_currentValue = value;
    }
    if (++m_occurence == m_maxOccurence) FlushRun();
}

// AddUnit over whole units of N bytes, the width known at compile time. A
// run of at most three units whose value is not the indicator, the usual
// case in photos, is written here directly as its plain units.
template <std::uint32_t N>
void TRleEncoder::AddUnits(const std::uint8_t* p, std::size_t units)
{
    const auto unitAt = [](const std::uint8_t* q) {
        std::uint32_t value = q[0];
        if constexpr (N > 1) value |= std::uint32_t{q[1]} << 8;
        if constexpr (N > 2) value |= std::uint32_t{q[2]} << 16;
        if constexpr (N > 3) value |= std::uint32_t{q[3]} << 24;
        return value;
    };
    for (; units > 0; --units, p += N) {
        if (m_occurence > 0 && m_occurence <= 3 && m_currentValue != m_rleIndicator) {
            // Photos are mostly short runs (up to three units) of values
            // other than the indicator, each written as its plain units once
            // the next value comes. Such runs are looked for ahead and all of
            // them but the last, which may still grow, copied at once: the
            // current run's units first, then the input up to the last run,
            // which becomes the current one.
            const std::size_t room = (m_out.size() - m_used) / N;
            const std::size_t occurence = static_cast<std::size_t>(m_occurence);
            const std::size_t limit = room > occurence ? std::min(units, room - occurence) : 0;
            std::uint32_t last = m_currentValue;
            std::size_t length = occurence;
            std::size_t k = 0;
            for (; k < limit; ++k) {
                const std::uint32_t value = unitAt(p + k * N);
                if (value == m_rleIndicator) break;
                if (value == last) {
                    if (length == 3) break;
                    ++length;
                } else {
                    last = value;
                    length = 1;
                }
            }
            if (k >= length) {
                // The last run began in the input: the current run is done.
                std::uint8_t* out = m_out.data() + m_used;
                for (std::size_t r = 0; r < occurence; ++r, out += N) {
                    for (std::uint32_t i = 0; i < N; ++i)
                        out[i] = static_cast<std::uint8_t>(m_currentValue >> (8 * i));
                }
                std::memcpy(out, p, (k - length) * N);
                m_used += (occurence + k - length) * N;
                m_currentValue = last;
            }
            m_occurence = length;
            p += k * N;
            units -= k;
            if (m_used >= kOutPortion) Drain();
            if (units == 0) break;
        }
        const std::uint32_t value = unitAt(p);
        if (value == m_currentValue) {
            if (++m_occurence == m_maxOccurence) FlushRun();
            continue;
        }
        if (m_occurence > 3 || m_currentValue == m_rleIndicator) {
            FlushRun();
        } else if (m_occurence > 0) {
            std::uint8_t* out = m_out.data() + m_used;
            for (std::uint64_t k = 0; k < m_occurence; ++k, out += N) {
                for (std::uint32_t i = 0; i < N; ++i)
                    out[i] = static_cast<std::uint8_t>(m_currentValue >> (8 * i));
            }
            m_used += static_cast<std::size_t>(m_occurence) * N;
            m_occurence = 0;
            if (m_used >= kOutPortion) Drain();
        }
        m_currentValue = value;
        // A counter has at least 8 bits, so a run of one unit is never full.
        m_occurence = 1;
    }
}

void TRleEncoder::Drain()
{
    if (m_used == 0) return;
    if (m_reserveFor > 0 && m_used >= kOutPortion) {
        // Coded data that fills a portion is about as long as its input: a
        // memory stream gets room for it at once instead of growing (and
        // moving) portion by portion. Short results never reserve.
        if (auto* memory = dynamic_cast<TMemoryStream*>(m_destination.Get())) {
            memory->Reserve(memory->Position() + static_cast<std::int64_t>(m_reserveFor));
        }
        m_reserveFor = 0;
    }
    m_destination->WriteBuffer(m_out.data(), static_cast<std::int64_t>(m_used));
    m_used = 0;
}

void TRleEncoder::Write(const void* source, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(source);
    const std::uint8_t* end = p + size;
    m_reserveFor = size;
    while (m_partialCount > 0 && p != end) {
        m_partial[m_partialCount++] = *p++;
        if (m_partialCount == m_dataBytes) {
            m_partialCount = 0;
            AddUnit(UnitValue(m_partial, m_dataBytes));
        }
    }
    const std::size_t units = static_cast<std::size_t>(end - p) / m_dataBytes;
    switch (m_dataBytes) {
    case 1:
        AddUnits<1>(p, units);
        break;
    case 2:
        AddUnits<2>(p, units);
        break;
    case 3:
        AddUnits<3>(p, units);
        break;
    default:
        AddUnits<4>(p, units);
        break;
    }
    p += units * m_dataBytes;
    while (p != end)
        m_partial[m_partialCount++] = *p++;
    Drain();
    m_reserveFor = 0;
}

void TRleEncoder::CopyFrom(TStream& source, std::int64_t count)
{
    std::vector<std::uint8_t> buffer;
    std::int64_t units = std::max<std::int64_t>(0, count) / m_dataBytes;
    const std::int64_t portionUnits = static_cast<std::int64_t>(kOutPortion / m_dataBytes);
    while (units > 0) {
        const std::int64_t n = std::min(units, portionUnits);
        buffer.resize(static_cast<std::size_t>(n * m_dataBytes));
        source.ReadBuffer(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        Write(buffer.data(), buffer.size());
        units -= n;
    }
}

void TRleEncoder::Flush()
{
    FlushRun();
    Drain();
    if (m_partialCount != 0) {
        const std::uint32_t left = m_partialCount;
        m_partialCount = 0;
        throw EArgumentException(u"RLE data ends inside a unit: " + UIntToStr(left) + u" bytes not coded");
    }
}

// --- decoder ----------------------------------------------------------------

TRleDecoder::TRleDecoder(TSmartPointer<TStream> destination, std::uint32_t dataSizeBits, std::uint32_t counterSizeBits,
                         std::uint32_t rleIndicator)
    : m_destination(std::move(destination)), m_dataBytes(WidthInBytes(dataSizeBits, u"data size")),
      m_counterBytes(WidthInBytes(counterSizeBits, u"counter size")), m_rleIndicator(rleIndicator)
{
}

void TRleDecoder::CheckRoom(std::uint64_t more) const
{
    const std::uint64_t made = m_drained + m_out.size();
    if (more > m_limit || made > m_limit - more)
        throw EReadError(u"RLE data decodes to more than " + UIntToStr(m_limit) + u" bytes");
}

// Plain units are only counted here, once per portion: they are never more
// than the coded bytes that hold them.
void TRleDecoder::Drain()
{
    if (m_out.empty()) return;
    CheckRoom(0);
    m_destination->WriteBuffer(m_out);
    m_drained += m_out.size();
    m_out.clear();
    if (m_stopRequested && m_stopRequested()) m_stopped = true;
}

void TRleDecoder::Emit(std::uint32_t value, std::uint64_t count)
{
    CheckRoom(count * m_dataBytes);
    std::uint8_t unit[4];
    for (std::uint32_t i = 0; i < m_dataBytes; ++i)
        unit[i] = static_cast<std::uint8_t>(value >> (8 * i));
    while (count > 0 && !m_stopped) {
        const std::uint64_t n = std::min<std::uint64_t>(count, kOutPortion / m_dataBytes);
        std::size_t at = m_out.size();
        m_out.resize(at + static_cast<std::size_t>(n) * m_dataBytes);
        for (std::uint64_t k = 0; k < n; ++k, at += m_dataBytes)
            std::copy_n(unit, m_dataBytes, &m_out[at]);
        count -= n;
        if (m_out.size() >= kOutPortion) Drain();
    }
}

void TRleDecoder::Write(const void* source, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(source);
    const std::uint8_t* end = p + size;
    while (p != end && !m_stopped) {
        const std::uint32_t width = m_state == TState::Count ? m_counterBytes : m_dataBytes;
        // The common case, a whole plain unit at hand, skips the byte loop.
        if (m_state == TState::Unit && m_filled == 0 && static_cast<std::size_t>(end - p) >= width) {
            const std::uint32_t value = UnitValue(p, width);
            p += width;
            if (value == m_rleIndicator) {
                m_state = TState::Count;
            } else {
                m_out.insert(m_out.end(), p - width, p);
                if (m_out.size() >= kOutPortion) Drain();
            }
            continue;
        }
        m_item |= std::uint32_t{*p++} << (8 * m_filled);
        if (++m_filled < width) continue;
        const std::uint32_t value = m_item;
        m_item = 0;
        m_filled = 0;
        switch (m_state) {
        case TState::Unit:
            if (value == m_rleIndicator) {
                m_state = TState::Count;
            } else {
                Emit(value, 1);
            }
            break;
        case TState::Count:
            m_count = value;
            m_state = TState::Value;
            break;
        case TState::Value:
            Emit(value, m_count);
            m_state = TState::Unit;
            break;
        }
    }
    Drain();
}

void TRleDecoder::CopyFrom(TStream& source, std::int64_t count)
{
    std::vector<std::uint8_t> buffer;
    while (count > 0 && !m_stopped) {
        const std::int64_t n = std::min<std::int64_t>(count, kOutPortion);
        buffer.resize(static_cast<std::size_t>(n));
        source.ReadBuffer(buffer.data(), n);
        Write(buffer.data(), buffer.size());
        count -= n;
    }
}

void TRleDecoder::Finish() const
{
    if (Incomplete()) throw EReadError(u"RLE data ends inside a unit or a run");
}

} // namespace kestrun::RleCoder
