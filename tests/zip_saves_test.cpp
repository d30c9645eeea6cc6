// Saves of a mounted zip, through the exports and through kestrun-run: the
// mount holds what is written until a save (the end of the script call,
// another route to the file, a stop), which writes the new zip beside the
// old one and renames it into place, so that a kill at any moment leaves
// the old zip or the new one, and refuses a zip changed under the mount; a
// write replaces the one entry its name picks, and every other entry keeps
// its name and bytes (zip64 fields included); entries left alone are
// copied, never held, so that a zip with an entry past 4 GiB takes a small
// entry in little memory. Python's zipfile and unzip -t judge every result.

#include "HostRun.h"
#include "ScriptTable.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

class ZipSaves : public TFolderScriptTest {
protected:
    ZipSaves() : TFolderScriptTest("kestrun_zip_saves_") {}

    // unzip -t's verdict on a zip of the folder: true when it finds no error.
    bool UnzipTests(const std::string& zip)
    {
        const std::string command = "unzip -tq '" + P(zip) + "' > '" + P("unzip.out") + "' 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // The names of the temporary files that a save leaves beside `zip`.
    std::vector<std::string> Temporaries(const std::string& zip) const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("." + zip + ".tmp-", 0) == 0) found.push_back(name);
        }
        return found;
    }
};

// Python helpers shared by the checks: the raw local record of an entry
// (header, name, extra field, data), and a zip's central records by name.
const char* const kZipBytesPy = R"PY(
import io, struct, zipfile
def local_record(data, info):
    o = info.header_offset
    n, m = struct.unpack_from('<HH', data, o + 26)
    return data[o:o + 30 + n + m + info.compress_size]
def central_records(data):
    out = {}
    at = zipfile.ZipFile(io.BytesIO(data)).start_dir
    while data[at:at + 4] == b'PK\x01\x02':
        n, m, k = struct.unpack_from('<HHH', data, at + 28)
        record = bytearray(data[at:at + 46 + n + m + k])
        out[bytes(record[46:46 + n])] = record
        at += len(record)
    return out
)PY";

// A write replaces the one entry its name picks: the exact name, else the
// last entry that matches it loosely, and the new bytes keep that entry's
// name. The other spellings of the name, and
// an entry whose name holds a NUL (which libzip shows as a space), keep
// their names and bytes exactly, as do the zip64 fields of a zip that
// Info-ZIP wrote with them for every entry.
TEST_F(ZipSaves, AWriteReplacesOnlyTheEntryItsNamePicksAndEveryOtherStaysByteForByte)
{
    // Python cannot write a NUL into a name: "nul_x" is patched to "nul\0x"
    // in both its headers.
    const std::string make = R"PY(
import zipfile
with zipfile.ZipFile('z.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('Readme', b'first spelling ' * 10)
    z.writestr('README', b'second spelling')
    z.writestr('Sub/A.TXT', b'in a folder')
    z.writestr('nul_x', b'a name with a NUL')
    z.writestr('keep.txt', b'kept')
data = bytearray(open('z.zip', 'rb').read())
for signature, at in ((b'PK\x03\x04', 30), (b'PK\x01\x02', 46)):
    start = 0
    while True:
        start = data.find(signature, start)
        if start < 0: break
        if data[start + at:start + at + 5] == b'nul_x': data[start + at + 3] = 0
        start += 4
open('z.zip', 'wb').write(data)
open('old.zip', 'wb').write(data)
)PY";
    // Every entry but the replaced one as it was; the new one at the end.
    const std::string check = std::string(kZipBytesPy) + R"PY(
import sys
replaced, new_name = sys.argv[1].encode(), sys.argv[2].encode()
old, new = open('old.zip', 'rb').read(), open('z.zip', 'rb').read()
with zipfile.ZipFile('old.zip') as a, zipfile.ZipFile('z.zip') as b:
    assert b.testzip() is None
    old_names = [i.orig_filename.encode('cp437') for i in a.infolist()]
    new_names = [i.orig_filename.encode('cp437') for i in b.infolist()]
    want = [n for n in old_names if n != replaced] + [new_name]
    assert new_names == want, (new_names, want)
    assert b.read(b.infolist()[-1]) == b'NEW'
    by_name = {i.orig_filename: i for i in b.infolist()}
    for x in a.infolist():
        if x.orig_filename.encode('cp437') == replaced: continue
        assert local_record(old, x) == local_record(new, by_name[x.orig_filename]), x.orig_filename
)PY";
    ASSERT_TRUE(Python(make)) << Read("py.out");
    Write("check.py", check);
    const std::string mount = "al mount \"zip\" \"z\" " + Q("z.zip") + " \"readWrite\"\n";
    const struct {
        const char* written;
        const char* replaced; // the entry the write replaces
        const char* stored;   // the name of the entry written
    } cases[] = {
        {"readme", "README", "README"},           // loose: the last that matches, under its name
        {"Readme", "Readme", "Readme"},           // exact, though "README" comes later
        {"sub\\a.txt", "Sub/A.TXT", "Sub/A.TXT"}, // loose, in another case and separator
        {"nul x", "", "nul x"},                   // the NUL name is not "nul x": a new entry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        fs::copy_file(P("old.zip"), P("z.zip"), fs::copy_options::overwrite_existing);
        Run(TScriptCase(mount + "fs file \"z://" + c.written + "\" write (stream from byte string \"4E4557\")"));
        const std::string command =
            "cd '" + m_dir.string() + "' && python3 check.py '" + c.replaced + "' '" + c.stored + "' > py.out 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << Read("py.out");
        EXPECT_TRUE(UnzipTests("z.zip")) << Read("unzip.out");
    }
}

TEST_F(ZipSaves, EntriesLeftAloneKeepTheirZip64FieldsAndTheCommentStays)
{
    Write("a.txt", "alpha alpha alpha alpha\n");
    Write("b.txt", "bravo\n");
    ASSERT_EQ(std::system(("cd '" + m_dir.string() +
                           "' && zip -q -fz old.zip a.txt b.txt && echo 'the comment' | zip -q -z old.zip")
                              .c_str()),
              0);
    fs::copy_file(P("old.zip"), P("z.zip"));
    Run(TScriptCase("al mount \"zip\" \"z\" " + Q("z.zip") +
                    " \"readWrite\"\nfs file \"z://c.txt\" write (stream from byte string \"4E4557\")\n"
                    "fs file \"z://b.txt\" write (stream from byte string \"4E4557\")"));
    EXPECT_TRUE(Python(std::string(kZipBytesPy) + R"PY(
old, new = open('old.zip', 'rb').read(), open('z.zip', 'rb').read()
with zipfile.ZipFile('old.zip') as a, zipfile.ZipFile('z.zip') as b:
    assert b.testzip() is None
    assert b.namelist() == ['a.txt', 'c.txt', 'b.txt'], b.namelist()
    assert b.read('c.txt') == b'NEW' and b.read('b.txt') == b'NEW'
    assert b.comment == a.comment and a.comment.startswith(b'the comment'), b.comment
    x, y = a.getinfo('a.txt'), b.getinfo('a.txt')
    assert local_record(old, x) == local_record(new, y)
    p, q = central_records(old)[b'a.txt'], central_records(new)[b'a.txt']
    # -fz gives the record a zip64 field: it stays, with its offset.
    assert b'\x01\x00\x08\x00' in bytes(p[46 + 5:]), p
    assert p == q, (p, q)
)PY")) << Read("py.out");
    EXPECT_TRUE(UnzipTests("z.zip")) << Read("unzip.out");
}

// A child that rewrites a zip of tens of MiB (an entry replaced by 8 MiB,
// saved when the script call returns) is killed at several moments of the
// save: before the
// temporary file, as it appears, while it is written, and at the end. The
// zip is then the old one, byte for byte, or the new one whole; a killed
// save may leave its temporary file, by the name the README gives.
TEST_F(ZipSaves, AZipRewriteKilledAtAnyMomentLeavesTheOldZipOrTheNewOne)
{
    ASSERT_TRUE(Python(R"PY(
import os, zipfile
with zipfile.ZipFile('old.zip', 'w') as z:
    z.writestr('big1.bin', os.urandom(24 << 20))
    z.writestr('keep.txt', b'old keep')
    z.writestr(zipfile.ZipInfo('big2.bin'), bytes(16 << 20), zipfile.ZIP_DEFLATED)
lines = b''.join(b'line %d of the new entry\n' % i for i in range(400000))
open('new.bin', 'wb').write(lines[:8 << 20])
)PY")) << Read("py.out");
    Write("save.ks", "al mount \"zip\" \"z\" " + Q("z.zip") +
                         " \"readWrite\"\nfs file \"z://keep.txt\" write (fs file " + Q("new.bin") + " read)\n");
    Write("check.py", R"PY(
import sys, zipfile
old = open('old.zip', 'rb').read()
now = open('z.zip', 'rb').read()
with zipfile.ZipFile('z.zip') as z:
    assert z.testzip() is None
    if now == old:
        print('old')
    else:
        with zipfile.ZipFile('old.zip') as o:
            assert z.namelist() == ['big1.bin', 'big2.bin', 'keep.txt'], z.namelist()
            for name in ('big1.bin', 'big2.bin'):
                assert z.read(name) == o.read(name), name
        assert z.read('keep.txt') == open('new.bin', 'rb').read()
        print('new')
)PY");
    // Milliseconds after the temporary file appears; -1: at once after the
    // start; a run left to its end comes last.
    const int moments[] = {-1, 0, 0, 1, 2, 5, 10, 20, 50, 100, 200};
    int outcomes[2] = {0, 0};
    for (const int moment : moments) {
        SCOPED_TRACE(moment);
        fs::copy_file(P("old.zip"), P("z.zip"), fs::copy_options::overwrite_existing);
        THostChild child({P("save.ks")});
        if (moment >= 0) {
            // A save may end before a look sees its temporary file: the
            // wait ends with the child too (it is reaped below).
            const auto ended = [&] {
                siginfo_t info{};
                return waitid(P_PID, child.Pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
            };
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (Temporaries("z.zip").empty() && !ended() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(moment));
        }
        kill(child.Pid(), SIGKILL);
        child.Wait();
        const std::string command = "cd '" + m_dir.string() + "' && python3 check.py > py.out 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << Read("py.out");
        ++outcomes[Read("py.out") == "new\n" ? 1 : 0];
        EXPECT_TRUE(UnzipTests("z.zip")) << Read("unzip.out");
        for (const std::string& name : Temporaries("z.zip")) {
            EXPECT_EQ(name.size(), std::string(".z.zip.tmp-XXXXXX").size()) << name;
            fs::remove(m_dir / name);
        }
    }
    // The last run to its end, with nothing left beside the zip.
    fs::copy_file(P("old.zip"), P("z.zip"), fs::copy_options::overwrite_existing);
    EXPECT_EQ(RunHostChild({P("save.ks")}).status, 0);
    const std::string command = "cd '" + m_dir.string() + "' && python3 check.py > py.out 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << Read("py.out");
    EXPECT_EQ(Read("py.out"), "new\n");
    EXPECT_TRUE(UnzipTests("z.zip")) << Read("unzip.out");
    EXPECT_TRUE(Temporaries("z.zip").empty());
    std::printf("kills that left the old zip: %d, the new one: %d\n", outcomes[0], outcomes[1]);
}

// A zip of 200 KB that Python wrote: a write through a mount is smaller, so
// the mount holds it until a save.
const char* const kMakeOldZip = R"PY(
import os, zipfile
with zipfile.ZipFile('old.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('first.bin', os.urandom(100000))
    z.writestr('middle.bin', os.urandom(100000))
    z.writestr('last.txt', b'last')
)PY";

// The names in a zip of the folder, one a line, as Python reads them after
// checking every entry; "bad" when it is no whole zip.
const char* const kNamesPy = R"PY(
import sys, zipfile
try:
    with zipfile.ZipFile(sys.argv[1]) as z:
        assert z.testzip() is None
        print(' '.join(z.namelist()))
except Exception as e:
    print('bad', e)
)PY";

// A host that keeps a zip mounted (or the ps writer open) across its calls
// finds each call's write in the file when the call returns.
TEST_F(ZipSaves, AHostFindsEachCallsWriteInTheZipFileWhenTheCallReturns)
{
    ASSERT_TRUE(Python(kMakeOldZip)) << Read("py.out");
    fs::copy_file(P("old.zip"), P("z.zip"));
    Write("names.py", kNamesPy);
    Write("item.txt", "an item");
    const auto names = [&](const std::string& zip) {
        const std::string command = "cd '" + m_dir.string() + "' && python3 names.py " + zip + " > py.out 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return Read("py.out");
    };
    const struct {
        const char* what;
        std::string open;
        std::string write; // "N" stands for the call's number
        std::string zip;
        std::string before; // the entries the zip holds before the writes
    } cases[] = {
        {"mount", "al mount \"zip\" \"z\" " + Q("z.zip") + " \"readWrite\"",
         "fs file \"z://eN.txt\" write (stream from byte string \"4E4557\")", "z.zip", "first.bin middle.bin last.txt"},
        {"ps writer", "ps writer create " + Q("w.zip"), "ps writer replace \"eN.txt\" " + Q("item.txt"), "w.zip", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(k.Exec(c.open), 0u);
        std::string want = c.before;
        for (int i = 0; i < 3; ++i) {
            std::string write = c.write;
            write.replace(write.find('N'), 1, std::to_string(i));
            ASSERT_EQ(k.Exec(write), 0u) << write;
            want += (want.empty() ? "" : " ") + ("e" + std::to_string(i) + ".txt");
            EXPECT_EQ(names(c.zip), want + "\n");
        }
        EXPECT_TRUE(Temporaries(c.zip).empty());
    }
}

// Before another route opens a mounted zip's file (a copy of it, a second
// mount, the ps reader, its hash), the write made through the mount is in
// the file.
TEST_F(ZipSaves, EveryOtherRouteToAMountedZipFindsTheWriteMadeBeforeIt)
{
    ASSERT_TRUE(Python(kMakeOldZip)) << Read("py.out");
    Write("names.py", kNamesPy);
    const std::string mount = "al mount \"zip\" \"z\" " + Q("z.zip") +
                              " \"readWrite\"\nfs file \"z://new.txt\" write (stream from byte string \"4E4557\")\n";
    const struct {
        const char* what;
        std::string script;
        std::string want; // the variable "got"
    } cases[] = {
        {"copy",
         "fs file " + Q("z.zip") + " copy " + Q("copy.zip") + "\nal mount \"zip\" \"c\" " + Q("copy.zip") +
             " \"read\"\n$simple $got = (stream to byte string (fs file \"c://new.txt\" read))",
         "4E4557"},
        {"second mount",
         "al mount \"zip\" \"y\" " + Q("z.zip") +
             " \"read\"\n$simple $got = (stream to byte string (fs file \"y://new.txt\" read))",
         "4E4557"},
        {"ps reader",
         "ps reader open " + Q("z.zip") + "\nps reader extract \"new.txt\" " + Q("out.txt") +
             "\nps reader close\n$simple $got = (stream to byte string (fs file " + Q("out.txt") + " read))",
         "4E4557"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::copy_file(P("old.zip"), P("z.zip"), fs::copy_options::overwrite_existing);
        Run(TScriptCase(mount + c.script, {{"got", c.want}}));
    }
    // The hash of the file is that of the zip with the write.
    fs::copy_file(P("old.zip"), P("z.zip"), fs::copy_options::overwrite_existing);
    Run(TScriptCase(mount + "$simple $got = (hs from file " + Q("z.zip") + ")"));
    ASSERT_TRUE(Python(R"PY(
import hashlib, zipfile
with zipfile.ZipFile('z.zip') as z:
    assert z.read('new.txt') == b'NEW'
print(' '.join('%02X' % b for b in hashlib.sha256(open('z.zip', 'rb').read()).digest()))
)PY")) << Read("py.out");
    EXPECT_EQ(Var("got") + "\n", Read("py.out"));
}

// A zip changed on disk between its mount and a write, while the mount
// holds nothing: the write reads the file as it is now. Rewritten in place
// with another zip (as cp does), the write lands in that zip; cut short, the
// file is no zip, and the write fails naming it and leaves it as it is;
// nothing is put beside it.
TEST_F(ZipSaves, AZipChangedUnderAMountThatHoldsNothingIsReadAsItIsNowAtTheWrite)
{
    ASSERT_TRUE(Python(kMakeOldZip + std::string(R"PY(
with zipfile.ZipFile('other.zip', 'w') as z:
    z.writestr('other.txt', b'another zip')
)PY"))) << Read("py.out");
    const struct {
        const char* what;
        std::function<void()> change;
        std::string error; // "" when the write lands
    } cases[] = {
        {"cut short", [&] { fs::resize_file(P("z.zip"), fs::file_size(P("z.zip")) - 1902); }, "Not a zip archive"},
        {"rewritten in place",
         [&] { std::ofstream(P("z.zip"), std::ios::binary | std::ios::trunc) << Read("other.zip"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        k.Deinitialize();
        fs::copy_file(P("old.zip"), P("z.zip"), fs::copy_options::overwrite_existing);
        ASSERT_EQ(k.Exec("al mount \"zip\" \"z\" " + Q("z.zip") + " \"readWrite\""), 0u);
        c.change();
        const std::string changed = Read("z.zip");
        const std::uint32_t handle = k.Exec("fs file \"z://new.txt\" write (stream from byte string \"4E4557\")");
        if (c.error.empty()) {
            EXPECT_EQ(handle, 0u) << k.Exception(handle).message;
            ASSERT_TRUE(Python("import zipfile\nz = zipfile.ZipFile('z.zip')\nassert z.testzip() is None\n"
                               "print(' '.join(i.filename + '=' + z.read(i).decode() for i in z.infolist()))\n"))
                << Read("py.out");
            EXPECT_EQ(Read("py.out"), "other.txt=another zip new.txt=NEW\n");
        } else {
            ASSERT_NE(handle, 0u);
            EXPECT_EQ(k.Exception(handle).message, c.error);
            EXPECT_EQ(Read("z.zip"), changed);
        }
        EXPECT_TRUE(Temporaries("z.zip").empty());
        const std::string after = Read("z.zip");
        k.Deinitialize();
        EXPECT_EQ(Read("z.zip"), after);
    }
}

// SIGTERM after a write through a mount stops the script; the write is in
// the zip when kestrun-run ends.
TEST_F(ZipSaves, SIGTERMAfterAWriteKeepsIt)
{
    ASSERT_TRUE(Python(kMakeOldZip)) << Read("py.out");
    fs::copy_file(P("old.zip"), P("z.zip"));
    Write("names.py", kNamesPy);
    THostChild child({"-"}, "al mount \"zip\" \"z\" " + Q("z.zip") +
                                " \"readWrite\"\nfs file \"z://new.txt\" write (stream from byte string \"4E4557\")\n"
                                "$simple $i = 0\nprint \"written\"\nwhile 1\n$i = $i + 1\nend\n");
    ASSERT_TRUE(child.ReadUntil("written \n"));
    kill(child.Pid(), SIGTERM);
    EXPECT_EQ(child.Wait().status, 128 + SIGTERM);
    const std::string command = "cd '" + m_dir.string() + "' && python3 names.py z.zip > py.out 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Read("py.out"), "first.bin middle.bin last.txt new.txt\n");
}

// kestrun-run over `script`, its peak memory (resident, KiB) from wait4.
struct TMeasuredRun {
    int status = -1;
    long maxRssKiB = 0;
};

TMeasuredRun RunMeasured(const std::string& script)
{
    const std::string program = std::string(KESTRUN_BIN_DIR) + "/kestrun-run";
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), script.c_str(), "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    TMeasuredRun run;
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.maxRssKiB = usage.ru_maxrss;
    }
    return run;
}

// A stored entry of 4200 MiB (zip64 sizes, and an offset past 4 GiB for
// what follows it) over a sparse file: nothing is held or written for its
// zeros. A new entry and a replaced one go in while the process stays far
// below the entry's size, and the saved zip stays sparse.
TEST_F(ZipSaves, AZipWithAnEntryPast4GiBTakesAnEntryInLittleMemory)
{
    ASSERT_TRUE(Python(R"PY(
import ctypes, struct, zlib
N = 4200 << 20
libz = ctypes.CDLL('libz.so.1')
libz.crc32_combine64.restype = ctypes.c_ulong
libz.crc32_combine64.argtypes = (ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int64)
# The CRC-32 of N zero bytes, by doubling the CRC of one MiB of them.
crc, piece, length, count = 0, zlib.crc32(bytes(1 << 20)), 1 << 20, N >> 20
while count:
    if count & 1: crc = libz.crc32_combine64(crc, piece, length)
    piece, length, count = libz.crc32_combine64(piece, piece, length), length * 2, count >> 1
small = b'small'
for path in ('old.zip', 'z.zip'):
  with open(path, 'wb') as f:
      def local(name, crc, size, extra=b''):
          sizes = 0xffffffff if extra else size
          return struct.pack('<IHHHHHIIIHH', 0x04034b50, 45 if extra else 20, 0, 0, 0, 0x21, crc, sizes, sizes,
                             len(name), len(extra)) + name + extra
      def central(name, crc, size, offset, extra=b''):
          sizes = 0xffffffff if extra else size
          return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 45 if extra else 20, 0, 0, 0, 0x21, crc,
                             sizes, sizes, len(name), len(extra), 0, 0, 0, 0o100644 << 16, offset) + name + extra
      zip64 = struct.pack('<HHQQ', 1, 16, N, N)
      f.write(local(b'small.txt', zlib.crc32(small), len(small)) + small)
      big_offset = f.tell()
      f.write(local(b'big.bin', crc, N, zip64))
      f.seek(N, 1)
      cd_offset = f.tell()
      cd = central(b'small.txt', zlib.crc32(small), len(small), 0) + central(b'big.bin', crc, N, big_offset, zip64)
      f.write(cd)
      end64 = f.tell()
      f.write(struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 2, 2, len(cd), cd_offset))
      f.write(struct.pack('<IIQI', 0x07064b50, 0, end64, 1))
      f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2, 2, len(cd), 0xffffffff, 0))
)PY")) << Read("py.out");
    // Both written sparse: a copy of the file would fill its holes.
    Write("add.ks", "al mount \"zip\" \"z\" " + Q("z.zip") +
                        " \"readWrite\"\n"
                        "fs file \"z://added.txt\" write (stream from byte string \"6164646564\")\n"
                        "fs file \"z://small.txt\" write (stream from byte string \"4E4557\")\n"
                        "al unmount \"z\"\n");
    const TMeasuredRun run = RunMeasured(P("add.ks"));
    EXPECT_EQ(run.status, 0);
    // The entry is 4.1 GiB; the process, sanitizers included, stays under a
    // quarter of it.
    EXPECT_LT(run.maxRssKiB, 1L << 20) << run.maxRssKiB << " KiB";
    struct stat st {};
    ASSERT_EQ(stat(P("z.zip").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 4200LL << 20);
    EXPECT_LT(st.st_blocks * 512LL, 64LL << 20) << "the saved zip's zeros took disk";
    EXPECT_TRUE(Temporaries("z.zip").empty());
    // The big entry is checked by its records and by where the file holds
    // data: reading its 4.1 GiB of zeros would cost half a minute. Every
    // other entry is read and checked whole, by Python and by unzip -t.
    EXPECT_TRUE(Python(std::string(kZipBytesPy) + R"PY(
import os
old, new = open('old.zip', 'rb'), open('z.zip', 'rb')
def data_extents(f):
    extents, at, end = [], 0, os.fstat(f.fileno()).st_size
    while at < end:
        try: start = os.lseek(f.fileno(), at, os.SEEK_DATA)
        except OSError: break
        stop = os.lseek(f.fileno(), start, os.SEEK_HOLE)
        extents.append((start, stop))
        at = stop
    return extents
with zipfile.ZipFile('old.zip') as a, zipfile.ZipFile('z.zip') as z:
    assert z.namelist() == ['big.bin', 'added.txt', 'small.txt'], z.namelist()
    assert z.read('added.txt') == b'added' and z.read('small.txt') == b'NEW'
    x, y = a.getinfo('big.bin'), z.getinfo('big.bin')
    assert (y.file_size, y.CRC, y.header_offset) == (x.file_size, x.CRC, 0), (y.file_size, y.header_offset)
    assert y.extra == x.extra, y.extra
    assert z.getinfo('small.txt').header_offset > 1 << 32
    # The big entry's data: zeros in a hole, but for a block at either end.
    head = 30 + len('big.bin') + len(x.extra)
    extents = data_extents(new)
    data_start, data_end = head, head + x.file_size
    for start, stop in extents:
        assert stop <= data_start + 65536 or start >= data_end - 65536, extents
        new.seek(max(start, data_start)); chunk = new.read(min(stop, data_end) - max(start, data_start))
        assert chunk.count(0) == len(chunk), (start, stop)
    old.seek(x.header_offset); new.seek(0)
    assert old.read(head) == new.read(head)
)PY")) << Read("py.out");
    const std::string command = "unzip -tq '" + P("z.zip") + "' added.txt small.txt > '" + P("unzip.out") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << Read("unzip.out");
}

} // namespace
} // namespace e2e
