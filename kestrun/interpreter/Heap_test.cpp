#include "base/Text.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/CommandVariableBuilder.h"
#include "interpreter/Heap.h"
#include "interpreter/SimpleCommandVariable.h"
#include "interpreter/StructCommandVariable.h"
#include "testing/LineLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using namespace kestrun;

namespace {
TCommandVariablePtr Simple(const std::u16string& text)
{
    return MakeSmart<TSimpleCommandVariable>(text);
}
TCommandVariablePtr Build(const std::u16string& kind, const std::u16string& text)
{
    return TCommandVariableBuilder::Build(kind, text);
}
THeapPtr NewHeap(THeapPtr parent = {})
{
    return MakeSmart<THeap>(MakeSmart<TSilentLogger>(), std::move(parent));
}

template <class E>
std::u16string MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return u"<nothing raised>";
}

// s: struct {a: 1, b: array[10, 20, 30], inner: struct {x: 5}}, arr: array of
// three, i: 2, m: "a", x: "y", y: "why", d: a date.
THeapPtr Fixture()
{
    auto heap = NewHeap();
    auto s = MakeSmart<TStructCommandVariable>();
    s->AddMember({u"a", Simple(u"1")});
    s->AddMember(
        {u"b", Build(u"array", u"<<-((-simple-))((-10-))->><<-((-simple-))((-20-))->><<-((-simple-))((-30-))->>")});
    s->AddMember({u"inner", Build(u"struct", u"(--<//simple\\\\><//x\\\\><//5\\\\>||)")});
    heap->SetVariable(u"s", s);
    heap->SetVariable(u"arr",
                      Build(u"array", u"<<-((-simple-))((-p-))->><<-((-simple-))((-q-))->><<-((-simple-))((-r-))->>"));
    heap->SetVariable(u"i", Simple(u"2"));
    heap->SetVariable(u"m", Simple(u"a"));
    heap->SetVariable(u"x", Simple(u"y"));
    heap->SetVariable(u"y", Simple(u"why"));
    heap->SetVariable(u"d", Build(u"date", u"2024.5.17.5"));
    return heap;
}
} // namespace

TEST(Heap, PathsResolve)
{
    const auto heap = Fixture();
    // clang-format off
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"s.a", u"1"},          {u"S.A", u"1"},           {u"s[a]", u"1"},        {u"$s.a", u"1"},
        {u" $ s.a ", u"1"},      {u"\"s.a\"", u"1"},        {u"$\"s.a\"", u"1"},     {u"s.b[1]", u"20"},
        {u"s.b.2", u"30"},       {u"s.inner.x", u"5"},     {u"s[inner][x]", u"5"}, {u"s.$m", u"1"},
        {u"arr[$i]", u"r"},      {u"arr[0]", u"p"},        {u"$x", u"y"},          {u"$$x", u"why"},
        {u"d.year", u"2024"},    {u"d.dayOfWeek", u"5"},   {u"i", u"2"},           {u"arr[0x1]", u"q"},
    };
    // clang-format on
    for (const auto& [path, want] : cases) {
        try {
            EXPECT_EQ(heap->GetValue(path)->ValueToString(), want) << Utf16ToUtf8(path);
        } catch (const Exception& e) {
            ADD_FAILURE() << Utf16ToUtf8(path) << ": " << e.what();
        }
    }
}

TEST(Heap, PathFailures)
{
    const auto heap = Fixture();
    const std::pair<std::u16string, std::u16string> notFound[] = {
        {u"nothing", u"Variable nothing not found"},
        {u"$nothing", u"Variable nothing not found"},
        {u"nothing.a", u"Variable nothing not found"},
        {u"$$y", u"Variable why not found"}, // y holds "why", which names nothing
        {u"", u"Variable  not found"},
    };
    for (const auto& [path, message] : notFound) {
        const std::u16string& name = path;
        EXPECT_EQ(MessageOf<EVariableNotFoundException>([&] { heap->GetValue(name); }), message) << Utf16ToUtf8(path);
    }
    EXPECT_EQ(MessageOf<EArgumentException>([&] { heap->GetValue(u"a]]"); }), u"can not parse: a]]");
    EXPECT_EQ(MessageOf<EArgumentException>([&] { heap->GetValue(u"$\"s]]\""); }), u"can not parse: s]]");
    // An empty name, member or index, a bracket without its partner or text
    // after a "]" would read some other part of the value.
    for (const char16_t* path : {u"arr]", u"arr[", u"arr[]", u"arr[1", u"arr[1]x", u"arr[[1]]", u"[1]", u".s", u"s..a",
                                 u"s.", u"s.b[1].", u"s[a]]", u"$arr]"}) {
        const std::u16string normalised = path[0] == u'$' ? std::u16string(path + 1) : std::u16string(path);
        EXPECT_EQ(MessageOf<EArgumentException>([&] { heap->GetValue(path); }), u"can not parse: " + normalised)
            << Utf16ToUtf8(path);
    }
    EXPECT_EQ(MessageOf<EMemberUnknownException>([&] { heap->GetValue(u"arr[3]"); }),
              u"[TArrayCommandVariable] index out of bounds: 3 max index = 2");
    EXPECT_THROW(heap->GetValue(u"arr[x]"), EConvertError);
    EXPECT_EQ(MessageOf<EMemberUnknownException>([&] { heap->GetValue(u"i.member"); }),
              u"[TSimpleCommandVariable] this class has no member called: member");
    EXPECT_EQ(MessageOf<EMemberUnknownException>([&] { heap->GetValue(u"d.hour"); }),
              u"[TDateCommandVariable] this class has no member called: hour");
}

TEST(Heap, AStructPathCreatesTheMissingMember)
{
    const auto heap = Fixture();
    EXPECT_EQ(heap->GetValue(u"s.newName")->ValueToString(), u"");
    EXPECT_TRUE(heap->GetValue(u"s")->HasMember(u"newname"));
}

TEST(Heap, NullArrayElementsReadAsNilThroughPaths)
{
    auto heap = NewHeap();
    auto arr = MakeSmart<TArrayCommandVariable>();
    arr->LengthSet(2);
    heap->SetVariable(u"arr", arr);
    const auto element = heap->GetValue(u"arr[1]");
    ASSERT_FALSE(element.IsNull());
    EXPECT_EQ(element->ValueToString(), u"nil");
    element->Parse(u"assigned");
    EXPECT_EQ(heap->GetValue(u"arr[1]")->ValueToString(), u"assigned");
    EXPECT_EQ(heap->GetValue(u"arr")->ValueToString(), u"<<-((-simple-))((-nil-))->><<-((-simple-))((-assigned-))->>");
}

TEST(Heap, NamesIgnoreCaseAndKeepTheFirstSpelling)
{
    auto heap = NewHeap();
    heap->SetVariable(u"Count", Simple(u"1"));
    heap->SetVariable(u"count", Simple(u"2"));
    EXPECT_EQ(heap->Names(), std::vector<std::u16string>{u"Count"});
    EXPECT_EQ(heap->GetValue(u"COUNT")->ValueToString(), u"2");
    heap->DelVariable(u"unknown"); // ignored
    heap->DelVariable(u"cOUNT");
    EXPECT_TRUE(heap->Names().empty());
    EXPECT_THROW(heap->FindVariable(u"count"), EVariableNotFoundException);
}

// Only ASCII letters match in the other case: characters that differ in the
// same bit as a letter's two cases ("@" and "`", "^" and "~") stay apart,
// at the start of a name and after its first four characters.
TEST(Heap, OnlyLettersMatchInTheOtherCase)
{
    auto heap = NewHeap();
    const std::u16string names[] = {u"n@", u"n`", u"abcd@x", u"abcd`x", u"^", u"~", u"abcde", u"abcdE1"};
    for (const auto& name : names)
        heap->SetNumber(name, static_cast<std::int64_t>(name.size()));
    EXPECT_EQ(heap->Names(), std::vector<std::u16string>(std::begin(names), std::end(names)));
    const std::pair<std::u16string, std::u16string> lookups[] = {
        {u"N@", u"n@"}, {u"N`", u"n`"}, {u"ABCD@X", u"abcd@x"}, {u"aBcD`X", u"abcd`x"}, {u"ABCDE", u"abcde"},
    };
    for (const auto& [asked, stored] : lookups) {
        heap->SetVariable(stored, Simple(stored));
        EXPECT_EQ(heap->GetValue(asked)->ValueToString(), stored);
    }
    EXPECT_THROW(heap->FindVariable(u"abcd@"), EVariableNotFoundException);
    EXPECT_THROW(heap->FindVariable(u"@"), EVariableNotFoundException);
}

TEST(Heap, StoresCopiesButHandsOutTheStoredVariable)
{
    auto heap = NewHeap();
    auto source = Simple(u"before");
    heap->SetVariable(u"v", source);
    source->Parse(u"changed outside");
    EXPECT_EQ(heap->GetValue(u"v")->ValueToString(), u"before");
    heap->GetValue(u"v")->Parse(u"changed by a handler");
    EXPECT_EQ(heap->GetValue(u"v")->ValueToString(), u"changed by a handler");
    // writing back the stored variable itself keeps it
    const auto stored = heap->GetValue(u"v");
    heap->SetVariable(u"v", stored);
    EXPECT_EQ(heap->GetValue(u"v").Get(), stored.Get());
    heap->SetVariable(u"v", TCommandVariablePtr());
    EXPECT_TRUE(heap->GetValue(u"v").IsNull());
    EXPECT_THROW(heap->GetValue(u"v.member"), EMemberUnknownException);
}

TEST(Heap, ANumberWrittenOverAValueSomeoneHoldsLeavesThatValueAlone)
{
    auto heap = NewHeap();
    heap->SetNumber(u"cmdRes", 0);
    EXPECT_EQ(heap->GetValue(u"cmdRes")->ValueToString(), u"0");
    heap->SetNumber(u"CMDRES", -12);
    EXPECT_EQ(heap->GetValue(u"cmdRes")->GetValueAsInteger(), -12);
    EXPECT_EQ(heap->Names(), std::vector<std::u16string>{u"cmdRes"});
    // A handler holding the stored value keeps what it read.
    const auto held = heap->GetValue(u"cmdRes");
    heap->SetNumber(u"cmdRes", 7);
    EXPECT_EQ(held->ValueToString(), u"-12");
    EXPECT_EQ(heap->GetValue(u"cmdRes")->ValueToString(), u"7");
    // So does one holding a simple value written over by another.
    const auto before = heap->GetValue(u"cmdRes");
    heap->SetVariable(u"cmdRes", Simple(u"text"));
    EXPECT_EQ(before->ValueToString(), u"7");
    EXPECT_EQ(heap->GetValue(u"cmdRes")->ValueToString(), u"text");
    // A value of another kind becomes a simple one.
    heap->SetVariable(u"s", MakeSmart<TStructCommandVariable>());
    heap->SetNumber(u"s", 3);
    EXPECT_EQ(heap->GetValue(u"s")->VarType(), u"simple");
    EXPECT_EQ(heap->GetValue(u"s")->ValueToString(), u"3");
}

// An emptied heap keeps its entries' room for the next names; nothing of
// what they held may show through, and a value someone still holds is never
// written again.
TEST(Heap, AnEmptiedHeapShowsNothingOfItsKeptEntries)
{
    auto parent = NewHeap();
    parent->SetVariable(u"result", Simple(u"outer"));
    auto heap = NewHeap(parent);
    heap->SetNumber(u"cmdRes", 5);
    heap->SetVariable(u"result", Simple(u"inner"));
    heap->SetVariable(u"s", MakeSmart<TStructCommandVariable>());
    heap->SetNumber(u"kept", 9);
    const auto held = heap->GetValue(u"kept");
    heap->ClearUnshared();

    EXPECT_TRUE(heap->Names().empty());
    EXPECT_EQ(heap->GetValue(u"result")->ValueToString(), u"outer");
    EXPECT_THROW(heap->GetValue(u"cmdRes"), EVariableNotFoundException);
    TCommandVariablePtr found;
    EXPECT_FALSE(heap->TryFindVariable(u"kept", found));

    // New names, written the ways the engine writes them, in any order.
    heap->SetNumber(u"x", 5);
    heap->SetVariable(u"y", Simple(u"text"));
    heap->SetNumber(u"z", 7);
    heap->SetVariable(u"w", TCommandVariablePtr());
    heap->SetNumber(u"v", 1);
    EXPECT_EQ(heap->Names(), (std::vector<std::u16string>{u"x", u"y", u"z", u"w", u"v"}));
    EXPECT_EQ(heap->GetValue(u"x")->ValueToString(), u"5");
    EXPECT_EQ(heap->GetValue(u"y")->ValueToString(), u"text");
    EXPECT_EQ(heap->GetValue(u"z")->ValueToString(), u"7");
    EXPECT_TRUE(heap->GetValue(u"w").IsNull());
    EXPECT_EQ(heap->GetValue(u"v")->GetValueAsInteger(), 1);
    EXPECT_EQ(heap->GetValue(u"result")->ValueToString(), u"outer");
    for (const char16_t* name : {u"x", u"y", u"z", u"v"})
        EXPECT_NE(heap->GetValue(name).Get(), held.Get());
    EXPECT_EQ(held->ValueToString(), u"9");

    // Emptied again with every value held: the next ones are new values.
    std::vector<TCommandVariablePtr> holders;
    for (const auto& name : heap->Names())
        holders.push_back(heap->GetValue(name));
    heap->ClearUnshared();
    heap->SetNumber(u"a", 2);
    heap->SetVariable(u"b", Simple(u"other"));
    EXPECT_EQ(heap->GetValue(u"a")->ValueToString(), u"2");
    EXPECT_EQ(heap->GetValue(u"b")->ValueToString(), u"other");
    EXPECT_EQ(holders[0]->ValueToString(), u"5");
    EXPECT_EQ(holders[1]->ValueToString(), u"text");
    EXPECT_EQ(holders[2]->ValueToString(), u"7");
}

// A number written over a text that reads as the same number still writes
// its own decimal text.
TEST(Heap, ANumberWrittenOverTheSameNumberInOtherDigitsTakesItsText)
{
    auto heap = NewHeap();
    for (const char16_t* text : {u"05", u" 5", u"$5", u"5"}) {
        heap->SetVariable(u"n", Simple(text));
        EXPECT_EQ(heap->GetValue(u"n")->GetValueAsInteger(), 5);
        heap->SetNumber(u"n", 5);
        EXPECT_EQ(heap->GetValue(u"n")->ValueToString(), u"5");
        heap->GetValue(u"n")->Parse(text);
        heap->SetNumber(u"n", 5);
        EXPECT_EQ(heap->GetValue(u"n")->ValueToString(), u"5");
    }
}

// A heap emptied again and again lets go of every value that is no text,
// also one written into an entry kept from an earlier emptying, so that a
// stream or struct never stays alive in a kept entry.
TEST(Heap, AValueThatIsNoTextIsLetGoWhenTheHeapIsEmptiedAgain)
{
    auto heap = NewHeap();
    heap->SetNumber(u"a", 1);
    heap->SetNumber(u"b", 2);
    heap->SetNumber(u"c", 3);
    heap->ClearUnshared();
    for (int round = 0; round < 3; ++round) {
        // The first kept entry (or the second, or a new one) takes a struct.
        for (int i = 0; i < round; ++i)
            heap->SetNumber(u"n" + IntToStr(i), i);
        heap->SetVariable(u"s", MakeSmart<TStructCommandVariable>());
        const TCommandVariablePtr held = heap->GetValue(u"s");
        ASSERT_EQ(held.LifeTime().use_count(), 2) << round;
        heap->ClearUnshared();
        EXPECT_EQ(held.LifeTime().use_count(), 1) << round;
        EXPECT_TRUE(heap->Names().empty()) << round;
    }
    // The kept entries take new names with nothing of the old values.
    heap->SetNumber(u"x", 5);
    heap->SetVariable(u"y", Simple(u"text"));
    heap->SetVariable(u"z", TCommandVariablePtr());
    heap->SetNumber(u"w", 6);
    EXPECT_EQ(heap->Names(), (std::vector<std::u16string>{u"x", u"y", u"z", u"w"}));
    EXPECT_EQ(heap->GetValue(u"x")->ValueToString(), u"5");
    EXPECT_EQ(heap->GetValue(u"y")->ValueToString(), u"text");
    EXPECT_TRUE(heap->GetValue(u"z").IsNull());
    EXPECT_EQ(heap->GetValue(u"w")->ValueToString(), u"6");
}

// "cmdRes" written with the number it holds already is written again after
// anyone was handed its entry, whichever way: a write skipped then would
// leave what the holder made of the value, or the value of another kind.
TEST(Heap, TheSameCmdResAfterAnyLookUpIsWrittenAgain)
{
    auto heap = NewHeap();
    auto child = NewHeap(heap);
    // Each way hands the entry out (a share the test then changes) or
    // changes or moves it; `held` is what the way took a share of.
    const std::pair<const char*, std::function<TCommandVariablePtr()>> ways[] = {
        {"GetValue", [&] { return heap->GetValue(u"CMDRES"); }},
        {"GetValue through a child", [&] { return child->GetValue(u"cmdRes"); }},
        {"TryFindVariable",
         [&] {
             TCommandVariablePtr found;
             EXPECT_TRUE(heap->TryFindVariable(TResultName::CmdRes, found));
             return found;
         }},
        {"ReadVariable",
         [&] {
             TCommandVariablePtr found;
             heap->ReadVariable(u"cmdRes", [&](const TCommandVariablePtr& value) { found = value; });
             return found;
         }},
        {"SetVariable by text",
         [&] {
             heap->SetVariable(u"cmdRes", Simple(u"text"));
             return TCommandVariablePtr();
         }},
        {"SetVariable",
         [&] {
             heap->SetVariable(TResultName::CmdRes, Simple(u"text"));
             return TCommandVariablePtr();
         }},
        {"SetNumber by text",
         [&] {
             heap->SetNumber(u"CmdRes", 5);
             return TCommandVariablePtr();
         }},
        {"DelVariable",
         [&] {
             heap->DelVariable(u"cmdRes");
             return TCommandVariablePtr();
         }},
        {"a struct",
         [&] {
             heap->SetVariable(u"cmdRes", MakeSmart<TStructCommandVariable>());
             return TCommandVariablePtr();
         }},
        {"Clear",
         [&] {
             heap->Clear();
             return TCommandVariablePtr();
         }},
        {"ClearUnshared",
         [&] {
             heap->ClearUnshared();
             return TCommandVariablePtr();
         }},
    };
    for (const auto& [way, take] : ways) {
        heap->SetNumber(TResultName::CmdRes, 0);
        heap->SetNumber(TResultName::CmdRes, 0);
        const TCommandVariablePtr held = take();
        if (!held.IsNull()) held->Parse(u"changed by a holder");
        heap->SetNumber(TResultName::CmdRes, 0);
        const TCommandVariablePtr now = heap->GetValue(u"cmdRes");
        EXPECT_EQ(now->VarType(), u"simple") << way;
        EXPECT_EQ(now->ValueToString(), u"0") << way;
        if (!held.IsNull()) {
            EXPECT_NE(now.Get(), held.Get()) << way;
            EXPECT_EQ(held->ValueToString(), u"changed by a holder") << way;
        }
        const std::vector<std::u16string> names = heap->Names();
        EXPECT_EQ(std::count(names.begin(), names.end(), u"cmdRes"), 1) << way;
    }
}

// Threads writing "cmdRes" (the same number twice, then another) while
// another reads it in place and takes shares of it: every read sees a
// number written, and the last write shows. The reader touches the value
// only under the heap's lock.
TEST(Heap, CmdResWrittenWhileOthersLookItUp)
{
    auto heap = NewHeap();
    heap->SetNumber(TResultName::CmdRes, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                heap->SetNumber(TResultName::CmdRes, i % 2);
                heap->SetNumber(TResultName::CmdRes, i % 2);
            }
        });
    threads.emplace_back([&] {
        while (!stop.load()) {
            std::u16string text;
            heap->ReadVariable(u"cmdRes", [&](const TCommandVariablePtr& value) { text = value->ValueToString(); });
            if (text != u"0" && text != u"1") ++odd;
            TCommandVariablePtr found;
            EXPECT_TRUE(heap->TryFindVariable(TResultName::CmdRes, found));
        }
    });
    for (int w = 0; w < 2; ++w)
        threads[static_cast<std::size_t>(w)].join();
    stop = true;
    threads[2].join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_EQ(heap->GetValue(u"cmdRes")->ValueToString(), u"1");
}

// A heap whose entries are all gone again is passed on to the parent.
TEST(Heap, AHeapEmptiedEveryWayPassesLookupsToItsParent)
{
    auto parent = NewHeap();
    parent->SetVariable(u"a", Simple(u"parent"));
    auto child = NewHeap(parent);
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"del", [&] { child->DelVariable(u"A"); }},
        {"clear", [&] { child->Clear(); }},
        {"unshared", [&] { child->ClearUnshared(); }},
    };
    for (const auto& [way, empty] : ways) {
        child->SetNumber(u"a", 1);
        EXPECT_EQ(child->GetValue(u"a")->ValueToString(), u"1") << way;
        empty();
        EXPECT_EQ(child->GetValue(u"a")->ValueToString(), u"parent") << way;
    }
}

// "result" and "cmdRes" written the engine's way and by their text are one
// entry each, whatever moved the entries in between: a heap that remembered
// an entry that was deleted, emptied or moved would write or read the wrong
// one. Small heaps and ones large enough for the name index alike.
TEST(Heap, ResultAndCmdResAreOneEntryHoweverTheEntriesMove)
{
    const std::pair<const char*, std::function<void(THeap&)>> ways[] = {
        {"nothing", [](THeap&) {}},
        {"del before them", [](THeap& h) { h.DelVariable(u"A"); }},
        {"del result", [](THeap& h) { h.DelVariable(u"Result"); }},
        {"del cmdRes", [](THeap& h) { h.DelVariable(u"CMDRES"); }},
        {"clear", [](THeap& h) { h.Clear(); }},
        {"unshared", [](THeap& h) { h.ClearUnshared(); }},
        {"set by text", [](THeap& h) { h.SetVariable(u"RESULT", Simple(u"text")); }},
        {"del b", [](THeap& h) { h.DelVariable(u"B"); }},
    };
    for (const int extra : {0, 20}) {
        for (const auto& [way, move] : ways) {
            const std::string where = std::string(way) + " with " + std::to_string(extra) + " more";
            auto parent = NewHeap();
            parent->SetNumber(TResultName::Result, 99);
            auto heap = NewHeap(parent);
            heap->SetNumber(u"a", 1);
            for (int i = 0; i < extra; ++i)
                heap->SetNumber(u"v" + IntToStr(i), i);
            heap->SetNumber(TResultName::CmdRes, 2);
            heap->SetVariable(u"Result", Simple(u"3"));
            heap->SetNumber(u"b", 4);
            // The engine's look-ups find them first, so that they are known,
            // and "b" is the name found last.
            EXPECT_EQ(heap->GetValue(u"b")->ValueToString(), u"4") << where;
            TCommandVariablePtr found;
            ASSERT_TRUE(heap->TryFindVariable(TResultName::Result, found)) << where;
            EXPECT_EQ(found->ValueToString(), u"3") << where;
            move(*heap);
            const std::vector<std::u16string> before = heap->Names();

            heap->SetNumber(TResultName::Result, 5);
            heap->SetNumber(TResultName::CmdRes, 6);
            EXPECT_EQ(heap->GetValue(u"result")->ValueToString(), u"5") << where;
            EXPECT_EQ(heap->GetValue(u"cmdres")->ValueToString(), u"6") << where;
            const std::vector<std::u16string> after = heap->Names();
            for (const char16_t* name : {u"result", u"cmdRes"})
                EXPECT_EQ(std::count_if(after.begin(), after.end(), [&](const auto& n) { return SameText(n, name); }),
                          1)
                    << where;
            // Every other entry kept its value.
            for (const auto& [name, value] : {std::pair{u"a", u"1"}, std::pair{u"b", u"4"}}) {
                if (std::find(before.begin(), before.end(), name) != before.end()) {
                    EXPECT_EQ(heap->GetValue(name)->ValueToString(), value) << where;
                } else {
                    EXPECT_THROW(heap->GetValue(name), EVariableNotFoundException) << where;
                }
            }
            heap->SetVariable(TResultName::Result, Simple(u"7"));
            const THeap* owner = nullptr;
            ASSERT_TRUE(heap->TryFindVariable(TResultName::Result, found, &owner)) << where;
            EXPECT_EQ(found->ValueToString(), u"7") << where;
            EXPECT_EQ(owner, heap.Get()) << where;
            EXPECT_EQ(heap->GetValue(u"RESULT").Get(), found.Get()) << where;

            // Deleted by its text, it is found in the parent again.
            heap->DelVariable(u"result");
            ASSERT_TRUE(heap->TryFindVariable(TResultName::Result, found, &owner)) << where;
            EXPECT_EQ(found->ValueToString(), u"99") << where;
            EXPECT_EQ(owner, parent.Get()) << where;
            heap->SetNumber(TResultName::Result, 8);
            EXPECT_EQ(heap->GetValue(u"result")->ValueToString(), u"8") << where;
            EXPECT_EQ(parent->GetValue(u"result")->ValueToString(), u"99") << where;
        }
    }
}

TEST(Heap, ParentChain)
{
    auto parent = NewHeap();
    parent->SetVariable(u"shared", Simple(u"parent"));
    parent->SetVariable(u"onlyParent", Simple(u"p"));
    auto child = NewHeap(parent);
    auto grandChild = NewHeap(child);
    EXPECT_EQ(grandChild->GetValue(u"onlyparent")->ValueToString(), u"p");
    child->SetVariable(u"shared", Simple(u"child"));
    EXPECT_EQ(parent->GetValue(u"shared")->ValueToString(), u"parent");
    EXPECT_EQ(child->GetValue(u"shared")->ValueToString(), u"child");
    EXPECT_EQ(grandChild->GetValue(u"shared")->ValueToString(), u"child");
    EXPECT_EQ(child->Names(), std::vector<std::u16string>{u"shared"});
    child->DelVariable(u"onlyParent"); // this heap only
    EXPECT_EQ(child->GetValue(u"onlyParent")->ValueToString(), u"p");
    child->Clear();
    EXPECT_EQ(grandChild->GetValue(u"shared")->ValueToString(), u"parent");
    EXPECT_EQ(MessageOf<EVariableNotFoundException>([&] { grandChild->GetValue(u"none"); }),
              u"Variable none not found");
    // the child keeps its parent alive
    parent = THeapPtr();
    EXPECT_EQ(child->GetValue(u"onlyParent")->ValueToString(), u"p");
}

TEST(Heap, PrintAllIndentsEachParentLevel)
{
    auto parent = NewHeap();
    parent->SetVariable(u"p", Simple(u"1"));
    auto child = NewHeap(parent);
    child->SetVariable(u"c", Build(u"struct", u"(--<//simple\\\\><//m\\\\><//2\\\\>||)"));
    testutil::TLineLogger logger;
    child->PrintAll(logger);
    const std::vector<std::u16string> want = {
        u">> current Heap values are:",    u"   struct: c",        u"     simple: m = 2",
        u"   >> current Heap values are:", u"      simple: p = 1",
    };
    EXPECT_EQ(logger.lines, want);
    EXPECT_EQ(logger.margin, 0);
}

// Writers replace and delete variables while readers resolve paths and
// indirections: run under ThreadSanitizer this must stay silent.
TEST(Heap, ConcurrentReadersAndWriters)
{
    auto parent = NewHeap();
    parent->SetVariable(u"base", Simple(u"7"));
    auto heap = NewHeap(parent);
    heap->SetVariable(u"ref", Simple(u"target"));
    heap->SetVariable(u"target", Build(u"struct", u"(--<//simple\\\\><//a\\\\><//1\\\\>||)"));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < 400; ++i) {
                heap->SetVariable(u"target",
                                  Build(u"struct", u"(--<//simple\\\\><//a\\\\><//" + IntToStr(i) + u"\\\\>||)"));
                heap->SetVariable(u"tmp" + IntToStr(w), Simple(IntToStr(i)));
                heap->DelVariable(u"tmp" + IntToStr(w));
            }
        });
    for (int r = 0; r < 3; ++r)
        threads.emplace_back([&] {
            while (!stop.load()) {
                EXPECT_NO_THROW((void)StrToInt(heap->GetValue(u"$$ref.a")->ValueToString()));
                EXPECT_EQ(heap->GetValue(u"base")->ValueToString(), u"7");
                try {
                    heap->FindVariable(u"tmp0");
                } catch (const EVariableNotFoundException&) {
                }
                ++reads;
            }
        });
    for (int w = 0; w < 2; ++w)
        threads[static_cast<std::size_t>(w)].join();
    while (reads.load() < 100)
        std::this_thread::yield();
    stop = true;
    for (std::size_t t = 2; t < threads.size(); ++t)
        threads[t].join();
    EXPECT_EQ(heap->GetValue(u"target.a")->ValueToString(), u"399");
}
