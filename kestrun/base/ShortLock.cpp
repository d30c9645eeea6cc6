/*
 * Waits for a held lock by retrying: 64 yields, then naps doubling from 20 to 1000 microseconds.
 */
#include "base/ShortLock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestrun {

void TShortLock::Wait(const void* self)
{
    std::chrono::microseconds nap{20};
    for (int round = 0;; ++round) {
        // Reset each round, since a failed exchange overwrites it with the owner it found.
        const void* none = nullptr;
        if (m_owner.load(std::memory_order_relaxed) == nullptr &&
            m_owner.compare_exchange_weak(none, self, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        if (round < 64) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(nap);
            nap = std::min(nap * 2, std::chrono::microseconds(1000));
        }
    }
}

} // namespace kestrun
