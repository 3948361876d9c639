// Checks of the simulated appliance itself: shell commands run in a scene in place of
// the updater, so that the devices, stand-ins and faults later scenarios rely on are
// known to behave as the appliance's.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "scene.h"
#include "test_files.h"

namespace {

using appliance::DiskPartition;
using appliance::Fs;
using appliance::Reply;
using appliance::Result;
using appliance::Scene;

Result Shell(Scene scene, const std::string &script) {
    Result result = scene.command({"/bin/sh", "-c", script}).run();
    EXPECT_EQ(result.setupError(), "");
    return result;
}

std::vector<std::string> Words(const std::string &line) {
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// Loop devices of this test process that are still attached.
int AttachedLoopsOfThisProcess() {
    int count = 0;
    const std::string mine = "kest-appliance." + std::to_string(getpid()) + ".";
    DIR *dir = opendir("/sys/block");
    while (dir != nullptr) {
        const dirent *entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const std::string backing = testing_support::ReadFile(std::string("/sys/block/") +
                                                              entry->d_name + "/loop/backing_file");
        if (backing.find(mine) != std::string::npos) {
            ++count;
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

TEST(Appliance, IsAPrivateCopyOfThisMachine) {
    const Result result = Shell(
        Scene().file("/etc/kest-motd", "hello\n").hwVersion("KS1019-j5"),
        "cat /etc/kest-motd; hostname; cat /proc/sys/kernel/kest_hw_version; echo; "
        "cat /proc/sys/kernel/kest_install_flag; echo; test -d /initrd && echo live; "
        "printf 1 > /proc/sys/kernel/kest_install_flag; touch /etc/kest-new; echo $$; exit 7");
    EXPECT_EQ(result.exitStatus(), 7) << result.describe();
    EXPECT_EQ(result.out(), "hello\nkest-appliance\nKS1019-j5\n0\nlive\n2\n")
        << "the shell is the second process";
    EXPECT_EQ(result.installFlag(), "1");
    EXPECT_TRUE(result.exists("/etc/kest-new"));
    EXPECT_EQ(access("/etc/kest-new", F_OK), -1) << "the host is untouched";
    EXPECT_EQ(access("/etc/kest-motd", F_OK), -1);
}

TEST(Appliance, NetworkInstallHasNoInitrd) {
    const Result result =
        Shell(Scene().liveSystem(false), "test -e /initrd && echo live || echo install");
    EXPECT_EQ(result.out(), "install\n");
}

TEST(Appliance, SyslogLinesCarryPriorityAndFacility) {
    const Result result =
        Shell(Scene(),
              "python3 -c 'import syslog; syslog.syslog(syslog.LOG_ERR, \"one\\n\"); "
              "syslog.syslog(syslog.LOG_AUTH | syslog.LOG_INFO, \"two\")'");
    ASSERT_EQ(result.syslog().size(), 2u) << result.describe();
    EXPECT_EQ(result.syslog()[0].message, "one");
    EXPECT_EQ(result.syslog()[0].priority, 3);
    EXPECT_EQ(result.syslog()[0].facility, 1);
    EXPECT_EQ(result.syslog()[1].message, "two");
    EXPECT_EQ(result.syslog()[1].priority, 6);
    EXPECT_EQ(result.syslog()[1].facility, 4);
}

TEST(Appliance, CksumStandInPrintsCrcLengthAndName) {
    const Result result =
        Shell(Scene().file("/tmp/d/nine", "123456789").file("/tmp/d/empty", ""),
              "cd /tmp/d && /usr/bin/cksum -o 3 nine && /usr/bin/cksum -o 3 /tmp/d/empty && "
              "printf 123456789 | /usr/bin/cksum -o 3; /usr/bin/cksum -o 3 missing; echo $?");
    EXPECT_EQ(result.out(), "3421780262 9 nine\n0 0 /tmp/d/empty\n3421780262 9\n1\n")
        << result.describe();
    const auto calls = result.calls("/usr/bin/cksum");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-o", "3", "nine"}));
}

TEST(Appliance, SfdiskStandInReadsTheDisksRealPartitionTable) {
    const Scene scene = Scene()
                            .defaultsConf("ali_orsa", "yes")
                            .disk(1500000,
                                  {{1, 2048, 530082, 0x83},
                                   {2, 532130, 800000, 0x5},
                                   {5, 534178, 20480, 0xfd},
                                   {3, 1333332, 100000, 0xfd}},
                                  1)
                            .systemFile("etc.defaults/VERSION", "buildnumber=\"7321\"\n");
    const Result result =
        Shell(scene,
              "for n in 1 3 4 5; do /sbin/sfdisk -l -uS -N$n /dev/sda | head -n 1; done; "
              "mkdir /tmpRoot && mount /dev/sda1 /tmpRoot && cat /tmpRoot/etc.defaults/VERSION");
    std::istringstream lines(result.out());
    std::string line;
    const std::vector<std::vector<std::string>> expected = {
        {"/dev/sda1", "2048", "530082", "83"},
        {"/dev/sda3", "1333332", "100000", "fd"},
        {"/dev/sda4", "0", "0", "0"},
        {"/dev/sda5", "534178", "20480", "fd"},
    };
    for (const auto &want : expected) {
        ASSERT_TRUE(std::getline(lines, line)) << result.describe();
        const auto words = Words(line);
        ASSERT_GE(words.size(), 6u) << line;
        // The fields the appliance's readers use: 2 start, 4 size, 5 type followed by a blank.
        EXPECT_EQ((std::vector<std::string>{words[0], words[1], words[3], words[4]}), want) << line;
    }
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "buildnumber=\"7321\"");
    EXPECT_EQ(result.calls("/sbin/sfdisk").size(), 4u);
    EXPECT_TRUE(result.mounted("/tmpRoot"));
    EXPECT_EQ(result.file("/tmpRoot/etc.defaults/VERSION"),
              std::optional<std::string>("buildnumber=\"7321\"\n"));
}

TEST(Appliance, Md0HasTheExactSizeAndHoldsTheSystem) {
    const Result result =
        Shell(Scene().systemOnMd0(110240).systemFile("etc.defaults/VERSION", "v\n"),
              "blockdev --getsize64 /dev/md0; mkdir -p /tmpRoot; mount /dev/md0 /tmpRoot && "
              "cat /tmpRoot/etc.defaults/VERSION && echo x > /tmpRoot/new");
    EXPECT_EQ(result.out(), std::to_string(110240ULL * 1024) + "\nv\n") << result.describe();
    EXPECT_EQ(result.file("/tmpRoot/new"), std::optional<std::string>("x\n"));
}

TEST(Appliance, VolumesHaveRealFreeSpaceAndFaults) {
    const Scene scene = Scene()
                            .volume("/volume1", 32, false, 5000)
                            .volume("/volume2", 16, false, 0)
                            .volume("/volume3", 16, true)
                            .file("/volume3/kept", "old\n");
    const Result result =
        Shell(scene,
              "stat -f -c '%a %S' /volume1; head -c 8192 /dev/zero > /volume2/f || echo full; "
              "echo y > /volume3/kept || echo read-only; cat /volume3/kept");
    const auto lines = Words(result.out());
    ASSERT_GE(lines.size(), 2u) << result.describe();
    EXPECT_EQ(std::stoull(lines[0]) * std::stoull(lines[1]) / 1024, 5000u);
    EXPECT_NE(result.err().find("No space left on device"), std::string::npos) << result.err();
    EXPECT_NE(result.err().find("Read-only file system"), std::string::npos) << result.err();
    EXPECT_NE(result.out().find("full\nread-only\nold\n"), std::string::npos) << result.out();
}

TEST(Appliance, FlashPartitionsAreRealExt2AndVfatIsNotMountable) {
    const Scene scene = Scene()
                            .flash(1, Fs::Vfat, 8192)
                            .flashFile(1, "boot/grub/grub.conf", "menu\n")
                            .flashFile(2, "zImage", "kernel")
                            .flashFile(2, "rd.gz", "ramdisk");
    const Result result =
        Shell(scene,
              "mkdir -p /tmp/bootmnt; mount -t ext2 /dev/kestboot2 /tmp/bootmnt && "
              "cat /tmp/bootmnt/zImage && echo new > /tmp/bootmnt/added; umount /tmp/bootmnt; "
              "mount -t vfat /dev/kestboot1 /tmp/bootmnt || echo no-vfat");
    EXPECT_EQ(result.out(), "kernelno-vfat\n") << result.describe();
    EXPECT_FALSE(result.flashUntouched(2));
    EXPECT_TRUE(result.flashUntouched(1));
    EXPECT_EQ(result.flashFile(2, "added"), std::optional<std::string>("new\n"));
    EXPECT_EQ(result.flashFile(2, "rd.gz"), std::optional<std::string>("ramdisk"));
    EXPECT_EQ(result.flashFile(1, "boot/grub/grub.conf"), std::optional<std::string>("menu\n"));
}

TEST(Appliance, StandInsAndWrappedToolsFailOnDemand) {
    const Scene scene =
        Scene()
            .failTool("/bin/mv", 3, 2)
            .standin("/usr/bin/kestpkg", Reply{.exitCode = 0, .out = "pkg-a\npkg-b\n"})
            .reply("/usr/bin/kestpkg", Reply{.exitCode = 4, .err = "busy\n"}, 2)
            .standinScript("/usr/bin/kestha",
                           "def run(argv):\n    print('ha', *argv[1:])\n    return 9\n")
            .file("/tmp/a", "a");
    const Result result = Shell(scene,
                                "cd /tmp; mv a b; echo $?; mv b c; echo $?; mv b c; echo $?; "
                                "kestpkg list; kestpkg list; echo $?; kestha status now; echo $?");
    EXPECT_EQ(result.out(), "0\n3\n0\npkg-a\npkg-b\n4\nha status now\n9\n") << result.describe();
    EXPECT_EQ(result.calls("/bin/mv"),
              (std::vector<std::vector<std::string>>{{"a", "b"}, {"b", "c"}, {"b", "c"}}));
    EXPECT_EQ(result.calls("/usr/bin/kestpkg").size(), 2u);
    EXPECT_TRUE(result.exists("/tmp/c"));
}

TEST(Appliance, FlashFileIsDamagedWhenTheInstallSyncs) {
    const std::string kernel(2048, 'k');
    const Scene scene =
        Scene().flashFile(2, "zImage", kernel).damageFlashAfterInstall("zImage", {2});
    const Result result =
        Shell(scene,
              "mkdir -p /tmp/bootmnt; mount /dev/kestboot2 /tmp/bootmnt; "
              "/bin/sync; cmp -s /tmp/bootmnt/zImage /tmp/bootmnt/zImage && /bin/sync; "
              "umount /tmp/bootmnt");
    const auto damaged = result.flashFile(2, "zImage");
    ASSERT_TRUE(damaged.has_value()) << result.describe();
    ASSERT_EQ(damaged->size(), kernel.size());
    int differences = 0;
    for (size_t i = 0; i < kernel.size(); ++i) {
        differences += (*damaged)[i] != kernel[i];
    }
    EXPECT_EQ(differences, 1) << "only the second sync damages one byte";
    EXPECT_EQ(result.calls("/bin/sync").size(), 2u);
}

TEST(Appliance, SemaphoresAndProcessesDieWithTheScene) {
    const Result result = Shell(Scene(), "ipcmk -S 1 >/dev/null; (sleep 1000 &); exit 0");
    ASSERT_EQ(result.semaphores().size(), 1u) << result.describe();
    EXPECT_EQ(result.semaphores()[0].values, std::vector<int>{0});
    EXPECT_FALSE(result.timedOut());
}

TEST(Appliance, RunIsBoundedAndLeavesNoLoopDevice) {
    const auto result =
        Scene().timeout(std::chrono::seconds(2)).command({"/bin/sleep", "1000"}).run();
    EXPECT_TRUE(result.timedOut());
    EXPECT_FALSE(result.exited());
    EXPECT_EQ(result.setupError(), "");
    // Detaching is the kernel's, once the namespace's mounts are gone: allow it a moment.
    for (int i = 0; i < 100 && AttachedLoopsOfThisProcess() != 0; ++i) {
        usleep(20000);
    }
    EXPECT_EQ(AttachedLoopsOfThisProcess(), 0);
}

TEST(Appliance, TraceSeesEveryProgressRecord) {
    std::vector<std::string> live;
    const Result result =
        Shell(Scene().traceProgress([&](const std::string &record) { live.push_back(record); }),
              "for r in 'P:0:      ' 'P:10:      ' 'C:100:      '; do printf '%s' \"$r\" 1<> "
              "/tmp/update.progress; done");
    const std::vector<std::string> expected = {"P:0:      ", "P:10:      ", "C:100:      "};
    EXPECT_EQ(result.progressHistory(), expected) << result.describe();
    EXPECT_EQ(live, expected);
    EXPECT_EQ(result.progress(), std::optional<std::string>("C:100:      "));
}

}  // namespace

namespace {

TEST(Appliance, ChecksumLinesAgreeWithTheCksumStandIn) {
    const std::string kernel = "0123456789abcdef", tiny = "ab";
    const Result result = Shell(Scene().file("/tmp/i/zImage", kernel).file("/tmp/i/t", tiny),
                                "cd /tmp/i && /usr/bin/cksum -o 3 zImage && /usr/bin/cksum -o 3 t");
    const std::string first = appliance::ChecksumLine("zImage", kernel);
    const std::string second = appliance::ChecksumLine("t", tiny);
    EXPECT_EQ(result.out(), first.substr(0, first.find(" zImage") + 7) + "\n" +
                                second.substr(0, second.find(" t ") + 2) + "\n");
    // Sample key: size plus position; sum of the four bytes there ("0123" at 0; "ab" whole).
    EXPECT_TRUE(first.ends_with(" zImage 16 " + std::to_string('0' + '1' + '2' + '3') + "\n"))
        << first;
    EXPECT_TRUE(second.ends_with(" t 2 " + std::to_string('a' + 'b') + "\n")) << second;
    EXPECT_EQ(appliance::ChecksumLine("e", ""), "0 0 e 0 2767\n");
}

}  // namespace

namespace {

TEST(Appliance, ProgramCanSitOutsideTheUpdateDirectoryAndBeFoundByName) {
    const Result result = Scene()
                              .updateFile("VERSION", "buildnumber=\"1\"\n")
                              .updateDir("/volume1/other")
                              .programIn("/usr/local/kest")
                              .argv0("updater")
                              .workDir("/tmp")
                              .args({"-h"})
                              .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_TRUE(result.exists("/usr/local/kest/updater"));
    EXPECT_FALSE(result.exists("/volume1/upd@te/updater"));
    EXPECT_EQ(result.file("/volume1/other/VERSION"),
              std::optional<std::string>("buildnumber=\"1\"\n"));
}

}  // namespace

namespace {

TEST(Appliance, TraceShowsEveryMountAttemptWithItsTypeAndError) {
    const Result result = Shell(Scene().flash(1, Fs::Vfat, 4096).traceProgress(),
                                "mkdir -p /tmp/bootmnt; for t in ext2 vfat; do "
                                "mount -t $t /dev/kestboot1 /tmp/bootmnt 2>/dev/null; done; "
                                "mount -t ext2 /dev/kestboot2 /tmp/bootmnt");
    const auto attempts = result.mountAttempts();
    ASSERT_EQ(attempts.size(), 3u) << result.describe();
    EXPECT_EQ(attempts[0].source, "/dev/kestboot1");
    EXPECT_EQ(attempts[0].target, "/tmp/bootmnt");
    EXPECT_EQ(attempts[0].type, "ext2");
    EXPECT_EQ(attempts[0].result, -1);
    EXPECT_EQ(attempts[1].type, "vfat");
    EXPECT_EQ(attempts[1].error, "ENODEV") << "this kernel has no vfat driver";
    EXPECT_EQ(attempts[2].source, "/dev/kestboot2");
    EXPECT_EQ(attempts[2].result, 0);
    EXPECT_TRUE(result.mounted("/tmp/bootmnt"));
}

TEST(Appliance, TraceShowsEveryWriteToTheInstallFlag) {
    const Result result =
        Shell(Scene().traceProgress(),
              "for v in 1 1 0; do printf $v > /proc/sys/kernel/kest_install_flag; done");
    EXPECT_EQ(result.writes("/proc/sys/kernel/kest_install_flag"),
              (std::vector<std::string>{"1", "1", "0"}));
    EXPECT_EQ(result.installFlag(), "0");
}

}  // namespace

namespace {

TEST(Appliance, CopiedScenesAreIndependent) {
    const Scene base = Scene().file("/tmp/which", "base");
    Scene varied = base;
    varied.file("/tmp/which", "varied");
    EXPECT_EQ(Shell(base, "cat /tmp/which").out(), "base");
    EXPECT_EQ(Shell(varied, "cat /tmp/which").out(), "varied");
}

}  // namespace
