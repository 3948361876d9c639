#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/state.h"
#include "driver/modes.h"
#include "driver/run.h"
#include "driver/run_steps.h"
#include "sandbox_process.h"
#include "test_files.h"

using testing_support::ScratchDir;
using testing_support::WriteFile;

namespace {

constexpr const char *kProgress = "/tmp/update.progress";
constexpr const char *kUpdateLog = "/var/log/kestupdate.log";

// The texts after the tab of each update-log line.
std::vector<std::string> LogTexts(const std::string &log) {
    std::vector<std::string> texts;
    for (const std::string &line : testing_support::Lines(log)) {
        const size_t tab = line.find('\t');
        texts.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return texts;
}

std::string Joined(const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &line : lines) {
        all += line + "\n";
    }
    return all;
}

// ---------------------------------------------------------------- shell quoting

// What /bin/sh makes of a command line, as printf prints its one argument.
std::string ShellWord(const std::string &quoted) {
    const std::string command = "printf '%s' " + quoted;
    FILE *shell = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, shell)) > 0) {
        out.append(buffer, got);
    }
    pclose(shell);
    return out;
}

TEST(ShellQuoteTest, EveryValueReachesTheCommandAsOneUnchangedWord) {
    const ScratchDir dir("quote");
    ASSERT_NE(dir.path(), "");
    const std::string marker = dir.Path("ran");
    const std::vector<std::string> values = {
        "",
        "/volume1/upd@te",
        "/volume1/my update",
        "it's",
        "''",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "a; touch " + marker,
        "x\" \"y",
        "back\\slash",
        "*",
        "tab\tand\nnewline",
        "$HOME ${PATH} !1",
    };
    for (const std::string &value : values) {
        SCOPED_TRACE(value);
        char quoted[512];
        const int length = UPDTShellQuote(value.c_str(), quoted, sizeof quoted);
        ASSERT_EQ(length, static_cast<int>(std::strlen(quoted)));
        EXPECT_EQ(ShellWord(quoted), value);
        // Two quoted values and a literal suffix still make one word each.
        EXPECT_EQ(ShellWord(std::string(quoted) + "/tail" + quoted), value + "/tail" + value);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ShellQuoteTest, RefusesWhatDoesNotFit) {
    char out[8] = "junk";
    EXPECT_EQ(UPDTShellQuote("ab", out, 5), 4);  // 'ab' and the terminator
    EXPECT_STREQ(out, "'ab'");
    std::strcpy(out, "junk");
    EXPECT_EQ(UPDTShellQuote("abc", out, 5), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(UPDTShellQuote("'", out, 8), 6);  // '\''  inside a pair of quotes
    EXPECT_STREQ(out, "''\\'''");
    EXPECT_EQ(UPDTShellQuote("''", out, 8), -1);
    EXPECT_EQ(UPDTShellQuote(nullptr, out, 8), -1);
    EXPECT_EQ(UPDTShellQuote("a", nullptr, 8), -1);
    EXPECT_EQ(UPDTShellQuote("a", out, 0), -1);
}

// ---------------------------------------------------------------- shell commands

TEST(ExecuteTest, SucceedsOnlyOnExitStatusZeroAndLogsTheRest) {
    struct Case {
        const char *command;
        int ret;
        const char *logTail;  // null: no line
    };
    const std::vector<Case> cases = {
        {"exit 0", 0, nullptr},
        {"true > /dev/null", 0, nullptr},
        {"exit 3", -1, "): failed to execute cmd=[exit 3], ret = 3"},
        {"exit 255", -1, "): failed to execute cmd=[exit 255], ret = 255"},
        {"/nonexistent/tool", -1, "): failed to execute cmd=[/nonexistent/tool], ret = 127"},
        // A command ended by a signal did not succeed, whatever the status bits say.
        {"kill -9 $$", -1, "): failed to execute cmd=[kill -9 $$], ret = 137"},
        {nullptr, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command ? c.command : "(null)");
        SandboxProcess box;
        SandboxOutcome out = box.Run([&] { return UPDTExecute(c.command); });
        EXPECT_EQ(out.value, c.ret);
        if (c.logTail == nullptr) {
            EXPECT_TRUE(out.syslog.empty()) << Joined(out.syslog);
            continue;
        }
        ASSERT_EQ(out.syslog.size(), 1u) << Joined(out.syslog);
        EXPECT_NE(out.syslog[0].find(" UPDTExecute("), std::string::npos) << out.syslog[0];
        EXPECT_NE(out.syslog[0].find(c.logTail), std::string::npos) << out.syslog[0];
    }
}

// ---------------------------------------------------------------- the update directory

TEST(EnterUpdateDirTest, FindsTheDirectoryFromTheInvocationPath) {
    struct Case {
        const char *name;
        std::string invocation;
        int ret;
        const char *updateDir = nullptr;  // expected absolute directory when entered
        const char *logLine = nullptr;    // expected on failure
    };
    const std::vector<Case> cases = {
        {"absolute path", "/tmp/upd/updater", 0, "/tmp/upd"},
        {"found through PATH", "updater", 0, "/tmp/vol/upd@te"},
        {"relative path", "upd/updater", 0, "/tmp/upd"},
        {"dot-dot and a link", "/tmp/link/../link/updater", 0, "/tmp/upd"},
        {"blank in the path", "/tmp/my upd/updater", 0, "/tmp/my upd"},
        {"missing directory", "/tmp/nope/updater", 3, nullptr,
         "fail to chdir, errno = 2, No such file or directory"},
        // A cut copy would name another directory; the whole path must fit.
        {"path of 256 characters", "/tmp/upd/" + std::string(247, 'u'), 3, nullptr,
         "fail to chdir, errno = 36, File name too long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SandboxProcess box;
        box.MakeDir("/tmp/upd");
        box.MakeDir("/tmp/vol/upd@te");
        box.MakeDir("/tmp/my upd");
        std::filesystem::create_directory_symlink("/tmp/upd", box.HostPath("/tmp/link"));
        SandboxOutcome out = box.Run([&] {
            std::snprintf(targetVolume, sizeof targetVolume, "%s", "/tmp/vol");
            if (chdir("/tmp") != 0) {
                return -2;
            }
            const int ret = UPDTEnterUpdateDir(c.invocation.c_str());
            char cwd[256] = {};
            if (getcwd(cwd, sizeof cwd) == nullptr) {
                return -3;
            }
            WriteFile("/tmp/result", std::string(updateDir) + "|" + cwd);
            return ret;
        });
        EXPECT_EQ(out.value, c.ret) << Joined(out.syslog);
        if (c.ret == 0) {
            EXPECT_EQ(box.ReadFile("/tmp/result"), std::string(c.updateDir) + "|" + c.updateDir);
            EXPECT_TRUE(out.syslog.empty()) << Joined(out.syslog);
        } else {
            EXPECT_TRUE(AnyLineHas(out.syslog, c.logLine)) << Joined(out.syslog);
            EXPECT_EQ(box.ReadFile("/tmp/result").substr(box.ReadFile("/tmp/result").find('|')),
                      "|/tmp");
        }
    }
}

// ---------------------------------------------------------------- whole runs

// A run in the sandbox: the update in /tmp/upd, the target volume /tmp/vol.
struct RunSetup {
    std::string invocation = "/tmp/upd/updater";
    bool group = true;
    UPDT_RUN_FLAGS flags = {};
};

SandboxOutcome RunUpdate(const SandboxProcess &box, const RunSetup &setup) {
    return box.Run([&] {
        std::snprintf(targetVolume, sizeof targetVolume, "%s", "/tmp/vol");
        groupUpdate = setup.group;
        if (chdir("/tmp/start") != 0) {
            return -1000;
        }
        const int ret = UPDTRun(setup.invocation.c_str(), &setup.flags);
        char cwd[256] = {};
        // The run leaves the process where it found it.
        if (getcwd(cwd, sizeof cwd) == nullptr || std::strcmp(cwd, "/tmp/start") != 0) {
            return -1001;
        }
        WriteFile("/tmp/rundir", updateDir);
        return ret;
    });
}

void PrepareUpdate(const SandboxProcess &box, const std::string &dir) {
    box.MakeDir("/tmp/start");
    box.MakeDir("/tmp/vol/kestb@ckup");
    box.WriteFile("/tmp/vol/kestb@ckup/zImage", "old kernel");
    box.WriteFile(dir + "/updater", "", 0755);
    box.WriteFile(dir + "/noflashupdate", "");
    // Records its arguments and working directory, then fails: the run must not care.
    box.WriteFile(dir + "/updater_manutil",
                  "#!/bin/sh\nprintf '%s|%s|%s' \"$1\" \"$2\" \"$(pwd)\" > /tmp/manutil.out\n"
                  "exit 3\n",
                  0755);
}

TEST(UpdateRunTest, GroupUpdateWithoutFlashSucceedsWithItsRecordsAndSentence) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "-s" : "default");
        SandboxProcess box;
        PrepareUpdate(box, "/tmp/upd");
        RunSetup setup;
        setup.flags.silentFinish = silent;
        SandboxOutcome out = RunUpdate(box, setup);
        ASSERT_EQ(out.value, 0) << Joined(out.syslog);
        // C 0, C 100, then the success letter twice: what is left of the longer record
        // shows as two more blanks.
        EXPECT_EQ(box.ReadFile(kProgress), std::string(silent ? "S" : "R") + ":0:        ");
        EXPECT_EQ(LogTexts(box.ReadFile(kUpdateLog)),
                  std::vector<std::string>{"Congratulations!! The update has been completed!! "
                                           "Do configupdate when next bootup."});
        EXPECT_EQ(box.ReadFile("/tmp/rundir"), "/tmp/upd");
        EXPECT_EQ(box.ReadFile("/tmp/manutil.out"), "/tmp/upd|/tmp/vol|/");
        EXPECT_TRUE(AnyLineHas(out.syslog, "updater_manutil exist, execute updater_manutil"));
        EXPECT_TRUE(AnyLineHas(out.syslog, "Fail to execute /tmp/upd/updater_manutil"));
        EXPECT_TRUE(AnyLineHas(out.syslog, "==== Skip flash update ===="));
        EXPECT_FALSE(AnyLineHas(out.syslog, "Start flash update"));
        EXPECT_TRUE(AnyLineHas(out.syslog, "==== Finish updater post-action ===="));
        EXPECT_TRUE(AnyLineHas(out.syslog, "Congratulations!!"));
        EXPECT_FALSE(box.Exists("/tmp/vol/kestb@ckup"));
    }
}

TEST(UpdateRunTest, ProgramFoundThroughPathUsesTheTargetVolumesUpdateDirectory) {
    SandboxProcess box;
    PrepareUpdate(box, "/tmp/vol/upd@te");
    RunSetup setup;
    setup.invocation = "updater";
    SandboxOutcome out = RunUpdate(box, setup);
    ASSERT_EQ(out.value, 0) << Joined(out.syslog);
    EXPECT_EQ(box.ReadFile("/tmp/rundir"), "/tmp/vol/upd@te");
    EXPECT_EQ(box.ReadFile("/tmp/manutil.out"), "/tmp/vol/upd@te|/tmp/vol|/");
}

TEST(UpdateRunTest, UpdateDirectoryWithABlankIsOneArgument) {
    SandboxProcess box;
    PrepareUpdate(box, "/tmp/my upd");
    RunSetup setup;
    setup.invocation = "/tmp/my upd/updater";
    SandboxOutcome out = RunUpdate(box, setup);
    ASSERT_EQ(out.value, 0) << Joined(out.syslog);
    EXPECT_EQ(box.ReadFile("/tmp/manutil.out"), "/tmp/my upd|/tmp/vol|/");
}

TEST(UpdateRunTest, MissingUpdateDirectoryEndsWithThreeBeforeAnythingRuns) {
    SandboxProcess box;
    PrepareUpdate(box, "/tmp/upd");
    RunSetup setup;
    setup.invocation = "/tmp/gone/updater";
    SandboxOutcome out = RunUpdate(box, setup);
    EXPECT_EQ(out.value, 3) << Joined(out.syslog);
    EXPECT_EQ(box.ReadFile(kProgress), "A:-3:      ");
    EXPECT_EQ(LogTexts(box.ReadFile(kUpdateLog)),
              std::vector<std::string>{"Failed to accomplish the update! (errno = 3)"});
    EXPECT_TRUE(AnyLineHas(out.syslog, "fail to chdir, errno = 2, No such file or directory"));
    EXPECT_TRUE(AnyLineHas(out.syslog, "Failed to accomplish the update! (errno = 3)"));
    // Nothing was changed: the backup directory is only removed by a run that got far.
    EXPECT_TRUE(box.Exists("/tmp/vol/kestb@ckup/zImage"));
    EXPECT_FALSE(box.Exists("/tmp/manutil.out"));
}

// The sandbox has no /etc.defaults: the running system's identity cannot be read,
// which ends a small update like a foreign model does.
TEST(UpdateRunTest, SmallUpdateWithoutAReadableIdentityEndsWithTwelve) {
    SandboxProcess box;
    PrepareUpdate(box, "/tmp/upd");
    box.WriteFile("/tmp/upd/VERSION", "unique=\"orsa_x86_64_ds920\"\n");
    RunSetup setup;
    setup.group = false;
    setup.flags.smallUpdate = true;
    SandboxOutcome out = RunUpdate(box, setup);
    EXPECT_EQ(out.value, 12) << Joined(out.syslog);
    EXPECT_EQ(box.ReadFile(kProgress), "A:-12:      ");
    EXPECT_TRUE(AnyLineHas(out.syslog, "fail to analyze smallupdate Unique"));
    EXPECT_EQ(LogTexts(box.ReadFile(kUpdateLog)),
              std::vector<std::string>{"Failed to accomplish the update! (errno = 12)"});
    EXPECT_FALSE(box.Exists("/tmp/manutil.out"));
    EXPECT_TRUE(box.Exists("/tmp/vol/kestb@ckup/zImage"));
}

// The sandbox has no boot flash: a group update that does not skip the flash update
// fails at its first mount, clearing stale archives (stage A), and the backup
// directory stays.
TEST(UpdateRunTest, FlashFailureEndsWithoutCopying) {
    SandboxProcess box;
    PrepareUpdate(box, "/tmp/upd");
    std::filesystem::remove(box.HostPath("/tmp/upd/noflashupdate"));
    SandboxOutcome out = RunUpdate(box, RunSetup{});
    EXPECT_EQ(out.value, 21) << Joined(out.syslog);
    EXPECT_EQ(box.ReadFile(kProgress).substr(0, 7), "A:-21: ");
    EXPECT_TRUE(AnyLineHas(out.syslog, "==== Start flash update ===="));
    EXPECT_TRUE(AnyLineHas(out.syslog, "This is X86 platform"));
    EXPECT_FALSE(AnyLineHas(out.syslog, "Finish flash update"));
    EXPECT_FALSE(AnyLineHas(out.syslog, "Finish updater post-action"));
    EXPECT_TRUE(box.Exists("/tmp/vol/kestb@ckup/zImage"));
}

// The copy steps of a small update bring the storage firmware tool along through the
// shell; paths with shell characters must stay paths.
TEST(UpdateRunTest, StorageFirmwareToolIsCopiedThroughQuotedPaths) {
    SandboxProcess box;
    const std::string dir = "/tmp/it's $(touch /tmp/ran) a;b";
    box.WriteFile(dir + "/sas_fw_upgrade_tool/fw.bin", "firmware");
    chmod(box.HostPath(dir + "/sas_fw_upgrade_tool").c_str(), 0755);
    box.WriteFile("/tmp/vol/sas_fw_upgrade_tool/old.bin", "old");
    SandboxOutcome out = box.Run([&] {
        std::snprintf(updateDir, sizeof updateDir, "%s", dir.c_str());
        std::snprintf(targetVolume, sizeof targetVolume, "%s", "/tmp/vol");
        groupUpdate = false;
        UPDT_RUN_FLAGS flags = {};
        flags.smallUpdate = true;
        UPDT_RUN run = {};
        run.flags = &flags;
        return UPDTRunCopySteps(&run) ? 0 : 1;
    });
    EXPECT_EQ(out.value, 0) << Joined(out.syslog);
    EXPECT_EQ(box.ReadFile("/tmp/vol/sas_fw_upgrade_tool/fw.bin"), "firmware");
    EXPECT_FALSE(box.Exists("/tmp/vol/sas_fw_upgrade_tool/old.bin"));
    EXPECT_FALSE(box.Exists("/tmp/ran"));
    EXPECT_TRUE(out.syslog.empty()) << Joined(out.syslog);
}

}  // namespace

namespace {

// The sandbox has no boot flash: the rollback cannot mount it, says so, and tells the
// run to keep the image backup.
TEST(UpdateRunTest, RollbackWithoutABootPartitionKeepsTheBackup) {
    SandboxProcess box;
    SandboxOutcome out = box.Run([] { return UPDTRollbackBootImages(); });
    EXPECT_EQ(out.value, -1);
    EXPECT_TRUE(AnyLineHas(out.syslog, "fail to rollback flash (mount)")) << Joined(out.syslog);
    EXPECT_FALSE(AnyLineHas(out.syslog, "(restore)"));
}

}  // namespace
