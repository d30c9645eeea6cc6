// bench/zip_contexts.cpp: ZIP ENTRY CONTEXTS WRITES FOLDER. CONTEXTS host
// threads, each in a script context of its own, take turns rewriting the
// entry "e.bin" of ZIP with the bytes of ENTRY, WRITES times each, all
// within one ExecScript call per thread: a thread's script waits for its
// turn (a flag file in FOLDER), writes through a mount of its own and hands
// the turn on. The changes a zip holds are one context's at a time, so
// every turn that passes to another context saves the zip. With one context
// the same script holds its writes and saves them as they reach the zip's
// size and at the end. Exit code 0 when every call succeeded.

#include "kestrun.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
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
        if (ExecScript(u"", create.c_str(), &run) != 0) return 1;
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
    if (!first) return 1;
    std::fclose(first);
    std::vector<std::uint32_t> results(static_cast<std::size_t>(contexts));
    std::vector<std::thread> threads;
    for (int c = 0; c < contexts; ++c) {
        threads.emplace_back([&, c] {
            const std::u16string name = Wide("c" + std::to_string(c));
            std::int32_t result = 0;
            results[static_cast<std::size_t>(c)] =
                ExecScript(name.c_str(), scripts[static_cast<std::size_t>(c)].c_str(), &result);
        });
    }
    for (auto& thread : threads)
        thread.join();
    int failed = 0;
    for (int c = 0; c < contexts; ++c) {
        if (results[static_cast<std::size_t>(c)] == 0) continue;
        std::fprintf(stderr, "context c%d failed (exception handle %u)\n", c, results[static_cast<std::size_t>(c)]);
        failed = 1;
    }
    Deinitialize();
    return failed;
}
