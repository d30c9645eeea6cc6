// The dialog compiler's own exports. Each is a firewall (JxLibrary::Guard):
// it catches everything, turns a failure into an exception handle, and
// writes its out-parameters only on success.

#include "JxCommon.h"
#include "jxUiCompiler.h"
#include "jxuisim.h"

#include <pugixml.hpp>

#include <algorithm>
#include <vector>

using namespace jxsim;

namespace {

std::string CodeName(uint32_t code)
{
    switch (code) {
    case JXUICEC_DLL_NOT_LOADED:
        return "DLL_NOT_LOADED";
    case JXUICEC_NOT_INITIALIZED:
        return "NOT_INITIALIZED";
    case JXUICEC_UNKNOWN_HANDLE:
        return "UNKNOWN_HANDLE";
    case JXUICEC_INVALID_PARAMETER:
        return "INVALID_PARAMETER";
    case JXUICEC_SIMULATED_FAILURE:
        return "SIMULATED_FAILURE";
    case JXUICEC_INTERNAL_ERROR:
        return "INTERNAL_ERROR";
    case JXUICEC_INVALID_DESCRIPTION:
        return "INVALID_DESCRIPTION";
    default:
        return "UNKNOWN";
    }
}

// The elements of the description language, as LogCommands lists them.
constexpr const char* kCommands[] = {"dialog", "state", "variable", "text", "image", "button", "rectangle", "line"};

constexpr int64_t kLargestSizedResult = 64 * 1024 * 1024;

// What tests read back, and the size growth they asked for.
struct Records {
    std::vector<int32_t> bufferSizes;
    int64_t growth = 0;
    std::size_t growthFrom = 0; // the first call that the growth applies to
};

Records& Seen()
{
    static Records records;
    return records;
}

// The size a description's root asks for, if any; its tree goes before the
// result is made.
std::optional<int64_t> SizeAskedFor(const std::string& utf8)
{
    pugi::xml_document document;
    pugi::xml_parse_result parsed =
        document.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed || !document.document_element())
        throw JxError(JXUICEC_INVALID_DESCRIPTION, "invalid description: " + std::string(parsed.description()) +
                                                       " at offset " + std::to_string(parsed.offset));
    pugi::xml_attribute size = document.document_element().attribute("size");
    if (!size) return std::nullopt;
    auto n = ParseNumber(size.value(), 0, kLargestSizedResult);
    if (!n)
        throw JxError(JXUICEC_INVALID_DESCRIPTION, "invalid description: size=\"" + std::string(size.value()) + "\"");
    return n;
}

// The caller's text is read where it stands; its UTF-8 form is measured
// before a tree is built, and the result without a size is that form itself,
// moved behind its length: the description is held about twice in UTF-8
// besides the caller's text.
std::vector<uint8_t> CompileDescription(std::u16string_view text)
{
    std::string utf8 = ToUtf8(text);
    if (utf8.find_first_not_of(" \t\r\n") == std::string::npos) return std::vector<uint8_t>(4, 0);
    const std::string refusal = XmlShapeRefusal(utf8);
    if (!refusal.empty()) throw JxError(JXUICEC_INVALID_DESCRIPTION, "invalid description: " + refusal);
    if (const std::optional<int64_t> n = SizeAskedFor(utf8)) {
        utf8 = std::string();
        std::vector<uint8_t> bytes(static_cast<std::size_t>(*n));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i % 251);
        return bytes;
    }
    const uint32_t length = static_cast<uint32_t>(utf8.size());
    std::vector<uint8_t> bytes;
    bytes.reserve(4 + utf8.size());
    bytes = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
             static_cast<uint8_t>(length >> 24)};
    bytes.insert(bytes.end(), utf8.begin(), utf8.end());
    return bytes;
}

} // namespace

namespace jxsim {

JxLibrary& TheLibrary()
{
    static JxLibrary library("JxUiCompilerException", "JXUICEC_", "jxUiCompiler", CodeName);
    return library;
}

bool LibraryControl(const std::string& key, const std::string& value)
{
    if (key == "reset") {
        Seen() = Records();
        return true;
    }
    if (key == "compile_growth") {
        auto n = ParseNumber(value, 0, kLargestSizedResult);
        if (!n) return false;
        Seen().growth = *n;
        Seen().growthFrom = Seen().bufferSizes.size();
        return true;
    }
    return false;
}

void ForgetLibraryState() {}

} // namespace jxsim

extern "C" {

uint32_t SayHello(const char16_t* text, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    return TheLibrary().Guard("SayHello", false, [&] {
        NeedPointer(length, "length");
        TheLibrary().Log("hello: " + ToUtf8(TextIn(text)));
        TheLibrary().WriteResultText(u"Hello " + TextIn(text), buffer, capacity, length);
    });
}

uint32_t Compile(const char16_t* xml, uint8_t* buffer, int32_t bufferSize, int32_t* neededSize)
{
    return TheLibrary().Guard("Compile", true, [&] {
        NeedPointer(neededSize, "neededSize");
        if (bufferSize < 0)
            throw JxError(JXUICEC_INVALID_PARAMETER, "negative buffer size " + std::to_string(bufferSize));
        if (bufferSize > 0) NeedPointer(buffer, "buffer");
        Records& seen = Seen();
        const int64_t extra = seen.growth * static_cast<int64_t>(seen.bufferSizes.size() - seen.growthFrom);
        seen.bufferSizes.push_back(bufferSize);
        std::vector<uint8_t> bytes = CompileDescription(TextView(xml));
        const int64_t reported = static_cast<int64_t>(bytes.size()) + extra;
        if (reported > INT32_MAX) throw JxError(JXUICEC_INVALID_PARAMETER, "the result is too large");
        if (reported <= bufferSize) {
            std::copy(bytes.begin(), bytes.end(), buffer);
            std::fill(buffer + bytes.size(), buffer + reported, 0);
        }
        *neededSize = static_cast<int32_t>(reported);
        TheLibrary().Log("compiled " + std::to_string(reported) + " bytes");
    });
}

#ifndef JXUISIM_WITHOUT_LOGCOMMANDS
uint32_t LogCommands(void)
{
    return TheLibrary().Guard("LogCommands", true, [&] {
        for (const char* command : kCommands)
            TheLibrary().Log(std::string("command: ") + command);
    });
}
#endif

uint32_t jxuisim_compile_count(void)
{
    std::lock_guard lock(TheLibrary().Mutex());
    return static_cast<uint32_t>(Seen().bufferSizes.size());
}

int32_t jxuisim_compile_buffer_size(uint32_t index)
{
    std::lock_guard lock(TheLibrary().Mutex());
    return index < Seen().bufferSizes.size() ? Seen().bufferSizes[index] : -1;
}

} // extern "C"
