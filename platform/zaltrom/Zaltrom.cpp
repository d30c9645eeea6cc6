// libzaltrom.so, the stand-in: records a working folder, keeps a log file and
// writes "zaltrom.dat" as a text file of its own format listing the name, size
// and SHA-256 of each input. Test controls come from environment variables
// read at each call (README.md).

#include "zaltrom.h"

#include "RegularFile.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

std::mutex g_mutex;
std::string g_folder;  // empty until InitDll succeeded
std::string g_logFile; // empty until InitLog succeeded

// ---- test controls ----

// The forced result of a function, from ZALTROM_RESULT_<NAME in capitals>.
std::optional<int32_t> ForcedResult(const char* variable)
{
    const char* text = std::getenv(variable);
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0') return std::nullopt;
    return static_cast<int32_t>(value);
}

std::string HexBytes(const char* text)
{
    if (!text) return "null";
    if (!*text) return "-";
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char* p = text; *p; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// Opens a log file to append to; null when it is neither a regular file nor
// a character device (a FIFO would hold the open until a reader comes) or
// cannot be opened.
FILE* OpenLog(const char* file)
{
    const regular_file::TOpened opened = regular_file::Open(file, O_WRONLY | O_APPEND | O_CREAT, 0666, true);
    if (opened.fd < 0) return nullptr;
    FILE* f = ::fdopen(opened.fd, "ab");
    if (!f) ::close(opened.fd);
    return f;
}

void AppendLine(const std::string& file, const std::string& line)
{
    if (file.empty()) return;
    if (FILE* f = OpenLog(file.c_str())) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

// One trace line per call: the function and each argument as hex bytes
// ("-" for an empty text, "null" for a null pointer).
void Trace(const char* function, std::initializer_list<const char*> arguments)
{
    const char* file = std::getenv("ZALTROM_TRACE");
    if (!file || !*file) return;
    std::string line = function;
    for (const char* argument : arguments)
        line += " " + HexBytes(argument);
    AppendLine(file, line);
}

struct UnloadTrace {
    ~UnloadTrace()
    {
        const char* file = std::getenv("ZALTROM_TRACE");
        if (file && *file) AppendLine(file, "unload");
    }
} g_unloadTrace;

void Log(const std::string& line)
{
    AppendLine(g_logFile, line);
}

// ---- the data file ----

#ifndef ZALTROM_WITHOUT_CREATEZALTROMDAT

bool ReadWhole(const char* name, std::vector<unsigned char>& bytes)
{
    if (!name || !*name) return false;
    const regular_file::TOpened opened = regular_file::Open(name, O_RDONLY);
    if (opened.fd < 0) return false;
    FILE* f = ::fdopen(opened.fd, "rb");
    if (!f) {
        ::close(opened.fd);
        return false;
    }
    unsigned char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::string Sha256Hex(const std::vector<unsigned char>& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

// The file's own name without its folder; bytes below 0x20 and "%" are
// written as "%XX" so that every entry stays on its line.
std::string EntryName(const char* path)
{
    std::string name = path;
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    std::string escaped;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            escaped += hex;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Writes beside the target and renames it into place, so a failure leaves
// the old file (or none).
bool WriteWhole(const std::string& path, const std::string& content)
{
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

int32_t CreateDataFile(const char* const names[4])
{
    static const char* const kRoles[4] = {"padPrivateKeyPem", "padPublicKeyDer", "notaryInfo200ByteTxt",
                                          "notaryPublicKeyDer"};
    if (g_folder.empty()) return ZALTROM_NOT_INITIALISED;
    std::string content = "ZALTROM STAND-IN 1\n";
    for (int i = 0; i < 4; ++i) {
        std::vector<unsigned char> bytes;
        if (!ReadWhole(names[i], bytes)) return ZALTROM_INPUT_UNREADABLE + i;
        if (i == 2 && bytes.size() != 200) return ZALTROM_NOTARY_INFO_SIZE;
        content += std::string(kRoles[i]) + " " + std::to_string(bytes.size()) + " " + Sha256Hex(bytes) + " " +
                   EntryName(names[i]) + "\n";
    }
    const std::string path = g_folder + (g_folder.back() == '/' ? "" : "/") + "zaltrom.dat";
    if (!WriteWhole(path, content)) return ZALTROM_WRITE_FAILED;
    Log("createZaltromDat: wrote " + path);
    return ZALTROM_OK;
}
#endif

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t InitDll(const char* workingDirectoryPath)
{
    try {
        const std::lock_guard lock(g_mutex);
        Trace("InitDll", {workingDirectoryPath});
        if (const auto forced = ForcedResult("ZALTROM_RESULT_INITDLL")) return *forced;
        struct stat info {};
        if (!workingDirectoryPath || !*workingDirectoryPath || stat(workingDirectoryPath, &info) != 0 ||
            !S_ISDIR(info.st_mode))
            return ZALTROM_NO_FOLDER;
        g_folder = workingDirectoryPath;
        Log(std::string("InitDll: ") + workingDirectoryPath);
        return ZALTROM_OK;
    } catch (...) {
        return ZALTROM_NO_FOLDER;
    }
}

__attribute__((visibility("default"))) int32_t InitLog(const char* logFileName)
{
    try {
        const std::lock_guard lock(g_mutex);
        Trace("InitLog", {logFileName});
        if (const auto forced = ForcedResult("ZALTROM_RESULT_INITLOG")) return *forced;
        if (!logFileName || !*logFileName) return ZALTROM_NO_LOG;
        FILE* f = OpenLog(logFileName);
        if (!f) return ZALTROM_NO_LOG;
        std::fclose(f);
        g_logFile = logFileName;
        Log("log opened");
        return ZALTROM_OK;
    } catch (...) {
        return ZALTROM_NO_LOG;
    }
}

#ifndef ZALTROM_WITHOUT_CREATEZALTROMDAT
__attribute__((visibility("default"))) int32_t createZaltromDat(const char* padPrivateKeyPemFileName,
                                                                const char* padPublicKeyDerFileName,
                                                                const char* notaryInfo200ByteTxtFileName,
                                                                const char* notaryPublicKeyDerFileName)
{
    try {
        const std::lock_guard lock(g_mutex);
        Trace("createZaltromDat", {padPrivateKeyPemFileName, padPublicKeyDerFileName, notaryInfo200ByteTxtFileName,
                                   notaryPublicKeyDerFileName});
        if (const auto forced = ForcedResult("ZALTROM_RESULT_CREATEZALTROMDAT")) return *forced;
        const char* const names[4] = {padPrivateKeyPemFileName, padPublicKeyDerFileName, notaryInfo200ByteTxtFileName,
                                      notaryPublicKeyDerFileName};
        const int32_t result = CreateDataFile(names);
        if (result != ZALTROM_OK) Log("createZaltromDat: failed " + std::to_string(result));
        return result;
    } catch (...) {
        return ZALTROM_WRITE_FAILED;
    }
}
#endif

} // extern "C"
