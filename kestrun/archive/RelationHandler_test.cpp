#include "archive/RelationHandler.h"
#include "archive/XmlDocument.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrun {
namespace {

TRelationArray Read(const std::string& xml)
{
    TMemoryStream stream(std::vector<std::uint8_t>(xml.begin(), xml.end()));
    return TRelationHandler::ReadRelations(stream);
}

std::string Write(const TRelationArray& relations)
{
    TMemoryStream stream;
    TRelationHandler::WriteRelations(stream, relations);
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// A document with every kind of child, nested relations, a ref, an unknown
// child, and the children of a relation out of the written order.
const char* const kDocument = R"(<relations>
  <relation id="update0" type="FW_UPDATE">
    <item id="fw" type="bin">fw/a.bin</item>
    <ref target="common"/>
    <unknown>ignored</unknown>
    <relation id="inner" type="T">
      <relation id="innermost" type="U"><attribute name="k">v</attribute></relation>
    </relation>
    <attribute name="baseVersion">1.0</attribute>
    <meta xml:lang="de"><name>Name</name><description>Beschreibung</description></meta>
  </relation>
  <item id="common" type="txt">readme.txt</item>
  <relation id="update1" type="FW_UPDATE"/>
</relations>)";

TEST(RelationHandler, ReadsEveryChildKindInDocumentOrder)
{
    const TRelationArray relations = Read(kDocument);
    ASSERT_EQ(relations.size(), 2u);
    const TRelation& update = relations[0];
    EXPECT_EQ(update.Id, u"update0");
    EXPECT_EQ(update.TypeName, u"FW_UPDATE");
    ASSERT_EQ(update.Items.size(), 2u);
    EXPECT_EQ(update.Items[0].Location, u"fw/a.bin");
    // The ref becomes a copy of the root-level item, at the ref's place.
    EXPECT_EQ(update.Items[1].Id, u"common");
    EXPECT_EQ(update.Items[1].TypeName, u"txt");
    EXPECT_EQ(update.Items[1].Location, u"readme.txt");
    ASSERT_EQ(update.MetaInformations.size(), 1u);
    EXPECT_EQ(update.MetaInformations[0].Language, u"de");
    EXPECT_EQ(update.MetaInformations[0].Name, u"Name");
    EXPECT_EQ(update.MetaInformations[0].Description, u"Beschreibung");
    ASSERT_EQ(update.Attributes.size(), 1u);
    EXPECT_EQ(update.Attributes[0].Name, u"baseVersion");
    ASSERT_EQ(update.Relations.size(), 1u);
    ASSERT_EQ(update.Relations[0].Relations.size(), 1u);
    EXPECT_EQ(update.Relations[0].Relations[0].Attributes[0].Value, u"v");
    EXPECT_TRUE(relations[1].Items.empty());
}

TEST(RelationHandler, WritesInlineInTheFixedOrderAndReadsBackTheSame)
{
    const TRelationArray relations = Read(kDocument);
    const std::string written = Write(relations);
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << written;
    EXPECT_EQ(written.find("<ref"), std::string::npos);
    // metas, attributes, nested relations, items
    const auto meta = written.find("<meta");
    const auto attribute = written.find("<attribute name=\"baseVersion\"");
    const auto nested = written.find("<relation id=\"inner\"");
    const auto item = written.find("<item id=\"fw\"");
    EXPECT_LT(meta, attribute);
    EXPECT_LT(attribute, nested);
    EXPECT_LT(nested, item);
    // No global item table: the only "common" item stands inside update0.
    EXPECT_EQ(written.find("<item id=\"common\""), written.rfind("<item id=\"common\""));

    const TRelationArray again = Read(written);
    EXPECT_EQ(Write(again), written);
    ASSERT_EQ(again[0].Items.size(), 2u);
    EXPECT_EQ(again[0].Items[1].Location, u"readme.txt");
    EXPECT_EQ(again[0].Relations[0].Relations[0].Id, u"innermost");
}

TEST(RelationHandler, AcceptsOtherEncodingsAndLayouts)
{
    // UTF-16 LE with a byte-order mark, no declaration, attributes in another order.
    const std::u16string text = u"\uFEFF<relations><relation type=\"FW_UPDATE\" id=\"\u00e4\"/></relations>";
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    TMemoryStream stream(bytes);
    const TRelationArray relations = TRelationHandler::ReadRelations(stream);
    ASSERT_EQ(relations.size(), 1u);
    EXPECT_EQ(relations[0].Id, u"\u00e4");
}

TEST(RelationHandler, Refusals)
{
    struct Case {
        const char* xml;
        const char16_t* message;
    };
    const Case cases[] = {
        {"<relation/>", u"root node unknown: relation"},
        {"<relations><relation><ref target=\"x\"/></relation></relations>", u"can not find item with name: x"},
        // Only root-level items are targets; ids compare with case.
        {"<relations><relation><item id=\"x\"/></relation><relation><ref target=\"x\"/></relation></relations>",
         u"can not find item with name: x"},
        {"<relations><item id=\"X\"/><relation><ref target=\"x\"/></relation></relations>",
         u"can not find item with name: x"},
    };
    for (const Case& c : cases) {
        try {
            Read(c.xml);
            ADD_FAILURE() << c.xml;
        } catch (const ERelationParserException& e) {
            EXPECT_EQ(e.Message(), c.message) << c.xml;
        }
    }
    EXPECT_THROW(Read("<relations><relation></relations>"), EXmlDocumentException);
    EXPECT_THROW(Read(""), EXmlDocumentException);

    std::string deep = "<relations>";
    for (int i = 0; i < 1000; ++i)
        deep += "<relation>";
    for (int i = 0; i < 1000; ++i)
        deep += "</relation>";
    deep += "</relations>";
    EXPECT_THROW(Read(deep), ERelationParserException);
}

// A package holds at most 65,536 updates (relations at any depth), meta
// informations and items in all, each copy of a ref counting: the bound
// itself is read, one more is refused while it is read. A document of more
// elements than a package of that bound can hold is refused before its tree
// is built; refs copy at most 16,777,216 characters in all; relations nest
// 256 deep.
TEST(RelationHandler, CountsDepthAndCopiesAreBoundedWhileRead)
{
    const auto repeated = [](const std::string& piece, std::size_t count) {
        std::string text;
        text.reserve(piece.size() * count);
        for (std::size_t i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    const auto refusal = [](const std::string& xml) -> std::u16string {
        try {
            Read(xml);
        } catch (const Exception& e) {
            return e.Message();
        }
        return u"(read)";
    };
    const std::u16string tooMany = u"a package must not hold more than 65536 updates, meta informations and items "
                                   u"in all: 65537";
    EXPECT_EQ(Read("<relations>" + repeated("<relation/>", 65536) + "</relations>").size(), 65536u);
    EXPECT_EQ(refusal("<relations>" + repeated("<relation/>", 65537) + "</relations>"), tooMany);
    EXPECT_EQ(refusal("<relations><relation>" + repeated("<meta/>", 65536) + "</relation></relations>"), tooMany);
    EXPECT_EQ(refusal("<relations><relation>" + repeated("<relation/>", 65536) + "</relation></relations>"), tooMany);
    EXPECT_EQ(refusal("<relations><item id=\"i\"/><relation>" + repeated("<ref target=\"i\"/>", 65536) +
                      "</relation></relations>"),
              tooMany);
    EXPECT_EQ(Read("<relations><relation>" + repeated("<item/>", 65535) + "</relation></relations>")[0].Items.size(),
              65535u);
    // Elements the reader does not keep are held to four for each record.
    EXPECT_EQ(Read("<relations>" + repeated("<x/>", 262143) + "</relations>").size(), 0u);
    EXPECT_EQ(refusal("<relations>" + repeated("<x/>", 262144) + "</relations>"),
              u"XML error: more than 262144 elements");
    // 3,000 refs to an item of 6,000 characters copy 18,000,000.
    EXPECT_EQ(refusal("<relations><item id=\"i\">" + std::string(6000, 'L') + "</item><relation>" +
                      repeated("<ref target=\"i\"/>", 3000) + "</relation></relations>"),
              u"the items that refs copy pass 16777216 characters in all");

    const auto nested = [&](int depth) {
        return "<relations>" + repeated("<relation>", depth) + repeated("</relation>", depth) + "</relations>";
    };
    const TRelationArray deepest = Read(nested(256));
    ASSERT_EQ(deepest.size(), 1u);
    EXPECT_EQ(refusal(nested(257)), u"relations nested deeper than 256");
}

} // namespace
} // namespace kestrun
