// Shell commands of the update's steps: one answer rule for every runner, a name stays
// one name through /bin/sh, and a command that does not fit is never run cut short.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/execute.h"
#include "test_files.h"

namespace {

using testing_support::ScratchDirTest;

// What /bin/sh makes of the word: printf prints each argument on its own line.
std::string ThroughShell(const std::string &word) {
    const std::string command = "printf '<%s>\\n' " + word;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "(popen failed)";
    }
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

struct WordCase {
    const char *name;
    std::string value;
    std::string word;
};

class ShellWordTest : public testing::TestWithParam<WordCase> {};

TEST_P(ShellWordTest, IsOneWordWithTheValueUnchanged) {
    const WordCase &c = GetParam();
    const std::string word = UPDTShellWord(c.value.c_str());
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(ThroughShell(word), "<" + c.value + ">\n");
}

INSTANTIATE_TEST_SUITE_P(
    Boot, ShellWordTest,
    testing::Values(WordCase{"Plain", "zImage", "'zImage'"}, WordCase{"Empty", "", "''"},
                    WordCase{"Blank", "/volume1/my upd@te", "'/volume1/my upd@te'"},
                    WordCase{"Quote", "it's", R"('it'\''s')"},
                    WordCase{"Substitution", "$(touch /tmp/owned);x", "'$(touch /tmp/owned);x'"},
                    WordCase{"OnlyQuotes", "''", R"(''\'''\''')"}),
    [](const testing::TestParamInfo<WordCase> &info) { return info.param.name; });

TEST(ShellCommandTest, NullIsAnEmptyWord) {
    EXPECT_EQ(UPDTShellWord(nullptr), "''");
}

struct FormatCase {
    const char *name;
    size_t size;
    bool fits;
};

class FormatCommandTest : public testing::TestWithParam<FormatCase> {};

// "cp -f 'a' 'b'" is 13 characters: it needs 14 bytes with the terminator.
TEST_P(FormatCommandTest, RefusesATextThatDoesNotFit) {
    const FormatCase &c = GetParam();
    char out[32];
    std::snprintf(out, sizeof out, "stale");
    EXPECT_EQ(UPDTFormatCommand(out, c.size, "cp -f %s %s", "'a'", "'b'"), c.fits);
    EXPECT_EQ(std::string(out), c.fits ? "cp -f 'a' 'b'" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Boot, FormatCommandTest,
    testing::Values(FormatCase{"Roomy", 32, true}, FormatCase{"Exact", 14, true},
                    FormatCase{"OneShort", 13, false}, FormatCase{"Tiny", 1, false}),
    [](const testing::TestParamInfo<FormatCase> &info) { return info.param.name; });

struct StatusCase {
    const char *name;
    const char *command;
    int answer;
};

class ShellStatusTest : public testing::TestWithParam<StatusCase> {};

// The command's own exit status, a signal as the shell reports it; never a raw wait status.
TEST_P(ShellStatusTest, AnswersTheExitStatusAndASignalAsAFailure) {
    EXPECT_EQ(UPDTShellStatus(GetParam().command), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Common, ShellStatusTest,
                         testing::Values(StatusCase{"Success", "exit 0", 0},
                                         StatusCase{"ExitOne", "exit 1", 1},
                                         StatusCase{"Exit255", "exit 255", 255},
                                         StatusCase{"Killed", "kill -KILL $$", 128 + SIGKILL},
                                         StatusCase{"Terminated", "kill -TERM $$", 128 + SIGTERM},
                                         StatusCase{"NoSuchCommand", "/nonexistent/tool", 127},
                                         StatusCase{"Null", nullptr, -1}),
                         [](const testing::TestParamInfo<StatusCase> &info) {
                             return info.param.name;
                         });

class ShellStatusfTest : public ScratchDirTest {
protected:
    ShellStatusfTest() : ScratchDirTest("shell-statusf") {}
};

TEST_F(ShellStatusfTest, RunsTheFormattedCommandAndNeverOneCutShort) {
    const std::string marker = Path("ran");
    EXPECT_EQ(UPDTShellStatusf("touch %s && exit %d", UPDTShellWord(marker.c_str()).c_str(), 3), 3);
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);

    // Past the 4096 bytes of its buffer the command is refused, not run shortened.
    const std::string padding(5000, ' ');
    EXPECT_EQ(
        UPDTShellStatusf("touch %s%s", UPDTShellWord(marker.c_str()).c_str(), padding.c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
