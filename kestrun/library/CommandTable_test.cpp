// Every command set's registration table: each syntax splits into words, no
// syntax stands twice in a set, every help text is there (but the system's
// own empty and "." texts), and the tool set's rows stand in their order
// with their texts. Prints how many rows of each set have a handler, so what
// is still empty shows.

#include "base/Text.h"
#include "interpreter/CommandTable.h"
#include "interpreter/CommandTokenizer.h"
#include "library/CommandSets.h"
#include "tool_commands/ToolCommands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestrun {
namespace {

using TNamedSet = TNamedCommandSet;

// The 13 sets in the order the command processor takes them.
std::vector<TNamedSet> AllSets()
{
    return CreateNamedCommandSets();
}

// The words of a syntax as the tree sees them: commas separate like blanks.
std::u16string Words(const char16_t* syntax)
{
    std::u16string joined;
    for (const std::u16string& word : SplitSyntax(syntax))
        joined += word + u" ";
    return joined;
}

// The system's own help texts that are empty or a lone ".".
const std::set<std::u16string> kBareHelpSyntaxes = {
    // flow
    u"fi",
    u"else",
    // heap comparisons and "not"
    u"$, >, $",
    u"$, >=, $",
    u"$, <, $",
    u"$, <=, $",
    u"$, ==, $",
    u"$, !=, $",
    u"!, $",
};

TEST(CommandTables, EverySyntaxSplitsOnceWithItsHelp)
{
    std::printf("rows with a handler, per command set:\n");
    for (const TNamedSet& named : AllSets()) {
        const TCommandTable table = named.set->Table();
        std::set<std::u16string> seen;
        std::size_t handled = 0;
        for (const TCommandRow& row : table) {
            SCOPED_TRACE(std::string(named.name) + ": " + Utf16ToUtf8(row.syntax));
            ASSERT_NE(row.syntax, nullptr);
            ASSERT_NE(row.help, nullptr);
            EXPECT_FALSE(SplitSyntax(row.syntax).empty());
            EXPECT_TRUE(seen.insert(Words(row.syntax)).second) << "syntax twice in the set";
            const std::u16string help = row.help;
            if (kBareHelpSyntaxes.count(row.syntax) == 0) {
                EXPECT_TRUE(!help.empty() && help != u".") << "help text missing";
            }
            if (row.handler) ++handled;
        }
        std::printf("  %-18s %3zu of %3zu\n", named.name, handled, table.size());
    }
}

struct TToolRow {
    const char16_t* syntax;
    const char16_t* help; // null: the system leaves the text open
};

// The tool set's rows in their order, with their help texts.
// clang-format off
const TToolRow kToolRows[] = {
    {u"wait, $TimeMillis", u"Wait $TimeMillis milliseconds."},
    {u"current time", u"Gets the current time."},
    {u"current date", u"Gets the current date."},
    {u"day of week $date", u"Gets the day of week."},
    {u"current time gmt", u"Gets the current time."},
    {u"current date gmt", u"Gets the current date."},
    {u"current time stamp", u"Gets the current time in ms."},
    {u"terminating", u"Gets the terminate flag."},
    {u"fs create test file $fileName $size", u"Creates a test file named $fileName and of size $size."},
    {u"fs dir", u"Lists all reachable files."},
    {u"fs dir $path", u"Lists all files of that $fileSystemPath."},
    {u"fs file $file size get", u"Gets the size of the $file."},
    {u"fs file $file info get", u"Gets the info of the $file."},
    {u"fs file $file copy $dst", u"Copies a file."},
    {u"fs reload", u"Reloads fs contents."},
    {u"fs file $file exists", u"Checks if $file is existing."},
    {u"fs file $file delete", u"Deletes the $file."},
    {u"fs file $file append $text", nullptr},
    {u"fs file $file append new line", nullptr},
    {u"fs file $file read line $id", u"Reads line $id from the file."},
    {u"fs file $file read lines", u"Reads all lines from the file."},
    {u"fs folder $folder exists", u"Checks if $folder is existing."},
    {u"fs folder $folder include trailing backslash", u"Adds a backslash to $folder if necessary."},
    {u"fs file name $fileName split", u"Returnes the splited filename."},
    {u"fs stream container $cont create $src", u"Creates a Stream Container in file $cont from \"Name:SRC,Name:Src\" separated $src files."},
    {u"fs stream container $cont list", u"Lists the contents of the stream container."},
    {u"fs stream container $cont copy $src $dst", u"Copies a file $src from the stream container $cont to $dst."},
    {u"fs binary $bin create $src", u"Creates a binary file $bin from file $src ($src contens= \"1, 2, ... , 255\")."},
    {u"fs file $name read", u"Reads a file into a stream variable.\")."},
    {u"fs file $name write $data", u"Writes the data to a file.\")."},
    {u"stream container $container add $name $data", u"Adds the named data to the stream container. If $container is empty a new container is created.\")."},
    {u"stream container $container list", u"Lists the contents of the stream container."},
    {u"stream container $container read $name", u"Returns a stream that contains the content of the file named $name."},
    {u"al list", u"Lists all archives."},
    {u"al mount, $type, $prefix, $srcFileName, $openMode", u"Adds an archive to the file system."},
    {u"al mount pad $padId $prefix", u"Adds a pad to the file system."},
    {u"al mount pad $padId $prefix $adminkey", u"Adds a pad to the file system."},
    {u"al mount png overlay $prefix $srcPrefix", u"Adds a png overlay of the $srcArchive to the file system."},
    {u"al mount png blend overlay $prefix $srcPrefix $backgroundImage", u"Adds a png overlay of the $srcArchive to the file system. If loaded a png from this archive it will first be alpha blended to the background and the difference is forwarded."},
    {u"al mount png color blend overlay $prefix $srcPrefix $bgColorA $bgColorR $bgColorG $bgColorB", u"Adds a png overlay of the $srcArchive to the file system. If loaded a png from this archive it will first be alpha blended to the background color and the solid result is forwarded."},
    {u"al mount kiv overlay $prefix $srcPrefix $kivType", u"Adds a kiv overlay of the $srcArchive to the file system. Possible kivType values are: KT_1BPP, KT_1BPP_ALPHA, KT_8BPP_ALPHA, KT_16BPP_BGR565"},
    {u"al mount compiler overlay $prefix $srcPrefix", u"Adds a compiler overlay."},
    {u"al mount kiv overlay $prefix $srcPrefix $kivType $kivTransparent", u"Adds a kiv overlay of the $srcArchive to the file system. Possible kivType values are: KT_1BPP, KT_1BPP_ALPHA, KT_8BPP_ALPHA, KT_16BPP_BGR565"},
    {u"al, mount, crypted, archive, $algorythm, $prefix, $srcPrefix, $keyString", u"Adds an crypto archive to the file system."},
    {u"al, unmount, $prefix", u"Removes an archive from the file system."},
    {u"strcmp $A $B", u"Compares $A with $B like strcmp."},
    {u"str up $str", nullptr},
    {u"str low $str", nullptr},
    {u"str add $s1 $s2", u"Adds $A and $B."},
    {u"str $src replace $subString with $newString", u"Returns new string with $subString replaced to $newString."},
    {u"str pos $s1 $s2", u"Returns the first occurance of $s1 in $s2."},
    {u"str pos $s1 $s2 $startPos", u"Returns the first occurance of $s1 in $s2 after $startPos."},
    {u"str cat $s $start $stop", u"Returns the string between $start and $stop."},
    {u"str trim $s", u"Returnes a new string without preceeding and trailing white spaces."},
    {u"str devide $s $devider", u"Returnes an array of strings devided by $devider."},
    {u"str len $s", u"Returnes the length of $s."},
    {u"kestrun, version, get", u"Gets the version of the kestrun dll."},
    {u"secure", u"Runs the command after secure and handles exceptions to a return value (true / false)."},
    {u"ignore failure", u"Runs the command after ignore failure and ignores any failure."},
    {u"silent", u"Runs the command after silent and discards all output."},
    {u"global", u"Runs the command after global and uses the global Heap."},
    {u"parent", u"Runs the command after parent and uses the parent context."},
    {u"context $ctxName", u"Runs the command after $ctxName and uses the specified context."},
    {u"script context self", u"Prints the own script context name."},
    {u"script context list", u"Lists all script context names."},
    {u"script context $name create", u"Creates the script context."},
    {u"script context $name create $parent", u"Creates the script context."},
    {u"script context $name destroy", u"Destroys the script context names."},
    {u"bitmap sector $fileName create $bitmaps", u"Creates a bitmapsector file."},
    {u"packet dump $pDumpName to csv $csvName", u"Converts a packet dump to a csv file."},
    {u"transport statistics get", u"Returns a statistics structure."},
    {u"transport statistics reset", u"Resets the statistics structure."},
    {u"start $programm", u"Starts the $programm without parameters in the current folder."},
    {u"start $programm $parameters", u"Starts the $programm with the $parameters in the current folder."},
    {u"start $programm $parameters $folder", u"Starts the $programm with the $parameters in $folder."},
    {u"start $programm $parameters $folder $options", u"Starts the $programm with the $parameters in $folder with the given \",\" separated options: BLOCKING, [HIDDEN | MINIMIZE]."},
    {u"zaltrom create $workingDirectory $padPrivateKeyPemFileName $padPublicKeyDerFileName $notaryInfo200ByteTxtFileName $notaryPublicKeyCerFileName ", u"Creates a zaltrom.dat file in the $workingDirectory using the provided data."},
    {u"font create $name $size", u"Returnes a struct with two streams R.kiv R.wid."},
    {u"font create $name $size $style", u"Returnes a struct with two streams R.kiv R.wid. $style: [\"Bold\", \"Italic\", \"Underline\", \"StrikeOut\"]+"},
    {u"font create $name $size $style $quality", u"Returnes a struct with two streams R.kiv R.wid. $quality: [\"Default\", \"Draft\", \"Proof\", \"NonAntialiased\", \"Antialiased\", \"ClearType\", \"ClearTypeNatural\"]"},
    {u"font create $name $size $style $quality $pitch", u"Returnes a struct with two streams R.kiv R.wid. $pitch: [\"Default\", \"Variable\", \"Fixed\"]"},
    {u"font create $name $size $style $quality $pitch $charset", u"Returnes a struct with two streams R.kiv R.wid. $charset: [\"Default\", \"Symbol\", \"Easteurope\", \"Chinese\", ...]"},
    {u"cc create key $keyId $keyData $rightsLength $rights $inverted", u"Creates a key map entry."},
    {u"cc create reset open state", u"Creates the command container to reset the pads open state."},
    {u"cc create execute in memory $mainOffset $internalData", u"Creates the command container to execute commands in memory."},
    {u"cc create execute in memory $mainOffset $internalData $externalData", u"Creates the command container to execute commands in memory."},
    {u"cc create unlock pad $flags $subCommand", u"Creates the command container to unlock the pad."},
    {u"cc create update admin key $adminKey", u"Creates the command container to update the admin keyof the pad."},
    {u"cc create update configuration $configFileStream", u"Creates the command container to update the configuration."},
    {u"cc create update file system $fileName write $fileContentStream", u"Creates or updates the $fileName with the $fileContentStream."},
    {u"cc create update file system $fileName delete", u"Deletes the file called $fileName."},
    {u"cc create update file system $fileName copy $fileNameDst", u"Copies the file called $fileName to $fileNameDst."},
    {u"cc create update file system format", u"Formats the fileSystem."},
    {u"cc create replace resource $resourceStream", u"Replaces the resource sector using the content of $resourceStream."},
    {u"cc create update notary public key $notaryPublicKey", u"Creates the command container to update the notary public key."},
    {u"cc create update notary information $notaryInformation", u"Creates the command container to update the notary information."},
    {u"cc create update digital signature key pair $privateKey $publicCertificate", u"Creates the command container to update the digital signature key pair."},
    {u"cc create update zaltrom $zaltrom", u"Creates the command container to update the zaltrom."},
    {u"cc create decrypt update commands $keyId $key $flags $subCommand", u"Creates the command container to decrypt commands."},
    {u"cc create check pad type $vid $pid $major $minor $patch $revision $manufacturer $serial $subCommand", u"Creates the command container to check the pad type."},
    {u"cc create get freshness token $targetFileName", u"Creates the command container to retrieve the freshness token."},
    {u"cc create execute fresh $freshnessTokenStream $minimumFreshnessTime $subCommand", u"Creates the command container to execute fresh commands."},
    {u"cc create update clock $second $minute $hour $dayOfWeek $day $Month $Year", u"Creates the command container to update the clock."},
    {u"cc combine commands $commandArray", u"Combines the several commands."},
    {u"cc dump $command", u"Dumps the command."},
    {u"cc dump combined $command", u"Dumps the combined commands."},
    {u"stream $stream position set $position", u"Sets the current position of the stream."},
    {u"stream $stream position get", u"Returns the current Position of the stream."},
    {u"stream dump $stream", u"Dumps the stream to the console."},
    {u"stream combine $stream1 $stream2", u"Combines the streams."},
    {u"stream from byte string $byteString", u"AABB125D => stream."},
    {u"stream from byte array $byteArray", u"[AA,BB,12,5D] => stream."},
    {u"stream from number $bytes $number", u"2 12 = [00 0B] => stream."},
    {u"stream to byte string $stream", u"stream => AABB125D."},
    {u"stream to byte array $stream", u"stream => [AA,BB,12,5D]."},
    {u"stream to dec $stream", u"[0B] => 12"},
    {u"stream to hex $stream", u"[0B] => $0B"},
    {u"stream cut $stream $from", u"[AA,BB,12,5D] => [BB,12,5D]."},
    {u"stream cut $stream $from $length", u"[AA,BB,12,5D] => [BB,12]."},
    {u"stream size $stream", u"Returns the size of the stream."},
    {u"stream create $size", u"Returns a stream of size $size initialized to 0."},
    {u"stream create $size $initialValue", u"Returns a stream of size $size initialized to $initialValue."},
    {u"stream append $stream1 $stream2", u"Returns $stream1 += $stream2."},
    {u"stream compare $stream1 $stream2", u"Returns the difference of the first different bytes."},
    {u"rle encode $sourceStream $dataSizeBits $counterSizeBits $rleIndicator", u"Returns rle encoded stream."},
    {u"rle decode $sourceStream $dataSizeBits $counterSizeBits $rleIndicator", u"Returns rle decoded stream."},
    {u"sha256 hash $stream", u"stream => sha256 => stream."},
    {u"ssp create $componentId $payloadStream", u"Creates a ssp message."},
    {u"ssp dump $stream", u"Dumps a ssp message."},
    {u"ssp get payload $stream", u"Returns the payload."},
    {u"$number to bytes", u"$DDCCBBAA => [AA,BB,CC,DD]"},
    {u"$number to hex", u"16 => $10"},
    {u"version $versionString split", u"Splits 1.12D.1.1 to a structure."},
    {u"kiv dump $stream", u"Dumpes the kiv."},
    {u"kiv read $stream", u"Creates a structure describing the kiv."},
    {u"kiv create $headerStruct", u"Creates a stream containing the kiv."},
    {u"kiv header data plain create $stream", u"Creates a structure describing the header."},
    {u"kiv header data rle create $dataBits $counterBits $rleIndicator $stream", u"Creates a structure describing the header."},
    {u"kiv header chained image rotated create $rotation $sourceImage", u"Creates a structure describing the header."},
    {u"kiv header image _16Bpp565 create $width $height $dataHeader", u"Creates a structure describing the header."},
    {u"kiv header image _8BppAlpha create $width $height $baseColor $dataHeader", u"Creates a structure describing the header."},
    {u"kiv header image link file create $fileNameDataHeader", u"Creates a structure describing the header."},
    {u"image parse $contentType $stream", u"Creates a stream representing an image. $contentType: [png|bmp|kiv]"},
    {u"image $stream generate png", u"Creates a stream containing a PNG."},
    {u"image $stream size get", u"Resturns the image size."},
    {u"image $stream rotate $degrees", u"Creates a stream representing a clockwise rotated image."},
    {u"image $stream mirrorx", u"Creates a stream representing a mirrored image."},
    {u"image $stream mirrory", u"Creates a stream representing a mirrored image."},
    {u"image $stream transpose", u"Creates a stream representing a transposed image."},
    {u"image $stream data encode $encoding", u"Creates a stream representing the encoded image data. $encoding: [1Bpp|8Bpp|8BPPAlpha|16BPPBGR565|32BPPRGBA8888]"},
};
// clang-format on

TEST(CommandTables, ToolSetHoldsItsRowsInOrder)
{
    const TCommandTable table = TToolCommands().Table();
    ASSERT_EQ(table.size(), std::size(kToolRows));
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(std::u16string(table[i].syntax), kToolRows[i].syntax);
        if (kToolRows[i].help) {
            EXPECT_EQ(std::u16string(table[i].help), kToolRows[i].help);
        } else {
            EXPECT_FALSE(std::u16string(table[i].help).empty());
        }
    }
}

} // namespace
} // namespace kestrun
