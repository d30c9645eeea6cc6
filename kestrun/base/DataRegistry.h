#pragma once
// A thread-safe registry that keeps shared objects under 32-bit handles. The
// library keeps the exceptions it reports to the host here, so the host can
// read them back by handle.

#include "base/Exceptions.h"
#include "base/SmartPointer.h"
#include "base/Text.h"
#include "base/UidGenerator.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace kestrun {

template <class T>
class TDataRegistry {
public:
    // `capacity` only sizes the map; it is no limit.
    explicit TDataRegistry(std::size_t capacity = 16) : m_uidGenerator(1, UINT64_MAX) { m_dataMap.reserve(capacity); }
    TDataRegistry(const TDataRegistry&) = delete;
    TDataRegistry& operator=(const TDataRegistry&) = delete;

    // Keeps a share of `data` and returns its new handle. Handles 0 and 1 are
    // never issued (0 means success and 1 "no library object" at the exports),
    // nor a handle that is still in use.
    std::uint32_t AddData(const TSmartPointer<T>& data)
    {
        std::unique_lock lock(m_mutex);
        std::uint32_t handle = m_uidGenerator.NextUInt32();
        while (handle <= 1 || m_dataMap.count(handle) != 0)
            handle = m_uidGenerator.NextUInt32();
        m_dataMap.emplace(handle, data);
        return handle;
    }

    // The object under `handle`; EArgumentException when there is none.
    TSmartPointer<T> GetHandledData(std::uint32_t handle) const
    {
        std::shared_lock lock(m_mutex);
        const auto it = m_dataMap.find(handle);
        if (it == m_dataMap.end()) throw EArgumentException(u"handle \"" + UIntToStr(handle) + u"\" not found!!!");
        return it->second;
    }

    // Releases the registry's share; an unknown handle is no error.
    void RemData(std::uint32_t handle)
    {
        TSmartPointer<T> released;
        std::unique_lock lock(m_mutex);
        const auto it = m_dataMap.find(handle);
        if (it == m_dataMap.end()) return;
        released = std::move(it->second); // freed after the lock is gone
        m_dataMap.erase(it);
    }

    // Removes the entry that holds `data`, if any.
    void RemData(const T* data)
    {
        TSmartPointer<T> released;
        std::unique_lock lock(m_mutex);
        for (auto it = m_dataMap.begin(); it != m_dataMap.end(); ++it) {
            if (it->second.Get() == data) {
                released = std::move(it->second);
                m_dataMap.erase(it);
                return;
            }
        }
    }

    std::uint32_t Size() const
    {
        std::shared_lock lock(m_mutex);
        return static_cast<std::uint32_t>(m_dataMap.size());
    }

    void Clear()
    {
        std::unordered_map<std::uint64_t, TSmartPointer<T>> released;
        std::unique_lock lock(m_mutex);
        released.swap(m_dataMap);
    }

    // The handles present now, in no particular order.
    std::vector<std::uint32_t> HandleSnapshot() const
    {
        std::shared_lock lock(m_mutex);
        std::vector<std::uint32_t> keys;
        keys.reserve(m_dataMap.size());
        for (const auto& entry : m_dataMap)
            keys.push_back(static_cast<std::uint32_t>(entry.first));
        return keys;
    }

    // Walks a snapshot of the handles taken at creation or Reset; entries
    // removed since then are reported as not found by CurrentData.
    class TEnumerator {
    public:
        explicit TEnumerator(const TDataRegistry& registry) : m_dataRegistry(registry) { Reset(); }
        void Reset()
        {
            m_keySet = m_dataRegistry.HandleSnapshot();
            m_next = 0;
            m_current = -1;
        }
        bool HasNext() const { return m_next < m_keySet.size(); }
        bool MoveNext()
        {
            if (!HasNext()) return false;
            m_current = static_cast<std::ptrdiff_t>(m_next++);
            return true;
        }
        std::uint32_t CurrentHandle() const { return m_keySet.at(static_cast<std::size_t>(m_current)); }
        TSmartPointer<T> CurrentData() const { return m_dataRegistry.GetHandledData(CurrentHandle()); }

    private:
        const TDataRegistry& m_dataRegistry;
        std::vector<std::uint32_t> m_keySet;
        std::size_t m_next = 0;
        std::ptrdiff_t m_current = -1;
    };

    std::unique_ptr<TEnumerator> Handles() const { return std::make_unique<TEnumerator>(*this); }

    // The generator is not guarded: change it before the registry is shared.
    TUidGenerator& UidGenerator() { return m_uidGenerator; }

private:
    mutable std::shared_mutex m_mutex;
    TUidGenerator m_uidGenerator;
    std::unordered_map<std::uint64_t, TSmartPointer<T>> m_dataMap;
};

} // namespace kestrun
