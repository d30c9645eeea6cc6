#include "base/ReplacingFileStream.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include "FileReplacement.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

// The umask belongs to the whole process, so the library must never set it,
// not even for a moment to read it: a host thread that made a file then would
// get the wrong mode. This program's umask() counts its calls and does what
// the C library's does.
namespace {
std::atomic<int> g_umaskCalls{0};
}

extern "C" mode_t umask(mode_t mask) noexcept
{
    ++g_umaskCalls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace kestrun {
namespace {

namespace fs = std::filesystem;

// Makes a folder immutable (no file made, renamed or removed in it, not even
// by root) or takes that away: false when the file system or the process's
// rights refuse.
bool SetImmutable(const fs::path& folder, bool immutable)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done && ((flags & FS_IMMUTABLE_FL) != 0) != immutable) {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

class ReplacingFileStreamTest : public ::testing::Test {
protected:
    ReplacingFileStreamTest()
    {
        m_dir = fs::temp_directory_path() / "kestrun_replacing_file" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A run killed within a test may have left its folder immutable.
        if (fs::exists(m_dir)) SetImmutable(m_dir, false);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    std::u16string Name(const std::string& file) const { return Utf8ToUtf16((m_dir / file).string()); }
    std::string Content(const std::string& file) const
    {
        std::ifstream in(m_dir / file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void Write(TStream& stream, const std::string& text)
    {
        stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    }
    fs::path m_dir;
};

TEST_F(ReplacingFileStreamTest, CommitPutsTheWholeFileInPlace)
{
    std::ofstream(m_dir / "old.txt") << "old content";
    fs::permissions(m_dir / "old.txt", fs::perms(0640));
    for (const char* file : {"new.txt", "old.txt"}) {
        SCOPED_TRACE(file);
        TReplacingFileStream stream(Name(file));
        Write(stream, "new ");
        Write(stream, "content");
        // Until the commit the bytes stand in a temporary file beside it.
        EXPECT_EQ(Files().size(), std::string(file) == "new.txt" ? 2u : 3u);
        EXPECT_EQ(Content("old.txt"), std::string(file) == "new.txt" ? "old content" : "old content");
        stream.Commit();
        EXPECT_EQ(Content(file), "new content");
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"new.txt", "old.txt"}));
    EXPECT_EQ(fs::status(m_dir / "old.txt").permissions() & fs::perms::all, fs::perms(0640));
}

// A new file gets the mode the kernel gives a file made with 0666 under the
// process's umask, a replaced file keeps its own, and the temporary file
// has that mode before a byte is written. The umask is read by none of it.
TEST_F(ReplacingFileStreamTest, ModesComeFromTheUmaskWhichStaysUntouched)
{
    struct Case {
        mode_t umask;
        mode_t existing; // 0: a new file
        mode_t want;
    };
    // clang-format off
    const Case cases[] = {
        {022, 0, 0644},
        {027, 0, 0640},
        {077, 0, 0600},
        {0, 0, 0666},
        {077, 0664, 0664},
        {0, 0600, 0600},
        {022, 0755, 0755},
    };
    // clang-format on
    const auto setMask = [](mode_t mask) { return static_cast<mode_t>(::syscall(SYS_umask, mask)); };
    const mode_t before = setMask(022);
    const auto modeOf = [](const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.existing));
        fs::remove(m_dir / "file");
        if (c.existing != 0) {
            std::ofstream(m_dir / "file") << "old";
            ASSERT_EQ(::chmod((m_dir / "file").c_str(), c.existing), 0);
        }
        setMask(c.umask);
        const int calls = g_umaskCalls.load();
        {
            TReplacingFileStream stream(Name("file"));
            for (const std::string& name : Files()) {
                if (name == "file") continue;
                EXPECT_EQ(modeOf(m_dir / name), c.want) << name;
            }
            Write(stream, "new");
            stream.Commit();
        }
        EXPECT_EQ(g_umaskCalls.load(), calls);
        EXPECT_EQ(setMask(022), c.umask);
        EXPECT_EQ(modeOf(m_dir / "file"), c.want);
        EXPECT_EQ(Content("file"), "new");
    }
    setMask(before);
}

TEST_F(ReplacingFileStreamTest, WithoutCommitTheTargetStaysAsItWas)
{
    std::ofstream(m_dir / "old.txt") << "old content";
    {
        TReplacingFileStream stream(Name("old.txt"));
        Write(stream, "half");
    }
    {
        TReplacingFileStream stream(Name("absent.txt"));
        Write(stream, "half");
    }
    EXPECT_EQ(Content("old.txt"), "old content");
    EXPECT_EQ(Files(), (std::vector<std::string>{"old.txt"}));
}

// A link keeps being a link: the file it leads to takes the new content, and
// the temporary file stands beside that file. Discard gives the bytes up.
TEST_F(ReplacingFileStreamTest, ALinkStaysAndItsFileIsReplaced)
{
    fs::create_directories(m_dir / "real");
    std::ofstream(m_dir / "real" / "file.txt") << "old content";
    fs::create_symlink(m_dir / "real" / "file.txt", m_dir / "link.txt");
    {
        TReplacingFileStream stream(Name("link.txt"));
        Write(stream, "new content");
        EXPECT_EQ(Files(), (std::vector<std::string>{"link.txt", "real"}));
        stream.Commit();
    }
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.txt"));
    EXPECT_EQ(Content("real/file.txt"), "new content");
    {
        TReplacingFileStream stream(Name("link.txt"));
        Write(stream, "given up");
        stream.Discard();
        EXPECT_THROW(Write(stream, "more"), Exception);
        EXPECT_THROW(stream.Commit(), EWriteError);
    }
    EXPECT_EQ(Content("real/file.txt"), "new content");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "real"), fs::directory_iterator()), 1);
}

// A link that leads nowhere keeps being a link: the name it holds, read from
// the link's folder, becomes the file. A FIFO is refused and stays.
TEST_F(ReplacingFileStreamTest, ALinkThatLeadsNowhereGetsItsFileAndANodeIsRefused)
{
    fs::create_directories(m_dir / "links");
    fs::create_symlink("../made.txt", m_dir / "links" / "dangling");
    {
        TReplacingFileStream stream(Name("links/dangling"));
        Write(stream, "made");
        stream.Commit();
    }
    EXPECT_TRUE(fs::is_symlink(m_dir / "links" / "dangling"));
    EXPECT_EQ(Content("made.txt"), "made");
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    try {
        TReplacingFileStream stream(Name("fifo"));
        ADD_FAILURE() << "a FIFO is replaced";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), u"Cannot create file \"" + Name("fifo") + u"\". It is a FIFO, not a regular file");
    }
    EXPECT_TRUE(fs::is_fifo(m_dir / "fifo"));
}

// The temporary name of a long name is cut to fit the file system's name
// length, never within a character.
TEST_F(ReplacingFileStreamTest, ALongNameGetsATemporaryNameThatFits)
{
    std::string wide;
    for (int i = 0; i < 127; ++i)
        wide += "\xC3\xA9";
    wide += "x";
    for (const std::string& name : {std::string(243, 'a'), std::string(244, 'b'), std::string(255, 'c'), wide}) {
        SCOPED_TRACE(name.size());
        TReplacingFileStream stream(Name(name));
        Write(stream, "long");
        const std::vector<std::string> files = Files();
        ASSERT_EQ(files.size(), 1u);
        const std::string& temporary = files[0];
        EXPECT_LE(temporary.size(), 255u);
        ASSERT_GT(temporary.size(), 12u);
        const std::string kept = temporary.substr(1, temporary.size() - 12);
        EXPECT_EQ(temporary.substr(temporary.size() - 11, 5), ".tmp-");
        EXPECT_EQ(name.substr(0, kept.size()), kept);
        EXPECT_TRUE(kept.size() == name.size() || (static_cast<unsigned char>(name[kept.size()]) & 0xC0) != 0x80);
        stream.Commit();
        EXPECT_EQ(Content(name), "long");
        fs::remove(m_dir / name);
    }
}

// Any other file kept beside a target (a zip's spilled entries take
// ".held-XXXXXX") is cut the same way.
TEST(TemporaryModel, AnyTailFitsBesideTheLongestName)
{
    for (const std::string tail : {".tmp-XXXXXX", ".held-XXXXXX"}) {
        const std::string model = file_replacement::TemporaryModel("dir/" + std::string(255, 'z'), "dir/", 255, tail);
        SCOPED_TRACE(tail);
        EXPECT_EQ(model.size() - 4, 255u);
        EXPECT_EQ(model.substr(0, 5), "dir/.");
        EXPECT_EQ(model.substr(model.size() - tail.size()), tail);
    }
}

TEST_F(ReplacingFileStreamTest, AFailedWriteNeverReplacesTheTarget)
{
    std::ofstream(m_dir / "old.txt") << "old content";
    // The file size limit stands in for a full disk.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit kept = limit;
    limit.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    bool raised = false;
    try {
        TReplacingFileStream stream(Name("old.txt"));
        Write(stream, std::string(10000, 'x'));
        stream.Commit();
    } catch (const Exception&) {
        raised = true;
    }
    setrlimit(RLIMIT_FSIZE, &kept);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(raised);
    EXPECT_EQ(Content("old.txt"), "old content");
    EXPECT_EQ(Files(), (std::vector<std::string>{"old.txt"}));
}

// A folder that stops taking changes between the making of the temporary
// file and the rename: the rename fails with a text that names it, and the
// temporary file, which the folder does not let go either, stays only until
// the folder takes changes again and a later file is written whole in it,
// or the library stops.
class ReplacingFileStreamRefusedRenameTest : public ReplacingFileStreamTest {
protected:
    static constexpr uid_t kNobody = 65534;

    ~ReplacingFileStreamRefusedRenameTest() override
    {
        ActAs(false);
        SetImmutable(m_dir, false);
        fs::permissions(m_dir, fs::perms(0755));
    }

    // Acts as nobody or as root again, when the test runs as root (whom no
    // permission stops); a test run by another user stays that user.
    static void ActAs(bool nobody)
    {
        if (::getuid() != 0) return;
        const bool done =
            nobody ? ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0 : ::seteuid(0) == 0 && ::setegid(0) == 0;
        ASSERT_TRUE(done) << std::strerror(errno);
    }

    // How the folder is made to refuse changes and to take them again (run
    // as root), whether the writes run as nobody, and the rename's error.
    struct TRefusal {
        std::function<bool(bool refuse)> set;
        bool asNobody;
        std::u16string reason;
    };

    // The temporary file of "old.txt" is left by a failed commit or given
    // up, then a later file (the same or another one in the folder) is
    // written while the folder still refuses and once it takes changes; or
    // (no later file) the library stops, as its stop removes what is left.
    void LeaveTheTemporaryFileAndWriteAgain(const TRefusal& refusal)
    {
        const struct {
            bool commit;
            const char* later;
        } cases[] = {{true, "old.txt"}, {true, "other.txt"}, {false, "old.txt"}, {true, nullptr}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.commit ? "commit, " : "given up, ") + (c.later ? c.later : "the stop"));
            ASSERT_TRUE(refusal.set(false));
            for (const std::string& name : Files())
                fs::remove(m_dir / name);
            std::ofstream(m_dir / "old.txt") << "old content";
            std::string temporary;
            {
                ASSERT_NO_FATAL_FAILURE(ActAs(refusal.asNobody));
                TReplacingFileStream stream(Name("old.txt"));
                Write(stream, "new content");
                for (const std::string& name : Files())
                    if (name.rfind(".old.txt.tmp-", 0) == 0) temporary = name;
                ASSERT_FALSE(temporary.empty());
                ASSERT_NO_FATAL_FAILURE(ActAs(false));
                ASSERT_TRUE(refusal.set(true));
                ASSERT_NO_FATAL_FAILURE(ActAs(refusal.asNobody));
                if (c.commit) {
                    try {
                        stream.Commit();
                        ADD_FAILURE() << "the rename succeeded";
                    } catch (const EWriteError& e) {
                        EXPECT_EQ(e.Message(), u"Cannot write file \"" + Name("old.txt") +
                                                   u"\". The temporary file \"" + Name(temporary) +
                                                   u"\" could not be renamed onto it: " + refusal.reason);
                    }
                }
            }
            // The folder lets no file go: the temporary file stays, and a
            // file written meanwhile can make no temporary file of its own.
            EXPECT_EQ(Files(), (std::vector<std::string>{temporary, "old.txt"}));
            if (c.later) EXPECT_THROW(TReplacingFileStream(Name(c.later)), EFCreateError);
            else RemoveLeftoverTemporaryFiles();
            EXPECT_EQ(Files(), (std::vector<std::string>{temporary, "old.txt"}));
            ASSERT_NO_FATAL_FAILURE(ActAs(false));
            ASSERT_TRUE(refusal.set(false));
            ASSERT_NO_FATAL_FAILURE(ActAs(refusal.asNobody));
            if (!c.later) {
                RemoveLeftoverTemporaryFiles();
                ASSERT_NO_FATAL_FAILURE(ActAs(false));
                EXPECT_EQ(Files(), std::vector<std::string>{"old.txt"});
                EXPECT_EQ(Content("old.txt"), "old content");
                continue;
            }
            {
                TReplacingFileStream stream(Name(c.later));
                Write(stream, "later");
                stream.Commit();
            }
            ASSERT_NO_FATAL_FAILURE(ActAs(false));
            std::vector<std::string> want{"old.txt", c.later};
            std::sort(want.begin(), want.end());
            want.erase(std::unique(want.begin(), want.end()), want.end());
            EXPECT_EQ(Files(), want);
            EXPECT_EQ(Content("old.txt"), std::string(c.later) == "old.txt" ? "later" : "old content");
        }
    }
};

TEST_F(ReplacingFileStreamRefusedRenameTest, AnImmutableFolderKeepsTheTemporaryFileUntilItTakesChanges)
{
    if (!SetImmutable(m_dir, true) || !SetImmutable(m_dir, false))
        GTEST_SKIP() << "the folder cannot be made immutable here";
    LeaveTheTemporaryFileAndWriteAgain(
        {[this](bool refuse) { return SetImmutable(m_dir, refuse); }, false, u"Operation not permitted"});
}

TEST_F(ReplacingFileStreamRefusedRenameTest, AFolderWithoutWritePermissionKeepsTheTemporaryFileUntilItIsGiven)
{
    // The writes run as nobody (as the test's own user when it is not root),
    // who may change the folder only while it is writable by all.
    fs::permissions(m_dir, fs::perms(0777));
    ActAs(true);
    // Checked with the effective ids: access() would ask for root's.
    const bool reachable = ::faccessat(AT_FDCWD, m_dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    ActAs(false);
    if (!reachable) GTEST_SKIP() << "the test's folder is closed to nobody";
    LeaveTheTemporaryFileAndWriteAgain({[this](bool refuse) {
                                            std::error_code error;
                                            fs::permissions(m_dir, fs::perms(refuse ? 0555 : 0777), error);
                                            return !error;
                                        },
                                        true, u"Permission denied"});
}

TEST_F(ReplacingFileStreamTest, AFolderOrAMissingFolderIsNoTarget)
{
    fs::create_directories(m_dir / "folder");
    EXPECT_THROW(TReplacingFileStream(Name("folder")), EFCreateError);
    EXPECT_THROW(TReplacingFileStream(Name("missing/file.txt")), EFCreateError);
    EXPECT_EQ(Files(), (std::vector<std::string>{"folder"}));
}

} // namespace
} // namespace kestrun
