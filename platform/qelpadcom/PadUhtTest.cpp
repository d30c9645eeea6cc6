/*
 * Judges test frames one at a time and keeps counters of the outcome, so a host can tell what its
 * transport lost or damaged. Output reports reach Frame through the command table with a null
 * answer; given a report to fill, the same call also returns the counters as they stand after the
 * frame. SetValue and GetValue open that state to tests by name.
 */
#include "PadUhtTest.h"

#include "FeatureCommands.h"
#include "PadModel.h"
#include "SimBytes.h"

namespace qelsim {

namespace {

constexpr std::size_t kFrameAt = 3; // the frame's first byte in the report
constexpr uint32_t kMinLength = 3;  // CRC, length, type
constexpr uint32_t kMaxLength = 62; // what fits into the report from byte 3

void OutputFrame(PadModel& pad, const Report& report)
{
    if (report[2] == special::kUhtTest) pad.uht.Frame(report, nullptr);
}

constexpr OutputCommand kOutputCommands[] = {
    {feature::kSpecial, OutputFrame},
};

} // namespace

uint8_t PadUhtTest::FrameCrc(std::span<const uint8_t> frame)
{
    uint8_t crc = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // The value of byte 0 never matters, since it holds the CRC to compare with; a one-byte
        // frame gives $72 whatever it contains.
        crc ^= i == 0 ? 0xA5 : frame[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

uint8_t PadUhtTest::Frame(const Report& request, Report* answer)
{
    const uint32_t length = request[kFrameAt + 1];
    const uint8_t type = request[kFrameAt + 2];
    // The range check must come first: it keeps subspan inside the report, where the longest frame
    // ends at byte 3 + 62 - 1 = 64.
    const bool framed = length >= kMinLength && length <= kMaxLength &&
                        FrameCrc(std::span(request).subspan(kFrameAt, length)) == request[kFrameAt];
    if (!framed) {
        ++m_crcErrors;
    } else {
        ++m_processed;
        switch (type) {
        case 1: // starts the test anew; the frame itself is not counted
            // Also wipes the increment of m_processed above; m_testType becomes 1 after the
            // switch.
            ResetCounters();
            break;
        case 2: {
            // A numbered message: the index follows the header (missing bytes read 0).
            uint32_t index = 0;
            // Low byte first: data $34 $12 with length 5 gives $1234.
            for (uint32_t i = 0; i < 4 && kMinLength + i < length; ++i)
                index |= static_cast<uint32_t>(request[kFrameAt + kMinLength + i]) << (8 * i);
            // The first message after a start may carry any index. Indexes 5, 6, 8 count one
            // deviation; after $FFFFFFFF the sum wraps, so 0 is in order.
            if (m_received > 0 && index != m_lastCounter + 1) ++m_offCounter;
            ++m_received;
            m_lastCounter = index;
            break;
        }
        case 3:
            break;
        default:
            ++m_typeUnknown;
            break;
        }
        m_testType = type;
    }
    if (answer) {
        (*answer)[3] = static_cast<uint8_t>(m_testType);
        Put32(*answer, 4, m_processed);
        Put32(*answer, 8, m_typeUnknown);
        Put32(*answer, 12, m_crcErrors);
        Put32(*answer, 16, m_offCounter);
        Put32(*answer, 20, m_lastCounter);
        Put32(*answer, 24, m_received);
    }
    // A bad CRC still succeeds and shows only in its counter.
    return RETVAL_SUCCESS;
}

bool PadUhtTest::SetValue(const std::string& name, uint32_t value)
{
    if (name != "bytes_to_send") return false;
    m_bytesToSend = value;
    return true;
}

bool PadUhtTest::GetValue(const std::string& name, uint32_t& value) const
{
    const std::pair<const char*, uint32_t> values[] = {
        {"uht_test_type", m_testType},   {"uht_processed", m_processed},    {"uht_type_unknown", m_typeUnknown},
        {"uht_crc_errors", m_crcErrors}, {"uht_off_counter", m_offCounter}, {"uht_last_counter", m_lastCounter},
        {"uht_received", m_received},    {"bytes_to_send", m_bytesToSend},
    };
    for (const auto& [n, v] : values)
        if (name == n) {
            value = v;
            return true;
        }
    return false;
}

std::span<const OutputCommand> PadUhtTest::OutputCommands()
{
    return kOutputCommands;
}

} // namespace qelsim
