#pragma once
// The small file system of a simulated pad: named files in creation order,
// each with an id, one of them open at a time for reading or writing. File
// data moves through the transfer RAM. Its feature commands are listed at
// the bottom of PadFileSystem.cpp. The pad object guards it with its lock.

#include "PadCommand.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qelsim {

class PadFileSystem {
public:
    static constexpr std::size_t kCapacity = 1024 * 1024;
    static constexpr std::size_t kMaxFiles = 128;
    static constexpr std::size_t kMaxNameLength = 20;

    struct File {
        std::string name;
        int32_t id = 0;
        std::vector<uint8_t> data;
    };

    // Names compare without regard to ASCII letter case.
    File* Find(const std::string& name);
    // Makes or replaces a file (for tests); false when it does not fit.
    bool Store(const std::string& name, std::span<const uint8_t> data);
    // Removes a file (closing it when it is open); false when there is none.
    bool Remove(const std::string& name);
    // Removes every file.
    void Format();
    std::size_t Used() const;
    std::size_t Free() const { return kCapacity - Used(); }

    // A restart closes the open file; the files stay.
    void Restart() { m_open.reset(); }

    static std::span<const FeatureCommand> Commands();

private:
    friend struct PadFileSystemCommands;

    struct OpenFile {
        int32_t id = 0;
        bool writing = false;
        std::size_t position = 0;
    };

    File* FindId(int32_t id);
    File& Create(const std::string& name);

    std::vector<File> m_files;
    std::optional<OpenFile> m_open;
    int32_t m_nextId = 1;
};

// "*" any run of characters, "?" one character; ASCII letter case ignored.
bool MatchesPattern(const std::string& name, const std::string& pattern);

} // namespace qelsim
