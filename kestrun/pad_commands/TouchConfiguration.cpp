/*
 * Converts touch configuration records between their packed bytes and script structs, in two
 * versions. Parsing walks the record with a TReader, which checks each access against the record's
 * end; generating walks the struct with a TWriter, which fills a zeroed buffer of fixed capacity
 * and cuts it to the walked length. Both directions share the same field tables, so a change there
 * alters reading and writing together. The versions share the head and the filter entries: version
 * 1 has one hardware block and one filter list, version 2 a list of drivers that each carry their
 * own.
 */
#include "pad_commands/TouchConfiguration.h"

#include "base/Text.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/CommandContext.h"
#include "interpreter/StreamCommandVariable.h"
#include "interpreter/StructCommandVariable.h"

#include <vector>

namespace kestrun::touch {

namespace {

// The kind fixes a field's width and whether it is shown as signed, which of these four holds for
// S16 alone.
enum class TKind { U8, S16, U16, U32 };

std::size_t Width(TKind kind)
{
    switch (kind) {
    case TKind::U8:
        return 1;
    case TKind::S16:
    case TKind::U16:
        return 2;
    case TKind::U32:
        return 4;
    }
    // Reached only by a value outside the enum; it also gives the compiler a return on each path.
    return 0;
}

struct TField {
    const char16_t* name;
    TKind kind;
};

// The fields of each filter type from entry byte 2 on, one after the other.
const std::vector<TField>& FilterFields(std::uint64_t type)
{
    // The order of the fields is the layout: each offset is the sum of the widths before it. For
    // type 4 the version is at entry byte 2 and the three distances at 3, 5 and 7. A field put in
    // the middle moves all that follow. The last type has no fields, not even a version.
    static const std::vector<TField> kTypes[] = {
        {{u"u8Version", TKind::U8}, {u"u8OffsetStart", TKind::U8}, {u"u8OffsetEnd", TKind::U8}},
        {{u"u8Version", TKind::U8},
         {u"s16SizeX", TKind::S16},
         {u"s16SizeY", TKind::S16},
         {u"s16SizeZ", TKind::S16},
         {u"s16SourceOffsetX", TKind::S16},
         {u"s16SourceOffsetY", TKind::S16},
         {u"s16SourceOffsetZ", TKind::S16},
         {u"s16SourceSizeX", TKind::S16},
         {u"s16SourceSizeY", TKind::S16},
         {u"s16SourceSizeZ", TKind::S16}},
        {{u"u8Version", TKind::U8}, {u"u8SampleCount", TKind::U8}},
        {{u"u8Version", TKind::U8},
         {u"s16MaxDistanceX", TKind::S16},
         {u"s16MaxDistanceY", TKind::S16},
         {u"s16MaxDistanceZ", TKind::S16}},
        {{u"u8Version", TKind::U8}, {u"u32CommandBufferSize", TKind::U32}},
        {},
    };
    // Types count from 1 and the table from 0, so this check must come before the index: type 0
    // would wrap to a huge index. The type comes from a record or a script and can be any byte.
    if (type < 1 || type > 6) throw Exception(u"Filter type is unknown: " + UIntToStr(type));
    return kTypes[type - 1];
}

// The hardware configuration fields of version 1, always at 8 to 27.
struct TPlacedField {
    const char16_t* name;
    TKind kind;
    std::size_t at;
};
// No field covers byte 9. Parsing passes over it and generating leaves it zero.
const TPlacedField kHardware1[] = {
    {u"u8Version", TKind::U8, 8},   {u"u8TouchId", TKind::U8, 10}, {u"u8ConnectionType", TKind::U8, 11},
    {u"u32RzMin", TKind::U32, 12},  {u"u32RzMax", TKind::U32, 16}, {u"u32RxIdle", TKind::U32, 20},
    {u"u32RyIdle", TKind::U32, 24},
};
// The head takes bytes 0 to 6 in both versions. Byte 7 is the first that differs: the hardware
// size in version 1, the active driver in version 2.
const TPlacedField kHead[] = {
    {u"u8Version", TKind::U8, 0},
    {u"s16SizeX", TKind::S16, 1},
    {u"s16SizeY", TKind::S16, 3},
    {u"s16SizeZ", TKind::S16, 5},
};

// Builds the member path for error texts. Members at the top have an empty path and get no leading
// dot.
std::u16string Dotted(std::u16string_view path, std::u16string_view name)
{
    return path.empty() ? std::u16string(name) : std::u16string(path) + u"." + std::u16string(name);
}

std::u16string Indexed(std::u16string_view path, std::size_t index)
{
    return std::u16string(path) + u"[" + UIntToStr(index) + u"]";
}

// ---- reading ----

class TReader {
public:
    explicit TReader(TByteView record) : m_record(record) {}

    // The field's bytes must lie inside the record.
    void Need(std::uint64_t at, std::uint64_t count, std::u16string_view field) const
    {
        // Written without at + count, which could wrap around. The first test keeps the
        // subtraction from going below zero. In a record of 10 bytes, 4 bytes at offset 8 are
        // refused since only 2 are left, while 0 bytes at offset 10 pass.
        if (at > m_record.size() || count > m_record.size() - at)
            throw Exception(u"Touch configuration record too short: " + std::u16string(field) + u" at offset " +
                            UIntToStr(at) + u" needs " + UIntToStr(count) + u" bytes, the record has " +
                            UIntToStr(m_record.size()));
    }
    std::uint64_t Value(std::uint64_t at, TKind kind, std::u16string_view field) const
    {
        const std::size_t width = Width(kind);
        Need(at, width, field);
        // The lowest byte comes first: 34 12 gives 0x1234. The result is the raw bit pattern,
        // without a sign.
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= static_cast<std::uint64_t>(m_record[at + i]) << (8 * i);
        return value;
    }
    // The field as its decimal text, signed for s16.
    TCommandVariablePtr Number(std::uint64_t at, TKind kind, std::u16string_view field) const
    {
        const std::uint64_t value = Value(at, kind, field);
        // Cutting to 16 bits with a sign turns the raw 65534 into -2.
        if (kind == TKind::S16) return MakeSimpleVariable(IntToStr(static_cast<std::int16_t>(value)));
        return MakeSimpleVariable(UIntToStr(value));
    }
    TBytes Bytes(std::uint64_t at, std::uint64_t count, std::u16string_view field) const
    {
        Need(at, count, field);
        return TBytes(m_record.begin() + static_cast<std::ptrdiff_t>(at),
                      m_record.begin() + static_cast<std::ptrdiff_t>(at + count));
    }

private:
    TByteView m_record;
};

using TStructPtr = TSmartPointer<TStructCommandVariable>;

void Add(TStructCommandVariable& structure, const char16_t* name, TCommandVariablePtr value)
{
    structure.AddMember(TNamedCommandVariable(name, std::move(value)));
}

void AddNumber(TStructCommandVariable& structure, const TReader& reader, std::uint64_t at, TKind kind,
               const char16_t* name, std::u16string_view path)
{
    Add(structure, name, reader.Number(at, kind, Dotted(path, name)));
}

// Reads `count` filter entries from `at`; version 1 nests each entry's
// fields in "sConfiguration", version 2 keeps them in the entry's struct.
TCommandVariablePtr ReadFilters(const TReader& reader, std::uint64_t at, std::uint64_t count, bool nested,
                                std::u16string_view path)
{
    // `at` walks from entry to entry: one byte of type, one of size, then the fields.
    TSmartPointerArray<TAbstractCommandVariable> filters;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::u16string entryPath = Indexed(path, i);
        auto filter = MakeSmart<TStructCommandVariable>();
        const std::uint64_t type = reader.Value(at, TKind::U8, entryPath + u".u8FilterType");
        const std::uint64_t size = reader.Value(at + 1, TKind::U8, entryPath + u".u8FilterConfigurationSize");
        // Looked up before the entry is filled, so an unknown type raises at once. There is no way
        // to pass over an entry of unknown type.
        const std::vector<TField>& fields = FilterFields(type);
        AddNumber(*filter, reader, at, TKind::U8, u"u8FilterType", entryPath);
        AddNumber(*filter, reader, at + 1, TKind::U8, u"u8FilterConfigurationSize", entryPath);
        TStructPtr target = filter;
        std::u16string targetPath = entryPath;
        if (nested) {
            target = MakeSmart<TStructCommandVariable>();
            // The inner struct is attached while still empty. The smart pointers share one object,
            // so the fields added through `target` below appear in the entry as well.
            Add(*filter, u"sConfiguration", target);
            targetPath += u".sConfiguration";
        }
        std::uint64_t field = at + 2;
        for (const TField& f : fields) {
            AddNumber(*target, reader, field, f.kind, f.name, targetPath);
            field += Width(f.kind);
        }
        filters.push_back(filter);
        // The stored size, not the sum of the field widths, leads to the next entry. A type 3
        // entry at 29 with size 2 has fields at 31 and 32, and the next entry is at 33; with size
        // 5 it would be at 36, and the three extra bytes would not be shown.
        at += 2 + size;
    }
    return MakeSmart<TArrayCommandVariable>(std::move(filters));
}

TStructPtr ReadHead(const TReader& reader)
{
    auto top = MakeSmart<TStructCommandVariable>();
    for (const TPlacedField& f : kHead)
        AddNumber(*top, reader, f.at, f.kind, f.name, u"");
    return top;
}

// ---- writing ----

class TWriter {
public:
    // The buffer starts at full capacity and zeroed, so bytes that no field writes, such as byte 9
    // of version 1, come out as zero.
    explicit TWriter(std::size_t capacity) : m_record(capacity, 0) {}

    void Put(std::uint64_t at, TKind kind, std::uint64_t value, std::u16string_view field)
    {
        const std::size_t width = Width(kind);
        Room(at, width, field);
        // Only the low bytes of the value are stored, lowest first. A value too large for its
        // field is cut and not refused: 0x1FF in a U8 field becomes 0xFF.
        for (std::size_t i = 0; i < width; ++i)
            m_record[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void PutBytes(std::uint64_t at, const TBytes& bytes, std::u16string_view field)
    {
        Room(at, bytes.size(), field);
        std::copy(bytes.begin(), bytes.end(), m_record.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // The record up to `end`, where the walk ended.
    TBytes Finish(std::uint64_t end)
    {
        // The end is computed from sizes given in the struct, so it may lie past the capacity even
        // when each single write fitted. After this check the resize can only shorten the buffer.
        Room(0, end, u"the end of the record");
        m_record.resize(end);
        // Moves the buffer out, so this has to be the last call on the writer.
        return std::move(m_record);
    }

private:
    void Room(std::uint64_t at, std::uint64_t count, std::u16string_view field) const
    {
        if (at > m_record.size() || count > m_record.size() - at)
            throw Exception(u"Touch configuration record passes " + UIntToStr(m_record.size()) + u" bytes at " +
                            std::u16string(field));
    }

    TBytes m_record;
};

TCommandVariablePtr Member(TAbstractCommandVariable& structure, const char16_t* name, std::u16string_view path)
{
    // Asked before GetMember so that the error names the whole path, such as sFilter[2].u8Version,
    // and not just the last name.
    if (!structure.HasMember(name)) throw EMemberUnknownException(u"Member is missing: " + Dotted(path, name));
    return structure.GetMember(name);
}

std::uint64_t Int(TAbstractCommandVariable& structure, const char16_t* name, std::u16string_view path)
{
    return Member(structure, name, path)->GetValueAsUInt64();
}

void PutMember(TWriter& writer, std::uint64_t at, TKind kind, TAbstractCommandVariable& structure, const char16_t* name,
               std::u16string_view path)
{
    // The one name serves both to find the value and to name the field in an error, so script
    // members and messages cannot drift apart.
    writer.Put(at, kind, Int(structure, name, path), Dotted(path, name));
}

// The elements of an array member, which must be an array.
TNamedCommandVariableArray Elements(TAbstractCommandVariable& structure, const char16_t* name, std::u16string_view path)
{
    TCommandVariablePtr array = Member(structure, name, path);
    if (array->VarType() != u"array") throw Exception(std::u16string(name) + u" is not an array: " + array->VarType());
    TNamedCommandVariableArray elements = array->GetMembers();
    // The number of elements is stored in a single byte, so 255 is the most that a list can hold.
    if (elements.size() > 0xFF)
        throw Exception(Dotted(path, name) + u" has more than 255 elements: " + UIntToStr(elements.size()));
    return elements;
}

TAbstractCommandVariable& StructElement(const TNamedCommandVariable& element, std::u16string_view path)
{
    // An empty element is tested first, because asking it for its type would go through a null
    // pointer. The answer is a reference into the element, so the array has to stay alive while it
    // is used.
    if (!element.value || element.value->VarType() != u"struct")
        throw Exception(u"Invalid class typecast: " + std::u16string(path) + u" is not a struct: " +
                        (element.value ? element.value->VarType() : std::u16string(u"nil")));
    return *element.value;
}

// Writes the filters from `at` and answers where the walk ends.
std::uint64_t WriteFilters(TWriter& writer, std::uint64_t at, const TNamedCommandVariableArray& filters, bool nested,
                           std::u16string_view path)
{
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const std::u16string entryPath = Indexed(path, i);
        TAbstractCommandVariable& filter = StructElement(filters[i], entryPath);
        // Cut to a byte before use, so that the table lookup and the walk work with the same
        // values that are written: a type of 257 is treated and stored as 1.
        const std::uint64_t type = Int(filter, u"u8FilterType", entryPath) & 0xFF;
        const std::uint64_t size = Int(filter, u"u8FilterConfigurationSize", entryPath) & 0xFF;
        const std::vector<TField>& fields = FilterFields(type);
        writer.Put(at, TKind::U8, type, entryPath + u".u8FilterType");
        writer.Put(at + 1, TKind::U8, size, entryPath + u".u8FilterConfigurationSize");
        // Declared outside the branch because it holds the inner struct that `source` points to,
        // which has to live until the fields are written.
        TCommandVariablePtr nestedSource;
        TAbstractCommandVariable* source = &filter;
        std::u16string sourcePath = entryPath;
        if (nested) {
            nestedSource = Member(filter, u"sConfiguration", entryPath);
            source = nestedSource.Get();
            sourcePath += u".sConfiguration";
        }
        std::uint64_t field = at + 2;
        for (const TField& f : fields) {
            PutMember(writer, field, f.kind, *source, f.name, sourcePath);
            field += Width(f.kind);
        }
        // The size is taken from the struct and not computed from the fields. If it is larger than
        // they need, the bytes up to the next entry stay zero.
        at += 2 + size;
    }
    return at;
}

void WriteHead(TWriter& writer, TAbstractCommandVariable& top)
{
    for (const TPlacedField& f : kHead)
        PutMember(writer, f.at, f.kind, top, f.name, u"");
}

} // namespace

TCommandVariablePtr ParseRecord1(TByteView record)
{
    const TReader reader(record);
    TStructPtr top = ReadHead(reader);
    auto hardware = MakeSmart<TStructCommandVariable>();
    AddNumber(*hardware, reader, 7, TKind::U8, u"u8HardwareConfigurationSize", u"sHardware");
    auto configuration = MakeSmart<TStructCommandVariable>();
    // These offsets are fixed and do not depend on the size at byte 7, so a record must reach at
    // least to byte 27 to be parsed.
    for (const TPlacedField& f : kHardware1)
        AddNumber(*configuration, reader, f.at, f.kind, f.name, u"sHardware.sConfiguration");
    Add(*hardware, u"sConfiguration", configuration);
    Add(*top, u"sHardware", hardware);
    // The size is read a second time as a number, since the member added above holds it as text.
    const std::uint64_t h = reader.Value(7, TKind::U8, u"sHardware.u8HardwareConfigurationSize");
    // The size decides where the filters begin: with 20 the hardware block covers bytes 8 to 27,
    // the filter count is at 28 and the first entry at 29.
    const std::uint64_t count = reader.Value(8 + h, TKind::U8, u"the filter count");
    Add(*top, u"sFilter", ReadFilters(reader, 9 + h, count, true, u"sFilter"));
    return top;
}

TCommandVariablePtr ParseRecord2(TByteView record)
{
    const TReader reader(record);
    TStructPtr top = ReadHead(reader);
    AddNumber(*top, reader, 7, TKind::U8, u"u8ActiveDriverId", u"");
    const std::uint64_t count = reader.Value(8, TKind::U8, u"the driver count");
    TSmartPointerArray<TAbstractCommandVariable> drivers;
    std::uint64_t at = 9;
    // Each driver has its identifier at 0, its size at 4, its version at 8 and the length of its
    // hardware bytes at 9. The hardware bytes follow from 10, then the filter count and the
    // filters.
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::u16string path = Indexed(u"sDriver", i);
        auto driver = MakeSmart<TStructCommandVariable>();
        const std::uint64_t identifier = reader.Value(at, TKind::U32, path + u".uDriverIdentifier");
        const std::uint64_t size = reader.Value(at + 4, TKind::U32, path + u".u32DriverConfigurationSize");
        AddNumber(*driver, reader, at + 4, TKind::U32, u"u32DriverConfigurationSize", path);

        auto parts = MakeSmart<TStructCommandVariable>();
        // The identifier is shown both split and whole. 0x01020003 gives generation 1, type 2 and
        // identifier 3.
        Add(*parts, u"u8Generation", MakeSimpleVariable(UIntToStr((identifier >> 24) & 0xFF)));
        Add(*parts, u"u8Type", MakeSimpleVariable(UIntToStr((identifier >> 16) & 0xFF)));
        Add(*parts, u"u16Identifier", MakeSimpleVariable(UIntToStr(identifier & 0xFFFF)));
        auto id = MakeSmart<TStructCommandVariable>();
        // The whole identifier is written as hex with a leading dollar sign, unlike the other
        // numbers, which are decimal. GenerateRecord2 reads this member back as a number.
        Add(*id, u"u32DriverIdentifier", MakeSimpleVariable(u"$" + IntToHex(identifier, 8)));
        Add(*id, u"sDriverIdentifier", parts);
        Add(*driver, u"uDriverIdentifier", id);

        AddNumber(*driver, reader, at + 8, TKind::U8, u"u8DriverConfigurationVersion", path);
        const std::uint64_t length = reader.Value(at + 9, TKind::U8, path + u".HardwareConfiguration length");
        Add(*driver, u"HardwareConfiguration",
            MakeSmart<TStreamCommandVariable>(reader.Bytes(at + 10, length, path + u".HardwareConfiguration")));
        // The hardware part has a variable length, so the places of the count and the filters
        // depend on it: with 4 bytes they are at 14 and 15 of the driver.
        const std::uint64_t filters = reader.Value(at + 10 + length, TKind::U8, path + u" filter count");
        Add(*driver, u"sFilter", ReadFilters(reader, at + 11 + length, filters, false, path + u".sFilter"));
        drivers.push_back(driver);
        // The size leaves out the eight bytes of identifier and size. A driver at 9 with 4
        // hardware bytes and one type 1 filter has size 1 + 1 + 4 + 1 + 5 = 12, so the next one
        // starts at 9 + 8 + 12 = 29.
        at += 8 + size;
    }
    Add(*top, u"sDriver", MakeSmart<TArrayCommandVariable>(std::move(drivers)));
    return top;
}

TBytes GenerateRecord1(TAbstractCommandVariable& configuration)
{
    // The capacity is the upper limit of the record; a write beyond it raises, and no partial
    // record is handed out.
    TWriter writer(kMaxRecord1);
    WriteHead(writer, configuration);
    TCommandVariablePtr hardware = Member(configuration, u"sHardware", u"");
    // Cut to the byte that is stored, so the filter list is placed where ParseRecord1 will look
    // for it.
    const std::uint64_t h = Int(*hardware, u"u8HardwareConfigurationSize", u"sHardware") & 0xFF;
    writer.Put(7, TKind::U8, h, u"sHardware.u8HardwareConfigurationSize");
    TCommandVariablePtr fields = Member(*hardware, u"sConfiguration", u"sHardware");
    for (const TPlacedField& f : kHardware1)
        PutMember(writer, f.at, f.kind, *fields, f.name, u"sHardware.sConfiguration");
    const TNamedCommandVariableArray filters = Elements(configuration, u"sFilter", u"");
    writer.Put(8 + h, TKind::U8, filters.size(), u"the filter count");
    // The writing happens inside the argument: WriteFilters runs first and answers the end of the
    // last entry, and Finish then cuts the record there.
    return writer.Finish(WriteFilters(writer, 9 + h, filters, true, u"sFilter"));
}

TBytes GenerateRecord2(TAbstractCommandVariable& configuration)
{
    TWriter writer(kMaxRecord2);
    WriteHead(writer, configuration);
    PutMember(writer, 7, TKind::U8, configuration, u"u8ActiveDriverId", u"");
    // Kept in a local for the whole loop, because the driver references below point into its
    // elements.
    const TNamedCommandVariableArray drivers = Elements(configuration, u"sDriver", u"");
    writer.Put(8, TKind::U8, drivers.size(), u"the driver count");
    std::uint64_t at = 9;
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        const std::u16string path = Indexed(u"sDriver", i);
        TAbstractCommandVariable& driver = StructElement(drivers[i], path);
        TCommandVariablePtr id = Member(driver, u"uDriverIdentifier", path);
        const std::u16string idPath = path + u".uDriverIdentifier";
        std::uint64_t identifier = 0;
        // The whole identifier wins over its parts. ParseRecord2 supplies both, so a script that
        // changes only the generation, type or identifier of a parsed struct must also remove or
        // update u32DriverIdentifier.
        if (id->HasMember(u"u32DriverIdentifier")) {
            identifier = id->GetMember(u"u32DriverIdentifier")->GetValueAsUInt64() & 0xFFFFFFFF;
        } else {
            TCommandVariablePtr parts = Member(*id, u"sDriverIdentifier", idPath);
            const std::u16string partsPath = idPath + u".sDriverIdentifier";
            // Each part is cut to its own width first, so an oversized one cannot spill into its
            // neighbour. Generation 1, type 2 and identifier 3 give 0x01020003.
            identifier = (Int(*parts, u"u8Generation", partsPath) & 0xFF) << 24 |
                         (Int(*parts, u"u8Type", partsPath) & 0xFF) << 16 |
                         (Int(*parts, u"u16Identifier", partsPath) & 0xFFFF);
        }
        writer.Put(at, TKind::U32, identifier, idPath);
        // Taken from the struct as it stands. A script that adds filters or hardware bytes has to
        // raise this size as well, because nothing here computes it.
        const std::uint64_t size = Int(driver, u"u32DriverConfigurationSize", path) & 0xFFFFFFFF;
        writer.Put(at + 4, TKind::U32, size, path + u".u32DriverConfigurationSize");
        PutMember(writer, at + 8, TKind::U8, driver, u"u8DriverConfigurationVersion", path);
        const TBytes hardware = StreamToBytes(Member(driver, u"HardwareConfiguration", path)->GetValueAsStream());
        // The length goes into a single byte, so a longer stream is refused here and not cut.
        if (hardware.size() > 0xFF)
            throw Exception(path + u".HardwareConfiguration is longer than 255 bytes: " + UIntToStr(hardware.size()));
        writer.Put(at + 9, TKind::U8, hardware.size(), path + u".HardwareConfiguration length");
        writer.PutBytes(at + 10, hardware, path + u".HardwareConfiguration");
        const TNamedCommandVariableArray filters = Elements(driver, u"sFilter", path);
        writer.Put(at + 10 + hardware.size(), TKind::U8, filters.size(), path + u" filter count");
        // The end that WriteFilters answers is not used: the next driver is placed by the stored
        // size, just as ParseRecord2 looks for it. A larger size leaves zero bytes in between.
        WriteFilters(writer, at + 11 + hardware.size(), filters, false, path + u".sFilter");
        at += 8 + size;
    }
    // After the last driver `at` is the end of the record. With no drivers it is still 9, which
    // leaves the head, the active driver and a count of zero.
    return writer.Finish(at);
}

} // namespace kestrun::touch
