#pragma once
// TLinkedListFifo<T>: a first-in first-out list of shared values. Each item
// owns its successor; the fifo owns the first item. Not locked: callers use
// it from one thread or under their own lock.

#include "base/SmartPointer.h"

#include <cstdint>

namespace kestrun {

class ALinkedListFifoItem {
public:
    virtual ~ALinkedListFifoItem() = default;

    const TSmartPointer<ALinkedListFifoItem>& Next() const { return m_next; }
    void SetNext(TSmartPointer<ALinkedListFifoItem> next) { m_next = std::move(next); }

private:
    TSmartPointer<ALinkedListFifoItem> m_next;
};

template <class T>
class TLinkedListFifoItem : public ALinkedListFifoItem {
public:
    TLinkedListFifoItem() = default;
    explicit TLinkedListFifoItem(TSmartPointer<T> value) : m_value(std::move(value)) {}
    const TSmartPointer<T>& Value() const { return m_value; }

private:
    TSmartPointer<T> m_value;
};

template <class T>
class TLinkedListFifo {
public:
    TLinkedListFifo() = default;
    ~TLinkedListFifo() { Clear(); }
    TLinkedListFifo(const TLinkedListFifo&) = delete;
    TLinkedListFifo& operator=(const TLinkedListFifo&) = delete;

    // Appends a copy of the smart pointer (a null value is stored too).
    void Push(TSmartPointer<T> value)
    {
        TSmartPointer<ALinkedListFifoItem> item(MakeSmart<TLinkedListFifoItem<T>>(std::move(value)));
        if (m_head.IsNull()) {
            m_head = item;
        } else {
            m_tail->SetNext(item);
        }
        m_tail = item;
    }

    // The oldest value, removed; a null smart pointer when the fifo is empty
    // (or when the oldest value stored was null: test Empty to tell).
    TSmartPointer<T> Pop()
    {
        if (m_head.IsNull()) return {};
        TSmartPointer<ALinkedListFifoItem> head = m_head;
        m_head = head->Next();
        if (m_head.IsNull()) m_tail.Purge();
        head->SetNext({});
        return static_cast<TLinkedListFifoItem<T>*>(head.Get())->Value();
    }

    bool Empty() const { return m_head.IsNull(); }

    std::uint32_t Count() const
    {
        std::uint32_t n = 0;
        for (const ALinkedListFifoItem* item = m_head.Get(); item != nullptr; item = item->Next().Get())
            ++n;
        return n;
    }

    // Removes every item, null values included, one at a time (no deep
    // chain of releases).
    void Clear()
    {
        while (!Empty())
            Pop();
    }

private:
    TSmartPointer<ALinkedListFifoItem> m_head;
    TSmartPointer<ALinkedListFifoItem> m_tail;
};

} // namespace kestrun
