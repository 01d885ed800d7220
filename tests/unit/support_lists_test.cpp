// Object lists, object stacks and locale string lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "engine/support/ombrix_lists.h"
#include "engine/support/ombrix_locale_string_list.h"

namespace ombrix {
namespace {

class Item : public TOMBRIXBaseObject {
public:
    // Destroyed may be null for items whose end is of no interest. Otherwise the counter must
    // outlive the item.
    Item(int Value, int* Destroyed = nullptr) : FValue(Value), FDestroyed(Destroyed) {}
    ~Item() override {
        if (FDestroyed) ++*FDestroyed;
    }
    int Value() const { return FValue; }

private:
    int FValue;
    int* FDestroyed;
};

int ValueOf(TOMBRIXBaseObject* Object) {
    // The cast is not checked, so this may be used only on lists and stacks that hold nothing but
    // Item objects.
    return static_cast<Item*>(Object)->Value();
}

std::vector<int> Values(const TOMBRIXObjectList& List) {
    std::vector<int> values;
    // An empty entry shows up as -1, so items compared through this helper should not use -1 as
    // their own value.
    for (int32_t i = 0; i < List.Count(); ++i) values.push_back(List.GetObject(i) ? ValueOf(List.GetObject(i)) : -1);
    return values;
}

int CompareItems(TOMBRIXBaseObject* A, TOMBRIXBaseObject* B) {
    int a = ValueOf(A), b = ValueOf(B);
    // The values are compared instead of subtracted, which cannot overflow for large values of
    // opposite sign.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The count runs on from one sort to the next, so a test has to set it to 0 before the sort it
// wants to measure.
int compareCalls = 0;
int CountingCompare(TOMBRIXBaseObject* A, TOMBRIXBaseObject* B) {
    ++compareCalls;
    return CompareItems(A, B);
}

struct ExchangeCase {
    // Index is where the entry is taken from, and NewIndex is the position it has once the move is
    // done.
    int32_t Index;
    int32_t NewIndex;
    std::vector<int> Expected;
};

class ExprObjectListExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ExprObjectListExchange, MovesOneEntry) {
    // The items live on the stack, so the list is made with false and does not free them.
    Item a(0), b(1), c(2), d(3);  // A, B, C, D
    TOMBRIXObjectList list(false);
    for (Item* item : {&a, &b, &c, &d}) list.Add(item);
    // The entry is moved, not swapped. Taking A at 0 out of A, B, C, D leaves B, C, D, and putting
    // it in at 2 gives B, C, A, D, where a swap would give C, B, A, D.
    list.Exchange(GetParam().Index, GetParam().NewIndex);
    EXPECT_EQ(Values(list), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(ExprCases, ExprObjectListExchange,
                         ::testing::Values(ExchangeCase{0, 2, {1, 2, 0, 3}},  // B, C, A, D
                                           ExchangeCase{2, 0, {2, 0, 1, 3}}, ExchangeCase{3, 1, {0, 3, 1, 2}},
                                           ExchangeCase{0, 3, {1, 2, 3, 0}}, ExchangeCase{1, 1, {0, 1, 2, 3}}));

TEST(ExprObjectList, EditingOperations) {
    int destroyed = 0;
    // Made with true, the list owns its items, and the destroyed counter below follows which calls
    // free them.
    TOMBRIXObjectList list(true);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    auto* one = new Item(1, &destroyed);
    auto* two = new Item(2, &destroyed);
    auto* three = new Item(3, &destroyed);
    EXPECT_EQ(list.Add(one), 0);
    EXPECT_EQ(list.Add(three), 1);
    // Inserting at 1 pushes the item with value 3 from position 1 to 2.
    list.Insert(1, two);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.First(), one);
    EXPECT_EQ(list.Last(), three);
    EXPECT_EQ(list.Find(two), 1);
    Item outsider(9);
    EXPECT_EQ(list.Find(&outsider), -1);
    // An object that is not in the list is left alone, which matters here because this one lives
    // on the stack.
    EXPECT_FALSE(list.Remove(&outsider));

    EXPECT_EQ(list.Extract(0), one);  // not freed
    EXPECT_EQ(destroyed, 0);
    delete one;
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(list.Remove(two));  // freed: the list owns it
    EXPECT_EQ(destroyed, 2);
    list.SetObject(0, new Item(4, &destroyed));  // the replaced one is freed
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(Values(list), (std::vector<int>{4}));

    // Growing the list fills the new positions with null, shown as -1.
    list.SetCount(3);
    EXPECT_EQ(Values(list), (std::vector<int>{4, -1, -1}));
    list.SetObject(2, new Item(5, &destroyed));
    // Cutting the list to one entry drops a null and the item with value 5. The null is passed
    // over and the item is freed, which brings the counter from 3 to 4.
    list.SetCount(1);
    EXPECT_EQ(destroyed, 4);
    list.Delete(0);
    EXPECT_EQ(destroyed, 5);
    EXPECT_EQ(list.Count(), 0);

    for (int i = 0; i < 600; ++i) list.Add(new Item(i, &destroyed));
    EXPECT_EQ(list.Count(), 600);
    list.Clear();
    // Five items were freed before the loop and Clear frees the 600 added in it.
    EXPECT_EQ(destroyed, 605);
}

TEST(ExprObjectList, AssignCopiesReferencesOnly) {
    int destroyed = 0;
    TOMBRIXObjectList owner(true);
    for (int i = 0; i < 3; ++i) owner.Add(new Item(i, &destroyed));
    {
        TOMBRIXObjectList view(false);
        Item stale(99);
        // Assign has to drop this entry without freeing it, since it is a stack object in a list
        // that owns nothing.
        view.Add(&stale);
        view.Assign(owner);
        EXPECT_EQ(Values(view), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(view.GetObject(1), owner.GetObject(1));
    }
    // The second list is gone by now while the owner still lives, so any item counted here would
    // have been freed by the wrong list.
    EXPECT_EQ(destroyed, 0);
}

TEST(ExprObjectList, SortOrdersAnyInput) {
    // The fixed seed repeats the same inputs on each run of a build, so a failure can be
    // reproduced.
    std::mt19937 random(99);
    for (int size : {0, 1, 2, 3, 10, 257, 2000}) {
        std::deque<Item> items;
        // The narrow range forces equal values: for size 10 the ten items share the values 0 to 4.
        for (int i = 0; i < size; ++i) items.emplace_back(std::uniform_int_distribution<int>(0, size / 3 + 1)(random));
        TOMBRIXObjectList list(false);
        for (Item& item : items) list.Add(&item);
        compareCalls = 0;
        list.Sort(CountingCompare);
        if (size < 2) {
            // Nothing can be out of order among fewer than two entries, so the comparison must not
            // be called at all.
            EXPECT_EQ(compareCalls, 0);
        }
        std::vector<int> expected;
        for (const Item& item : items) expected.push_back(item.Value());
        std::sort(expected.begin(), expected.end());
        // Only the values are compared, so the test makes no demand on the order in which equal
        // items end up.
        EXPECT_EQ(Values(list), expected) << "size " << size;
    }
    // Already sorted and reversed inputs.
    std::deque<Item> items;
    // Even positions rise and odd ones fall, giving 0, 999, 2, 997 and so on, two runs woven into
    // each other.
    for (int i = 0; i < 500; ++i) items.emplace_back(i % 2 == 0 ? i : 1000 - i);
    TOMBRIXObjectList list(false);
    for (Item& item : items) list.Add(&item);
    list.Sort(CompareItems);
    std::vector<int> sorted = Values(list);
    // The count is checked as well because a list that had lost entries could still be in order.
    EXPECT_EQ(sorted.size(), 500u);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
}

TEST(ExprObjectStack, LastInFirstOutAndOwnsTheRest) {
    int destroyed = 0;
    {
        TOMBRIXObjectStack stack;
        EXPECT_EQ(stack.Pop(), nullptr);
        EXPECT_EQ(stack.Peek(), nullptr);
        auto* a = new Item(1, &destroyed);
        stack.Push(a);
        // The items are pushed in the order written, so the last one, 3, ends up on top.
        stack.Push({new Item(2, &destroyed), new Item(3, &destroyed)});
        EXPECT_EQ(stack.Count(), 3);
        EXPECT_EQ(ValueOf(stack.Peek()), 3);
        TOMBRIXBaseObject* top = stack.Pop();
        EXPECT_EQ(ValueOf(top), 3);
        delete top;
        TOMBRIXBaseObject* second = stack.Pop();  // handed out: now the caller's
        EXPECT_EQ(ValueOf(second), 2);
        delete second;
        EXPECT_EQ(destroyed, 2);
        for (int i = 0; i < 300; ++i) stack.Push(new Item(i, &destroyed));
        // One item was left after the two pops, and 300 more were pushed.
        EXPECT_EQ(stack.Count(), 301);
    }
    EXPECT_EQ(destroyed, 303);  // the stack freed a and the 300 left in it
}

// ---------------------------------------------------------------------------------------
// Locale string list

std::vector<std::string> Strings(const TOMBRIXLocaleStringList& List) {
    // The strings are copied in the list's own order, so comparing the result checks the sorting
    // as well as the contents.
    std::vector<std::string> strings;
    for (int32_t i = 0; i < List.Count(); ++i) strings.push_back(List.Strings(i));
    return strings;
}

TEST(ExprLocaleStringList, SortedWithoutDuplicatesIgnoringCase) {
    TOMBRIXLocaleStringList list;
    EXPECT_EQ(list.GetLocaleID(), 0u);
    list.Add("banana", 1);
    list.Add("Apple", 2);
    list.Add("cherry", 3);
    // Add answers the position of the entry already there, and the new number 4 is dropped: entry
    // 0 keeps its first spelling and its number 2.
    EXPECT_EQ(list.Add("APPLE", 4), 0);  // equal: not added again
    list.Add("_under", 5);               // '_' sorts after the upper-case letters
    // Letters are compared in upper case. The underscore is 0x5F, after Z at 0x5A but before a at
    // 0x61, so comparing in lower case would put it first.
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"Apple", "banana", "cherry", "_under"}));
    EXPECT_EQ(list.Numbers(0), 2);

    int32_t index = -1;
    EXPECT_TRUE(list.Find("BANANA", index));
    EXPECT_EQ(index, 1);
    // When nothing matches, index tells where the string would be inserted: blueberry belongs
    // between banana at 1 and cherry at 2, so it is 2.
    EXPECT_FALSE(list.Find("blueberry", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find("", index));
    EXPECT_EQ(index, 0);
    // In upper case Z comes before the underscore, so the place is 3, ahead of the last entry, and
    // not 4.
    EXPECT_FALSE(list.Find("zzz", index));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(list.IndexOf("Cherry"), 2);
    // IndexOf gives no insertion place and answers -1 for a string that is not there.
    EXPECT_EQ(list.IndexOf("date"), -1);
    list.Delete(1);
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"Apple", "cherry", "_under"}));
}

TEST(ExprLocaleStringList, DuplicatesWhenAcceptedFindTheFirst) {
    TOMBRIXLocaleStringList list;
    list.SetAcceptDuplicates(true);
    for (const char* s : {"b", "a", "B", "c", "b"}) list.Add(s);
    EXPECT_EQ(list.Count(), 5);
    int32_t index = -1;
    // The sorted list is a, then the three forms of b at 1 to 3, then c. Find must answer the
    // first of the equal ones, not whichever a search happens to hit.
    EXPECT_TRUE(list.Find("B", index));
    EXPECT_EQ(index, 1);
}

TEST(ExprLocaleStringList, PartialEntriesAndPartialSearches) {
    TOMBRIXLocaleStringList list;
    // A trailing asterisk makes an entry stand for every string that begins with the text before
    // it. The sorted positions are APP* at 0, BANANA at 1, CHERRY at 2 and CHESS at 3.
    for (const char* s : {"APP*", "BANANA", "CHERRY", "CHESS"}) list.Add(s);
    int32_t index = -1;
    EXPECT_TRUE(list.FindUsingPartials("apple", index));
    EXPECT_EQ(list.Strings(index), "APP*");
    // The text before the asterisk matches with nothing after it, while AP in the next check is
    // too short to contain it.
    EXPECT_TRUE(list.FindUsingPartials("App", index));
    EXPECT_FALSE(list.FindUsingPartials("AP", index));
    EXPECT_TRUE(list.FindUsingPartials("banana", index));
    // BANANA has no asterisk, so the whole string has to match and a longer one does not.
    EXPECT_FALSE(list.FindUsingPartials("bananas", index));
    EXPECT_FALSE(list.Find("apple", index));  // a plain search takes "*" literally

    index = 0;
    // Only the first 3 characters count, so chexxx is searched as CHE. The index goes in as the
    // starting position and comes out as the match.
    EXPECT_TRUE(list.FindPartial("chexxx", index, 3));
    EXPECT_EQ(list.Strings(index), "CHERRY");  // the first of the two that begin with CHE
    index = 3;
    EXPECT_TRUE(list.FindPartial("chess", index, 5));
    EXPECT_EQ(index, 3);
    index = 3;
    // BANANA is at 1, before the start, so it is not seen, and a failed search leaves index as it
    // was.
    EXPECT_FALSE(list.FindPartial("banana", index, 3));  // searched from index 3 on
    EXPECT_EQ(index, 3);
}

TEST(ExprLocaleStringList, NamedLocaleIgnoresAccents) {
    // "RÉSUMÉ" in Windows-1252.
    const std::string accented = "R\xC9SUM\xC9";
    TOMBRIXLocaleStringList ansi;
    ansi.Add("resume");
    int32_t index = -1;
    // Without a named locale the accented byte is not taken for a plain E, so the two words
    // differ.
    EXPECT_FALSE(ansi.Find(accented, index));

    TOMBRIXLocaleStringList english(1033);
    english.Add("resume");
    english.Add("zebra");
    english.Add("apple");
    EXPECT_TRUE(english.Find(accented, index));
    // The sorted order is apple, resume, zebra, so the word matches at 1 despite its accents and
    // upper case.
    EXPECT_EQ(index, 1);
    // The string equals an entry under this locale, so it counts as a duplicate and the list stays
    // at three.
    english.Add(accented);
    EXPECT_EQ(english.Count(), 3);
}

TEST(ExprLocaleStringList, ChangingTheLocaleSortsAgain) {
    TOMBRIXLocaleStringList list;
    // Locale 0 compares bytes, so "\xE9" (é in Windows-1252) sorts after every ASCII letter;
    // a named locale puts é with e.
    list.Add("\xE9t\xE9");
    list.Add("zoo");
    list.Add("apple");
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"apple", "zoo", "\xE9t\xE9"}));
    // The entries have to be put in the new order at once, because Find answers positions that
    // only make sense in a list sorted by the current rule.
    list.SetLocaleID(1033);
    EXPECT_EQ(list.GetLocaleID(), 1033u);
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"apple", "\xE9t\xE9", "zoo"}));
}

}  // namespace
}  // namespace ombrix
