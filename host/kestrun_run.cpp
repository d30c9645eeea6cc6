// kestrun-run: a small host for libkestrun.so. It loads the library with
// dlopen exactly as any host does, forwards the library's log to stderr, runs
// one script file and prints the variables asked for.
//
//   kestrun-run [--context NAME] [--print VAR]... [--quiet] FILE|-
//
// Exit status: 0 after a run without exception, 1 when the script (or a
// variable read) returned an exception, ended on a command that matched
// nothing, or the file holds a NUL character (then nothing runs), 2 for a
// usage or loading problem.

#include "HostText.h"
#include "kestrun.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace host_text;

// A script file: a byte-order mark selects UTF-8 or UTF-16; otherwise UTF-8
// when the bytes are valid UTF-8, else Windows-1252.
std::u16string DecodeScript(const std::string& bytes)
{
    std::string_view v = bytes;
    if (v.starts_with("\xEF\xBB\xBF")) return FromUtf8(v.substr(3)).value_or(FromCp1252(v.substr(3)));
    if (v.starts_with("\xFF\xFE")) return FromUtf16(v.substr(2), false);
    if (v.starts_with("\xFE\xFF")) return FromUtf16(v.substr(2), true);
    if (auto text = FromUtf8(v)) return *text;
    return FromCp1252(v);
}

// ---- the library ----

struct TKestrun {
    void* handle = nullptr;
    decltype(&::Initialize) Initialize = nullptr;
    decltype(&::Deinitialize) Deinitialize = nullptr;
    decltype(&::RegisterLoggingCallBackProcedure) RegisterLoggingCallBackProcedure = nullptr;
    decltype(&::ExecScript) ExecScript = nullptr;
    decltype(&::GetVariable) GetVariable = nullptr;
    decltype(&::GetExceptionType) GetExceptionType = nullptr;
    decltype(&::GetExceptionName) GetExceptionName = nullptr;
    decltype(&::GetExceptionMessage) GetExceptionMessage = nullptr;
};

template <class F>
bool Resolve(void* handle, const char* name, F& target)
{
    target = reinterpret_cast<F>(dlsym(handle, name));
    if (!target) std::cerr << "kestrun-run: libkestrun.so lacks " << name << "\n";
    return target != nullptr;
}

// The folder of this program, from /proc/self/exe.
std::string ProgramFolder()
{
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return {};
    path.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Looked for beside the program, then in ../lib beside it (the build tree),
// then by its bare name through the loader's search order.
std::optional<TKestrun> LoadKestrun()
{
    TKestrun k;
    std::string reasons;
    const std::string folder = ProgramFolder();
    std::vector<std::string> candidates;
    if (!folder.empty()) {
        candidates.push_back(folder + "/libkestrun.so");
        candidates.push_back(folder + "/../lib/libkestrun.so");
    }
    candidates.push_back("libkestrun.so");
    for (const auto& candidate : candidates) {
        if (candidate.find('/') != std::string::npos && access(candidate.c_str(), F_OK) != 0) continue;
        k.handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (k.handle) break;
        reasons += std::string("\n  ") + dlerror();
    }
    if (!k.handle) {
        std::cerr << "kestrun-run: cannot load libkestrun.so:" << reasons << "\n";
        return std::nullopt;
    }
    const bool ok = Resolve(k.handle, "Initialize", k.Initialize) &&
                    Resolve(k.handle, "Deinitialize", k.Deinitialize) &&
                    Resolve(k.handle, "RegisterLoggingCallBackProcedure",
                            k.RegisterLoggingCallBackProcedure) &&
                    Resolve(k.handle, "ExecScript", k.ExecScript) &&
                    Resolve(k.handle, "GetVariable", k.GetVariable) &&
                    Resolve(k.handle, "GetExceptionType", k.GetExceptionType) &&
                    Resolve(k.handle, "GetExceptionName", k.GetExceptionName) &&
                    Resolve(k.handle, "GetExceptionMessage", k.GetExceptionMessage);
    if (!ok) {
        dlclose(k.handle);
        return std::nullopt;
    }
    return k;
}

// The library's log: a piece that starts a new line begins with CR LF, so
// the last line stays open until the next one starts.
std::atomic<bool> g_logLineOpen{false};

void LogToStderr(const char16_t* text)
{
    if (!text) return;
    std::string out;
    for (char c : ToUtf8(text))
        if (c != '\r') out += c;
    // A new line needs no line break when nothing is open (the first line,
    // or after the program ended the line for a line of its own).
    if (!g_logLineOpen && out.starts_with("\n")) out.erase(0, 1);
    std::fwrite(out.data(), 1, out.size(), stderr);
    if (!out.empty()) g_logLineOpen = out.back() != '\n';
}

// Ends an open log line before the program writes a line of its own.
void EndLogLine()
{
    if (g_logLineOpen.exchange(false)) std::fputs("\n", stderr);
}

// Reads one of the exception texts with the two-call pattern.
std::u16string ReadExceptionText(uint32_t (*read)(uint32_t, char16_t*, int32_t, int32_t*),
                                 uint32_t handle, bool sizeInBytes)
{
    int32_t length = 0;
    if (read(handle, nullptr, 0, &length) != 0) return u"?";
    const int32_t characters = sizeInBytes ? length / 2 : length;
    std::u16string text(static_cast<std::size_t>(characters) + 1, u'\0');
    if (read(handle, text.data(), sizeInBytes ? characters * 2 : characters, nullptr) != 0) return u"?";
    text.resize(static_cast<std::size_t>(characters));
    return text;
}

std::string ExceptionLine(const TKestrun& k, uint32_t handle)
{
    if (handle == 1) return "the library could not be started";
    return ToUtf8(ReadExceptionText(k.GetExceptionType, handle, true)) + " " +
           ToUtf8(ReadExceptionText(k.GetExceptionName, handle, false)) + ": " +
           ToUtf8(ReadExceptionText(k.GetExceptionMessage, handle, false));
}

// Asks for the length first, then reads; a value that grew in between (a
// script of another thread) is asked for again.
uint32_t ReadVariable(const TKestrun& k, const std::u16string& context, const std::u16string& name,
                      std::u16string& value)
{
    int32_t length = 0;
    uint32_t failure = k.GetVariable(context.c_str(), name.c_str(), nullptr, &length);
    while (failure == 0 && length > 0) {
        std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
        int32_t capacity = length + 1;
        failure = k.GetVariable(context.c_str(), name.c_str(), buffer.data(), &capacity);
        if (failure == 0 && capacity <= length) {
            buffer.resize(static_cast<std::size_t>(capacity));
            value = buffer;
            return 0;
        }
        length = capacity;
    }
    value.clear();
    return failure;
}

struct TOptions {
    std::u16string context;
    std::vector<std::u16string> print;
    bool quiet = false;
    std::string file;
};

int Usage()
{
    std::cerr << "usage: kestrun-run [--context NAME] [--print VAR]... [--quiet] FILE|-\n";
    return 2;
}

std::optional<TOptions> ParseOptions(int argc, char** argv)
{
    TOptions options;
    bool haveFile = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--context" || arg == "--print") && i + 1 < argc) {
            auto value = FromUtf8(argv[++i]);
            if (!value) return std::nullopt;
            if (arg == "--context")
                options.context = *value;
            else
                options.print.push_back(*value);
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (!haveFile && (arg == "-" || !arg.starts_with("-"))) {
            options.file = arg;
            haveFile = true;
        } else {
            return std::nullopt;
        }
    }
    if (!haveFile) return std::nullopt;
    return options;
}

// The byte offset of the first NUL character of the decoded script in the
// file, if it holds one: the library would end the script there.
std::optional<std::size_t> NulOffset(const std::string& bytes, const std::u16string& script)
{
    const auto nul = script.find(u'\0');
    if (nul == std::u16string::npos) return std::nullopt;
    const std::string_view v = bytes;
    if (v.starts_with("\xFF\xFE") || v.starts_with("\xFE\xFF")) return 2 + 2 * nul;
    const std::size_t start = v.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    return v.find('\0', start);
}

std::optional<std::string> ReadFile(const std::string& name)
{
    if (name == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = ParseOptions(argc, argv);
    if (!options) return Usage();
    const auto bytes = ReadFile(options->file);
    if (!bytes) {
        std::cerr << "kestrun-run: cannot read " << options->file << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    const std::u16string script = DecodeScript(*bytes);
    if (const auto offset = NulOffset(*bytes, script)) {
        std::cerr << "kestrun-run: " << (options->file == "-" ? std::string("the standard input") : options->file)
                  << " holds a NUL character at byte offset " << *offset
                  << "; a script cannot contain one, nothing was run\n";
        return 1;
    }
    const auto kestrun = LoadKestrun();
    if (!kestrun) return 2;
    const TKestrun& k = *kestrun;

    // Registered before the start, so the start-up log reaches stderr too.
    if (!options->quiet) k.RegisterLoggingCallBackProcedure(LogToStderr);
    if (k.Initialize() != 0) {
        std::cerr << "kestrun-run: the library could not be started\n";
        return 2;
    }

    int status = 0;
    int32_t runResult = 0;
    const uint32_t handle = k.ExecScript(options->context.c_str(), script.c_str(), &runResult);

    EndLogLine();
    std::fflush(stderr);
    for (const auto& name : options->print) {
        std::u16string value;
        const uint32_t failure = ReadVariable(k, options->context, name, value);
        if (failure != 0) {
            const std::string line = ExceptionLine(k, failure);
            EndLogLine();
            std::cerr << line << "\n";
            status = 1;
            continue;
        }
        std::cout << ToUtf8(name) << "=" << ToUtf8(value) << "\n";
    }
    std::cout.flush();

    if (handle != 0) {
        const std::string line = ExceptionLine(k, handle);
        EndLogLine();
        std::cerr << line << "\n";
        status = 1;
    } else if (runResult != 0) {
        EndLogLine();
        std::cerr << "kestrun-run: the script ended on a command that matched nothing\n";
        status = 1;
    }
    k.Deinitialize();
    k.RegisterLoggingCallBackProcedure(nullptr);
    EndLogLine();
    dlclose(k.handle);
    return status;
}
