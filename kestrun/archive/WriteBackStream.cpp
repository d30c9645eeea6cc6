/*
 * Flushes a stream where no caller can receive an error, turning a failure into a log line.
 */
#include "archive/WriteBackStream.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include <exception>
#include <string>

namespace kestrun {

void FlushWriteBackLogged(TStream& stream, std::u16string_view name, TLogger* logger) noexcept
{
    try {
        try {
            FlushWriteBack(stream);
        } catch (const std::exception& e) {
            // Exception gives its message as UTF-16; other exceptions only have what(), which is
            // converted from UTF-8.
            const auto* own = dynamic_cast<const Exception*>(&e);
            if (logger)
                logger->PrintLn(u"ERROR: writing back " + std::u16string(name) + u" failed: " +
                                (own ? own->Message() : Utf8ToUtf16(e.what())));
        }
    } catch (...) {
        // The log was the last place the failure could go.
    }
}

} // namespace kestrun
