#include "ZipWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace zip_model {

namespace fs = std::filesystem;

namespace {

// The rows of known faults whose operations the walk can leave out, each
// naming the operations it keeps out. Those of kOpenRows are left out by
// default; a row comes off that list once its fault is mended, and
// ZIP_MODEL_OPEN_ROWS names the rows to leave out for one run:
//   spellings          writes and mounts through a spelling with "./", a leading "/" or
//         "\" (a spelling that the entry it writes is not stored under)
//   two-spellings      an item mounted by a spelling that is not its entry's exact name
//   own-replacement    the library's own replacement of a host zip that has mounts
//   other-change       another program's change of a host zip that has mounts
//   listing            "al list" and "fs dir" while a mount's file is no zip
//   package-mode       a firmware package opened "read" and written through its mount
//   unmount-under-user "al unmount" of a zip mount that an encrypted archive lies on, and
//         of a door that a zip is mounted on an item of
//   package-create     "fu ressource ... create" over a host zip that has mounts
//   write-mount        "al mount ... "write"" on a host zip that another mount holds
constexpr const char* kOpenRows = "";

std::string Quote(const std::string& text)
{
    return "\"" + text + "\"";
}

// The callback's state for the call under way: the lines it logged and
// what to do at the line of the mark ("@mark", printed as two halves so
// that the script's own text never holds it).
std::vector<std::string>* g_lines = nullptr;
std::function<void()> g_atMark;
bool g_inMark = false;

void Callback(const char16_t* text)
{
    const std::string piece = e2e::Utf8(text);
    if (!g_lines) return;
    if (piece.starts_with("\r\n") || g_lines->empty())
        g_lines->push_back(piece.starts_with("\r\n") ? piece.substr(2) : piece);
    else g_lines->back() += piece;
    if (g_atMark && !g_inMark && piece.find("@mark") != std::string::npos) {
        g_inMark = true;
        auto atMark = std::move(g_atMark);
        g_atMark = nullptr;
        atMark();
        g_inMark = false;
    }
}

const char* kMark = "print (str add \"@ma\" \"rk\")\n";

std::string Hex(const std::string& bytes)
{
    return e2e::Hex(bytes);
}

// A value as a read shows it: "stream to byte string" gives the bytes in
// upper-case hex.
std::string Shown(const std::string& bytes)
{
    return e2e::Hex(bytes);
}

// A text cut to a length that a report can show.
std::string Cut(const std::string& text)
{
    return text.size() <= 120 ? text : text.substr(0, 120) + "...";
}

} // namespace

std::set<std::string> TZipWalk::OpenRows()
{
    const char* given = std::getenv("ZIP_MODEL_OPEN_ROWS");
    std::set<std::string> rows;
    std::stringstream list(given ? given : kOpenRows);
    for (std::string row; std::getline(list, row, ',');)
        if (!row.empty()) rows.insert(row);
    return rows;
}

TZipWalk::TZipWalk(fs::path folder, std::set<std::string> openRows)
    : k(e2e::TKestrunLibrary::Get()), m_dir(std::move(folder)), m_openRows(std::move(openRows))
{
    fs::create_directories(m_dir / "ro");
    m_canClose = e2e::SetImmutable((m_dir / "ro").string(), true) && e2e::SetImmutable((m_dir / "ro").string(), false);
}

TZipWalk::~TZipWalk()
{
    e2e::SetImmutable((m_dir / "ro").string(), false);
    k.Deinitialize();
    k.RegisterLoggingCallBackProcedure(nullptr);
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

std::string TZipWalk::Path(const std::string& name) const
{
    return (m_dir / name).string();
}

// "W/..." names a file of the world.
std::string TZipWalk::Render(const std::string& text) const
{
    return text.starts_with("W/") ? m_dir.string() + text.substr(1) : text;
}

void TZipWalk::MakeWorld()
{
    e2e::SetImmutable(Path("ro"), false);
    k.Deinitialize();
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
    fs::create_directories(m_dir / "ro");
    // A firmware package, as the library makes one (once per process).
    static std::string package;
    if (package.empty()) {
        k.Exec("fu ressource \"p\" open " + Quote(Path("fw.zip")) +
               " \"create\"\nfu ressource \"p\" update count set 1\nfu ressource \"p\" save\n"
               "fu ressource \"p\" close\n");
        package = e2e::ReadFile(m_dir / "fw.zip");
        k.Deinitialize();
    }
    e2e::WriteFile(m_dir / "fw.zip", package);
    const std::string deep = WriteZip({{"z.txt", "Z0"}});
    const std::string inner = WriteZip({{"Y.txt", "Y0"}, {"deep.zip", deep}});
    const std::string upper = WriteZip({{"X.txt", "X0"}});
    e2e::WriteFile(m_dir / "a.zip", WriteZip({{"b.txt", "B0"},
                                              {"./b.txt", "B1"},
                                              {"/d.txt", "D0"},
                                              {"d.txt", "D1"},
                                              {"Case.txt", "C0"},
                                              {"case.txt", "C1"},
                                              {"sub\\e.txt", "E0"},
                                              {"sub/e.txt", "E1"},
                                              {"dup.txt", "U0"},
                                              {"dup.txt", "U1"},
                                              {"INNER.ZIP", upper},
                                              {"inner.zip", inner}}));
    e2e::WriteFile(
        m_dir / "b.zip",
        WriteZip({{"q.txt", "Q0"}, {"Q.TXT", "Q1"}, {"in.zip", WriteZip({{"r.txt", "R0"}})}, {"fw.zip", package}}));
    e2e::WriteFile(m_dir / "alt.zip", WriteZip({{"alt.txt", "ALT"}, {"b.txt", "AB"}}));
    e2e::WriteFile(m_dir / "plain.txt", "PLAIN");
    e2e::WriteFile(m_dir / "ro" / "c.zip", WriteZip({{"k.txt", "K0"}, {"K.TXT", "K1"}}));
    m_mounts.clear();
    m_writer.reset();
    m_reader.reset();
    m_pending.clear();
    m_doorCreates.clear();
    m_doorsChangedUnder.clear();
    m_closed = false;
    m_counter = 0;
    k.RegisterLoggingCallBackProcedure(Callback);
    const std::string setup = "$simple $v = \"\"\n$simple $h\n$simple $i\n$stream $red\nkiv handler logger take\n";
    k.Exec("script context \"b\" create");
    k.Exec(setup);
    k.Exec(setup, "b");
}

TZipWalk::TSnapshot TZipWalk::Snapshot() const
{
    TSnapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.starts_with(".")) continue;
        files[fs::relative(entry.path(), m_dir).string()] = e2e::ReadFile(entry.path());
    }
    return files;
}

std::string TZipWalk::Key(const std::string& hostName) const
{
    std::string rest = hostName.substr(2);
    while (rest.starts_with("/"))
        rest.erase(0, 1);
    return fs::path(rest).lexically_normal().string();
}

std::optional<TZipWalk::TPlace> TZipWalk::PlaceOf(const std::string& path) const
{
    if (path.starts_with("W/")) return TPlace{Key(path), {}, {}};
    const auto at = path.find("://");
    if (at == std::string::npos) return std::nullopt;
    const auto mount = m_mounts.find(path.substr(0, at));
    if (mount == m_mounts.end()) return std::nullopt;
    if (mount->second.kind != "zip") return TPlace{"#" + mount->first, {path.substr(at + 3)}, {mount->first}};
    auto place = PlaceOf(mount->second.target);
    if (!place) return std::nullopt;
    place->items.push_back(path.substr(at + 3));
    place->prefixes.push_back(mount->first);
    return place;
}

std::optional<std::string> TZipWalk::ValueAt(const TSnapshot& snapshot, const TPlace& place) const
{
    std::string bytes;
    std::size_t depth = 0;
    if (place.host.starts_with("#")) {
        // Behind a door: what the walk wrote there.
        const auto door = m_doors.find(place.host);
        if (door == m_doors.end() || place.items.empty()) return std::nullopt;
        const auto item = door->second.find(place.items[0]);
        if (item == door->second.end()) return std::nullopt;
        bytes = item->second;
        depth = 1;
    } else {
        const auto file = snapshot.find(place.host);
        if (file == snapshot.end()) return std::nullopt;
        bytes = file->second;
    }
    for (std::size_t i = depth; i < place.items.size(); ++i) {
        const std::string& item = place.items[i];
        const auto zip = ReadZip(bytes);
        if (!zip) return std::nullopt;
        const auto entry = Lookup(*zip, item);
        if (!entry) return std::nullopt;
        bytes = entry->bytes;
    }
    return bytes;
}

std::string TZipWalk::DoorHost(const std::string& door) const
{
    const auto mount = m_mounts.find(door.substr(1));
    if (mount == m_mounts.end() || mount->second.kind != "crypt") return {};
    const auto place = PlaceOf(mount->second.target + "://x");
    return place ? place->host : std::string();
}

void TZipWalk::ForgetBehind(const std::string& door)
{
    for (auto& [behind, items] : m_doors)
        if (behind != door && DoorHost(behind) == door && !items.empty()) {
            items.clear();
            ForgetBehind(behind);
        }
}

std::optional<std::string> TZipWalk::ValueOf(const TSnapshot& snapshot, const std::string& path) const
{
    const auto place = PlaceOf(path);
    if (!place) return std::nullopt;
    return ValueAt(snapshot, *place);
}

bool TZipWalk::HostMounted(const std::string& key) const
{
    for (const auto& [prefix, mount] : m_mounts) {
        const auto place = PlaceOf(prefix + "://x");
        if (place && place->host == key) return true;
    }
    return false;
}

// Whether a write through the place is one the rules let succeed (must 1),
// refuse (-1), or leave open (0).
bool TZipWalk::Writable(const TPlace& place, int* must) const
{
    *must = 1;
    if (m_pending.count(place.host)) *must = 0;
    if (m_closed && place.host.starts_with("ro/")) *must = -1;
    for (std::size_t i = 0; i < place.prefixes.size(); ++i) {
        const std::string& mode = m_mounts.at(place.prefixes[i]).mode;
        const bool leaf = i + 1 == place.prefixes.size();
        if (mode == "read") *must = leaf ? -1 : (*must == -1 ? -1 : 0);
        if (mode == "write" && *must == 1) *must = 0;
    }
    return *must != -1;
}

TZipWalk::TExpect TZipWalk::ExpectWrite(const TSnapshot& before, const std::string& path, const std::string& data)
{
    TExpect expect;
    int* must = &expect.must;
    const auto place = PlaceOf(path);
    if (!place) {
        *must = path.starts_with("W/") ? 1 : -1;
        return expect;
    }
    Writable(*place, must);
    if (place->host.starts_with("#")) {
        // Behind a door the files are not read; what the item holds next
        // is known when it was known before.
        expect.weak = true;
        expect.door = place->host;
        expect.doorItem = place->items.at(0);
        if (place->items.size() == 1) {
            expect.doorBytes = data;
        } else if (const auto known = ValueAt(before, TPlace{place->host, {place->items[0]}, {}})) {
            std::map<std::string, int> counts;
            if (const auto wants = AfterWrite(*known, place->items, 1, data, &counts))
                expect.doorBytes = WriteZip(Materialize(*wants));
        }
        if (!expect.doorBytes && *must == 1) *must = 0;
        if (m_closed && DoorHost(place->host).starts_with("ro/")) *must = -1;
        return expect;
    }
    expect.host = place->host;
    expect.landed.push_back({path, data});
    if (place->items.empty()) {
        expect.change = TExpect::kRaw;
        expect.bytes = data;
        if (m_closed && place->host.starts_with("ro/")) *must = -1;
        return expect;
    }
    const auto file = before.find(place->host);
    std::optional<std::vector<TWant>> wants;
    if (file != before.end()) wants = AfterWrite(file->second, place->items, 0, data, &expect.counts);
    if (!wants || m_pending.count(place->host)) {
        // The chain finds no zip on the way: open, and what it wrote must
        // be found where it was written.
        if (*must == 1) *must = 0;
        expect.weak = true;
        return expect;
    }
    expect.change = TExpect::kZip;
    expect.wants = std::move(*wants);
    return expect;
}

bool TZipWalk::UnknownDoorItem(const std::string& path) const
{
    const auto place = PlaceOf(path);
    if (!place || !place->host.starts_with("#")) return false;
    const auto door = m_doors.find(place->host);
    return door == m_doors.end() || !door->second.count(place->items.at(0));
}

// A step on an item behind a door that the walk has not written yet may
// end either way, and what it reads is not known.
TZipWalk::TExpect TZipWalk::Expect(const TOp& op, const TSnapshot& before)
{
    TExpect expect = ExpectKnown(op, before);
    for (const std::string& door : m_doorCreates)
        if (const std::string host = DoorHost(door); !host.empty()) expect.mayChange.insert(host);
    if (op.kind == "door" || op.kind == "other" || op.kind == "folder") return expect;
    // A call that may save a start anew behind a door whose host file
    // another program changed may be refused for it.
    const auto behindChanged = [this](const std::optional<TPlace>& place) {
        return place && m_doorsChangedUnder.count(place->host) != 0;
    };
    if (behindChanged(PlaceOf(op.a)) || behindChanged(PlaceOf(op.b)) ||
        (op.kind == "unmount" && behindChanged(PlaceOf(op.a + "://x"))) ||
        (op.kind == "wclose" && m_writer && behindChanged(m_writer))) {
        expect.must = std::min(expect.must, 0);
        expect.weak = true;
    }
    if (UnknownDoorItem(op.a) || UnknownDoorItem(op.b)) {
        // A copy of what the walk does not know makes its target unknown; so
        // does a write in place or an append onto an item it does not know.
        const bool writes = op.kind == "copy" || op.kind == "hid" || op.kind == "append";
        const auto target = PlaceOf(op.kind == "copy" ? op.b : op.a);
        if (writes && target && target->host.starts_with("#")) {
            expect.door = target->host;
            expect.doorItem = target->items.at(0);
            expect.doorBytes.reset();
        }
        expect.must = 0;
        expect.read = false;
        expect.extracted = false;
        expect.weak = true;
    }
    return expect;
}

TZipWalk::TExpect TZipWalk::ExpectKnown(const TOp& op, const TSnapshot& before)
{
    TExpect expect;
    const std::string& kind = op.kind;
    if (kind == "door") {
        expect.weak = true;
        if (m_mounts.count(op.a)) return expect;
        return expect;
    }
    if (kind == "mount") {
        expect.weak = true;
        if (m_mounts.count(op.a)) return expect;
        const auto place = PlaceOf(op.b);
        if (!place) {
            expect.must = op.b.starts_with("W/") ? 0 : -1;
            return expect;
        }
        const auto value = ValueAt(before, *place);
        const bool zip = value && (value->empty() || ReadZip(*value));
        int writable = 1;
        Writable(*place, &writable);
        if (op.c == "create") {
            expect.must = value || place->items.empty() ? 0 : 0;
        } else if (place->host.starts_with("#") && op.c != "read" &&
                   m_mounts.at(place->prefixes.front()).kind == "crypt") {
            // An encrypted archive opens its items to be read or made anew.
            expect.must = 0;
        } else if (!value) {
            expect.must = m_pending.count(place->host) ? 0 : -1;
        } else if (op.c == "write") {
            // Opened for writing only, a zip reads nothing: a file or item
            // that holds anything refuses it, whoever else holds it, and an
            // empty one is an empty zip. (An item's bytes are those its
            // holder sees, which a zip made anew over its file changes.)
            expect.must = value->empty() || (m_pending.count(place->host) && !place->items.empty()) ? 0 : -1;
            if (expect.must == -1) expect.weak = false;
        } else if (!zip) {
            expect.must = -1;
        } else if (!m_pending.count(place->host)) {
            expect.must = writable == 1 || op.c == "read" ? 1 : 0;
            expect.weak = false; // a mount changes no file
        }
        if (op.c == "read" && zip) expect.weak = false;
        return expect;
    }
    if (kind == "unmount") {
        expect.weak = true;
        if (!m_mounts.count(op.a)) {
            expect.must = -1;
            return expect;
        }
        // A zip or a pad stays mounted while a mount works on it; an
        // encrypted archive may go while a zip on one of its items stays.
        const bool crypt = m_mounts.at(op.a).kind == "crypt";
        for (const auto& [prefix, mount] : m_mounts)
            if ((mount.target.starts_with(op.a + "://") && !crypt) || (mount.kind == "crypt" && mount.target == op.a))
                expect.must = -1;
        if (expect.must == 0) {
            const auto place = PlaceOf(op.a + "://x");
            // Behind an encrypted archive, the host file it lies in.
            const std::string host = place && place->host.starts_with("#") ? DoorHost(place->host)
                                     : place                               ? place->host
                                                                           : std::string();
            // A zip behind a door may hold a start anew that its unmount
            // writes: the host file under the door must be there for it.
            // An encrypted archive lies over a zip mount: its host file must
            // still be a zip.
            const bool there =
                place && (place->host.starts_with("#") ? host.empty() || host.starts_with("#") ||
                                                             (before.count(host) != 0 && ReadZip(before.at(host)))
                                                       : before.count(place->host) != 0);
            expect.must = there && !(m_closed && host.starts_with("ro/")) ? 1 : 0;
        }
        return expect;
    }
    if (kind == "write" || kind == "append") {
        std::string data = op.b;
        if (kind == "append") data = ValueOf(before, op.a).value_or("") + op.b;
        expect = ExpectWrite(before, op.a, data);
        // An encrypted archive takes no append.
        const auto mount = m_mounts.find(op.a.substr(0, op.a.find("://")));
        if (kind == "append" && mount != m_mounts.end() && mount->second.kind == "crypt")
            expect.must = std::min(expect.must, 0);
        if (kind == "append" && !ValueOf(before, op.a)) {
            expect.doorBytes.reset();
            expect.weak = true;
            expect.must = std::min(expect.must, 0);
            expect.landed.clear();
        }
        return expect;
    }
    if (kind == "read" || kind == "exists" || kind == "size") {
        const auto value = ValueOf(before, op.a);
        const auto place = PlaceOf(op.a);
        const bool pending = place && m_pending.count(place->host);
        expect.read = !pending;
        // A zip behind a door is known by its entries, not its bytes.
        const bool doorZip = place && place->host.starts_with("#") && place->items.size() == 1 && value &&
                             !value->empty() && ReadZip(*value);
        if (kind == "read") {
            if (value) expect.value = Shown(*value);
            expect.asZip = doorZip;
            expect.must = value ? 1 : -1;
            // "stream to byte string" of an empty stream answers 1.
            if (value && value->empty()) {
                expect.must = 0;
                expect.read = false;
            }
        } else if (kind == "exists") {
            // True is -1.
            expect.value = value ? "-1" : "0";
        } else {
            if (value) expect.value = std::to_string(value->size());
            expect.must = value ? 1 : -1;
            if (doorZip) expect.read = false;
        }
        if (pending) expect.must = 0;
        return expect;
    }
    if (kind == "delete") {
        const auto place = PlaceOf(op.a);
        if (place && place->host.starts_with("#")) {
            // An item behind a door (a pad's file, an encrypted item) may
            // be deleted; the walk knows it no more.
            expect.weak = true;
            expect.door = place->host;
            expect.doorItem = place->items.at(0);
            return expect;
        }
        if (!place || !place->items.empty()) {
            expect.must = -1;
            return expect;
        }
        if (!before.count(place->host)) return expect;
        expect.host = place->host;
        expect.change = TExpect::kRemoved;
        expect.must = m_closed && place->host.starts_with("ro/") ? -1 : 1;
        return expect;
    }
    if (kind == "copy") {
        const auto value = ValueOf(before, op.a);
        if (!value) {
            expect.must = -1;
            return expect;
        }
        const auto from = PlaceOf(op.a), to = PlaceOf(op.b);
        if (to && from && to->host == from->host && to->items.size() == from->items.size()) {
            // The same entry by another spelling is the source itself.
            bool same = true;
            TPlace walk{from->host, {}, {}};
            for (std::size_t i = 0; i < from->items.size() && same; ++i) {
                walk.items.push_back(from->items[i]);
                TPlace other = walk;
                other.items.back() = to->items[i];
                const auto a = ValueAt(before, walk), b = ValueAt(before, other);
                same = a && b && *a == *b;
            }
            if (same) {
                expect.weak = true;
                return expect;
            }
        }
        expect = ExpectWrite(before, op.b, *value);
        return expect;
    }
    if (kind == "hid") {
        const auto value = ValueOf(before, op.a);
        const auto place = PlaceOf(op.a);
        expect.weak = !place || m_pending.count(place->host);
        if (op.b == "W") {
            expect.must = value ? 1 : -1;
            return expect;
        }
        if (value && op.b == "R|W" && place && place->host.starts_with("#") && place->items.size() == 1 &&
            m_mounts.at(place->prefixes.front()).kind == "crypt") {
            // An encrypted archive opens no item to be read and written:
            // one that is there is refused and stays as it is.
            expect.must = -1;
            expect.weak = false;
            return expect;
        }
        if (value && (op.b == "R" || op.b == "R|W")) {
            // Opened to be written in place, nothing written: the file
            // stays and nothing is saved, so a folder that takes no file
            // takes this too, for a host file as for an item of a zip in it.
            // (A read mount on the way still refuses the opening.)
            int must = 0;
            const bool closed = std::exchange(m_closed, false);
            if (place) Writable(*place, &must);
            m_closed = closed;
            expect.must = place && place->items.empty() ? 0 : must;
            return expect;
        }
        expect = ExpectWrite(before, op.a, value && op.b.find('C') == std::string::npos ? *value : "");
        // A host file is made anew in place, which a folder that takes no
        // new file allows.
        expect.must = place && place->items.empty() ? 0 : std::min(expect.must, 0);
        return expect;
    }
    if (kind == "firmware") {
        expect.weak = op.b != "read";
        const auto value = ValueOf(before, op.a);
        expect.must = op.b == "read" && !value ? -1 : 0;
        return expect;
    }
    if (kind == "fwwrite") {
        expect.weak = true;
        if (op.b == "read") expect.must = -1;
        return expect;
    }
    if (kind == "image") {
        const auto place = PlaceOf(op.a);
        expect.weak = true;
        expect.must = place && !(m_closed && place->host.starts_with("ro/")) ? 0 : -1;
        return expect;
    }
    if (kind == "list" || kind == "dir") {
        expect.must = 1;
        return expect;
    }
    if (kind == "wcreate" || kind == "wadd" || kind == "wreplace" || kind == "wclose" || kind == "ropen" ||
        kind == "rlist" || kind == "rextract" || kind == "rclose") {
        expect.weak = true;
        if (kind == "wadd" || kind == "wreplace") {
            if (!m_writer) {
                expect.must = -1;
                return expect;
            }
            // The writer's zip holds the file's bytes under the entry's name
            // (a host name without its leading "/").
            const auto data = ValueOf(before, kind == "wadd" ? op.a : op.b);
            if (data) {
                expect.writerEntry = kind == "wadd" ? Render(op.a).substr(1) : op.a;
                expect.writerBytes = *data;
            }
        }
        if (kind == "rextract") {
            if (!m_reader) {
                expect.must = -1;
                return expect;
            }
            const auto place = m_reader;
            // What the ps writer wrote behind a door is not followed: an
            // item there that the walk did not write reads either way.
            const bool unknown = place->host.starts_with("#") && (place->items.empty() || !m_doors.count(place->host) ||
                                                                  !m_doors.at(place->host).count(place->items[0]));
            if (place->host != "?" && !unknown) {
                TPlace item = *place;
                item.items.push_back(op.a);
                const auto value = ValueAt(before, item);
                if (!m_pending.count(place->host)) {
                    expect.extracted = true;
                    expect.value = value;
                    expect.must = value ? 1 : -1;
                }
            }
        }
        return expect;
    }
    if (kind == "nest" || kind == "stop") {
        expect.weak = true;
        return expect;
    }
    expect.weak = true;
    return expect;
}

std::string TZipWalk::Script(const TOp& op) const
{
    const std::string& kind = op.kind;
    const std::string a = Quote(Render(op.a)), b = Quote(Render(op.b));
    if (kind == "mount") return "al mount \"zip\" " + Quote(op.a) + " " + b + " " + Quote(op.c) + "\n";
    if (kind == "unmount") return "al unmount " + a + "\n";
    if (kind == "write") return "fs file " + a + " write (stream from byte string \"" + Hex(op.b) + "\")\n";
    if (kind == "append") return "fs file " + a + " append " + b + "\n";
    if (kind == "read") return "$v = (stream to byte string (fs file " + a + " read))\n";
    if (kind == "exists") return "$v = (fs file " + a + " exists)\n";
    if (kind == "size") return "$v = (fs file " + a + " size get)\n";
    if (kind == "delete") return "fs file " + a + " delete\n";
    if (kind == "copy") return "fs file " + a + " copy " + b + "\n";
    if (kind == "hid") return "pad hid stream 2 create from file " + a + " " + b + "\npad hid stream 2 close\n";
    if (kind == "firmware") return "fu ressource \"r\" open " + a + " " + b + "\nfu ressource \"r\" close\n";
    if (kind == "fwwrite")
        return "fu ressource \"r\" open " + a + " " + b +
               "\nfu ressource \"r\" mount \"fp\"\nfs file \"fp://fw.txt\" append \"F\"\n"
               "fu ressource \"r\" unmount\nfu ressource \"r\" close\n";
    if (kind == "image")
        return "$h = kiv handler create 1\n$red = kiv colour create 255 255 0 0\n"
               "$i = kiv handler $h image create empty 2 2 $red\nkiv handler image $i save to file " +
               a + "\n";
    if (kind == "door")
        return op.b.empty() ? "al mount pad 0 " + Quote(op.a) + "\n"
                            : "al mount crypted archive \"aes256\" " + Quote(op.a) + " " + Quote(op.b) + " \"pw\"\n";
    if (kind == "list") return "al list\n";
    if (kind == "dir") return "fs dir\n";
    if (kind == "wcreate") return "ps writer create " + a + "\n";
    if (kind == "wadd") return "ps writer add file " + a + "\n";
    if (kind == "wreplace") return "ps writer replace " + Quote(op.a) + " " + b + "\n";
    if (kind == "wclose") return "ps writer close\n";
    if (kind == "ropen") return "ps reader open " + a + "\n";
    if (kind == "rlist") return "ps reader list\n";
    if (kind == "rextract") return "ps reader extract " + Quote(op.a) + " " + b + "\n";
    if (kind == "rclose") return "ps reader close\n";
    if (kind == "nest") return Script(op.parts[0]) + kMark;
    if (kind == "stop") return Script(op.parts[0]) + kMark + Script(op.parts[1]);
    if (kind == "other") return "# another program: " + op.b + " " + op.a + "\n";
    if (kind == "folder") return "# the folder ro " + op.a + "s\n";
    return "# " + kind + "\n";
}

// Each command line of a step's script is followed by a note of a non-0
// answer, so that the step knows which line failed.
TZipWalk::TOutcome TZipWalk::Run(const TOp& op, const std::function<void()>& atMark)
{
    TOutcome outcome;
    outcome.ran = true;
    std::string script, line;
    std::stringstream lines(Script(op));
    int number = 0;
    script = "$v = \"\"\n";
    while (std::getline(lines, line)) {
        script += line + "\n";
        if (line.starts_with("print")) continue;
        script += "if ($cmdRes != 0)\nprint (str add \"@fai\" \"led " + std::to_string(++number) + "\")\nfi\n";
    }
    std::vector<std::string> log;
    auto* outer = g_lines;
    g_lines = &log;
    g_atMark = atMark;
    outcome.handle = k.Exec(script, op.context);
    g_atMark = nullptr;
    g_lines = outer;
    if (outcome.handle != 0) outcome.message = k.Exception(outcome.handle).message;
    for (const auto& text : log)
        if (const auto at = text.find("@failed "); at != std::string::npos && outcome.failedLine.empty())
            outcome.failedLine = text.substr(at + 8);
    if (outcome.handle == 0) {
        const auto value = k.Variable("v", op.context);
        outcome.value = value.value.value_or("<" + (value.failure ? value.failure->message : "") + ">");
    }
    outcome.log = std::move(log);
    if (std::getenv("ZIP_MODEL_TRACE"))
        std::printf("[%s] %s=> %s\n", op.context.c_str(), Script(op).c_str(),
                    outcome.Ok()          ? ("0 " + Cut(outcome.value)).c_str()
                    : outcome.handle != 0 ? outcome.message.c_str()
                                          : ("line " + outcome.failedLine + " answered non-0: " +
                                             (outcome.log.size() > 1 ? outcome.log[outcome.log.size() - 2] : ""))
                                                .c_str());
    return outcome;
}

// Whether the step's command took effect: it succeeded, or (a mount, the
// ps writer's create) only the save at its call's end failed, which leaves
// the mount in place and the writer open.
bool TZipWalk::Made(const TOp& op, const TOutcome& outcome)
{
    if (outcome.Ok()) return true;
    if (op.kind != "mount" && op.kind != "door" && op.kind != "wcreate") return false;
    return outcome.failedLine.empty() && (outcome.message.find("were not saved") != std::string::npos ||
                                          outcome.message.find("changed since") != std::string::npos ||
                                          outcome.message.find("could not be saved") != std::string::npos);
}

void TZipWalk::Learn(const TOp& op, bool ok, const TSnapshot& after)
{
    const std::string& kind = op.kind;
    // A failed open of the ps reader closes the one open before.
    if (!ok && kind == "ropen") m_reader.reset();
    // A failed "ps writer create" closed the writer open before.
    if (!ok && kind == "wcreate") m_writer.reset();
    if (!ok) return;
    // A write over an item of a door that holds a zip made anew, by a route
    // other than that zip, is not saved after the zip's start as a host
    // file's or an item's route is: the zip's next save may be refused
    // "changed since".
    if (kind == "write" || kind == "append" || kind == "delete" || kind == "copy" || kind == "hid") {
        const auto target = PlaceOf(kind == "copy" ? op.b : op.a);
        if (target && target->host.starts_with("#") && target->items.size() == 1 &&
            m_doorCreates.count(target->host) != 0)
            m_doorsChangedUnder.insert(target->host);
    }
    if (kind == "door") {
        m_mounts[op.a] = {op.context, op.b, "readWrite", op.b.empty() ? "pad" : "crypt"};
        m_doors["#" + op.a].clear();
    } else if (kind == "mount") {
        m_mounts[op.a] = {op.context, op.b, op.c};
        const auto place = PlaceOf(op.a + "://x");
        if (place && place->host.starts_with("#") && op.c == "create") m_doorCreates.insert(place->host);
        if (place && place->host.starts_with("#")) {
            // A missing item is an empty zip at once, one that is there
            // stays as it is until the first save: the walk, which cannot
            // tell a missing item from one it does not know, forgets it.
            if (op.c == "create" && place->items.size() == 2) m_doors[place->host].erase(place->items[0]);
        } else if (op.c == "create" && place) {
            TPlace zip = *place;
            zip.items.pop_back();
            const auto value = ValueAt(after, zip);
            if (!value || !ReadZip(*value) || !ReadZip(*value)->empty()) m_pending.insert(place->host);
        }
    } else if (kind == "unmount") {
        m_mounts.erase(op.a);
        m_doors.erase("#" + op.a);
        m_doorCreates.erase("#" + op.a);
        m_doorsChangedUnder.erase("#" + op.a);
    } else if (kind == "wcreate") {
        m_writer = PlaceOf(op.a).value_or(TPlace{"?", {}, {}});
        const auto place = PlaceOf(op.a);
        if (place) m_pending.insert(place->host);
        if (place && place->host.starts_with("#")) {
            m_doorCreates.insert(place->host);
            // The writer's entries behind a door are not followed.
            if (!place->items.empty()) m_doors[place->host].erase(place->items[0]);
        }
    } else if (kind == "wclose") {
        m_writer.reset();
    } else if (kind == "ropen") {
        m_reader = PlaceOf(op.a).value_or(TPlace{"?", {}, {}});
    } else if (kind == "rclose") {
        m_reader.reset();
    }
    // A write that lands makes a pending zip the file's again, once no
    // opener starts it anew any more.
    if ((kind == "write" || kind == "wclose" || kind == "unmount") && !m_writer) {
        bool creating = false;
        for (const auto& [prefix, mount] : m_mounts)
            creating = creating || mount.mode == "create";
        if (!creating) m_pending.clear();
    }
}

std::optional<TFinding> TZipWalk::CheckOne(const TOutcome& outcome, const TExpect& expect, const TSnapshot& before,
                                           const TSnapshot& after, std::size_t index)
{
    const auto finding = [&](const std::string& check, const std::string& detail) {
        return TFinding{index, check, detail, {}};
    };
    const bool ok = outcome.Ok();
    if (!outcome.ran) return std::nullopt;
    if (expect.must == 1 && !ok)
        return finding("refused", "a call the rules let succeed failed: " +
                                      (outcome.handle ? outcome.message : "line " + outcome.failedLine));
    if (expect.must == -1 && ok) return finding("accepted", "a call the rules refuse returned 0");
    if (!ok) {
        if (outcome.handle != 0 && outcome.message.empty()) return finding("silent", "a failure without a message");
        if (!expect.weak && before != after) {
            for (const auto& [name, bytes] : after)
                if ((!before.count(name) || before.at(name) != bytes) && !expect.mayChange.count(name))
                    return finding("failed-changed", "a failed call changed " + name);
            for (const auto& [name, bytes] : before)
                if (!after.count(name)) return finding("failed-changed", "a failed call removed " + name);
        }
        return std::nullopt;
    }
    if (expect.extracted) {
        const auto out = after.find("out.txt");
        if (!expect.value) return finding("read", "ps reader extract of what the model does not hold returned 0");
        if (out == after.end() || out->second != *expect.value)
            return finding("read", "ps reader extract wrote " + (out == after.end() ? "no file" : out->second) +
                                       ", the model holds " + *expect.value);
    }
    const auto sameZip = [](const std::string& shown, const std::string& hex) {
        const auto bytes = [](const std::string& text) {
            std::string out;
            for (std::size_t i = 0; i + 1 < text.size(); i += 2)
                out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
            return out;
        };
        const auto read = ReadZip(bytes(shown));
        const auto held = ReadZip(bytes(hex));
        if (!read || !held || read->size() != held->size()) return false;
        // Each entry by the name the look-up finds (a new entry is stored
        // in its plain form).
        for (const TEntry& entry : *held) {
            const auto found = Lookup(*read, entry.name);
            if (!found || found->bytes != entry.bytes) return false;
        }
        return true;
    };
    if (expect.read && outcome.value != expect.value.value_or("<none>") &&
        !(expect.asZip && expect.value && sameZip(outcome.value, *expect.value))) {
        if (!expect.value)
            return finding("read", "a read of what the model does not hold returned " + Cut(outcome.value));
        return finding("read", "read " + Cut(outcome.value) + ", the model holds " + Cut(*expect.value));
    }
    for (const auto& [path, bytes] : expect.landed) {
        if (path.empty()) continue;
        const auto value = ValueOf(after, path);
        if (value != bytes)
            return finding("lost", "a write through " + path + " returned 0 and the file holds " +
                                       (value ? *value : std::string("nothing there")));
    }
    for (const auto& [path, bytes] : expect.landedTail) {
        const auto value = ValueOf(after, path);
        if (!value || !value->ends_with(bytes))
            return finding("lost", "an append through " + path + " returned 0 and the file holds " +
                                       (value ? *value : std::string("nothing there")));
    }
    if (expect.weak) return std::nullopt;
    for (const auto& [name, bytes] : before) {
        if (name == expect.host && expect.change != TExpect::kNone) continue;
        if (expect.mayChange.count(name) && after.count(name)) continue;
        if (!after.count(name)) return finding("state", name + " is gone");
        if (after.at(name) != bytes) return finding("state", name + " changed");
    }
    for (const auto& [name, bytes] : after)
        if (!before.count(name) && name != expect.host) return finding("state", name + " appeared");
    if (expect.change == TExpect::kNone) return std::nullopt;
    const auto now = after.find(expect.host);
    if (expect.change == TExpect::kRemoved) {
        if (now != after.end()) return finding("state", expect.host + " is still there");
        return std::nullopt;
    }
    if (now == after.end()) return finding("state", expect.host + " is missing");
    if (expect.change == TExpect::kRaw) {
        if (now->second != expect.bytes) return finding("state", expect.host + " does not hold what was written");
        return std::nullopt;
    }
    const std::string why = Differs(now->second, expect.wants, expect.counts, expect.host);
    if (!why.empty()) return finding("state", why);
    return std::nullopt;
}

std::optional<TFinding> TZipWalk::Step(const TOp& op, std::size_t index)
{
    const TSnapshot before = Snapshot();
    if (op.kind == "other") {
        // Another program changes a file between calls.
        const std::string file = Path(op.a);
        if (op.b == "delete") {
            std::error_code ignored;
            fs::remove(file, ignored);
        } else {
            std::string bytes = op.c;
            if (const auto old = before.find(op.a); old != before.end())
                if (auto zip = ReadZip(old->second)) {
                    if (!zip->empty()) zip->erase(zip->begin());
                    zip->push_back({"c.txt", op.c});
                    bytes = WriteZip(*zip);
                }
            if (op.b == "rename") {
                e2e::WriteFile(file + ".new", bytes);
                fs::rename(file + ".new", file);
            } else {
                const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0644);
                if (fd >= 0) {
                    [[maybe_unused]] const auto written = ::write(fd, bytes.data(), bytes.size());
                    ::close(fd);
                }
            }
        }
        for (const std::string& door : m_doorCreates)
            if (DoorHost(door) == op.a) m_doorsChangedUnder.insert(door);
        Forget(before, Snapshot(), {});
        return std::nullopt;
    }
    if (op.kind == "folder") {
        if (m_canClose) {
            m_closed = op.a == "close";
            e2e::SetImmutable(Path("ro"), m_closed);
        }
        return std::nullopt;
    }
    if (op.kind == "nest" || op.kind == "stop") {
        // Two calls: the second from the logging callback of the first
        // ("nest"), or the first stopped there ("stop") so that its second
        // command never runs.
        const TOp& first = op.parts[0];
        const TOp& second = op.parts[1];
        const TExpect firstExpect = Expect(first, before);
        TExpect secondExpect;
        TOutcome inner;
        std::string firstFailed;
        bool marked = false;
        const auto atMark = [&] {
            marked = true;
            if (op.kind == "stop") {
                k.TerminateScriptProcessing();
                return;
            }
            secondExpect = Expect(second, before);
            inner = Run(second);
        };
        TOp outerOp = first;
        outerOp.kind = op.kind == "nest" ? "nest" : "stop";
        outerOp.parts = op.parts;
        outerOp.context = op.context;
        TOutcome outer = Run(outerOp, atMark);
        const TSnapshot after = Snapshot();
        // The first's answer is the outer call's: its line, or the call.
        TExpect weakFirst = firstExpect;
        weakFirst.weak = true;
        weakFirst.read = false;
        if (op.kind == "stop") {
            (void)marked;
            const auto value = ValueOf(after, second.a);
            if (outer.Ok() && value && !second.b.empty() && value->ends_with(second.b))
                return TFinding{index, "stop", "the command after the stop ran: " + second.a + " holds " + *value, {}};
        }
        if (op.kind == "nest" && inner.ran) {
            TExpect weakSecond = secondExpect;
            weakSecond.weak = true;
            weakSecond.read = false;
            // Its answer was foreseen from the files before the first.
            if (first.kind != "read" && weakSecond.must == -1) weakSecond.must = 0;
            // It saves what the first call holds first (its end, in the
            // same context; its write, in another), and is told when that
            // fails.
            if (first.kind != "read" && weakSecond.must == 1) weakSecond.must = 0;
            // The later write wins: the first's write is looked for only
            // when the second wrote nothing, and an append of the second
            // only when the first wrote nothing.
            if (inner.Ok() && second.kind != "read") weakFirst.landed.clear();
            // A write behind a door rewrites the door's item in its host
            // file at once, so it counts as a write of the first here too.
            if (second.kind == "append" && (!firstExpect.landed.empty() || !firstExpect.door.empty()))
                weakSecond.landed.clear();
            // A first write the rules do not foresee whole (an append onto
            // a new item) may still have been saved before the append: what
            // the append added must then end the file.
            if (second.kind == "append" && !weakSecond.landed.empty() && first.kind != "read") {
                for (const auto& landed : weakSecond.landed)
                    weakSecond.landedTail.push_back({landed.first, second.b});
                weakSecond.landed.clear();
            }
            if (auto found = CheckOne(inner, weakSecond, before, after, index)) return found;
        }
        if (auto found = CheckOne(outer, weakFirst, before, after, index)) return found;
        // What two calls in one wrote behind a door is not followed.
        Forget(before, after, {});
        for (const TExpect* part : {&firstExpect, static_cast<const TExpect*>(&secondExpect)})
            if (!part->door.empty()) {
                m_doors[part->door].clear();
                ForgetBehind(part->door);
            }
        Learn(first, Made(first, outer), after);
        if (op.kind == "nest" && inner.ran) Learn(second, Made(second, inner), after);
        return std::nullopt;
    }
    const TExpect expect = Expect(op, before);
    const TOutcome outcome = Run(op);
    const TSnapshot after = Snapshot();
    if (auto found = CheckOne(outcome, expect, before, after, index)) return found;
    Forget(before, after, expect.door);
    if (!expect.door.empty()) {
        if (outcome.Ok() && expect.doorBytes) m_doors[expect.door][expect.doorItem] = *expect.doorBytes;
        else if (outcome.Ok()) m_doors[expect.door].erase(expect.doorItem);
        // A door behind this one (an encrypted archive over a zip on its
        // item) holds what the walk no longer follows.
        if (outcome.Ok()) ForgetBehind(expect.door);
    }
    if (!expect.writerEntry.empty() && outcome.Ok() && m_writer) {
        if (const auto place = m_writer; place->host != "?" && !place->host.starts_with("#")) {
            TPlace item = *place;
            item.items.push_back(expect.writerEntry);
            const auto got = ValueAt(after, item);
            if (got != expect.writerBytes)
                return TFinding{index,
                                "lost",
                                "ps writer's entry " + expect.writerEntry + " returned 0 and its zip holds " +
                                    (got ? *got : std::string("nothing by that name")),
                                {}};
        }
    }
    Learn(op, Made(op, outcome), after);
    return std::nullopt;
}

// A door's items are not known any more once the file they lie in changed
// by another way than through that door.
void TZipWalk::Forget(const TSnapshot& before, const TSnapshot& after, const std::string& through)
{
    for (auto& [door, items] : m_doors) {
        if (door == through) continue;
        const std::string host = DoorHost(door);
        if (host.empty()) continue;
        const auto was = before.find(host), is = after.find(host);
        if ((was == before.end()) != (is == after.end()) || (was != before.end() && was->second != is->second))
            items.clear();
    }
}

namespace {

std::string KindOf(const TOp& op)
{
    if (op.parts.size() != 2) return op.kind;
    return op.kind + " " + op.parts[0].kind + "+" + op.parts[1].kind +
           (op.parts[0].context == op.parts[1].context ? "" : " in two contexts");
}

} // namespace

std::optional<TFinding> TZipWalk::Replay(const std::vector<TOp>& ops)
{
    MakeWorld();
    for (std::size_t i = 0; i < ops.size(); ++i)
        if (auto found = Step(ops[i], i)) {
            found->op = KindOf(ops[i]);
            return found;
        }
    return std::nullopt;
}

std::optional<TFinding> TZipWalk::Walk(std::uint32_t seed, int steps, std::vector<TOp>* made)
{
    MakeWorld();
    std::mt19937 random(seed);
    for (int i = 0; i < steps; ++i) {
        const TOp op = Draw(random);
        made->push_back(op);
        if (auto found = Step(op, made->size() - 1)) {
            found->op = KindOf(op);
            return found;
        }
    }
    return std::nullopt;
}

std::vector<TOp> TZipWalk::Shrink(std::vector<TOp> ops, const TFinding& finding)
{
    ops.resize(finding.step + 1);
    const auto same = [&](const std::vector<TOp>& candidate) {
        const auto found = Replay(candidate);
        return found && found->check == finding.check && found->op == finding.op && found->step + 1 == candidate.size();
    };
    for (std::size_t chunk = std::max<std::size_t>(1, ops.size() / 2);; chunk /= 2) {
        for (std::size_t at = 0; at + 1 < ops.size();) {
            std::vector<TOp> candidate(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(at));
            const std::size_t end = std::min(ops.size() - 1, at + chunk);
            candidate.insert(candidate.end(), ops.begin() + static_cast<std::ptrdiff_t>(end), ops.end());
            if (candidate.size() < ops.size() && same(candidate)) ops = std::move(candidate);
            else at += chunk;
        }
        if (chunk == 1) break;
    }
    return ops;
}

std::string TZipWalk::Scripts(const std::vector<TOp>& ops) const
{
    std::string text;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const TOp& op = ops[i];
        text += "--- step " + std::to_string(i) + " (context \"" + op.context + "\"" +
                (op.kind == "nest" ? ", the second call from the logging callback at @mark, context \"" +
                                         op.parts[1].context + "\": " + Script(op.parts[1]).substr(0)
                 : op.kind == "stop" ? ", TerminateScriptProcessing at @mark"
                                     : "") +
                ")\n";
        std::string script = Script(op);
        text += script;
    }
    return text;
}

std::string TZipWalk::Serialize(const std::vector<TOp>& ops)
{
    std::string text;
    const std::function<void(const TOp&, const std::string&)> put = [&](const TOp& op, const std::string& indent) {
        text += indent + op.kind + "\t" + op.context + "\t" + op.a + "\t" + op.b + "\t" + op.c + "\n";
        for (const auto& part : op.parts)
            put(part, indent + " ");
    };
    for (const auto& op : ops)
        put(op, "");
    return text;
}

std::vector<TOp> TZipWalk::Parse(const std::string& text)
{
    std::vector<TOp> ops;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const bool part = line.starts_with(" ");
        std::vector<std::string> fields;
        std::stringstream cut(part ? line.substr(1) : line);
        for (std::string field; std::getline(cut, field, '\t');)
            fields.push_back(field);
        fields.resize(5);
        TOp op{fields[0], fields[1], fields[2], fields[3], fields[4], {}};
        if (part && !ops.empty()) ops.back().parts.push_back(op);
        else ops.push_back(op);
    }
    return ops;
}

} // namespace zip_model
