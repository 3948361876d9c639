// The boot-partition lock and the flash mounts in the appliance, driven by
// boot_probe (the library's own lock and mount code) from a scene's shell
// script, with real loop devices, a real semaphore and the install flag.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "scene.h"
#include "test_files.h"

namespace {

using appliance::Fs;
using appliance::Result;
using appliance::Scene;
using testing_support::Lines;

// The probe is copied into each scene: the build tree may lie under a path
// that the appliance shadows (its /tmp is its own).
const std::string kProbe = "/usr/local/sbin/boot_probe";

Scene ProbeScene() {
    static const std::string probe = testing_support::ReadFile(BOOT_PROBE);
    Scene scene;
    scene.file(kProbe, probe, 0755);
    return scene;
}

int Matches(const std::string &text, const std::string &regex) {
    int count = 0;
    for (const std::string &line : Lines(text)) {
        count += std::regex_search(line, std::regex(regex));
    }
    return count;
}

Result RunScript(Scene scene, const std::string &script) {
    return scene.command({"/bin/sh", "-ec", "P=" + kProbe + "\n" + script}).run();
}

void ExpectSemaphoreFree(const Result &result) {
    ASSERT_EQ(result.semaphores().size(), 1u) << result.describe();
    EXPECT_EQ(result.semaphores()[0].key, 0x9335808);
    EXPECT_EQ(result.semaphores()[0].values, std::vector<int>{1});
}

// One process mounts the boot partition and holds it; a second one asks for the
// lock meanwhile; then a third takes the lock and is killed while holding it.
constexpr const char *kContentionScript = R"sh(
$P mount-hold boot /tmp/mounted /tmp/release > /tmp/holder.out &
H=$!
until [ -e /tmp/mounted ]; do sleep 0.02; done
cat /tmp/holder.out
grep ' /tmp/bootmnt ' /proc/mounts | cut -d' ' -f1,3
$P lock > /tmp/waiter.out &
W=$!
until $P state | grep -q 'waiters=1'; do sleep 0.02; done
echo "waiter printed $(wc -l < /tmp/waiter.out) lines"
$P state
touch /tmp/release
wait $H
wait $W
cat /tmp/waiter.out
$P state
echo "bootmnt mounts: $(grep -c ' /tmp/bootmnt ' /proc/mounts || true)"
$P hold /tmp/held &
K=$!
until [ -e /tmp/held ]; do sleep 0.02; done
$P state
kill -9 $K
wait $K || true
$P state
)sh";

TEST(BootLock, HeldAroundAMountSecondProcessWaitsKilledHolderReleases) {
    const Result result =
        RunScript(ProbeScene().flashFile(2, "zImage", "kernel"), kContentionScript);
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    const std::vector<std::string> expected = {
        "mount=0 sem=0 waiters=0 flag=1",  // mounted under the lock: both halves held
        "/dev/kestboot2 ext2",
        "waiter printed 0 lines",  // the second process blocks in the semaphore
        "sem=0 waiters=1 flag=1",
        "locked",  // ... until the first unmounts and unlocks
        "unlocked",
        "sem=1 waiters=0 flag=0",
        "bootmnt mounts: 0",
        "sem=0 waiters=0 flag=1",  // a holder that is then killed
    };
    const std::vector<std::string> lines = Lines(result.out());
    ASSERT_EQ(lines.size(), expected.size() + 1) << result.describe();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), expected);
    // SEM_UNDO gives the semaphore back when the holder dies.
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("sem=1 waiters=0 flag=.*")))
        << lines.back();
    ExpectSemaphoreFree(result);
    EXPECT_FALSE(result.mounted("/tmp/bootmnt"));
    EXPECT_TRUE(result.syslog().empty()) << result.describe();
}

TEST(BootMount, VfatIsTriedAfterExt2AndTheFailureIsLogged) {
    // This machine's kernel has no vfat driver, so the vfat attempt fails the way
    // a broken device does; a blank device fails both attempts too.
    for (Fs fs : {Fs::Vfat, Fs::Blank}) {
        const Result result = ProbeScene()
                                  .flash(1, fs)
                                  .command({"/usr/bin/strace", "-f", "-qq", "-e", "trace=mount",
                                            kProbe, "mount", "factory"})
                                  .run();
        ASSERT_EQ(result.setupError(), "");
        EXPECT_EQ(result.exitStatus(), 1) << result.describe();
        const std::string &trace = result.err();
        EXPECT_EQ(Matches(trace, R"(mount\("/dev/kestboot1", "/tmp/bootmnt", "ext2", MS_SILENT, )"
                                 R"(NULL\) = -1 EINVAL)"),
                  1)
            << trace;
        EXPECT_EQ(Matches(trace, R"(mount\("/dev/kestboot1", "/tmp/bootmnt", "vfat", MS_SILENT, )"
                                 R"(NULL\) = -1 ENODEV)"),
                  1)
            << trace;
        EXPECT_EQ(Matches(trace, R"(mount\()"), 2) << trace;
        const auto failed = result.syslogMatching(
            R"(^boot_mount\.cpp\(\d+\): failed to mount boot device /dev/kestboot1 /tmp/bootmnt )"
            R"(\(errno:19\)$)");
        ASSERT_EQ(failed.size(), 1u) << result.describe();
        EXPECT_EQ(failed[0].priority, 3);
        EXPECT_EQ(result.syslog().size(), 1u) << result.describe();
        EXPECT_EQ(result.out(), "mount=-1 sem=1 waiters=0 flag=0\n");
        ExpectSemaphoreFree(result);
        EXPECT_EQ(result.installFlag(), "0");
        EXPECT_FALSE(result.mounted("/tmp/bootmnt"));
    }
}

// "/tmp/bootmnt" already holds the factory partition when it is mounted again.
constexpr const char *kBusyScript = R"sh(
mkdir -p /tmp/bootmnt
mount -t ext2 /dev/kestboot1 /tmp/bootmnt
$P mount factory || echo "failed"
echo "bootmnt mounts: $(grep -c ' /tmp/bootmnt ' /proc/mounts)"
)sh";

TEST(BootMount, BusyMountPointReleasesTheLockWithoutALogLine) {
    const Result result = RunScript(ProbeScene(), kBusyScript);
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(result.out(), "mount=-1 sem=1 waiters=0 flag=0\nfailed\nbootmnt mounts: 1\n");
    EXPECT_TRUE(result.syslog().empty()) << result.describe();
    ExpectSemaphoreFree(result);
    EXPECT_EQ(result.installFlag(), "0");
}

TEST(BootRemoveFile, AbsentFileMountsAndUnmountsOnce) {
    const Result result = ProbeScene()
                              .flashFile(2, "zImage", "kernel")
                              .command({"/usr/bin/strace", "-f", "-qq", "-e", "trace=mount,umount2",
                                        kProbe, "remove", "hda1.tgz"})
                              .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(result.out(), "remove=0 sem=1 waiters=0 flag=0\n");
    const std::string &trace = result.err();
    EXPECT_EQ(
        Matches(trace, R"(mount\("/dev/kestboot2", "/tmp/bootmnt", "ext2", MS_SILENT, NULL\) = 0)"),
        1)
        << trace;
    EXPECT_EQ(Matches(trace, R"(^(\[pid +\d+\] )?mount\()"), 1) << trace;
    EXPECT_EQ(Matches(trace, R"(umount2\("/tmp/bootmnt", UMOUNT_NOFOLLOW\) += 0)"), 1) << trace;
    EXPECT_TRUE(result.syslog().empty()) << result.describe();
    ExpectSemaphoreFree(result);
    EXPECT_EQ(result.installFlag(), "0");
    EXPECT_EQ(result.flashFile(2, "zImage"), "kernel");
    EXPECT_FALSE(result.mounted("/tmp/bootmnt"));
}

TEST(BootRemoveFile, PresentFileIsRemoved) {
    const Result result = RunScript(
        ProbeScene().flashFile(2, "zImage", "kernel").flashFile(2, "hda1.tgz", "stale archive"),
        "$P remove hda1.tgz\n");
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.out(), "remove=0 sem=1 waiters=0 flag=0\n") << result.describe();
    EXPECT_EQ(result.flashFile(2, "hda1.tgz"), std::nullopt);
    EXPECT_EQ(result.flashFile(2, "zImage"), "kernel");
    ExpectSemaphoreFree(result);
}

}  // namespace
