#pragma once
// Script tables for the end-to-end tests of the command sets: each case runs
// a script through ExecScript in a freshly started library and checks the
// variables it left, the exception it returned and lines of the log.

#include "KestrunLibrary.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

struct TScriptCase {
    using TVariables = std::vector<std::pair<std::string, std::string>>;
    using TLines = std::vector<std::string>;

    TScriptCase(std::string script, TVariables want = {}, std::string exceptionName = {},
                std::string exceptionMessage = {}, TLines logged = {}, TLines notLogged = {})
        : script(std::move(script)), want(std::move(want)), exceptionName(std::move(exceptionName)),
          exceptionMessage(std::move(exceptionMessage)), logged(std::move(logged)), notLogged(std::move(notLogged))
    {
    }

    std::string script;
    // Variables of the default context and the texts they must hold.
    TVariables want;
    // Name and message of the exception ExecScript must return; none when
    // the name is empty.
    std::string exceptionName;
    std::string exceptionMessage;
    // Texts that must stand in a log line, and texts that must stand in none.
    TLines logged;
    TLines notLogged;
};

// The test program's library, started anew for each case so that no
// variable of one case reaches the next.
class ScriptTest : public ::testing::Test {
protected:
    ScriptTest() : k(TKestrunLibrary::Get())
    {
        k.Deinitialize();
        TLogCapture::Clear();
        k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
    }
    ~ScriptTest() override
    {
        k.Deinitialize();
        k.RegisterLoggingCallBackProcedure(nullptr);
    }

    // True when a line of the captured log holds `text`.
    static bool LogHas(const std::string& text)
    {
        for (const auto& line : TLogCapture::Lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // A variable's text, or "<failure message>" when it cannot be read.
    std::string Var(const std::string& name, const std::string& context = "")
    {
        const auto variable = k.Variable(name, context);
        if (variable.value) return *variable.value;
        return "<" + variable.failure->message + ">";
    }

    void Run(const TScriptCase& c)
    {
        k.Deinitialize();
        TLogCapture::Clear();
        std::int32_t runResult = -1;
        const std::uint32_t handle = k.Exec(c.script, "", &runResult);
        if (c.exceptionName.empty()) {
            EXPECT_EQ(handle, 0u) << c.script << "\n raised: " << (handle ? k.Exception(handle).message : "");
        } else if (handle == 0) {
            ADD_FAILURE() << c.script << "\n wants the exception " << c.exceptionName;
        } else {
            const TExceptionInfo info = k.Exception(handle);
            EXPECT_EQ(info.name, c.exceptionName) << c.script;
            EXPECT_EQ(info.message, c.exceptionMessage) << c.script;
        }
        for (const auto& [name, value] : c.want)
            EXPECT_EQ(Var(name), value) << c.script << "\n variable " << name;
        for (const auto& line : c.logged)
            EXPECT_TRUE(LogHas(line)) << c.script << "\n wants the log line " << line;
        for (const auto& line : c.notLogged)
            EXPECT_FALSE(LogHas(line)) << c.script << "\n logs " << line;
    }

    void Run(const std::vector<TScriptCase>& cases)
    {
        for (const auto& c : cases)
            Run(c);
    }

    // Runs a script written in UTF-16 (its texts may hold units that UTF-8
    // cannot carry): "" or "Name: message" of the exception it returned.
    std::string Exec16(const std::u16string& script)
    {
        k.Deinitialize();
        TLogCapture::Clear();
        std::int32_t runResult = -1;
        const std::uint32_t handle = k.ExecScript(u"", script.c_str(), &runResult);
        if (handle == 0) return {};
        const TExceptionInfo info = k.Exception(handle);
        return info.name + ": " + info.message;
    }

    TKestrunLibrary& k;
};

// A script test with a folder of its own (under TMPDIR, named after the
// prefix and the test), removed at the end.
class TFolderScriptTest : public ScriptTest {
protected:
    explicit TFolderScriptTest(const std::string& prefix)
    {
        const char* tmp = std::getenv("TMPDIR");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / (prefix + info->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    ~TFolderScriptTest() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::string P(const std::string& name) const { return (m_dir / name).string(); }
    // The path in double quotes, for scripts.
    std::string Q(const std::string& name) const { return "\"" + P(name) + "\""; }

    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(P(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(P(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The names in the test's folder as the file system holds them, sorted.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs a Python program in the folder; true when it exits with 0. What it
    // printed is in "py.out".
    bool Python(const std::string& program) const
    {
        Write("py.py", program);
        const std::string command = "cd '" + m_dir.string() + "' && python3 py.py > py.out 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // Script lines that make the flag file `name` in the folder "flags",
    // and that wait for it.
    std::string Flag(const std::string& name) const { return "fs file " + Q("flags/" + name) + " write \"1\"\n"; }
    std::string Await(const std::string& name) const
    {
        return "while ((fs file " + Q("flags/" + name) + " exists) == 0)\nwait 5\nend\n";
    }
    // Waits up to a minute for a flag file that a script makes; true when
    // it came.
    bool AwaitFile(const std::string& name) const
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(P("flags/" + name)) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::filesystem::exists(P("flags/" + name));
    }

    std::filesystem::path m_dir;
};

// A file for scripts to open, removed when the test ends.
class TTempFile {
public:
    TTempFile(const std::string& name, const std::string& content)
    {
        const char* folder = std::getenv("TMPDIR");
        m_path = std::string(folder && *folder ? folder : "/tmp") + "/" + name;
        std::ofstream(m_path, std::ios::binary) << content;
    }
    ~TTempFile() { std::remove(m_path.c_str()); }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace e2e
