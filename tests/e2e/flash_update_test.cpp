// The flash update in the appliance: the update's boot images onto the boot
// partition (backup, install, checksum file, verification and restore), the
// boot-loader script, and the factory partition (GRUB configuration, the group's
// special update, mode -f), on real loop-device flash partitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scene.h"
#include "scene_constants.h"

namespace {

using appliance::ChecksumFile;
using appliance::ChecksumLine;
using appliance::Fs;
using appliance::Result;
using appliance::Scene;
using scenes::Bytes;
using scenes::kModel;
using scenes::kNewGrubConf;
using scenes::kNewGrubSums;
using scenes::kNewKernel;
using scenes::kNewRamdisk;
using scenes::kOldBootChecksums;
using scenes::kOldGrubConf;
using scenes::kOldGrubSums;
using scenes::kOldKernel;
using scenes::kOldRamdisk;
using scenes::kUpdateDir;

const std::string kOldVendor = "old vendor\n";
const std::string kOldArchive = Bytes("old system archive", 3000);
const std::string kNewVendor = "new vendor\n";
const std::string kNewArchive = Bytes("new system archive", 5000);

using Files = std::map<std::string, std::string>;

// A readable account of files (name, length, CRC) for failure messages; the
// comparisons themselves are byte for byte.
std::string Summary(const Files &files) {
    std::string text;
    for (const auto &[name, content] : files) {
        text += name + " " + std::to_string(content.size()) + " " +
                std::to_string(appliance::Crc32(content)) + "\n";
    }
    return text;
}

// Byte for byte; a difference is shown by the Summary of both sides.
testing::AssertionResult SameFiles(const Files &actual, const Files &expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "actual:\n"
                                       << Summary(actual) << "expected:\n"
                                       << Summary(expected);
}

// Progress records as the program writes them.
std::string Record(char stage, int value) {
    return std::string(1, stage) + ":" + std::to_string(value) + ":      ";
}

std::vector<std::string> Records(std::initializer_list<std::pair<char, int>> records) {
    std::vector<std::string> out;
    for (const auto &[stage, value] : records) {
        out.push_back(Record(stage, value));
    }
    return out;
}

const std::map<std::string, std::string> kOldBootFiles = {
    {"zImage", kOldKernel},
    {"rd.gz", kOldRamdisk},
    {"grub_cksum.kest", kOldGrubSums},
    {"checksum.kest", kOldBootChecksums},
    {"vendor", kOldVendor},
    {"hda1.tgz", kOldArchive},
};

const std::map<std::string, std::string> kFactoryFiles = {
    {"GRUB_VER", scenes::kGrubVersion},
    {"boot/grub/grub.conf", kOldGrubConf},
    {"zImage", "factory kernel"},
    {"rd.gz", "factory ramdisk"},
};

// An installed appliance: the running system, its boot partition and factory partition.
Scene Appliance(const std::map<std::string, std::string> &boot = kOldBootFiles,
                const std::map<std::string, std::string> &factory = kFactoryFiles) {
    Scene scene;
    scene.defaultsConf("unique", kModel).installedSystem(25556);
    for (const auto &[name, content] : factory) {
        scene.flashFile(1, name, content);
    }
    for (const auto &[name, content] : boot) {
        scene.flashFile(2, name, content);
    }
    return scene;
}

// The update's files besides its VERSION, each with its checksum line (none for the
// GRUB version file).
struct UpdateImage {
    const char *name;
    std::string content;
    long long sampleOffset;
};

const std::vector<UpdateImage> kUpdateImages = {
    {"zImage", kNewKernel, 100},
    {"rd.gz", kNewRamdisk, 2000},
    {"grub_cksum.kest", kNewGrubSums, 3},
    {"grub.conf", kNewGrubConf, 1},
    {"vender", kNewVendor, 2},
    {"hda1.tgz", kNewArchive, 700},
};

// A complete update for this model in /volume1/upd@te, less the files named in without.
Scene &WithUpdate(Scene &scene, const std::set<std::string> &without = {}) {
    scene.updateRecord(25600, {.extractKiB = 10}).updateFile("GRUB_VER", scenes::kGrubVersion);
    std::vector<appliance::ChecksumEntry> checksums;
    for (const UpdateImage &image : kUpdateImages) {
        if (without.count(image.name) == 0) {
            scene.updateFile(image.name, image.content);
            checksums.push_back({image.name, image.content, image.sampleOffset});
        }
    }
    return scene.updateFile("checksum.kest", ChecksumFile(checksums));
}

// Mounts of a flash partition at the shared mount point.
std::vector<appliance::MountAttempt> FlashMounts(const Result &result, int partition) {
    const std::string device = "/dev/kestboot" + std::to_string(partition);
    std::vector<appliance::MountAttempt> mounts;
    for (const auto &attempt : result.mountAttempts()) {
        if (attempt.source == device && attempt.target == "/tmp/bootmnt" && attempt.result == 0) {
            mounts.push_back(attempt);
        }
    }
    return mounts;
}

void ExpectLockFree(const Result &result) {
    ASSERT_EQ(result.semaphores().size(), 1u) << result.describe();
    EXPECT_EQ(result.semaphores()[0].values, std::vector<int>{1});
    EXPECT_EQ(result.installFlag(), "0");
    EXPECT_FALSE(result.mounted("/tmp/bootmnt"));
}

// The records of a flash update that got through, after the run's "A" 10.
const std::vector<std::string> kSmallFlashRecords = Records({{'A', 10},
                                                             {'P', 0},
                                                             {'P', 10},
                                                             {'P', 30},
                                                             {'P', 40},
                                                             {'P', 60},
                                                             {'P', 70},
                                                             {'P', 80},
                                                             {'P', 100},
                                                             {'C', 0},
                                                             {'C', 100},
                                                             {'R', 0},
                                                             {'R', 0}});

// Copies the backup directory aside when the run removes it, so that its content
// can be read after a successful run.
constexpr const char *kBackupWitness = R"py(
import os, shutil, subprocess
def run(argv):
    for arg in argv[1:]:
        if arg.endswith("/kestb@ckup") and os.path.isdir(arg):
            shutil.copytree(arg, "/tmp/backup-seen")
    return subprocess.call(["/.appliance/host/bin/rm"] + argv[1:])
)py";

// The update's checksum lines of what the install puts on the boot partition, in
// the order of the image table: the rebuilt checksum file.
std::string RebuiltChecksums(bool withArchive) {
    std::vector<appliance::ChecksumEntry> lines;
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.kest", "hda1.tgz"}) {
        for (const UpdateImage &image : kUpdateImages) {
            if (image.name == std::string(name) &&
                (withArchive || name != std::string("hda1.tgz"))) {
                lines.push_back({image.name, image.content, image.sampleOffset});
            }
        }
    }
    return ChecksumFile(lines);
}

// The boot partition after an install: the new kernel, ramdisk and GRUB sums beside the
// old checksum file, vendor file and archive, less the removed, with the changes.
std::map<std::string, std::string> BootAfter(std::map<std::string, std::string> changes,
                                             std::vector<std::string> removed) {
    std::map<std::string, std::string> files = {{"zImage", kNewKernel},
                                                {"rd.gz", kNewRamdisk},
                                                {"grub_cksum.kest", kNewGrubSums},
                                                {"checksum.kest", kOldBootChecksums},
                                                {"vendor", kOldVendor},
                                                {"hda1.tgz", kOldArchive}};
    for (const auto &name : removed) {
        files.erase(name);
    }
    for (const auto &[name, content] : changes) {
        files[name] = content;
    }
    return files;
}

// A group update installs and verifies on a fresh mount, without a backup: the boot
// partition ends with the new images and the checksum file rebuilt from the update's.
TEST(FlashUpdate, GroupUpdateInstallsRebuildsTheChecksumFileAndVerifies) {
    Scene scene = Appliance();
    WithUpdate(scene, {"vender"});
    const Result result = scene.args({"-g"}).traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    ASSERT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(result.progressHistory(), kSmallFlashRecords);
    EXPECT_TRUE(SameFiles(result.flashFiles(2),
                          BootAfter({{"checksum.kest", RebuiltChecksums(false)}}, {"hda1.tgz"})));
    EXPECT_EQ(result.file("/tmp/checksum.kest.tmp"),
              std::optional<std::string>(RebuiltChecksums(false)));
    // Each listed image was checked once, on the fourth mount after the install's.
    EXPECT_EQ(result.calls("/usr/bin/cksum"),
              (std::vector<std::vector<std::string>>{{"-o", "3", "/tmp/bootmnt/zImage"},
                                                     {"-o", "3", "/tmp/bootmnt/rd.gz"},
                                                     {"-o", "3", "/tmp/bootmnt/grub_cksum.kest"}}));
    EXPECT_EQ(FlashMounts(result, 2).size(), 5u);
    EXPECT_FALSE(result.exists("/volume1/kestb@ckup"));
    EXPECT_FALSE(result.logged("failed to verify"));
    ExpectLockFree(result);
}

// The update brings its vendor image as "vender"; the boot partition, its checksum file,
// the backup and the restore know it as "vendor": it is installed under that name, with
// the update's checksum line for it, and verifies.
TEST(FlashUpdate, VendorImageIsInstalledAsTheBootPartitionsVendor) {
    Scene scene = Appliance();
    WithUpdate(scene);
    const Result result = scene.args({"-g"}).traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    ASSERT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(result.progressHistory(), kSmallFlashRecords);
    const std::string rebuilt = ChecksumFile({{"zImage", kNewKernel, 100},
                                              {"rd.gz", kNewRamdisk, 2000},
                                              {"vendor", kNewVendor, 2},
                                              {"grub_cksum.kest", kNewGrubSums, 3}});
    EXPECT_TRUE(
        SameFiles(result.flashFiles(2),
                  BootAfter({{"checksum.kest", rebuilt}, {"vendor", kNewVendor}}, {"hda1.tgz"})));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ file \[vender\] is being copied to \[/tmp/bootmnt\]$)"));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ file \[/tmp/bootmnt/vendor\] process done\.$)"));
    // Each image was written beside the old one and renamed over it.
    EXPECT_FALSE(result.logged("in place"));
    EXPECT_FALSE(result.logged("failed to verify"));
    ExpectLockFree(result);
}

// Somebody re-plants a link at the collection's name right after the install's
// "rm -f": the collection is still a fresh file of root's, and the link's target is
// never written.
constexpr const char *kReplantingRm = R"py(
import os, subprocess
def run(argv):
    status = subprocess.call(["/.appliance/host/bin/rm"] + argv[1:])
    if "/tmp/checksum.kest.tmp" in argv:
        os.symlink("/etc/planted-target", "/tmp/checksum.kest.tmp")
    return status
)py";

TEST(FlashUpdate, ChecksumCollectionIsNeverWrittenThroughAPlantedLink) {
    Scene scene = Appliance();
    WithUpdate(scene, {"vender"})
        .file("/etc/planted-target", "keep me\n")
        .standinScript("/bin/rm", kReplantingRm);
    const Result result = scene.args({"-g"}).run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(result.file("/etc/planted-target"), std::optional<std::string>("keep me\n"));
    EXPECT_EQ(result.file("/tmp/checksum.kest.tmp"),
              std::optional<std::string>(RebuiltChecksums(false)));
    EXPECT_EQ(result.flashFile(2, "checksum.kest"), RebuiltChecksums(false));
}

// A small update writes the images as they come: no checksum file of its own, no
// verification, and the old images kept aside until the run ends.
TEST(FlashUpdate, SmallUpdateInstallsWithoutChecksumFileOrVerification) {
    Scene scene = Appliance();
    WithUpdate(scene).standinScript("/bin/rm", kBackupWitness);
    const Result result = scene.args({"-r", "/volume1"}).traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    ASSERT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(result.progressHistory(), kSmallFlashRecords);
    EXPECT_TRUE(SameFiles(result.flashFiles(2), BootAfter({{"vendor", kNewVendor}}, {"hda1.tgz"})));
    // What the update replaces or removes, by the names the checksum file uses.
    for (const char *name :
         {"zImage", "rd.gz", "grub_cksum.kest", "vendor", "hda1.tgz", "checksum.kest"}) {
        EXPECT_EQ(result.file(std::string("/tmp/backup-seen/") + name),
                  std::optional<std::string>(kOldBootFiles.at(name)))
            << name;
    }
    EXPECT_FALSE(result.exists("/volume1/kestb@ckup"));
    EXPECT_FALSE(result.exists("/tmp/checksum.kest.tmp"));
    EXPECT_TRUE(result.calls("/usr/bin/cksum").empty());
    // Three mounts to clear stale archives, one to install; the factory partition
    // for its GRUB check (twice: its version, then the update).
    EXPECT_EQ(FlashMounts(result, 2).size(), 4u);
    EXPECT_EQ(FlashMounts(result, 1).size(), 2u);
    EXPECT_EQ(result.flashFile(1, "boot/grub/grub.conf"), kOldGrubConf);
    EXPECT_FALSE(result.logged("failed to verify"));
    ExpectLockFree(result);
}

struct ImageCase {
    const char *name;
    bool emmcBoot;
    bool withVendor;
    std::map<std::string, std::string> boot;  // the boot partition afterwards
    friend void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.name; }
};

class ImageTable : public testing::TestWithParam<ImageCase> {};

// Optional images: a vendor file only when the update brings one; the system
// archive is removed from the boot partition unless the platform boots from eMMC.
TEST_P(ImageTable, OptionalImagesFollowThePlatform) {
    const ImageCase &c = GetParam();
    Scene scene = Appliance();
    if (c.emmcBoot) {
        scene.defaultsConf("support_emmc_boot", "yes");
    }
    WithUpdate(scene, c.withVendor ? std::set<std::string>{} : std::set<std::string>{"vender"});
    const Result result = scene.args({"-r", "/volume1"}).run();
    ASSERT_EQ(result.setupError(), "");
    ASSERT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_TRUE(SameFiles(result.flashFiles(2), c.boot));
}

INSTANTIATE_TEST_SUITE_P(
    FlashUpdate, ImageTable,
    testing::Values(ImageCase{"WithoutVendorKeepsTheOldOne", false, false,
                              BootAfter({}, {"hda1.tgz"})},
                    ImageCase{"VendorAndArchiveRemoved", false, true,
                              BootAfter({{"vendor", kNewVendor}}, {"hda1.tgz"})},
                    ImageCase{"ArchiveCopiedOnEmmcBoot", true, true,
                              BootAfter({{"vendor", kNewVendor}, {"hda1.tgz", kNewArchive}}, {})}),
    [](const testing::TestParamInfo<ImageCase> &info) { return info.param.name; });

// Without a ramdisk the update cannot boot: refused before the flash is written.
TEST(FlashUpdate, UpdateWithoutRamdiskEndsWithNineteenBeforeAnythingIsWritten) {
    Scene scene = Appliance();
    WithUpdate(scene, {"rd.gz"});
    const Result result = scene.args({"-r", "/volume1"}).traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 19) << result.describe();
    EXPECT_EQ(result.progressHistory(), Records({{'A', 10}, {'P', 0}, {'P', 10}, {'P', -19}}));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Lake of rd\.gz for upgrade$)")) << result.describe();
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ fail to initialize patch info$)"));
    EXPECT_TRUE(SameFiles(result.flashFiles(2), kOldBootFiles));
    EXPECT_TRUE(result.flashUntouched(1));
    EXPECT_FALSE(result.exists("/volume1/kestb@ckup"));
    ExpectLockFree(result);
}

struct BackupFailure {
    const char *name;
    bool emmcBoot;
    const char *image;  // the image that does not fit into the backup
    friend void PrintTo(const BackupFailure &c, std::ostream *os) { *os << c.name; }
};

class FailedBackup : public testing::TestWithParam<BackupFailure> {};

// The backup cannot hold an image that the boot partition has and the install replaces
// (the volume is full): the old image would be lost by a later restore, so nothing is
// installed, and no part of the copy stays in the backup.
TEST_P(FailedBackup, OfAnImageTheInstallReplacesEndsWithFifteen) {
    const BackupFailure &c = GetParam();
    Files boot = kOldBootFiles;
    boot[c.image] = Bytes(std::string("old big ") + c.image, 400 * 1024);
    Scene scene = Appliance(boot);
    if (c.emmcBoot) {
        scene.defaultsConf("support_emmc_boot", "yes");
    }
    // Room for the backup directory and the small images, not for the big one.
    WithUpdate(scene).volume("/volume1", 64, false, 128);
    const Result result = scene.args({"-r", "/volume1"}).traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 15) << result.describe();
    EXPECT_EQ(result.progressHistory(),
              Records({{'A', 10}, {'P', 0}, {'P', 10}, {'P', 30}, {'P', -15}}));
    EXPECT_TRUE(result.logged(std::string(R"(^\S+:\d+ fail to backup images\. /tmp/bootmnt/)") +
                              c.image + " to /volume1/kestb@ckup/" + c.image + ": "))
        << result.describe();
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ failed to backup images$)"));
    EXPECT_TRUE(SameFiles(result.flashFiles(2), boot));
    EXPECT_FALSE(result.exists(std::string("/volume1/kestb@ckup/") + c.image));
    EXPECT_TRUE(result.flashUntouched(1));
    ExpectLockFree(result);
}

INSTANTIATE_TEST_SUITE_P(FlashUpdate, FailedBackup,
                         testing::Values(BackupFailure{"RequiredKernel", false, "zImage"},
                                         BackupFailure{"ArchiveOnEmmcBoot", true, "hda1.tgz"}),
                         [](const testing::TestParamInfo<BackupFailure> &info) {
                             return info.param.name;
                         });

// The install fails at its last step (the sync): the flash update puts the backup
// back itself, removes the archive that the update added on this eMMC-boot
// platform, and keeps the backup directory.
TEST(FlashUpdate, FailedInstallRestoresTheOldImagesAndEndsWithSixteen) {
    Files oldBoot = kOldBootFiles;
    oldBoot.erase("hda1.tgz");
    Scene scene = Appliance(oldBoot).defaultsConf("support_emmc_boot", "yes");
    WithUpdate(scene).failTool("/bin/sync");
    const Result result = scene.args({"-r", "/volume1"}).traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 16) << result.describe();
    EXPECT_EQ(result.progressHistory(),
              Records({{'A', 10}, {'P', 0}, {'P', 10}, {'P', 30}, {'P', 40}, {'P', -16}}));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ failed to install images$)")) << result.describe();
    EXPECT_TRUE(
        result.logged(R"(^\S+:\d+ Removing file \[/tmp/bootmnt/hda1\.tgz\], result\[0\]$)"));
    EXPECT_TRUE(SameFiles(result.flashFiles(2), oldBoot));
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.kest", "vendor", "checksum.kest"}) {
        EXPECT_EQ(result.file(std::string("/volume1/kestb@ckup/") + name),
                  std::optional<std::string>(oldBoot.at(name)))
            << name;
    }
    EXPECT_FALSE(result.exists("/volume1/kestb@ckup/hda1.tgz"));
    EXPECT_TRUE(result.flashUntouched(1));
    ExpectLockFree(result);
}

// The kernel has no vfat driver here: the boot partition cannot be mounted either
// way, and the stale archives cannot be cleared.
TEST(FlashUpdate, UnmountableVfatBootPartitionEndsWithTwentyOneInStageA) {
    Scene scene = Appliance();
    WithUpdate(scene).flash(2, Fs::Vfat).flashFile(2, "zImage", kOldKernel);
    const Result result = scene.args({"-r", "/volume1"}).traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 21) << result.describe();
    EXPECT_EQ(result.progressHistory(), Records({{'A', -21}}));
    std::vector<std::string> tried;
    for (const auto &attempt : result.mountAttempts()) {
        if (attempt.source == "/dev/kestboot2") {
            tried.push_back(attempt.type + " " + attempt.error);
        }
    }
    EXPECT_EQ(tried, (std::vector<std::string>{"ext2 EINVAL", "vfat ENODEV"}));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Failed to mount boot partition$)"));
    EXPECT_EQ(result.flashFile(2, "zImage"), kOldKernel);
    ExpectLockFree(result);
}

struct LoaderCase {
    const char *name;
    std::vector<std::string> args;
    std::string scriptArgs;  // what the script was given, one per line
    friend void PrintTo(const LoaderCase &c, std::ostream *os) { *os << c.name; }
};

class BootLoaderScript : public testing::TestWithParam<LoaderCase> {};

// The update's boot-loader script runs in the update directory, with "-g" in a group
// update; whatever it exits with, the flash update goes on.
TEST_P(BootLoaderScript, RunsAndItsStatusIsItsOwn) {
    const LoaderCase &c = GetParam();
    Scene scene = Appliance();
    WithUpdate(scene).updateFile("uboot_do_upd.sh",
                                 "echo \"$@\" > /tmp/uboot.args\npwd > /tmp/uboot.cwd\nexit 1\n");
    const Result result = scene.args(c.args).run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(result.file("/tmp/uboot.args"), std::optional<std::string>(c.scriptArgs));
    EXPECT_EQ(result.file("/tmp/uboot.cwd"), std::optional<std::string>("/volume1/upd@te\n"));
    EXPECT_EQ(result.flashFile(2, "zImage"), kNewKernel);
}

INSTANTIATE_TEST_SUITE_P(FlashUpdate, BootLoaderScript,
                         testing::Values(LoaderCase{"Alone", {"-r", "/volume1"}, "\n"},
                                         LoaderCase{"InAGroup", {"-g", "-r", "/volume1"}, "-g\n"}),
                         [](const testing::TestParamInfo<LoaderCase> &info) {
                             return info.param.name;
                         });

struct SpecialCase {
    const char *name;
    bool factoryHasGrubDir;  // without it the GRUB configuration cannot be copied
    int exitStatus;
    friend void PrintTo(const SpecialCase &c, std::ostream *os) { *os << c.name; }
};

class SpecialFactoryUpdate : public testing::TestWithParam<SpecialCase> {};

// A group update with the marker copies the factory kernel, ramdisk and GRUB
// configuration; five failed tries end the run with 21 (nothing is restored in a group).
TEST_P(SpecialFactoryUpdate, CopiesTheFactoryFilesOrGivesUpAfterFiveTries) {
    const SpecialCase &c = GetParam();
    std::map<std::string, std::string> factory = kFactoryFiles;
    if (!c.factoryHasGrubDir) {
        factory.erase("boot/grub/grub.conf");
    }
    Scene scene = Appliance(kOldBootFiles, factory);
    WithUpdate(scene).updateFile(".update_kestboot1", "");
    const Result result = scene.args({"-g", "-r", "/volume1"}).traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), c.exitStatus) << result.describe();
    EXPECT_EQ(result.flashFile(2, "zImage"), kNewKernel);
    if (c.exitStatus == 0) {
        EXPECT_EQ(result.flashFile(1, "zImage"), kNewKernel);
        EXPECT_EQ(result.flashFile(1, "rd.gz"), kNewRamdisk);
        EXPECT_EQ(result.flashFile(1, "boot/grub/grub.conf"), kNewGrubConf);
        EXPECT_EQ(result.flashFile(1, "GRUB_VER"), "GRUB_VERSION=3\n");
        ExpectLockFree(result);
        return;
    }
    EXPECT_EQ(result.progress(), std::optional<std::string>(Record('P', -21)));
    const auto retries = result.syslogMatching("failed to specially update factory partition");
    ASSERT_EQ(retries.size(), 5u) << result.describe();
    for (size_t i = 0; i < retries.size(); ++i) {
        EXPECT_EQ(retries[i].priority, 6);
        EXPECT_TRUE(retries[i].message.ends_with(" retry " + std::to_string(i)));
    }
    EXPECT_EQ(result.syslogMatching("Failed to update grub\\.conf on kestboot1$").size(), 5u);
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ fail to specially upgrade factory partition$)"));
    ExpectLockFree(result);
}

INSTANTIATE_TEST_SUITE_P(FlashUpdate, SpecialFactoryUpdate,
                         testing::Values(SpecialCase{"Copied", true, 0},
                                         SpecialCase{"FiveFailedTries", false, 21}),
                         [](const testing::TestParamInfo<SpecialCase> &info) {
                             return info.param.name;
                         });

struct GrubCase {
    const char *name;
    std::string build;                      // the running system's build number
    std::optional<std::string> factoryVer;  // the factory partition's GRUB_VER, if any
    std::string updateVer;
    bool grubLine;  // the update's checksum file vouches for grub.conf
    int exitStatus;
    bool replaced;
    const char *failure = "";  // the line each failed try logs
    std::function<void(Scene &)> fault = [](Scene &) {};
    friend void PrintTo(const GrubCase &c, std::ostream *os) { *os << c.name; }
};

class FactoryMode : public testing::TestWithParam<GrubCase> {};

// -f: the GRUB configuration is replaced on old systems always, on newer ones only
// for a newer GRUB version from 1 to 99; the factory partition's missing version
// file is filled from the update's.
TEST_P(FactoryMode, ReplacesTheGrubConfigurationByTheRules) {
    const GrubCase &c = GetParam();
    std::map<std::string, std::string> factory = {{"boot/grub/grub.conf", kOldGrubConf}};
    if (c.factoryVer) {
        factory["GRUB_VER"] = "GRUB_VERSION=" + *c.factoryVer + "\n";
    }
    Scene scene = Appliance(kOldBootFiles, factory);
    scene.systemVersion("buildnumber", c.build)
        .updateFile("grub.conf", kNewGrubConf)
        .updateFile("GRUB_VER", "GRUB_VERSION=" + c.updateVer + "\n")
        .updateFile("checksum.kest", c.grubLine ? ChecksumLine("grub.conf", kNewGrubConf)
                                                : ChecksumLine("zImage", kNewKernel));
    c.fault(scene);
    const Result result = scene.args({"-f", kUpdateDir}).traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), c.exitStatus) << result.describe();
    EXPECT_EQ(result.flashFile(1, "boot/grub/grub.conf"), c.replaced ? kNewGrubConf : kOldGrubConf);
    if (*c.failure != '\0') {
        EXPECT_EQ(result.syslogMatching(c.failure).size(), 5u) << result.describe();
    }
    EXPECT_EQ(result.flashFile(1, "GRUB_VER"),
              "GRUB_VERSION=" + c.factoryVer.value_or(c.updateVer) + "\n");
    EXPECT_TRUE(result.flashUntouched(2));
    EXPECT_FALSE(result.exists("/volume1/kestb@ckup"));
    const auto retries = result.syslogMatching("failed to update factory partition, retry");
    EXPECT_EQ(retries.size(), c.exitStatus == 0 ? 0u : 5u);
    for (size_t i = 0; i < retries.size(); ++i) {
        EXPECT_EQ(retries[i].priority, 6);
        EXPECT_TRUE(retries[i].message.ends_with(" retry " + std::to_string(i)));
    }
    EXPECT_TRUE(result.progressHistory().empty());
    ExpectLockFree(result);
}

INSTANTIATE_TEST_SUITE_P(
    FlashUpdate, FactoryMode,
    testing::Values(GrubCase{"SameVersion", "15231", "3", "3", true, 0, false},
                    GrubCase{"NewerVersion", "15231", "2", "3", true, 0, true},
                    GrubCase{"OldSystemAlways", "15230", "3", "3", true, 0, true},
                    GrubCase{"VersionOutOfRange", "15231", "2", "100", true, 0, false},
                    GrubCase{"FactoryWithoutVersionFile", "15231", std::nullopt, "3", true, 0,
                             false},
                    GrubCase{"NoChecksumLineFailsFiveTimes", "15230", "3", "3", false, 255, false,
                             R"(^\S+:\d+ Failed to get checksum of grub\.conf, Error\[1\]$)"},
                    GrubCase{"FailingCopyFailsFiveTimes", "15230", "3", "3", true, 255, false,
                             R"(^\S+:\d+ Failed to update GRUB, Error\[1\]$)",
                             [](Scene &s) { s.failTool("/bin/cp"); }}),
    [](const testing::TestParamInfo<GrubCase> &info) { return info.param.name; });

struct LinkCase {
    const char *name;
    const char *target;  // where the planted link points
    friend void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }
};

class PlantedGrubScratchLink : public testing::TestWithParam<LinkCase> {};

// The GRUB step's scratch file lies in the shared "/tmp": a link planted there is not
// written through, whether it names a file or nothing, and the configuration is replaced.
TEST_P(PlantedGrubScratchLink, LeavesTheLinkedFileAndReplacesTheConfiguration) {
    const std::string target = GetParam().target;
    const std::string kept = "do_not_touch=\"yes\"\n";
    Scene scene = Appliance(
        kOldBootFiles, {{"GRUB_VER", "GRUB_VERSION=2\n"}, {"boot/grub/grub.conf", kOldGrubConf}});
    scene.systemVersion("buildnumber", "15231")
        .updateFile("grub.conf", kNewGrubConf)
        .updateFile("GRUB_VER", scenes::kGrubVersion)
        .updateFile("checksum.kest", ChecksumLine("grub.conf", kNewGrubConf))
        .file("/etc/kest/system.conf", kept)
        .symlink("/tmp/checksum.kest.boot1", target);
    const Result result = scene.args({"-f", kUpdateDir}).run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(result.flashFile(1, "boot/grub/grub.conf"), kNewGrubConf);
    EXPECT_EQ(result.file("/etc/kest/system.conf"), std::optional<std::string>(kept));
    EXPECT_EQ(result.kind("/etc/kest/created"), "");
    EXPECT_EQ(result.kind("/tmp/checksum.kest.boot1"), "file");
}

INSTANTIATE_TEST_SUITE_P(FlashUpdate, PlantedGrubScratchLink,
                         testing::Values(LinkCase{"ToAFile", "/etc/kest/system.conf"},
                                         LinkCase{"Dangling", "/etc/kest/created"}),
                         [](const testing::TestParamInfo<LinkCase> &info) {
                             return info.param.name;
                         });

struct RecoverCase {
    const char *name;
    std::string kernelOnDisk;  // what the recover patch holds as its kernel
    int exitStatus;
    friend void PrintTo(const RecoverCase &c, std::ostream *os) { *os << c.name; }
};

class RecoverPatchCheck : public testing::TestWithParam<RecoverCase> {};

// -a ROOT checks ROOT's recover patch against its checksum file: a kernel changed
// after the checksum was taken makes it unusable.
TEST_P(RecoverPatchCheck, VerifiesThePatchAgainstItsChecksumFile) {
    const RecoverCase &c = GetParam();
    const std::string patch = "/volume1/root/.kest/patch";
    const Result result =
        Scene()
            .file(patch + "/zImage", c.kernelOnDisk)
            .file(patch + "/rd.gz", kNewRamdisk)
            .file(patch + "/checksum.kest",
                  ChecksumFile({{"zImage", kNewKernel, 9}, {"rd.gz", kNewRamdisk, 4}}))
            .args({"-a", "/volume1/root"})
            .traceProgress()
            .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), c.exitStatus) << result.describe();
    const bool failed = c.exitStatus != 0;
    EXPECT_EQ(
        result.logged(R"(^\S+:\d+ fail to verify recover patch at /volume1/root/\.kest/patch$)"),
        failed)
        << result.describe();
    EXPECT_EQ(result.logged(R"(^KESTBootVerifyPatch\(\d+\): fail to copy checksum file\.$)"),
              failed);
    EXPECT_EQ(result.calls("/usr/bin/cksum").size(), failed ? 1u : 2u);
    EXPECT_TRUE(result.progressHistory().empty());
    EXPECT_TRUE(result.flashUntouched(2));
}

std::string Tampered(std::string content) {
    content[content.size() / 3] ^= 0x20;
    return content;
}

INSTANTIATE_TEST_SUITE_P(FlashUpdate, RecoverPatchCheck,
                         testing::Values(RecoverCase{"Good", kNewKernel, 0},
                                         RecoverCase{"Tampered", Tampered(kNewKernel), 255}),
                         [](const testing::TestParamInfo<RecoverCase> &info) {
                             return info.param.name;
                         });

// The RAID system partition that the capacity check of a full update run measures.
Scene &WithRaidSystem(Scene &scene) {
    return scene.defaultsConf("supportraid", "yes").systemOnMd0(32768);
}

struct VerifyCase {
    const char *name;
    std::vector<int> damagedSyncs;  // installs whose kernel is damaged after writing
    int failures;                   // verifications that fail
    friend void PrintTo(const VerifyCase &c, std::ostream *os) { *os << c.name; }
};

class Verification : public testing::TestWithParam<VerifyCase> {};

// Each failed verification installs again over the mounted partition; the fifth
// gives up and the rollback puts the old images back, removing the archive that
// the update added on this eMMC-boot platform.
TEST_P(Verification, RetriesAndAfterFiveFailuresRestoresTheOldImages) {
    const VerifyCase &c = GetParam();
    std::map<std::string, std::string> oldBoot = kOldBootFiles;
    oldBoot.erase("hda1.tgz");
    Scene scene = Appliance(oldBoot).defaultsConf("support_emmc_boot", "yes");
    WithUpdate(WithRaidSystem(scene), {"vender"})
        .damageFlashAfterInstall("zImage", c.damagedSyncs)
        .timeout(std::chrono::seconds(120));
    const Result result = scene.traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    const bool gaveUp = c.failures >= 5;
    std::vector<std::string> expected =
        Records({{'A', 10}, {'P', 0}, {'P', 10}, {'P', 30}, {'P', 40}});
    for (int install = 0; install < std::min(c.failures + 1, 5); ++install) {
        expected.push_back(Record('P', 60));
    }
    const auto verifyFailures = result.syslogMatching("failed to verify images, retry");
    ASSERT_EQ(verifyFailures.size(), static_cast<size_t>(c.failures)) << result.describe();
    for (size_t i = 0; i < verifyFailures.size(); ++i) {
        EXPECT_TRUE(verifyFailures[i].message.ends_with(" retry " + std::to_string(i)));
    }
    if (gaveUp) {
        expected.push_back(Record('P', -21));
        EXPECT_EQ(result.exitStatus(), 21) << result.describe();
        EXPECT_EQ(result.progressHistory(), expected);
        EXPECT_TRUE(SameFiles(result.flashFiles(2), oldBoot));
        EXPECT_TRUE(
            result.logged(R"(^\S+:\d+ Removing file \[/tmp/bootmnt/hda1\.tgz\], result\[0\]$)"));
        EXPECT_FALSE(result.logged("fail to rollback flash"));
        EXPECT_FALSE(result.exists("/volume1/kestb@ckup"));
        ExpectLockFree(result);
        return;
    }
    for (const int value : {70, 80, 100}) {
        expected.push_back(Record('P', value));
    }
    const auto history = result.progressHistory();
    ASSERT_GE(history.size(), expected.size()) << result.describe();
    EXPECT_EQ(std::vector<std::string>(history.begin(), history.begin() + expected.size()),
              expected);
    // What the later steps of the run do with the verified images is theirs.
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ ==== Finish flash update ====$)"));
}

INSTANTIATE_TEST_SUITE_P(FlashUpdate, Verification,
                         testing::Values(VerifyCase{"FailsTwiceThenPasses", {1, 2}, 2},
                                         VerifyCase{"FailsFiveTimes", {0}, 5}),
                         [](const testing::TestParamInfo<VerifyCase> &info) {
                             return info.param.name;
                         });

}  // namespace
