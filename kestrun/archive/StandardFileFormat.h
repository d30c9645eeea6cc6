#pragma once
// TStandardFileFormat: the base of the file formats that open over a stream
// the caller opened and keeps owning.

#include "base/Exceptions.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"

#include <cstdint>

namespace kestrun {

KESTRUN_DECLARE_EXCEPTION(EStandardFileFormatException, Exception);

class TStandardFileFormat {
public:
    // The logger must not be empty (EArgumentException).
    explicit TStandardFileFormat(TLoggerPtr logger);
    virtual ~TStandardFileFormat() = default;
    TStandardFileFormat(const TStandardFileFormat&) = delete;
    TStandardFileFormat& operator=(const TStandardFileFormat&) = delete;

    const TLoggerPtr& Logger() const { return m_logger; }

    // Opens the format on a stream opened in `mode` (an open mode).
    virtual void Open(TSmartPointer<TStream> stream, std::uint8_t mode) = 0;

private:
    TLoggerPtr m_logger;
};

} // namespace kestrun
