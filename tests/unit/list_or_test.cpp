#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/error/error.h"
#include "lib/list/list.h"

namespace {

using Texts = std::vector<std::string>;

Texts Items(const SzList *list) {
    Texts items;
    for (int i = 0; i < list->count; ++i) {
        items.emplace_back(list->items[i] == list->emptySlot ? "<filler>" : list->items[i]);
    }
    return items;
}

// Builds a list; "<filler>" entries become filler items (only in unordered lists).
SzList *Make(const Texts &texts, int mode, int capacity = 0) {
    SzList *list = QLIBCSzListAlloc(capacity);
    QLIBCSzListSort(list, mode);
    for (const std::string &text : texts) {
        if (text == "<filler>") {
            // Insert past the end leaves a filler item behind the last one.
            const int past = list->count + 1;
            EXPECT_EQ(QLIBCSzListInsert(&list, past, "skip"), past);
            EXPECT_NE(QLIBCSzListRemove(list, past), nullptr);
        } else {
            EXPECT_GE(QLIBCSzListPush(&list, text.c_str()), 0);
        }
    }
    return list;
}

struct OrCase {
    const char *name;
    int modeA;
    Texts a;
    int modeB;
    Texts b;
    Texts inPlace;  // A after flags 0
    Texts created;  // the new list with SZLIST_OR_NEW
    int createdMode;
};

const OrCase kOrCases[] = {
    {"unordered+unordered",
     SZLIST_UNSORTED,
     {"<filler>", "c", "a"},
     SZLIST_UNSORTED,
     {"b", "a", "<filler>", "b", "d"},
     {"c", "a", "b", "d"},
     {"c", "a", "b", "b", "d"},
     SZLIST_UNSORTED},
    {"unordered+sorted",
     SZLIST_UNSORTED,
     {"c", "a", "<filler>", "e", "a"},
     SZLIST_SORTED,
     {"d", "a", "b"},
     {"c", "e", "a", "b", "d"},
     {"a", "b", "d", "c", "e"},
     SZLIST_UNSORTED},
    {"sorted+unordered",
     SZLIST_SORTED,
     {"c", "a"},
     SZLIST_UNSORTED,
     {"d", "a", "<filler>", "b", "d"},
     {"a", "b", "c", "d"},
     {"a", "c", "d", "b"},
     SZLIST_UNSORTED},
    {"sorted+sorted",
     SZLIST_SORTED,
     {"e", "a", "c"},
     SZLIST_SORTED,
     {"f", "d", "c", "b"},
     {"a", "b", "c", "d", "e", "f"},
     {"a", "b", "c", "d", "e", "f"},
     SZLIST_SORTED},
    {"case-sorted+unordered",
     SZLIST_CASE_SORTED,
     {"B", "a"},
     SZLIST_UNSORTED,
     {"A", "c", "b"},
     {"a", "B", "c"},
     {"a", "B", "c"},
     SZLIST_UNSORTED},
    {"case-sorted+case-sorted",
     SZLIST_CASE_SORTED,
     {"B", "a"},
     SZLIST_CASE_SORTED,
     {"A", "C", "\xc3\xa4"},
     {"a", "\xc3\xa4", "B", "C"},
     {"a", "\xc3\xa4", "B", "C"},
     SZLIST_CASE_SORTED},
    {"unordered+case-sorted",
     SZLIST_UNSORTED,
     {"X", "b"},
     SZLIST_CASE_SORTED,
     {"B", "a"},
     {"X", "a", "B"},
     {"a", "B", "X"},
     SZLIST_UNSORTED},
    {"empty+repeats",
     SZLIST_UNSORTED,
     {},
     SZLIST_UNSORTED,
     {"x", "y", "x", "x"},
     {"x", "y"},
     {"x", "y", "x", "x"},
     SZLIST_UNSORTED},
};

class SzListOrTest : public ::testing::TestWithParam<OrCase> {};

TEST_P(SzListOrTest, InPlaceChangesAOnly) {
    const OrCase &c = GetParam();
    SzList *a = Make(c.a, c.modeA);
    SzList *b = Make(c.b, c.modeB);
    const Texts bBefore = Items(b);
    SzList *result = QLIBCSzListOr(&a, b, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, a) << "the result is A at the caller's address";
    EXPECT_EQ(Items(a), c.inPlace);
    EXPECT_EQ(a->mode, c.modeA) << "A keeps its mode";
    EXPECT_EQ(Items(b), bBefore);
    QLIBCSzListFree(a);
    QLIBCSzListFree(b);
}

TEST_P(SzListOrTest, NewListLeavesBothAlone) {
    const OrCase &c = GetParam();
    SzList *a = Make(c.a, c.modeA);
    SzList *b = Make(c.b, c.modeB);
    const SzList *aHandle = a;
    const Texts aBefore = Items(a);
    const Texts bBefore = Items(b);
    SzList *result = QLIBCSzListOr(&a, b, SZLIST_OR_NEW);
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result, a);
    EXPECT_EQ(a, aHandle);
    EXPECT_EQ(Items(result), c.created);
    EXPECT_EQ(result->mode, c.createdMode);
    EXPECT_GE(result->capacity, (a->capacity - a->freeSize) + (b->capacity - b->freeSize));
    EXPECT_EQ(Items(a), aBefore);
    EXPECT_EQ(Items(b), bBefore);
    QLIBCSzListFree(result);
    QLIBCSzListFree(a);
    QLIBCSzListFree(b);
}

INSTANTIATE_TEST_SUITE_P(Modes, SzListOrTest, ::testing::ValuesIn(kOrCases),
                         [](const ::testing::TestParamInfo<OrCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name) {
                                 if (ch == '+' || ch == '-') {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(SzListOrErrors, GrowingAUpdatesTheHandle) {
    SzList *a = Make({"keep"}, SZLIST_UNSORTED);
    Texts many;
    for (int i = 0; i < 100; ++i) {
        many.push_back("text number " + std::to_string(i));
    }
    SzList *b = Make(many, SZLIST_UNSORTED, 8192);
    const SzList *original = a;
    SzList *result = QLIBCSzListOr(&a, b, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_NE(a, original);
    EXPECT_EQ(result, a);
    EXPECT_EQ(a->count, 101);
    EXPECT_STREQ(QLIBCSzListGet(a, 100), "text number 99");
    QLIBCSzListFree(a);
    QLIBCSzListFree(b);
}

TEST(SzListOrErrors, WithItselfIsItself) {
    SzList *a = Make({"b", "<filler>", "a", "b"}, SZLIST_UNSORTED);
    ASSERT_EQ(QLIBCSzListOr(&a, a, 0), a);
    EXPECT_EQ(Items(a), (Texts{"b", "a", "b"}));
    QLIBCSzListFree(a);
}

TEST(SzListOrErrors, RefusedCombinations) {
    SzList *sorted = Make({"a"}, SZLIST_SORTED);
    SzList *caseSorted = Make({"a"}, SZLIST_CASE_SORTED);
    SzList *none = nullptr;
    for (int flags : {0, SZLIST_OR_NEW}) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCSzListOr(&sorted, caseSorted, flags), nullptr);
        EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCSzListOr(nullptr, sorted, flags), nullptr);
        EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(QLIBCSzListOr(&sorted, nullptr, flags), nullptr);
        EXPECT_EQ(QLIBCSzListOr(&none, sorted, flags), nullptr);
    }
    EXPECT_EQ(Items(sorted), (Texts{"a"}));
    QLIBCSzListFree(sorted);
    QLIBCSzListFree(caseSorted);
}

TEST(SzListOrErrors, InvalidUtf8InACaseSortedUnionFails) {
    for (int flags : {0, SZLIST_OR_NEW}) {
        SzList *a = Make({"b", "a"}, SZLIST_CASE_SORTED);
        SzList *b = Make({"c", "\xff"}, SZLIST_UNSORTED);
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCSzListOr(&a, b, flags), nullptr);
        EXPECT_EQ(QLIBCErrGet(), ERR_UNICODE_FAILED);
        EXPECT_EQ(a->mode, SZLIST_CASE_SORTED);
        QLIBCSzListFree(a);
        QLIBCSzListFree(b);
    }
}

}  // namespace
