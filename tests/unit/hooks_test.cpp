// The hook tables and runner: which rows run for which installed build, what
// an action's end becomes, and the parsers of the cluster tools' answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "appliance_sandbox.h"
#include "hooks/ha_handler_edits.h"
#include "hooks/hooks.h"
#include "test_files.h"

using testing_support::ScratchDirTest;

namespace {

std::string gTrail;  // file the recording actions append to (inherited by their children)

void Append(char letter) {
    std::ofstream(gTrail, std::ios::app) << letter;
}

std::string Trail() {
    return testing_support::ReadFile(gTrail);
}

int Seven() {
    return 7;
}
int ReturnsMinusOne() {
    return -1;
}
int Returns256() {
    return 256;
}
int Returns3() {
    return 3;
}
int ReturnsZero() {
    return 0;
}
int KilledBySignal() {
    raise(SIGKILL);
    return 0;
}
int TerminatedBySignal() {
    raise(SIGTERM);
    return 0;
}
int WritesOutput() {
    printf("hook output on stdout\n");
    fprintf(stderr, "hook output on stderr\n");
    fflush(nullptr);
    return 0;
}
int A() {
    Append('A');
    return 0;
}
int B() {
    Append('B');
    return 5;
}
int C() {
    Append('C');
    return 0;
}
int D() {
    Append('D');
    return -1;
}
int E() {
    Append('E');
    return 0;
}

class HookRunnerTest : public ScratchDirTest {
protected:
    HookRunnerTest() : ScratchDirTest("hooks") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
        gTrail = dir_ + "/trail";
    }
};

TEST(HookTableTest, PreAndPostTablesInTheirOrder) {
    const UPDT_HOOK_ROW *pre = UPDTPreHookTable();
    const struct {
        uint32_t build;
        UPDT_HOOK_ACTION action;  // null: a placeholder of this file
        uint32_t kind;
    } expected[] = {
        {0, nullptr, HOOK_HARD},
        {0, HAInstallUpdatePreHandler, HOOK_HARD},
        {0, HAInstallPatchCheckHandler, HOOK_HARD},
        {0, HACopyRemoteDiskInfo, HOOK_HARD},
        {23722, nullptr, HOOK_SOFT},
        {25000, HASyncKptiSetting, HOOK_HARD},
    };
    int row = 0;
    for (const auto &e : expected) {
        EXPECT_EQ(pre[row].build, e.build) << row;
        EXPECT_EQ(pre[row].kind, e.kind) << row;
        ASSERT_NE(pre[row].action, nullptr) << row;
        if (e.action != nullptr) {
            EXPECT_EQ(pre[row].action, e.action) << row;
        } else {
            EXPECT_EQ(UPDTRunHookAction(pre[row].action), 0) << row;
        }
        ++row;
    }
    EXPECT_EQ(pre[row].action, nullptr);
    EXPECT_EQ(pre[row].build, 0u);
    EXPECT_EQ(pre[row].kind, 0u);

    const UPDT_HOOK_ROW *post = UPDTPostHookTable();
    EXPECT_EQ(post[0].build, 0u);
    EXPECT_EQ(post[0].kind, HOOK_HARD);
    ASSERT_NE(post[0].action, nullptr);
    EXPECT_EQ(UPDTRunHookAction(post[0].action), 0);
    EXPECT_EQ(post[1].action, nullptr);
}

TEST(HookRowTest, RowRunsForItsBuildAndOlder) {
    const struct {
        uint32_t row, installed;
        bool runs;
    } cases[] = {
        {0, 0, true},
        {0, 1, true},
        {0, 25001, true},
        {0, 0xFFFFFFFF, true},
        {23722, 0, true},
        {23722, 23721, true},
        {23722, 23722, true},
        {23722, 23723, false},
        {23722, 25000, false},
        {25000, 23722, true},
        {25000, 24999, true},
        {25000, 25000, true},
        {25000, 25001, false},
        {25000, 0xFFFFFFFF, false},
        {0xFFFFFFFF, 0xFFFFFFFF, true},
        {0x80000000, 0x7FFFFFFF, true},
        {0x7FFFFFFF, 0x80000000, false},
    };
    for (const auto &c : cases) {
        const UPDT_HOOK_ROW row = {c.row, Seven, HOOK_HARD};
        EXPECT_EQ(UPDTRunHookRow(&row, c.installed), c.runs ? 7 : 0)
            << "row " << c.row << " installed " << c.installed;
    }
    EXPECT_EQ(UPDTRunHookRow(nullptr, 0), -1);
}

TEST(HookRowTest, ExitStatusByteOfTheAction) {
    const struct {
        const char *name;
        UPDT_HOOK_ACTION action;
        int result;
    } cases[] = {
        {"0", ReturnsZero, 0},
        {"3", Returns3, 3},
        {"-1", ReturnsMinusOne, 255},
        {"256", Returns256, 0},
        {"SIGKILL", KilledBySignal, 128 + SIGKILL},
        {"SIGTERM", TerminatedBySignal, 128 + SIGTERM},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTRunHookAction(c.action), c.result) << c.name;
        const UPDT_HOOK_ROW row = {0, c.action, HOOK_SOFT};
        EXPECT_EQ(UPDTRunHookRow(&row, 1), c.result) << c.name;
    }
}

TEST(HookRowTest, ActionOutputGoesToTheNullDevice) {
    fflush(nullptr);
    const testing_support::ScratchDir scratch("hooks-out");
    ASSERT_NE(scratch.path(), "");
    const int capture = open(scratch.Path("out").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(capture, 0);
    const int savedOut = dup(STDOUT_FILENO);
    const int savedErr = dup(STDERR_FILENO);
    dup2(capture, STDOUT_FILENO);
    dup2(capture, STDERR_FILENO);
    const int result = UPDTRunHookAction(WritesOutput);
    fflush(nullptr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    const off_t size = lseek(capture, 0, SEEK_END);
    close(capture);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(size, 0);
}

TEST_F(HookRunnerTest, PreStopsAtTheFirstFailingHardRow) {
    const UPDT_HOOK_ROW rows[] = {
        {0, A, HOOK_HARD}, {0, B, HOOK_SOFT}, {0, C, HOOK_HARD},
        {0, D, HOOK_HARD}, {0, E, HOOK_HARD}, {0, nullptr, 0},
    };
    EXPECT_EQ(UPDTRunHookTable(rows, 1, 100), 255);
    EXPECT_EQ(Trail(), "ABCD");
}

TEST_F(HookRunnerTest, PostRunsEveryRowAndNeverFails) {
    const UPDT_HOOK_ROW rows[] = {
        {0, A, HOOK_HARD}, {0, B, HOOK_SOFT}, {0, C, HOOK_HARD},
        {0, D, HOOK_HARD}, {0, E, HOOK_HARD}, {0, nullptr, 0},
    };
    EXPECT_EQ(UPDTRunHookTable(rows, 0, 100), 0);
    EXPECT_EQ(Trail(), "ABCDE");
    std::filesystem::remove(gTrail);
    EXPECT_EQ(UPDTRunHookTable(rows, 2, 100), 0);  // any value but 1 is post
    EXPECT_EQ(Trail(), "ABCDE");
}

TEST_F(HookRunnerTest, RowsForNewerBuildsAreSkipped) {
    const UPDT_HOOK_ROW rows[] = {
        {0, A, HOOK_HARD},          {23722, B, HOOK_SOFT}, {25000, C, HOOK_HARD},
        {0xFFFFFFFF, E, HOOK_HARD}, {0, nullptr, 0},
    };
    const struct {
        uint32_t installed;
        const char *trail;
    } cases[] = {
        {25001, "AE"}, {25000, "ACE"}, {23723, "ACE"}, {23722, "ABCE"}, {0, "ABCE"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(gTrail);
        EXPECT_EQ(UPDTRunHookTable(rows, 1, c.installed), 0) << c.installed;
        EXPECT_EQ(Trail(), c.trail) << c.installed;
    }
}

TEST(HookBuildTest, InstalledBuildFromTheSystemVersion) {
    const struct {
        const char *version;  // null: no file
        uint32_t build;
        bool logged;
    } cases[] = {
        {"buildnumber=\"25001\"\n", 25001, false},
        {"majorversion=\"6\"\nbuildnumber=23722\n", 23722, false},
        {"buildnumber= 42x\n", 42, false},
        {"buildnumber=-1\n", 0xFFFFFFFF, false},
        {"buildnumber=4294967296\n", 0, false},
        {"buildnumber=4294967297\n", 1, false},
        {"buildnumber=abc\n", 0, false},
        {"buildnumber=\n", 0, false},
        {"buildnumber=1234567890123456\n", 0, true},  // longer than its 16-byte buffer
        {"version=1\n", 0, false},
        {nullptr, 0, true},
    };
    for (const auto &c : cases) {
        EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                              [&c] {
                                  std::filesystem::remove("/etc.defaults/VERSION");
                                  if (c.version != nullptr) {
                                      std::filesystem::create_directories("/etc.defaults");
                                      std::ofstream("/etc.defaults/VERSION") << c.version;
                                  }
                                  SyslogCapture log;
                                  EXPECT_EQ(UPDTHookInstalledBuild(), c.build);
                                  EXPECT_EQ(log.Count("Failed to get buildnum from "
                                                      "/etc.defaults/VERSION") == 1,
                                            c.logged);
                              })
            << (c.version ? c.version : "missing");
    }
}

TEST(ClusterAnswerTest, WordsAsTheToolPrintsThem) {
    const struct {
        std::string text;
        int size;
        bool read;
        const char *word;
    } cases[] = {
        {"healthy\n", 64, true, "healthy"},
        {"  \n\thealthy extra\n", 64, true, "healthy"},
        {"unhealthy", 64, true, "unhealthy"},
        {"", 64, false, ""},
        {" \n \n", 64, false, ""},
        {"abcdefgh", 5, true, "abcd"},
    };
    for (const auto &c : cases) {
        FILE *stream = tmpfile();
        ASSERT_NE(stream, nullptr);
        fwrite(c.text.data(), 1, c.text.size(), stream);
        rewind(stream);
        char word[64] = {};
        EXPECT_EQ(HAReadWord(stream, word, c.size), c.read) << c.text;
        EXPECT_STREQ(word, c.word) << c.text;
        fclose(stream);
    }
}

TEST(ClusterAnswerTest, OneLineEndIsDropped) {
    const struct {
        const char *line, *result;
    } cases[] = {
        {"169.254.1.2\n", "169.254.1.2"},
        {"169.254.1.2", "169.254.1.2"},
        {"a\n\n", "a\n"},
        {"\n", ""},
        {"", ""},
        {"a\r\n", "a\r"},
    };
    for (const auto &c : cases) {
        char line[64];
        snprintf(line, sizeof(line), "%s", c.line);
        HADropLineEnd(line);
        EXPECT_STREQ(line, c.result) << c.line;
    }
}

TEST(ClusterAnswerTest, KptiSettingAndWebApiAnswers) {
    const struct {
        const char *json;
        bool parsed, enabled;
    } settings[] = {
        {R"({"data":{"enable_spectre_meltdown_mitigation":true},"success":true})", true, true},
        {R"({"data":{"enable_spectre_meltdown_mitigation":false}})", true, false},
        {R"({"data":{"enable_spectre_meltdown_mitigation":"true"}})", false, false},
        {R"({"data":{"enable_spectre_meltdown_mitigation":1}})", false, false},
        {R"({"data":{}})", false, false},
        {R"({"data":[true]})", false, false},
        {R"({"enable_spectre_meltdown_mitigation":true})", false, false},
        {R"([{"data":{"enable_spectre_meltdown_mitigation":true}}])", false, false},
        {"not json", false, false},
        {"", false, false},
    };
    for (const auto &c : settings) {
        bool enabled = !c.enabled;
        EXPECT_EQ(HAKptiSettingParse(c.json, &enabled), c.parsed) << c.json;
        if (c.parsed) {
            EXPECT_EQ(enabled, c.enabled) << c.json;
        }
    }
    const struct {
        const char *json;
        bool success;
    } answers[] = {
        {R"({"success":true})", true},
        {R"({"data":{},"success":true})", true},
        {R"({"success":"true"})", false},
        {R"({"success":false})", false},
        {R"({"success":1})", false},
        {R"({"data":{"success":true}})", false},
        {R"([true])", false},
        {"true", false},
        {"{", false},
        {"", false},
    };
    for (const auto &c : answers) {
        EXPECT_EQ(HAWebApiSucceeded(c.json), c.success) << c.json;
    }
}

TEST(ClusterHandlerEditTest, ExpressionsKeepTheirLengthsAndAddresses) {
    const std::string patchCheck = HA_PATCH_CHECK_HANDLER_EDIT;
    const std::string updatePre = HA_UPDATE_PRE_HANDLER_EDIT;
    EXPECT_EQ(patchCheck.size(), 1342u);
    EXPECT_EQ(updatePre.size(), 561u);
    EXPECT_EQ(patchCheck.rfind(R"(/"P_CHKREQ")/ i "P_CHKREQ")\n)", 0), 0u);
    EXPECT_EQ(updatePre.rfind(R"(/"STRUCT  ")/ i "UPDT_PRE")\n)", 0), 0u);
    EXPECT_NE(updatePre.find("[ -f /upd@te.pat ] || [ -f /upd@te_passv.pat ]"), std::string::npos);
    EXPECT_EQ(updatePre.find("example"), std::string::npos);
    EXPECT_EQ(patchCheck.find('\n'), std::string::npos);
    EXPECT_EQ(updatePre.find('\n'), std::string::npos);
}

}  // namespace
