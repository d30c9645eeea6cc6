/*
 * Checks the struct kind: its text form and parsing, lookup by name, and the sharing of the member
 * list between copies. Many checks compare the text form, since it shows kind, name, value and
 * order of the members at once.
 */
#include "base/Text.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/CommandVariableBuilder.h"
#include "interpreter/SimpleCommandVariable.h"
#include "interpreter/StructCommandVariable.h"

#include <gtest/gtest.h>

using namespace kestrun;

namespace {
TCommandVariablePtr Simple(const std::u16string& text)
{
    return MakeSmart<TSimpleCommandVariable>(text);
}

// In the text itself each closing mark is two backslashes and a ">", doubled here by C++ escaping.
// The inner struct's text sits whole in the third field, so parsing has to pair nested marks
// instead of stopping at the first closing one.
const std::u16string kNested = u"(--<//struct\\\\><//inner\\\\><//(--<//simple\\\\><//x\\\\><//5\\\\>||)\\\\>||)";
} // namespace

TEST(StructCommandVariable, TextFormAndNestedRoundTrip)
{
    TStructCommandVariable s;
    EXPECT_EQ(s.ValueToString(), u"");
    s.AddMember({u"a", Simple(u"1")});
    EXPECT_EQ(s.ValueToString(), u"(--<//simple\\\\><//a\\\\><//1\\\\>||)");

    TStructCommandVariable outer(kNested);
    EXPECT_EQ(outer.ValueToString(), kNested);
    ASSERT_TRUE(outer.HasMember(u"INNER"));
    EXPECT_EQ(outer.GetMember(u"inner")->VarType(), u"struct");
    EXPECT_EQ(outer.GetMember(u"inner")->GetMember(u"x")->ValueToString(), u"5");
}

TEST(StructCommandVariable, ParseKeepsTheLastOfTwoSpellingsAndSkipsBadPieces)
{
    // Text outside the (-- ||) pairs is ignored, and the middle piece is skipped because it has
    // two fields instead of three. NAME then replaces Name in the same slot, bringing its own
    // spelling.
    TStructCommandVariable s(u"junk(--<//simple\\\\><//Name\\\\><//1\\\\>||)(--<//only two\\\\><//x\\\\>||)"
                             u"(--<//simple\\\\><//NAME\\\\><//2\\\\>||)tail");
    const auto members = s.GetMembers();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, u"NAME");
    EXPECT_EQ(members[0].value->ValueToString(), u"2");
}

TEST(StructCommandVariable, BadTextLeavesTheOldValue)
{
    const std::u16string before = u"(--<//simple\\\\><//a\\\\><//1\\\\>||)";
    // The first text holds a good member b before the unclosed mark, so it would show up if Parse
    // added members directly to the live value. The last two have proper marks but a member that
    // cannot be built, which must also leave the old value alone.
    for (const std::u16string& bad :
         {std::u16string(u"(--<//simple\\\\><//b\\\\><//2\\\\>||)(--"), std::u16string(u"||)(--"),
          std::u16string(u"(--<//number\\\\><//b\\\\><//2\\\\>||)"),
          std::u16string(u"(--<//date\\\\><//d\\\\><//2024.5\\\\>||)")}) {
        TStructCommandVariable s(before);
        EXPECT_ANY_THROW(s.Parse(bad)) << Utf16ToUtf8(bad);
        EXPECT_EQ(s.ValueToString(), before) << Utf16ToUtf8(bad);
    }
    TStructCommandVariable s(before);
    try {
        s.Parse(u"(--x");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"malformed src string: openId: \"(--\" closeId: \"||)\" src: \"(--x\"");
    }
}

TEST(StructCommandVariable, ReadingAMissingMemberCreatesIt)
{
    TStructCommandVariable s;
    const auto x = s.GetMember(u"x");
    EXPECT_EQ(x->VarType(), u"simple");
    EXPECT_EQ(x->ValueToString(), u"");
    EXPECT_TRUE(s.HasMember(u"X"));
    // GetMember returns the stored variable and not a copy, so a change made through x is seen in
    // the struct.
    x->Parse(u"changed");
    EXPECT_EQ(s.GetMember(u"x")->ValueToString(), u"changed");
}

TEST(StructCommandVariable, MembersReplaceRemoveAndClear)
{
    TStructCommandVariable s;
    s.AddMember({u"a", Simple(u"1")});
    s.AddMember({u"b", Simple(u"2")});
    // "A" matches "a" and takes over slot 0, so the count stays at two and the order holds.
    s.AddMember({u"A", Simple(u"3")});
    auto members = s.GetMembers();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, u"A");
    EXPECT_EQ(members[0].value->ValueToString(), u"3");
    s.RemMember(u"zz");
    s.RemMember(u"B");
    EXPECT_EQ(s.Count(), 1u);
    s.Clear();
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_FALSE(s.HasMember(u"a"));
}

TEST(StructCommandVariable, CopiesShareTheListUntilItsLengthChanges)
{
    auto s = MakeSmart<TStructCommandVariable>();
    s->AddMember({u"a", Simple(u"1")});
    auto copy = s->Copy().StaticCast<TStructCommandVariable>();
    // Replacing a member writes into the shared list without calling OwnList.
    s->AddMember({u"a", Simple(u"2")}); // in place: both see it
    EXPECT_EQ(copy->GetMember(u"a")->ValueToString(), u"2");
    // OwnList copies the list for the variable that grows, so s keeps the original one.
    copy->AddMember({u"b", Simple(u"3")}); // length changes: copy gets its own list
    EXPECT_FALSE(s->HasMember(u"b"));
    // The two lists still point to the same variable for "a". This call swaps the pointer in s's
    // list only, so the copy goes on reading "2"; changing that variable itself would have shown
    // in both.
    s->AddMember({u"a", Simple(u"4")});
    EXPECT_EQ(copy->GetMember(u"a")->ValueToString(), u"2");
}
