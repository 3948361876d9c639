#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lib/error/error.h"
#include "test_files.h"

using testing_support::ReadFile;
using testing_support::ScratchDirTest;

namespace {

class ErrorLogSetTest : public ScratchDirTest {
protected:
    ErrorLogSetTest() : ScratchDirTest("errlog") {}
};

TEST(ErrorStateTest, FreshThreadHasNoRecord) {
    std::thread([] {
        EXPECT_EQ(QLIBCErrGet(), ERR_NONE);
        EXPECT_EQ(QLIBCErrGetFile(), nullptr);
        EXPECT_EQ(QLIBCErrGetLine(), 0);
    }).join();
}

TEST(ErrorStateTest, RecordSurvivesLaterSuccessAndStaysOnItsThread) {
    KEST_ERR(ERR_OPEN_FAILED);
    const int line = __LINE__ - 1;
    const testing_support::ScratchDir scratch("errstate");
    ASSERT_NE(scratch.path(), "");
    testing_support::WriteFile(scratch.Path("log"), "");
    ASSERT_EQ(QLIBCErrorLogSet(scratch.Path("log").c_str(), "ok"),
              0);  // a success leaves the state alone
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_STREQ(QLIBCErrGetFile(), "error_test.cpp");
    EXPECT_EQ(QLIBCErrGetLine(), line);
    std::thread([] { EXPECT_EQ(QLIBCErrGet(), ERR_NONE); }).join();
}

TEST(ErrorStateTest, BracketFormShowsCodeFileAndLine) {
    QLIBCErrSet(ERR_KEY_NOT_FOUND, "file_get_key_value.cpp", 42);
    char text[64];
    snprintf(text, sizeof text, KEST_ERR_FMT, KEST_ERR_ARGS);
    EXPECT_STREQ(text, "[0x2000 file_get_key_value.cpp:42]");
}

TEST_F(ErrorLogSetTest, CreatesMissingFileWithTextAndOneNewline) {
    const std::string path = dir_ + "/log";
    ASSERT_EQ(QLIBCErrorLogSet(path.c_str(), "first"), 0);
    ASSERT_EQ(QLIBCErrorLogSet(path.c_str(), ""), 0);
    ASSERT_EQ(QLIBCErrorLogSet(path.c_str(), "third"), 0);
    EXPECT_EQ(ReadFile(path), "first\n\nthird\n");
}

TEST_F(ErrorLogSetTest, MissingDirectoryIsAnOpenFailure) {
    QLIBCErrSet(ERR_NONE, nullptr, 0);
    const std::string path = dir_ + "/absent/log";
    EXPECT_EQ(QLIBCErrorLogSet(path.c_str(), "x"), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ErrorLogSetTest, NullArgumentsAreBadParameters) {
    EXPECT_EQ(QLIBCErrorLogSet(nullptr, "x"), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    QLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(QLIBCErrorLogSet((dir_ + "/log").c_str(), nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
}

}  // namespace
