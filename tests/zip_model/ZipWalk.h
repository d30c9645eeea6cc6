#pragma once
// A seeded random walk over a small world of zips, driven through the
// library's exports, each call checked against a model of what the files
// hold (see ZipModel.h) and read by the test's own zip reader (PlainZip.h).
//
// The world: two host zips, a.zip and b.zip, whose entries collide in
// spelling ("b.txt" beside "./b.txt", "/d.txt" beside "d.txt", "Case.txt"
// beside "case.txt", "sub\e.txt" beside "sub/e.txt", "dup.txt" twice), with
// inner zips at depth 2 ("INNER.ZIP" and "inner.zip" in a.zip, "in.zip" in
// b.zip) and 3 ("deep.zip" in inner.zip); another zip to copy over them, a
// plain file, a zip in the folder "ro" that can be made to take no file,
// and the script contexts "" and "b".
//
// After each call: a call that returned 0 left every file as the model
// says (the zip it wrote holds what was there and the write, nothing else;
// the others are unchanged), a read returned what the model holds, and a
// call that failed said why and changed no file.

#include "../KestrunLibrary.h"
#include "../TestFiles.h"
#include "ZipModel.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zip_model {

// One step of a walk: the kind, the context it runs in, its arguments, and
// for two calls in one ("nest": the second from the logging callback of
// the first; "stop": the second after a stop requested there) its parts.
struct TOp {
    std::string kind;
    std::string context;
    std::string a, b, c;
    std::vector<TOp> parts;
};

// What a step found wrong: the first check that failed, and where.
struct TFinding {
    std::size_t step = 0;
    std::string check;  // the name of the check ("state", "read", ...)
    std::string detail; // what it saw
    std::string op;     // the step's kind ("nest write+write in two contexts", ...)
};

class TZipWalk {
public:
    // The rows of known faults whose operations the walk leaves out while
    // they are open (see OpenRows in ZipWalk.cpp).
    TZipWalk(std::filesystem::path folder, std::set<std::string> openRows);
    ~TZipWalk();

    // Runs `steps` steps drawn from `seed`; the steps made, and what went
    // wrong first (the walk ends there).
    std::optional<TFinding> Walk(std::uint32_t seed, int steps, std::vector<TOp>* made);
    // Runs the steps as given, from a world made anew.
    std::optional<TFinding> Replay(const std::vector<TOp>& ops);
    // The smallest run of `ops` (steps left out one chunk at a time) that
    // still fails the same check.
    std::vector<TOp> Shrink(std::vector<TOp> ops, const TFinding& finding);

    // The scripts of the steps, as a host would run them (W/ the world's
    // folder), and their lines in the replay file form.
    std::string Scripts(const std::vector<TOp>& ops) const;
    static std::string Serialize(const std::vector<TOp>& ops);
    static std::vector<TOp> Parse(const std::string& text);

    // The rows of known faults open by default, unless ZIP_MODEL_OPEN_ROWS
    // names others ("" for none).
    static std::set<std::string> OpenRows();

private:
    // A mount: a zip ("zip", on a host file or an item), or a door to
    // items whose bytes the test cannot read itself: an encrypted archive
    // over a zip mount ("crypt", `target` that mount's prefix) or the pad's
    // file system ("pad").
    struct TMount {
        std::string context, target, mode;
        std::string kind = "zip";
    };
    struct TPlace {
        std::string host;
        std::vector<std::string> items;
        std::vector<std::string> prefixes;
    };
    using TSnapshot = std::map<std::string, std::string>;
    struct TOutcome {
        bool ran = false;
        std::uint32_t handle = 0;
        std::string message;
        std::string failedLine; // a command that answered non-0
        std::string value;
        std::vector<std::string> log;
        bool Ok() const { return handle == 0 && failedLine.empty(); }
    };
    struct TExpect {
        int must = 0;      // 1: the call succeeds, -1: it fails, 0: either
        bool weak = false; // the files are not checked whole
        std::string host;  // the file it changes
        enum { kNone, kRaw, kRemoved, kZip } change = kNone;
        std::string bytes;
        std::vector<TWant> wants;
        std::map<std::string, int> counts;
        bool read = false; // the call's value must be `value`
        // `value` is a zip behind a door that the walk wrote in its own
        // bytes: the read must hold the same entries.
        bool asZip = false;
        bool extracted = false; // the file out.txt must hold `value`
        std::optional<std::string> value;
        std::vector<std::pair<std::string, std::string>> landed; // path, bytes
        // path, bytes the file must end with: an append whose start another
        // write of the same call may have changed first
        std::vector<std::pair<std::string, std::string>> landedTail;
        std::string writerEntry, writerBytes; // what the ps writer's zip must hold
        // A write behind a door: the door, its item, and what the item
        // holds afterwards when the walk knows it.
        std::string door, doorItem;
        std::optional<std::string> doorBytes;
        // Host files that may change besides: those under a door whose zip
        // holds a start anew (see m_doorCreates).
        std::set<std::string> mayChange;
    };

    void MakeWorld();
    std::string Path(const std::string& name) const;
    std::string Render(const std::string& text) const;
    std::string Script(const TOp& op) const;
    TSnapshot Snapshot() const;
    std::string Key(const std::string& hostName) const;
    std::optional<TPlace> PlaceOf(const std::string& path) const;
    std::optional<std::string> ValueAt(const TSnapshot& snapshot, const TPlace& place) const;
    std::optional<std::string> ValueOf(const TSnapshot& snapshot, const std::string& path) const;
    bool Writable(const TPlace& place, int* must) const;
    TExpect Expect(const TOp& op, const TSnapshot& before);
    TExpect ExpectKnown(const TOp& op, const TSnapshot& before);
    bool UnknownDoorItem(const std::string& path) const;
    TExpect ExpectWrite(const TSnapshot& before, const std::string& path, const std::string& data);
    void Learn(const TOp& op, bool ok, const TSnapshot& after);
    static bool Made(const TOp& op, const TOutcome& outcome);
    TOutcome Run(const TOp& op, const std::function<void()>& atMark = {});
    std::optional<TFinding> Step(const TOp& op, std::size_t index);
    std::optional<TFinding> CheckOne(const TOutcome& outcome, const TExpect& expect, const TSnapshot& before,
                                     const TSnapshot& after, std::size_t index);
    TOp Draw(std::mt19937& random);
    bool Open(const std::string& row) const { return m_openRows.count(row) != 0; }
    bool HostMounted(const std::string& key) const;

    e2e::TKestrunLibrary& k;
    std::filesystem::path m_dir;
    std::set<std::string> m_openRows;
    bool m_canClose = false;

    // The model's state besides the files.
    std::map<std::string, TMount> m_mounts;
    // The zips of the ps writer and reader, as their names found them when
    // opened (host "?" when the walk could not tell).
    std::optional<TPlace> m_writer, m_reader;
    std::set<std::string> m_pending; // host files whose openers see another zip than the file
    // What the items behind each door ("#PREFIX") hold, as far as the walk
    // wrote them; and the host file each door's items lie in ("" for the pad).
    std::map<std::string, std::map<std::string, std::string>> m_doors;
    // The doors ("#PREFIX") behind which a zip was made anew ("create", "ps
    // writer create") on an item or an item of a zip on one: a zip behind a
    // door holds no changes for the call's end, it writes each change at
    // once, so its start anew reaches the host file at its first save, which
    // may be a later route's write-back (a listing, a read): the host file
    // under the door may change at any step until the door goes.
    std::set<std::string> m_doorCreates;
    // Of those, the doors whose host file another program changed since: the
    // start anew's save is refused there ("changed since"), as a host zip's
    // over another program's change, by whichever call saves it.
    std::set<std::string> m_doorsChangedUnder;
    std::string DoorHost(const std::string& door) const;
    // Forgets what the doors behind `door` (over a zip on one of its items,
    // at any depth) hold.
    void ForgetBehind(const std::string& door);
    void Forget(const TSnapshot& before, const TSnapshot& after, const std::string& through);
    bool m_closed = false;
    int m_counter = 0;
};

} // namespace zip_model
