#pragma once
// Byte stuffing that marks actions inside a stream of data bytes. The 16-bit
// token has a high byte A and a low byte B (the serial link uses $AA55). On
// the wire:
//
//   A, B, $00          the data bytes A, B
//   A, B, n (1..255)   action n - 1 (action ids 0..254)
//   any other byte     that data byte
//
// A data A that is not followed by B needs no escape. Both codec objects keep
// their state between calls, so a stream may be fed in chunks of any size,
// down to one byte; one object serves one direction of one stream and belongs
// to one thread at a time.

#include "SspFraming.h"

#include <cstdint>

namespace kestrun {

enum ETokenProcessorState : std::uint8_t {
    TPS_PROCESSING_DATA = 0,
    TPS_PROCESSING_TOKEN_PART_A = 1,
    TPS_PROCESSING_TOKEN_PART_B = 2,
    TPS_WRITING_TOKEN_PART_A = 3,
    TPS_WRITING_TOKEN_PART_B = 4,
};

inline constexpr std::uint16_t kSerialToken = pad_protocol::ssp::kToken;
// "No action": the generator's idle mark and the parser's "none found".
inline constexpr std::uint8_t kNoAction = 0xFF;

class TTokenGenerator {
public:
    explicit TTokenGenerator(std::uint16_t token = kSerialToken);

    // Stuffs source bytes into the target as far as both reach. Returns the
    // bytes written; `sourceBytesRead` tells how many source bytes were taken.
    // When the source ends right after a data pair A B, the escape $00 stays
    // owed and is written first by the next Generate or GenerateAction; an
    // action marker cut short by a small target is finished first as well.
    std::uint32_t Generate(const std::uint8_t* source, std::uint32_t sourceSize, std::uint8_t* target,
                           std::uint32_t targetSize, std::uint32_t& sourceBytesRead);

    // Writes the three-byte marker of action `actionId` (0..254), as much of it
    // as the target holds; a later call with the same id finishes it. Returns
    // the bytes written; 0 when another action is still unfinished.
    std::uint32_t GenerateAction(std::uint8_t actionId, std::uint8_t* target, std::uint32_t targetSize);

    void Reset();

    ETokenProcessorState State() const { return FState; }
    // True when a data pair A B was written and its escape $00 is still owed.
    bool EscapeOwed() const { return FState == TPS_PROCESSING_TOKEN_PART_B; }

private:
    std::uint8_t TokenA() const { return static_cast<std::uint8_t>(FToken >> 8); }
    std::uint8_t TokenB() const { return static_cast<std::uint8_t>(FToken & 0xFF); }

    std::uint16_t FToken;
    ETokenProcessorState FState = TPS_PROCESSING_DATA;
    std::uint8_t FCurrentActionId = kNoAction;
};

class TTokenParser {
public:
    explicit TTokenParser(std::uint16_t token = kSerialToken);

    // Unstuffs source bytes into the target and stops right after an action
    // marker. Returns the action id found, or 255 when the step ended without
    // one. A lone A at the end of the source is held until the next byte
    // tells whether it starts a token; the data pair of an escape is written
    // as soon as its $00 arrives. A target that holds two bytes more than the
    // source never cuts a step short.
    std::uint32_t Parse(const std::uint8_t* source, std::uint32_t sourceSize, std::uint32_t& sourceBytesRead,
                        std::uint8_t* target, std::uint32_t targetSize, std::uint32_t& targetBytesWritten);

    void Reset() { FState = TPS_PROCESSING_DATA; }

    ETokenProcessorState State() const { return FState; }
    // True when the last byte seen was a lone A, not yet written: it is a
    // data byte unless B follows.
    bool HoldsTokenPartA() const { return FState == TPS_PROCESSING_TOKEN_PART_A; }
    std::uint8_t TokenA() const { return static_cast<std::uint8_t>(FToken >> 8); }
    std::uint8_t TokenB() const { return static_cast<std::uint8_t>(FToken & 0xFF); }

private:
    std::uint16_t FToken;
    ETokenProcessorState FState = TPS_PROCESSING_DATA;
};

} // namespace kestrun
