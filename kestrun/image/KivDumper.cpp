/*
 * Walks a header node graph depth first and hands each line of text to the output callback as soon
 * as it is built. DumpNode prints the common header fields, picks a function by header type for
 * the rest, then calls itself for the successor and for each link. All of them share the indention
 * string, which TIndent lengthens for a scope and restores afterwards, so nesting in the output
 * follows nesting of the calls. An unknown kind throws in the middle of the walk, leaving the
 * earlier lines already delivered.
 */
#include "image/KivDumper.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "image/KivFormat.h"

namespace kestrun {
namespace {

std::u16string Hex32(std::uint32_t value)
{
    return u"0x" + IntToHex(value, 8);
}

// Restores the indention on every way out, including exceptions.
class TIndent {
public:
    // The old text is saved in the initialiser list, before the body appends to it. The object
    // holds a reference, so it must not outlive the string.
    TIndent(std::u16string& indention, const char16_t* more) : m_indention(indention), m_saved(indention)
    {
        m_indention += more;
    }
    ~TIndent() { m_indention = m_saved; }
    // A copy would restore the same string a second time, possibly after an outer scope had
    // already changed it.
    TIndent(const TIndent&) = delete;
    TIndent& operator=(const TIndent&) = delete;

private:
    std::u16string& m_indention;
    std::u16string m_saved;
};

} // namespace

void TKivDumper::Line(const std::u16string& text)
{
    m_out(m_indention + text);
}

void TKivDumper::Field(const char16_t* label, const std::u16string& value)
{
    Line(std::u16string(label) + u": " + value);
}

void TKivDumper::Dump(const TKivHeaderNodeSP& node)
{
    // A null node prints nothing at all, not even the "- Node" line.
    if (node) DumpNode(*node);
}

void TKivDumper::DumpRawData(const TKivHeaderNode& node)
{
    std::u16string line = u"RawData: ";
    const auto& bytes = node.Bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A full line goes out only when a further byte follows, so 8 bytes give one line and 9
        // give two. The nine spaces match the width of "RawData: " and keep the columns aligned.
        if (i > 0 && i % 8 == 0) {
            Line(line);
            line = u"         ";
        } else if (i % 8 != 0) {
            line += u" ";
        }
        line += IntToHex(bytes[i], 2);
    }
    // Prints the last, possibly partial line; an empty block gets its label alone.
    Line(line);
}

void TKivDumper::DumpImage(const std::uint8_t* record)
{
    // Loads the longest image record whatever the kind is, which is why the caller must supply 32
    // readable bytes. The colour is printed only if the kind says that it exists.
    TKivImageHeader8BppAlpha h;
    h.Load(record);
    Field(u"TKivImageHeaderBase.u32ImageType", ImageHeaderTypeName(h.u32ImageType));
    Field(u"TKivImageHeaderBase.u32Width", UIntToStr(h.u32Width));
    Field(u"TKivImageHeaderBase.u32Height", UIntToStr(h.u32Height));
    Field(u"TKivImageHeaderBase.u32Data", UIntToStr(h.u32Data));
    // Only the low byte selects the kind, in line with the name functions and KivRecordSize.
    const auto kind = static_cast<std::uint8_t>(h.u32ImageType);
    if (kind == KIVIHT_8BPPAlpha) {
        TIndent subIndent(m_indention, u"  ");
        Field(u"TKivImageHeader8BppAlpha.sBaseColor", Hex32(KivColorToCardinal(h.sBaseColor.uValue)));
    } else if (kind != KIVIHT_16BPPBGR565) {
        throw Exception(u"Kiv image header type is not supported: " + ImageHeaderTypeName(h.u32ImageType));
    }
}

void TKivDumper::DumpChainedImage(const std::uint8_t* record)
{
    TKivChainedImageHeaderRotated h;
    h.Load(record);
    Field(u"TKivChainedImageHeaderBase.u32ImageType", ChainedImageHeaderTypeName(h.u32ImageType));
    Field(u"TKivChainedImageHeaderBase.u32SubImage", UIntToStr(h.u32SubImage));
    // Tested after the common fields are out, so that the dump shows what was found before it
    // fails.
    if (static_cast<std::uint8_t>(h.u32ImageType) != KIVCIHT_ROTATED) {
        throw Exception(u"Kiv chained image header type is not supported: " +
                        ChainedImageHeaderTypeName(h.u32ImageType));
    }
    TIndent subIndent(m_indention, u"  ");
    Field(u"TKivChainedImageHeaderRotated.s32SubImageOrientation", IntToStr(h.s32SubImageOrientation));
}

void TKivDumper::DumpImageLink(const std::uint8_t* record)
{
    TKivImageLinkHeaderFile h;
    h.Load(record);
    Field(u"TKivImageLinkHeaderBase.u32LinkType", ImageLinkHeaderTypeName(h.u32LinkType));
    if (static_cast<std::uint8_t>(h.u32LinkType) != KIVILHT_FILE) {
        throw Exception(u"Kiv image link header type is not supported: " + ImageLinkHeaderTypeName(h.u32LinkType));
    }
    TIndent subIndent(m_indention, u"  ");
    Field(u"TKivImageLinkHeaderFile.u32FileName", UIntToStr(h.u32FileName));
}

void TKivDumper::DumpData(const std::uint8_t* record)
{
    // The RLE record contains the plain one as its beginning, so one load serves both kinds.
    TKivDataHeaderRle h;
    h.Load(record);
    Field(u"TKivDataHeaderBase.u32DataType", DataHeaderTypeName(h.u32DataType));
    Field(u"TKivDataHeaderBase.u32DataSize", UIntToStr(h.u32DataSize));
    Field(u"TKivDataHeaderBase.u32Data", UIntToStr(h.u32Data));
    const auto kind = static_cast<std::uint8_t>(h.u32DataType);
    if (kind == KIVDHT_RLE) {
        TIndent subIndent(m_indention, u"  ");
        Field(u"TKivDataHeaderRle.u8DataBitCount", UIntToStr(h.u8DataBitCount));
        Field(u"TKivDataHeaderRle.u8CounterBitCount", UIntToStr(h.u8CounterBitCount));
        Field(u"TKivDataHeaderRle.u32RleIndicator", Hex32(h.u32RleIndicator));
    } else if (kind != KIVDHT_PLAIN) {
        throw Exception(u"Kiv data header type is not supported: " + DataHeaderTypeName(h.u32DataType));
    }
}

void TKivDumper::DumpNode(const TKivHeaderNode& node)
{
    Line(u"- Node");
    // Stays in force until the function returns, and so also prefixes everything below this node.
    TIndent nodeIndent(m_indention, u"| ");

    // A raw block has no header; its bytes must not be read as one.
    if (node.IsRawData()) {
        DumpRawData(node);
        return;
    }

    // Fields past the end of a short header read as 0 rather than beyond it.
    std::uint8_t record[32] = {};
    // The copy is limited on both sides: a 20-byte node leaves bytes 20 to 31 at zero, and a
    // longer one is cut at 32.
    std::copy_n(node.Buffer(), std::min<std::size_t>(node.Size(), sizeof record), record);
    TKivHeaderBase base;
    base.Load(record);
    Field(u"TKivHeaderBase.u8HeaderType", HeaderTypeName(base.u8HeaderType));
    Field(u"TKivHeaderBase.u8Version", UIntToStr(base.u8Version));
    Field(u"TKivHeaderBase.u16HeaderSize", UIntToStr(base.u16HeaderSize));
    Field(u"TKivHeaderBase.u32Next", UIntToStr(base.u32Next));
    {
        // The inner block ends this indention before the successor and links are printed, which
        // start from the node's own prefix.
        TIndent kindIndent(m_indention, u"  ");
        switch (base.u8HeaderType) {
        case KIVHT_IMAGE:
            DumpImage(record);
            break;
        case KIVHT_CHAINED_IMAGE:
            DumpChainedImage(record);
            break;
        case KIVHT_IMAGE_LINK:
            DumpImageLink(record);
            break;
        case KIVHT_DATA:
            DumpData(record);
            break;
        default:
            // Leaves before the successor and links are visited, so nothing below an unsupported
            // node is printed.
            throw Exception(u"Kiv header type is not supported: " + HeaderTypeName(base.u8HeaderType));
        }
    }

    // A successor is printed one level deeper than its predecessor, so a chain of three nodes
    // moves right twice.
    if (node.Next()) {
        TIndent nextIndent(m_indention, u"->");
        DumpNode(*node.Next());
    }
    for (const auto& link : node.Links()) {
        // Created anew for each link, so siblings get the same prefix. Visited nodes aren't
        // remembered: one linked from two places is printed twice.
        TIndent linkIndent(m_indention, u"=>");
        DumpNode(*link);
    }
}

} // namespace kestrun
