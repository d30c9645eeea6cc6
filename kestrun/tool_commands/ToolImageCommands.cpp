// The tool set's image commands: pad images taken apart into header structs
// and built again from them, single header records, dumps of pad images,
// pictures converted into the persisted image of TStandardImage, turned,
// mirrored and exported, and bitmap sector files.
//
// A header struct describes one header node: "Header" (the record's bytes),
// "Data" (the stored bytes of its data block, when it has one), "Next" (the
// struct of the chain successor, or an empty struct) and "Links" (the
// structs of the header links, in order).

#include "archive/WriteBackStream.h"
#include "tool_commands/ToolHandlers.h"

#include "archive/Archive.h"
#include "base/DelimitedText.h"
#include "base/Exceptions.h"
#include "base/Logger.h"
#include "base/MyTools.h"
#include "base/SameFile.h"
#include "base/Stream.h"
#include "base/Text.h"
#include "image/KivDumper.h"
#include "image/KivFormat.h"
#include "image/KivHelper.h"
#include "image/KivReader.h"
#include "image/KivTools.h"
#include "image/KivWriter.h"
#include "image/StandardImage.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"
#include "interpreter/StreamCommandVariable.h"
#include "interpreter/StructCommandVariable.h"

#include "ShownText.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun::tool {

namespace {

TSmartPointer<TStream> StreamArg(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsStream();
}

std::uint32_t CardinalArg(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsCardinal();
}

TBytes AllBytes(TStream& stream)
{
    stream.SetPosition(0);
    return stream.ReadAll();
}

TVariablePtr StreamValue(TSmartPointer<TStream> stream)
{
    stream->SetPosition(0);
    return MakeSmart<TStreamCommandVariable>(std::move(stream));
}

TVariablePtr BytesValue(const TBytes& bytes)
{
    return MakeSmart<TStreamCommandVariable>(bytes);
}

TVariablePtr EmptyStruct()
{
    return MakeSmart<TStructCommandVariable>();
}

// Hands every dumped line to the context's logger.
class TPrinter {
public:
    explicit TPrinter(TLoggerPtr logger) : m_logger(std::move(logger)) {}
    void PrintLine(const std::u16string& value) { m_logger->PrintLn(value); }

private:
    TLoggerPtr m_logger;
};

// ---- header structs ----

TVariablePtr KivNodeToVariable(const TKivHeaderNodeSP& node)
{
    if (node->IsRawData()) throw Exception(u"Raw data not allowed as node!");
    auto value = MakeSmart<TStructCommandVariable>();
    value->AddMember({u"Header", BytesValue(node->Bytes())});
    for (const auto& link : node->Links()) {
        if (link->IsRawData()) value->AddMember({u"Data", BytesValue(link->Bytes())});
    }
    value->AddMember({u"Next", node->Next() ? KivNodeToVariable(node->Next()) : EmptyStruct()});
    auto links = MakeSmart<TArrayCommandVariable>();
    for (const auto& link : node->Links()) {
        if (!link->IsRawData()) links->InsertValue(KivNodeToVariable(link), 0xFFFFFFFFu);
    }
    value->AddMember({u"Links", links});
    return value;
}

// The smallest number of bytes a header of this type and kind may have: its
// record, or for a kind without record the base record of its type, which
// holds every pointer the writer fills in. 0 for a type the format lacks.
std::size_t MinimumHeaderSize(const TBytes& header)
{
    const std::uint8_t type = header[0];
    const std::uint32_t kind = header.size() >= 12 ? GetU32LE(header.data() + 8) : 0;
    const std::size_t record = KivRecordSize(type, kind);
    if (record != 0) return record;
    switch (type) {
    case KIVHT_IMAGE:
        return TKivImageHeaderBase::kSize;
    case KIVHT_CHAINED_IMAGE:
        return TKivChainedImageHeaderBase::kSize;
    case KIVHT_IMAGE_LINK:
        return TKivImageLinkHeaderBase::kSize;
    case KIVHT_DATA:
        return TKivDataHeaderBase::kSize;
    default:
        return 0;
    }
}

// A header node from its struct; no node for a struct without "Header".
// Header bytes too short for their record are refused before anything is
// written, and so is an element of "Links" that describes no header.
TKivHeaderNodeSP KivVariableToNode(const TVariablePtr& value)
{
    if (!value->HasMember(u"Header")) return {};
    const TBytes header = AllBytes(*value->GetMember(u"Header")->GetValueAsStream());
    if (header.size() < TKivHeaderBase::kSize) {
        throw Exception(u"kiv create: a Header of " + UIntToStr(header.size()) +
                        u" bytes is shorter than the 8 bytes of a header record");
    }
    const std::size_t minimum = MinimumHeaderSize(header);
    if (header.size() < minimum) {
        throw Exception(u"kiv create: a Header of " + UIntToStr(header.size()) + u" bytes is shorter than the " +
                        UIntToStr(minimum) + u" bytes of its header kind");
    }
    auto node = MakeSmart<TKivHeaderNode>(static_cast<std::uint32_t>(header.size()));
    node->Bytes() = header;
    if (value->HasMember(u"Links")) {
        for (const auto& element : value->GetMember(u"Links")->GetMembers()) {
            TKivHeaderNodeSP link = KivVariableToNode(element.value);
            if (!link) throw Exception(u"kiv create: an element of Links has no member Header");
            node->Links().push_back(link);
        }
    }
    if (value->HasMember(u"Next")) node->SetNext(KivVariableToNode(value->GetMember(u"Next")));
    if (value->HasMember(u"Data")) {
        const TBytes data = AllBytes(*value->GetMember(u"Data")->GetValueAsStream());
        auto block = MakeSmart<TKivHeaderNode>(static_cast<std::uint32_t>(data.size()));
        block->Bytes() = data;
        block->SetIsRawData(true);
        node->Links().push_back(block);
    }
    return node;
}

TKivHeaderNodeSP ReadKiv(TCommandContext& context)
{
    const auto stream = StreamArg(context, 0);
    TKivHeaderNodeSP root;
    TKivReader().Read(stream, root);
    return root;
}

// The struct of a freshly built record: Header, then the further members.
template <class T>
TCommandResult HeaderResult(TCommandContext& context, const T& record, TNamedCommandVariableArray further)
{
    TGenericKivHeaderNode<T> node;
    node.SetHeader(record);
    auto value = MakeSmart<TStructCommandVariable>();
    value->AddMember({u"Header", BytesValue(node.Bytes())});
    for (auto& member : further)
        value->AddMember(std::move(member));
    return Result(context, value);
}

TVariablePtr LinksOf(TVariablePtr link)
{
    auto links = MakeSmart<TArrayCommandVariable>();
    links->InsertValue(std::move(link), 0xFFFFFFFFu);
    return links;
}

TVariablePtr NoLinks()
{
    return MakeSmart<TArrayCommandVariable>();
}

// ---- persisted images ----

TStandardImage RestoreImage(TCommandContext& context)
{
    const auto stream = StreamArg(context, 0);
    stream->SetPosition(0);
    return TStandardImage(*stream);
}

// The image's pixel memory becomes the result's persisted image in place.
TCommandResult ImageResult(TCommandContext& context, TStandardImage& image)
{
    return Result(context, StreamValue(image.TakePersisted()));
}

} // namespace

// ---- pad images ----

TCommandResult KivDump(TCommandContext& context, const std::u16string&)
{
    const TKivHeaderNodeSP root = ReadKiv(context);
    TPrinter printer(context.Logger());
    TKivDumper([&printer](const std::u16string& line) { printer.PrintLine(line); }).Dump(root);
    return CRSuccess;
}

TCommandResult KivRead(TCommandContext& context, const std::u16string&)
{
    return Result(context, KivNodeToVariable(ReadKiv(context)));
}

TCommandResult KivCreate(TCommandContext& context, const std::u16string&)
{
    const TKivHeaderNodeSP root = KivVariableToNode(context.ReadVariableStack(0));
    auto out = MakeSmart<TMemoryStream>();
    if (root) TKivWriter().Write(out, root);
    return Result(context, StreamValue(out));
}

TCommandResult KivHeaderDataPlainCreate(TCommandContext& context, const std::u16string&)
{
    const auto data = StreamArg(context, 0);
    auto record = TKivDataHeaderPlain::New();
    record.u32DataType = KIVDHT_PLAIN;
    record.u32DataSize = static_cast<std::uint32_t>(data->Size());
    return HeaderResult(context, record,
                        {{u"Data", StreamValue(data)}, {u"Next", EmptyStruct()}, {u"Links", NoLinks()}});
}

TCommandResult KivHeaderDataRleCreate(TCommandContext& context, const std::u16string&)
{
    const std::uint32_t dataBits = CardinalArg(context, 0);
    const std::uint32_t counterBits = CardinalArg(context, 1);
    const std::uint32_t indicator = CardinalArg(context, 2);
    const auto data = StreamArg(context, 3);
    auto record = TKivDataHeaderRle::New();
    record.u32DataType = KIVDHT_RLE;
    record.u32DataSize = static_cast<std::uint32_t>(data->Size());
    record.u8DataBitCount = static_cast<std::uint8_t>(dataBits);
    record.u8CounterBitCount = static_cast<std::uint8_t>(counterBits);
    record.u32RleIndicator = indicator;
    return HeaderResult(context, record,
                        {{u"Data", StreamValue(data)}, {u"Next", EmptyStruct()}, {u"Links", NoLinks()}});
}

TCommandResult KivHeaderChainedImageRotatedCreate(TCommandContext& context, const std::u16string&)
{
    const auto rotation = static_cast<std::int32_t>(CardinalArg(context, 0));
    TVariablePtr source = context.ReadVariableStack(1);
    auto record = TKivChainedImageHeaderRotated::New();
    record.u32ImageType = KIVCIHT_ROTATED;
    record.u32SubImage = 0;
    record.s32SubImageOrientation = rotation;
    return HeaderResult(context, record, {{u"Next", EmptyStruct()}, {u"Links", LinksOf(std::move(source))}});
}

TCommandResult KivHeaderImage16Bpp565Create(TCommandContext& context, const std::u16string&)
{
    const std::uint32_t width = CardinalArg(context, 0);
    const std::uint32_t height = CardinalArg(context, 1);
    TVariablePtr dataHeader = context.ReadVariableStack(2);
    auto record = TKivImageHeader16BppBgr565::New();
    record.u32ImageType = KIVIHT_16BPPBGR565;
    record.u32Width = width;
    record.u32Height = height;
    return HeaderResult(context, record, {{u"Next", EmptyStruct()}, {u"Links", LinksOf(std::move(dataHeader))}});
}

TCommandResult KivHeaderImage8BppAlphaCreate(TCommandContext& context, const std::u16string&)
{
    const std::uint32_t width = CardinalArg(context, 0);
    const std::uint32_t height = CardinalArg(context, 1);
    const std::uint32_t baseColor = CardinalArg(context, 2);
    TVariablePtr dataHeader = context.ReadVariableStack(3);
    auto record = TKivImageHeader8BppAlpha::New();
    record.u32ImageType = KIVIHT_8BPPAlpha;
    record.u32Width = width;
    record.u32Height = height;
    record.sBaseColor.u32Format = CF_32BPPRGBA8888;
    record.sBaseColor.uValue = CardinalToKivColor(baseColor);
    return HeaderResult(context, record, {{u"Next", EmptyStruct()}, {u"Links", LinksOf(std::move(dataHeader))}});
}

TCommandResult KivHeaderImageLinkFileCreate(TCommandContext& context, const std::u16string&)
{
    TVariablePtr fileNameData = context.ReadVariableStack(0);
    auto record = TKivImageLinkHeaderFile::New();
    record.u32LinkType = KIVILHT_FILE;
    return HeaderResult(context, record, {{u"Next", EmptyStruct()}, {u"Links", LinksOf(std::move(fileNameData))}});
}

// ---- pictures ----

// The content type stands in for a file name, so it acts as the extension.
TCommandResult ImageParse(TCommandContext& context, const std::u16string&)
{
    const std::u16string contentType = context.ReadVariableStack(0)->GetValueAsString();
    const auto stream = StreamArg(context, 1);
    TStandardImage image;
    image.Load(contentType, stream);
    return ImageResult(context, image);
}

// The PNG is made from the persisted image a row at a time: no second copy
// of the pixels is held.
TCommandResult ImageGeneratePng(TCommandContext& context, const std::u16string&)
{
    const auto stream = StreamArg(context, 0);
    stream->SetPosition(0);
    auto out = MakeSmart<TMemoryStream>();
    TStandardImage::ExportPersistedAsPng(*stream, *out);
    return Result(context, StreamValue(out));
}

// The size stands in the persisted image; no PNG is needed to learn it.
TCommandResult ImageSizeGet(TCommandContext& context, const std::u16string&)
{
    const TStandardImage image = RestoreImage(context);
    return Result(context, MakeSmart<TStructCommandVariable>(
                               TNamedCommandVariableArray{{u"Height", MakeSimpleVariable(IntToStr(image.Size().cy))},
                                                          {u"Width", MakeSimpleVariable(IntToStr(image.Size().cx))}}));
}

TCommandResult ImageRotate(TCommandContext& context, const std::u16string&)
{
    TStandardImage image = RestoreImage(context);
    image.Rotate(static_cast<std::int32_t>(CardinalArg(context, 1)));
    return ImageResult(context, image);
}

TCommandResult ImageMirrorX(TCommandContext& context, const std::u16string&)
{
    TStandardImage image = RestoreImage(context);
    image.MirrorX();
    return ImageResult(context, image);
}

TCommandResult ImageMirrorY(TCommandContext& context, const std::u16string&)
{
    TStandardImage image = RestoreImage(context);
    image.MirrorY();
    return ImageResult(context, image);
}

TCommandResult ImageTranspose(TCommandContext& context, const std::u16string&)
{
    TStandardImage image = RestoreImage(context);
    image.Transpose();
    return ImageResult(context, image);
}

TCommandResult ImageDataEncode(TCommandContext& context, const std::u16string&)
{
    const std::u16string encoding = context.ReadVariableStack(1)->GetValueAsString();
    struct TEncoding {
        const char16_t* name;
        std::uint32_t format;
    };
    static const TEncoding kEncodings[] = {{u"1Bpp", CF_1BPP},
                                           {u"8Bpp", CF_8BPP},
                                           {u"8BPPAlpha", CF_8BPPAlpha},
                                           {u"16BPPBGR565", CF_16BPPBGR565},
                                           {u"32BPPRGBA8888", CF_32BPPRGBA8888}};
    const TEncoding* found = nullptr;
    for (const auto& e : kEncodings) {
        if (SameText(encoding, e.name)) found = &e;
    }
    if (!found) throw Exception(u"encoding is unknown: " + shown_text::Shown(encoding));
    const TStandardImage image = RestoreImage(context);
    auto out = MakeSmart<TMemoryStream>();
    image.ExportData(*out, found->format);
    return Result(context, StreamValue(out));
}

// The sector is built first, from pictures read straight from the file
// system; only then is the target written, and it takes its bytes at the
// flush, so a failure leaves an existing target as it was. A target that is
// one of the pictures is refused before anything is read.
TCommandResult BitmapSectorCreate(TCommandContext& context, const std::u16string&)
{
    const std::u16string fileName = context.ReadVariableStack(0)->GetValueAsString();
    const std::vector<std::u16string> bitmaps =
        SplitDelimitedText(context.ReadVariableStack(1)->GetValueAsString(), u',');
    if (!context.Archive()) throw EArchiveException(u"the context has no archive");
    const std::u16string targetFile = context.Archive()->HostFileName(fileName);
    for (const std::u16string& bitmap : bitmaps)
        if (!targetFile.empty() && SameExistingFile(bitmap, targetFile))
            throw EFCreateError(u"Cannot create file \"" + fileName + u"\". It is the source file");
    const TMemoryStreamSP sector = BuildBitmapSector(context.Logger(), bitmaps);
    const TSmartPointer<TStream> out = context.Archive()->CreateItem(fileName);
    out->WriteBuffer(sector->Bytes());
    FlushWriteBack(*out);
    return CRSuccess;
}

} // namespace kestrun::tool
