// Zips that cannot be taken as they stand, and names that a zip cannot
// store, through the exports. A zip whose entries share bytes (records that
// point into one entry's data: the known way to build a zip bomb, whose
// save would write each record's data out in full), whose entry runs past
// the entries' data, or whose record marks a size as held in a zip64 field
// that it lacks, is refused by every route that reads it, at every depth of
// zips inside zips, with a text that names the zip and the entries; the
// file stays byte for byte. Zips that zip and Python's zipfile write (zip64
// records, empty and directory entries, data descriptors) mount, read and
// save as before. An item name with an unpaired surrogate is refused before
// anything is written, as a host file name is.

#include "ScriptTable.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

class ZipDamage : public TFolderScriptTest {
protected:
    ZipDamage() : TFolderScriptTest("kestrun_zip_damage_") {}

    std::string Mount(const std::string& prefix, const std::string& zip, const std::string& mode) const
    {
        return "al mount \"zip\" \"" + prefix + "\" " + zip + " \"" + mode + "\"\n";
    }
};

// The damaged zips, written byte by byte: each names its fault's entries
// as the refusal does.
const char* const kMakeDamaged = R"PY(
import os, struct, zlib, zipfile

def local(name, data, extra=b''):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                       len(name), len(extra)) + name + extra + data

def central(name, data, offset, compressed=None, size=None):
    compressed = len(data) if compressed is None else compressed
    size = len(data) if size is None else size
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 10, 0, 0, 0, 0x21, zlib.crc32(data), compressed, size,
                       len(name), 0, 0, 0, 0, 0, offset) + name

def zip_of(body, records):
    directory = b''.join(records)
    return body + directory + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(records), len(records),
                                          len(directory), len(body), 0)

a, b = b'alpha', b'bravo'
la, lb = local(b'a.txt', a), local(b'b.txt', b)
blob = os.urandom(1 << 20)
# b's local record inside a's data, and inside a's local extra field (a
# block of its own, which the central record does not show).
inside = b'0123456789abcdef' + lb
extra = struct.pack('<HH', 0xcafe, 8 + len(lb)) + bytes(8) + lb
zips = {
    # 200 records that all point at one stored entry of 1 MiB.
    'bomb.zip': zip_of(local(b'e000.bin', blob), [central(b'e%03d.bin' % i, blob, 0) for i in range(200)]),
    'inside.zip': zip_of(local(b'a.txt', inside), [central(b'a.txt', inside, 0), central(b'b.txt', b, 30 + 5 + 16)]),
    'extra.zip': zip_of(local(b'a.txt', a, extra), [central(b'a.txt', a, 0), central(b'b.txt', b, 30 + 5 + 12)]),
    # b's data runs on into the central directory.
    'past.zip': zip_of(la + lb, [central(b'a.txt', a, 0), central(b'b.txt', b, len(la), compressed=40)]),
    # 0xFFFFFFFF as b's size, without a zip64 field.
    'marker.zip': zip_of(la + lb, [central(b'a.txt', a, 0), central(b'b.txt', b, len(la), size=0xFFFFFFFF)]),
}
for name, data in zips.items():
    open(name, 'wb').write(data)
# The same zips inside a zip, and inside a zip inside a zip.
with zipfile.ZipFile('outer.zip', 'w') as z:
    z.writestr('keep.txt', b'kept')
    for name, data in zips.items():
        z.writestr(name, data)
with zipfile.ZipFile('deep.zip', 'w') as z:
    z.write('outer.zip', 'mid.zip')
)PY";

// Every route that reads a zip refuses a damaged one with the same text,
// naming the zip (an inner zip by its outer zip's name and its item's) and
// the entries; no file changes. The 1 MiB zip whose 200 records share one
// entry is the bomb: a small write through a mount of it would have grown it
// to 200 MiB at the save.
TEST_F(ZipDamage, AZipWhoseEntriesOverlapOrRunPastTheirDataIsRefusedByEveryRouteAndStays)
{
    ASSERT_TRUE(Python(kMakeDamaged)) << Read("py.out");
    struct TZip {
        const char* name;
        std::string fault;
    };
    const TZip zips[] = {
        {"bomb.zip", "its entries \"e000.bin\" and \"e001.bin\" overlap"},
        {"inside.zip", "its entries \"a.txt\" and \"b.txt\" overlap"},
        {"extra.zip", "its entries \"a.txt\" and \"b.txt\" overlap"},
        {"past.zip", "its entry \"b.txt\" runs past the zip's data"},
        {"marker.zip", "the record of \"b.txt\" marks its size as held in a zip64 field, and has no zip64 field"},
    };
    const std::vector<std::string> files = {"bomb.zip",   "inside.zip", "extra.zip", "past.zip",
                                            "marker.zip", "outer.zip",  "deep.zip"};
    std::vector<std::string> before;
    for (const std::string& file : files)
        before.push_back(Read(file));
    const std::string write = "fs file \"z://small.txt\" write \"x\"\n";
    for (const TZip& zip : zips) {
        const std::string host = Q(zip.name), item = zip.name;
        // A route's script and the name the refusal gives the zip.
        const struct {
            std::string script;
            std::string named;
        } routes[] = {
            {Mount("z", host, "read"), P(item)},
            {Mount("z", host, "readWrite") + write, P(item)},
            {"ps reader open " + host + "\nps reader list", P(item)},
            {"ps reader open " + host + "\nps reader extract \"a.txt\" " + Q("out.txt"), P(item)},
            {"fu ressource \"r\" open " + host + " \"read\"", P(item)},
            {Mount("o", Q("outer.zip"), "readWrite") + Mount("z", "\"o://" + item + "\"", "readWrite") + write,
             P("outer.zip") + "/" + item},
            {Mount("o", Q("outer.zip"), "read") + "ps reader open \"o://" + item + "\"\nps reader list",
             P("outer.zip") + "/" + item},
            {Mount("d", Q("deep.zip"), "readWrite") + Mount("m", "\"d://mid.zip\"", "readWrite") +
                 Mount("z", "\"m://" + item + "\"", "readWrite") + write,
             P("deep.zip") + "/mid.zip/" + item},
        };
        for (const auto& route : routes) {
            SCOPED_TRACE(route.script);
            Run(TScriptCase(route.script, {}, "EArchiveException",
                            "The zip file \"" + route.named + "\" is damaged: " + zip.fault));
            k.Deinitialize();
            for (std::size_t i = 0; i < files.size(); ++i)
                EXPECT_TRUE(Read(files[i]) == before[i]) << files[i] << " changed";
        }
    }
    EXPECT_EQ(fs::file_size(P("bomb.zip")), before[0].size());
    EXPECT_FALSE(fs::exists(P("out.txt")));
}

// The zips that zip and Python's zipfile write mount and read as before, and
// a write through a mount saves them whole: zip64 records for every entry,
// an empty entry, a directory entry, deflated and stored data, and data
// descriptors after the data (a zip written to a stream that cannot seek).
TEST_F(ZipDamage, ZipsOfZipAndPythonStillMountReadAndSave)
{
    fs::create_directories(P("tree/sub"));
    Write("tree/a.txt", "alpha alpha alpha alpha\n");
    Write("tree/empty.txt", "");
    Write("tree/sub/b.txt", "bravo\n");
    ASSERT_EQ(std::system(("cd '" + P("tree") + "' && zip -q -r ../info.zip . && zip -q -r -fz ../info64.zip . && " +
                           "zip -q -r -0 ../stored.zip .")
                              .c_str()),
              0);
    ASSERT_TRUE(Python(R"PY(
import zipfile
def fill(z, force_zip64=False):
    with z.open('a.txt', 'w', force_zip64=force_zip64) as f:
        f.write(b'alpha alpha alpha alpha\n')
    z.writestr('empty.txt', b'')
    z.writestr(zipfile.ZipInfo('sub/'), b'')
    z.writestr('sub/b.txt', b'bravo\n', zipfile.ZIP_STORED)
with zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    fill(z)
with zipfile.ZipFile('py64.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    fill(z, True)
# A stream without tell and seek: zipfile writes data descriptors.
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open('descriptors.zip', 'wb') as out:
    with zipfile.ZipFile(Unseekable(out), 'w', zipfile.ZIP_DEFLATED) as z:
        fill(z)
assert zipfile.ZipFile('descriptors.zip').getinfo('a.txt').flag_bits & 8
)PY")) << Read("py.out");
    for (const char* zip : {"info.zip", "info64.zip", "stored.zip", "py.zip", "py64.zip", "descriptors.zip"}) {
        SCOPED_TRACE(zip);
        fs::remove(P("a.out"));
        fs::remove(P("b.out"));
        Run(TScriptCase(Mount("z", Q(zip), "read") + "fs file \"z://a.txt\" copy " + Q("a.out") +
                            "\nfs file \"z://sub/b.txt\" copy " + Q("b.out") +
                            "\n$simple $empty = (fs file \"z://empty.txt\" size get)\n"
                            "$simple $folder = (fs file \"z://sub/\" exists)",
                        {{"empty", "0"}, {"folder", "-1"}}));
        EXPECT_EQ(Read("a.out"), "alpha alpha alpha alpha\n");
        EXPECT_EQ(Read("b.out"), "bravo\n");
        Run(TScriptCase(Mount("z", Q(zip), "readWrite") + "fs file \"z://c.txt\" write \"charlie\""));
        EXPECT_TRUE(Python("import zipfile\nz = zipfile.ZipFile('" + std::string(zip) +
                           "')\nassert z.testzip() is None\n"
                           "assert z.read('a.txt') == b'alpha alpha alpha alpha\\n' and z.read('c.txt') == "
                           "b'charlie'\n"))
            << Read("py.out");
    }
}

// A name with an unpaired surrogate has no UTF-8 form, and its U+FFFD would
// be the entry of the name that holds U+FFFD: every route that stores an
// item name refuses it before anything is held, naming it with the unit
// written out, and the zip stays as it was. U+FFFD itself is a name like
// any other.
TEST_F(ZipDamage, AnItemNameWithAnUnpairedSurrogateIsRefusedBeforeAnythingIsWritten)
{
    ASSERT_TRUE(
        Python("import zipfile\nwith zipfile.ZipFile('y.zip', 'w') as z:\n    z.writestr('a.txt', b'alpha')\n"));
    Write("src.txt", "source");
    const std::string zip = Read("y.zip");
    const std::u16string mount = Utf16(Mount("y", Q("y.zip"), "readWrite"));
    struct TName {
        std::u16string name;
        std::string shown;  // the name in the message
        std::string reason; // the unit the message names
    };
    // clang-format off
    const TName names[] = {
        {u"\xD800", "\\ud800", "\\ud800"},
        {u"\xDC00x", "\\udc00x", "\\udc00"},
        {u"sub/\xD800.txt", "sub/\\ud800.txt", "\\ud800"},
        {u"\xD83D\xDE00-\xDBFF", "\xF0\x9F\x98\x80-\\udbff", "\\udbff"}, // a valid pair stays whole
    };
    // clang-format on
    const std::u16string src = Utf16(Q("src.txt"));
    for (const TName& name : names) {
        const std::u16string item = u"\"y://" + name.name + u"\"";
        const struct {
            const char* what;
            std::u16string script;
        } routes[] = {
            {"write", mount + u"fs file " + item + u" write \"AAA\""},
            {"append", mount + u"fs file " + item + u" append \"AAA\""},
            {"create test file", mount + u"fs create test file " + item + u" 10"},
            {"copy from the host", mount + u"fs file " + src + u" copy " + item},
            {"copy within the zip", mount + u"fs file \"y://a.txt\" copy " + item},
            {"mount on the item", mount + u"al mount \"zip\" \"i\" " + item + u" \"create\""},
            {"ps writer",
             u"ps writer create " + Utf16(Q("y.zip")) + u"\nps writer replace \"" + name.name + u"\" " + src},
        };
        for (const auto& route : routes) {
            SCOPED_TRACE(std::string(route.what) + " of " + name.shown);
            EXPECT_EQ(Exec16(route.script), "EArchiveException: The item name \"" + name.shown +
                                                "\" cannot name an item in a zip: it holds " + name.reason +
                                                ", an unpaired surrogate, which has no UTF-8 form");
            k.Deinitialize();
            // The ps writer made the zip anew: it is an empty zip then.
            if (route.what == std::string("ps writer")) {
                EXPECT_EQ(Read("y.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
            } else {
                EXPECT_TRUE(Read("y.zip") == zip) << "y.zip changed";
            }
            Write("y.zip", zip);
        }
    }
    // Each write goes to its own name: U+FFFD is no stand-in for another.
    EXPECT_EQ(Exec16(mount + u"fs file \"y://\xD800\" write \"AAA\""),
              "EArchiveException: The item name \"\\ud800\" cannot name an item in a zip: it holds \\ud800, an "
              "unpaired surrogate, which has no UTF-8 form");
    EXPECT_EQ(Exec16(mount + u"fs file \"y://\xFFFD\" write \"BBB\"\nal unmount \"y\""), "");
    EXPECT_TRUE(Python("import zipfile\nz = zipfile.ZipFile('y.zip')\n"
                       "assert [(i.filename, z.read(i)) for i in z.infolist()] == "
                       "[('a.txt', b'alpha'), ('\\ufffd', b'BBB')], z.infolist()\n"))
        << Read("py.out");
}

} // namespace
} // namespace e2e
