/*
 * Pins how a version is read, printed, refused, compared and copied. Most versions are made
 * through TCommandVariableBuilder under the kind name "version", so the tests also cover that the
 * kind can be found by name. The tables hold source text beside the expected outcome, and each
 * check carries its source text as a label, since a loop gives no other hint which row failed.
 */
#include "base/Text.h"
#include "interpreter/CommandVariableBuilder.h"
#include "interpreter/SimpleCommandVariable.h"
#include "interpreter/VersionCommandVariable.h"

#include <gtest/gtest.h>

using namespace kestrun;

namespace {
TCommandVariablePtr Version(const std::u16string& text)
{
    return TCommandVariableBuilder::Build(u"version", text);
}
} // namespace

TEST(VersionCommandVariable, ParseAndPrint)
{
    // clang-format off
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"1.05a.3.12", u"1.05a.3.12"},
        {u"1.5a.3.12", u"1.05a.3.12"},
        {u"2.01b.7.0", u"2.01b.7.0"},
        {u"\"2.01b.7.0\"", u"2.01b.7.0"},
        {u"1.123z.0.0.9", u"1.123z.0.0"},
        {u"1.a.2.3", u"1.a.2.3"}, // one character: empty minor, so no number to pad
        {u"X.00a.0.0", u"X.00a.0.0"},
        {u"1.xxa.0.0", u"1.xxa.0.0"},
        {u"1.-5a.0.0", u"1.-05a.0.0"},
    };
    // clang-format on
    for (const auto& [src, text] : cases)
        EXPECT_EQ(Version(src)->ValueToString(), text) << Utf16ToUtf8(src);
    // Members are read by name, in any letter case. The minor gives "01" because the field keeps
    // its text as parsed; padding happens only when the whole version is printed.
    const auto v = Version(u"2.01b.7.0");
    const std::pair<std::u16string, std::u16string> members[] = {
        {u"major", u"2"}, {u"MINOR", u"01"}, {u"manufacturer", u"b"}, {u"patch", u"7"}, {u"revision", u"0"}};
    for (const auto& [name, value] : members)
        EXPECT_EQ(v->GetMember(name)->ValueToString(), value);
    // The members just read by name are still not listed: GetMembers answers with an empty array.
    EXPECT_TRUE(v->GetMembers().empty());
    EXPECT_EQ(TVersionCommandVariable().ValueToString(), u"0.000.0.0");
}

TEST(VersionCommandVariable, Failures)
{
    // A text that lacks a part says how a version is written.
    for (const std::u16string src : {u"1.2", u"", u"1.05a.3"}) {
        try {
            Version(src);
            // ADD_FAILURE lets the loop go on to the remaining texts, whereas FAIL, used further
            // down, leaves the test function.
            ADD_FAILURE() << Utf16ToUtf8(src) << " was taken";
        } catch (const EParseVariableException& e) {
            EXPECT_EQ(e.Message(), u"[TVersionCommandVariable] can not parse: " + src +
                                       u" Exception: a version is written major.minor and manufacturer "
                                       u"letter.patch.revision, such as 1.05a.3.12");
        }
    }
    // Made directly and not through the builder, because the object has to outlive the failed
    // Parse for its fields to be looked at.
    TVersionCommandVariable v;
    EXPECT_THROW(v.Parse(u"7.12c"), EParseVariableException);
    EXPECT_EQ(v.GetMember(u"major")->ValueToString(), u"7"); // set before the failure
    EXPECT_EQ(v.GetMember(u"manufacturer")->ValueToString(), u"c");
    try {
        v.GetValueAsInteger();
        FAIL();
    } catch (const ENoNumberException& e) {
        // Messages are compared letter by letter, so a new wording in GetValueAsInteger has to be
        // changed here as well.
        EXPECT_EQ(e.Message(), u"[TVersionCommandVariable] can not be converterd to Integer");
    }
    try {
        v.GetMember(u"build");
        FAIL();
    } catch (const EMemberUnknownException& e) {
        EXPECT_EQ(e.Message(), u"[TVersionCommandVariable] this class has no member called: build");
    }
}

TEST(VersionCommandVariable, Comparisons)
{
    // All five answers are written out for each row, because with wildcards they don't follow from
    // one another: X.00a.0.0 against 7.33b.1.2 is both <= and >=, yet not equal.
    struct Case {
        std::u16string a, b;
        bool less, lessOrEqual, greater, greaterOrEqual, equal;
    };
    // clang-format off
    const Case cases[] = {
        {u"2.01a.0.0", u"1.05a.0.0", false, false, true, true, false},
        {u"1.05a.0.0", u"1.05b.0.0", true, true, false, false, false}, // manufacturer decides last
        {u"1.05b.0.0", u"1.06a.0.0", true, true, false, false, false},
        {u"1.05a.0.0", u"1.05a.0.0", false, true, false, true, true},
        {u"1.05a.10.0", u"1.05a.9.0", false, false, true, true, false},   // numeric fields
        {u"X.00a.0.0", u"7.33a.1.2", false, true, false, true, true},     // wildcard major
        {u"X.00a.0.0", u"7.33b.1.2", false, true, false, true, false},    // manufacturer must match
        {u"1.05x.0.0", u"1.05q.0.0", false, true, false, true, true},     // wildcard manufacturer
        {u"1.05a.x.0", u"1.05a.3.0", false, true, false, true, true},     // wildcard patch
        {u"7.33a.1.2", u"X.00a.0.0", true, true, false, false, false},    // on the right X is a text: "7" < "X"
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto a = Version(c.a);
        const auto b = Version(c.b);
        const std::string label = Utf16ToUtf8(c.a + u" vs " + c.b);
        // The operators are called through the base pointer; TVersionCommandVariable itself
        // declares them protected.
        EXPECT_EQ(a->LessThan(*b), c.less) << label;
        EXPECT_EQ(a->LessOrEqualThan(*b), c.lessOrEqual) << label;
        EXPECT_EQ(a->GreaterThan(*b), c.greater) << label;
        EXPECT_EQ(a->GreaterOrEqualThan(*b), c.greaterOrEqual) << label;
        EXPECT_EQ(a->EqualThan(*b), c.equal) << label;
    }
    // against another kind the texts compare
    const auto v = Version(u"1.05a.3.12");
    // The cast to a version fails for a simple variable, so the base class compares the printed
    // texts; "1.05a.3.12" sorts before "2" by its first character.
    EXPECT_TRUE(v->EqualThan(TSimpleCommandVariable(u"1.05a.3.12")));
    EXPECT_TRUE(v->LessThan(TSimpleCommandVariable(u"2")));
}

TEST(VersionCommandVariable, CopiesAreIndependent)
{
    const auto v = Version(u"1.05a.3.12");
    const auto copy = v->Copy();
    // GetMember hands out the live field, so parsing into it changes v itself. The copy must still
    // print patch 3, which it would not if both shared their fields.
    v->GetMember(u"patch")->Parse(u"4");
    EXPECT_EQ(v->ValueToString(), u"1.05a.4.12");
    EXPECT_EQ(copy->ValueToString(), u"1.05a.3.12");
}
