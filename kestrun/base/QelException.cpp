/*
 * Builds the combined message text of an EQelException and turns other exceptions into one by
 * testing their dynamic type.
 */
#include "base/QelException.h"

#include "base/Text.h"

#include <new>

namespace kestrun {

// The base is initialised before the members, so the text "type name: message" is composed before
// the parameters are moved from.
EQelException::EQelException(std::u16string exceptionType, std::uint32_t exceptionCode, std::u16string exceptionName,
                             std::u16string exceptionMessage)
    : Exception(exceptionType + u" " + exceptionName + u": " + exceptionMessage),
      m_exceptionType(std::move(exceptionType)), m_exceptionCode(exceptionCode),
      m_exceptionName(std::move(exceptionName)), m_exceptionMessage(std::move(exceptionMessage))
{
}

EQelException EQelException::CreateFromForeignException(const Exception& toCopy)
{
    return EQelException(u"ForeignException", kForeignCode, toCopy.ClassName(), toCopy.Message());
}

EQelException EQelException::FromAny(const std::exception& e)
{
    // Most derived type first: an EQelException is also an Exception and would otherwise be
    // wrapped again, losing its code.
    if (const auto* qel = dynamic_cast<const EQelException*>(&e)) return *qel;
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return CreateFromForeignException(*own);
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return CreateFromForeignException(EOutOfMemory(u"Out of memory"));
    return CreateFromForeignException(Exception(Utf8ToUtf16(e.what())));
}

} // namespace kestrun
