#pragma once
// EQelException: the system's own exception, carrying the four values that a
// host reads through GetExceptionType, GetExceptionCode, GetExceptionName and
// GetExceptionMessage. Any other exception is wrapped into one at the exports.

#include "base/Exceptions.h"

#include <cstdint>
#include <exception>
#include <string>

namespace kestrun {

class EQelException : public Exception {
public:
    // The code of wrapped exceptions: all bits set (-1 as a signed value).
    static constexpr std::uint32_t kForeignCode = 0xFFFFFFFFu;

    EQelException(std::u16string exceptionType, std::uint32_t exceptionCode, std::u16string exceptionName,
                  std::u16string exceptionMessage);

    // Type "ForeignException", code 4294967295, the class name of `toCopy` as
    // name and its message as message.
    static EQelException CreateFromForeignException(const Exception& toCopy);
    // Any exception as an EQelException: itself when it already is one,
    // wrapped otherwise. Out-of-memory becomes "EOutOfMemory"; a standard
    // exception that is not ours is named "Exception".
    static EQelException FromAny(const std::exception& e);

    const std::u16string& ExceptionType() const { return m_exceptionType; }
    std::uint32_t ExceptionCode() const { return m_exceptionCode; }
    const std::u16string& ExceptionName() const { return m_exceptionName; }
    const std::u16string& ExceptionMessage() const { return m_exceptionMessage; }

    std::u16string ClassName() const override { return u"EQelException"; }
    std::unique_ptr<Exception> Clone() const override { return std::make_unique<EQelException>(*this); }
    [[noreturn]] void Rethrow() const override { throw *this; }

private:
    std::u16string m_exceptionType;
    std::uint32_t m_exceptionCode;
    std::u16string m_exceptionName;
    std::u16string m_exceptionMessage;
};

// Raises the EQelException that a library's exception handle stands for.
// Each detail is read in a guarded block: one that cannot be read stays
// empty (the code: $FFFFFFFF), so a broken library still gives an exception.
template <class TType, class TName, class TCode, class TMessage>
[[noreturn]] void RaiseFromExceptionDetails(TType readType, TName readName, TCode readCode, TMessage readMessage)
{
    std::u16string type, name, message;
    std::uint32_t code = 0xFFFFFFFFu;
    try {
        type = readType();
    } catch (...) {
    }
    try {
        name = readName();
    } catch (...) {
    }
    try {
        code = readCode();
    } catch (...) {
        code = 0xFFFFFFFFu;
    }
    try {
        message = readMessage();
    } catch (...) {
    }
    throw EQelException(type, code, name, message);
}

} // namespace kestrun
