#pragma once
// A pad on a serial line: a pseudo-terminal pair whose master the simulator
// keeps and serves from a thread of its own, while a host opens the slave as
// its serial port. The pad counts and logs every byte it receives, switches
// its mode on the raw bytes $82 $01 mode $00, takes protocol messages out of
// $AA $55 frames with a small decoder of its own and answers the state query
// pair with one framed message (see README.md). It shares nothing with the
// USB pads of the simulator.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qelsim {

class SerialPad {
public:
    // The received bytes kept for tests; later bytes are only counted.
    static constexpr std::size_t kLogLimit = 16 * 1024 * 1024;
    static constexpr uint8_t kNoMode = 255;

    // Raises std::runtime_error when the pseudo-terminal cannot be made.
    explicit SerialPad(bool silent);
    ~SerialPad();
    SerialPad(const SerialPad&) = delete;
    SerialPad& operator=(const SerialPad&) = delete;

    const std::string& Path() const { return m_path; }

    // "bytes", "mode", "mode_switches", "messages", "answers", "fragments".
    bool Value(const std::string& name, uint64_t& value) const;
    std::vector<uint8_t> Received() const;
    // A decoded message (header and payload) by index; false past the end.
    bool Message(std::size_t index, std::vector<uint8_t>& message) const;
    // Forgets the bytes, messages and counters; the mode stays.
    void Clear();
    // Waits until at least `bytes` bytes came in; false after the time-out.
    bool WaitForBytes(uint64_t bytes, uint32_t timeoutMs) const;

private:
    void Serve();
    void Take(const uint8_t* data, std::size_t length);
    void Unstuffed(uint8_t byte);
    void StartOfFrame();
    void MessageDone();
    void Answer();

    int m_master = -1;
    int m_slave = -1; // kept open, so the master never sees a hang-up
    std::string m_path;
    bool m_silent;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_arrived;
    uint64_t m_bytes = 0;
    std::vector<uint8_t> m_log;
    std::vector<std::vector<uint8_t>> m_messages;
    uint64_t m_modeSwitches = 0;
    uint64_t m_answers = 0;
    uint64_t m_fragments = 0;
    uint8_t m_mode = kNoMode;

    // Decoder state, used by the serving thread only.
    bool m_heldA = false;  // $AA seen
    bool m_heldAB = false; // $AA $55 seen
    bool m_inFrame = false;
    std::vector<uint8_t> m_frame;
    uint8_t m_raw[4] = {}; // the last raw bytes outside a frame
    bool m_stateRequested = false;
};

} // namespace qelsim
