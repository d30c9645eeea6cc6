#pragma once
// What the COM-port commands compute apart from the line: the sizes of the
// throughput test (refusing sizes that leave no room for a message header)
// and the script value of the port list.

#include "base/ByteTools.h"
#include "interpreter/CommandContext.h"
#include "padcom/QelPadComTypes.h"
#include "serial/ComPerformance.h"
#include "serial/ComPortInformation.h"
#include "serial/SerialPort.h"

#include <cstdint>
#include <string>

namespace kestrun::pad {

// The largest payload and packet of the throughput test's messages.
inline constexpr std::int64_t kComMaximumPayloadLength = 64;
inline constexpr std::int64_t kComMaximumPacketSize = 67;

// The test's sizes for a byte count and chunk size; false with the refusal's
// text when either is below 4 (no room for the 3-byte header and a payload)
// or the byte count passes kComPerformanceMaxBytes.
bool ComPerformancePlan(std::int64_t byteCount, std::int64_t chunkSize, TComPerformancePlan& plan,
                        std::u16string& refusal);

// The most bytes of a chunk that the throughput test holds and writes at a
// time: a chunk (of up to 2 GiB) is written in portions of whole messages,
// so that the test's memory does not grow with it and a stop is heard
// between two portions.
inline constexpr std::size_t kComPortionBytes = 64 * 1024;

// One portion: as many copies of `message` (the plan's message) as fit
// kComPortionBytes, at least one, at most a chunk's.
TBytes ComPerformancePortion(const TComPerformancePlan& plan, const TSspMessage& message);

// How the writing of one chunk ended.
enum class TComChunkEnd {
    whole,      // every byte of the chunk went out
    stopped,    // `stop` asked between two portions; some went out
    lineStopped // `stop` asked while the line took nothing (TSerialPort::Write)
};

// Writes one chunk of `chunkSize` bytes in portions, adding to `sent` the
// bytes of each portion that went out; raises as TSerialPort::Write.
TComChunkEnd SendComChunk(TSerialPort& port, const TBytes& portion, std::int64_t chunkSize, std::int64_t& sent,
                          int timeoutMs, const TSerialPort::TStopRequest& stop);

// An array of one struct per port: "BusName", "FileName", "FriendlyName",
// "VID", "PID" ("$" and 4 hexadecimal digits) and "IsUseable" ("-1" or "0").
TVariablePtr ComPortList(const TComPortInformationArray& ports);

} // namespace kestrun::pad
