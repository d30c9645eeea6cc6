// The parts of MyTools that ask the operating system: the library's own
// file, program start, session id and the start banner.

#include "base/MyTools.h"

#include "base/Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrun {

namespace {

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Reads a text file line by line with plain system calls: the banner's few
// small files need no stream object (whose first use sets up the C++
// locales, a cost of its own at every start).
class TLineReader {
public:
    explicit TLineReader(const std::string& fileName) : m_fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~TLineReader()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    TLineReader(const TLineReader&) = delete;
    TLineReader& operator=(const TLineReader&) = delete;

    // The next line without its line break; false at the end of the file
    // (a last line without a break is still a line).
    bool Next(std::string& line)
    {
        line.clear();
        bool any = false;
        for (;;) {
            if (m_at == m_end && !Fill()) return any;
            any = true;
            const char* from = m_buffer + m_at;
            const void* nl = std::memchr(from, '\n', m_end - m_at);
            if (nl) {
                const std::size_t n = static_cast<const char*>(nl) - from;
                line.append(from, n);
                m_at += n + 1;
                return true;
            }
            line.append(from, m_end - m_at);
            m_at = m_end;
        }
    }

private:
    bool Fill()
    {
        if (m_fd < 0) return false;
        ssize_t n;
        do {
            n = ::read(m_fd, m_buffer, sizeof m_buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        m_at = 0;
        m_end = static_cast<std::size_t>(n);
        return true;
    }

    int m_fd;
    char m_buffer[4096];
    std::size_t m_at = 0;
    std::size_t m_end = 0;
};

std::string FirstLine(const std::string& fileName)
{
    TLineReader in(fileName);
    std::string line;
    in.Next(line);
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ')
        line.pop_back();
    return line;
}

// The "key: value" lines of the first processor in /proc/cpuinfo, read at
// once: the kernel makes the file anew on every read, a record per processor.
std::map<std::string, std::string> CpuInfo()
{
    std::map<std::string, std::string> values;
    TLineReader in("/proc/cpuinfo");
    std::string line;
    while (in.Next(line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            if (!values.empty()) break; // the blank line after the first processor
            continue;
        }
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        std::size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ')
            ++v;
        values.try_emplace(std::move(name), line.substr(v));
    }
    return values;
}

std::string OsReleaseValue(const std::string& key)
{
    TLineReader in("/etc/os-release");
    std::string line;
    while (in.Next(line)) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

// Splits parameters at blanks; double quotes group blanks into one
// argument and are removed; \" stands for a quote.
std::vector<std::string> SplitParameters(const std::string& text)
{
    std::vector<std::string> args;
    std::string current;
    bool inArg = false;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            current.push_back('"');
            inArg = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg) args.push_back(current);
            current.clear();
            inArg = false;
        } else {
            current.push_back(c);
            inArg = true;
        }
    }
    if (inArg) args.push_back(current);
    return args;
}

// Frees a file-actions or attributes object when leaving scope.
struct TSpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    TSpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~TSpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;
};

} // namespace

std::u16string GetOwnModuleFileName()
{
    static const std::u16string name = [] {
        Dl_info info{};
        std::string path;
        if (::dladdr(reinterpret_cast<void*>(&GetOwnModuleFileName), &info) != 0 && info.dli_fname != nullptr) {
            path = info.dli_fname;
        }
        // The main program's entry has no useful name: ask the kernel.
        if (path.empty() || path.find('/') == std::string::npos) {
            char exe[PATH_MAX];
            const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
            if (n > 0) path.assign(exe, static_cast<std::size_t>(n));
        }
        return Utf8ToUtf16(RealPath(path));
    }();
    return name;
}

std::u16string GetOwnModuleFolder()
{
    const std::u16string full = GetOwnModuleFileName();
    const std::size_t slash = full.find_last_of(u'/');
    if (slash == std::u16string::npos) return u".";
    return slash == 0 ? u"/" : full.substr(0, slash);
}

void GetFileVersionNumbers(std::u16string_view fileName, std::uint32_t& major, std::uint32_t& minor,
                           std::uint32_t& release, std::uint32_t& build)
{
    major = minor = release = build = 0;
    std::u16string name(fileName);
    std::replace(name.begin(), name.end(), u'\\', u'/');
    // The own file's name is already resolved: only another name is.
    const std::string path = ToOsPath(name), own = ToOsPath(GetOwnModuleFileName());
    if (name.empty() || (path != own && RealPath(path) != own)) return;
    major = KESTRUN_VERSION_MAJOR;
    minor = KESTRUN_VERSION_MINOR;
    release = KESTRUN_VERSION_RELEASE;
    build = KESTRUN_VERSION_BUILD;
}

bool ExecuteAndWait(std::u16string_view fileName, std::u16string_view parameters, std::u16string_view workingFolder,
                    const TExecuteWaitCallback& callback, int /*showWindow*/, bool wait, const TLoggerPtr& logger)
{
    std::u16string file(fileName);
    std::replace(file.begin(), file.end(), u'\\', u'/');
    std::u16string folder(workingFolder);
    std::replace(folder.begin(), folder.end(), u'\\', u'/');
    if (folder.empty()) {
        const std::size_t slash = file.find_last_of(u'/');
        if (slash != std::u16string::npos) folder = file.substr(0, slash == 0 ? 1 : slash);
    }
    if (folder.size() > 1 && folder.back() == u'/') folder.pop_back();

    const std::string typed = ToOsPath(file);
    std::string program = typed;
    // The program is found from the caller's folder, not from the new one.
    struct stat st {};
    const bool searchPath = program.find('/') == std::string::npos && ::stat(program.c_str(), &st) != 0;
    if (!searchPath) program = RealPath(program);

    std::vector<std::string> args{typed};
    for (auto& a : SplitParameters(Utf16ToUtf8(TrimRight(parameters))))
        args.push_back(std::move(a));
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    TSpawnSetup setup;
    const std::string osFolder = ToOsPath(folder);
    if (!osFolder.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, osFolder.c_str());
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    // The signals that a host ignores for its own writes (kestrun-run
    // ignores SIGPIPE and SIGXFSZ) take their default action again in the
    // program, which would otherwise inherit the ignoring: "yes | head -1"
    // ends as in a shell.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int rc = searchPath
                       ? ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ)
                       : ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (rc != 0) {
        if (!logger.IsNull()) {
            logger->PrintLn(u"ExecuteAndWait: could not start \"" + file + u"\" in \"" + folder + u"\": " +
                            Utf8ToUtf16(std::strerror(rc)));
        }
        return false;
    }
    if (!wait) {
        // Nobody waits for it, but it must not stay behind as a zombie.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        return true;
    }
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        bool cancel = false;
        if (callback) callback(pid, cancel);
        if (cancel) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            break;
        }
    }
    return true;
}

std::uint32_t GetSessionId()
{
    const std::string text = FirstLine("/proc/self/sessionid");
    if (text.empty()) return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // 4294967295 means that no login session was recorded.
    if (end == text.c_str() || value >= 0xFFFFFFFFull) return 0;
    return static_cast<std::uint32_t>(value);
}

void LogSystemInformation(const TLoggerPtr& logger)
{
    // The banner reads several system files and the user database: not for
    // a log that nobody reads.
    if (logger.IsNull() || !logger->Receives()) return;
    const std::u16string module = GetOwnModuleFileName();
    std::uint32_t major, minor, release, build;
    GetFileVersionNumbers(module, major, minor, release, build);
    const std::size_t slash = module.find_last_of(u'/');
    const std::u16string title = (slash == std::u16string::npos ? module : module.substr(slash + 1)) + u" v" +
                                 UIntToStr(major) + u"." + UIntToStr(minor) + u"." + UIntToStr(release) + u"." +
                                 UIntToStr(build);

    utsname uts{};
    const bool haveUname = ::uname(&uts) == 0;
    auto u8 = [](const std::string& s) { return Utf8ToUtf16(s); };
    const std::string dmi = "/sys/class/dmi/id/";

    std::string cpuId;
    if (haveUname) cpuId = uts.machine;
    const std::map<std::string, std::string> cpu = CpuInfo();
    const auto cpuValue = [&cpu](const std::string& key) {
        const auto found = cpu.find(key);
        return found == cpu.end() ? std::string() : found->second;
    };
    const std::string family = cpuValue("cpu family"), model = cpuValue("model"), stepping = cpuValue("stepping");
    if (!family.empty()) cpuId += " Family " + family + " Model " + model + " Stepping " + stepping;

    std::string os = OsReleaseValue("PRETTY_NAME");
    if (haveUname) os += (os.empty() ? "" : ", ") + std::string(uts.sysname) + " " + uts.release;

    // Only a remote session has a Linux source among the flags.
    std::u16string flags;
    if (std::getenv("SSH_CONNECTION") != nullptr || std::getenv("SSH_CLIENT") != nullptr) flags = u"r";

    std::string user;
    if (const passwd* pw = ::getpwuid(::geteuid())) user = pw->pw_name;
    char cwd[PATH_MAX];
    const std::string current = ::getcwd(cwd, sizeof cwd) ? cwd : "";

    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    const std::u16string lines[] = {
        u"  //",
        u" // " + title,
        u"//",
        u"|| Machine:   " + u8(FirstLine(dmi + "sys_vendor")) + u": " + u8(FirstLine(dmi + "product_name")) + u" (" +
            (haveUname ? u8(uts.nodename) : u"") + u")",
        u"|| BIOS:      " + u8(FirstLine(dmi + "bios_vendor")),
        u"|| CPU:       " + IntToStr(processors > 0 ? processors : 0) + u" * " + u8(cpuValue("model name")) + u" (" +
            u8(cpuId) + u")",
        u"|| OS:        " + u8(os),
        u"|| Flags:     [" + flags + u"]",
        u"|| User:      " + u8(user) + u" (" + BoolToStr(::geteuid() == 0) + u")",
        u"|| Session:   " + UIntToStr(GetSessionId()),
        u"|| Module:    " + module,
        u"|| Execution: " + u8(current),
        u"\\\\",
        u" \\\\ " + title,
        u"  \\\\",
    };
    for (const auto& line : lines)
        logger->PrintLn(line);
}

} // namespace kestrun
