/*
 * Converts the pad's small user-interface records between bytes and structs. Colours and button
 * states go both ways, while the open-event cache is only parsed. That parser moves a TCacheReader
 * over the bytes; the cursor checks each read against what is left and raises an exception naming
 * the item it could not get. Multi-byte values are assembled by shifts, so the results do not
 * depend on the machine's byte order.
 */
#include "padcom/PadUiRecords.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "padcom/QelPadComTexts.h"

namespace kestrun {

namespace {

constexpr std::uint32_t kVisible = 1;
constexpr std::uint32_t kEnabled = 2;
// Bytes of an event up to and including its detector; additional data comes on top.
constexpr std::size_t kOpenEventSize = 9;
// Sizes up to this announce no event.
constexpr std::uint16_t kNoEventSize = 8;

// Does not check the range: the caller ensures that four bytes exist from at onwards.
std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A cursor over the cache that raises the given text when too few bytes remain.
class TCacheReader {
public:
    // Keeps a view, not a copy, so the bytes must outlive the reader.
    explicit TCacheReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    // The subtraction cannot wrap, because m_position moves only after this check and so never
    // passes the end.
    bool Has(std::size_t count) const { return m_bytes.size() - m_position >= count; }
    std::span<const std::uint8_t> Take(std::size_t count, const char16_t* what)
    {
        if (!Has(count)) throw Exception(std::u16string(u"[OpenEventCacheParse] Could not read ") + what);
        const auto taken = m_bytes.subspan(m_position, count);
        m_position += count;
        return taken;
    }
    std::uint16_t U16(const char16_t* what)
    {
        const auto b = Take(2, what);
        return static_cast<std::uint16_t>(b[0] | b[1] << 8);
    }
    std::uint32_t U32(const char16_t* what) { return U32At(Take(4, what), 0); }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

TOpenEvent::TAdditionalData ParseAdditionalData(TCacheReader& reader)
{
    TOpenEvent::TAdditionalData data;
    data.kind = reader.Take(1, u"_openEventAdditionalDataLPC178xInternalClockHeader")[0];
    // Only kind 1 is followed by a time. After another kind the cursor stands right behind the
    // kind byte, where the next size is read.
    if (data.kind == kClockDataTime)
        data.time = DecodeLpc178xClockTime(reader.U32(u"_openEventAdditionalDataLPC178xInternalClockTime"));
    return data;
}

} // namespace

TPadColor TPadColor::FromCardinal(std::uint32_t value)
{
    // The lowest byte becomes a: 0x010203FF gives a 255, b 3, g 2, r 1.
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::uint32_t TPadColor::Cardinal() const
{
    // The casts come before the shifts because r would otherwise be promoted to int, where 0x80 <<
    // 24 reaches the sign bit.
    return static_cast<std::uint32_t>(r) << 24 | static_cast<std::uint32_t>(g) << 16 |
           static_cast<std::uint32_t>(b) << 8 | a;
}

std::array<std::uint8_t, kButtonStateSize> BuildButtonState(const TButtonState& state)
{
    const std::uint32_t flags = (state.visible ? kVisible : 0) | (state.enabled ? kEnabled : 0);
    // Both flags fit into the first byte, so the other three flag bytes are constant zeros.
    return {static_cast<std::uint8_t>(flags), 0, 0, 0, state.color.a, state.color.b, state.color.g, state.color.r};
}

TButtonState ParseButtonState(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kButtonStateSize) throw Exception(u"ButtonStateParse: Not enough bytes to read from stream.");
    const std::uint32_t flags = U32At(bytes, 0);
    return {(flags & kVisible) != 0, (flags & kEnabled) != 0, {bytes[4], bytes[5], bytes[6], bytes[7]}};
}

std::vector<TOpenEvent> ParseOpenEventCache(std::span<const std::uint8_t> bytes)
{
    TCacheReader reader(bytes);
    const std::uint32_t header = reader.U32(u"_openEventCacheHeader");
    if (header != kOpenEventCacheHeader)
        throw Exception(u"[OpenEventCacheParse] _openEventCacheHeader unknown: " + UIntToStr(header));
    std::vector<TOpenEvent> events;
    // The first size is mandatory, unlike those after an event.
    std::uint16_t size = reader.U16(u"_openEventSize");
    // The size only tells whether an event follows; it does not limit or skip bytes. Size 200
    // still takes 9 bytes plus any additional data.
    while (size > kNoEventSize) {
        const auto e = reader.Take(kOpenEventSize, u"_openEvent");
        TOpenEvent event;
        event.type = e[0];
        event.second = e[1];
        event.minute = e[2];
        event.hour = e[3];
        event.dayOfWeek = e[4];
        event.day = e[5];
        event.month = e[6];
        event.year = 2000u + e[7];
        event.detector = e[8];
        // The detector is the event's last byte, so the cursor already stands at the additional
        // data.
        if (event.detector == kInternalClockDetector) event.additionalData = ParseAdditionalData(reader);
        events.push_back(std::move(event));
        // The cache may end after any event without a closing size.
        if (!reader.Has(2)) break;
        size = reader.U16(u"_openEventSize");
    }
    return events;
}

std::u16string Lpc178xClockTimeText(const TLpc178xClockTime& time)
{
    // Hours come first in the text, although the packed time starts with the seconds.
    return UIntToStr(time.Hours) + u"." + UIntToStr(time.Minutes) + u"." + UIntToStr(time.Seconds) + u" doy: " +
           UIntToStr(time.DayOfYear);
}

} // namespace kestrun
