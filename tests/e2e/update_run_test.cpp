// The update run (the default mode) in the appliance: where it finds the update, what
// it refuses before writing anything, the update's own tool, and how it reports.
#include <gtest/gtest.h>

#include <cstring>

#include "scene.h"
#include "scene_constants.h"

namespace {

using appliance::Result;
using appliance::Scene;
using scenes::kModel;
using scenes::kOtherModel;
using scenes::kUpdateDir;

constexpr const char *kSuccessSentence =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

// A literal text inside a regular expression.
std::string Literal(const std::string &text) {
    std::string escaped;
    for (const char c : text) {
        if (std::strchr(R"(\^$.|?*+()[]{})", c) != nullptr) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// Records how it was called, then fails: the run must go on regardless.
constexpr const char *kManutil =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > /tmp/manutil.args\n"
    "pwd > /tmp/manutil.cwd\n"
    "tr '\\0' '\\n' < /proc/$$/environ > /tmp/manutil.env\n"
    "exit 9\n";

// The running system and the boot flash as an installed appliance has them.
Scene Appliance() {
    Scene scene;
    scene.defaultsConf("unique", kModel).installedSystem(25556);
    return scenes::WithPlainBootFlash(scene);
}

// An update in dir that skips the flash update and brings its own tool.
Scene &WithUpdate(Scene &scene, const std::string &dir) {
    return scene.updateDir(dir)
        .updateVersion("unique", kModel)
        .updateFile("noflashupdate", "")
        .updateFile("updater_manutil", kManutil, 0755);
}

void ExpectSucceeded(const Result &result, const char *letter) {
    ASSERT_EQ(result.setupError(), "");
    ASSERT_EQ(result.exitStatus(), 0) << result.describe();
    // C 0, C 100 and the success record twice; the longer C record leaves two blanks.
    EXPECT_EQ(result.progress(), std::optional<std::string>(std::string(letter) + ":0:        "));
    const std::string done = std::string(letter) + ":0:      ";
    EXPECT_EQ(result.progressHistory(),
              (std::vector<std::string>{"C:0:      ", "C:100:      ", done, done}));
    EXPECT_EQ(result.updateLogMessages(),
              (std::vector<std::string>{"Start of the update...", kSuccessSentence}));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ ==== Skip flash update ====$)")) << result.describe();
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ ==== Finish updater post-action ====$)"));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Congratulations!! The update has been completed!! )"
                              R"(Do configupdate when next bootup\.$)"));
    EXPECT_FALSE(result.logged("Start flash update"));
    EXPECT_TRUE(result.flashUntouched(1));
    EXPECT_TRUE(result.flashUntouched(2));
    EXPECT_TRUE(result.semaphores().empty());
}

// The update's tool ran with (update directory, target volume), in "/", with PATH alone.
void ExpectManutilRan(const Result &result, const std::string &dir, const std::string &volume) {
    EXPECT_EQ(result.file("/tmp/manutil.args"),
              std::optional<std::string>(dir + "\n" + volume + "\n"))
        << result.describe();
    EXPECT_EQ(result.file("/tmp/manutil.cwd"), std::optional<std::string>("/\n"));
    EXPECT_EQ(result.file("/tmp/manutil.env"),
              std::optional<std::string>("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ updater_manutil exist, execute updater_manutil$)"));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Fail to execute )" + Literal(dir) + "/updater_manutil$"))
        << result.describe();
}

struct GroupCase {
    const char *name;
    std::vector<std::string> args;
    const char *letter;
    friend void PrintTo(const GroupCase &c, std::ostream *os) { *os << c.name; }
};

class GroupUpdate : public testing::TestWithParam<GroupCase> {};

// A group update runs no capacity check, and with "noflashupdate" no flash update;
// the backup directory of earlier images is removed at the end.
TEST_P(GroupUpdate, WithoutFlashSucceedsAndReportsItsLetter) {
    const GroupCase &c = GetParam();
    Scene scene = Appliance().file("/volume1/kestb@ckup/zImage", "older kernel");
    const Result result = WithUpdate(scene, kUpdateDir).args(c.args).traceProgress().run();
    ExpectSucceeded(result, c.letter);
    ExpectManutilRan(result, kUpdateDir, "/volume1");
    EXPECT_FALSE(result.exists("/volume1/kestb@ckup"));
}

INSTANTIATE_TEST_SUITE_P(UpdateRun, GroupUpdate,
                         testing::Values(GroupCase{"Default", {"-g"}, "R"},
                                         GroupCase{"Silent", {"-g", "-s"}, "S"}),
                         [](const testing::TestParamInfo<GroupCase> &info) {
                             return info.param.name;
                         });

struct PathCase {
    const char *name;
    std::vector<std::string> args;
    std::string updateDir;  // where the update must be found
    std::string volume;     // the target volume the run ends up with
    bool emmc;
    friend void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }
};

class FoundThroughPath : public testing::TestWithParam<PathCase> {};

// Started by name alone, the program cannot know its directory: the update lies in
// the target volume's "upd@te".
TEST_P(FoundThroughPath, UsesTheTargetVolumesUpdateDirectory) {
    const PathCase &c = GetParam();
    Scene scene = Appliance();
    if (c.emmc) {
        scene.defaultsConf("support_emmc_boot", "yes");
    }
    scene.file(c.volume + "/kestb@ckup/zImage", "older kernel");
    WithUpdate(scene, c.updateDir).programIn("/usr/local/bin").argv0("updater").args(c.args);
    const Result result = scene.traceProgress().run();
    ExpectSucceeded(result, "R");
    ExpectManutilRan(result, c.updateDir, c.volume);
    EXPECT_FALSE(result.exists(c.volume + "/kestb@ckup"));
}

const std::string kLongVolume = "/volume1/abcdefghijklmnopqrstuvwxyz01234";  // 40 characters
const std::string kCutVolume = kLongVolume.substr(0, 31);

INSTANTIATE_TEST_SUITE_P(
    UpdateRun, FoundThroughPath,
    testing::Values(PathCase{"DefaultVolume", {"-g"}, kUpdateDir, "/volume1", false},
                    PathCase{"LongVolumeIsCut",
                             {"-g", "-v", kLongVolume},
                             kCutVolume + "/upd@te",
                             kCutVolume,
                             false},
                    PathCase{"GroupOnEmmcBoot", {"-g"}, "/tmp/upd@te", "/tmp", true}),
    [](const testing::TestParamInfo<PathCase> &info) { return info.param.name; });

// The identity check of a small update refuses another model's update before the run
// touches anything: no tool, no flash, one record.
TEST(UpdateRun, SmallUpdateForAnotherModelEndsWithTwelveBeforeAnythingIsWritten) {
    Scene scene = Appliance();
    scene.updateDir(kUpdateDir)
        .updateVersion("unique", kOtherModel)
        .updateFile("updater_manutil", kManutil, 0755)
        .updateFile("zImage", "new kernel")
        .updateFile("rd.gz", "new ramdisk");
    const Result result = scene.args({"-r", "/volume1"}).traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 12) << result.describe();
    EXPECT_EQ(result.progress(), std::optional<std::string>("A:-12:      "));
    EXPECT_EQ(result.progressHistory(), std::vector<std::string>{"A:-12:      "});
    EXPECT_EQ(result.updateLogMessages(),
              (std::vector<std::string>{"Start of the update...",
                                        "Failed to accomplish the update! (errno = 12)"}));
    const auto order = result.syslogMatching(
        R"(Org Unique = |fail to analyze smallupdate Unique|Failed to accomplish the update!)");
    ASSERT_EQ(order.size(), 3u) << result.describe();
    EXPECT_TRUE(order[0].message.ends_with(
        " Org Unique = [orsa_x86_64_ds920], New Unique=[orsa_x86_64_rs3621]"))
        << order[0].message;
    EXPECT_TRUE(order[1].message.ends_with(" fail to analyze smallupdate Unique"));
    EXPECT_TRUE(order[2].message.ends_with(" Failed to accomplish the update! (errno = 12)"));
    EXPECT_FALSE(result.exists("/tmp/manutil.args")) << "the update's tool did not run";
    EXPECT_TRUE(result.flashUntouched(1));
    EXPECT_TRUE(result.flashUntouched(2));
    EXPECT_TRUE(result.semaphores().empty());
}

TEST(UpdateRun, MissingUpdateDirectoryEndsWithThree) {
    Scene scene = Appliance();
    WithUpdate(scene, kUpdateDir).argv0("/volume1/gone/updater").args({"-g"});
    const Result result = scene.traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 3) << result.describe();
    EXPECT_EQ(result.progressHistory(), std::vector<std::string>{"A:-3:      "});
    EXPECT_EQ(result.progress(), std::optional<std::string>("A:-3:      "));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ fail to chdir, errno = 2, No such file or directory$)"))
        << result.describe();
    EXPECT_EQ(result.updateLogMessages(),
              (std::vector<std::string>{"Start of the update...",
                                        "Failed to accomplish the update! (errno = 3)"}));
    EXPECT_FALSE(result.exists("/tmp/manutil.args"));
    EXPECT_TRUE(result.flashUntouched(2));
}

// Paths reach the shell quoted: a blank, a quote, a semicolon and a command
// substitution in the update directory's name leave it one path.
TEST(UpdateRun, UpdateDirectoryWithBlankAndShellCharactersIsAPath) {
    const std::string dir = "/volume1/it's my upd@te;$(touch ran)";
    Scene scene = Appliance();
    WithUpdate(scene, dir)
        .updateFile("sas_fw_upgrade_tool/fw.bin", "firmware 2")
        .file("/volume1/sas_fw_upgrade_tool/old.bin", "firmware 1");
    const Result result = scene.args({"-r", "/volume1"}).traceProgress().run();
    ExpectSucceeded(result, "R");
    ExpectManutilRan(result, dir, "/volume1");
    EXPECT_EQ(result.file("/volume1/sas_fw_upgrade_tool/fw.bin"),
              std::optional<std::string>("firmware 2"));
    EXPECT_FALSE(result.exists("/volume1/sas_fw_upgrade_tool/old.bin"));
    EXPECT_FALSE(result.logged(" fail\\.$")) << result.describe();
    EXPECT_FALSE(result.exists("/ran"));
    EXPECT_FALSE(result.exists(dir + "/ran"));
}

struct MigrationCase {
    const char *name;
    bool dualHead;
    friend void PrintTo(const MigrationCase &c, std::ostream *os) { *os << c.name; }
};

class MigrationBackupFailure : public testing::TestWithParam<MigrationCase> {};

// Without a system partition the recover patch cannot be written. Only a dual-head
// model needs it to go on: there the run ends in stage C with 61 and, as the flash
// update was skipped, restores nothing but still clears the image backup.
TEST_P(MigrationBackupFailure, IsFatalOnlyOnDualHeadModels) {
    const MigrationCase &c = GetParam();
    Scene scene = Appliance().file("/volume1/kestb@ckup/zImage", "older kernel");
    if (c.dualHead) {
        scene.defaultsConf("support_dual_head", "yes");
    }
    WithUpdate(scene, kUpdateDir).args({"-r", "/volume1", "-i"});
    const Result result = scene.traceProgress().run();
    if (!c.dualHead) {
        ExpectSucceeded(result, "R");
        return;
    }
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 61) << result.describe();
    EXPECT_EQ(result.progressHistory(), (std::vector<std::string>{"C:0:      ", "C:-61:      "}));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Failed to backup image$)")) << result.describe();
    EXPECT_EQ(result.updateLogMessages(),
              (std::vector<std::string>{"Start of the update...",
                                        "Failed to accomplish the update! (errno = 61)"}));
    EXPECT_FALSE(result.exists("/volume1/kestb@ckup"));
    EXPECT_TRUE(result.flashUntouched(2));
}

INSTANTIATE_TEST_SUITE_P(UpdateRun, MigrationBackupFailure,
                         testing::Values(MigrationCase{"SingleHead", false},
                                         MigrationCase{"DualHead", true}),
                         [](const testing::TestParamInfo<MigrationCase> &info) {
                             return info.param.name;
                         });

}  // namespace
