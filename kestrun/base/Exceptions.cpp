/*
 * Converts the message to UTF-8 whenever it is set, so that what() can return a stored pointer;
 * m_message must be declared before m_what, which is built from it.
 */
#include "base/Exceptions.h"

#include "base/Text.h"

namespace kestrun {

Exception::Exception(std::u16string message) : m_message(std::move(message)), m_what(Utf16ToUtf8(m_message)) {}

void Exception::SetMessage(std::u16string message)
{
    m_message = std::move(message);
    m_what = Utf16ToUtf8(m_message);
}

} // namespace kestrun
