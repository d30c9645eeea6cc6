// kestrun-run: a small host for libkestrun.so. It loads the library with
// dlopen exactly as any host does, runs one script file, shows the text of
// its print commands and the variables asked for on standard output, and
// sends the library's log where the options say (nowhere by default).
//
//   kestrun-run [OPTION]... FILE|-        (kestrun-run --help lists them)
//
// Exit status: 0 after a run without failure; 1 when the script (or a
// variable read) returned an exception, ended on a command that matched
// nothing, or the file holds a NUL character (then nothing runs); 2 for a
// usage, set-up or loading problem; 128 + the signal after SIGINT, SIGTERM or
// SIGHUP. Standard output, the log file or standard error under --verbose
// that could not be written (a full disk, a closed pipe) ends the run with
// "write error" on standard error and 1, unless a signal stopped it: a stop
// keeps its status. A closed pipe also stops the script, as a signal does,
// and a write that waits for a reader ends at the first stop signal.

#include "HostOptions.h"
#include "HostText.h"
#include "LogRouter.h"
#include "RegularFile.h"
#include "ValueLines.h"
#include "WriteCheck.h"
#include "kestrun.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using namespace host_text;

// Output goes through C streams (WriteCheck.h), which the log router writes
// with too (so that lines keep their order); the program holds no C++ stream,
// whose set-up would cost every start. The lines of kestrun-run itself go
// straight to standard error, which the log under --verbose leaves flushed.
void Err(std::string_view text)
{
    // Past a stop, a standard error that nobody reads is not waited for.
    host_output::WriteAllStopping(STDERR_FILENO, text);
}

// A script file: a byte-order mark selects UTF-8 or UTF-16; otherwise UTF-8
// when the bytes are valid UTF-8, else Windows-1252.
std::u16string DecodeScript(const std::string& bytes)
{
    std::string_view v = bytes;
    if (v.starts_with("\xEF\xBB\xBF")) {
        if (auto text = FromUtf8(v.substr(3))) return std::move(*text);
        return FromCp1252(v.substr(3));
    }
    if (v.starts_with("\xFF\xFE")) return FromUtf16(v.substr(2), false);
    if (v.starts_with("\xFE\xFF")) return FromUtf16(v.substr(2), true);
    if (auto text = FromUtf8(v)) return std::move(*text);
    return FromCp1252(v);
}

// ---- the library ----

struct TKestrun {
    void* handle = nullptr;
    decltype(&::Initialize) Initialize = nullptr;
    decltype(&::Deinitialize) Deinitialize = nullptr;
    decltype(&::RegisterLoggingCallBackProcedure) RegisterLoggingCallBackProcedure = nullptr;
    decltype(&::ExecScript) ExecScript = nullptr;
    decltype(&::TerminateScriptProcessing) TerminateScriptProcessing = nullptr;
    decltype(&::GetVariable) GetVariable = nullptr;
    decltype(&::GetExceptionType) GetExceptionType = nullptr;
    decltype(&::GetExceptionName) GetExceptionName = nullptr;
    decltype(&::GetExceptionMessage) GetExceptionMessage = nullptr;
};

template <class F>
bool Resolve(void* handle, const char* name, F& target)
{
    target = reinterpret_cast<F>(dlsym(handle, name));
    if (!target) Err(std::string("kestrun-run: libkestrun.so lacks ") + name + "\n");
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
        Err("kestrun-run: cannot load libkestrun.so:" + reasons + "\n");
        return std::nullopt;
    }
    const bool ok =
        Resolve(k.handle, "Initialize", k.Initialize) && Resolve(k.handle, "Deinitialize", k.Deinitialize) &&
        Resolve(k.handle, "RegisterLoggingCallBackProcedure", k.RegisterLoggingCallBackProcedure) &&
        Resolve(k.handle, "ExecScript", k.ExecScript) &&
        Resolve(k.handle, "TerminateScriptProcessing", k.TerminateScriptProcessing) &&
        Resolve(k.handle, "GetVariable", k.GetVariable) && Resolve(k.handle, "GetExceptionType", k.GetExceptionType) &&
        Resolve(k.handle, "GetExceptionName", k.GetExceptionName) &&
        Resolve(k.handle, "GetExceptionMessage", k.GetExceptionMessage);
    if (!ok) {
        dlclose(k.handle);
        return std::nullopt;
    }
    return k;
}

// Reads one of the exception texts with the two-call pattern.
std::u16string ReadExceptionText(uint32_t (*read)(uint32_t, char16_t*, int32_t, int32_t*), uint32_t handle,
                                 bool sizeInBytes)
{
    int32_t length = 0;
    if (read(handle, nullptr, 0, &length) != 0) return u"?";
    const int32_t characters = sizeInBytes ? length / 2 : length;
    std::u16string text(static_cast<std::size_t>(characters) + 1, u'\0');
    if (read(handle, text.data(), sizeInBytes ? characters * 2 : characters, nullptr) != 0) return u"?";
    text.resize(static_cast<std::size_t>(characters));
    return text;
}

// A text on one line: each line break becomes a blank.
std::string OneLine(std::string text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    }
    return out;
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

// Reads all of a file descriptor; false on a read error (errno tells).
bool ReadAll(int fd, std::string& content)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> ReadFile(const std::string& name)
{
    std::string content;
    if (name == "-") {
        if (!ReadAll(STDIN_FILENO, content)) return std::nullopt;
        return content;
    }
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            close(fd);
            errno = EISDIR;
            return std::nullopt;
        }
        // Read straight into one string of the file's size (a script may be
        // long); a file that is no regular one grows it as it comes.
        if (S_ISREG(st.st_mode)) content.reserve(static_cast<std::size_t>(st.st_size));
    }
    const bool complete = ReadAll(fd, content);
    const int error = errno;
    close(fd);
    if (!complete) {
        errno = error;
        return std::nullopt;
    }
    return content;
}

// ---- signals ----

// SIGINT, SIGTERM and SIGHUP (the terminal closed) ask the engine to stop; a
// second one ends the process at once. All of it happens in the handler,
// with calls that are safe there: the library takes TerminateScriptProcessing without a lock while it is
// started, SIGALRM repeats the request every 50 ms while a stop is asked for
// (a script that starts after a request is not stopped by it), and the
// second signal removes the temporary folder with plain system calls before
// it ends the process. No thread waits for signals, so a run starts none.
std::atomic<int> g_firstSignal{0};
std::atomic<int> g_lastSignal{0};
std::atomic<int> g_signalCount{0};
// The reader of standard output, of the log or of standard error went away
// (EPIPE): the script is asked to stop as by a signal, but the run ends as
// after any write error.
std::atomic<bool> g_readerGone{false};

class TSignalStop {
public:
    // Installs the handlers; false when that fails.
    static bool Start(const TKestrun& k, const std::string& tempFolder)
    {
        if (tempFolder.size() >= sizeof s_tempFolder) return false;
        tempFolder.copy(s_tempFolder, tempFolder.size());
        s_k = &k;
        return Install(SIGINT) && Install(SIGTERM) && Install(SIGHUP);
    }

    // From now on a handler may call the library: it has started. A signal
    // before is only recorded (main then runs no script).
    static void LibraryStarted() { s_started.store(true); }

    // From now on no handler calls the library: the run is over and the
    // library may be stopped. Returns once a handler that may still call it
    // (on another thread) has.
    static void RunEnded()
    {
        s_runEnded.store(true);
        while (s_inHandler.load() != 0)
            sched_yield();
        if (s_repeating.load()) {
            const itimerval off{};
            setitimer(ITIMER_REAL, &off, nullptr);
        }
    }

    // An output's reader has gone: nothing more that the script shows is
    // read, so it is asked to stop, as `| head -1` once ended it by SIGPIPE.
    // Safe on any thread (the library's logging threads write the outputs);
    // a script that has not started yet is not run.
    static void ReaderGone()
    {
        g_readerGone.store(true);
        RequestStop();
    }

    // Ends the run for the handlers whichever way main is left.
    struct TRunEnd {
        ~TRunEnd() { RunEnded(); }
    };

private:
    // The four signals do not interrupt one another's handler on one
    // thread: a handler that waits for the end of another (EndNow) never
    // waits for one that it interrupted.
    static bool Install(int signal)
    {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : {SIGINT, SIGTERM, SIGHUP, SIGALRM})
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        return sigaction(signal, &action, nullptr) == 0;
    }

    static void OnStopSignal(int signal)
    {
        const int saved = errno;
        if (signal == SIGALRM) {
            RequestStop();
            errno = saved;
            return;
        }
        int none = 0;
        g_firstSignal.compare_exchange_strong(none, signal);
        g_lastSignal = signal;
        // An output write that waits for a reader gives up now.
        host_output::g_stopAsked.store(true);
        if (++g_signalCount >= 2) EndNow();
        RequestStop();
        if (!s_repeating.exchange(true)) {
            Install(SIGALRM);
            const itimerval every{{0, 50000}, {0, 50000}};
            setitimer(ITIMER_REAL, &every, nullptr);
        }
        errno = saved;
    }

    // Asks the library to stop its scripts while it is started and the run
    // has not ended. A handler on another thread is counted while it may
    // call the library, so that RunEnded can wait for it.
    static void RequestStop()
    {
        s_inHandler.fetch_add(1);
        if (s_started.load() && !s_runEnded.load()) s_k->TerminateScriptProcessing();
        s_inHandler.fetch_sub(1);
    }

    [[noreturn]] static void EndNow()
    {
        // One handler removes the folder; another one waits for its end.
        if (s_ending.exchange(true))
            for (;;)
                pause();
        if (s_tempFolder[0] != '\0') {
            const int folder = open(s_tempFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder >= 0) EmptyFolder(folder, 0);
            rmdir(s_tempFolder);
        }
        _exit(128 + g_lastSignal);
    }

    // Removes everything in the open folder and closes it, with system calls
    // only. A folder nested deeper than kMaxDepth below the run's folder is
    // left (its parents with it).
    static void EmptyFolder(int folder, int depth)
    {
        constexpr int kMaxDepth = 256;
        alignas(dirent64) char entries[1024];
        for (;;) {
            const ssize_t n = getdents64(folder, entries, sizeof entries);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                // Unlinking a folder fails with EISDIR: it is emptied first.
                if (unlinkat(folder, name, 0) == 0 || errno != EISDIR || depth >= kMaxDepth) continue;
                const int sub = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                EmptyFolder(sub, depth + 1);
                unlinkat(folder, name, AT_REMOVEDIR);
            }
        }
        close(folder);
    }

    static inline const TKestrun* s_k = nullptr;
    // Empty when the folder is kept.
    static inline char s_tempFolder[PATH_MAX] = {};
    static inline std::atomic<bool> s_started{false};
    static inline std::atomic<bool> s_runEnded{false};
    static inline std::atomic<int> s_inHandler{0};
    static inline std::atomic<bool> s_repeating{false};
    static inline std::atomic<bool> s_ending{false};
};

std::string SignalName(int signal)
{
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    if (signal == SIGHUP) return "SIGHUP";
    return "signal " + std::to_string(signal);
}

// ---- the run's folders ----

// A fresh folder under $TMPDIR (else /tmp) for this run.
std::optional<std::string> MakeTempFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrun-run-XXXXXX";
    if (!mkdtemp(pattern.data())) return std::nullopt;
    return pattern;
}

// The absolute folder of the script file; the working folder for "-".
std::string ScriptFolder(const std::string& file)
{
    std::error_code error;
    if (file == "-") return std::filesystem::current_path(error).string();
    const auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(file, error), error);
    return path.parent_path().string();
}

// ---- the log ----

host_log::TLogRouter* g_router = nullptr;

// The library's callback: nothing thrown here may reach the library.
void LogPiece(const char16_t* text)
{
    if (!text || !g_router) return;
    try {
        g_router->Piece(ToUtf8(text));
    } catch (...) {
        g_router->Lost(ENOMEM);
    }
}

// ---- set-up of the run ----

std::u16string Quoted(const std::u16string& text)
{
    return u"\"" + text + u"\"";
}

// The host's variables and those of --set, as script lines.
std::u16string SetUpScript(const host_options::TOptions& options, const std::u16string& scriptFolder,
                           const std::u16string& tempFolder)
{
    std::u16string script = u"$simple $scriptFolder = " + Quoted(scriptFolder) + u"\n";
    script += u"$simple $tempFolder = " + Quoted(tempFolder) + u"\n";
    bool setsResult = false;
    for (const auto& [name, value] : options.set) {
        script += u"$simple $" + name + u" = " + Quoted(value) + u"\n";
        std::u16string lower = name;
        for (char16_t& c : lower)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        setsResult = setsResult || lower == u"result";
    }
    // The assignments leave their value in "result"; the script starts
    // without one, as in a context of its own.
    if (!setsResult) script += u"heap del \"result\"\n";
    return script;
}

// Runs a script of the host's own; the failure line when it fails.
std::optional<std::string> RunOwnScript(const TKestrun& k, const std::u16string& context, const std::u16string& script)
{
    int32_t runResult = 0;
    const uint32_t handle = k.ExecScript(context.c_str(), script.c_str(), &runResult);
    if (handle != 0) return ExceptionLine(k, handle);
    if (runResult != 0) return "kestrun-run: the set-up of the run failed: " + ToUtf8(script);
    return std::nullopt;
}

int Fail(const std::string& message, int status = 2)
{
    Err("kestrun-run: " + message + "\n");
    return status;
}

// The line that tells a failed output, as the tools of a shell word it.
std::string WriteErrorLine(const host_output::TWriteCheck& output, const std::string& name)
{
    return "kestrun-run: write error" + (name.empty() ? std::string() : " on " + name) + ": " +
           std::strerror(output.Error()) + "\n";
}

} // namespace

int main(int argc, char** argv)
{
    // A write past the file-size limit (ulimit -f) fails with EFBIG, which
    // the script hears as "File too large", instead of ending the process
    // by SIGXFSZ halfway through a save, with no word and the temporary
    // file left behind.
    signal(SIGXFSZ, SIG_IGN);
    // A write to a pipe whose reader is gone (`kestrun-run s.ks | head -1`)
    // fails with EPIPE, which ends the run through its write error, instead
    // of SIGPIPE ending the process at once: the script is stopped at its
    // next command (ReaderGone), the changes it holds are saved and the
    // run's folder is removed.
    signal(SIGPIPE, SIG_IGN);
    const host_options::TParsed parsed = host_options::Parse(argc, argv);
    if (!parsed.options) {
        Err("kestrun-run: " + parsed.error + "\n" + host_options::Usage());
        return 2;
    }
    const host_options::TOptions& options = *parsed.options;
    // Standard output and standard error are written through streams of
    // their own, whose writes a stop signal ends (WriteCheck.h).
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> shown(host_output::OpenStopping(STDOUT_FILENO, false),
                                                                std::fclose);
    host_output::TWriteCheck out(shown ? shown.get() : stdout);
    out.OnReaderGone(TSignalStop::ReaderGone);
    if (options.help) {
        out.Write(host_options::Help());
        out.Check();
        if (out.Failed()) {
            Err(WriteErrorLine(out, ""));
            return 1;
        }
        return 0;
    }

    auto bytes = ReadFile(options.file);
    if (!bytes) return Fail("cannot read " + options.file + ": " + std::strerror(errno));
    const std::u16string script = DecodeScript(*bytes);
    if (const auto offset = NulOffset(*bytes, script)) {
        return Fail((options.file == "-" ? std::string("the standard input") : options.file) +
                        " holds a NUL character at byte offset " + std::to_string(*offset) +
                        "; a script cannot contain one, nothing was run",
                    1);
    }
    bytes.reset(); // the decoded text is all that runs; a long script's bytes go now

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile(nullptr, std::fclose);
    if (!options.logFile.empty()) {
        // A regular file or a character device (/dev/null, a terminal)
        // takes the log; a FIFO would hold the start until a reader comes,
        // and is refused at once, as are sockets and folders.
        const regular_file::TOpened opened =
            regular_file::Open(options.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666, true);
        if (opened.fd < 0) return Fail("cannot write the log " + options.logFile + ": " + opened.Reason());
        logFile.reset(host_output::OpenStopping(opened.fd));
        if (!logFile) {
            const int error = errno;
            close(opened.fd);
            return Fail("cannot write the log " + options.logFile + ": " + std::strerror(error));
        }
    }

    const std::string scriptFolder = ScriptFolder(options.file);
    const auto scriptFolderText = FromUtf8(scriptFolder);
    if (!scriptFolderText || !host_options::UnquotableReason(*scriptFolderText).empty())
        return Fail("the script's folder " + scriptFolder + " cannot be handed to the script as a text");
    const auto tempFolder = MakeTempFolder();
    if (!tempFolder) return Fail(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    const auto removeTemp = [&] {
        if (options.keepTemp) return;
        // Most runs leave the folder empty: one call removes it.
        if (rmdir(tempFolder->c_str()) == 0) return;
        std::error_code ignored;
        std::filesystem::remove_all(*tempFolder, ignored);
    };
    const auto tempFolderText = FromUtf8(*tempFolder);
    if (!tempFolderText || !host_options::UnquotableReason(*tempFolderText).empty()) {
        removeTemp();
        return Fail("the temporary folder " + *tempFolder + " cannot be handed to the script as a text");
    }

    const auto kestrun = LoadKestrun();
    if (!kestrun) {
        removeTemp();
        return 2;
    }
    const TKestrun& k = *kestrun;

    // Standard error counts as an output where it takes the log
    // (--verbose); its failure is told on it all the same, in vain but for
    // a failure that passed. Its other lines have no check: where they
    // fail, nothing can be told.
    host_output::TWriteCheck logOut(logFile.get());
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> errStream(host_output::OpenStopping(STDERR_FILENO, false),
                                                                    std::fclose);
    if (errStream) std::setvbuf(errStream.get(), nullptr, _IONBF, 0);
    host_output::TWriteCheck err(errStream ? errStream.get() : stderr);
    logOut.OnReaderGone(TSignalStop::ReaderGone);
    err.OnReaderGone(TSignalStop::ReaderGone);
    host_log::TLogRouter router(logFile ? &logOut : nullptr, options.verbose ? &err : nullptr,
                                options.quiet ? nullptr : &out);
    g_router = &router;
    const TSignalStop::TRunEnd runEnd;
    if (!TSignalStop::Start(k, options.keepTemp ? std::string() : *tempFolder)) {
        removeTemp();
        return Fail(std::string("cannot watch for signals: ") + std::strerror(errno));
    }

    // The log is read also when it goes nowhere: it holds the texts of print
    // and the command tree's report of a command it could not walk, which
    // only the runs write. A log file or standard error takes the start-up
    // and shutdown log too; otherwise the library is not asked to make it
    // (its start banner alone reads a dozen system files).
    const bool wholeLog = logFile != nullptr || options.verbose;
    if (wholeLog) k.RegisterLoggingCallBackProcedure(LogPiece);
    if (k.Initialize() != 0) {
        TSignalStop::RunEnded();
        k.RegisterLoggingCallBackProcedure(nullptr);
        router.Finish();
        removeTemp();
        return Fail("the library could not be started");
    }

    TSignalStop::LibraryStarted();
    if (!wholeLog) k.RegisterLoggingCallBackProcedure(LogPiece);

    std::vector<std::string> failures;
    int status = 0;
    if (!options.context.empty()) {
        if (auto failure = RunOwnScript(k, u"", u"script context " + Quoted(options.context) + u" create"))
            failures.push_back(*failure);
    }
    if (failures.empty()) {
        if (auto failure = RunOwnScript(k, options.context, SetUpScript(options, *scriptFolderText, *tempFolderText)))
            failures.push_back(*failure);
    }

    if (failures.empty() && g_firstSignal == 0 && !g_readerGone) {
        int32_t runResult = 0;
        const uint32_t handle = k.ExecScript(options.context.c_str(), script.c_str(), &runResult);
        TSignalStop::RunEnded();
        if (handle != 0) failures.push_back(ExceptionLine(k, handle));
        else if (runResult != 0 && g_firstSignal == 0 && !g_readerGone) {
            std::string line = "kestrun-run: the script ended on a command that matched nothing";
            if (const std::string where = router.LastWalkFailure(); !where.empty()) line += ": " + where;
            failures.push_back(line);
        }

        if (g_firstSignal == 0 && !g_readerGone) {
            // After a failed script a variable it did not come to make is no
            // second failure: the first one is the run's one line.
            const bool scriptFailed = !failures.empty();
            for (const auto& name : options.print) {
                std::u16string value;
                const uint32_t failure = ReadVariable(k, options.context, name, value);
                if (failure != 0) {
                    if (!scriptFailed) failures.push_back(ExceptionLine(k, failure));
                    continue;
                }
                router.Finish();
                const auto read = [&](const std::u16string& path) -> std::optional<std::u16string> {
                    std::u16string text;
                    if (ReadVariable(k, options.context, path, text) != 0) return std::nullopt;
                    return text;
                };
                for (const auto& line : host_values::Lines(name, value, read))
                    out.Write(ToUtf8(line) + "\n");
            }
            out.Flush();
        }
    }
    TSignalStop::RunEnded();

    if (!wholeLog) k.RegisterLoggingCallBackProcedure(nullptr);
    k.Deinitialize();
    k.RegisterLoggingCallBackProcedure(nullptr);
    router.Finish();
    g_router = nullptr;
    // Nothing writes to either output from here on: a failure that only the
    // last flush or the close shows counts as well.
    out.Check();
    if (options.verbose) err.Check();
    if (logFile) logOut.Close(); // the file that logFile held
    static_cast<void>(logFile.release());
    removeTemp();
    if (options.keepTemp) Err("kestrun-run: the temporary folder is kept: " + *tempFolder + "\n");

    // A failure of the script's and of an output are both told, the
    // script's first; a stop by a signal is told last and keeps its status.
    // What the stop did not undo is still told: a save of held changes that
    // failed as the script ended.
    for (const auto& line : failures)
        Err(OneLine(line) + "\n");
    if (out.Failed()) Err(WriteErrorLine(out, ""));
    if (logOut.Failed()) Err(WriteErrorLine(logOut, "the log " + options.logFile));
    if (err.Failed()) Err(WriteErrorLine(err, "standard error"));
    if (g_firstSignal != 0) {
        Err("kestrun-run: stopped by " + SignalName(g_firstSignal) + "\n");
        status = 128 + g_firstSignal;
    } else if (!failures.empty() || out.Failed() || logOut.Failed() || err.Failed()) {
        status = 1;
    }
    dlclose(k.handle);
    return status;
}
