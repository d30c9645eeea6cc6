#pragma once
// Reading the head of a stream before all of it.

#include "base/Stream.h"

#include <cstdint>
#include <vector>

namespace kestrun {

// Up to `count` bytes from the stream's position, which is left where it
// was: a parser checks the head of its input before it reads all of it
// (TStream::ReadAll refuses more than kMaxHeldItemSize bytes from the size,
// before it takes any memory).
std::vector<std::uint8_t> PeekBytes(TStream& stream, std::int64_t count);

} // namespace kestrun
