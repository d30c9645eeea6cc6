#pragma once
// Shared ownership of one object among all copies of a TSmartPointer. Unlike
// std::shared_ptr, ownership can be given up for every copy at once (Disable),
// and a pointer can refer to an object without owning it (CreateDisabled).

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kestrun {

// True when `owner` is the only share of what it owns, so that the caller may
// change that in place unseen. use_count() reads the count without ordering;
// every former holder gave its share up with an acquire-release decrement, and
// the fence after reading the count orders all their uses of the object
// before the caller's changes (without it, a holder on another thread could
// still be reading while the change is made, on a machine that reorders).
template <class X>
bool SoleShare(const std::shared_ptr<X>& owner)
{
    if (owner.use_count() != 1) return false;
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer does not follow fences: it reports what the fence
        // orders; the compiler says so, too.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wtsan"
    std::atomic_thread_fence(std::memory_order_acquire);
#pragma GCC diagnostic pop
#else
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    return true;
}

// The lifetime token that all copies of one owning smart pointer share; its
// destructor frees the object unless ownership was given up.
class TLifeTimeWatcher {
public:
    explicit TLifeTimeWatcher(std::function<void()> whenDone) : m_whenDone(std::move(whenDone)) {}
    TLifeTimeWatcher(const TLifeTimeWatcher&) = delete;
    TLifeTimeWatcher& operator=(const TLifeTimeWatcher&) = delete;
    ~TLifeTimeWatcher()
    {
        if (!m_disabled.load()) {
            try {
                if (m_whenDone) m_whenDone();
            } catch (...) {
                // A destructor that throws must not reach the releasing code.
            }
        }
    }
    void Disable() { m_disabled.store(true); }

private:
    std::function<void()> m_whenDone;
    std::atomic<bool> m_disabled{false};
};

template <class T>
class TSmartPointer {
public:
    TSmartPointer() = default;
    TSmartPointer(std::nullptr_t) {}

    // Takes ownership of `value`; explicit, so that a raw pointer never turns into
    // an owner unnoticed (MakeSmart makes new objects).
    explicit TSmartPointer(T* value) { Create(value); }
    // Takes ownership of what the unique_ptr holds.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    TSmartPointer(std::unique_ptr<U> value)
    {
        Create(value.release());
    }

    // Shares ownership with a smart pointer of a derived class.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>>>
    TSmartPointer(const TSmartPointer<U>& other) : m_Value(other.Get()), m_lifeTime(other.LifeTime())
    {
    }

    // Makes this the only owner of `value`; a reference held before is released.
    void Create(T* value)
    {
        m_lifeTime = std::make_shared<TLifeTimeWatcher>([value] { delete value; });
        m_Value = value;
    }

    // A non-owning reference: dropping it never frees `value`.
    static TSmartPointer CreateDisabled(T* value)
    {
        TSmartPointer p;
        p.m_Value = value;
        return p;
    }

    bool IsNull() const { return m_Value == nullptr; }
    explicit operator bool() const { return m_Value != nullptr; }

    // Gives up ownership for every copy; the caller now owns the object.
    T* Disable()
    {
        if (m_lifeTime) m_lifeTime->Disable();
        return m_Value;
    }

    // Drops this copy's share first, then forgets the object.
    void Purge()
    {
        m_lifeTime.reset();
        m_Value = nullptr;
    }

    // Exchanges what the two pointers refer to.
    void Swap(TSmartPointer& other) noexcept
    {
        std::swap(m_Value, other.m_Value);
        m_lifeTime.swap(other.m_lifeTime);
    }

    T* Get() const { return m_Value; }
    // True when this is the only share of an owned object (see SoleShare).
    bool Sole() const { return SoleShare(m_lifeTime); }
    T* operator->() const { return m_Value; }
    T& operator*() const { return *m_Value; }

    // Shares ownership under a different static type (the caller guarantees
    // that the object is a U, as with a checked cast).
    template <class U>
    TSmartPointer<U> StaticCast() const
    {
        return TSmartPointer<U>::FromParts(static_cast<U*>(m_Value), m_lifeTime);
    }
    template <class U>
    TSmartPointer<U> DynamicCast() const
    {
        U* p = dynamic_cast<U*>(m_Value);
        return p ? TSmartPointer<U>::FromParts(p, m_lifeTime) : TSmartPointer<U>();
    }

    // Internals for conversions between smart pointers of related types.
    const std::shared_ptr<TLifeTimeWatcher>& LifeTime() const { return m_lifeTime; }
    static TSmartPointer FromParts(T* value, std::shared_ptr<TLifeTimeWatcher> lifeTime)
    {
        TSmartPointer p;
        p.m_Value = value;
        p.m_lifeTime = std::move(lifeTime);
        return p;
    }

    friend bool operator==(const TSmartPointer& a, const TSmartPointer& b) { return a.m_Value == b.m_Value; }

private:
    T* m_Value = nullptr;
    std::shared_ptr<TLifeTimeWatcher> m_lifeTime;
};

// Makes a new T owned by a smart pointer.
template <class T, class... Args>
TSmartPointer<T> MakeSmart(Args&&... args)
{
    return TSmartPointer<T>(new T(std::forward<Args>(args)...));
}

// Boxes one plain value so that it can travel in a TSmartPointer.
template <class T>
class TValueWrapper {
public:
    explicit TValueWrapper(T value) : m_value(std::move(value)) {}
    const T& Value() const { return m_value; }
    T& Value() { return m_value; }
    void SetValue(T value) { m_value = std::move(value); }

private:
    T m_value;
};

} // namespace kestrun
