/*
 * Turns numeric log levels and raw pixel types into their names through two stateless switches; a
 * number without a case yields "UNKNOWN" instead of an exception.
 */
#include "image/KivHandlerDefinitions.h"

namespace kestrun {

std::u16string HandlerLogLevelToText(std::uint32_t level)
{
    switch (level) {
    case KHLL_DEBUG:
        return u"KHLL_DEBUG";
    case KHLL_INFO:
        return u"KHLL_INFO";
    case KHLL_WARNING:
        return u"KHLL_WARNING";
    case KHLL_ERROR:
        return u"KHLL_ERROR";
    default:
        return u"UNKNOWN";
    }
}

std::u16string HandlerImageTypeToText(std::uint32_t type)
{
    // The value is a type code, not a bit depth: 16 gives "IT_8bpp" and 32 gives
    // "IT_16bpp_bgr565".
    switch (type) {
    case 0:
        return u"IT_1bpp";
    case 4:
        return u"IT_2bpp";
    case 8:
        return u"IT_3bpp";
    case 16:
        return u"IT_8bpp";
    case 17:
        return u"IT_8bpp_alpha";
    case 32:
        return u"IT_16bpp_bgr565";
    case 48:
        return u"IT_24bpp";
    case 64:
        return u"IT_32bpp_rgba8888";
    default:
        return u"UNKNOWN";
    }
}

} // namespace kestrun
