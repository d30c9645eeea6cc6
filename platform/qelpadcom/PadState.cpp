#include "PadState.h"

namespace qelsim {

bool PadState::SetConnectionType(uint8_t type)
{
    if (type > CCT_UART)
        return false;
    m_connectionType = type;
    return true;
}

void PadState::SetOutputControl(bool enabled, uint32_t value1, uint32_t value2)
{
    m_outputControlEnabled = enabled;
    m_outputControlValue1 = value1;
    m_outputControlValue2 = value2;
}

} // namespace qelsim
