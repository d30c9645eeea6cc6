/*
 * Ties a loaded library to the lifetime of one object: the constructor opens it, resolves the
 * control function and clears every control, and the destructor clears them again before closing.
 * Other exports are resolved by name at each use, so a missing one shows up as a runtime_error in
 * the test that asks for it.
 */
#pragma once
// Test helper: loads a dialog stand-in with dlopen, as its users do, and
// reads texts and exceptions through its exports.

#include "jxuisim.h"

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace jxsim::test {

inline std::string LibraryPath(const std::string& file)
{
    return std::string(KESTRUN_LIB_DIR) + "/" + file;
}

struct Exception {
    std::u16string type;
    uint32_t code = 0;
    std::u16string name;
    std::u16string message;
};

class Library {
public:
    explicit Library(const std::string& file) : m_handle(dlopen(LibraryPath(file).c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
        control = Get<decltype(&jxuisim_control)>("jxuisim_control");
        control("reset", "");
    }
    // A copy would hold the same handle, and both destructors would close it.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library()
    {
        // The reset comes before dlclose because another open handle to the same file keeps the
        // library loaded, and its controls with it.
        control("reset", "");
        dlclose(m_handle);
    }

    void* Find(const char* name) const { return dlsym(m_handle, name); }

    template <class F>
    F Get(const char* name) const
    {
        void* p = Find(name);
        if (!p) throw std::runtime_error(std::string("missing function ") + name);
        // The cast checks nothing: F has to match the export's real signature.
        return reinterpret_cast<F>(p);
    }

    using TextReader = uint32_t (*)(uint32_t, char16_t*, uint32_t, uint32_t*);

    // The four details of an exception handle; readers that fail leave
    // their field empty.
    Exception Read(uint32_t handle) const
    {
        Exception e;
        e.type = Text(Get<TextReader>("GetExceptionType"), handle);
        e.name = Text(Get<TextReader>("GetExceptionName"), handle);
        e.message = Text(Get<TextReader>("GetExceptionMessage"), handle);
        Get<uint32_t (*)(uint32_t, uint32_t*)>("GetExceptionCode")(handle, &e.code);
        return e;
    }

    static std::u16string Text(TextReader reader, uint32_t handle)
    {
        // A reader writes up to 1023 units plus a zero, so 1024 of the 1025 are used at most and
        // longer texts arrive cut.
        char16_t buffer[1025] = {};
        uint32_t length = 0;
        if (reader(handle, buffer, 1023, &length) != 0) return u"";
        return buffer;
    }

    decltype(&jxuisim_control) control = nullptr;

private:
    void* m_handle;
};

inline std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

} // namespace jxsim::test
