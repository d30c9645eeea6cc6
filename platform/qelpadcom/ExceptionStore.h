#pragma once
// The exceptions that the exported functions handed out, kept under their
// handles so that the caller can read them back.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qelsim {

struct StoredException {
    std::string type;
    std::string name;
    std::string message;
    uint32_t code = 0;
};

class ExceptionStore {
public:
    static constexpr std::size_t kCapacity = 256;

    // Keeps the exception and answers its handle (never 0); the oldest kept
    // exception is forgotten when the store is full.
    uint32_t Add(StoredException exception);
    std::optional<StoredException> Find(uint32_t handle) const;

private:
    mutable std::mutex m_mutex;
    std::map<uint32_t, StoredException> m_exceptions;
    std::deque<uint32_t> m_order;
    uint32_t m_next = 1;
};

// An exception of the library's own type for an error code.
StoredException MakeException(uint32_t code, const std::string& message);

} // namespace qelsim
