// The names of a zip file and its holders. Every name of one hard-linked
// file is a zip of its own: a write through each lands in that name, and the
// library's own save of one name never reads as a change of the file under
// the holders of the others, however many names and however many saves of
// other zips come between. Every spelling of one name (a bind mount of its
// folder, a symbolic link to the folder or to the zip, "./", "//" and "../"
// in the path) reaches one holder, so that a write through any of them
// joins what another context holds. Python's zipfile judges every zip.

#include "HeldZipTest.h"
#include "ScriptTable.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

class ZipNames : public THeldZipTest {
protected:
    ZipNames() : THeldZipTest("kestrun_zip_names_") {}
    ~ZipNames() override
    {
        // The folder goes with the test: a bind mount in it goes first.
        if (!m_bound.empty()) ::umount2(m_bound.c_str(), MNT_DETACH);
    }

    // Mounts the folder `from` on the folder `to` (both made here); the
    // error's text when that is refused, empty when it is done.
    std::string Bind(const std::string& from, const std::string& to)
    {
        fs::create_directories(P(to));
        if (::mount(P(from).c_str(), P(to).c_str(), nullptr, MS_BIND, nullptr) != 0) return std::strerror(errno);
        m_bound = P(to);
        return {};
    }
    void Unbind()
    {
        if (!m_bound.empty()) ::umount2(m_bound.c_str(), MNT_DETACH);
        m_bound.clear();
    }

    // Removes everything in the test's folder.
    void Empty()
    {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(m_dir))
            entries.push_back(entry.path());
        for (const auto& entry : entries)
            fs::remove_all(entry);
    }

    std::string WriteNew(const std::string& prefix, const std::string& entry)
    {
        return "fs file \"" + prefix + "://" + entry + "\" write " + kNew + "\n";
    }

    // Zips of the folder, each with one entry holding its name, and hard
    // links to them, in one Python program: {zip, entry, links}.
    struct TZipToMake {
        std::string zip;
        std::string entry;
        std::vector<std::string> links;
    };
    void MakeZips(const std::vector<TZipToMake>& zips)
    {
        std::string program = "import os, zipfile\n";
        for (const auto& [zip, entry, links] : zips) {
            program += "with zipfile.ZipFile('" + zip + "', 'w', zipfile.ZIP_DEFLATED) as z:\n    z.writestr('" +
                       entry + "', b'" + entry + "')\n";
            for (const auto& link : links)
                program += "os.link('" + zip + "', '" + link + "')\n";
        }
        ASSERT_TRUE(Python(program)) << Read("py.out");
    }

    std::string m_bound;
};

// ---- hard links ----

// Names of one file (hard links), each mounted for writing before any is
// written, then written once each, each write in a call of its own: every
// write lands in its own name, which keeps the old entry beside it. Between
// two writes, other zips (each with a second name of its own, so that their
// saves too leave the old file to another name) may be written and saved.
TEST_F(ZipNames, EveryHardLinkNameKeepsItsOwnWrite)
{
    const auto numbered = [](const std::string& stem, int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
            names.push_back(stem + std::to_string(i));
        return names;
    };
    const struct {
        const char* what;
        std::vector<std::string> names;
        int savesBetween;
    } cases[] = {
        {"three names", {"a", "b", "c"}, 0},
        {"ten names", numbered("n", 10), 0},
        {"a link, then 70 saves of other zips, then the first name", {"hl", "z"}, 70},
        {"three names with 70 saves of other zips between writes", {"a", "b", "c"}, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        k.Deinitialize();
        Empty();
        // The last name is the file as made, the others its links.
        std::vector<TZipToMake> zips{{c.names.back() + ".zip", "old.txt", {}}};
        for (const auto& name : c.names)
            if (name != c.names.back()) zips[0].links.push_back(name + ".zip");
        std::string others;
        for (int i = 0; i < c.savesBetween; ++i) {
            const std::string other = "o" + std::to_string(i);
            zips.push_back({other + ".zip", "o.txt", {other + "-link.zip"}});
            others += Mount(other, other + ".zip") + WriteNew(other, "w.txt") + "al unmount \"" + other + "\"\n";
        }
        MakeZips(zips);
        std::string mounts;
        for (const auto& name : c.names)
            mounts += Mount(name, name + ".zip");
        std::uint32_t handle = k.Exec(mounts);
        ASSERT_EQ(handle, 0u) << Message(handle);
        std::vector<std::string> written;
        std::vector<std::string> want;
        for (const auto& name : c.names) {
            if (name != c.names.front() && !others.empty()) {
                handle = k.Exec(others);
                ASSERT_EQ(handle, 0u) << Message(handle);
            }
            handle = k.Exec(WriteNew(name, name + ".txt"));
            EXPECT_EQ(handle, 0u) << name << ": " << Message(handle);
            written.push_back(name + ".zip");
            want.push_back("old.txt " + name + ".txt");
        }
        EXPECT_EQ(Listings(written), want);
    }
}

// ---- one holder for every spelling of a name ----

// Context b mounts D/z.zip by one spelling; context a then mounts it by
// another, writes 1.txt and keeps it held while its call goes on, and the
// logging callback runs a call of b that writes 2.txt through b's mount
// and reads 1.txt through it. Both calls succeed, and the zip holds both
// entries: the two mounts share one holder, so that b's write saves a's
// first, as a write of another context does, and b sees a's write.
TEST_F(ZipNames, EverySpellingOfANameReachesOneHolder)
{
    const struct {
        const char* what;
        std::string other;
        std::function<std::string()> prepare; // the error's text when refused
    } cases[] = {
        {"a bind mount of the folder", "bind/z.zip", [&] { return Bind("D", "bind"); }},
        {"a symbolic link to the folder", "link/z.zip",
         [&] {
             fs::create_directory_symlink(P("D"), P("link"));
             return std::string();
         }},
        {"a symbolic link to the zip", "zl.zip",
         [&] {
             fs::create_symlink(P("D/z.zip"), P("zl.zip"));
             return std::string();
         }},
        {"a spelling with ./, // and ../", "D/./../D//z.zip", [] { return std::string(); }},
    };
    for (const auto& c : cases) {
        for (const bool otherFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (otherFirst ? ", a's mount through it" : ", b's mount through it"));
            k.Deinitialize();
            Unbind();
            Empty();
            fs::create_directory(P("D"));
            MakeZips({{"D/z.zip", "old.txt", {}}});
            const std::string refused = c.prepare();
            if (!refused.empty()) {
                std::printf("skipped (%s): %s\n", c.what, refused.c_str());
                continue;
            }
            const std::string aName = otherFirst ? c.other : "D/z.zip";
            const std::string bName = otherFirst ? "D/z.zip" : c.other;
            ASSERT_EQ(k.Exec(CreateContexts({"a", "b"})), 0u);
            std::uint32_t bResult = k.Exec(Mount("y", bName), "b");
            ASSERT_EQ(bResult, 0u) << Message(bResult);
            bool answered = false;
            AnswerLines([&](const std::string& line) {
                if (line.find("@b") == std::string::npos || answered) return;
                answered = true;
                bResult = k.Exec(WriteNew("y", "2.txt") + "$stream $seen = (fs file \"y://1.txt\" read)", "b");
            });
            const std::uint32_t aResult = k.Exec(Mount("x", aName) + WriteNew("x", "1.txt") + "print \"@b\"", "a");
            k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
            g_answer = nullptr;
            EXPECT_TRUE(answered);
            EXPECT_EQ(aResult, 0u) << Message(aResult);
            EXPECT_EQ(bResult, 0u) << Message(bResult);
            EXPECT_EQ(Listings({"D/z.zip"}), std::vector<std::string>{"old.txt 1.txt 2.txt"});
        }
    }
    Unbind();
}

} // namespace
} // namespace e2e
