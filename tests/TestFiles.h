#pragma once
// Small helpers of the end-to-end tests: whole files as byte texts, the
// standard output of a shell command (the peer tools: openssl, sha256sum,
// unzip, python3), upper-case hex, a folder of the running test's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace e2e {

// ThreadSanitizer's allocator keeps what is freed and adds memory of its
// own: a peak measured under it says nothing of the library's.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kPeaksTell = false;
#else
inline constexpr bool kPeaksTell = true;
#endif

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The standard output of a shell command.
inline std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Upper-case hex of bytes held in a string or a byte vector.
inline std::string Hex(std::string_view bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (const unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

inline std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    return Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A host folder of the running test's own, named after it below
// `group` in the temporary folder: empty at the start, removed at the end.
class TCaseDirectory {
public:
    explicit TCaseDirectory(const std::string& group)
        : m_path(std::filesystem::temp_directory_path() / group /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())
    {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TCaseDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TCaseDirectory(const TCaseDirectory&) = delete;
    TCaseDirectory& operator=(const TCaseDirectory&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    std::string Path(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Runs as another user (nobody) while it lives, when the test runs as root:
// root may write any folder. Only the effective ids change, so the test gets
// root back at the end.
class TAsOtherUser {
public:
    TAsOtherUser()
    {
        if (::geteuid() != 0) return;
        m_active = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
    }
    ~TAsOtherUser()
    {
        if (!m_active) return;
        [[maybe_unused]] const int user = ::seteuid(0);
        [[maybe_unused]] const int group = ::setegid(0);
    }
    TAsOtherUser(const TAsOtherUser&) = delete;
    TAsOtherUser& operator=(const TAsOtherUser&) = delete;

    // Whether the user the test now acts as may read `path`: checked with
    // the effective ids (access() would ask for root's, the real user's). A
    // clone inside a folder closed to others (root's home, a mktemp -d
    // folder) is out of nobody's reach, and the test is then skipped.
    static bool Reaches(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0; }

    static constexpr uid_t kNobody = 65534;

private:
    bool m_active = false;
};

// Sets or clears the immutable flag of a folder: while it is set nothing
// can be made, renamed or removed in it, not even by root. False when it is
// refused (a file system without the flag, a user without the right).
inline bool SetImmutable(const std::string& folder, bool on)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// The texts of a failed save of held zip changes: why no new zip could be
// made beside `zip` in `folder` (both as the system names them, links
// followed); what the save says to the owner of the changes (`zip` as the
// script named it); and what it says to another context that needed it.
inline std::string NoTemporaryZip(const std::string& zip, const std::string& folder, const std::string& why)
{
    return "Cannot create file \"" + zip + "\". No temporary file could be made in the folder \"" + folder +
           "\" to replace it: " + why;
}
inline std::string HeldChangesLost(const std::string& zip, const std::string& cause)
{
    return "The changes held for the zip file \"" + zip + "\" were not saved: " + cause;
}
inline std::string HeldChangesRefused(const std::string& zip, const std::string& cause)
{
    return "The zip file \"" + zip + "\" holds changes of another script context that could not be saved: " + cause;
}

// A grey baseline or progressive JPEG of width x height whose Huffman tables
// hold one code each, of one bit (DC difference 0, end of block), and whose
// scan is `dataBytes` zero bytes and then the end marker: each byte codes 4
// blocks of a baseline picture and 8 of a progressive one (its DC only), all
// of the value 128.
inline std::string ForgedJpeg(std::uint16_t width, std::uint16_t height, std::size_t dataBytes, bool progressive)
{
    const auto be16 = [](unsigned value) {
        return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
    };
    const auto segment = [&](unsigned char marker, const std::string& body) {
        return std::string{'\xFF', static_cast<char>(marker)} + be16(static_cast<unsigned>(body.size() + 2)) + body;
    };
    std::string counts(16, '\0');
    counts[0] = 1;
    const std::string quantisers = std::string(1, '\0') + std::string(64, '\x01');
    const std::string frame = "\x08" + be16(height) + be16(width) + std::string("\x01\x01\x11\x00", 4);
    const std::string dc = std::string(1, '\x00') + counts + std::string(1, '\0');
    const std::string ac = std::string(1, '\x10') + counts + std::string(1, '\0');
    const std::string scan =
        std::string("\x01\x01\x00\x00", 4) + (progressive ? std::string(2, '\0') : "\x3F" + std::string(1, '\0'));
    return std::string("\xFF\xD8", 2) + segment(0xDB, quantisers) + segment(progressive ? 0xC2 : 0xC0, frame) +
           segment(0xC4, dc) + segment(0xC4, ac) + segment(0xDA, scan) + std::string(dataBytes, '\0') +
           std::string("\xFF\xD9", 2);
}

} // namespace e2e
