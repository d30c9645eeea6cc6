/*
 * Turns the bytes a host writes to a pseudo-terminal into log entries, mode switches and protocol
 * messages, and writes the state answer back. The serving thread reads chunks in Serve and gives
 * them to Take, which strips the markers and passes data bytes to Unstuffed; a complete message
 * ends in MessageDone, which may call Answer. From Take on, all of this runs under m_lock, which
 * the public readers take too. The qelsim_serial functions at the end map ids to shared pads and
 * guard that map with a separate lock.
 */
#include "SerialPad.h"

#include "FeatureCommands.h"
#include "SspFraming.h"
#include "qelsim.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace qelsim {

namespace {

namespace ssp = pad_protocol::ssp;

constexpr uint8_t kTokenA = ssp::kTokenA;
constexpr uint8_t kTokenB = ssp::kTokenB;
constexpr uint8_t kStartOfFrame = ssp::kStartOfFrameAction + 1; // an action n goes as n + 1
constexpr uint8_t kStateCommand = feature::kGetState;

// The pad's answer to the state query: a compatibility data message of four
// bytes: the state command, the marker bytes $AA $55 (so the frame needs its
// escape) and the pad's mode.
std::vector<uint8_t> StateAnswer(uint8_t mode)
{
    const uint8_t message[] = {0x83, kStateCommand, kTokenA, kTokenB, mode};
    std::vector<uint8_t> frame{kTokenA, kTokenB, kStartOfFrame};
    for (std::size_t i = 0; i < sizeof message; ++i) {
        frame.push_back(message[i]);
        // Without the escape the host would take the byte after the pair for an action. Mode 3
        // gives $AA $55 $02 $83 $27 $AA $55 $00 $03.
        if (i > 0 && message[i - 1] == kTokenA && message[i] == kTokenB) frame.push_back(ssp::kEscape);
    }
    return frame;
}

// The whole length of a message from its first bytes; 0 while unknown.
std::size_t MessageLength(const std::vector<uint8_t>& bytes)
{
    // Asked again after each byte, as the header may still be incomplete. $05 $02 $00 gives 6:
    // three header bytes and 2 + 1 of payload.
    const std::optional<ssp::Header> header = ssp::ReadHeader(bytes);
    return header ? header->MessageLength() : 0;
}

} // namespace

SerialPad::SerialPad(bool silent) : m_silent(silent)
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        // The destructor does not run when the constructor throws, so the master must be closed
        // here and below.
        if (m_master >= 0) close(m_master);
        throw std::runtime_error("no pseudo-terminal");
    }
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        close(m_master);
        throw std::runtime_error("no pseudo-terminal name");
    }
    m_path = name;
    m_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (m_slave >= 0 && tcgetattr(m_slave, &settings) == 0) {
        // Raw until the host sets the line up: no echo, no translation.
        cfmakeraw(&settings);
        tcsetattr(m_slave, TCSANOW, &settings);
    }
    // Started last, when the master is ready and all members, including the lock declared after
    // the thread, are constructed.
    m_thread = std::thread(&SerialPad::Serve, this);
}

SerialPad::~SerialPad()
{
    m_stop = true;
    // Joined before the descriptors are closed, so that the thread cannot poll or read a number
    // that is closed or already reused.
    if (m_thread.joinable()) m_thread.join();
    if (m_slave >= 0) close(m_slave);
    close(m_master);
}

void SerialPad::Serve()
{
    std::vector<uint8_t> buffer(65536);
    while (!m_stop) {
        pollfd wait{m_master, POLLIN, 0};
        // The 20 ms limit bounds how long the destructor waits for the thread to notice m_stop.
        if (poll(&wait, 1, 20) <= 0 || !(wait.revents & POLLIN)) {
            if (wait.revents & (POLLHUP | POLLERR)) poll(nullptr, 0, 20); // no host on the line: do not spin
            continue;
        }
        const ssize_t n = read(m_master, buffer.data(), buffer.size());
        if (n > 0) Take(buffer.data(), static_cast<std::size_t>(n));
    }
}

// Holds the lock for the whole chunk, decoding and answering included. Whoever sees the new byte
// count therefore also sees the messages and answers those bytes led to. The marker state lives in
// members, so a marker may be split over two reads.
void SerialPad::Take(const uint8_t* data, std::size_t length)
{
    std::lock_guard lock(m_lock);
    m_bytes += length;
    // The inner minimum keeps the subtraction from going below zero. With 10 bytes of room and 64
    // arriving, 10 are logged, while m_bytes grows by 64.
    const std::size_t keep = std::min(length, kLogLimit - std::min(kLogLimit, m_log.size()));
    m_log.insert(m_log.end(), data, data + keep);
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (m_heldAB) {
            m_heldAB = false;
            if (b == ssp::kEscape) {
                Unstuffed(kTokenA);
                Unstuffed(kTokenB);
            } else if (b == kStartOfFrame) {
                StartOfFrame();
            } // other actions mean nothing to the pad
            continue;
        }
        if (m_heldA) {
            m_heldA = false;
            if (b == kTokenB) {
                m_heldAB = true;
                continue;
            }
            // The held $AA was plain data. The current byte is still examined below, so in $AA $AA
            // $55 the second $AA can begin a marker.
            Unstuffed(kTokenA);
        }
        if (b == kTokenA) m_heldA = true;
        else Unstuffed(b);
    }
    m_arrived.notify_all();
}

void SerialPad::Unstuffed(uint8_t byte)
{
    if (m_inFrame) {
        m_frame.push_back(byte);
        const std::size_t length = MessageLength(m_frame);
        // The length is 0 until the header is complete. Compared after each byte, the frame closes
        // exactly on its last one, and what follows counts as outside.
        if (length != 0 && m_frame.size() == length) MessageDone();
        return;
    }
    // Outside a frame: the raw mode switch $82 $01 mode $00.
    std::memmove(m_raw, m_raw + 1, 3);
    m_raw[3] = byte;
    if (m_raw[0] == 0x82 && m_raw[1] == 0x01 && m_raw[3] == 0x00) {
        m_mode = m_raw[2];
        ++m_modeSwitches;
        std::memset(m_raw, 0xFF, sizeof m_raw);
    }
}

void SerialPad::StartOfFrame()
{
    // A start inside a frame that already has bytes means the old one was cut short: it is counted
    // and dropped. Two starts in a row count nothing.
    if (m_inFrame && !m_frame.empty()) ++m_fragments;
    m_inFrame = true;
    m_frame.clear();
}

void SerialPad::MessageDone()
{
    m_messages.push_back(m_frame);
    const std::vector<uint8_t> message = std::move(m_frame);
    // A moved-from vector has an unspecified content, so it is cleared before the next frame uses
    // it.
    m_frame.clear();
    m_inFrame = false;
    // The state query pair: data $27, then the result request (bio data $00).
    if (message.size() == 2 && message[0] == 0x80 && message[1] == kStateCommand) {
        m_stateRequested = true;
    } else if (message.size() == 2 && message[0] == 0xC0 && message[1] == 0x00 && m_stateRequested) {
        m_stateRequested = false;
        if (!m_silent) Answer();
    } else {
        // Another message in between breaks the pair: the result request is answered only directly
        // after the query.
        m_stateRequested = false;
    }
}

void SerialPad::Answer()
{
    const std::vector<uint8_t> frame = StateAnswer(m_mode);
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = write(m_master, frame.data() + done, frame.size() - done);
        // A failed write abandons the rest of the frame, and m_answers counts complete frames
        // only. The loop is needed because write may accept just a part.
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
    ++m_answers;
}

// An unknown name leaves value unchanged.
bool SerialPad::Value(const std::string& name, uint64_t& value) const
{
    std::lock_guard lock(m_lock);
    if (name == "bytes") value = m_bytes;
    else if (name == "mode") value = m_mode;
    else if (name == "mode_switches") value = m_modeSwitches;
    else if (name == "messages") value = m_messages.size();
    else if (name == "answers") value = m_answers;
    else if (name == "fragments") value = m_fragments;
    else return false;
    return true;
}

std::vector<uint8_t> SerialPad::Received() const
{
    std::lock_guard lock(m_lock);
    return m_log;
}

bool SerialPad::Message(std::size_t index, std::vector<uint8_t>& message) const
{
    std::lock_guard lock(m_lock);
    if (index >= m_messages.size()) return false;
    message = m_messages[index];
    return true;
}

// The decoder state stays as well, so a frame half received goes on and is stored when its
// remaining bytes arrive.
void SerialPad::Clear()
{
    std::lock_guard lock(m_lock);
    m_bytes = 0;
    m_log.clear();
    m_messages.clear();
    m_modeSwitches = m_answers = m_fragments = 0;
}

bool SerialPad::WaitForBytes(uint64_t bytes, uint32_t timeoutMs) const
{
    std::unique_lock lock(m_lock);
    // Compares the total since the last Clear, not the bytes since the call, so callers add the
    // count they had before sending. The lock is released while waiting, which lets Take go on.
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_bytes >= bytes; });
}

} // namespace qelsim

// ---- control functions (qelsim.h) ----

namespace {

// Guards the map and the next id; the pads have their own lock.
std::mutex g_serialLock;
std::map<uint32_t, std::shared_ptr<qelsim::SerialPad>>& SerialPads()
{
    static std::map<uint32_t, std::shared_ptr<qelsim::SerialPad>> pads;
    return pads;
}
// Starts at 1 because qelsim_serial_open returns 0 for a failure.
uint32_t g_nextSerialId = 1;

// The returned pointer shares ownership, so a pad closed by another thread lives until the current
// call is done with it.
std::shared_ptr<qelsim::SerialPad> FindSerial(uint32_t id)
{
    std::lock_guard lock(g_serialLock);
    auto it = SerialPads().find(id);
    return it == SerialPads().end() ? nullptr : it->second;
}

// Reports the full length even when the copy is cut: 10 bytes with capacity 4 copy 4 and report
// 10. Capacity 0 with null data just asks for the length.
int32_t CopyOut(const std::vector<uint8_t>& bytes, uint8_t* data, uint32_t capacity, uint32_t* length)
{
    if (!length || (capacity > 0 && !data)) return -1;
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), capacity), data);
    *length = static_cast<uint32_t>(bytes.size());
    return 0;
}

} // namespace

uint32_t qelsim_serial_open(uint32_t options, char* path, uint32_t capacity)
{
    try {
        auto pad = std::make_shared<qelsim::SerialPad>((options & QELSIM_SERIAL_SILENT) != 0);
        // The path needs room for its terminating zero, so capacity must exceed its size. The pad
        // is destroyed again on this return, before it has an id.
        if (!path || capacity <= pad->Path().size()) return 0;
        std::memcpy(path, pad->Path().c_str(), pad->Path().size() + 1);
        std::lock_guard lock(g_serialLock);
        const uint32_t id = g_nextSerialId++;
        SerialPads()[id] = std::move(pad);
        return id;
    } catch (...) {
        return 0;
    }
}

int32_t qelsim_serial_close(uint32_t id)
{
    std::shared_ptr<qelsim::SerialPad> pad;
    {
        std::lock_guard lock(g_serialLock);
        auto it = SerialPads().find(id);
        if (it == SerialPads().end()) return -1;
        // Moved out so that erasing the entry does not run the destructor, which joins the thread,
        // while the map is locked.
        pad = std::move(it->second);
        SerialPads().erase(it);
    }
    return 0; // the pad stops and closes its line here, outside the lock
}

int32_t qelsim_serial_get(uint32_t id, const char* name, uint64_t* value)
{
    auto pad = FindSerial(id);
    return pad && name && value && pad->Value(name, *value) ? 0 : -1;
}

int32_t qelsim_serial_received(uint32_t id, uint8_t* data, uint32_t capacity, uint32_t* length)
{
    auto pad = FindSerial(id);
    return pad ? CopyOut(pad->Received(), data, capacity, length) : -1;
}

int32_t qelsim_serial_message(uint32_t id, uint32_t index, uint8_t* data, uint32_t capacity, uint32_t* length)
{
    auto pad = FindSerial(id);
    std::vector<uint8_t> message;
    return pad && pad->Message(index, message) ? CopyOut(message, data, capacity, length) : -1;
}

int32_t qelsim_serial_clear(uint32_t id)
{
    auto pad = FindSerial(id);
    if (!pad) return -1;
    pad->Clear();
    return 0;
}

int32_t qelsim_serial_wait(uint32_t id, uint64_t bytes, uint32_t timeout_ms)
{
    // The map lock is already free during the wait, so other pads can be used and this one can be
    // closed meanwhile.
    auto pad = FindSerial(id);
    return pad && pad->WaitForBytes(bytes, timeout_ms) ? 0 : -1;
}
