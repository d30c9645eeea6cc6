/*
 * Sends numbered pen packets from a background thread at a fixed rate, with one registered
 * generator per device. Run passes each built packet to the send callback and ends at the
 * configured count, on a stop or when the callback returns false. A generator's mutex guards its
 * stop flag, sent count and done flag, and one condition variable serves both the stop request and
 * waiting for the end. The registry has its own mutex and shares ownership of generators with
 * callers that look them up.
 */
#include "PadPenGenerator.h"

#include "FeatureCommands.h"
#include "SimBytes.h"

#include <chrono>

namespace qelsim {

namespace {

constexpr uint8_t kPenData = pen::kPenData;
constexpr uint32_t kFlagsIndex = pen::kFlagsIndex;

} // namespace

// The thread starts during member initialization, which follows declaration order, so whatever Run
// uses must be declared before m_thread.
PadPenGenerator::PadPenGenerator(const PenConfig& config, Send send)
    : m_config(config), m_send(std::move(send)), m_thread([this] { Run(); })
{
}

PadPenGenerator::~PadPenGenerator()
{
    Stop();
    if (m_thread.joinable()) m_thread.join();
}

std::vector<uint8_t> PadPenGenerator::Packet(const PenConfig& config, uint32_t k, uint8_t counter)
{
    std::vector<uint8_t> p(config.length, 0);
    p[0] = kPenData;
    p[1] = counter;
    Put16(p, 2, k);
    Put16(p, 4, 1000 + k);
    Put16(p, 6, 2000 + k);
    Put16(p, 8, 100 + k % 100);
    Put16(p, 10, k);
    Put16(p, 12, 3000 - k);
    Put16(p, 14, 4000 - k);
    Put16(p, 16, 500);
    if (p.size() > kFlagsIndex) p[kFlagsIndex] = config.flags;
    return p;
}

void PadPenGenerator::Run()
{
    using Clock = std::chrono::steady_clock;
    // The rate must not be 0. The division drops fractions: 300 packets a second gives 3333
    // microseconds.
    const auto interval = std::chrono::microseconds(1000000 / m_config.rate);
    auto next = Clock::now();
    uint8_t counter = m_config.firstCounter;
    for (uint32_t k = 0; m_config.count == 0 || k < m_config.count; ++k) {
        {
            std::unique_lock lock(m_mutex);
            // Waiting for an absolute time keeps the duration of a send from adding to the
            // interval. A timeout means send; true means stop.
            if (m_changed.wait_until(lock, next, [this] { return m_stop; })) break;
        }
        if (!m_send(Packet(m_config, k, counter))) break;
        {
            std::lock_guard lock(m_mutex);
            ++m_sent;
        }
        counter = static_cast<uint8_t>(counter + 1);
        // With first counter 0, gapEvery 10 and gapSize 3, the tenth packet carries 9 and the next
        // one 13.
        if (m_config.gapEvery > 0 && (k + 1) % m_config.gapEvery == 0)
            counter = static_cast<uint8_t>(counter + m_config.gapSize);
        next += interval;
    }
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_changed.notify_all();
}

void PadPenGenerator::Stop()
{
    std::lock_guard lock(m_mutex);
    m_stop = true;
    m_changed.notify_all();
}

bool PadPenGenerator::Wait(uint32_t timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
}

uint32_t PadPenGenerator::Sent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

PenGenerators& PenGenerators::Instance()
{
    static PenGenerators instance;
    return instance;
}

std::shared_ptr<PadPenGenerator> PenGenerators::Find(uint32_t device)
{
    std::lock_guard lock(m_mutex);
    auto it = m_generators.find(device);
    return it == m_generators.end() ? nullptr : it->second;
}

void PenGenerators::Start(uint32_t device, const PenConfig& config, PadPenGenerator::Send send)
{
    // Releasing the old generator first ends its thread before the new one starts, provided no
    // caller still holds it.
    Stop(device);
    auto generator = std::make_shared<PadPenGenerator>(config, std::move(send));
    std::lock_guard lock(m_mutex);
    m_generators[device] = std::move(generator);
}

bool PenGenerators::Stop(uint32_t device)
{
    std::shared_ptr<PadPenGenerator> old;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_generators.find(device);
        if (it == m_generators.end()) return false;
        old = std::move(it->second);
        m_generators.erase(it);
    }
    old.reset(); // joins outside the lock: its packets may be on their way
    return true;
}

bool PenGenerators::Wait(uint32_t device, uint32_t timeoutMs)
{
    auto generator = Find(device);
    return generator && generator->Wait(timeoutMs);
}

uint32_t PenGenerators::Sent(uint32_t device)
{
    auto generator = Find(device);
    return generator ? generator->Sent() : 0;
}

void PenGenerators::StopAll()
{
    std::map<uint32_t, std::shared_ptr<PadPenGenerator>> all;
    {
        std::lock_guard lock(m_mutex);
        // The local map releases the generators after the lock is gone, so joining their threads
        // does not block the registry.
        all.swap(m_generators);
    }
}

} // namespace qelsim
