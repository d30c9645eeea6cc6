#pragma once
// What the end-to-end tests of held zip changes share: "NEW" as a stream
// for writes into a mount, a logging callback that hands the test each line
// it logs, so that a test can answer a line by calling back in, and a
// fixture with the mounts and listings they make.

#include "ScriptTable.h"
#include "TestFiles.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// "NEW" as a stream, for writes into a mount.
inline const std::string kNew = "(stream from byte string \"4E4557\")";

// What the logging callback does, besides capturing the line: the test's
// answer, given every line except those logged while an answer of the same
// thread runs (the lines of the scripts the answer runs).
inline std::function<void(const std::string&)> g_answer;
inline thread_local bool t_answering = false;

inline void AnswerLine(const char16_t* text)
{
    TLogCapture::Callback(text);
    if (t_answering || !g_answer) return;
    t_answering = true;
    g_answer(Utf8(text));
    t_answering = false;
}

// A test of held zip changes in a folder of its own: mounts, the logging
// callback's answers, and the zips as Python reads them.
class THeldZipTest : public TFolderScriptTest {
protected:
    explicit THeldZipTest(const std::string& prefix) : TFolderScriptTest(prefix) {}
    ~THeldZipTest() override
    {
        k.RegisterLoggingCallBackProcedure(TLogCapture::Callback);
        g_answer = nullptr;
    }

    // The logging callback gives every line to `answer` from now on.
    void AnswerLines(std::function<void(const std::string&)> answer)
    {
        g_answer = std::move(answer);
        k.RegisterLoggingCallBackProcedure(AnswerLine);
    }

    std::string Mount(const std::string& prefix, const std::string& zip, const std::string& mode = "readWrite")
    {
        return "al mount \"zip\" \"" + prefix + "\" " + Q(zip) + " \"" + mode + "\"\n";
    }

    // The entries of zips of the folder as Python reads them after checking
    // every one, a text per zip: "a b c", with `contents` "a=bytes b=#digest"
    // (the bytes of up to 16, else "#" and the start of their SHA-256), or
    // "bad: <why>" when it is no whole zip.
    std::vector<std::string> Listings(const std::vector<std::string>& zips, bool contents = false)
    {
        std::string program = "import hashlib, zipfile\ndef show(name, d):\n";
        program += contents ? "    return name + '=' + (d.decode('latin-1') if len(d) <= 16 else '#' + "
                              "hashlib.sha256(d).hexdigest()[:16])\n"
                            : "    return name\n";
        for (const auto& zip : zips)
            program += "try:\n    with zipfile.ZipFile('" + zip +
                       "') as z:\n        assert z.testzip() is None\n"
                       "        print(' '.join(show(i.filename, z.read(i)) for i in z.infolist()))\n"
                       "except Exception as e:\n    print('bad:', e)\n";
        if (!Python(program)) return {"python failed: " + Read("py.out")};
        std::vector<std::string> listings;
        const std::string out = Read("py.out");
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = out.find('\n', at);
            listings.push_back(out.substr(at, end - at));
            at = end == std::string::npos ? out.size() : end + 1;
        }
        return listings;
    }
    std::string Names(const std::string& zip) { return Listings({zip}).at(0); }

    // Script lines that make the contexts.
    std::string CreateContexts(const std::vector<std::string>& names)
    {
        std::string script;
        for (const auto& name : names)
            script += "script context \"" + name + "\" create\n";
        return script;
    }

    std::string Message(std::uint32_t handle) { return handle == 0 ? "<none>" : k.Exception(handle).message; }
};

// A held-zip test with the folder "ro", which can be made to take no file
// (its immutable flag), and the folder "flags" for the flag files of
// scripts; with the texts a failed save of a zip in "ro" gives.
class TClosingFolderZipTest : public THeldZipTest {
protected:
    explicit TClosingFolderZipTest(const std::string& prefix) : THeldZipTest(prefix)
    {
        std::filesystem::create_directory(P("ro"));
        std::filesystem::create_directory(P("flags"));
    }
    ~TClosingFolderZipTest() override { SetImmutable(P("ro"), false); }

    // Whether the folder "ro" can be closed here (root on a file system
    // with the flag); it is open again afterwards.
    bool CanClose() { return SetImmutable(P("ro"), true) && SetImmutable(P("ro"), false); }
    void Close() { SetImmutable(P("ro"), true); }
    void Open() { SetImmutable(P("ro"), false); }

    // What a failed save of a zip in "ro" says to the owner of the changes,
    // and to another context whose route tried it.
    std::string Cause(const std::string& zip)
    {
        return NoTemporaryZip(std::filesystem::canonical(P(zip)).string(), std::filesystem::canonical(P("ro")).string(),
                              "Operation not permitted");
    }
    std::string Lost(const std::string& zip) { return HeldChangesLost(P(zip), Cause(zip)); }
    std::string Refused(const std::string& zip) { return HeldChangesRefused(P(zip), Cause(zip)); }
};

} // namespace e2e
