// The steps a walk draws: each kind by its weight, over the spellings of
// the world's names, leaving out what a known open fault would hit (see
// kOpenRows in ZipWalk.cpp).

#include "ZipWalk.h"

#include <array>
#include <utility>

namespace zip_model {

namespace {

// The first four spell one file, so a.zip comes up in four picks of seven and steps often meet on
// it.
const std::vector<std::string> kHostZips = {"W/a.zip", "W/./a.zip", "W//a.zip",  "W/ro/../a.zip",
                                            "W/b.zip", "W/alt.zip", "W/ro/c.zip"};
const std::vector<std::string> kNewZips = {"W/n1.zip", "W/n2.zip", "W/ro/n3.zip"};
// Spellings that differ in case, in a leading "./" or in a leading "/" stand beside the plain
// ones, so that one entry is asked for in several ways.
const std::vector<std::string> kItemZips = {"inner.zip",  "INNER.ZIP", "Inner.zip", "./inner.zip",
                                            "/inner.zip", "in.zip",    "IN.ZIP",    "deep.zip",
                                            "Deep.zip",   "new.zip",   "fw.zip"};
const std::vector<std::string> kLeaves = {"b.txt",       "./b.txt",  "B.TXT",    "/d.txt",     "d.txt",     "/D.TXT",
                                          "Case.txt",    "case.txt", "CASE.TXT", "sub\\e.txt", "sub/e.txt", "SUB/E.TXT",
                                          "sub/./e.txt", "dup.txt",  "DUP.TXT",  "q.txt",      "Q.TXT",     "X.txt",
                                          "Y.txt",       "z.txt",    "r.txt",    "k.txt",      "K.TXT",     "new.txt",
                                          "New.TXT",     "c.txt",    "alt.txt",  "inner.zip",  "deep.zip"};
const std::vector<std::string> kHostFiles = {"W/plain.txt", "W/h.bin",    "W/a.zip", "W/b.zip",
                                             "W/alt.zip",   "W/ro/c.zip", "W/fw.zip"};
const std::vector<std::string> kPrefixes = {"m1", "m2", "m3", "m4", "m5"};
// The items behind a door: a file, and zips to mount.
const std::vector<std::string> kDoorItems = {"f.bin", "e.zip", "g.zip"};

} // namespace

// Draws the kind once, then tries up to 50 times to fill in its arguments; a continue drops the
// try and starts a fresh TOp, mostly of the same kind. The choices all come from random, so
// adding, removing or reordering a draw changes the steps that follow for a given seed.
TOp TZipWalk::Draw(std::mt19937& random)
{
    // The upper bound is inclusive, hence size() - 1; from must not be empty, or that would wrap.
    // Callers test mounted.empty() or the like first.
    const auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    // Taken once, so the checks of zip contents in this draw see one state.
    const TSnapshot now = Snapshot();
    std::vector<std::string> mounted;
    for (const auto& [prefix, mount] : m_mounts)
        mounted.push_back(prefix);
    // With nothing mounted it still gives a prefix, so steps on a prefix that is not mounted are
    // drawn too.
    const auto mountedPrefix = [&]() -> std::string { return mounted.empty() ? pick(kPrefixes) : pick(mounted); };
    // An empty string means the path has no place; held then says no, and nest finds no other
    // mounts for it.
    const auto hostOf = [&](const std::string& path) -> std::string {
        const auto place = PlaceOf(path);
        return place ? place->host : std::string();
    };
    // A host file that has openers: mounts, the ps reader or writer.
    const auto held = [&](const std::string& path) {
        const std::string host = hostOf(path);
        if (host.empty()) return false;
        if (HostMounted(host)) return true;
        for (const auto& opener : {m_writer, m_reader})
            if (opener && opener->host == host) return true;
        return false;
    };
    // An item spelling that a write or mount may take while the rows of
    // spellings are open.
    const auto spellingAllowed = [&](const std::string& prefix, const std::string& item, bool mount) {
        if (Open("spellings") && HasEmptyParts(item)) return false;
        // Looks into the zip that would hold the item: with its last item popped, the place is
        // that zip itself. If the zip can be read, the item must be an entry's name to the letter,
        // and no mount may stand on a different item under the prefix. With only "inner.zip"
        // inside, "INNER.ZIP" is refused. A zip that is absent or unreadable refuses nothing.
        if (mount && Open("two-spellings")) {
            const auto place = PlaceOf(prefix + "://" + item);
            if (!place) return true;
            TPlace zip = *place;
            zip.items.pop_back();
            const auto bytes = ValueAt(now, zip);
            const auto entries = bytes ? ReadZip(*bytes) : std::nullopt;
            if (!entries) return true;
            bool exact = false;
            for (const auto& entry : *entries)
                exact = exact || entry.name == item;
            bool otherSpelling = false;
            // Inside this loop mount is the table's record and hides the bool parameter of that
            // name.
            for (const auto& [other, mount] : m_mounts)
                if (mount.target.starts_with(prefix + "://") && mount.target != prefix + "://" + item)
                    otherSpelling = true;
            return exact && !otherSpelling;
        }
        return true;
    };
    // Only writes are held to the spelling rule; reads take any leaf. A prefix whose mount is not
    // a zip gets the door items instead. The tries are bounded so that the draw ends even if leaf
    // after leaf is refused.
    const auto itemPath = [&](bool write) {
        for (int tries = 0; tries < 20; ++tries) {
            const std::string prefix = mountedPrefix();
            const auto mount = m_mounts.find(prefix);
            const bool door = mount != m_mounts.end() && mount->second.kind != "zip";
            const std::string leaf = door ? pick(kDoorItems) : pick(kLeaves);
            if (!write || spellingAllowed(prefix, leaf, false)) return prefix + "://" + leaf;
        }
        return mountedPrefix() + "://new.txt";
    };
    // Four paths in five are items. A write to a host file goes to plain.txt or h.bin in 70 of 100
    // cases and otherwise to any of the seven, so before the held test a zip is replaced in about
    // 0.2 * 0.3 * 5/7, or 4 percent, of the writes.
    const auto anyPath = [&](bool write) -> std::string {
        if (chance(80)) return itemPath(write);
        for (int tries = 0; tries < 20; ++tries) {
            // Writes replace a zip whole now and then, mostly other files.
            const std::string host = write && chance(70) ? (chance(50) ? "W/plain.txt" : "W/h.bin") : pick(kHostFiles);
            if (!write || !Open("own-replacement") || !held(host)) return host;
        }
        return "W/plain.txt";
    };
    const auto context = [&]() -> std::string { return chance(70) ? "" : "b"; };
    // The counter gives each text its own number, such as N1 and then A2, so content left by an
    // earlier step can be told from the newest. Tries that are dropped use up numbers too.
    const auto data = [&](const char* stem) { return stem + std::to_string(++m_counter); };

    // A simple step of one call, for the parts of two calls in one.
    const auto simple = [&](bool allowReads) -> TOp {
        const int roll = std::uniform_int_distribution<int>(0, allowReads ? 3 : 1)(random);
        if (roll == 0) return {"write", context(), anyPath(true), data("N"), {}, {}};
        if (roll == 1) return {"append", context(), itemPath(true), data("A"), {}, {}};
        return {"read", context(), anyPath(false), {}, {}, {}};
    };

    // The weights add up to 102, and "stop" brings the total to 104. A new kind needs the array's
    // size raised and a branch below.
    static const std::array<std::pair<const char*, int>, 25> weights = {{
        {"mount", 14}, {"unmount", 5}, {"write", 14}, {"append", 5},   {"read", 16},   {"exists", 3}, {"size", 3},
        {"delete", 2}, {"copy", 6},    {"hid", 3},    {"firmware", 2}, {"fwwrite", 1}, {"image", 1},  {"list", 2},
        {"dir", 1},    {"wcreate", 2}, {"wadd", 2},   {"wreplace", 2}, {"wclose", 2},  {"ropen", 2},  {"rextract", 2},
        {"other", 4},  {"folder", 1},  {"nest", 5},   {"door", 2},
    }};
    int total = 2; // "stop"
    for (const auto& [kind, weight] : weights)
        total += weight;
    int roll = std::uniform_int_distribution<int>(0, total - 1)(random);
    std::string kind = "stop";
    // Walks the table taking each weight off the roll: 15 is past mount's 14, leaves 1, and falls
    // within unmount's 5. Rolls 102 and 103 outlast the table and keep "stop".
    for (const auto& [name, weight] : weights) {
        if (roll < weight) {
            kind = name;
            break;
        }
        roll -= weight;
    }

    for (int tries = 0; tries < 50; ++tries) {
        TOp op{kind, context(), {}, {}, {}, {}};
        if (kind == "mount") {
            // The loop below usually overrides this with a free prefix, the earlier ones first.
            // Once m1 to m5 are all in use, no try gets past the check for a prefix in use, and
            // the draw ends as the "list" at the bottom.
            op.a = chance(85) ? pick(kPrefixes) : mountedPrefix();
            for (const auto& prefix : kPrefixes)
                if (!m_mounts.count(prefix) && chance(85)) {
                    op.a = prefix;
                    break;
                }
            // A prefix in use is not mounted again: a second mount under it
            // is added behind the first, which the model does not follow.
            if (m_mounts.count(op.a)) continue;
            const int mode = std::uniform_int_distribution<int>(0, 99)(random);
            // Gives 25 percent read, 45 readWrite, 15 create and 15 write; a target behind a door
            // draws its mode again below.
            op.c = mode < 25 ? "read" : mode < 70 ? "readWrite" : mode < 85 ? "create" : "write";
            std::vector<std::string> doors;
            for (const auto& [prefix, mount] : m_mounts)
                if (mount.kind != "zip") doors.push_back(prefix);
            // Doors are the mounts whose kind is not "zip"; only the two zips among their items
            // are mounted.
            if (!doors.empty() && chance(30)) {
                op.b = pick(doors) + "://" + (chance(70) ? "e.zip" : "g.zip");
                op.c = chance(40) ? "create" : "readWrite";
            } else if (chance(50) || mounted.empty()) {
                op.b = op.c == "create" && chance(70) ? pick(kNewZips) : pick(kHostZips);
            } else {
                const std::string prefix = pick(mounted);
                const std::string item = op.c == "create" && chance(50) ? "new.zip" : pick(kItemZips);
                if (!spellingAllowed(prefix, item, true) || prefix == op.a) continue;
                op.b = prefix + "://" + item;
            }
            // The host file under the target counts, so an item path is tested as well as a host
            // path.
            if (Open("own-replacement") && op.c == "create" && held(op.b)) continue;
            if (Open("write-mount") && op.c == "write" && held(op.b)) continue;
        } else if (kind == "unmount") {
            op.a = chance(90) ? mountedPrefix() : pick(kPrefixes);
            bool source = false;
            bool cryptUsed = false;
            for (const auto& [prefix, mount] : m_mounts) {
                source =
                    source || (mount.kind == "crypt" && mount.target == op.a) ||
                    (mount.target.starts_with(op.a + "://") && m_mounts.count(op.a) && m_mounts.at(op.a).kind != "zip");
                cryptUsed = cryptUsed || (mount.target.starts_with(op.a + "://") && m_mounts.count(op.a) &&
                                          m_mounts.at(op.a).kind == "crypt");
            }
            if (source && Open("unmount-under-user")) continue;
            // An encrypted archive that goes leaves the zips on its items
            // working, which the walk cannot follow without it.
            if (cryptUsed) continue;
        } else if (kind == "write") {
            op.a = anyPath(true);
            op.b = data("N");
        } else if (kind == "append") {
            op.a = itemPath(true);
            op.b = data("A");
        } else if (kind == "read" || kind == "exists" || kind == "size") {
            op.a = anyPath(false);
        } else if (kind == "delete") {
            op.a = chance(80) ? pick(kHostFiles) : itemPath(false);
            if (Open("own-replacement") && held(op.a)) continue;
        } else if (kind == "copy") {
            op.a = anyPath(false);
            op.b = anyPath(true);
            // Now and then another zip copied over a host zip.
            if (chance(25)) {
                // Replaces both paths drawn above, so the held test must be made again for the new
                // target. The list holds W/alt.zip too, so a copy onto itself can come up.
                op.a = "W/alt.zip";
                op.b = pick(kHostZips);
                if (Open("own-replacement") && held(op.b)) continue;
            }
        } else if (kind == "hid") {
            static const std::vector<std::string> flags = {"W", "R", "R|W", "C", "C|W"};
            op.a = anyPath(true);
            op.b = pick(flags);
            // While the row is open, anyPath has already turned down held files, so this catches
            // only the W/plain.txt it gives when its tries run out.
            if (op.a.starts_with("W/") && op.b != "W" && Open("own-replacement") && held(op.a)) continue;
        } else if (kind == "firmware" || kind == "fwwrite") {
            static const std::vector<std::string> modes = {"read", "readWrite", "create"};
            // Works out at 40 percent W/fw.zip, 18 a host zip, about 25 fw.zip in a mount and 17
            // another item zip. With nothing mounted, the other 60 all go to host zips, so pick
            // never sees an empty list.
            op.a = chance(40)                      ? "W/fw.zip"
                   : chance(30) || mounted.empty() ? pick(kHostZips)
                   : chance(60)                    ? pick(mounted) + "://fw.zip"
                                                   : pick(mounted) + "://" + pick(kItemZips);
            op.b = kind == "fwwrite" ? (chance(50) ? "read" : "readWrite") : pick(modes);
            if (kind == "fwwrite" && op.b == "read" && Open("package-mode")) continue;
            if (op.b == "create" && Open("package-create") && held(op.a)) continue;
            if (op.b != "read" && Open("own-replacement") && op.a.starts_with("W/") && held(op.a)) continue;
            if (!op.a.starts_with("W/") &&
                !spellingAllowed(op.a.substr(0, op.a.find("://")), op.a.substr(op.a.find("://") + 3), true))
                continue;
        } else if (kind == "image") {
            op.a = pick(kHostZips);
            if (Open("own-replacement") && held(op.a)) continue;
        } else if (kind == "list" || kind == "dir") {
            if (Open("listing")) {
                bool noZip = false;
                for (const auto& prefix : mounted) {
                    const auto place = PlaceOf(prefix + "://x");
                    if (!place || m_mounts.at(prefix).kind != "zip") {
                        noZip = noZip || !place;
                        continue;
                    }
                    TPlace zip = *place;
                    zip.items.pop_back();
                    const auto bytes = ValueAt(now, zip);
                    noZip = noZip || !bytes || (!bytes->empty() && !ReadZip(*bytes));
                }
                if (noZip) {
                    // The kind stays changed for the tries that follow, so the next one fills in a
                    // read from scratch.
                    kind = "read";
                    continue;
                }
            }
        } else if (kind == "wcreate") {
            // The writer and reader steps run in the empty context; the one drawn at the top is
            // spent all the same.
            op.context = "";
            if (chance(50) || mounted.empty()) {
                op.a = chance(50) ? pick(kNewZips) : pick(kHostZips);
            } else {
                const std::string prefix = pick(mounted);
                const std::string item = chance(50) ? "w.zip" : pick(kItemZips);
                if (!spellingAllowed(prefix, item, true)) continue;
                op.a = prefix + "://" + item;
            }
            if (Open("own-replacement") && op.a.starts_with("W/") && held(op.a)) continue;
        } else if (kind == "wadd") {
            op.context = "";
            op.a = chance(50) ? "W/plain.txt" : "W/alt.zip";
        } else if (kind == "wreplace") {
            op.context = "";
            op.a = pick(kLeaves);
            op.b = chance(50) ? "W/plain.txt" : "W/alt.zip";
            if (Open("spellings") && HasEmptyParts(op.a)) continue;
        } else if (kind == "wclose") {
            op.context = "";
        } else if (kind == "ropen") {
            op.context = "";
            op.a = chance(50) || mounted.empty() ? pick(kHostZips) : pick(mounted) + "://" + pick(kItemZips);
        } else if (kind == "rextract") {
            op.context = "";
            op.a = pick(kLeaves);
            // No list above holds this name, so extracting does not overwrite a file that other
            // steps draw.
            op.b = "W/out.txt";
        } else if (kind == "other") {
            static const std::vector<std::string> files = {"a.zip", "b.zip", "alt.zip", "ro/c.zip"};
            static const std::vector<std::string> how = {"rename", "inplace", "delete"};
            op.a = pick(files);
            op.b = pick(how);
            op.c = data("O");
            // These names lack the "W/" that held needs to find the host file.
            if (Open("other-change") && held("W/" + op.a)) continue;
            // Files under ro/ are left alone while m_closed is set, which the "folder" step is
            // drawn to switch.
            if (op.a.starts_with("ro/") && m_closed) continue;
        } else if (kind == "door") {
            // An encrypted archive over a zip mount, or the pad.
            std::string source;
            // A later mount that passes its chance replaces an earlier one. Of two readWrite zips
            // the second is taken in 60 percent of the draws, the first in 24, and neither in 16.
            for (const auto& [prefix, mount] : m_mounts)
                if (mount.kind == "zip" && mount.mode == "readWrite" && chance(60)) source = prefix;
            if (!m_mounts.count("s1") && !source.empty()) {
                op.a = "s1";
                op.b = source;
            } else if (!m_mounts.count("p1")) {
                op.a = "p1";
            } else {
                // Reached when p1 is in use and s1 is too or has no source; a mount is drawn in
                // its place, on the next try.
                kind = "mount";
                continue;
            }
        } else if (kind == "folder") {
            op.a = m_closed ? "open" : "close";
        } else if (kind == "nest") {
            // The first part always writes or appends, the second may read, and the step takes the
            // context of the first.
            op.parts = {simple(false), simple(true)};
            op.context = op.parts[0].context;
            // Half the time the second writes the same host zip through
            // another mount, in the other context.
            const std::string host = hostOf(op.parts[0].a);
            std::vector<std::string> others;
            // Collects the mounts that rest on the same host file as the first part, leaving out
            // the prefix it went through itself.
            for (const auto& prefix : mounted)
                if (!host.empty() && hostOf(prefix + "://x") == host && !op.parts[0].a.starts_with(prefix + "://"))
                    others.push_back(prefix);
            if (!others.empty() && chance(50)) {
                const std::string leaf = pick(kLeaves);
                // The two picks may name different prefixes. That does no harm, as the check looks
                // only at the leaf when its last argument is false; a rule that used the prefix
                // would need one pick for both. A refused leaf leaves the second part as it was.
                if (spellingAllowed(pick(others), leaf, false))
                    op.parts[1] = {"write", op.context.empty() ? "b" : "", pick(others) + "://" + leaf, data("N"), {},
                                   {}};
            }
        } else if (kind == "stop") {
            // Neither part reads: both are a write or an append.
            op.parts = {simple(false), simple(false)};
            op.context = op.parts[0].context;
        }
        return op;
    }
    // Where a kind ends after 50 dropped tries, so a step always comes back.
    return {"list", "", {}, {}, {}, {}};
}

} // namespace zip_model
