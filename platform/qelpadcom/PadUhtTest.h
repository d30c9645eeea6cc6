#pragma once
// The UHT transport test of a simulated pad: special command 7 (feature
// command 250, sub-command at byte 2), by output report or by feature report.
// The frame starts at byte 3: its CRC-8, its length (data + 3), the test type
// and the data. The pad checks the CRC, counts what it gets and, by feature
// report, answers its counters at bytes 3 to 27. See README.md.
//
// It also holds what the library's GetBytesToSend answers for the pad
// (qelsim_set_value "bytes_to_send").

#include "PadCommand.h"

#include <cstdint>
#include <span>
#include <string>

namespace qelsim {

class PadUhtTest {
public:
    PadUhtTest() = default;

    // One frame; `answer` (null for an output report) gets the counters.
    uint8_t Frame(const Report& request, Report* answer);

    // "uht_test_type", "uht_processed", "uht_type_unknown", "uht_crc_errors",
    // "uht_off_counter", "uht_last_counter", "uht_received" (read-only) and
    // "bytes_to_send".
    bool SetValue(const std::string& name, uint32_t value);
    bool GetValue(const std::string& name, uint32_t& value) const;

    uint32_t BytesToSend() const { return m_bytesToSend; }

    // Output report 250: the frames of sub-command 7.
    static std::span<const OutputCommand> OutputCommands();

    // CRC-8 with the polynomial 7 over the frame while byte 0 holds $A5.
    static uint8_t FrameCrc(std::span<const uint8_t> frame);

private:
    void ResetCounters() { *this = PadUhtTest{m_bytesToSend}; }
    explicit PadUhtTest(uint32_t bytesToSend) : m_bytesToSend(bytesToSend) {}

    uint32_t m_testType = 0;
    uint32_t m_processed = 0;
    uint32_t m_typeUnknown = 0;
    uint32_t m_crcErrors = 0;
    uint32_t m_offCounter = 0;
    uint32_t m_lastCounter = 0;
    uint32_t m_received = 0;
    uint32_t m_bytesToSend = 0;
};

} // namespace qelsim
