/*
 * Answers display requests of a simulated pad: it saves a rectangle of the frame buffer as a pad
 * file, reports the screen's size and switches the power flag. Answer picks the case by the first
 * request byte and checks length and values before it changes anything. Screenshots go through
 * ScreenSave, and Answer then puts the delay set by SetValue on the result. GetValue lets tests
 * read that delay, the power flag and the count of saves.
 */
#include "DisplayComponent.h"

#include "PadComponents.h"
#include "PadModel.h"
#include "SimBytes.h"
#include "UiComponentReply.h"

namespace qelsim {

namespace {

constexpr uint32_t kScreenId = 0;

} // namespace

std::optional<SimMessage> DisplayComponent::Answer(uint8_t component, const std::vector<uint8_t>& p, PadModel& model)
{
    // The request must not be empty: its id byte is read before any length check.
    const uint8_t id = p[0];
    switch (id) {
    case display::kScreenSave: {
        SimMessage answer = ScreenSave(component, p, model);
        // The delay goes on every screenshot answer, a refusal included; the file has been stored
        // by then.
        answer.delayMs = m_saveDelayMs;
        return answer;
    }
    case display::kDimensionsGet: {
        if (p.size() < 5 || Get32(p, 1) != kScreenId) return UiReply(component, id, CPR_INVALID_VALUE);
        // The screen id, then its width and height.
        std::vector<uint8_t> data(12, 0);
        Put32(data, 0, Get32(p, 1));
        Put32(data, 4, kScreenWidth);
        Put32(data, 8, kScreenHeight);
        return UiReply(component, id, CPR_SUCCESS, std::move(data));
    }
    case display::kPowerSet:
        if (p.size() < 2 || p[1] > 1) return UiReply(component, id, CPR_INVALID_VALUE);
        m_power = p[1] == 1;
        return UiReply(component, id, CPR_SUCCESS);
    default:
        return UiReply(component, id, CPR_MESSAGE_ID_UNKNOWN);
    }
}

SimMessage DisplayComponent::ScreenSave(uint8_t component, const std::vector<uint8_t>& p, PadModel& model)
{
    if (p.size() < display::kScreenSaveLength || Get32(p, 1) != kScreenId)
        return UiReply(component, display::kScreenSave, CPR_INVALID_VALUE);
    uint32_t x = Get32(p, 5);
    uint32_t y = Get32(p, 9);
    uint32_t width = Get32(p, 13);
    uint32_t height = Get32(p, 17);
    const std::string name = GetText(p, 21, display::kFileNameLength);
    // A width or height of 0 means the whole screen.
    if (width == 0 || height == 0) {
        x = 0;
        y = 0;
        width = kScreenWidth;
        height = kScreenHeight;
    }
    // x and y are checked first, so the subtractions cannot wrap below 0. With x 790 a width of 10
    // passes and 11 is refused.
    if (name.empty() || x >= kScreenWidth || y >= kScreenHeight || width > kScreenWidth - x ||
        height > kScreenHeight - y)
        return UiReply(component, display::kScreenSave, CPR_INVALID_VALUE);

    // The frame buffer holds 1 bit per pixel, rows of 100 bytes, the leftmost
    // pixel in bit 7. The file holds the rectangle the same way, each row
    // starting on a byte.
    std::vector<uint8_t> frame(PadMemory::kFrameBufferSize);
    model.memory.Read(MemoryArea::FrameBuffer, 0, frame);
    // Rounded up to whole bytes: a width of 10 takes 2 bytes a row, and the 6 spare bits stay 0.
    const std::size_t rowBytes = (width + 7) / 8;
    std::vector<uint8_t> file(rowBytes * height, 0);
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t column = 0; column < width; ++column) {
            // Screen rows follow without gaps, so one running bit number finds the pixel: x 3, y 1
            // starts at bit 803, which is byte 100 under mask 0x10 and lands in file byte 0 as
            // 0x80.
            const std::size_t source = (y + row) * kScreenWidth + x + column;
            if (frame[source / 8] & (0x80 >> (source % 8)))
                file[row * rowBytes + column / 8] |= static_cast<uint8_t>(0x80 >> (column % 8));
        }
    if (!model.files.Store(name, file)) return UiReply(component, display::kScreenSave, CPR_UNKNOWN_ERROR);
    ++m_saves;
    return UiReply(component, display::kScreenSave, CPR_SUCCESS);
}

bool DisplayComponent::SetValue(const std::string& name, uint32_t value)
{
    if (name != "display_save_delay_ms") return false;
    m_saveDelayMs = value;
    return true;
}

bool DisplayComponent::GetValue(const std::string& name, uint32_t& value) const
{
    if (name == "display_save_delay_ms") value = m_saveDelayMs;
    else if (name == "display_power") value = m_power ? 1 : 0;
    else if (name == "display_saves") value = m_saves;
    else return false;
    return true;
}

} // namespace qelsim
