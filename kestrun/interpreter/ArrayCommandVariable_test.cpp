/*
 * Checks the array value through its text form, which serves both as input and as the way to see
 * the state after a change. The cases cover reading and writing, elements without a value, index
 * errors, changes of length, malformed text, lists shared between copies and the bound on nesting.
 * Where a call has to fail, several tests also look at the array afterwards, since a refused
 * change must leave it as it was.
 */
#include "base/Text.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/CommandVariableBuilder.h"
#include "interpreter/SimpleCommandVariable.h"
#include "testing/LineLogger.h"

#include <gtest/gtest.h>

using namespace kestrun;

namespace {
TCommandVariablePtr Simple(const std::u16string& text)
{
    return MakeSmart<TSimpleCommandVariable>(text);
}
} // namespace

TEST(ArrayCommandVariable, TextFormAndRoundTrip)
{
    TArrayCommandVariable a;
    EXPECT_EQ(a.ValueToString(), u"");
    a.InsertValue(Simple(u"1"), 0);
    a.InsertValue(Simple(u"2"), 1);
    const std::u16string text = u"<<-((-simple-))((-1-))->><<-((-simple-))((-2-))->>";
    EXPECT_EQ(a.ValueToString(), text);
    TArrayCommandVariable back(text);
    EXPECT_EQ(back.Length(), 2u);
    EXPECT_EQ(back.ValueToString(), text);

    // arrays inside arrays, and structured elements
    const std::u16string nested = u"<<-((-array-))((-<<-((-simple-))((-x-))->>-))->><<-((-date-))((-2024.5.17.5-))->>";
    TArrayCommandVariable n(nested);
    EXPECT_EQ(n.ValueToString(), nested);
    EXPECT_EQ(n.GetMember(u"0")->GetMember(u"0")->ValueToString(), u"x");
    // The date element shows that kinds with members of their own are rebuilt from their text: day
    // is the 17 in 2024.5.17.5.
    EXPECT_EQ(n.GetMember(u"1")->GetMember(u"day")->ValueToString(), u"17");
}

TEST(ArrayCommandVariable, ElementsWithoutValueReadAsNil)
{
    TArrayCommandVariable a;
    a.LengthSet(3);
    EXPECT_EQ(a.ValueToString(), u"<<-((-simple-))((-nil-))->><<-((-simple-))((-nil-))->><<-((-simple-))((-nil-))->>");
    // no reader may meet a missing value
    const auto e1 = a.GetMember(u"1");
    ASSERT_FALSE(e1.IsNull());
    EXPECT_EQ(e1->VarType(), u"simple");
    EXPECT_EQ(e1->ValueToString(), u"nil");
    e1->Parse(u"set"); // the element read is the stored one
    EXPECT_EQ(a.GetMember(u"1")->ValueToString(), u"set");
    for (const auto& m : a.GetMembers())
        ASSERT_FALSE(m.value.IsNull());
    testutil::TLineLogger logger;
    TArrayCommandVariable b;
    b.LengthSet(2);
    // The copy shares the list of b, whose two elements have no value yet. Printing has to show
    // them as nil rather than meet a null pointer.
    PrintNamedVariable({u"b", b.Copy()}, logger);
    EXPECT_EQ(logger.lines, (std::vector<std::u16string>{u"array: b", u"  simple: 0 = nil", u"  simple: 1 = nil"}));

    // The text does not tell a missing value from a simple "nil", so after reading it back element
    // 0 is an ordinary value.
    TArrayCommandVariable parsed(a.ValueToString());
    EXPECT_EQ(parsed.GetMember(u"0")->ValueToString(), u"nil");
    EXPECT_EQ(parsed.GetMember(u"1")->ValueToString(), u"set");
}

TEST(ArrayCommandVariable, PieceWithoutTwoFieldsIsAnElementWithoutValue)
{
    // The first piece has a kind but no text, one field instead of two. It keeps its place, so the
    // second piece stays at index 1.
    TArrayCommandVariable a(u"<<-((-simple-))->><<-((-simple-))((-b-))->>");
    ASSERT_EQ(a.Length(), 2u);
    EXPECT_EQ(a.ValueToString(), u"<<-((-simple-))((-nil-))->><<-((-simple-))((-b-))->>");
}

TEST(ArrayCommandVariable, IndexReads)
{
    TArrayCommandVariable a(u"<<-((-simple-))((-a-))->><<-((-simple-))((-b-))->><<-((-simple-))((-c-))->>");
    EXPECT_EQ(a.GetMember(u"2")->ValueToString(), u"c");
    // Names go through StrToInt, which also takes a number with a leading $.
    EXPECT_EQ(a.GetMember(u"$1")->ValueToString(), u"b");
    const std::pair<std::u16string, std::u16string> bad[] = {
        {u"3", u"[TArrayCommandVariable] index out of bounds: 3 max index = 2"},
        {u"-1", u"[TArrayCommandVariable] index out of bounds: -1 max index = 2"},
    };
    for (const auto& [index, message] : bad) {
        try {
            a.GetMember(index);
            ADD_FAILURE();
        } catch (const EMemberUnknownException& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
    // This fails while the name is converted and so has another exception type than an index out
    // of range.
    EXPECT_THROW(a.GetMember(u"x"), EConvertError);
    TArrayCommandVariable empty;
    try {
        empty.GetMember(u"0");
        FAIL();
    } catch (const EMemberUnknownException& e) {
        EXPECT_EQ(e.Message(), u"[TArrayCommandVariable] index out of bounds: 0 max index = -1");
    }
    // HasMember denies an index that GetMember would serve, so it cannot be used to test whether
    // an element exists.
    EXPECT_FALSE(a.HasMember(u"0"));
    const auto members = a.GetMembers();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[2].name, u"2");
}

TEST(ArrayCommandVariable, LengthInsertAndClear)
{
    TArrayCommandVariable a;
    a.InsertValue(Simple(u"a"), 0);
    a.InsertValue(Simple(u"c"), 99); // beyond the end appends
    // Lands between the two others and moves c from index 1 to 2.
    a.InsertValue(Simple(u"b"), 1);
    EXPECT_EQ(a.ValueToString(), u"<<-((-simple-))((-a-))->><<-((-simple-))((-b-))->><<-((-simple-))((-c-))->>");
    try {
        a.LengthSet(-1);
        FAIL();
    } catch (const EArgumentException& e) {
        EXPECT_EQ(e.Message(), u"[TArrayCommandVariable] can not set length to -1");
    }
    // The refused length has changed nothing.
    EXPECT_EQ(a.Length(), 3u);
    a.LengthSet(1);
    EXPECT_EQ(a.ValueToString(), u"<<-((-simple-))((-a-))->>");
    a.Clear();
    EXPECT_EQ(a.Length(), 0u);
}

TEST(ArrayCommandVariable, BadTextLeavesTheOldValue)
{
    const std::u16string before = u"<<-((-simple-))((-1-))->>";
    // In turn: a second frame that is never closed, a closing marker without an opening one, a
    // kind nobody knows, and a field left open inside a closed frame. The first has a good frame
    // in front, which must not be taken over either.
    for (const std::u16string& bad :
         {std::u16string(u"<<-((-simple-))((-2-))->><<-"), std::u16string(u"->>"),
          std::u16string(u"<<-((-nokind-))((-2-))->>"), std::u16string(u"<<-((-simple-))((-2->>")}) {
        TArrayCommandVariable a(before);
        // The faults are found at different stages, so the type of the exception is left open and
        // only the unchanged value counts.
        EXPECT_ANY_THROW(a.Parse(bad)) << Utf16ToUtf8(bad);
        EXPECT_EQ(a.ValueToString(), before) << Utf16ToUtf8(bad);
    }
}

TEST(ArrayCommandVariable, CopiesShareTheListUntilItsLengthChanges)
{
    TArrayCommandVariable a(u"<<-((-simple-))((-1-))->><<-((-simple-))((-2-))->>");
    auto copy = a.Copy().StaticCast<TArrayCommandVariable>();
    // Replaces an element inside the shared list, so the copy shows it although only a was
    // changed.
    a.SetValue(0, Simple(u"new"));
    EXPECT_EQ(copy->GetMember(u"0")->ValueToString(), u"new");
    copy->LengthSet(2); // same length, yet a length change: own list from now on
    a.SetValue(0, Simple(u"newer"));
    // The copy has its own list by now and keeps the element it held when the two parted.
    EXPECT_EQ(copy->GetMember(u"0")->ValueToString(), u"new");
    // Index 2 equals the length; unlike InsertValue, SetValue does not append.
    EXPECT_THROW(a.SetValue(2, Simple(u"x")), EArgumentOutOfRangeException);
}

// A text of arrays nested 64 deep is read; one level more is refused before
// the parse goes deeper.
TEST(ArrayCommandVariable, TextsNestUpToTheBound)
{
    // Depth 1 is a flat array with one simple element, and each round wraps it in one more array,
    // so depth 64 takes 63 rounds.
    const auto nested = [](int depth) {
        std::u16string text = u"<<-((-simple-))((-x-))->>";
        for (int i = 1; i < depth; ++i)
            text = u"<<-((-array-))((-" + text + u"-))->>";
        return text;
    };
    const std::u16string deepest = nested(TValueTextDepthGuard::kMaxDepth);
    // Writing the value is part of the check: the deepest text that can be read must also come
    // back unchanged.
    EXPECT_EQ(TArrayCommandVariable(deepest).ValueToString(), deepest);
    EXPECT_THROW(TArrayCommandVariable(nested(TValueTextDepthGuard::kMaxDepth + 1)), ENestingTooDeepException);
}
