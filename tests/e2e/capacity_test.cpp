// The capacity gate of the update run in the appliance: the system partition on RAID
// and on the first disk, the model, the data volumes of old systems and the second
// pass of a network install. The update skips the flash update, so a run that passes
// the gate goes straight to the copy stage ("C", 0).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "network_install_scene.h"
#include "scene.h"
#include "scene_constants.h"

namespace {

using appliance::DiskPartition;
using appliance::Result;
using appliance::Scene;
using scenes::kModel;
using scenes::kOtherModel;

constexpr const char *kSysSentence =
    "System volume is insufficient to extract upgrade patch, please backup all files and "
    "restore to factory default.";

// A running system of build systemBuild and an update of updateBuild that needs
// extractKiB on the system partition and packageKiB (twice) on a data volume.
Scene Appliance(int systemBuild, int updateBuild, long long extractKiB,
                long long packageKiB = 1024) {
    return Scene()
        .defaultsConf("unique", kModel)
        .installedSystem(systemBuild)
        .updateRecord(updateBuild, {.phase = 1, .extractKiB = extractKiB, .packageKiB = packageKiB})
        .updateFile("noflashupdate", "")
        .traceProgress();
}

bool PassedTheGate(const Result &result) {
    const auto history = result.progressHistory();
    return !history.empty() && history.front() == "C:0:      ";
}

void ExpectRefused(const Result &result, int code) {
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), code) << result.describe();
    const std::string record = "A:-" + std::to_string(code) + ":      ";
    EXPECT_EQ(result.progressHistory(), std::vector<std::string>{record}) << result.describe();
    EXPECT_TRUE(
        result.logged(R"(^\S+:\d+ fail to analyze, error = )" + std::to_string(code) + ", "))
        << result.describe();
    EXPECT_EQ(result.updateLogMessages().back(),
              "Failed to accomplish the update! (errno = " + std::to_string(code) + ")");
}

struct RaidCase {
    const char *name;
    unsigned long long md0KiB;
    bool passes;
    friend void PrintTo(const RaidCase &c, std::ostream *os) { *os << c.name; }
};

class RaidSystemPartition : public testing::TestWithParam<RaidCase> {};

// The array must hold the extracted system plus 10240 KiB, whatever it holds already.
TEST_P(RaidSystemPartition, MustHoldTheExtractSizeAndTheMargin) {
    const RaidCase &c = GetParam();
    const Result result = Appliance(25556, 25600, 100000)
                              .defaultsConf("supportraid", "yes")
                              .systemOnMd0(c.md0KiB)
                              .run();
    ASSERT_EQ(result.setupError(), "");
    if (c.passes) {
        EXPECT_TRUE(PassedTheGate(result)) << result.describe();
        EXPECT_FALSE(result.messageKey("extramsg").has_value());
        EXPECT_FALSE(result.logged("System Partition is not sufficient"));
        return;
    }
    ExpectRefused(result, 16);
    EXPECT_EQ(result.messageKey("extramsg"), std::optional<std::string>(kSysSentence));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ System Partition is not sufficient\. \()" +
                              std::to_string(c.md0KiB) + R"( < 110240\)$)"))
        << result.describe();
    EXPECT_TRUE(result.calls("/sbin/sfdisk").empty()) << "a RAID platform reads the array";
}

INSTANTIATE_TEST_SUITE_P(Capacity, RaidSystemPartition,
                         testing::Values(RaidCase{"Exactly", 110240, true},
                                         RaidCase{"OneKiBLess", 110239, false}),
                         [](const testing::TestParamInfo<RaidCase> &info) {
                             return info.param.name;
                         });

struct DiskCase {
    const char *name;
    bool aliOrsa;
    unsigned long long systemSectors;
    unsigned long long nextStart;
    long long extractKiB;
    bool passes;
    const char *capacityLog;  // the "not sufficient" figures, when refused
    bool notResizeable;
    friend void PrintTo(const DiskCase &c, std::ostream *os) { *os << c.name; }
};

class DiskSystemPartition : public testing::TestWithParam<DiskCase> {};

// Without RAID the partition table decides; an old small layout whose next partition
// starts late enough counts as the 361431 KiB the update grows it to.
TEST_P(DiskSystemPartition, CountsAGrowableLayoutAsGrown) {
    const DiskCase &c = GetParam();
    Scene scene = Appliance(25556, 25600, c.extractKiB);
    const int system = c.aliOrsa ? 5 : 1;
    const int next = c.aliOrsa ? 7 : 3;
    std::vector<DiskPartition> table = {{next, c.nextStart, 8192, 0x83}};
    if (c.aliOrsa) {
        scene.defaultsConf("ali_orsa", "yes");
        // Logical partitions inside the extended second one, each after its own EBR.
        table.push_back({1, 2048, 2048, 0x83});
        table.push_back({2, 4096, c.nextStart + 8192 + 2048 - 4096, 0x5});
        table.push_back({5, 6144, c.systemSectors, 0x83});
        table.push_back({6, 6144 + c.systemSectors + 2048, 2048, 0x83});
    } else {
        table.push_back({1, 2048, c.systemSectors, 0x83});
    }
    const Result result = scene.disk(c.nextStart + 8192 + 8192, table, system).run();
    ASSERT_EQ(result.setupError(), "");
    const std::string device = "/dev/sda";
    EXPECT_EQ(result.calls("/sbin/sfdisk"),
              (std::vector<std::vector<std::string>>{
                  {"-l", "-uS", "-N" + std::to_string(system), device},
                  {"-l", "-uS", "-N" + std::to_string(next), device}}));
    EXPECT_EQ(result.logged(R"(^\S+:\d+ System Partition is not resizeable\. \()" +
                            std::to_string(c.nextStart) + R"(\)$)"),
              c.notResizeable)
        << result.describe();
    if (c.passes) {
        EXPECT_TRUE(PassedTheGate(result)) << result.describe();
        return;
    }
    ExpectRefused(result, 16);
    EXPECT_EQ(result.messageKey("extramsg"), std::optional<std::string>(kSysSentence));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ System Partition is not sufficient\. \()" +
                              std::string(c.capacityLog) + R"(\)$)"))
        << result.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Capacity, DiskSystemPartition,
    testing::Values(
        // 361431 - 10240 = 351191 KiB fits the grown partition exactly.
        DiskCase{"GrowableAfter1333332", false, 530082, 1333332, 351191, true, "", false},
        DiskCase{"GrowableNeedsOneKiBTooMuch", false, 530082, 1333332, 351192, false,
                 "361431 < 361432", false},
        DiskCase{"NotGrowableAt1333331", false, 530082, 1333331, 351191, false, "265041 < 361431",
                 true},
        DiskCase{"OtherSizeIsItsOwnSize", false, 530084, 1333332, 254802, true, "", false},
        DiskCase{"OtherSizeTooSmall", false, 530084, 1333332, 254803, false, "265042 < 265043",
                 false},
        DiskCase{"AlternativeLayoutGrowable", true, 273042, 1333340, 351191, true, "", false}),
    [](const testing::TestParamInfo<DiskCase> &info) { return info.param.name; });

TEST(Capacity, AnotherModelsUpdateIsRefusedWithTwelve) {
    const Result result = Appliance(25556, 25600, 1000)
                              .defaultsConf("supportraid", "yes")
                              .systemOnMd0(65536)
                              .updateVersion("unique", kOtherModel)
                              .run();
    ExpectRefused(result, 12);
    EXPECT_TRUE(result.logged(
        R"(^\S+:\d+ Org Unique = \[orsa_x86_64_ds920\], New Unique=\[orsa_x86_64_rs3621\]$)"))
        << result.describe();
    // The path was accepted before the model was compared.
    EXPECT_TRUE(result.updateLogMessages().size() >= 2 &&
                result.updateLogMessages()[1].starts_with("Upgrade from version 6.2.25556"))
        << result.describe();
    EXPECT_FALSE(result.messageKey("extramsg").has_value());
}

struct VolumeCase {
    const char *name;
    int systemBuild;
    std::vector<std::string> volumes;  // mount points with exactly 6000 KiB free
    bool passes;
    const char *countLog;  // "paths, external" when logged
    friend void PrintTo(const VolumeCase &c, std::ostream *os) { *os << c.name; }
};

class DataVolumes : public testing::TestWithParam<VolumeCase> {};

// Systems up to build 7277 unpack the packages onto an internal volume, which must
// hold more than twice packageextractsize (3000 KiB here). Such old systems are only
// updated by the installer, whose path check has no minimum build.
TEST_P(DataVolumes, AnOldSystemNeedsAnInternalVolumeWithRoom) {
    const VolumeCase &c = GetParam();
    Scene scene = Appliance(c.systemBuild, 7400, 1000, 3000)
                      .liveSystem(false)
                      .defaultsConf("supportraid", "yes")
                      .systemOnMd0(65536)
                      .updateDir("/tmp/upd@te")
                      .noVolume("/volume1");
    for (const std::string &path : c.volumes) {
        scene.volume(path, 16, false, 6000);
    }
    const Result result = scene.run();
    ASSERT_EQ(result.setupError(), "");
    if (c.passes) {
        EXPECT_TRUE(PassedTheGate(result)) << result.describe();
        EXPECT_FALSE(result.messageKey("extramsg").has_value());
    } else {
        ExpectRefused(result, 16);
        EXPECT_EQ(result.messageKey("extramsg"),
                  std::optional<std::string>("Insufficient capacity for update. Please make sure "
                                             "the volume has at least 6.00 MB available."));
    }
    const bool checked = c.systemBuild <= 7277;
    EXPECT_EQ(result.logged(std::string(R"(^\S+:\d+ CheckPackageSize, err=)") +
                            (c.passes ? "0" : "-1") + "$"),
              checked)
        << result.describe();
    if (*c.countLog != '\0') {
        EXPECT_TRUE(result.logged(std::string(R"(^\S+:\d+ \[CheckPackageSize\] Find \[)") +
                                  c.countLog + R"(\]$)"))
            << result.describe();
    } else {
        EXPECT_FALSE(result.logged("internal volume, external volume count"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Capacity, DataVolumes,
    testing::Values(VolumeCase{"Build7277TooSmall",
                               7277,
                               {"/volume1"},
                               false,
                               R"(1\] internal volume, external volume count= \[0)"},
                    VolumeCase{"Build7278NotChecked", 7278, {"/volume1"}, true, ""},
                    VolumeCase{"OnlyUsbAndSata", 7277, {"/volumeUSB1", "/volumeSATA1"}, true, ""},
                    VolumeCase{"UsbDoesNotHelpAnInternalVolume",
                               7277,
                               {"/volumeUSB1", "/volume2"},
                               false,
                               R"(2\] internal volume, external volume count= \[1)"}),
    [](const testing::TestParamInfo<VolumeCase> &info) { return info.param.name; });

struct InstallerCase {
    const char *name;
    std::optional<int> installedBuild;  // none: no VERSION on the system partition
    int code;                           // 0: passes
    friend void PrintTo(const InstallerCase &c, std::ostream *os) { *os << c.name; }
};

class NetworkInstall : public testing::TestWithParam<InstallerCase> {};

// The installer checks the path once more against the system on the disks, which it
// mounts at "/tmpRoot" and leaves unmounted.
TEST_P(NetworkInstall, ChecksThePathAgainstTheInstalledSystem) {
    const InstallerCase &c = GetParam();
    Scene scene = Appliance(25556, 25600, 1000)
                      .liveSystem(false)
                      .defaultsConf("supportraid", "yes")
                      .systemOnMd0(65536);
    network_install::WithSystemOnDisks(scene, c.installedBuild, {.phase = 1}, kModel);
    const Result result = scene.run();
    ASSERT_EQ(result.setupError(), "");
    if (c.code == 0) {
        EXPECT_TRUE(PassedTheGate(result)) << result.describe();
    } else {
        ExpectRefused(result, c.code);
        EXPECT_TRUE(result.logged(R"(^\S+:\d+ orgBuildNumber = 25700, newBuildNumber=25600$)"))
            << result.describe();
    }
    EXPECT_FALSE(result.mounted("/tmpRoot"));
}

INSTANTIATE_TEST_SUITE_P(
    Capacity, NetworkInstall,
    testing::Values(InstallerCase{"UnreadableInstalledSystem", std::nullopt, 0},
                    InstallerCase{"OlderInstalledSystem", 25500, 0},
                    InstallerCase{"NewerInstalledSystem", 25700, 10}),
    [](const testing::TestParamInfo<InstallerCase> &info) { return info.param.name; });

TEST(Capacity, NetworkInstallThatCannotMountTheSystemEndsWithFive) {
    const Result result = Appliance(25556, 25600, 1000)
                              .liveSystem(false)
                              .defaultsConf("supportraid", "yes")
                              .systemOnMd0(65536)
                              .failTool("/bin/mount", 32)
                              .run();
    ExpectRefused(result, 5);
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ fail to mount root partition at /tmpRoot$)"))
        << result.describe();
}

}  // namespace
