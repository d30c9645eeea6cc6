/*
 * Checks the touch configuration reader and writer against hand-written records in hex. Parsed
 * trees are flattened into text lines and compared as whole lists, so order and names count as
 * well as values. Records are then read and written back, which shows the bytes the struct does
 * not hold coming back as 0. The last two tests compare complete exception messages, for records
 * that end too early and for structs that cannot be written. In the final test the cases share two
 * parsed trees and change them step by step, so their order matters.
 */
#include "pad_commands/TouchConfiguration.h"

#include "base/Text.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/CommandContext.h"
#include "interpreter/StreamCommandVariable.h"
#include "interpreter/StructCommandVariable.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kestrun::touch {
namespace {

using TLines = std::vector<std::string>;

// A value as lines "path=text": members in order, array elements by index,
// streams as hex.
void Flatten(const TCommandVariablePtr& value, const std::string& path, TLines& out)
{
    // The kind decides how the value is read: containers recurse, streams become hex, and whatever
    // else is left is read as text.
    const std::u16string kind = value->VarType();
    if (kind == u"struct" || kind == u"array") {
        const auto members = value->GetMembers();
        // An empty container would otherwise leave no trace in the list. With this line a record
        // without filters shows "sFilter={}" and differs from one whose member is absent.
        if (members.empty()) out.push_back(path + "={}");
        for (const auto& member : members) {
            const std::string name = Utf16ToUtf8(member.name);
            // Array elements append "[0]" straight to the path, struct members append "." and the
            // name, and the top level gets no leading dot. So "sFilter" becomes "sFilter[0]", then
            // "sFilter[0].u8FilterType".
            Flatten(member.value, kind == u"array" ? path + "[" + name + "]" : (path.empty() ? "" : path + ".") + name,
                    out);
        }
    } else if (kind == u"stream") {
        // The "#" tells a stream from text, and an empty stream still yields a line ending in
        // "=#". Passing false gives digits without spaces, as in "#ABCD".
        out.push_back(path + "=#" + Utf16ToUtf8(BytesToHex(StreamToBytes(value->GetValueAsStream()), false)));
    } else {
        out.push_back(path + "=" + Utf16ToUtf8(value->GetValueAsString()));
    }
}

TLines Flat(const TCommandVariablePtr& value)
{
    TLines out;
    Flatten(value, "", out);
    return out;
}

// The records are written as hex pairs with spaces between them; empty text stands for a record of
// 0 bytes.
TBytes Hex(const char16_t* text)
{
    return SpacedHexToBytes(text);
}

// Returns the message of a raised Exception, or "(none)" when the call succeeds, so that refusals
// and successes fit in one table. Exceptions of unrelated types are not caught here and fail the
// test through gtest.
std::string Raised(const std::function<void()>& run)
{
    try {
        run();
    } catch (const Exception& e) {
        return Utf16ToUtf8(e.Message());
    }
    return "(none)";
}

// The example record: one filter of type 3 with one surplus byte (09).
const char16_t* kRecord1 =
    u"01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 01 03 03 01 02 09";

// The lines that the first 28 bytes yield, shared by the version 1 cases. The numbers are
// little-endian: E8 03 00 00 is 0x03E8 = 1000 and 10 27 00 00 is 0x2710 = 10000. The reserved byte
// 9 yields no line.
const TLines kHead1 = {
    "u8Version=1",
    "s16SizeX=10",
    "s16SizeY=20",
    "s16SizeZ=30",
    "sHardware.u8HardwareConfigurationSize=20",
    "sHardware.sConfiguration.u8Version=2",
    "sHardware.sConfiguration.u8TouchId=5",
    "sHardware.sConfiguration.u8ConnectionType=1",
    "sHardware.sConfiguration.u32RzMin=1000",
    "sHardware.sConfiguration.u32RzMax=10000",
    "sHardware.sConfiguration.u32RxIdle=100",
    "sHardware.sConfiguration.u32RyIdle=200",
};

// Takes the head by value, so that appending the tail leaves kHead1 as it is for the next case.
TLines With(TLines head, const TLines& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(TouchConfiguration, Version1RecordsParse)
{
    struct TCase {
        std::u16string record;
        TLines want;
    };
    // Bytes 0 to 27 with H = 0x14 = 20, so the filter count belongs at 8 + 20 = 28. The trailing
    // space lets each case append its count and entries directly.
    const std::u16string head = u"01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 ";
    // Entry 0 starts at 29 with S = 4, so entry 1 must be found at 29 + 2 + 4 = 35. A reader that
    // stepped by the fields of type 6, which has none, would land on AA.
    const std::u16string filters2 = head + u"02 06 04 AA BB CC DD 01 03 07 08 09";
    // Six entries, one of each type. The type 2 entry has S = 0x13 = 19, one version byte and nine
    // s16 values. FF FF must read as -1, 00 80 as -32768 and FF 7F as 32767.
    const std::u16string all = head +
                               u"06 01 03 01 02 03 02 13 01 FF FF 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 "
                               u"03 02 01 02 04 07 01 FF FF 00 80 FF 7F 05 05 01 FF FF FF FF 06 00";
    // In the first case S = 3 is one more than the two field bytes of type 3; the surplus 09 gets
    // no member, so no line is expected for it.
    const TCase cases[] = {
        {kRecord1,
         With(kHead1, {"sFilter[0].u8FilterType=3", "sFilter[0].u8FilterConfigurationSize=3",
                       "sFilter[0].sConfiguration.u8Version=1", "sFilter[0].sConfiguration.u8SampleCount=2"})},
        // No filters.
        {head + u"00", With(kHead1, {"sFilter={}"})},
        // Type 6 has no fields; the next entry starts 2 + S after it.
        {filters2,
         With(kHead1, {"sFilter[0].u8FilterType=6", "sFilter[0].u8FilterConfigurationSize=4",
                       "sFilter[0].sConfiguration={}", "sFilter[1].u8FilterType=1",
                       "sFilter[1].u8FilterConfigurationSize=3", "sFilter[1].sConfiguration.u8Version=7",
                       "sFilter[1].sConfiguration.u8OffsetStart=8", "sFilter[1].sConfiguration.u8OffsetEnd=9"})},
        // Every type, signs and the largest u32.
        {all, With(kHead1, {"sFilter[0].u8FilterType=1",
                            "sFilter[0].u8FilterConfigurationSize=3",
                            "sFilter[0].sConfiguration.u8Version=1",
                            "sFilter[0].sConfiguration.u8OffsetStart=2",
                            "sFilter[0].sConfiguration.u8OffsetEnd=3",
                            "sFilter[1].u8FilterType=2",
                            "sFilter[1].u8FilterConfigurationSize=19",
                            "sFilter[1].sConfiguration.u8Version=1",
                            "sFilter[1].sConfiguration.s16SizeX=-1",
                            "sFilter[1].sConfiguration.s16SizeY=2",
                            "sFilter[1].sConfiguration.s16SizeZ=3",
                            "sFilter[1].sConfiguration.s16SourceOffsetX=4",
                            "sFilter[1].sConfiguration.s16SourceOffsetY=5",
                            "sFilter[1].sConfiguration.s16SourceOffsetZ=6",
                            "sFilter[1].sConfiguration.s16SourceSizeX=7",
                            "sFilter[1].sConfiguration.s16SourceSizeY=8",
                            "sFilter[1].sConfiguration.s16SourceSizeZ=9",
                            "sFilter[2].u8FilterType=3",
                            "sFilter[2].u8FilterConfigurationSize=2",
                            "sFilter[2].sConfiguration.u8Version=1",
                            "sFilter[2].sConfiguration.u8SampleCount=2",
                            "sFilter[3].u8FilterType=4",
                            "sFilter[3].u8FilterConfigurationSize=7",
                            "sFilter[3].sConfiguration.u8Version=1",
                            "sFilter[3].sConfiguration.s16MaxDistanceX=-1",
                            "sFilter[3].sConfiguration.s16MaxDistanceY=-32768",
                            "sFilter[3].sConfiguration.s16MaxDistanceZ=32767",
                            "sFilter[4].u8FilterType=5",
                            "sFilter[4].u8FilterConfigurationSize=5",
                            "sFilter[4].sConfiguration.u8Version=1",
                            "sFilter[4].sConfiguration.u32CommandBufferSize=4294967295",
                            "sFilter[5].u8FilterType=6",
                            "sFilter[5].u8FilterConfigurationSize=0",
                            "sFilter[5].sConfiguration={}"})},
    };
    for (const TCase& c : cases) {
        const TBytes bytes = Hex(c.record.c_str());
        EXPECT_EQ(Flat(ParseRecord1(bytes)), c.want) << Utf16ToUtf8(c.record);
    }
}

// Reads each record and writes the resulting tree. The output equals the input only where the
// bytes without a member were 0 already; the other cases spell out what they expect.
TEST(TouchConfiguration, Version1RecordsWriteBack)
{
    struct TCase {
        const char16_t* record;
        const char16_t* want; // null: the record itself
    };
    // With H = 16 the count stands at 24, inside u32RyIdle, which therefore reads 01 03 03 01 as
    // 0x01030301. Writing that value first and the filters afterwards restores the bytes. In the
    // last case S = 1 puts the next entry at 29 + 2 + 1 = 32, where the first filter's
    // u8OffsetStart was also read, and the record ends at 34.
    const TCase cases[] = {
        // The surplus byte of the filter is written 0.
        {kRecord1,
         u"01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 01 03 03 01 02 00"},
        // A record without filters is 9 + H bytes.
        {u"01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 00", nullptr},
        // Type 6 leaves its configuration bytes 0; the reserved byte 9 is 0.
        {u"01 0A 00 14 00 1E 00 14 02 77 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 02 06 04 AA BB CC DD "
         u"01 03 07 08 09",
         u"01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 02 06 04 00 00 00 00 "
         u"01 03 07 08 09"},
        // H = 16: the filter count and the filter overwrite the tail of the
        // hardware fields, written first, so the record comes back as read.
        {u"01 0A 00 14 00 1E 00 10 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 01 03 03 01 02 00", nullptr},
        // H = 30: the count stands after ten bytes that stay 0.
        {u"01 0A 00 14 00 1E 00 1E 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 00 00 00 00 00 00 00 "
         u"00 00 00 01 06 00",
         nullptr},
        // A filter whose S is smaller than its fields: the next entry
        // overwrites them, and the record ends where the walk ends.
        {u"01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 02 01 01 07 06 00",
         nullptr},
    };
    for (const TCase& c : cases) {
        const TBytes bytes = Hex(c.record);
        const TCommandVariablePtr parsed = ParseRecord1(bytes);
        // Both sides are compared as hex text, so a failure prints readable bytes; a null want
        // selects the input record.
        EXPECT_EQ(BytesToHex(GenerateRecord1(*parsed)), BytesToHex(Hex(c.want ? c.want : c.record)))
            << Utf16ToUtf8(c.record);
    }
}

// Driver 0 starts at 9. Its C = 12 covers 7 bytes of fields and filters plus the five EE bytes, so
// driver 1 starts at 9 + 8 + 12 = 29. Driver 1 takes 8 + 10 = 18 bytes and the record ends at 47.
const char16_t* kRecord2 =
    // head, active driver 1, two drivers
    u"02 10 00 20 00 30 00 01 02 "
    // driver 0: identifier 0x03021234, C = 12 (the entry is 20 bytes), version 7, L = 2 (AB CD), one filter of
    // type 6 with size 0, and 6 surplus bytes
    u"34 12 02 03 0C 00 00 00 07 02 AB CD 01 06 00 EE EE EE EE EE "
    // driver 1: identifier 0x01000005, C = 10, version 1, L = 0, one filter of type 5 (size 5)
    u"05 00 00 01 0A 00 00 00 01 00 01 05 05 02 78 56 34 12";

TEST(TouchConfiguration, Version2RecordsParseAndWriteBack)
{
    const TBytes bytes = Hex(kRecord2);
    const TCommandVariablePtr parsed = ParseRecord2(bytes);
    // The size precedes the identifier in the struct, although it follows it in the record.
    // Identifier $03021234 splits into 3 from the top byte, 2 from the next and 0x1234 = 4660 from
    // the low half. Unlike version 1, filter fields stand directly in the filter, without
    // sConfiguration, so type 6 adds no line beyond its type and size.
    EXPECT_EQ(Flat(parsed), (TLines{
                                "u8Version=2",
                                "s16SizeX=16",
                                "s16SizeY=32",
                                "s16SizeZ=48",
                                "u8ActiveDriverId=1",
                                "sDriver[0].u32DriverConfigurationSize=12",
                                "sDriver[0].uDriverIdentifier.u32DriverIdentifier=$03021234",
                                "sDriver[0].uDriverIdentifier.sDriverIdentifier.u8Generation=3",
                                "sDriver[0].uDriverIdentifier.sDriverIdentifier.u8Type=2",
                                "sDriver[0].uDriverIdentifier.sDriverIdentifier.u16Identifier=4660",
                                "sDriver[0].u8DriverConfigurationVersion=7",
                                "sDriver[0].HardwareConfiguration=#ABCD",
                                "sDriver[0].sFilter[0].u8FilterType=6",
                                "sDriver[0].sFilter[0].u8FilterConfigurationSize=0",
                                "sDriver[1].u32DriverConfigurationSize=10",
                                "sDriver[1].uDriverIdentifier.u32DriverIdentifier=$01000005",
                                "sDriver[1].uDriverIdentifier.sDriverIdentifier.u8Generation=1",
                                "sDriver[1].uDriverIdentifier.sDriverIdentifier.u8Type=0",
                                "sDriver[1].uDriverIdentifier.sDriverIdentifier.u16Identifier=5",
                                "sDriver[1].u8DriverConfigurationVersion=1",
                                "sDriver[1].HardwareConfiguration=#",
                                "sDriver[1].sFilter[0].u8FilterType=5",
                                "sDriver[1].sFilter[0].u8FilterConfigurationSize=5",
                                "sDriver[1].sFilter[0].u8Version=2",
                                "sDriver[1].sFilter[0].u32CommandBufferSize=305419896",
                            }));
    // The surplus bytes of driver 0 come back as 0.
    std::u16string want = kRecord2;
    // Five hex pairs and the four spaces between them make 14 characters. The replacement has the
    // same length, so the rest of the record keeps its place.
    want.replace(want.find(u"EE EE EE EE EE"), 14, u"00 00 00 00 00");
    EXPECT_EQ(BytesToHex(GenerateRecord2(*parsed)), BytesToHex(Hex(want.c_str())));

    // Without u32DriverIdentifier the parts are joined.
    TCommandVariablePtr id = parsed->GetMember(u"sDriver")->GetMember(u"0")->GetMember(u"uDriverIdentifier");
    // The pointer refers to the variable inside parsed, so removing the member here changes what
    // the next GenerateRecord2 sees. The parts 3, 2 and 0x1234 join to 0x03021234 again, which is
    // why want stays the same.
    static_cast<TStructCommandVariable&>(*id).RemMember(u"u32DriverIdentifier");
    EXPECT_EQ(BytesToHex(GenerateRecord2(*parsed)), BytesToHex(Hex(want.c_str())));
    // With it, it wins over the parts.
    static_cast<TStructCommandVariable&>(*id).AddMember({u"u32DriverIdentifier", MakeSimpleVariable(u"$0A0B0C0D")});
    // Driver 0 starts at offset 9 and the identifier is little-endian, so 0x0A0B0C0D puts 0D at 9
    // and 0A at 12. The parts, still 3, 2 and 4660, would have put 34 and 03 there.
    EXPECT_EQ(GenerateRecord2(*parsed)[9], 0x0D);
    EXPECT_EQ(GenerateRecord2(*parsed)[12], 0x0A);
}

TEST(TouchConfiguration, Version2EdgesWriteBackUnchanged)
{
    // In the second record driver 1 starts at 9 + 8 + 1 = 18, where driver 0 also has its length
    // byte, with its filter count at 19. Both read 0 from driver 1's identifier, so writing in
    // order restores them. Driver 1 has C = 9, so the record ends at 18 + 8 + 9 = 35, and its six
    // surplus bytes must be 0 to come back unchanged.
    const char16_t* cases[] = {
        // No drivers: 9 bytes.
        u"02 10 00 20 00 30 00 00 00",
        // C = 1 is smaller than the driver's fields: the next driver starts
        // 9 bytes after it and overwrites its length byte.
        u"02 10 00 20 00 30 00 00 02 01 00 00 00 01 00 00 00 05 00 00 00 00 09 00 00 00 01 00 00 00 00 00 00 00 00",
    };
    for (const char16_t* record : cases) {
        const TBytes bytes = Hex(record);
        EXPECT_EQ(BytesToHex(GenerateRecord2(*ParseRecord2(bytes))), BytesToHex(bytes)) << Utf16ToUtf8(record);
    }
}

// The messages are compared in full: field path, offset, bytes needed and record length. A change
// of wording, or of the order in which fields are read, shows up here.
TEST(TouchConfiguration, ShortRecordsRaiseNamingTheField)
{
    struct TCase {
        const char16_t* record;
        // Chooses the parser, because the version byte inside the record does not.
        bool version2;
        std::string want;
    };
    // The case with C = FF FF FF FF puts driver 1 at 9 + 8 + 4294967295 = 4294967312. In 32 bits
    // that sum would wrap to 16, inside the 20-byte record, so the offset must be kept wider. In
    // the case with H = FF the reserved byte 9 is skipped without a check, and the first field
    // reported is u8TouchId at 10.
    const TCase cases[] = {
        {u"", false, "Touch configuration record too short: u8Version at offset 0 needs 1 bytes, the record has 0"},
        {u"01 0A 00 14", false,
         "Touch configuration record too short: s16SizeY at offset 3 needs 2 bytes, the record has 4"},
        {u"01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00", false,
         "Touch configuration record too short: sHardware.sConfiguration.u32RyIdle at offset 24 needs 4 bytes, the "
         "record has 27"},
        {u"01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00", false,
         "Touch configuration record too short: the filter count at offset 28 needs 1 bytes, the record has 28"},
        {u"01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 02 03 03 01 02 09",
         false,
         "Touch configuration record too short: sFilter[1].u8FilterType at offset 34 needs 1 bytes, the record "
         "has 34"},
        {u"01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 01 05 05 01 FF FF",
         false,
         "Touch configuration record too short: sFilter[0].sConfiguration.u32CommandBufferSize at offset 32 needs 4 "
         "bytes, the record has 34"},
        {u"01 0A 00 14 00 1E 00 FF 02", false,
         "Touch configuration record too short: sHardware.sConfiguration.u8TouchId at offset 10 needs 1 bytes, the "
         "record has 9"},
        {u"02 10 00 20 00 30 00 00", true,
         "Touch configuration record too short: the driver count at offset 8 needs 1 bytes, the record has 8"},
        {u"02 10 00 20 00 30 00 00 01 34 12 02 03 0C 00 00 00 07 FF AB CD", true,
         "Touch configuration record too short: sDriver[0].HardwareConfiguration at offset 19 needs 255 bytes, the "
         "record has 21"},
        // A C that leads far past the end.
        {u"02 10 00 20 00 30 00 00 02 34 12 02 03 FF FF FF FF 07 00 00", true,
         "Touch configuration record too short: sDriver[1].uDriverIdentifier at offset 4294967312 needs 4 bytes, the "
         "record has 20"},
        {u"01 0A 00 14 00 1E 00 14 02 00 05 01 E8 03 00 00 10 27 00 00 64 00 00 00 C8 00 00 00 01 07 00", false,
         "Filter type is unknown: 7"},
        {u"02 10 00 20 00 30 00 00 01 34 12 02 03 0C 00 00 00 07 00 01 00 00", true, "Filter type is unknown: 0"},
    };
    for (const TCase& c : cases) {
        const TBytes bytes = Hex(c.record);
        EXPECT_EQ(Raised([&] { c.version2 ? ParseRecord2(bytes) : ParseRecord1(bytes); }), c.want)
            << Utf16ToUtf8(c.record);
    }
}

// The cases run in table order on the same v1 and v2. Some of them only undo an earlier change and
// expect "(none)", which shows that the tree can be written again before the next fault is added.
TEST(TouchConfiguration, WritingRefusesWhatDoesNotFit)
{
    const TCommandVariablePtr v1 = ParseRecord1(Hex(kRecord1));
    const TCommandVariablePtr v2 = ParseRecord2(Hex(kRecord2));
    // This reference and driver0 point into the trees and own nothing. Once a case replaces
    // sFilter or sDriver at the top, the old element may be gone, so later cases must not use the
    // reference.
    TStructCommandVariable& filter1 = static_cast<TStructCommandVariable&>(*v1->GetMember(u"sFilter")->GetMember(u"0"));
    TStructCommandVariable& driver0 = static_cast<TStructCommandVariable&>(*v2->GetMember(u"sDriver")->GetMember(u"0"));
    TStructCommandVariable& top1 = static_cast<TStructCommandVariable&>(*v1);
    TStructCommandVariable& top2 = static_cast<TStructCommandVariable&>(*v2);

    struct TCase {
        // Runs just before the write, not when the table is built, so each change sees what the
        // earlier cases left behind.
        std::function<void()> change;
        bool version2;
        std::string want;
    };
    const TCase cases[] = {
        {[&] {
             // AddMember with a name that exists replaces the value; the following case puts type
             // 3 back in the same way.
             filter1.AddMember({u"u8FilterType", MakeSimpleVariable(u"9")});
         },
         false, "Filter type is unknown: 9"},
        {[&] {
             filter1.AddMember({u"u8FilterType", MakeSimpleVariable(u"3")});
         },
         false, "(none)"},
        {[&] {
             // The size is set before Copy so that the copies carry it. Each entry then takes 2 +
             // 255 = 257 bytes, and entry 4 starts at 29 + 4 * 257 = 1057, past 1024. Entry 3
             // starts at 800 and its fields still fit, so the message names entry 4.
             filter1.AddMember({u"u8FilterConfigurationSize", MakeSimpleVariable(u"255")});
             TSmartPointerArray<TAbstractCommandVariable> items(5, filter1.Copy());
             top1.AddMember({u"sFilter", MakeSmart<TArrayCommandVariable>(items)});
         },
         false, "Touch configuration record passes 1024 bytes at sFilter[4].u8FilterType"},
        {[&] {
             top1.AddMember({u"sFilter", MakeSimpleVariable(u"x")});
         },
         false, "sFilter is not an array: simple"},
        {[&] {
             // The array itself is valid here, but its element is text. It stays in the tree for
             // the next case, which still reports the missing sConfiguration because the hardware
             // fields are written before the filters.
             top1.AddMember({u"sFilter", MakeSmart<TArrayCommandVariable>(
                                             TSmartPointerArray<TAbstractCommandVariable>{MakeSimpleVariable(u"1")})});
         },
         false, "Invalid class typecast: sFilter[0] is not a struct: simple"},
        {[&] { static_cast<TStructCommandVariable&>(*top1.GetMember(u"sHardware")).RemMember(u"sConfiguration"); },
         false, "Member is missing: sHardware.sConfiguration"},
        {[&] {
             // The length is stored in a single byte, so 300 cannot be expressed and is refused,
             // not cut short.
             driver0.AddMember({u"HardwareConfiguration", MakeSmart<TStreamCommandVariable>(TBytes(300, 0x11))});
         },
         true, "sDriver[0].HardwareConfiguration is longer than 255 bytes: 300"},
        {[&] {
             // Restores a stream that fits; otherwise its length would be refused again before the
             // size below had an effect.
             driver0.AddMember({u"HardwareConfiguration", MakeSmart<TStreamCommandVariable>(TBytes(2, 0x11))});
             // Driver 1 would start at 9 + 8 + 5000 = 5017, past 4192. The large C alone does not
             // raise; the first field written beyond the limit does.
             driver0.AddMember({u"u32DriverConfigurationSize", MakeSimpleVariable(u"5000")});
         },
         true, "Touch configuration record passes 4192 bytes at sDriver[1].uDriverIdentifier"},
        {[&] {
             driver0.AddMember({u"u32DriverConfigurationSize", MakeSimpleVariable(u"12")});
         },
         true, "(none)"},
        {[&] {
             // Even empty text does not count as an empty list of filters: the member must be an
             // array.
             driver0.AddMember({u"sFilter", MakeSimpleVariable(u"")});
         },
         true, "sFilter is not an array: simple"},
        {[&] {
             // driver0 still has its bad sFilter, but the type of sDriver is checked before its
             // elements are visited, so this message comes first.
             top2.AddMember({u"sDriver", MakeSmart<TStructCommandVariable>()});
         },
         true, "sDriver is not an array: struct"},
    };
    for (const TCase& c : cases) {
        // Called outside Raised, so an exception from the change itself fails the test and cannot
        // pass for the refusal that is expected from writing.
        c.change();
        EXPECT_EQ(Raised([&] { c.version2 ? GenerateRecord2(*v2) : GenerateRecord1(*v1); }), c.want);
    }
}

} // namespace
} // namespace kestrun::touch
