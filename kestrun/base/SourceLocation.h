#pragma once
// The caller's routine, file and line for log lines. std::source_location
// where the compiler offers it; the compiler builtins behind it elsewhere
// (clang 14, used for the fuzz builds, lacks the library type).

#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace kestrun {

#if defined(__cpp_lib_source_location)
using TSourceLocation = std::source_location;
#else
struct TSourceLocation {
    static constexpr TSourceLocation current(const char* function = __builtin_FUNCTION(),
                                             const char* file = __builtin_FILE(),
                                             unsigned line = __builtin_LINE()) noexcept
    {
        TSourceLocation location;
        location.m_function = function;
        location.m_file = file;
        location.m_line = line;
        return location;
    }
    constexpr const char* function_name() const noexcept { return m_function; }
    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr unsigned line() const noexcept { return m_line; }
    constexpr unsigned column() const noexcept { return 0; }

    const char* m_function = "";
    const char* m_file = "";
    unsigned m_line = 0;
};
#endif

} // namespace kestrun
