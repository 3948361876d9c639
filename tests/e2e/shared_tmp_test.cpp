// What a local user of the appliance may plant in the world-writable "/tmp" before
// an update (links, FIFOs), and a caller that ignores SIGCHLD: the update goes on,
// reports as usual, and never writes, creates or mounts over what a link names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "network_install_scene.h"
#include "scene.h"
#include "scene_constants.h"

namespace {

using appliance::Result;
using appliance::Scene;
using scenes::kModel;
using scenes::kUpdateDir;

constexpr const char *kSystemFile = "/etc/kest/system.conf";
constexpr const char *kSystemBytes = "do_not_touch=\"yes\"\nsecond line\n";

// An installed appliance and a group update (-g) of the same model in
// "/volume1/upd@te".
Scene InstalledAppliance() {
    return Scene()
        .defaultsConf("unique", kModel)
        .installedSystem(25556)
        .updateVersion("unique", kModel)
        .file(kSystemFile, kSystemBytes)
        .args({"-g"});
}

// The same update skipping the flash update: the run ends 0 without boot images.
Scene GroupUpdate() {
    return InstalledAppliance().updateFile("noflashupdate", "");
}

bool HasMessage(const std::vector<std::string> &messages, const std::string &text) {
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

struct ProgressCase {
    const char *name;
    const char *target;  // where the planted link points
};

class PlantedProgressLink : public testing::TestWithParam<ProgressCase> {};

// The link is replaced by a regular file holding the progress; its target keeps
// every byte, or is never created.
TEST_P(PlantedProgressLink, RunEndsZeroWithTheProgressInARegularFile) {
    const ProgressCase &c = GetParam();
    const Result result =
        GroupUpdate().symlink("/tmp/update.progress", c.target).traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    ASSERT_EQ(result.kind("/tmp/update.progress"), "file");  // before reading it
    EXPECT_EQ(result.progress(), std::optional<std::string>("R:0:        "));
    ASSERT_FALSE(result.progressHistory().empty());
    EXPECT_EQ(result.progressHistory().back(), "R:0:      ");
    EXPECT_EQ(result.file(kSystemFile), std::optional<std::string>(kSystemBytes));
    EXPECT_EQ(result.kind("/etc/kest/created"), "");
}

INSTANTIATE_TEST_SUITE_P(SharedTmp, PlantedProgressLink,
                         testing::Values(ProgressCase{"ToASystemFile", kSystemFile},
                                         ProgressCase{"Dangling", "/etc/kest/created"}),
                         [](const testing::TestParamInfo<ProgressCase> &info) {
                             return info.param.name;
                         });

// A FIFO at the progress path holds no reader: the run neither blocks nor loses
// its progress.
TEST(SharedTmp, PlantedProgressFifoIsReplacedAndTheRunGoesOn) {
    const Result result =
        GroupUpdate().fifo("/tmp/update.progress").timeout(std::chrono::seconds(30)).run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_FALSE(result.timedOut()) << result.describe();
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    ASSERT_EQ(result.kind("/tmp/update.progress"), "file");  // reading a FIFO would block
    EXPECT_EQ(result.progress(), std::optional<std::string>("R:0:        "));
}

struct MarkerCase {
    const char *name;
    bool dualHead;
    int exit;
    const char *marker;  // the one the run tries to make
};

class PlantedDualHeadMarkers : public testing::TestWithParam<MarkerCase> {};

// Without a system partition the recover patch cannot be written, and the run asks
// whether the model has two heads, which leaves a marker in "/tmp". Dangling links
// at both markers: the answer stands, nothing is created where they point.
TEST_P(PlantedDualHeadMarkers, CreateNothingAndKeepTheAnswer) {
    const MarkerCase &c = GetParam();
    Scene scene = GroupUpdate()
                      .args({"-r", "/volume1", "-i"})
                      .symlink("/tmp/.dualhead", "/etc/kest/dualhead.made")
                      .symlink("/tmp/.not.dualhead", "/etc/kest/not.dualhead.made");
    if (c.dualHead) {
        scene.defaultsConf("support_dual_head", "yes");
    }
    const Result result = scene.run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), c.exit) << result.describe();
    EXPECT_TRUE(result.logged(std::string(R"(^\S+:\d+ Failed to touch ')") + c.marker + "'$"))
        << result.describe();
    EXPECT_EQ(result.kind("/etc/kest/dualhead.made"), "");
    EXPECT_EQ(result.kind("/etc/kest/not.dualhead.made"), "");
    EXPECT_EQ(result.kind("/tmp/.dualhead"), "link");
    EXPECT_EQ(result.kind("/tmp/.not.dualhead"), "link");
}

INSTANTIATE_TEST_SUITE_P(SharedTmp, PlantedDualHeadMarkers,
                         testing::Values(MarkerCase{"SingleHead", false, 0, "/tmp/.not.dualhead"},
                                         MarkerCase{"DualHead", true, 61, "/tmp/.dualhead"}),
                         [](const testing::TestParamInfo<MarkerCase> &info) {
                             return info.param.name;
                         });

// Seen from the install's "/bin/sync", which runs while the boot partition is
// mounted: where each flash partition is mounted at that moment.
constexpr const char *kMountWitness = R"py(
import subprocess
def run(argv):
    with open("/proc/mounts") as mounts, open("/tmp/flash-mounts", "a") as seen:
        for line in mounts:
            if line.startswith("/dev/kestboot"):
                seen.write(" ".join(line.split()[:2]) + "\n")
    return subprocess.call(["/.appliance/host/bin/sync"] + argv[1:])
)py";

// A group update that writes the boot flash, with a link at the mount point that
// names a directory holding a file.
TEST(SharedTmp, BootMountPointLinkIsReplacedAndItsDirectoryNeverMountedOver) {
    const std::string kernel(5000, 'k');
    const std::string ramdisk(7000, 'r');
    const std::string sums = "grub sums\n";
    Scene scene = InstalledAppliance();
    scene.flashFile(1, "GRUB_VER", scenes::kGrubVersion)
        .flashFile(1, "boot/grub/grub.conf", scenes::kOldGrubConf)
        .flashFile(2, "zImage", "old kernel")
        .flashFile(2, "rd.gz", "old ramdisk")
        .flashFile(2, "grub_cksum.kest", "old sums\n")
        .updateRecord(25600, {.extractKiB = 10})
        .updateFile("GRUB_VER", scenes::kGrubVersion)
        .updateFile("zImage", kernel)
        .updateFile("rd.gz", ramdisk)
        .updateFile("grub_cksum.kest", sums)
        .updateFile("checksum.kest",
                    appliance::ChecksumFile(
                        {{"zImage", kernel}, {"rd.gz", ramdisk}, {"grub_cksum.kest", sums}}))
        .file("/srv/keep/file", "kept")
        .symlink("/tmp/bootmnt", "/srv/keep")
        .standinScript("/bin/sync", kMountWitness);
    const Result result = scene.run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_TRUE(result.flashFile(2, "zImage") == kernel) << "the flash update went on";
    EXPECT_TRUE(result.flashFile(2, "rd.gz") == ramdisk);
    const std::optional<std::string> seen = result.file("/tmp/flash-mounts");
    ASSERT_TRUE(seen.has_value()) << result.describe();
    EXPECT_NE(seen->find("/dev/kestboot2 /tmp/bootmnt\n"), std::string::npos) << *seen;
    EXPECT_EQ(seen->find("/srv/keep"), std::string::npos) << *seen;
    EXPECT_EQ(result.kind("/tmp/bootmnt"), "dir");
    EXPECT_EQ(result.kind("/srv/keep"), "dir");
    EXPECT_EQ(result.file("/srv/keep/file"), std::optional<std::string>("kept"));
    EXPECT_FALSE(result.mounted("/tmp/bootmnt"));
}

constexpr const char *kUpgradeLine = "Upgrade from version 7.1.8000 to version 7.1.8100";

// Whoever starts the updater may ignore SIGCHLD; the setting survives the exec, and
// system() would then report -1 for every command that succeeded.
TEST(SharedTmp, DiskVersionCheckStartedIgnoringSigchldEndsAsWithout) {
    const std::string program = std::string(kUpdateDir) + "/updater";
    const std::vector<std::string> wrapped = {"/usr/bin/python3",
                                              "-c",
                                              "import os, signal, sys\n"
                                              "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
                                              "os.execv(sys.argv[1], sys.argv[1:])\n",
                                              program,
                                              "-d",
                                              kUpdateDir};
    for (const bool ignoring : {false, true}) {
        SCOPED_TRACE(ignoring ? "SIGCHLD ignored" : "SIGCHLD default");
        Scene scene = network_install::DiskCheckOfTheNextBuild();
        if (ignoring) {
            scene.command(wrapped);
        } else {
            scene.args({"-d", kUpdateDir});
        }
        const Result result = scene.run();
        ASSERT_EQ(result.setupError(), "");
        EXPECT_EQ(result.exitStatus(), 0) << result.describe();
        EXPECT_TRUE(HasMessage(result.updateLogMessages(), kUpgradeLine)) << result.describe();
        EXPECT_TRUE(result.logged(R"(^\S+:\d+ Disable NCQ done$)")) << result.describe();
        EXPECT_FALSE(result.mounted("/tmpRoot"));
    }
}

// The system partition's mount point is replaced by a directory when a link sits
// there: the check goes on, and the linked directory keeps its file.
TEST(SharedTmp, RootMountPointLinkIsReplacedByADirectory) {
    const Result result = network_install::DiskCheckOfTheNextBuild()
                              .file("/srv/root/file", "kept")
                              .symlink("/tmpRoot", "/srv/root")
                              .args({"-d", kUpdateDir})
                              .traceProgress()
                              .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_TRUE(HasMessage(result.updateLogMessages(), kUpgradeLine)) << result.describe();
    EXPECT_EQ(result.kind("/tmpRoot"), "dir");
    EXPECT_EQ(result.kind("/srv/root"), "dir");
    EXPECT_EQ(result.file("/srv/root/file"), std::optional<std::string>("kept"));
    const auto attempts = result.mountAttempts();
    ASSERT_EQ(attempts.size(), 1u) << result.describe();
    EXPECT_EQ(attempts[0].target, "/tmpRoot");
    EXPECT_EQ(attempts[0].result, 0);
}

}  // namespace
