/*
 * Renders a protocol message as log lines, the header one field at a time and the payload as a hex
 * dump. The message type alone selects which header form is read.
 */
#include "padcom/SspTools.h"

#include "base/ByteTools.h"
#include "base/Text.h"
#include "padcom/QelPadComTexts.h"

namespace kestrun {

void LogSspHeader(const TLoggerPtr& logger, const TSspMessage& message)
{
    if (logger.IsNull()) return;
    const TSspHeader& h = message.Header;
    logger->PrintLn(u"Ssp.MessageType: " + SspMessageTypeToText(h.MessageType));
    // Every type other than SMT_COMPATIBILITY is printed in the SSP form.
    if (h.MessageType == SMT_COMPATIBILITY) {
        logger->PrintLn(u"Ssp.CompatibilityHeader.MessageCompatibilityType: " +
                        SspMessageCompatibilityTypeToText(h.CompatibilityHeader.MessageCompatibilityType));
        logger->PrintLn(u"Ssp.CompatibilityHeader.Length: " + IntToStr(h.CompatibilityHeader.Length));
    } else {
        logger->PrintLn(u"Ssp.SspHeader.ComponentId: " + IntToStr(h.SspHeader.ComponentId));
        logger->PrintLn(u"Ssp.SspHeader.Length: " + IntToStr(h.SspHeader.Length));
    }
}

void LogSspMessage(const TLoggerPtr& logger, const TSspMessage& message)
{
    LogSspHeader(logger, message);
    // LogSspHeader's early return does not end this function, so a null logger reaches LogHexDump
    // too.
    LogHexDump(logger, TByteView(message.Payload));
}

} // namespace kestrun
