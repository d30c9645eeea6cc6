#pragma once
// Writes a protocol message readably into a log: its header fields, then a
// hex dump of its payload. The pad commands log every message they send and
// receive this way.

#include "base/Logger.h"
#include "padcom/QelPadComTypes.h"

namespace kestrun {

// "Ssp.MessageType: [0x00]SMT_SSP", then for the SSP form
// "Ssp.SspHeader.ComponentId: N" and "Ssp.SspHeader.Length: N", for the
// compatibility form "Ssp.CompatibilityHeader.MessageCompatibilityType: ..."
// and "Ssp.CompatibilityHeader.Length: N"; each a new line. A null logger
// writes nothing.
void LogSspHeader(const TLoggerPtr& logger, const TSspMessage& message);
// LogSspHeader, then the hex dump of the payload.
void LogSspMessage(const TLoggerPtr& logger, const TSspMessage& message);

} // namespace kestrun
