// bench/zip_contexts.cpp: ZIP ENTRY CONTEXTS WRITES FOLDER. CONTEXTS host
// threads, each in a script context of its own, take turns rewriting the
// entry "e.bin" of ZIP with the bytes of ENTRY, WRITES times each, all
// within one ExecScript call per thread: a thread's script waits for its
// turn (a flag file in FOLDER), writes through a mount of its own and hands
// the turn on. The changes a zip holds are one context's at a time, so
// every turn that passes to another context saves the zip. With one context
// the same script holds its writes and saves them as they reach the zip's
// size and at the end. Exit code 0 when every call succeeded; when one
// fails, the scripts still waiting for a turn that will not come are asked to
// stop, and the program ends with exit code 1 and the failure on stderr.

#include "UtfText.h"
#include "kestrun.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// "NAME: MESSAGE" of a kept exception.
std::string Failure(std::uint32_t handle)
{
    const auto read = [handle](auto function) {
        std::int32_t length = 0;
        if (function(handle, nullptr, 0, &length) != 0 || length <= 0) return std::u16string();
        std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
        if (function(handle, text.data(), length, &length) != 0) return std::u16string();
        text.resize(static_cast<std::size_t>(length));
        return text;
    };
    return utf_text::Utf16ToUtf8(read(GetExceptionName)) + ": " + utf_text::Utf16ToUtf8(read(GetExceptionMessage));
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: zip_contexts ZIP ENTRY CONTEXTS WRITES FOLDER\n");
        return 2;
    }
    const std::string zip = argv[1];
    const std::string entry = argv[2];
    const int contexts = std::atoi(argv[3]);
    const int writes = std::atoi(argv[4]);
    const std::string folder = argv[5];
    if (contexts < 1 || writes < 1) return 2;
    const auto flag = [&](int context) { return Quoted(folder + "/turn" + std::to_string(context)); };
    std::int32_t run = 0;
    for (int c = 0; c < contexts; ++c) {
        const std::u16string create = Wide("script context \"c" + std::to_string(c) + "\" create");
        if (const std::uint32_t handle = ExecScript(u"", create.c_str(), &run); handle != 0) {
            std::fprintf(stderr, "zip_contexts: %s\n", Failure(handle).c_str());
            Deinitialize();
            return 1;
        }
    }
    std::vector<std::u16string> scripts;
    for (int c = 0; c < contexts; ++c) {
        const std::string prefix = "z" + std::to_string(c);
        scripts.push_back(
            Wide("al mount \"zip\" \"" + prefix + "\" " + Quoted(zip) + " \"readWrite\"\n$simple $i = 0\nwhile ($i < " +
                 std::to_string(writes) + ")\n    while ((fs file " + flag(c) +
                 " exists) == 0)\n        wait 1\n    end\n" + "    fs file " + flag(c) + " delete\n    fs file \"" +
                 prefix + "://e.bin\" write (fs file " + Quoted(entry) + " read)\n    fs file " +
                 flag((c + 1) % contexts) + " write \"1\"\n    $i = $i + 1\nend\nal unmount \"" + prefix + "\""));
    }
    std::FILE* first = std::fopen((folder + "/turn0").c_str(), "w");
    if (!first) {
        std::perror(("zip_contexts: " + folder + "/turn0").c_str());
        Deinitialize();
        return 1;
    }
    std::fclose(first);
    std::vector<std::uint32_t> results(static_cast<std::size_t>(contexts));
    std::vector<std::int32_t> runResults(static_cast<std::size_t>(contexts));
    const auto done = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(contexts));
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < contexts; ++c) {
        threads.emplace_back([&, c] {
            const auto at = static_cast<std::size_t>(c);
            const std::u16string name = Wide("c" + std::to_string(c));
            results[at] = ExecScript(name.c_str(), scripts[at].c_str(), &runResults[at]);
            if (results[at] != 0 || runResults[at] != 0) failed = true;
            done[at] = true;
        });
    }
    // A failed context hands no turn on: the others would wait for it for
    // ever, so they are asked to stop, again until each has ended (a script
    // that starts after a request is not reached by it).
    for (bool all = false; !all;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (failed) TerminateScriptProcessing();
        all = true;
        for (int c = 0; c < contexts; ++c)
            all = all && done[static_cast<std::size_t>(c)];
    }
    for (auto& thread : threads)
        thread.join();
    for (int c = 0; c < contexts; ++c) {
        const std::uint32_t handle = results[static_cast<std::size_t>(c)];
        if (handle != 0) std::fprintf(stderr, "zip_contexts: context c%d failed: %s\n", c, Failure(handle).c_str());
        else if (runResults[static_cast<std::size_t>(c)] != 0)
            std::fprintf(stderr, "zip_contexts: context c%d ended on a command that matched nothing\n", c);
    }
    Deinitialize();
    return failed ? 1 : 0;
}
