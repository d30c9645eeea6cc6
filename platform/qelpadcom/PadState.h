#pragma once
// The settings and state of a simulated pad: connection and output control,
// mode and rotation, clock, brightness, keys and lock, document hashes,
// touch settings, version, and the state block that command 39 answers.
// Its feature commands are listed at the bottom of PadState.cpp. The pad
// object guards it with its lock.

#include "PadCommand.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace qelsim {

// Connection types of the communication component.
enum ConnectionType : uint8_t {
    CCT_HID = 0,
    CCT_VCOM_MCT = 1,
    CCT_VCOM_CDC_ACM = 2,
    CCT_VCOM_CDC_ACM_AND_HID = 3,
    CCT_UART = 4,
};

class PadState {
public:
    static constexpr uint8_t kModeBoot = 11;
    static constexpr uint8_t kLastMode = 12;
    static constexpr std::size_t kStateBlockSize = 62;
    static constexpr std::size_t kAdminKeySize = 58;
    static constexpr std::size_t kDocHashSize = 32;
    static constexpr uint32_t kDefaultBrightness = 80;
    static constexpr uint32_t kMinimalBrightness = 10;

    PadState();

    uint8_t ConnectionType() const { return m_connectionType; }
    // Only the known connection types are taken; the answer says whether.
    bool SetConnectionType(uint8_t type);

    bool OutputControlEnabled() const { return m_outputControlEnabled; }
    uint32_t OutputControlValue1() const { return m_outputControlValue1; }
    uint32_t OutputControlValue2() const { return m_outputControlValue2; }
    void SetOutputControl(bool enabled, uint32_t value1, uint32_t value2);

    // How many "say hello" commands the pad has seen.
    uint32_t HelloCount() const { return m_helloCount; }
    void CountHello() { ++m_helloCount; }

    uint32_t TransportProtocol() const { return m_transportProtocol; }
    void SetTransportProtocol(uint32_t protocol) { m_transportProtocol = protocol; }

    // A requested mode or rotation shows in the state block after this many
    // further state reads (0: at once).
    void SetMode(uint8_t mode);
    void SetRotation(uint8_t rotation);
    uint8_t Mode() const { return m_mode; }

    // The state block as command 39 answers it; a read lets pending mode and
    // rotation changes advance.
    std::array<uint8_t, kStateBlockSize> ReadStateBlock();

    // The pad is locked when an admin key is set and no Unlock with it came
    // since the pad started.
    bool Locked() const { return m_adminKeySet && !m_unlocked; }
    // Sets the admin key (zero-filled to its size) and unlocks the pad, as
    // the admin key command does.
    void SetAdminKey(std::span<const uint8_t> key);
    // Locks the pad again when an admin key is set.
    void ResetOpenState() { m_unlocked = false; }
    bool AesContextSet() const { return m_aesContextSet; }
    void SetAesContext(bool set) { m_aesContextSet = set; }
    const std::array<uint8_t, kDocHashSize>* FinalDocHash() const
    {
        return m_finalDocHashSet ? &m_finalDocHash : nullptr;
    }

    // Back to the start-up state: mode 0, not rotated unless persisted,
    // brightness as persisted, locked again when an admin key is set.
    void Restart();

    // Test access by name (qelsim_set_value / qelsim_get_value).
    bool SetValue(const std::string& name, uint32_t value);
    bool GetValue(const std::string& name, uint32_t& value) const;

    static std::span<const FeatureCommand> Commands();
    static std::span<const OutputCommand> OutputCommands();

    // Handlers reach the fields through these.
    struct Clock {
        // Seconds since 2000-01-01 00:00:00 at `setAt`, and the day of the
        // week written with them. A stopped clock stays at `seconds` (tests
        // stop it to read back what they wrote).
        int64_t seconds = 0;
        uint8_t dayOfWeek = 0;
        std::chrono::steady_clock::time_point setAt;
        bool running = true;

        int64_t Now() const
        {
            if (!running) return seconds;
            return seconds +
                   std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - setAt).count();
        }
        // The day of the week at `now`, counted on from the one written.
        uint8_t DayOfWeekAt(int64_t now) const
        {
            return static_cast<uint8_t>((dayOfWeek + (now / 86400 - seconds / 86400)) % 7);
        }
        void SetRunning(bool run)
        {
            const int64_t now = Now();
            dayOfWeek = DayOfWeekAt(now);
            seconds = now;
            setAt = std::chrono::steady_clock::now();
            running = run;
        }
    };

private:
    friend struct PadStateCommands;

    uint8_t m_connectionType = CCT_HID;
    bool m_outputControlEnabled = false;
    uint32_t m_outputControlValue1 = 0;
    uint32_t m_outputControlValue2 = 0;
    uint32_t m_helloCount = 0;
    uint32_t m_transportProtocol = 0;

    uint8_t m_mode = 0;
    uint8_t m_rotation = 0;
    uint8_t m_persistedRotation = 0;
    uint32_t m_modeDelayReads = 0;
    uint32_t m_rotationDelayReads = 0;
    int m_pendingMode = -1;
    uint32_t m_pendingModeReads = 0;
    int m_pendingRotation = -1;
    uint32_t m_pendingRotationReads = 0;

    uint8_t m_drawingEnabled = 0;
    uint8_t m_batteryState = 0;
    uint8_t m_rotationButtonEnabled = 1;
    std::map<uint8_t, uint8_t> m_buttonEnabled;
    std::array<uint16_t, 4> m_signatureRect{0, 0, 640, 200};
    uint32_t m_signatureRectValue = 0;
    std::string m_pageNumber;
    uint8_t m_userInput = 0;
    uint32_t m_customerLogoValue1 = 0;
    uint16_t m_customerLogoValue2 = 0;
    uint8_t m_configurationState = 0;
    uint32_t m_errorFlags = 0;

    Clock m_clock;
    uint32_t m_brightness = kDefaultBrightness;
    uint32_t m_persistedBrightness = kDefaultBrightness;

    bool m_adminKeySet = false;
    bool m_unlocked = false;
    std::array<uint8_t, kAdminKeySize> m_adminKey{};
    bool m_aesContextSet = false;
    bool m_preDocHashSet = false;
    bool m_finalDocHashSet = false;
    std::array<uint8_t, kDocHashSize> m_preDocHash{};
    std::array<uint8_t, kDocHashSize> m_finalDocHash{};

    uint32_t m_touchResolution = 2;
    std::array<uint32_t, 4> m_touchCalibration{0, 0, 4095, 4095};

    std::array<uint32_t, 4> m_version{5, 1, 0, 3};
};

} // namespace qelsim
