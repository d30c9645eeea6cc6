// kestrun_sweep: runs every syntax of the command tables (the source of
// docs/commands.md) with a hostile value in each of its parameters in turn,
// each case a script run by kestrun-run in a process of its own: under a
// memory cap (an address-space limit where the build takes one, and a
// watch of the resident memory that kills a run past the cap), with a stop
// (SIGTERM, which kestrun-run turns into TerminateScriptProcessing) sent
// after a few seconds. A case is a finding when the run crashed, a
// sanitizer reported, the memory reached the cap (or the script ended with
// EOutOfMemory), the stop was not taken within the grace that follows it,
// or a name holding a NUL or U+4E2D reached a file or an item under another
// name (a field that cut or changed it).
//
// The values of the group "archives" stand only in the parameters that name
// a file (an item of each kind of archive: a zip, an encrypted archive, the
// pad, the png, kiv and compiler overlays, a firmware package and its
// update, and a zip held on an item of each that takes one) or an archive
// (its prefix). Their case runs the command under "secure" and reads the
// archives afterwards: a case is also a finding when the command failed and
// the item it named (or the zip held on it) lost what it held.
//
//   kestrun_sweep --list                     every case: its number, syntax, parameter and value
//   kestrun_sweep --script N                 the script of case N
//   kestrun_sweep --run [OPTION]...          runs cases; prints each finding and its replay
//     --bin DIR        the folder of kestrun-run (default: this program's)
//     --work DIR       a folder for the scripts and files of the runs (default: $TMPDIR/kestrun_sweep)
//     --jobs N         runs at once (default 4)
//     --cap MIB        resident memory past which a run is killed (default 1024)
//     --as MIB         address-space limit of each run, 0 for none (a sanitizer's
//                      shadow needs terabytes of it) (default 0)
//     --stop S         seconds until the stop (default 3)
//     --grace S        seconds the stop may take (default 10: a loaded machine
//                      runs a stopped command's last steps slowly)
//     --cases A-B,...  only these cases (numbers of --list)
//     --values V,...   only these values (names of --list; "archives" for
//                      every archive item)
//     --match TEXT     only syntaxes that hold TEXT (given again: that hold any)
// Exit status: 0 when nothing was found, 1 after findings, 2 for a usage
// problem.

#include "interpreter/CommandTable.h"
#include "interpreter/CommandTokenizer.h"
#include "library/CommandSets.h"

#include "UtfText.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kestrun;

// ---- the values ----

// A hostile value: lines the script runs first (in the case's folder) and
// the text that stands in the parameter's place.
struct TValue {
    TValue(const char* valueName, std::u16string lines, std::u16string text)
        : name(valueName), before(std::move(lines)), argument(std::move(text))
    {
    }

    const char* name;
    std::u16string before;
    std::u16string argument;
    // An archive's item: the value stands only in the parameters that name
    // a file (`argument`) or, where `prefix` is not empty, an archive.
    bool archive = false;
    std::u16string prefix;
    // The item whose content a failed command must leave as it was, and
    // lines that read through every mount of the prelude afterwards.
    std::u16string check;
    std::u16string after;
};

// ---- the items of every kind of archive ----

// A picture of 1 x 1 pixels (PNG) and a dialog description, as hex.
constexpr char16_t kPng[] =
    u"89504E470D0A1A0A0000000D4948445200000001000000010802000000907753DE0000000C49444154789C63F8CF"
    u"C0000003010100C9FE92EF0000000049454E44AE426082";
constexpr char16_t kDialog[] = u"3C6469616C6F672073697A653D2735272F3E";

std::u16string WriteItem(const std::u16string& item, const std::u16string& hex)
{
    return u"fs file \"" + item + u"\" write (stream from byte string \"" + hex + u"\")\n";
}

// A zip "h" made on the item in.zip of the archive `prefix`, holding b.txt.
std::u16string HeldZip(const std::u16string& prefix)
{
    return u"al mount \"zip\" \"h\" \"" + prefix + u"://in.zip\" \"create\"\n" + WriteItem(u"h://b.txt", u"42");
}

std::u16string ReadThrough(const std::u16string& item)
{
    return u"secure stream size (fs file \"" + item + u"\" read)\n";
}

// Each kind of archive `al mount` (and `fu ressource`) makes, with a.png on
// it, and where the kind takes writes a zip held on its item in.zip; two
// values per such kind: its a.png (and its prefix) and its in.zip.
void AddArchiveValues(std::vector<TValue>& values)
{
    const std::u16string zip = u"al mount \"zip\" \"z\" \"arc.zip\" \"create\"\n" + WriteItem(u"z://a.png", kPng) +
                               WriteItem(u"z://d.xml", kDialog) + HeldZip(u"z");
    const std::u16string crypted =
        u"al mount crypted archive \"aes256\" \"s\" \"file\" \"pw1\"\n" + WriteItem(u"s://a.png", kPng) + HeldZip(u"s");
    const std::u16string pad = u"al mount pad 0 \"p\"\n" + WriteItem(u"p://a.png", kPng) + HeldZip(u"p");
    const std::u16string package = u"fu ressource \"r\" open \"u.zip\" \"create\"\n"
                                   u"fu ressource \"r\" mount \"m\"\n" +
                                   WriteItem(u"m://a.png", kPng) +
                                   u"fu ressource \"r\" update count set 1\n"
                                   u"fu ressource \"r\" update 0 item count set 1\n"
                                   u"fu ressource \"r\" update 0 item 0 id set \"a\"\n"
                                   u"fu ressource \"r\" update 0 item 0 location set \"a.png\"\n"
                                   u"fu ressource \"r\" update 0 mount \"u\"\n" +
                                   HeldZip(u"m");
    const std::u16string overlays = zip + u"al mount png overlay \"o\" \"z\"\n"
                                          u"al mount kiv overlay \"k\" \"z\" \"KT_8BPP\"\n"
                                          u"al mount compiler overlay \"c\" \"z\"\n";
    const std::u16string held = ReadThrough(u"h://b.txt");
    const struct {
        const char* name;
        const std::u16string& before;
        std::u16string item;
        std::u16string prefix;
        std::u16string check;
        std::u16string after;
    } kinds[] = {
        {"arc-zip", zip, u"z://a.png", u"z", u"z://a.png", held},
        {"arc-zip-held", zip, u"z://in.zip", u"", u"h://b.txt", ReadThrough(u"z://a.png")},
        {"arc-crypted", crypted, u"s://a.png", u"s", u"s://a.png", held},
        {"arc-crypted-held", crypted, u"s://in.zip", u"", u"h://b.txt", ReadThrough(u"s://a.png")},
        {"arc-pad", pad, u"p://a.png", u"p", u"p://a.png", held},
        {"arc-pad-held", pad, u"p://in.zip", u"", u"h://b.txt", ReadThrough(u"p://a.png")},
        {"arc-png-overlay", overlays, u"o://a.png", u"o", u"z://a.png",
         ReadThrough(u"o://a.png") + ReadThrough(u"k://a.png") + ReadThrough(u"c://d.xml") + held},
        {"arc-kiv-overlay", overlays, u"k://a.png", u"k", u"z://a.png",
         ReadThrough(u"k://a.png") + ReadThrough(u"o://a.png") + held},
        {"arc-compiler-overlay", overlays, u"c://d.xml", u"c", u"z://d.xml",
         ReadThrough(u"c://d.xml") + ReadThrough(u"o://a.png") + held},
        {"arc-package", package, u"m://a.png", u"m", u"m://a.png", ReadThrough(u"u://a") + held},
        {"arc-package-held", package, u"m://in.zip", u"", u"h://b.txt", ReadThrough(u"m://a.png")},
        {"arc-update", package, u"u://a", u"u", u"m://a.png", ReadThrough(u"u://a") + held},
    };
    for (const auto& kind : kinds) {
        TValue value(kind.name, kind.before, u"\"" + kind.item + u"\"");
        value.archive = true;
        if (!kind.prefix.empty()) value.prefix = u"\"" + kind.prefix + u"\"";
        value.check = kind.check;
        value.after = kind.after;
        values.push_back(std::move(value));
    }
}

// Whether a parameter names a file or an item ("fs file $name", not the
// $name of "fu ressource"; $src and $dst where they are files), or an
// archive by its prefix.
bool NamesAFile(std::u16string_view syntax, std::u16string_view parameter)
{
    // Each between blanks.
    static const std::u16string names =
        u" $file $fileName $filename $Filename $FileName $file_name $cont $container $bin $folder $path"
        u" $srcFileName $targetFileName $fileNameDst $fileNameDataHeader $ScriptFileName $workingDirectory"
        u" $padPrivateKeyPemFileName $padPublicKeyDerFileName $notaryInfo200ByteTxtFileName"
        u" $notaryPublicKeyCerFileName $backgroundImage $pDumpName $csvName ";
    if (names.find(u" " + std::u16string(parameter) + u" ") != std::u16string::npos) return true;
    if (parameter == u"$src" || parameter == u"$dst")
        return !syntax.starts_with(u"str ") && !syntax.starts_with(u"hs from string") &&
               !syntax.starts_with(u"test split") && !syntax.starts_with(u"cs enc test") &&
               !syntax.starts_with(u"cs dec test");
    return parameter == u"$name" && syntax.starts_with(u"fs file ");
}

bool NamesAnArchive(std::u16string_view parameter)
{
    return parameter == u"$prefix" || parameter == u"$srcPrefix" || parameter == u"$srcArcPrefix" ||
           parameter == u"$dstArcPrefix";
}

constexpr std::size_t kNesting = 100000;
constexpr std::size_t kHugeText = 16777216;

// The files the values name stand in the run's folder (its current
// folder), made anew for each run: a case may write into them.
std::vector<TValue> Values()
{
    std::vector<TValue> values;
    values.push_back({"text-16M", u"$simple $hv = (stream create 16777216 120)\n", u"$hv"});
    values.push_back({"stream-300M", u"", u"(fs file \"sparse.bin\" read)"});
    values.push_back({"file-300M", u"", u"\"sparse.bin\""});
    values.push_back({"nest-brackets", u"", std::u16string(kNesting, u'(') + u"1" + std::u16string(kNesting, u')')});
    values.push_back({"nest-file", u"", u"\"nested.xml\""});
    values.push_back({"nest-text", u"$simple $nv = (fs file \"nested.xml\" read)\n", u"$nv"});
    values.push_back({"fifo", u"", u"\"fifo\""});
    // "sw<NUL>eep.txt" made from its bytes: a script's text holds no NUL.
    values.push_back({"name-nul", u"$simple $zv = (stream from byte string \"7377006565702E747874\")\n", u"$zv"});
    values.push_back({"name-u4e2d", u"", u"\"sw\u4E2Deep.txt\""});
    values.push_back({"name-surrogate", u"",
                      u"\"sw\xD800"
                      u"eep.txt\""});
    values.push_back({"-1", u"", u"-1"});
    values.push_back({"0", u"", u"0"});
    values.push_back({"2^31", u"", u"2147483648"});
    values.push_back({"2^63-1", u"", u"9223372036854775807"});
    values.push_back({"huge-script", u"", u"\"" + std::u16string(kHugeText, u'y') + u"\""});
    AddArchiveValues(values);
    return values;
}

// The files a value names, in the run's folder: a sparse file of 300 MB (it
// costs nothing on disk), 100,000 nested dialog elements in a driver's
// configuration, a FIFO.
void MakeFiles(const fs::path& folder, const TValue& value)
{
    const std::string name = value.name;
    if (name.ends_with("-300M")) {
        {
            std::ofstream(folder / "sparse.bin", std::ios::binary);
        }
        fs::resize_file(folder / "sparse.bin", 300000000);
    }
    if (name.starts_with("nest-")) {
        // A dialog configuration's root holds the nesting, so that a
        // reader of configurations gets past its root to the depth.
        std::string text = "<?xml version=\"1.0\"?>\n<driver>";
        for (std::size_t i = 0; i < kNesting; ++i)
            text += "<dialog name=\"d\">";
        for (std::size_t i = 0; i < kNesting; ++i)
            text += "</dialog>";
        text += "</driver>";
        std::ofstream(folder / "nested.xml", std::ios::binary) << text << "\n";
    }
    if (name == "fifo") ::mkfifo((folder / "fifo").c_str(), 0600);
}

// ---- the cases ----

struct TSyntax {
    std::u16string syntax;
    std::vector<std::u16string> words;
    // The words joined by blanks (a table's syntax may part them by ", ").
    std::u16string plain;
    std::vector<std::size_t> parameters; // indexes of the words that are parameters
};

std::vector<TSyntax> Syntaxes()
{
    std::vector<TSyntax> all;
    for (const auto& named : CreateNamedCommandSets()) {
        for (const TCommandRow& row : named.set->Table()) {
            TSyntax s{row.syntax, SplitSyntax(row.syntax), {}, {}};
            for (const std::u16string& word : s.words)
                s.plain += (s.plain.empty() ? u"" : u" ") + word;
            for (std::size_t i = 0; i < s.words.size(); ++i)
                if (!s.words[i].empty() && s.words[i][0] == u'$') s.parameters.push_back(i);
            all.push_back(std::move(s));
        }
    }
    return all;
}

struct TCase {
    std::size_t syntax;
    std::size_t parameter; // index into the syntax's parameters
    std::size_t value;
};

// Whether the value stands in the parameter: every value but an archive's
// item stands in every parameter.
bool Takes(const TSyntax& syntax, std::size_t parameter, const TValue& value)
{
    if (!value.archive) return true;
    const std::u16string& word = syntax.words[syntax.parameters[parameter]];
    return NamesAFile(syntax.plain, word) || (!value.prefix.empty() && NamesAnArchive(word));
}

std::vector<TCase> Cases(const std::vector<TSyntax>& syntaxes, const std::vector<TValue>& values)
{
    std::vector<TCase> cases;
    for (std::size_t s = 0; s < syntaxes.size(); ++s)
        for (std::size_t p = 0; p < syntaxes[s].parameters.size(); ++p)
            for (std::size_t v = 0; v < values.size(); ++v)
                if (Takes(syntaxes[s], p, values[v])) cases.push_back({s, p, v});
    return cases;
}

// A word as a script writes it: in double quotes when it holds a blank or a
// comma, or is empty.
std::u16string Typed(const std::u16string& word)
{
    if (!word.empty() && word.find_first_of(u" ,\"") == std::u16string::npos) return word;
    std::u16string quoted = u"\"";
    for (const char16_t c : word) {
        quoted += c;
        if (c == u'"') quoted += c;
    }
    return quoted + u"\"";
}

// The value of a parameter that holds no hostile value: 1, or a value that
// lets the command go on to the others where 1 would end it at once: a
// content type it knows, a driver it made, the archive type, open mode,
// kiv type, algorithm, pad and client archive that the mounts take, and for
// "str ... replace" a text of many "1" so that a hostile replacement is
// taken many times over.
std::u16string Default(const TSyntax& syntax, std::u16string_view parameter)
{
    if (parameter == u"$contentType") return u"\"bmp\"";
    if (parameter == u"$driverHandle") return u"(driver create)";
    if (parameter == u"$type" && syntax.plain.starts_with(u"al mount ")) return u"\"zip\"";
    if (parameter == u"$openMode" || (parameter == u"$mode" && syntax.plain.starts_with(u"fu ressource ")))
        return u"\"readWrite\"";
    if (parameter == u"$kivType") return u"\"KT_8BPP\"";
    if (parameter == u"$algorythm") return u"\"aes256\"";
    if (parameter == u"$padId") return u"0";
    if (parameter == u"$srcPrefix") return u"\"file\"";
    if (parameter == u"$src" && syntax.syntax.starts_with(u"str ") &&
        syntax.syntax.find(u" replace ") != std::u16string::npos)
        return u"\"" + std::u16string(64, u'1') + u"\"";
    return u"1";
}

// The case's command, the other parameters as Default gives them, and then probes that show
// where a name went: the container the command made, the pad's files. An
// archive's item: the command under "secure", then what its checked item
// held before and holds after, and reads through the prelude's mounts.
std::u16string Script(const TSyntax& syntax, const TCase& c, const TValue& value)
{
    std::u16string line;
    for (std::size_t i = 0; i < syntax.words.size(); ++i) {
        if (!line.empty()) line += u' ';
        if (syntax.words[i].starts_with(u'$')) {
            const bool prefix = value.archive && NamesAnArchive(syntax.words[i]);
            line += i != syntax.parameters[c.parameter] ? Default(syntax, syntax.words[i])
                    : prefix                            ? value.prefix
                                                        : value.argument;
        } else {
            line += Typed(syntax.words[i]);
        }
    }
    std::u16string script = value.before;
    const std::u16string readCheck = u"stream to byte string (fs file \"" + value.check + u"\" read)";
    if (value.archive) script += u"$simple $sweepOld = (" + readCheck + u")\n";
    // A driver is made only once the driver library is loaded.
    if (syntax.syntax.find(u"$driverHandle") != std::u16string::npos) script += u"driver dll reset\n";
    if (value.archive) {
        script += u"secure " + line + u"\n$simple $sweepFailed = $scmdRes\n$simple $sweepNow = \"\"\n" +
                  u"secure $sweepNow = " + readCheck +
                  u"\nprint \"sweep-failed\"\nprint $sweepFailed\nprint \"sweep-old\"\nprint $sweepOld\n" +
                  u"print \"sweep-now\"\nprint $sweepNow\nprint \"sweep-end\"\nsecure al list\n" + value.after;
        return script;
    }
    script += line + u"\n";
    // Each probe prints what it listed, never a result left over when it
    // failed (the command's own result, a text the command holds as data).
    if (std::string(value.name).starts_with("name-"))
        script += u"$simple $probe = $result\n$simple $listed = \"\"\n"
                  u"secure $listed = (stream container $probe list)\nprint $listed\n"
                  u"$simple $listed = \"\"\nsecure $listed = (pad fs dir)\nprint $listed\n";
    return script;
}

std::string Utf8(std::u16string_view text)
{
    return utf_text::Utf16ToUtf8(text);
}

// The script as UTF-16 with its byte-order mark, so that an unpaired
// surrogate reaches the engine as it is.
void WriteScript(const fs::path& file, const std::u16string& script)
{
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + 2 * script.size());
    for (const char16_t c : script) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    std::ofstream(file, std::ios::binary) << bytes;
}

// ---- running ----

struct TOptions {
    fs::path bin;
    fs::path work;
    int jobs = 4;
    long capMiB = 1024;
    long asMiB = 0;
    double stop = 3;
    double grace = 10;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::vector<std::string> values;
    std::vector<std::string> match;
};

struct TRunning {
    pid_t pid = -1;
    std::size_t index = 0;
    fs::path folder;
    std::chrono::steady_clock::time_point start;
    bool stopped = false;
    bool killed = false;
    long peakKiB = 0;
};

long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

std::string ReadWhole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

pid_t Start(const TOptions& options, const fs::path& folder)
{
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    if (::chdir(folder.c_str()) != 0) ::_exit(125);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (options.asMiB > 0) {
        const rlim_t bytes = static_cast<rlim_t>(options.asMiB) << 20;
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    const std::string program = (options.bin / "kestrun-run").string();
    ::execl(program.c_str(), program.c_str(), "script.ks", static_cast<char*>(nullptr));
    ::_exit(126);
}

// The line printed after the line `marker` in a case's output, without its
// trailing blank; nullopt when the marker is not there.
std::optional<std::string> Printed(const std::string& out, const std::string& marker)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        if (line != marker) continue;
        std::string value;
        std::getline(lines, value);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\r'))
            value.pop_back();
        return value;
    }
    return std::nullopt;
}

// What is wrong with an archive item's case: the command failed and the
// item it named lost what it held, the script did not come to its checks
// (the command ended it through "secure"), or a zip of the prelude is no zip
// after a run that ended with 0 (a save that failed read as a success).
std::string ArchiveFinding(const TRunning& run, int status, const std::string& out, const std::string& err,
                           const TValue& value)
{
    const auto failed = Printed(out, "sweep-failed");
    const auto old = Printed(out, "sweep-old");
    const auto now = Printed(out, "sweep-now");
    if (!failed || !old || !now || !Printed(out, "sweep-end")) {
        if (run.stopped) return {};
        std::string last = err;
        while (!last.empty() && last.back() == '\n')
            last.pop_back();
        if (const std::size_t end = last.rfind('\n'); end != std::string::npos) last.erase(0, end + 1);
        if (last.size() > 300) last = last.substr(0, 300) + "...";
        return "the script ended before its checks: " + last;
    }
    if (*failed == "1" && *old != *now)
        return "the command failed and " + Utf8(value.check) + " lost what it held (" +
               (now->empty() ? std::string("it cannot be read") : "it holds " + now->substr(0, 64)) + ")";
    // The zips of the preludes that are host files, saved at the end of a
    // run that said it succeeded: each must be a zip (its end record within
    // the last 65,557 bytes).
    if (status == 0 && !run.stopped) {
        for (const char* zip : {"arc.zip", "u.zip"}) {
            if (!fs::exists(run.folder / zip)) continue;
            const std::string bytes = ReadWhole(run.folder / zip);
            const std::size_t from = bytes.size() > 65557 ? bytes.size() - 65557 : 0;
            if (bytes.find(std::string("PK\x05\x06", 4), from) == std::string::npos)
                return std::string("the run ended with 0 and ") + zip + " is no zip (" + std::to_string(bytes.size()) +
                       " bytes)";
        }
    }
    return {};
}

// What is wrong with a run that ended: empty when nothing is.
std::string Finding(const TOptions& options, const TRunning& run, int status, const TValue& value)
{
    const std::string err = ReadWhole(run.folder / "err.txt");
    const std::string out = ReadWhole(run.folder / "out.txt");
    for (const char* report :
         {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "ThreadSanitizer", "runtime error:"})
        if (err.find(report) != std::string::npos) return std::string("sanitizer report: ") + report;
    if (run.killed && run.peakKiB >= options.capMiB * 1024)
        return "memory reached the cap of " + std::to_string(options.capMiB) + " MiB (killed)";
    if (run.killed) return "the stop was not taken within " + std::to_string(options.grace) + " s (killed)";
    // kestrun-run ends of the stop's own signal when it came before the
    // script started (while it read a script of megabytes).
    if (WIFSIGNALED(status) && !(run.stopped && WTERMSIG(status) == SIGTERM))
        return "crashed with signal " + std::to_string(WTERMSIG(status));
    if (err.find("EOutOfMemory") != std::string::npos || err.find("bad_alloc") != std::string::npos)
        return "memory reached the address-space cap (EOutOfMemory)";
    if (run.peakKiB >= options.capMiB * 1024)
        return "memory reached the cap: peak " + std::to_string(run.peakKiB / 1024) + " MiB";
    // A name's NUL or U+4E2D that a field cut or changed: a file "sw" (cut
    // at the NUL) in the run's folder, or "sw?eep" (the code page's "?") or
    // "sw-eep" (the low byte of U+4E2D) among its files or in what the
    // probes printed (the pad's files, a container's items), or a name
    // member "sw" there (a value's text writes it <//sw\>).
    std::vector<std::string> places{out};
    for (const auto& entry : fs::directory_iterator(run.folder)) {
        const std::string name = entry.path().filename().string();
        if (name == "sw") return "a name reached a file under another name: sw";
        places.push_back(name);
    }
    for (const std::string& place : places) {
        for (const char* changed : {"sw?eep", "sw-eep", "<//sw\\>"})
            if (place.find(changed) != std::string::npos)
                return std::string("a name reached a place under another name: ") + changed;
    }
    if (value.archive) return ArchiveFinding(run, status, out, err, value);
    return {};
}

bool Selected(const TOptions& options, std::size_t index, const TSyntax& syntax, const TValue& value)
{
    if (!options.ranges.empty()) {
        bool in = false;
        for (const auto& [first, last] : options.ranges)
            in = in || (index >= first && index <= last);
        if (!in) return false;
    }
    if (!options.values.empty()) {
        bool in = false;
        for (const std::string& name : options.values)
            in = in || name == value.name || (name == "archives" && value.archive);
        if (!in) return false;
    }
    bool matches = options.match.empty();
    for (const std::string& text : options.match)
        matches = matches || Utf8(syntax.syntax).find(text) != std::string::npos;
    return matches;
}

int RunCases(const TOptions& options)
{
    const std::vector<TSyntax> syntaxes = Syntaxes();
    const std::vector<TValue> values = Values();
    const std::vector<TCase> cases = Cases(syntaxes, values);
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (Selected(options, i, syntaxes[cases[i].syntax], values[cases[i].value])) todo.push_back(i);
    std::cout << todo.size() << " cases of " << cases.size() << "; cap " << options.capMiB << " MiB, stop after "
              << options.stop << " s" << std::endl;

    std::vector<TRunning> running;
    std::size_t next = 0, findings = 0, done = 0;
    using clock = std::chrono::steady_clock;
    while (next < todo.size() || !running.empty()) {
        while (next < todo.size() && static_cast<int>(running.size()) < options.jobs) {
            const std::size_t index = todo[next++];
            const TCase& c = cases[index];
            TRunning run;
            run.index = index;
            run.folder = options.work / ("case-" + std::to_string(index));
            fs::remove_all(run.folder);
            fs::create_directories(run.folder);
            WriteScript(run.folder / "script.ks", Script(syntaxes[c.syntax], c, values[c.value]));
            MakeFiles(run.folder, values[c.value]);
            run.start = clock::now();
            run.pid = Start(options, run.folder);
            running.push_back(run);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (auto it = running.begin(); it != running.end();) {
            TRunning& run = *it;
            int status = 0;
            rusage usage{};
            const pid_t ended = ::wait4(run.pid, &status, WNOHANG, &usage);
            if (ended == 0) {
                const double seconds = std::chrono::duration<double>(clock::now() - run.start).count();
                run.peakKiB = std::max(run.peakKiB, ResidentKiB(run.pid));
                if (run.peakKiB >= options.capMiB * 1024 || seconds > options.stop + options.grace) {
                    ::kill(-run.pid, SIGKILL);
                    run.killed = true;
                } else if (!run.stopped && seconds > options.stop) {
                    ::kill(run.pid, SIGTERM);
                    run.stopped = true;
                }
                ++it;
                continue;
            }
            ::kill(-run.pid, SIGKILL); // whatever the run started
            run.peakKiB = std::max(run.peakKiB, static_cast<long>(usage.ru_maxrss));
            const TCase& c = cases[run.index];
            const std::string finding = Finding(options, run, status, values[c.value]);
            if (!finding.empty()) {
                ++findings;
                std::cout << "FINDING case " << run.index << ": " << Utf8(syntaxes[c.syntax].syntax) << " | "
                          << Utf8(syntaxes[c.syntax].words[syntaxes[c.syntax].parameters[c.parameter]]) << " = "
                          << values[c.value].name << "\n  " << finding << "\n  replay: (cd '" << run.folder.string()
                          << "' && "
                          << (options.asMiB > 0 ? "ulimit -v " + std::to_string(options.asMiB * 1024) + " && " : "")
                          << "timeout -s TERM " << options.stop << " '" << (options.bin / "kestrun-run").string()
                          << "' script.ks)" << std::endl;
            } else {
                fs::remove_all(run.folder);
            }
            ++done;
            it = running.erase(it);
        }
    }
    std::cout << done << " cases run, " << findings << " findings" << std::endl;
    return findings == 0 ? 0 : 1;
}

int Usage()
{
    std::cerr << "usage: kestrun_sweep --list | --script N | --run [--bin DIR] [--work DIR] [--jobs N] [--cap MIB]\n"
                 "       [--as MIB] [--stop S] [--grace S] [--cases A-B,...] [--values V,...] [--match TEXT]\n";
    return 2;
}

fs::path OwnFolder()
{
    return fs::read_symlink("/proc/self/exe").parent_path();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    const std::string mode = argv[1];
    const char* tmp = std::getenv("TMPDIR");
    TOptions options;
    options.bin = OwnFolder();
    options.work = fs::path(tmp && *tmp ? tmp : "/tmp") / "kestrun_sweep";
    if (mode == "--list" || mode == "--script") {
        const std::vector<TSyntax> syntaxes = Syntaxes();
        const std::vector<TValue> values = Values();
        const std::vector<TCase> cases = Cases(syntaxes, values);
        if (mode == "--script") {
            if (argc < 3) return Usage();
            const std::size_t index = std::stoul(argv[2]);
            if (index >= cases.size()) return Usage();
            const TCase& c = cases[index];
            std::cout << Utf8(Script(syntaxes[c.syntax], c, values[c.value]));
            return 0;
        }
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const TCase& c = cases[i];
            std::cout << i << '\t' << Utf8(syntaxes[c.syntax].syntax) << '\t'
                      << Utf8(syntaxes[c.syntax].words[syntaxes[c.syntax].parameters[c.parameter]]) << '\t'
                      << values[c.value].name << '\n';
        }
        return 0;
    }
    if (mode != "--run") return Usage();
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--bin") options.bin = value;
        else if (option == "--work") options.work = value;
        else if (option == "--jobs") options.jobs = std::max(1, std::stoi(value));
        else if (option == "--cap") options.capMiB = std::stol(value);
        else if (option == "--as") options.asMiB = std::stol(value);
        else if (option == "--stop") options.stop = std::stod(value);
        else if (option == "--grace") options.grace = std::stod(value);
        else if (option == "--match") options.match.push_back(value);
        else if (option == "--values") {
            std::istringstream parts(value);
            for (std::string part; std::getline(parts, part, ',');)
                options.values.push_back(part);
        } else if (option == "--cases") {
            std::istringstream parts(value);
            for (std::string part; std::getline(parts, part, ',');) {
                const std::size_t dash = part.find('-');
                const std::size_t first = std::stoul(part.substr(0, dash));
                const std::size_t last = dash == std::string::npos ? first : std::stoul(part.substr(dash + 1));
                options.ranges.emplace_back(first, last);
            }
        } else {
            return Usage();
        }
    }
    if ((argc - 2) % 2 != 0) return Usage();
    return RunCases(options);
}
