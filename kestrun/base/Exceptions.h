#pragma once
// The exception base of the library and the class-library exception classes
// that the system raises by name. Every exception of Kestrun derives from
// Exception, so one catch clause sees them all and ClassName() names them.

#include <exception>
#include <memory>
#include <string>

namespace kestrun {

class Exception : public std::exception {
public:
    explicit Exception(std::u16string message = {});
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override = default;

    const std::u16string& Message() const noexcept { return m_message; }
    void SetMessage(std::u16string message);

    // The class name as the class library would report it ("EReadError").
    virtual std::u16string ClassName() const { return u"Exception"; }
    // A copy of the same dynamic type, for holders that keep exceptions.
    virtual std::unique_ptr<Exception> Clone() const { return std::make_unique<Exception>(*this); }
    // Raises a copy of the same dynamic type.
    [[noreturn]] virtual void Rethrow() const { throw *this; }

    // The message as UTF-8.
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::u16string m_message;
    std::string m_what;
};

// Declares an exception class NAME derived from BASE whose ClassName() is NAME.
#define KESTRUN_DECLARE_EXCEPTION(NAME, BASE)                                                                          \
    class NAME : public BASE {                                                                                         \
    public:                                                                                                            \
        using BASE::BASE;                                                                                              \
        std::u16string ClassName() const override { return u## #NAME; }                                                \
        std::unique_ptr<::kestrun::Exception> Clone() const override { return std::make_unique<NAME>(*this); }         \
        [[noreturn]] void Rethrow() const override { throw *this; }                                                    \
    }

KESTRUN_DECLARE_EXCEPTION(EConvertError, Exception);
KESTRUN_DECLARE_EXCEPTION(EArgumentException, Exception);
KESTRUN_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
KESTRUN_DECLARE_EXCEPTION(EListError, Exception);
KESTRUN_DECLARE_EXCEPTION(EStreamError, Exception);
KESTRUN_DECLARE_EXCEPTION(EReadError, EStreamError);
KESTRUN_DECLARE_EXCEPTION(EWriteError, EStreamError);
KESTRUN_DECLARE_EXCEPTION(EFOpenError, EStreamError);
KESTRUN_DECLARE_EXCEPTION(EFCreateError, EStreamError);
KESTRUN_DECLARE_EXCEPTION(EDivByZero, Exception);
KESTRUN_DECLARE_EXCEPTION(EIntOverflow, Exception);
KESTRUN_DECLARE_EXCEPTION(EOutOfMemory, Exception);
KESTRUN_DECLARE_EXCEPTION(ENotSupportedException, Exception);
KESTRUN_DECLARE_EXCEPTION(EAssertionFailed, Exception);

} // namespace kestrun
