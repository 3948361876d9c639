#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/error/error.h"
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
