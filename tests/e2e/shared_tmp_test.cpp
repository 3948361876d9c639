// What a local user of the appliance may plant in the world-writable "/tmp" before
// an update (links, FIFOs), and a caller that ignores SIGCHLD: the update goes on,
// reports as usual, and never writes, creates or mounts over what a link names.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scene.h"

namespace {

using appliance::Result;
using appliance::Scene;

constexpr const char *kModel = "orsa_x86_64_ds920";
constexpr const char *kSystemFile = "/etc/kest/system.conf";
constexpr const char *kSystemBytes = "do_not_touch=\"yes\"\nsecond line\n";

// An installed appliance with an update in "/volume1/upd@te" that skips the flash
// update, so that a group update (-g) ends 0.
Scene GroupUpdate() {
    return Scene()
        .defaultsConf("unique", kModel)
        .systemVersion("majorversion", "6")
        .systemVersion("minorversion", "2")
        .systemVersion("buildphase", "4")
        .systemVersion("productversion", "6.2")
        .systemVersion("buildnumber", "25556")
        .updateVersion("unique", kModel)
        .updateFile("noflashupdate", "")
        .file(kSystemFile, kSystemBytes)
        .args({"-g"});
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
    EXPECT_EQ(result.kind("/tmp/update.progress"), "file");
    EXPECT_EQ(result.progress(), std::optional<std::string>("R:0:        "));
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
    EXPECT_EQ(result.kind("/tmp/update.progress"), "file");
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

// The probe is the library's own boot-partition code (tests/e2e/boot_probe.cpp),
// copied into the scene.
std::string ReadBinary(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// While the boot partition is held mounted, the script shows where it landed and
// what the link's directory holds; then the stale archive is removed from the
// flash as the flash update's first step does.
constexpr const char *kBootMountScript = R"sh(
P=/usr/local/sbin/boot_probe
$P mount-hold boot /tmp/mounted /tmp/release > /tmp/holder.out &
H=$!
until [ -e /tmp/mounted ]; do sleep 0.02; done
cat /tmp/holder.out
echo "bootmnt: $(grep -c ' /tmp/bootmnt ' /proc/mounts)"
echo "keep: $(grep -c ' /srv/keep ' /proc/mounts || true)"
echo "keep holds: $(ls /srv/keep)"
echo "bootmnt holds: $(ls /tmp/bootmnt | tr '\n' ' ')"
touch /tmp/release
wait $H
$P remove hda1.tgz
)sh";

TEST(SharedTmp, BootMountPointLinkIsReplacedAndItsDirectoryNeverMountedOver) {
    static const std::string probe = ReadBinary(BOOT_PROBE);
    const Result result = Scene()
                              .file("/usr/local/sbin/boot_probe", probe, 0755)
                              .file("/srv/keep/file", "kept")
                              .symlink("/tmp/bootmnt", "/srv/keep")
                              .flashFile(2, "zImage", "kernel")
                              .flashFile(2, "hda1.tgz", "stale archive")
                              .command({"/bin/sh", "-ec", kBootMountScript})
                              .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(result.out(),
              "mount=0 sem=0 waiters=0 flag=1\n"
              "bootmnt: 1\n"
              "keep: 0\n"
              "keep holds: file\n"
              "bootmnt holds: hda1.tgz lost+found zImage \n"
              "remove=0 sem=1 waiters=0 flag=0\n")
        << result.describe();
    EXPECT_EQ(result.kind("/tmp/bootmnt"), "dir");
    EXPECT_EQ(result.file("/srv/keep/file"), std::optional<std::string>("kept"));
    EXPECT_EQ(result.flashFile(2, "hda1.tgz"), std::nullopt) << "the flash operation went on";
    EXPECT_EQ(result.flashFile(2, "zImage"), std::optional<std::string>("kernel"));
    EXPECT_FALSE(result.mounted("/tmp/bootmnt"));
}

constexpr const char *kUpdateDir = "/volume1/upd@te";
constexpr const char *kNcqScript = "/usr/kest/etc/rc.d/J30DisableNCQ.sh";

// The -d check on a network install: an installed 7.1.8000 on the first disk, an
// update of 7.1.8100.
Scene DiskVersionCheck() {
    Scene scene;
    scene.liveSystem(false)
        .standin(kNcqScript)
        .disk(262144, {{1, 2048, 131072}}, 1)
        .systemFile("/etc.defaults/VERSION",
                    "majorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"2\"\n"
                    "productversion=\"7.1\"\nbuildnumber=\"8000\"\n")
        .systemFile("/etc.defaults/kestinfo.conf", "unique=\"kest_x86_64\"\n");
    for (const auto &[key, value] :
         std::vector<std::pair<std::string, std::string>>{{"unique", "kest_x86_64"},
                                                          {"majorversion", "7"},
                                                          {"minorversion", "1"},
                                                          {"buildphase", "2"},
                                                          {"productversion", "7.1"},
                                                          {"buildnumber", "8100"},
                                                          {"extractsize", "100000"},
                                                          {"packageextractsize", "1000"},
                                                          {"indexdbextractsize", "1000"},
                                                          {"kesthdpackimgextractsize", "1000"}}) {
        scene.updateVersion(key, value);
    }
    return scene;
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
        Scene scene = DiskVersionCheck();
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
    const Result result = DiskVersionCheck()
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
