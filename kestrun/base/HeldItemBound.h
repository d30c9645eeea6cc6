#pragma once
// The bound on one item held in memory: an item of a mounted zip or of an
// encrypted mount, a packed-stream item, a stream that a script makes or
// decodes. Every path that holds such an item whole checks its size here
// before the memory is taken, and refuses it with the same text.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun {

// The most bytes that one item read from outside may take in memory. A pad's
// file system holds 1 MiB and a firmware package a few MiB; data larger than
// this is refused before it is allocated, not read until the host runs out.
inline constexpr std::int64_t kMaxHeldItemSize = 256 * 1024 * 1024;

// "<item> of <size> bytes passes the bound of <bound> bytes for an item held
// in memory"; `item` names it, for instance `The zip item "a.bin"`.
std::u16string HeldItemBoundText(std::u16string_view item, std::int64_t size, std::int64_t bound = kMaxHeldItemSize);

// Raises TException with that text when `size` passes `bound`.
template <typename TException>
void CheckHeldItemSize(std::u16string_view item, std::int64_t size, std::int64_t bound = kMaxHeldItemSize)
{
    if (size > bound) throw TException(HeldItemBoundText(item, size, bound));
}

} // namespace kestrun
