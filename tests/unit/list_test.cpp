#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "lib/error/error.h"
#include "lib/list/list.h"

namespace {

constexpr int kHeader = static_cast<int>(offsetof(SzList, items));
constexpr int kPointer = static_cast<int>(sizeof(char *));

struct ListFree {
    void operator()(SzList *list) const { QLIBCSzListFree(list); }
};

// Items as texts; filler items show as "<filler>".
std::vector<std::string> Items(const SzList *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count; ++i) {
        items.emplace_back(list->items[i] == list->emptySlot ? "<filler>"
                                                             : QLIBCSzListGet(list, i));
    }
    return items;
}

SzList *Make(std::initializer_list<const char *> texts, int mode = SZLIST_UNSORTED) {
    SzList *list = QLIBCSzListAlloc(0);
    QLIBCSzListSort(list, mode);
    for (const char *text : texts) {
        EXPECT_GE(QLIBCSzListPush(&list, text), 0) << text;
    }
    return list;
}

// Bytes really free between the pointer array and the packed texts.
long Gap(const SzList *list) {
    return list->lowMark - reinterpret_cast<const char *>(&list->items[list->count]);
}

TEST(SzListTest, NewListLayout) {
    for (int asked : {-5, 0, 511, 512, 2000}) {
        std::unique_ptr<SzList, ListFree> list(QLIBCSzListAlloc(asked));
        ASSERT_NE(list, nullptr);
        const int capacity = asked < 512 ? 512 : asked;
        EXPECT_EQ(list->capacity, capacity);
        EXPECT_EQ(list->count, 0);
        EXPECT_EQ(list->mode, SZLIST_UNSORTED);
        EXPECT_EQ(list->emptySlot, reinterpret_cast<char *>(list.get()) + capacity - 1);
        EXPECT_EQ(*list->emptySlot, '\0');
        EXPECT_EQ(list->freeSize, capacity - kHeader - 1);
        EXPECT_EQ(Gap(list.get()), list->freeSize);
    }
}

TEST(SzListTest, FillingTheBlockDoublesItAndMovesTheHandle) {
    SzList *list = QLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    const SzList *original = list;
    std::vector<std::string> pushed;
    // Each item costs 8 bytes of text and one pointer; fill the block to the last byte.
    while (list == original) {
        const std::string text = "item" + std::to_string(100 + pushed.size()).substr(0, 3);
        const int freeBefore = list->freeSize;
        ASSERT_EQ(QLIBCSzListPush(&list, text.c_str()), static_cast<int>(pushed.size()));
        pushed.push_back(text);
        if (list == original) {
            EXPECT_EQ(list->freeSize, freeBefore - 8 - kPointer);
            EXPECT_GE(Gap(list), 0) << "texts and pointers never overlap";
            EXPECT_EQ(*list->emptySlot, '\0');
        }
    }
    EXPECT_EQ(list->capacity, 1024);
    EXPECT_EQ(Items(list), pushed);
    EXPECT_EQ(list->freeSize,
              1024 - kHeader - 1 - static_cast<int>(pushed.size()) * (8 + kPointer));
    EXPECT_EQ(Gap(list), list->freeSize);
    QLIBCSzListFree(list);
}

TEST(SzListTest, ExactFitUsesEveryByteWithoutTouchingTheEmptySlot) {
    SzList *list = QLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    const SzList *original = list;
    const std::string text(static_cast<size_t>(list->freeSize - kPointer - 1), 'x');
    ASSERT_EQ(QLIBCSzListPush(&list, text.c_str()), 0);
    EXPECT_EQ(list, original);
    EXPECT_EQ(list->freeSize, 0);
    EXPECT_EQ(Gap(list), 0);
    EXPECT_EQ(*list->emptySlot, '\0');
    ASSERT_EQ(QLIBCSzListPush(&list, ""), 1);
    EXPECT_NE(list, original);
    EXPECT_EQ(Items(list), (std::vector<std::string>{text, ""}));
    QLIBCSzListFree(list);
}

TEST(SzListTest, PushingAnItemOfTheListItselfSurvivesTheMove) {
    SzList *list = QLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    const std::string big(400, 'b');
    ASSERT_EQ(QLIBCSzListPush(&list, big.c_str()), 0);
    const SzList *original = list;
    ASSERT_EQ(QLIBCSzListPush(&list, QLIBCSzListGet(list, 0)), 1);
    EXPECT_NE(list, original);
    EXPECT_EQ(Items(list), (std::vector<std::string>{big, big}));
    QLIBCSzListFree(list);
}

TEST(SzListTest, InsertingBeyondTheEndAddsFillerItems) {
    SzList *list = QLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    const int freeBefore = list->freeSize;
    ASSERT_EQ(QLIBCSzListInsert(&list, 3, "x"), 3);
    EXPECT_EQ(list->count, 4);
    EXPECT_EQ(list->freeSize, freeBefore - 2 - 4 * kPointer);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(QLIBCSzListGet(list, i), "");
    }
    EXPECT_STREQ(QLIBCSzListGet(list, 3), "x");
    EXPECT_EQ(QLIBCSzListFind(list, ""), -1) << "filler items are not found";
    EXPECT_EQ(QLIBCSzListCaseFind(list, ""), -1);
    EXPECT_EQ(QLIBCSzListFind(list, "x"), 3);

    ASSERT_EQ(QLIBCSzListInsert(&list, 1, ""), 1);  // a real empty text is an item
    EXPECT_EQ(QLIBCSzListFind(list, ""), 1);
    ASSERT_EQ(QLIBCSzListInsert(&list, 0, "y"), 0);
    EXPECT_EQ(Items(list),
              (std::vector<std::string>{"y", "<filler>", "", "<filler>", "<filler>", "x"}));

    SzList *larger = QLIBCSzListExpand(list);
    ASSERT_NE(larger, nullptr);
    list = larger;
    EXPECT_EQ(list->capacity, 1024);
    EXPECT_EQ(Items(list),
              (std::vector<std::string>{"y", "<filler>", "", "<filler>", "<filler>", "x"}));
    EXPECT_EQ(list->freeSize, 1024 - kHeader - 1 - 6 * kPointer - 2 - 1 - 2);

    QLIBCSzListCompact(list);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"y", "", "x"}));
    EXPECT_EQ(list->freeSize, 1024 - kHeader - 1 - 3 * kPointer - 2 - 1 - 2);
    QLIBCSzListFree(list);
}

TEST(SzListTest, ExpansionRepacksAndDropsRemovedTexts) {
    SzList *list = Make({"aaaa", "bbbb", "cccc"});
    ASSERT_STREQ(QLIBCSzListRemove(list, 1), "bbbb");
    EXPECT_EQ(list->freeSize, 512 - kHeader - 1 - 2 * kPointer - 3 * 5)
        << "text bytes stay until repacked";
    SzList *larger = QLIBCSzListExpand(list);
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(larger->freeSize, 1024 - kHeader - 1 - 2 * kPointer - 2 * 5);
    EXPECT_EQ(Gap(larger), larger->freeSize);
    EXPECT_EQ(Items(larger), (std::vector<std::string>{"aaaa", "cccc"}));
    QLIBCSzListFree(larger);
}

TEST(SzListTest, OrderedModesPlaceTextsAndAllowRepeats) {
    struct Case {
        int mode;
        std::vector<const char *> inserts;
        std::vector<int> positions;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {SZLIST_SORTED, {"b", "a", "c", "a"}, {0, 0, 2, 0}, {"a", "a", "b", "c"}},
        {SZLIST_SORTED, {"b", "B", "a", "A"}, {0, 0, 1, 0}, {"A", "B", "a", "b"}},
        {SZLIST_CASE_SORTED, {"b", "A", "c", "a"}, {0, 0, 2, 0}, {"a", "A", "b", "c"}},
        {SZLIST_CASE_SORTED,
         {"\xc3\x84rger", "zebra", "apfel"},
         {0, 1, 0},
         {"apfel", "\xc3\x84rger", "zebra"}},
    };
    for (const Case &c : cases) {
        SzList *list = QLIBCSzListAlloc(0);
        ASSERT_NE(list, nullptr);
        QLIBCSzListSort(list, c.mode);
        for (size_t i = 0; i < c.inserts.size(); ++i) {
            // The index asked for is ignored by ordered lists.
            EXPECT_EQ(QLIBCSzListInsert(&list, 7, c.inserts[i]), c.positions[i]) << c.inserts[i];
        }
        EXPECT_EQ(Items(list), c.items);
        EXPECT_EQ(list->count, static_cast<int>(c.inserts.size())) << "no filler items";
        QLIBCSzListFree(list);
    }
}

TEST(SzListTest, SortingAnUnorderedListCompactsItOnce) {
    SzList *list = Make({"b", "C", "a"});
    ASSERT_EQ(QLIBCSzListInsert(&list, 5, "B"), 5);
    QLIBCSzListSort(list, SZLIST_CASE_SORTED);
    EXPECT_EQ(list->mode, SZLIST_CASE_SORTED);
    const std::vector<std::string> sorted = Items(list);
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_EQ(sorted[0], "a");
    EXPECT_EQ(sorted[3], "C");
    // An ordered list only takes the new mode.
    QLIBCSzListSort(list, SZLIST_SORTED);
    EXPECT_EQ(list->mode, SZLIST_SORTED);
    EXPECT_EQ(Items(list), sorted);
    QLIBCSzListSort(list, SZLIST_UNSORTED);
    QLIBCSzListSort(list, SZLIST_SORTED);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"B", "C", "a", "b"}));
    QLIBCSzListSort(nullptr, SZLIST_SORTED);
    QLIBCSzListFree(list);
}

TEST(SzListTest, CaseSortKeepsInvalidUtf8ApartAtTheEnd) {
    SzList *list = Make({"b\xff", "B", "a", "\xfe", "C"});
    QLIBCSzListSort(list, SZLIST_CASE_SORTED);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "B", "C", "b\xff", "\xfe"}));
    QLIBCSzListFree(list);
}

TEST(SzListTest, FindersFollowTheMode) {
    SzList *plain = Make({"Volume1", "volume2", "volume1"});
    SzList *sorted = Make({"b", "a", "c"}, SZLIST_SORTED);
    SzList *caseSorted = Make({"b", "\xc3\xa9t\xc3\xa9", "a"}, SZLIST_CASE_SORTED);
    struct Case {
        const SzList *list;
        bool caseless;
        const char *text;
        int expected;
        int32_t code;
    };
    const Case cases[] = {
        {plain, false, "volume1", 2, ERR_NONE},
        {plain, false, "VOLUME2", -1, ERR_NONE},
        {plain, true, "VOLUME1", 0, ERR_NONE},
        {plain, true, "VOLUME2", 1, ERR_NONE},
        {sorted, false, "c", 2, ERR_NONE},
        {sorted, false, "C", -1, ERR_NONE},
        {sorted, true, "a", -1, ERR_BAD_PARAMETERS},
        {caseSorted, true, "\xc3\x89T\xc3\x89", 2, ERR_NONE},
        {caseSorted, true, "B", 1, ERR_NONE},
        {caseSorted, true, "x", -1, ERR_NONE},
        {caseSorted, false, "a", -1, ERR_BAD_PARAMETERS},
        {nullptr, false, "a", -1, ERR_BAD_PARAMETERS},
        {nullptr, true, "a", -1, ERR_BAD_PARAMETERS},
        {plain, false, nullptr, -1, ERR_BAD_PARAMETERS},
    };
    for (const Case &c : cases) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        const int found =
            c.caseless ? QLIBCSzListCaseFind(c.list, c.text) : QLIBCSzListFind(c.list, c.text);
        EXPECT_EQ(found, c.expected) << (c.text ? c.text : "(null)");
        EXPECT_EQ(QLIBCErrGet(), c.code) << (c.text ? c.text : "(null)");
    }
    QLIBCSzListFree(plain);
    QLIBCSzListFree(sorted);
    QLIBCSzListFree(caseSorted);
}

TEST(SzListTest, GetRemoveAndRemoveAll) {
    SzList *list = Make({"a", "b", "c"});
    const int freeBefore = list->freeSize;
    EXPECT_STREQ(QLIBCSzListRemove(list, 0), "a");
    EXPECT_EQ(list->freeSize, freeBefore + kPointer);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"b", "c"}));
    for (int index : {-1, 2}) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCSzListGet(list, index), nullptr);
        EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCSzListRemove(list, index), nullptr);
        EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    QLIBCSzListSort(list, SZLIST_SORTED);
    QLIBCSzListRemoveAll(list);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->mode, SZLIST_SORTED);
    EXPECT_EQ(list->freeSize, 512 - kHeader - 1);
    EXPECT_EQ(list->lowMark, list->emptySlot);
    EXPECT_EQ(QLIBCSzListRemove(list, 0), nullptr);
    QLIBCSzListRemoveAll(nullptr);
    QLIBCSzListFree(list);
}

TEST(SzListTest, InsertBadArguments) {
    SzList *list = QLIBCSzListAlloc(0);
    SzList *none = nullptr;
    struct Case {
        SzList **handle;
        int index;
        const char *text;
    };
    const Case cases[] = {
        {nullptr, 0, "a"}, {&none, 0, "a"}, {&list, -1, "a"}, {&list, 0, nullptr}};
    for (const Case &c : cases) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCSzListInsert(c.handle, c.index, c.text), -1);
        EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(QLIBCSzListPush(&none, "a"), -1);
    EXPECT_EQ(list->count, 0);
    QLIBCSzListFree(list);
}

TEST(SzListDump2StrTest, JoinsWithinTheBuffer) {
    SzList *list = Make({"a", "b"});
    struct Case {
        const char *separator;
        int size;
        int expected;
        const char *text;
        int32_t code;
    };
    const Case cases[] = {
        {",", 4, 3, "a,b", ERR_NONE},
        {",", 3, -1, "a", ERR_LIST_DUMP_TOO_LONG},
        {",", 1, -1, "", ERR_LIST_DUMP_TOO_LONG},
        {"", 3, 2, "ab", ERR_NONE},
        {" | ", 16, 5, "a | b", ERR_NONE},
        {",", 0, -1, "zzzz", ERR_BAD_PARAMETERS},
        {nullptr, 8, -1, "zzzz", ERR_BAD_PARAMETERS},
    };
    for (const Case &c : cases) {
        char buffer[16];
        memset(buffer, 'z', sizeof buffer);
        buffer[4] = '\0';
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCSzListDump2Str(list, c.separator, buffer, c.size), c.expected);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(QLIBCErrGet(), c.code);
    }
    ASSERT_EQ(QLIBCSzListInsert(&list, 3, "d"), 3);
    char buffer[16];
    EXPECT_EQ(QLIBCSzListDump2Str(list, ",", buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "a,b,,d") << "filler items join as empty texts";
    QLIBCSzListRemoveAll(list);
    EXPECT_EQ(QLIBCSzListDump2Str(list, ",", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(QLIBCSzListDump2Str(nullptr, ",", buffer, sizeof buffer), -1);
    QLIBCSzListFree(list);
}

}  // namespace
