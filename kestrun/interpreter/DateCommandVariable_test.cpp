/*
 * Checks the date and time kinds, built by kind name through TCommandVariableBuilder or directly.
 * The tables parse a text and compare the printed text and the integer form; further tests cover
 * shared members, independent copies, comparisons and refused texts. Expected messages are
 * compared whole, so a change to the wording in a kind's Form breaks them.
 */
#include "base/Text.h"
#include "interpreter/CommandVariableBuilder.h"
#include "interpreter/DateCommandVariable.h"
#include "interpreter/SimpleCommandVariable.h"
#include "interpreter/TimeCommandVariable.h"

#include <gtest/gtest.h>

using namespace kestrun;

TEST(DateCommandVariable, ParseAndPrint)
{
    struct Case {
        std::u16string src, text;
        std::int32_t packed;
    };
    // The number is year * 48000 + month * 4000 + day * 10 + dayOfWeek: 97152000 + 20000 + 170 + 5
    // = 97172175. Quotes and blanks around parts are dropped, blanks alone separate parts too, and
    // a fifth part is ignored. A negative number puts its sign on each member, so it packs back to
    // itself.
    const Case cases[] = {
        {u"2024.5.17.5", u"2024.5.17.5", 97172175},
        {u"97172175", u"2024.5.17.5", 97172175},
        {u"\"2024.5.17.5\"", u"2024.5.17.5", 97172175},
        {u"2024. 5. 17. 5", u"2024.5.17.5", 97172175},
        {u"2024 5 17 5", u"2024.5.17.5", 97172175},
        {u"2024.5.17.5.9", u"2024.5.17.5", 97172175},
        {u"2023.12.1.0", u"2023.12.1.0", 97152010},
        {u"97152010", u"2024.0.1.0", 97152010}, // month 12 packs as month 0 of the next year
        {u"0", u"0.0.0.0", 0},
        {u"-97172175", u"-2024.-5.-17.-5", -97172175},
    };
    for (const auto& c : cases) {
        const auto d = TCommandVariableBuilder::Build(u"date", c.src);
        EXPECT_EQ(d->ValueToString(), c.text) << Utf16ToUtf8(c.src);
        EXPECT_EQ(d->GetValueAsInteger(), c.packed) << Utf16ToUtf8(c.src);
    }
    EXPECT_EQ(TDateCommandVariable().ValueToString(), u"0.0.0.0");
    EXPECT_EQ(TDateCommandVariable(2024, 5, 17, 5).ValueToString(), u"2024.5.17.5");
}

TEST(DateCommandVariable, BadTexts)
{
    // Two parts are too few and the empty text has no number, which breaks the kind's form; "abc"
    // is taken as the integer form and fails in the number conversion instead, hence the other
    // exception type.
    EXPECT_THROW(TCommandVariableBuilder::Build(u"date", u"2024.5"), EParseVariableException);
    EXPECT_THROW(TCommandVariableBuilder::Build(u"date", u""), EParseVariableException);
    EXPECT_THROW(TCommandVariableBuilder::Build(u"date", u"abc"), EConvertError);
    TDateCommandVariable d(2000, 1, 1, 1);
    EXPECT_THROW(d.Parse(u"1999.2"), EParseVariableException);
    EXPECT_EQ(d.ValueToString(), u"1999.2.1.1"); // members parsed before the failure keep their texts
    // members need not be numbers, but then the date has no integer form
    d.Parse(u"a.b.c.d");
    EXPECT_EQ(d.ValueToString(), u"a.b.c.d");
    EXPECT_THROW(d.GetValueAsInteger(), EConvertError);
    // The date overrides the signed integer getters but not this unsigned one, which raises even
    // though 97172175 would fit.
    EXPECT_THROW(TDateCommandVariable(2024, 5, 17, 5).GetValueAsUInt64(), EConvertError);
}

TEST(DateCommandVariable, MembersAreSharedAndCopiesIndependent)
{
    TDateCommandVariable d(2024, 5, 17, 5);
    // GetMember accepts the name in another case and hands out the member itself, so parsing into
    // it changes the date.
    const auto year = d.GetMember(u"YEAR");
    year->Parse(u"2025");
    EXPECT_EQ(d.ValueToString(), u"2025.5.17.5");
    EXPECT_FALSE(d.HasMember(u"year"));
    const auto copy = d.Copy();
    // The copy was taken at 2025, so this later change must not reach it.
    year->Parse(u"2026");
    EXPECT_EQ(copy->ValueToString(), u"2025.5.17.5");
    const auto members = d.GetMembers();
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[3].name, u"dayOfWeek");
    try {
        d.GetMember(u"hour");
        FAIL();
    } catch (const EMemberUnknownException& e) {
        EXPECT_EQ(e.Message(), u"[TDateCommandVariable] this class has no member called: hour");
    }
}

TEST(DateCommandVariable, ComparesByItsIntegerForm)
{
    // b packs to 97152000 + 24000 + 10 + 0 = 97176010, above a's 97172175: the later month
    // outweighs the smaller day.
    TDateCommandVariable a(2024, 5, 17, 5), b(2024, 6, 1, 0);
    EXPECT_TRUE(a.LessThan(b));
    EXPECT_TRUE(b.GreaterThan(a));
    EXPECT_FALSE(a.EqualThan(b));
    TSimpleCommandVariable number(u"97172175");
    EXPECT_TRUE(a.EqualThan(number));
}

TEST(TimeCommandVariable, ParseAndPrint)
{
    struct Case {
        std::u16string src, text;
        std::int32_t packed;
    };
    // Packed as hours * 3600 + minutes * 60 + seconds, so 1:2:3 is 3600 + 120 + 3 = 3723. Hours do
    // not wrap at 24: 90061 is 25:1:1. Members keep the text they were given, so 05 prints with
    // its zero yet counts as 5.
    const Case cases[] = {
        {u"1:2:3", u"1:2:3", 3723},
        {u"3723", u"1:2:3", 3723},
        {u"90061", u"25:1:1", 90061},
        {u"13:5:9", u"13:5:9", 47109},
        {u" 13 : 05 : 09 ", u"13:05:09", 47109},
        {u"1:2:3:4", u"1:2:3", 3723},
    };
    for (const auto& c : cases) {
        const auto t = TCommandVariableBuilder::Build(u"time", c.src);
        EXPECT_EQ(t->ValueToString(), c.text) << Utf16ToUtf8(c.src);
        EXPECT_EQ(t->GetValueAsInteger(), c.packed) << Utf16ToUtf8(c.src);
    }
    EXPECT_THROW(TCommandVariableBuilder::Build(u"time", u"1:2"), EParseVariableException);
    EXPECT_THROW(TCommandVariableBuilder::Build(u"time", u"x"), EConvertError);
    TTimeCommandVariable t(1, 2, 3);
    EXPECT_EQ(t.GetMember(u"Minutes")->ValueToString(), u"2");
    try {
        t.GetMember(u"day");
        FAIL();
    } catch (const EMemberUnknownException& e) {
        EXPECT_EQ(e.Message(), u"[TTimeCommandVariable] this class has no member called: day");
    }
    // 3600 seconds against 3599.
    EXPECT_TRUE(TTimeCommandVariable(1, 0, 0).GreaterThan(TTimeCommandVariable(0, 59, 59)));
}

// A text that lacks a part (the empty text lacks the number) is refused in
// the kind's own words: how its text is written, with an example.
TEST(DateCommandVariable, ATextWithoutItsPartsSaysHowTheKindIsWritten)
{
    const std::u16string date =
        u"a date is written year.month.day.dayOfWeek, such as 2024.5.17.5, or as its number, such as 97172175";
    const std::u16string time =
        u"a time is written hours:minutes:seconds, such as 13:5:9, or as its number of seconds, such as 47109";
    struct Case {
        std::u16string kind, src, message;
    };
    // The message repeats the source as given, quotes included; an empty source leaves just the
    // two blanks around it.
    const Case cases[] = {
        {u"date", u"", u"[TDateCommandVariable] can not parse:  Exception: " + date},
        {u"date", u"\"\"", u"[TDateCommandVariable] can not parse: \"\" Exception: " + date},
        {u"date", u"2024.01.02", u"[TDateCommandVariable] can not parse: 2024.01.02 Exception: " + date},
        {u"date", u"2024.5", u"[TDateCommandVariable] can not parse: 2024.5 Exception: " + date},
        {u"time", u"", u"[TTimeCommandVariable] can not parse:  Exception: " + time},
        {u"time", u"13:05", u"[TTimeCommandVariable] can not parse: 13:05 Exception: " + time},
    };
    for (const auto& c : cases) {
        try {
            TCommandVariableBuilder::Build(c.kind, c.src);
            ADD_FAILURE() << Utf16ToUtf8(c.kind + u" " + c.src) << " was taken";
        } catch (const EParseVariableException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}
