// Whole update runs in the appliance: every stage real, from the capacity check over
// the flash update, the recover patch and the staging to the final record, and the
// rollback of a late failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "update_scene.h"

namespace {

using appliance::Result;
using appliance::Scene;
using namespace update_scene;

const std::string kHda1 = Xz(kSystemTar);

// The records of a run up to the copy stage, when the flash update got through.
const std::vector<std::string> kFlashRecords = {
    "A:10:      ", "P:0:      ",  "P:10:      ", "P:30:      ",  "P:40:      ",
    "P:60:      ", "P:70:      ", "P:80:      ", "P:100:      ", "C:0:      "};

// history is kFlashRecords, then the decompression's "C" records (rising, at most 70),
// then tail.
testing::AssertionResult FlashThenCopy(const std::vector<std::string> &history,
                                       const std::vector<std::string> &tail) {
    const size_t head = kFlashRecords.size();
    if (history.size() < head + tail.size() ||
        !std::equal(kFlashRecords.begin(), kFlashRecords.end(), history.begin()) ||
        !std::equal(tail.begin(), tail.end(), history.end() - static_cast<long>(tail.size()))) {
        return testing::AssertionFailure() << testing::PrintToString(history);
    }
    int last = 0;
    for (size_t i = head; i + tail.size() < history.size(); ++i) {
        int value = -1;
        if (std::sscanf(history[i].c_str(), "C:%d:", &value) != 1 || value < last || value > 70) {
            return testing::AssertionFailure()
                   << "record " << i << " of " << testing::PrintToString(history);
        }
        last = value;
    }
    return testing::AssertionSuccess();
}

const std::map<std::string, std::string> kNewBootFiles = {
    {"zImage", kNewKernel},
    {"rd.gz", kNewRamdisk},
    {"grub_cksum.kest", kNewGrubSums},
};

// The boot images on the boot partition, without its checksum file.
std::map<std::string, std::string> Images(const Result &result) {
    std::map<std::string, std::string> images = result.flashFiles(2);
    images.erase("checksum.kest");
    return images;
}

// Runs the update, then the recover-patch check of the program on the system partition;
// the shell's status is the update's, the check's lands in /tmp/patch-check.
const std::vector<std::string> kUpdateThenCheck = {
    "/bin/sh", "-c",
    "/volume1/upd@te/updater \"$@\"; status=$?; /bin/mount /dev/md0 /tmpRoot && "
    "/volume1/upd@te/updater -a /tmpRoot; echo $? > /tmp/patch-check; /bin/umount /tmpRoot; "
    "exit $status",
    "sh"};

TEST(CompleteRun, InstallsBacksUpStagesAndReports) {
    Scene scene = Appliance();
    WithUpdate(scene, kHda1).command(kUpdateThenCheck).traceProgress();
    const Result result = scene.run();
    ASSERT_EQ(result.setupError(), "");
    ASSERT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_TRUE(FlashThenCopy(result.progressHistory(),
                              {"C:70:      ", "C:100:      ", "R:0:      ", "R:0:      "}));
    const auto log = result.updateLogMessages();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "Start of the update...");
    EXPECT_EQ(log[1], "Upgrade from version 6.2.25556 to version 6.2.25600");
    EXPECT_EQ(log[2],
              "Congratulations!! The update has been completed!! Do configupdate when next "
              "bootup.");
    // The new images on the boot partition, byte for byte.
    EXPECT_TRUE(Images(result) == kNewBootFiles) << testing::PrintToString(Images(result).size());
    // The staged system archive and companions.
    EXPECT_TRUE(result.file("/volume1/KestUpgrade.tar") == kSystemTar);
    EXPECT_EQ(result.file("/volume1/KestUpgradePackages/base.spk"),
              std::optional<std::string>(kPackage));
    EXPECT_EQ(result.file("/volume1/KestUpgradeIndexdb.txz"), std::optional<std::string>(kIndexdb));
    EXPECT_EQ(result.file("/volume1/KestUpgradeKesthdpackImg.txz"),
              std::optional<std::string>(kHdpack));
    EXPECT_EQ(result.file("/volume1/sas_fw_upgrade_tool/fw.bin"),
              std::optional<std::string>(kFirmware));
    EXPECT_TRUE(result.exists("/volume1/checksum.kest"));
    EXPECT_FALSE(result.exists("/volume1/kestb@ckup"));
    // The recover patch holds the new boot files and passes the program's own check.
    EXPECT_TRUE(result.file("/tmpRoot/.kest/patch/zImage") == kNewKernel);
    EXPECT_TRUE(result.file("/tmpRoot/.kest/patch/rd.gz") == kNewRamdisk);
    EXPECT_EQ(result.file("/tmp/patch-check"), std::optional<std::string>("0\n"))
        << result.describe();
    EXPECT_FALSE(result.mounted("/tmpRoot"));
}

struct LateFailureCase {
    const char *name;
    std::function<void(Scene &)> fault;
    int code;
    const char *line;
    friend void PrintTo(const LateFailureCase &c, std::ostream *os) { *os << c.name; }
};

class LateFailure : public testing::TestWithParam<LateFailureCase> {};

// A failure after the new images were verified puts the old ones back byte for byte,
// removes what was staged and the image backup, and ends in stage C.
TEST_P(LateFailure, RollsBackTheBootImagesAndTheStaging) {
    const LateFailureCase &c = GetParam();
    Scene scene = Appliance();
    WithUpdate(scene, kHda1).traceProgress();
    c.fault(scene);
    const Result result = scene.run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), c.code) << result.describe();
    const std::string record = "C:-" + std::to_string(c.code) + ":      ";
    EXPECT_TRUE(FlashThenCopy(result.progressHistory(), {record}));
    EXPECT_TRUE(result.logged(c.line)) << result.describe();
    std::map<std::string, std::string> old = kOldBootFiles;
    old.erase("checksum.kest");
    EXPECT_TRUE(Images(result) == old) << "the old images are back";
    for (const char *name :
         {"KestUpgrade.tar", "KestUpgrade.tar.gz", "KestUpgradePackages", "KestUpgradeIndexdb.txz",
          "KestUpgradeKesthdpackImg.txz", "kestb@ckup"}) {
        EXPECT_FALSE(result.exists(std::string("/volume1/") + name)) << name;
    }
    EXPECT_EQ(result.updateLogMessages().back(),
              "Failed to accomplish the update! (errno = " + std::to_string(c.code) + ")");
    EXPECT_FALSE(result.mounted("/tmp/bootmnt"));
    EXPECT_EQ(result.installFlag(), "0");
}

// The update's entries that the recover patch counts: its eight boot files.
constexpr int kBootEntries = 8;

INSTANTIATE_TEST_SUITE_P(
    CompleteRun, LateFailure,
    testing::Values(LateFailureCase{"FailingDecompressor",
                                    [](Scene &s) { s.failTool("/usr/bin/xz", 1).args({"-x"}); }, 26,
                                    R"(^\S+:\d+ Fail to move/extract hda1 and packages!!$)"},
                    LateFailureCase{"RecoverPatchOnDualHead",
                                    [](Scene &s) {
                                        scenes::OneEntryMoreThanThePatchLists(
                                            s.defaultsConf("support_dual_head", "yes"),
                                            kBootEntries);
                                    },
                                    61, R"(^\S+:\d+ not enough space for rgszPathInfo\[\]\[\]$)"}),
    [](const testing::TestParamInfo<LateFailureCase> &info) { return info.param.name; });

// On a single-head model the same recover patch failure costs only the patch.
TEST(CompleteRun, TooManyBootFilesOnASingleHeadModelStillUpdates) {
    Scene scene = Appliance();
    scenes::OneEntryMoreThanThePatchLists(WithUpdate(scene, kHda1), kBootEntries).traceProgress();
    const Result result = scene.run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ not enough space for rgszPathInfo\[\]\[\]$)"));
    EXPECT_TRUE(Images(result) == kNewBootFiles);
    EXPECT_TRUE(result.file("/volume1/KestUpgrade.tar") == kSystemTar);
    EXPECT_FALSE(result.exists("/tmpRoot/.kest/patch/zImage"));
}

}  // namespace
