#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/string/string.h"

namespace {

struct TrimCase {
    const char *input;
    const char *expected;
};

class StrTrimSpaceTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(StrTrimSpaceTest, InPlaceAndIntoDestinationAgree) {
    const TrimCase &c = GetParam();
    std::string inPlace = c.input;
    EXPECT_EQ(QLIBCStrTrimSpace(inPlace.data(), nullptr), static_cast<int>(strlen(c.expected)));
    EXPECT_STREQ(inPlace.c_str(), c.expected);

    std::string source = c.input;
    char out[64];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(QLIBCStrTrimSpace(source.data(), out), static_cast<int>(strlen(c.expected)));
    EXPECT_STREQ(out, c.expected);
    EXPECT_EQ(source, c.input) << "the source must stay untouched";

    std::string same = c.input;
    EXPECT_EQ(QLIBCStrTrimSpace(same.data(), same.data()), static_cast<int>(strlen(c.expected)));
    EXPECT_STREQ(same.c_str(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, StrTrimSpaceTest,
                         ::testing::Values(TrimCase{"", ""}, TrimCase{" \t\r\n ", ""},
                                           TrimCase{"abc", "abc"}, TrimCase{"  a b \t\r\n", "a b"},
                                           TrimCase{"\"", "\""}, TrimCase{" \" ", "\""},
                                           TrimCase{"\"\"", ""}, TrimCase{" \"x y\" ", "x y"},
                                           TrimCase{"\"a\"b\"", "a\"b"}, TrimCase{"\"abc", "\"abc"},
                                           TrimCase{"abc\"", "abc\""}, TrimCase{"\" a \"", " a "},
                                           TrimCase{"\"\"\"\"", "\"\""}, TrimCase{"\va\f", "\va\f"},
                                           TrimCase{" \vx\f ", "\vx\f"},
                                           TrimCase{"a=\"b\"", "a=\"b\""}));

TEST(StrTrimSpaceErrors, NullTextAndOverlappingDestinationAreRejected) {
    QLIBCErrSet(ERR_NONE, nullptr, 0);
    char out[8];
    EXPECT_EQ(QLIBCStrTrimSpace(nullptr, out), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);

    char text[] = "  abc  ";
    const size_t length = strlen(text);
    for (size_t offset = 1; offset <= length; ++offset) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCStrTrimSpace(text, text + offset), -1) << offset;
        EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_STREQ(text, "  abc  ");
    }
}

}  // namespace

namespace {

std::vector<std::string> Tokens(std::string text, const char *separators) {
    std::vector<std::string> tokens;
    char *cursor = text.data();
    const char *token;
    while ((token = QLIBCStrSepNonEmpty(&cursor, separators)) != nullptr) {
        tokens.emplace_back(token);
    }
    EXPECT_EQ(cursor, nullptr) << "the cursor ends up null once the text is used up";
    return tokens;
}

TEST(StrSepNonEmptyTest, SkipsEmptyTokens) {
    struct Case {
        const char *text;
        const char *separators;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"", ",", {}},
        {",,,", ",", {}},
        {"a", ",", {"a"}},
        {"a,b", ",", {"a", "b"}},
        {",,a,,,b,,", ",", {"a", "b"}},
        {"k = v=w", "=", {"k ", " v", "w"}},
        {" a\tb \t c ", " \t", {"a", "b", "c"}},
        {"abc", "", {"abc"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Tokens(c.text, c.separators), c.tokens) << c.text;
    }
}

TEST(StrSepNonEmptyTest, CutsInPlaceAndMovesCursorPastTheSeparator) {
    char text[] = "==key=value";
    char *cursor = text;
    char *token = QLIBCStrSepNonEmpty(&cursor, "=");
    EXPECT_EQ(token, text + 2);
    EXPECT_STREQ(token, "key");
    EXPECT_EQ(cursor, text + 6);
    EXPECT_STREQ(cursor, "value");
}

TEST(StrSepNonEmptyTest, NullArgumentsGiveNull) {
    char text[] = "a";
    char *cursor = text;
    char *none = nullptr;
    EXPECT_EQ(QLIBCStrSepNonEmpty(nullptr, ","), nullptr);
    EXPECT_EQ(QLIBCStrSepNonEmpty(&none, ","), nullptr);
    EXPECT_EQ(QLIBCStrSepNonEmpty(&cursor, nullptr), nullptr);
    EXPECT_EQ(cursor, text);
}

TEST(StrTokTest, PushesNonEmptyTokensAfterExistingItems) {
    SzList *list = QLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(QLIBCSzListPush(&list, "first"), 0);
    const char *text = " ,a,, b ,c,,";
    EXPECT_EQ(QLIBCStrTok(text, ", ", &list), 3);
    EXPECT_STREQ(text, " ,a,, b ,c,,") << "the caller's text is not cut";
    ASSERT_EQ(list->count, 4);
    EXPECT_STREQ(QLIBCSzListGet(list, 1), "a");
    EXPECT_STREQ(QLIBCSzListGet(list, 2), "b");
    EXPECT_STREQ(QLIBCSzListGet(list, 3), "c");
    EXPECT_EQ(QLIBCStrTok(",,,", ",", &list), 0);
    EXPECT_EQ(list->count, 4);
    QLIBCSzListFree(list);
}

TEST(StrTokTest, ManyTokensMoveTheList) {
    SzList *list = QLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "token" + std::to_string(i) + " ";
    }
    EXPECT_EQ(QLIBCStrTok(text.c_str(), " ", &list), 200);
    ASSERT_EQ(list->count, 200);
    EXPECT_STREQ(QLIBCSzListGet(list, 199), "token199");
    QLIBCSzListFree(list);
}

TEST(StrTokTest, BadArguments) {
    SzList *list = QLIBCSzListAlloc(0);
    SzList *none = nullptr;
    ASSERT_NE(list, nullptr);
    struct Case {
        const char *text;
        const char *separators;
        SzList **list;
    };
    const Case cases[] = {
        {nullptr, ",", &list}, {"a", nullptr, &list}, {"a", ",", nullptr}, {"a", ",", &none}};
    for (const Case &c : cases) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCStrTok(c.text, c.separators, c.list), -1);
        EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(list->count, 0);
    QLIBCSzListFree(list);
}

TEST(Utf8StrCaseCmpTest, IgnoresCaseIncludingNonAsciiLetters) {
    struct Case {
        const char *a;
        const char *b;
        int expected;
    };
    const Case cases[] = {
        {"volume1", "VOLUME1", 0},
        {"", "", 0},
        {"", "a", -1},
        {"a", "B", -1},  // byte order would put B first
        {"B", "a", 1},
        {"\xc3\x84rger", "\xc3\xa4RGER", 0},  // Ärger / äRGER
        {"stra\xc3\x9f"
         "e",
         "STRASSE", 0},  // full mapping: ß becomes SS
        {"\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1", "\xce\xa9\xce\x9c\xce\x88\xce\x93\xce\x91", 0},
        {"\xc3\xa9", "E", 1},  // é keeps its accent
        {"E", "\xc3\xa9", -1},
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", 0},  // été / ÉTÉ
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QLIBCUtf8StrCaseCmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(Utf8StrCaseCmpTest, FailuresAreMinusTwoWithTheirCode) {
    struct Case {
        const char *a;
        const char *b;
        int32_t code;
    };
    const Case cases[] = {
        {nullptr, "a", ERR_BAD_PARAMETERS},
        {"a", nullptr, ERR_BAD_PARAMETERS},
        {"\xff", "a", ERR_UNICODE_FAILED},
        {"a", "abc\xc3", ERR_UNICODE_FAILED},       // truncated sequence
        {"\xc0\xaf", "/", ERR_UNICODE_FAILED},      // overlong form of "/"
        {"\xed\xa0\x80", "x", ERR_UNICODE_FAILED},  // surrogate half
    };
    for (const Case &c : cases) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCUtf8StrCaseCmp(c.a, c.b), -2);
        EXPECT_EQ(QLIBCErrGet(), c.code);
    }
}

TEST(Utf8StrUpperTest, UpperCasesAndReportsTheFullLength) {
    struct Case {
        const char *text;
        int size;
        int expected;
        const char *result;
    };
    const Case cases[] = {
        {"abc", 16, 3, "ABC"},
        {"abc", 4, 3, "ABC"},
        {"abc", 3, 3, ""},  // no room for the terminator
        {"", 16, 0, ""},
        {"stra\xc3\x9f"
         "e",
         16, 7, "STRASSE"},
        {"\xc3\xa4rger", 16, 6, "\xc3\x84RGER"},
        // ΐ becomes three code points: the first upper-casing buffer is exactly full.
        {"\xce\x90", 16, 6, "\xce\x99\xcc\x88\xcc\x81"},
        {"\xce\x90\xce\x90", 16, 12, "\xce\x99\xcc\x88\xcc\x81\xce\x99\xcc\x88\xcc\x81"},
    };
    for (const Case &c : cases) {
        char out[16];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(QLIBCUtf8StrUpper(c.text, out, c.size), c.expected) << c.text;
        EXPECT_STREQ(out, c.result) << c.text;
    }
    EXPECT_EQ(QLIBCUtf8StrUpper("abc", nullptr, 0), 3) << "size 0 measures";
}

TEST(Utf8StrUpperTest, Failures) {
    char out[8];
    struct Case {
        const char *text;
        char *destination;
        int size;
        int32_t code;
    };
    const Case cases[] = {{nullptr, out, 8, ERR_BAD_PARAMETERS},
                          {"a", out, -1, ERR_BAD_PARAMETERS},
                          {"a", nullptr, 8, ERR_BAD_PARAMETERS},
                          {"a\xff", out, 8, ERR_UNICODE_FAILED}};
    for (const Case &c : cases) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCUtf8StrUpper(c.text, c.destination, c.size), -1);
        EXPECT_EQ(QLIBCErrGet(), c.code);
    }
}

TEST(Utf16StrUpperTest, EnlargesTheBufferWhenTheResultDoesNotFit) {
    const UChar text[] = {u'a', 0x00DF, u'c', 0};  // aßc -> ASSC
    for (int capacity : {1, 4, 5, 16}) {
        auto *buffer = static_cast<UChar *>(malloc(sizeof(UChar) * capacity));
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(QLIBCUtf16StrUpper(text, &buffer, capacity), 4) << capacity;
        EXPECT_EQ(std::u16string(buffer), u"ASSC") << capacity;
        free(buffer);
    }
}

TEST(Utf16StrUpperTest, BadArguments) {
    const UChar text[] = {u'a', 0};
    auto *buffer = static_cast<UChar *>(malloc(sizeof(UChar) * 4));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(QLIBCUtf16StrUpper(nullptr, &buffer, 4), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(QLIBCUtf16StrUpper(text, nullptr, 4), -1);
    EXPECT_EQ(QLIBCUtf16StrUpper(text, &buffer, 0), -1);
    free(buffer);
}

TEST(OpenCollatorTest, OpensOnceForTheProcess) {
    UCollator *first = QLIBCOpenCollator();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QLIBCOpenCollator(), first);
}

}  // namespace
