#pragma once
// The feature-report and output-report dispatch of a simulated pad. The
// command tables live with the parts of the model (PadState, PadMemory,
// PadFileSystem, PadBootloader); this looks a command up in the tables of
// the program the pad runs (firmware or bootloader) and runs its handler.

#include "PadCommand.h"
#include "PadIdentity.h"
#include "PadProtocol.h"

#include <functional>

namespace qelsim {

class PadFeatures {
public:
    static constexpr std::size_t kReportSize = pad_protocol::kFeatureReportSize;
    using Report = qelsim::Report;

    struct Reply {
        Report answer{};
        // Set for answers that change with every read.
        std::function<Report()> stream;
    };

    // The answer to a feature request. Commands the running program does
    // not know are answered with RETVAL_COMMAND_NOT_IMPLEMENTED.
    static Reply Answer(const Report& request, PadModel& pad, const PadIdentity& identity);

    // An output report (a short one padded with zeros). The bootloader
    // ignores output reports; the firmware ignores commands it does not know.
    static void OutputReport(const Report& report, PadModel& pad);
};

} // namespace qelsim
