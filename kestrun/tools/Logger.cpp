/*
 * Base logger defaults: changing the margin raises unless overridden, and a null outside text
 * prints as empty.
 */
#include "tools/Logger.h"

namespace kestrun {

void TLogger::AddMargin(int)
{
    throw EMarginNotSupportedException(u"AddMargin is not supported");
}

void TLogger::LoggingCallback(const char16_t* text)
{
    Print(text ? std::u16string_view(text) : std::u16string_view());
}

} // namespace kestrun
