#include "lib/path/path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/error/error.h"

namespace {

TEST(PathJoinTest, JoinsAsPercentSSlashPercentS) {
    const struct {
        const char *dir;
        const char *name;
        const char *path;
    } cases[] = {
        {"/volume1", "VERSION", "/volume1/VERSION"},
        {"/", "etc.defaults/VERSION", "//etc.defaults/VERSION"},
        {"", "name", "/name"},
        {"dir", "", "dir/"},
    };
    for (const auto &c : cases) {
        char out[64];
        ASSERT_TRUE(QLIBCPathJoin(out, sizeof out, c.dir, c.name)) << c.path;
        EXPECT_STREQ(out, c.path);
    }
}

// "ab" + "/" + "cd" + terminator: six bytes fit, five do not, whichever side grows.
TEST(PathJoinTest, ExactlyFitsAndOneByteTooLong) {
    char out[16];
    std::memset(out, 'x', sizeof out);
    ASSERT_TRUE(QLIBCPathJoin(out, 6, "ab", "cd"));
    EXPECT_STREQ(out, "ab/cd");
    const struct {
        const char *dir;
        const char *name;
        size_t size;
    } tooLong[] = {
        {"ab", "cd", 5},   {"abc", "cd", 6},    {"ab", "cde", 6}, {"abcde", "", 6},
        {"abcdef", "", 6}, {"abcdefg", "x", 6}, {"", "abcde", 6},
    };
    for (const auto &c : tooLong) {
        std::memset(out, 'x', sizeof out);
        errno = 0;
        QLIBCErrSet(ERR_NONE, "test", 0);
        EXPECT_FALSE(QLIBCPathJoin(out, c.size, c.dir, c.name)) << c.dir << "/" << c.name;
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_EQ(QLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
        // Never a shorter path: the buffer names no file.
        EXPECT_STREQ(out, "");
        EXPECT_EQ(out[c.size], 'x') << "wrote past the buffer";
    }
    // The edge on the other side: one byte less of dir fits again.
    ASSERT_TRUE(QLIBCPathJoin(out, 6, "abcd", ""));
    EXPECT_STREQ(out, "abcd/");
}

TEST(PathJoinTest, RefusesNoBuffer) {
    char out[4] = "old";
    QLIBCErrSet(ERR_NONE, "test", 0);
    EXPECT_FALSE(QLIBCPathJoin(nullptr, 4, "a", "b"));
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_FALSE(QLIBCPathJoin(out, 0, "a", "b"));
    EXPECT_STREQ(out, "old");
}

}  // namespace
