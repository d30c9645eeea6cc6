// commands_md: writes docs/commands.md, the command reference, from the
// command tables of the library's command sets: every set in the order the
// engine registers them, every syntax in its table's order, with its help
// text.
//
//   commands_md                 the reference on standard output
//   commands_md --check FILE    exit 1 when FILE is not what the tables give,
//                               naming the first line that differs and how to
//                               write it anew

#include "interpreter/CommandTable.h"
#include "interpreter/CommandTokenizer.h"
#include "library/CommandSets.h"

#include "UtfText.h"

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kestrun;

// Both helpers that turn table text into output, TypedSyntax and Plain, go through this
// conversion. The tables hold UTF-16 and the reference is built as UTF-8 bytes, so everything
// after this point (searching, comparing, printing) works on plain std::string.
std::string Utf8(std::u16string_view text)
{
    return utf_text::Utf16ToUtf8(text);
}

// The syntax as it is typed: its words joined by blanks; a word that holds a
// blank or a comma stands in double quotes.
std::string TypedSyntax(const char16_t* syntax)
{
    // The result has two uses that must stay in step: Reference prints it as the row's syntax and
    // also compares it with the syntax of each note. A change to the joining or quoting here
    // therefore changes the printed file and can part a note from its row.
    std::string typed;
    for (const std::u16string& word : SplitSyntax(syntax)) {
        // The blank goes in front of every word but the first. Testing the text built so far is
        // enough, because even an empty first word leaves two quote characters behind and so
        // counts as something written.
        if (!typed.empty()) typed += ' ';
        // An empty word is quoted too, otherwise it would vanish and leave only two blanks in a
        // row. The words x, an empty one and a,b come out as x "" "a,b", while fs and dir come out
        // bare as fs dir.
        const bool quote = word.empty() || word.find_first_of(u" ,") != std::u16string::npos;
        typed += quote ? "\"" + Utf8(word) + "\"" : Utf8(word);
    }
    return typed;
}

// A text for Markdown outside code: characters that would start markup are
// escaped.
std::string Plain(std::u16string_view text)
{
    // The loop runs over UTF-8 bytes, not characters. That is sound because the characters it
    // escapes are all ASCII, and each byte of a multi-byte UTF-8 character is 0x80 or above, so a
    // backslash can't land inside such a character. Line breaks pass through unchanged.
    std::string out;
    for (const char c : Utf8(text)) {
        // The backslash is in the list itself: a help text holding \* must become \\\* so that
        // both characters show, since a lone backslash before punctuation would be taken as an
        // escape and disappear. In the same way a_b becomes a\_b, which keeps a pair of
        // underscores from turning into emphasis.
        if (c == '\\' || c == '`' || c == '*' || c == '_' || c == '<' || c == '>' || c == '[' || c == ']' || c == '|' ||
            c == '#')
            out += '\\';
        out += c;
    }
    return out;
}

// A code span that holds the text whatever backticks it contains.
std::string Code(const std::string& text)
{
    // Inside a code span Markdown takes backslashes literally, so the escaping that Plain does
    // would show up in the text. The fence is made long enough instead, and the text itself goes
    // in unchanged.
    std::string fence = "`";
    // The fence grows until the text holds no run of backticks that long, so it ends one longer
    // than the longest run. For a``b the searches for one and for two backticks succeed and the
    // one for three fails, which gives a fence of three. The loop ends at the latest when the
    // fence is longer than the text.
    while (text.find(fence) != std::string::npos)
        fence += '`';
    // A backtick at either edge would join the fence and change its length. Markdown strips one
    // blank from each side of a span only when both sides have one, so both are padded even if
    // just one edge needs it: `x becomes a fence of two, a blank, `x, a blank and the fence again.
    const bool pad = text.starts_with('`') || text.ends_with('`');
    return fence + (pad ? " " : "") + text + (pad ? " " : "") + fence;
}

// What a reader must know of a command that its help text, the system's
// own, does not say: printed below the row of its syntax (written as this
// file shows it). A note whose syntax no table holds stops the program, so
// that a changed row cannot lose its note.
struct TNote {
    // Compared byte for byte with what TypedSyntax gives for a row, so the words stand here with
    // single blanks, the same letter case, and double quotes around a word that holds a blank or a
    // comma. Any departure counts as a different syntax and makes Reference throw.
    const char* syntax;
    // Ready Markdown, written out without passing through Plain: backticks make code spans here,
    // and characters such as brackets that are meant literally carry their own backslash. Each
    // line after the first starts with two blanks so that it stays inside the list item of its
    // row; Reference supplies those blanks for the first line only.
    const char* text;
};

// clang-format off
const TNote kNotes[] = {
    {"al list",
     "One line per mount, in the order of mounting: its prefix and the number of its items\n"
     "  (`b: 2 Items`; a zip mount counts its written items too). The first line, `file: 24 Items`,\n"
     "  is the file system, mounted as `file` at the start: it counts the entries of the working\n"
     "  folder (the folder the host runs in), `.` and `..` among them and nothing below them, as\n"
     "  they were when that folder was last read: at its first listing, `fs reload` or `fs dir $path`.\n"
     "  A zip mount that cannot be read (its file or item is no zip any more: other bytes or an\n"
     "  image were written over it) does not end the listing: its line says why, `i: cannot be\n"
     "  read: Not a zip archive`, in every context, until it is unmounted."},
    {"fs dir",
     "One line per item of every mount, the index running on across them: `  9          9b F\n"
     "  b://new.txt`. A zip mount that cannot be read (its file or item is no zip any more) does\n"
     "  not end the listing: it gets the one line `i:// cannot be read: Not a zip archive` in\n"
     "  place of its items."},
    {"al mount $type $prefix $srcFileName $openMode",
     "`$type` is `zip`, the one archive type this command mounts, in lower case (any other ends\n"
     "  the script with `type unknown: ...`; pads, overlays and encrypted archives have the mount\n"
     "  commands below). `$openMode` is `read`, `readWrite`, `create` or `write`, in that letter\n"
     "  case (any other ends the script with `openMode unknown: ...`):\n"
     "  `read` mounts a zip whose items are read, and writing one ends the script with\n"
     "  `EWriteError: Stream write error`; `readWrite` a zip whose items are also written and\n"
     "  added; `create` a new, empty zip: a file that exists stays as it is until the first save\n"
     "  puts the new zip in its place, and one that does not is made an empty zip at once.\n"
     "  `write` opens the file for writing only, from which no zip is read: on a zip the mount\n"
     "  ends the script with `EReadError: Stream read error`, also where another mount holds the\n"
     "  zip (which goes on as it was), and on a file that is not a zip with\n"
     "  `EArchiveException: Not a zip archive`, as `read` and `readWrite` do there; an empty file is\n"
     "  taken as an empty zip in every mode. A file that does not exist is mounted only with\n"
     "  `create`; the others end the script with `EFOpenError`. An item of a mounted zip\n"
     "  (`o://inner.zip`) mounts by the same rules. Every mount of one zip file or item and the ps\n"
     "  writer on it share what they hold, each mount keeping its own mode (see the README on zips).\n"
     "  A prefix already mounted is not refused: the second mount is added under the same prefix,\n"
     "  `al list` shows both, and the prefix leads to the first one (its items are read and\n"
     "  written) until `al unmount` takes that one away; the next `al unmount` takes the second."},
    {"al mount compiler overlay $prefix $srcPrefix",
     "The overlay's items are only read: every writing opening of one (`fs file ... write`, `append`,\n"
     "  a copy onto it, `ps writer create`, a zip mount in a mode other than `read`, `fu ressource ...\n"
     "  open` for writing) ends the script with `EArchiveException: TJxUiCompilerArchive: create is\n"
     "  not supported!` (the mode's name), before anything opens the client's item, as the image\n"
     "  overlays refuse theirs: a write there would reach nothing."},
    {"al mount crypted archive $algorythm $prefix $srcPrefix $keyString",
     "A zip made anew on an item of the file system's mount (`al mount \"zip\" \"a\" \"s://h.enc\"\n"
     "  \"create\"`, `ps writer create \"s://h.enc\"`) leaves the file as it is until the first save; each\n"
     "  save writes the whole encrypted file beside it and renames it into place, so a kill, a full disk\n"
     "  or a file size limit leaves the old file or the new one, and a failed save fails the command\n"
     "  that wrote. An item sealed with a phrase (`s://w.zip:phrase`) takes every save too: each one\n"
     "  seals it anew. Over a zip mount, such a zip not yet saved whose item changed under it (another\n"
     "  program's change of the host zip, the library's copy over it) refuses its save as a host zip\n"
     "  does (`The zip file \"s://in.zip\" changed since it was mounted or last saved: ...`), and the\n"
     "  item keeps the change (see the README on encrypted mounts)."},
    {"driver create",
     "Every command of this set but `driver dll reset` and `compiler log commands` works on the\n"
     "  dialog driver library (`libjxUiDriver.so`, beside `libkestrun.so`) that `driver dll reset`\n"
     "  loads into the script context, and no context has it before: there `driver create` ends the\n"
     "  script with `Exception: no jxUiDriver is loaded in this script context: run \"driver dll\n"
     "  reset\" first`. So a script runs `driver dll reset` in each script context that uses the\n"
     "  driver, then `$d = driver create` (with `$simple $d` before it)."},
    {"fu ressource $name close",
     "A package's archives (`fu ressource ... mount`, `... update ... mount`) are not freed while a\n"
     "  mount works on them (an encrypted archive, an overlay, a zip mounted on one of their items):\n"
     "  `close`, a new `open` under the name, `unmount`, `update ... unmount` and a new `update ...\n"
     "  mount` end the script with `EArchiveManagerException: The ressource r is used by the archive\n"
     "  with prefix: s and can not be closed` (`... unmounted`; `The update archive of the ressource\n"
     "  r ...` for an update's archive), changing nothing, until that mount is unmounted."},
    {"fs folder $folder exists",
     "No command makes a folder: a file is written only into a folder that exists, and a write into\n"
     "  a missing one ends the script with `EFCreateError: Cannot create file \"./out/a.txt\". No such\n"
     "  file or directory` (`fs file ... write`, `fs create test file`, `ps writer create`, `al mount\n"
     "  ... \"create\"`, ...). A script that needs a folder writes into `$tempFolder` (kestrun-run makes\n"
     "  it) or starts a program that makes one: `start \"mkdir\" \"-p out/sub\" \".\" \"BLOCKING\"`."},
    {"fs file $file read line $id",
     "Lines count from 1: `read line 1` gives the first line. `read line 0` (or a negative `$id`)\n"
     "  gives the empty text and answers 0; a line past the last logs `could not read line 5` and\n"
     "  answers 1. A line ends at CR, LF or CR LF."},
    {"fs file $file exists",
     "Gives -1 when the file or item exists, 0 when it does not. Through a mount whose file\n"
     "  another program has made no zip (`start \"cp\" ...` over it) or deleted, the answer is 0\n"
     "  for every name, with no failure, while a read of an item fails (`EArchiveException: Not a\n"
     "  zip archive`; `EFOpenError: Cannot open file \"NAME\". No such file or directory`)."},
    {"pad set time $date $time",
     "`$date` is a date and `$time` a time, written as [language.md](language.md) says: the date\n"
     "  takes its day of the week too, `year.month.day.dayOfWeek`, which the form in the help leaves\n"
     "  out (`pad set time 2024.05.17 13:05:09` ends the script with `EParseVariableException`).\n"
     "  The pad counts the day of the week from 0 (Sunday) to 6 (Saturday), as `pad get date` gives\n"
     "  it, and refuses 7 (`current date` counts from 1): `pad set time 2024.05.17.5 13:05:09` sets\n"
     "  Friday, 17 May 2024, 13:05:09. The same holds with `$AdminKey`."},
    {"pad signature taking start $filename",
     "The file is opened anew and stays empty: the pad object writes nothing into it, also\n"
     "  while the pad sends pen data. The simulated pad sends pen data only when a script or a test\n"
     "  makes it: `pad touch 5 driver 2 filter 1 simulator command send $duration $type $posX $posY\n"
     "  $posZ` plays a touch as pen packets on endpoint 0, one every 10 ms (tests call\n"
     "  `qelsim_pen_start` of `platform/qelpadcom/qelsim.h`), which `pad set data receiving enabled\n"
     "  0 \"true\"` lets in for the data checker and the bio-data dumper. A host file is empty from\n"
     "  the start on; an item of a mounted zip (`z://sig.bin`) keeps its old content until `pad\n"
     "  signature taking stop` or the next start writes it back, empty."},
    {"pad display $componentId screen $screenId save $fileName",
     "Writes no host file: the pad saves the screen into a file of its own file system, named\n"
     "  `$fileName`, which `pad fs dir` lists and `pad fs read file $src` reads. A name longer than\n"
     "  20 bytes or holding a character above U+00FF is refused, as the `pad fs` commands refuse it:\n"
     "  the command logs `refused: the pad file name \"中a.bin\" holds \"中\", a character above\n"
     "  U+00FF` and answers 1, and nothing goes to the pad. The simulated pad has screen 0 alone,\n"
     "  800 x 480 pixels, and writes them at 1 bit per pixel, each row starting on a byte, the\n"
     "  leftmost pixel in bit 7: 48,000 bytes for the whole screen. The longer form saves the\n"
     "  rectangle `$posX $posY $width $height` (a width or height of 0: the whole screen); a\n"
     "  rectangle that leaves the screen ends the script with\n"
     "  `Exception: [DisplayScreenSave] some error occured: [0x03]CPR_INVALID_VALUE`."},
    {"pad hid stream $streamId create from file $filename $flags",
     "`$flags` says what the host does with the file: letters joined by `|` (blanks and letter case\n"
     "  aside). `W`: the host writes the file to the pad, which reads it (opened for reading; a\n"
     "  missing file fails; the same as the shorter form without `$flags`). `R`: the host reads into\n"
     "  the file what the pad writes (opened for writing in place, made when missing). `R|W`: both\n"
     "  (opened for reading and writing, made when missing). `C`: as `R`, the file made anew, empty;\n"
     "  `C|W` lets the pad read it too. Any other part, an empty one too (`$flags` \"\" or blanks\n"
     "  alone, `R|`), ends the script with `EArgumentException: wrong hidStreamFlags: \"R|X\": each\n"
     "  flag is C, R or W, joined by \"|\"` before the file is opened: for `W` a script writes `W`\n"
     "  or leaves `$flags` out.\n"
     "  The pad reads and writes the stream while `pad hid stream manager start` runs the host's\n"
     "  worker, and only when a command of the pad names it as `hid://N`: `pad configuration save\n"
     "  \"hid://N\"` makes the pad write its configuration into stream N, `pad configuration read\n"
     "  \"hid://N\"` read it from there. The simulated pad sends no HID data of its own (tests make\n"
     "  it with `qelsim_hid_stream_send` and `qelsim_hid_stream_request`). What the pad wrote\n"
     "  reaches the file at `pad hid stream N close`.\n"
     "  An item of a zip mount, of an encrypted mount or of a pad mount is opened as a host file\n"
     "  is: with `R` (and `R|W`) it keeps its bytes, the pad's writes go over them from the start\n"
     "  and the rest stays, and a stream closed with nothing written leaves the item as it was;\n"
     "  `C` makes it empty. An encrypted mount opens no item to be read and written: `R|W` on an\n"
     "  encrypted item that is there fails with `TCryptedArchive.CreateCryptoStream: readWrite is\n"
     "  not supported!` and leaves it as it was (a missing one is made, as with `C|W`). Zips\n"
     "  mounted on the item read it again once the close wrote it."},
    {"ps writer add file $fileName",
     "The entry takes the name the zip's one look-up gives it: a name that finds an entry (the\n"
     "  last of exactly that name, else the last whose name matches it when letter case is\n"
     "  ignored, `\\` counts as `/` and a drive, the `/` in front and `.` parts are left out)\n"
     "  replaces that entry under its own name; a name that finds none makes an entry of its\n"
     "  plain form, with `/` for `\\`, without a drive (`C:`), the `/` in front and `.` parts: so\n"
     "  `ps writer add file \"/abs/dir/a.txt\"` stores the entry `abs/dir/a.txt`, and\n"
     "  `./sub/a.txt` and `sub/./a.txt` the entry `sub/a.txt`, as zip does. A name with a `..`\n"
     "  part, or longer than the 65,535 bytes a zip's name takes, is refused by the add, and\n"
     "  nothing written before is lost. `ps writer replace $src $dst` gives an entry a name of\n"
     "  its own: `$src` is the entry's name and `$dst` the file it takes, so\n"
     "  `ps writer replace \"a.txt\" \"/abs/dir/a.txt\"` stores that file as the entry `a.txt`."},
    {"start $programm $parameters $folder $options",
     "`$parameters` is split at blanks into the program's arguments, with no quoting: `\"a 'b c'\"`\n"
     "  gives the three arguments `a`, `'b` and `c'`; a program that needs an argument holding a\n"
     "  blank is started through a script file of its own. With `BLOCKING` the command waits for\n"
     "  the program's end and answers 0 whatever its exit status (only a program that cannot be\n"
     "  started answers 1); a script that needs the status has the program write it into a file."},
    {"stream from number $bytes $number",
     "What it gives: `$number` in `$bytes` bytes, lowest byte first (bytes past the fourth are 0):\n"
     "  `stream from number 2 12` gives the bytes 0C 00."},
    {"stream to dec $stream",
     "What it gives: the stream's first four bytes (or fewer), lowest byte first, as an unsigned\n"
     "  decimal number: \\[0B\\] gives 11, \\[0B 01\\] gives 267, an empty stream 0."},
    {"stream to hex $stream",
     "What it gives: the number `stream to dec` reads, in hexadecimal after `$`, with leading zeros\n"
     "  up to one digit per byte read: \\[0B\\] gives `$B`, \\[0B 00\\] gives `$0B`, \\[0B 01\\] gives\n"
     "  `$10B`."},
    {"$number to hex",
     "What it gives: the number's 32 bits in eight hexadecimal digits after `$`: `16 to hex` gives\n"
     "  `$00000010`, `-1 to hex` gives `$FFFFFFFF`."},
    {"kiv handler $handler image load from file $filename",
     "`$filename` names a host file (a `\\` counts as `/`), read by the image library itself: a name\n"
     "  of a mount (`o://a.png`, `z://a.png`) is no host file, and the command fails with\n"
     "  `kiv_handler_image_load_from_file failed: 268435459 (could not open file: o://a.png)`. An image\n"
     "  in a zip is read with `kiv handler $handler image load from buffer \"png\" (fs file\n"
     "  \"z://a.png\" read)`; `save to file` likewise writes host files only, and `save to buffer`\n"
     "  gives a stream that `fs file ... write` puts into a zip."},
    {"kiv handler image $image raw type set $raw_type",
     "`$raw_type` is the pad image type the image is meant to be stored in; every pixel is\n"
     "  reduced to it, in place, whenever the image's size is read or the image is shown, saved\n"
     "  or drawn from. A reduction is for good: pixels reduced under type 32 stay so when the\n"
     "  type is set to 64 afterwards, and only pixels written later keep all their bits. The types:\n"
     "  0 (1 bit, black and white), 4 (2-bit grey), 8 (3-bit grey), 16 (8-bit grey),\n"
     "  17 (8 bits of alpha alone), 32 (16-bit colour, BGR565), 48 (24 bits, which has no\n"
     "  reduction: those steps then fail with `invalid destination_format: 48`) and 64 (32-bit\n"
     "  RGBA, the default, which changes nothing). `raw type get` names them `IT_1bpp`,\n"
     "  `IT_2bpp`, `IT_3bpp`, `IT_8bpp`, `IT_8bpp_alpha`, `IT_16bpp_bgr565`, `IT_24bpp` and\n"
     "  `IT_32bpp_rgba8888`. Any other value (1 and 2 among them) is taken as it is and reads\n"
     "  back as `UNKNOWN`, and those steps then fail with `invalid destination_format: 255`."},
};
// clang-format on

std::string Reference()
{
    // The order of this vector is the order of the sections in the output; nothing here sorts it.
    // Moving a set or a row therefore changes the reference and makes an older file fail the
    // check.
    const std::vector<TNamedCommandSet> sets = CreateNamedCommandSets();
    // The introduction names the total ahead of the first section, so the rows are counted in a
    // pass of their own before anything is written. Two sets with 3 and 5 rows give 8 syntaxes in
    // 2 sets.
    std::size_t total = 0;
    for (const auto& named : sets)
        total += named.set->Table().size();

    // The whole reference is collected in memory before it is returned. An exception thrown for an
    // unmatched note at the end thus leaves nothing half printed on standard output, and the check
    // gets one string to compare.
    std::ostringstream out;
    // This introduction is part of what the check compares, so an edit to its wording, even to a
    // line break, makes the written file stale just as a changed table row does. It is Markdown as
    // it stands and does not go through Plain.
    out << "# Commands\n"
           "\n"
           "Every command of the script engine: "
        << total << " syntaxes in " << sets.size()
        << " sets, each set in the order the engine registers it and each syntax "
           "in\n"
           "its set's order. This file is written by `docs/commands_md.cpp` from "
           "the command tables;\n"
           "a test fails when it is stale (the test names the command that "
           "writes it anew).\n"
           "\n"
           "## How a command is written\n"
           "\n"
           "A syntax is a row of words. A plain word is a keyword, typed as it "
           "stands (`pad get version`).\n"
           "A word that starts with `$` is a parameter: there the command takes "
           "a value, written as\n"
           "\n"
           "- a number: `12`, `-1`, `0x1F`;\n"
           "- `$name`: the value of the variable `name` (`$result` holds the "
           "last command's result,\n"
           "  `$cmdRes` its result code, and members and elements are reached as "
           "`$s.Width` and `$a[0]`);\n"
           "- a quoted text: `\"hello world\"` (it runs to the next double "
           "quote, but a `;` splits the\n"
           "  line first, also inside the quotes);\n"
           "- a command in parentheses, whose result is the value:\n"
           "  `(stream from byte string \"0102\")`.\n"
           "\n"
           "A word that is a value where a keyword could stand (a number, "
           "`$name`, a quoted text) always\n"
           "goes to the parameter, so a text argument stands in double quotes. "
           "Commands on one line are\n"
           "separated by `;`. At any point of a command, `ls` lists the words "
           "that can follow, `?` or\n"
           "`help` shows the help there and `pt` the tree below it (in the tree, "
           "`v` is a parameter slot\n"
           "and `_` the command that runs when nothing more follows). The rules "
           "of the script language\n"
           "(blocks, parameters, numbers, texts, variables, results, contexts) "
           "are in [language.md](language.md).\n"
           "\n"
           "In the pad commands, `$componentId` is the component's position in the pad's list of\n"
           "components, counted from 0, as `pad get component types` lists them; it is not the type\n"
           "number that the list shows as `Id`. The simulated pad lists 0 kernel (Id 9),\n"
           "1 communication (1), 2 configuration handler (3), 3 file system (7), 4 display (5),\n"
           "5 touch (14), 6 signpad (11), 7 GUI (8), 8 command container (16), 9 RTC (17),\n"
           "10 security (20), 11 tiled graphics element handler (23), 12 RAM (18), 13 CPU (4) and\n"
           "14 component container (2): its display is `pad display 4 ...` (`pad display 4 screen 0\n"
           "dimensions get`), while `pad display 5 ...` talks to the touch component, whose answer is\n"
           "no display's: `pad display 5 screen 0 dimensions get` raises an exception, which ends the\n"
           "script (`[DisplayScreenDimensionsGet] not enough bytes received: 8 should be: 14`); a\n"
           "failure would only set `cmdRes` (see [language.md](language.md)).\n";

    // One flag per entry of kNotes, at the same index. A flag is raised when a row with the note's
    // syntax is printed, and those still down after the last set mark notes that belong to no row.
    std::vector<bool> used(std::size(kNotes), false);

    for (const auto& named : sets) {
        // The heading's count and the rows below it come from this one table, so the number in
        // parentheses agrees with the lines that follow. A set with an empty table still gets its
        // heading, with a count of 0.
        const TCommandTable table = named.set->Table();
        out << "\n## " << named.name << " (" << table.size() << ")\n\n";
        for (const TCommandRow& row : table) {
            // The syntax goes into a code span, so its dollar signs, quotes and underscores need
            // no escaping. The leading dash and blank set the item's indent at two columns, which
            // the notes below have to match.
            out << "- " << Code(TypedSyntax(row.syntax));
            // A row may have a null help pointer. It is turned into an empty text here, because
            // building a string from a null pointer is undefined; a row with null help and one
            // with empty help then print alike, without the colon.
            const std::u16string help = row.help ? row.help : u"";
            if (!help.empty()) out << ": " << Plain(help);
            // Added after the help text and independent of it, so that a row without help still
            // tells that it takes the rest of the line.
            if (row.takesText) out << " (The rest of the line is its text.)";
            out << "\n";
            // The search does not stop at the first match. Two notes with the same syntax are both
            // printed, in the order of kNotes, and a syntax found in several rows gets its note
            // below each of them.
            for (std::size_t i = 0; i < std::size(kNotes); ++i) {
                if (TypedSyntax(row.syntax) != kNotes[i].syntax) continue;
                // The blank line in front and the two-blank indent make the note a paragraph of
                // the list item above it. Without the indent Markdown would end the list there and
                // set the note as text of its own; the blank line after it parts it from the next
                // row.
                out << "\n  " << kNotes[i].text << "\n\n";
                used[i] = true;
            }
        }
    }
    // This can only be judged once every set has been printed, since a note's row may stand in the
    // last one. The first unmatched note in the order of kNotes is reported; others show up on
    // later runs, once that one is settled.
    for (std::size_t i = 0; i < std::size(kNotes); ++i) {
        if (!used[i])
            throw std::runtime_error("no command table holds the syntax of the note \"" +
                                     std::string(kNotes[i].syntax) + "\"");
    }
    return out.str();
}

// Where the file first departs from the reference: the line's number, the
// file's line and the tables' line, so that a row out of place or a changed
// help text shows in the test's output.
std::string FirstDifference(const std::string& file, const std::string& reference)
{
    // Both texts are read line by line in step, and the first round in which they disagree is
    // reported. The caller passes only texts that are known to differ; for equal ones the answer
    // would wrongly speak of the last line end.
    std::istringstream fileLines(file);
    std::istringstream referenceLines(reference);
    std::string have;
    std::string want;
    // Lines count from 1, as editors count them. The loop has no end condition of its own: both
    // texts are finite, so a round comes in which at least one has no line left, and that round
    // returns.
    for (std::size_t number = 1;; ++number) {
        // Both lines are fetched before anything is decided, so that neither text gets ahead of
        // the other. The cast is needed because a stream converts to bool only explicitly.
        const bool hasLine = static_cast<bool>(std::getline(fileLines, have));
        const bool wantsLine = static_cast<bool>(std::getline(referenceLines, want));
        // Reaching the end of both at once means that all lines were equal. As getline drops the
        // line break and gives the same lines for a text with or without a final one, that break
        // is the only difference left: "x" against "x" with a line break ends here.
        if (!hasLine && !wantsLine) return "they differ in the line end of the last line\n";
        if (hasLine && wantsLine && have == want) continue;
        return "the first line that differs is line " + std::to_string(number) +
               ":\n    file:   " + (hasLine ? have : "(end of file)") +
               "\n    tables: " + (wantsLine ? want : "(end)") + "\n";
    }
}

// Gives the path of the running program for the hint that main prints, so that the command can be
// copied and run from any folder. It reads the link Linux keeps for each process under /proc,
// which does not depend on how the program was called, as argv[0] does.
std::string ProgramPath()
{
    std::string path(4096, '\0');
    // readlink writes no terminating zero and reports the length only through its return value, so
    // that count is the sole way to know where the path ends.
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    // A negative count means the link could not be read, for example where /proc is not mounted.
    // The bare program name still makes a readable hint, and the check's result does not depend on
    // it.
    if (n <= 0) return "commands_md";
    // Cuts off the zero bytes the buffer was filled with; otherwise they would be part of the
    // string and go out with the message.
    path.resize(static_cast<std::size_t>(n));
    return path;
}

} // namespace

// Exit status 0 means the reference was printed or the file matches, 1 that the checked file
// differs or can not be opened, and 2 that no reference could be built or the arguments are wrong.
// A caller can so tell a stale file from a broken run.
int main(int argc, char** argv)
{
    std::string reference;
    try {
        // The reference is built before the arguments are looked at, since both modes need it. A
        // note without a row therefore ends the program with 2 in either mode, and also when the
        // arguments are wrong, before the usage line is reached.
        reference = Reference();
    } catch (const std::exception& e) {
        std::cerr << "commands_md: " << e.what() << "\n";
        return 2;
    }
    if (argc == 1) {
        // Nothing else goes to standard output; every message of the program goes to standard
        // error. The output can thus be redirected into the file, and its bytes are the ones the
        // check compares.
        std::cout << reference;
        return 0;
    }
    // The argument is made a std::string so that == compares characters; between two char pointers
    // it would compare addresses.
    if (argc == 3 && std::string(argv[1]) == "--check") {
        // Binary mode keeps line ends as they are stored, so the comparison is byte for byte: a
        // file saved with CR LF differs from its first line on, although the two printed lines
        // look alike.
        std::ifstream in(argv[2], std::ios::binary);
        std::ostringstream file;
        file << in.rdbuf();
        if (in && file.str() == reference) return 0;
        std::cerr << argv[2] << " is not what the command tables give";
        if (in) {
            std::cerr << "; " << FirstDifference(file.str(), reference);
        } else {
            std::cerr << " (it can not be read)\n";
        }
        // The check leaves the file itself untouched. The hint redirects a run without arguments
        // into the same name, and that name is repeated as it was given, so a relative one has to
        // be used from the same folder.
        std::cerr << "After a reviewed change to a table, write it anew with\n    " << ProgramPath() << " > " << argv[2]
                  << "\n";
        return 1;
    }
    // Reached by a single extra argument, by more than two, and by two whose first is not --check.
    std::cerr << "usage: commands_md [--check FILE]\n";
    return 2;
}
