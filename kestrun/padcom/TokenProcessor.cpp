#include "padcom/TokenProcessor.h"

#include <algorithm>
#include <cstring>

namespace kestrun {

namespace {

// Length of the run of bytes before the first `a` (or of all `count` bytes).
std::size_t RunWithout(const std::uint8_t* p, std::size_t count, std::uint8_t a)
{
    const void* found = std::memchr(p, a, count);
    return found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p) : count;
}

} // namespace

// ---------------------------------------------------------------------------
// TTokenGenerator. While an action marker is being written, FState counts its
// bytes: TPS_PROCESSING_DATA none yet, TPS_WRITING_TOKEN_PART_A after A,
// TPS_WRITING_TOKEN_PART_B after B.

TTokenGenerator::TTokenGenerator(std::uint16_t token) : FToken(token) {}

void TTokenGenerator::Reset()
{
    FState = TPS_PROCESSING_DATA;
    FCurrentActionId = kNoAction;
}

std::uint32_t TTokenGenerator::Generate(const std::uint8_t* source, std::uint32_t sourceSize, std::uint8_t* target,
                                        std::uint32_t targetSize, std::uint32_t& sourceBytesRead)
{
    sourceBytesRead = 0;
    if (sourceSize == 0 || targetSize == 0) return 0;

    std::uint32_t written = 0;
    if (FCurrentActionId != kNoAction) written = GenerateAction(FCurrentActionId, target, targetSize);
    if (FCurrentActionId != kNoAction) return written; // the marker still fills the target

    std::uint32_t read = 0;
    while (read < sourceSize && written < targetSize) {
        switch (FState) {
        case TPS_PROCESSING_TOKEN_PART_B:
            // A B went out as data: the escape is owed before anything else.
            target[written++] = 0x00;
            FState = TPS_PROCESSING_DATA;
            break;
        case TPS_PROCESSING_TOKEN_PART_A: {
            const std::uint8_t b = source[read++];
            target[written++] = b;
            FState = b == TokenA()   ? TPS_PROCESSING_TOKEN_PART_A
                     : b == TokenB() ? TPS_PROCESSING_TOKEN_PART_B
                                     : TPS_PROCESSING_DATA;
            break;
        }
        default: {
            // Bytes other than A pass unchanged: copy the whole run at once.
            if (source[read] != TokenA()) {
                const std::size_t run =
                    RunWithout(source + read, std::min(sourceSize - read, targetSize - written), TokenA());
                std::memcpy(target + written, source + read, run);
                read += static_cast<std::uint32_t>(run);
                written += static_cast<std::uint32_t>(run);
                FState = TPS_PROCESSING_DATA;
                break;
            }
            target[written++] = source[read++]; // an A: a token may start
            FState = TPS_PROCESSING_TOKEN_PART_A;
            break;
        }
        }
    }
    sourceBytesRead = read;
    return written;
}

std::uint32_t TTokenGenerator::GenerateAction(std::uint8_t actionId, std::uint8_t* target, std::uint32_t targetSize)
{
    if (targetSize == 0 || actionId == kNoAction) return 0;
    if (FCurrentActionId != kNoAction && FCurrentActionId != actionId) return 0;

    std::uint32_t written = 0;
    if (FCurrentActionId == kNoAction) {
        // A new marker; data that ended in A B still owes its escape.
        if (FState == TPS_PROCESSING_TOKEN_PART_B) target[written++] = 0x00;
        FState = TPS_PROCESSING_DATA;
        FCurrentActionId = actionId;
    }
    while (written < targetSize && FCurrentActionId != kNoAction) {
        switch (FState) {
        case TPS_WRITING_TOKEN_PART_A:
            target[written++] = TokenB();
            FState = TPS_WRITING_TOKEN_PART_B;
            break;
        case TPS_WRITING_TOKEN_PART_B:
            target[written++] = static_cast<std::uint8_t>(actionId + 1);
            FState = TPS_PROCESSING_DATA;
            FCurrentActionId = kNoAction;
            break;
        default:
            target[written++] = TokenA();
            FState = TPS_WRITING_TOKEN_PART_A;
            break;
        }
    }
    return written;
}

// ---------------------------------------------------------------------------
// TTokenParser

TTokenParser::TTokenParser(std::uint16_t token) : FToken(token) {}

std::uint32_t TTokenParser::Parse(const std::uint8_t* source, std::uint32_t sourceSize, std::uint32_t& sourceBytesRead,
                                  std::uint8_t* target, std::uint32_t targetSize, std::uint32_t& targetBytesWritten)
{
    sourceBytesRead = 0;
    targetBytesWritten = 0;
    if (sourceSize == 0 || targetSize == 0) return kNoAction;

    std::uint32_t result = kNoAction;
    std::uint32_t read = 0;
    std::uint32_t written = 0;
    // The B of an escaped pair needs no source byte: it goes out as soon as
    // there is room, so a message that ends in A B $00 is complete the moment
    // its $00 has arrived.
    while (written < targetSize && result == kNoAction && (read < sourceSize || FState == TPS_WRITING_TOKEN_PART_B)) {
        switch (FState) {
        case TPS_PROCESSING_TOKEN_PART_A:
            if (source[read] == TokenB()) {
                FState = TPS_PROCESSING_TOKEN_PART_B;
                ++read;
            } else {
                target[written++] = TokenA();
                FState = TPS_PROCESSING_DATA;
                if (source[read] == TokenA()) {
                    FState = TPS_PROCESSING_TOKEN_PART_A;
                    ++read;
                }
            }
            break;
        case TPS_PROCESSING_TOKEN_PART_B: {
            const std::uint8_t b = source[read++];
            if (b == 0x00) {
                target[written++] = TokenA();
                FState = TPS_WRITING_TOKEN_PART_B;
            } else {
                FState = TPS_PROCESSING_DATA;
                result = static_cast<std::uint32_t>(b - 1);
            }
            break;
        }
        case TPS_WRITING_TOKEN_PART_B:
            target[written++] = TokenB();
            FState = TPS_PROCESSING_DATA;
            break;
        default: {
            if (source[read] != TokenA()) {
                const std::size_t run =
                    RunWithout(source + read, std::min(sourceSize - read, targetSize - written), TokenA());
                std::memcpy(target + written, source + read, run);
                read += static_cast<std::uint32_t>(run);
                written += static_cast<std::uint32_t>(run);
                break;
            }
            FState = TPS_PROCESSING_TOKEN_PART_A; // the byte is A: hold it
            ++read;
            break;
        }
        }
    }
    sourceBytesRead = read;
    targetBytesWritten = written;
    return result;
}

} // namespace kestrun
