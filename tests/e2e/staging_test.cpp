// The staging of the update archive in the appliance: decompressed or moved by the
// free space of the target volume (or -x), its checksum file, the companions, and
// what a failed decompression leaves. The updates skip the flash update, so the
// staging is the last step that writes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scene_constants.h"
#include "update_scene.h"

namespace {

using appliance::Result;
using appliance::Scene;
using namespace update_scene;
using scenes::kUpdateDir;

const std::string kHda1 = Xz(kSystemTar);
// The four extract sizes of the update (KiB) and the staging's margin.
const unsigned long long kSum = kSystemTar.size() / 1024 + 1024 + 512 + 256;
const unsigned long long kRoom = kSum + 10240;

enum class Staged { Decompressed, Moved, Nothing, Failed };

struct StagingCase {
    const char *name;
    std::function<void(Scene &)> scene;
    Staged staged;
    const char *line;  // a log line that must be there ("" for none)
    std::string updateDir = kUpdateDir;
    friend void PrintTo(const StagingCase &c, std::ostream *os) { *os << c.name; }
};

// The first three fields of a checksum line: CRC, length, name.
std::string CksumPart(const std::string &line) {
    size_t end = 0;
    for (int field = 0; field < 3 && end != std::string::npos; ++field) {
        end = line.find(' ', end + 1);
    }
    return line.substr(0, end);
}

// C 0, the decompression's records (never falling, never past 70), C 70, C 100, R 0 twice.
testing::AssertionResult StagingRecords(const std::vector<std::string> &history,
                                        bool decompressing) {
    const std::vector<std::string> tail = {
        "C:70:      ", "C:100:      ", "R:0:      ", "R:0:      "};
    if (history.size() < 5 || history.front() != "C:0:      " ||
        !std::equal(tail.begin(), tail.end(), history.end() - 4)) {
        return testing::AssertionFailure() << testing::PrintToString(history);
    }
    int last = 0;
    for (size_t i = 1; i + 4 < history.size(); ++i) {
        int value = -1;
        if (!decompressing || std::sscanf(history[i].c_str(), "C:%d:", &value) != 1 ||
            value < last || value > 70) {
            return testing::AssertionFailure()
                   << "record " << i << " of " << testing::PrintToString(history);
        }
        last = value;
    }
    return testing::AssertionSuccess();
}

class Staging : public testing::TestWithParam<StagingCase> {};

TEST_P(Staging, PutsTheArchiveAndCompanionsOnTheVolume) {
    const StagingCase &c = GetParam();
    Scene scene = Appliance();
    scene.updateDir(c.updateDir);
    WithUpdate(scene, kHda1).updateFile("noflashupdate", "").traceProgress();
    c.scene(scene);
    const Result result = scene.run();
    ASSERT_EQ(result.setupError(), "");
    if (*c.line != '\0') {
        EXPECT_TRUE(result.logged(c.line)) << result.describe();
    }
    const std::string v = "/volume1/";
    if (c.staged == Staged::Failed) {
        EXPECT_EQ(result.exitStatus(), 26) << result.describe();
        EXPECT_EQ(result.progress().value_or("").substr(0, 7), "C:-26: ");
        EXPECT_TRUE(result.logged(R"(^\S+:\d+ Fail to move/extract hda1 and packages!!$)"));
        for (const char *name : {"KestUpgrade.tar", "KestUpgrade.tar.gz", "KestUpgradePackages",
                                 "KestUpgradeIndexdb.txz", "KestUpgradeKesthdpackImg.txz"}) {
            EXPECT_FALSE(result.exists(v + name)) << name;
        }
        return;
    }
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_TRUE(StagingRecords(result.progressHistory(), c.staged == Staged::Decompressed));
    const std::optional<std::string> sums = result.file(v + "checksum.kest");
    switch (c.staged) {
        case Staged::Decompressed:
            EXPECT_TRUE(result.file(v + "KestUpgrade.tar") == kSystemTar);
            EXPECT_FALSE(result.exists(v + "KestUpgrade.tar.gz"));
            ASSERT_TRUE(sums.has_value());
            EXPECT_EQ(CksumPart(*sums),
                      CksumPart(appliance::ChecksumLine("KestUpgrade.tar", kSystemTar)));
            break;
        case Staged::Moved:
            EXPECT_TRUE(result.file(v + "KestUpgrade.tar.gz") == kHda1);
            EXPECT_FALSE(result.exists(v + "KestUpgrade.tar"));
            EXPECT_FALSE(result.exists(c.updateDir + "/hda1.tgz"));
            ASSERT_TRUE(sums.has_value());
            EXPECT_EQ(CksumPart(*sums),
                      CksumPart(appliance::ChecksumLine("KestUpgrade.tar.gz", kHda1)));
            break;
        default:
            EXPECT_FALSE(sums.has_value()) << "no archive, no checksum";
            EXPECT_FALSE(result.exists(v + "KestUpgrade.tar"));
            EXPECT_FALSE(result.exists(v + "KestUpgrade.tar.gz"));
            break;
    }
    EXPECT_EQ(result.file(v + "KestUpgradePackages/base.spk"),
              std::optional<std::string>(kPackage));
    EXPECT_EQ(result.file(v + "sas_fw_upgrade_tool/fw.bin"), std::optional<std::string>(kFirmware));
    EXPECT_FALSE(result.exists(v + "sas_fw_upgrade_tool/old.bin")) << "replaced, not merged";
    EXPECT_FALSE(result.exists(c.updateDir + "/packages"));
    EXPECT_FALSE(result.exists("/owned"));
    EXPECT_FALSE(result.exists("/tmp/owned"));
}

// An earlier firmware tool on the volume, which the staging must replace.
void OldTool(Scene &scene) {
    scene.file("/volume1/sas_fw_upgrade_tool/old.bin", "storage firmware 1");
}

// Kills the decompressing child: the nearest "updater" above this stand-in (the shell
// between them may have exec'd it).
constexpr const char *kKillStager = R"py(
import os, signal
def parent(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])
def run(argv):
    pid = os.getppid()
    while open("/proc/%d/comm" % pid).read().strip() != "updater":
        pid = parent(pid)
    os.kill(pid, signal.SIGKILL)
    return 0
)py";

INSTANTIATE_TEST_SUITE_P(
    Staging, Staging,
    testing::Values(
        StagingCase{"RoomForTheSumAndMarginDecompresses",
                    [](Scene &s) { OldTool(s.volume("/volume1", 64, false, kRoom)); },
                    Staged::Decompressed, R"(^\S+:\d+ Decompress hda1\.tgz to KestUpgrade\.tar$)"},
        StagingCase{"OneKiBLessMoves",
                    [](Scene &s) { OldTool(s.volume("/volume1", 64, false, kRoom - 1)); },
                    Staged::Moved, ""},
        StagingCase{"AllExtractSizesZeroMove",
                    [](Scene &s) {
                        OldTool(s.updateVersion("extractsize", "0")
                                    .updateVersion("packageextractsize", "0")
                                    .updateVersion("indexdbextractsize", "0")
                                    .updateVersion("kesthdpackimgextractsize", "0"));
                    },
                    Staged::Moved, R"(^\S+:\d+ Bad parameters 0$)"},
        StagingCase{"DecompressOptionIgnoresTheSpace",
                    [](Scene &s) { OldTool(s.volume("/volume1", 64, false, 2048).args({"-x"})); },
                    Staged::Decompressed, ""},
        StagingCase{"DecompressWithoutAnExtractSize",
                    [](Scene &s) { OldTool(s.updateVersion("extractsize", "0").args({"-x"})); },
                    Staged::Decompressed, ""},
        StagingCase{"WithoutSystemArchive",
                    [](Scene &s) { OldTool(s.removed("/volume1/upd@te/hda1.tgz")); },
                    Staged::Nothing, ""},
        StagingCase{"FailedCompanionMoveIsLogged",
                    [](Scene &s) { OldTool(s.failTool("/bin/mv", 1, 2)); }, Staged::Decompressed,
                    R"(^\S+:\d+ mv indexdb\.txz to /volume1/KestUpgradeIndexdb\.txz fail\.$)"},
        StagingCase{"UpdateDirectoryWithShellText", [](Scene &s) { OldTool(s); },
                    Staged::Decompressed, "", "/volume1/it's my upd@te;$(touch /owned)"},
        StagingCase{"FailingDecompressor",
                    [](Scene &s) { OldTool(s.failTool("/usr/bin/xz", 1).args({"-x"})); },
                    Staged::Failed, R"(^\S+:\d+ UPDTExecute\(/usr/bin/xz -cd .*\) fail\.$)"},
        StagingCase{
            "DecompressingChildKilled",
            [](Scene &s) { OldTool(s.standinScript("/usr/bin/xz", kKillStager).args({"-x"})); },
            Staged::Failed, ""}),
    [](const testing::TestParamInfo<StagingCase> &info) { return info.param.name; });

const std::string kV = "/volume1/";
const char *const kStagedNames[] = {"KestUpgrade.tar", "KestUpgrade.tar.gz", "KestUpgradePackages",
                                    "KestUpgradeIndexdb.txz", "KestUpgradeKesthdpackImg.txz"};

// The appliance and its update in updateDir, skipping the flash update; the target
// volume has no room to decompress the archive, so the staging moves it.
Scene MovingAppliance(const std::string &updateDir, bool withArchive) {
    Scene scene = Appliance();
    scene.volume("/volume1", 64, false, kRoom - 1).volume("/volume2", 64).updateDir(updateDir);
    if (withArchive) {
        WithUpdate(scene, kHda1);
    } else {
        WithUpdateButArchive(scene);
    }
    scene.updateFile("noflashupdate", "");
    return scene;
}

// A failed run of the staging: 26 in stage C.
void ExpectStagingFailed(const Result &result) {
    EXPECT_EQ(result.exitStatus(), 26) << result.describe();
    EXPECT_EQ(result.progress().value_or("").substr(0, 7), "C:-26: ");
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Fail to move/extract hda1 and packages!!$)"));
}

// A run that staged the archive as it is, with its checksum, and the companions.
void ExpectMovedAndStaged(const Result &result, const std::string &updateDir) {
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_TRUE(result.file(kV + "KestUpgrade.tar.gz") == kHda1);
    EXPECT_FALSE(result.exists(updateDir + "/hda1.tgz"));
    const std::optional<std::string> sums = result.file(kV + "checksum.kest");
    ASSERT_TRUE(sums.has_value()) << result.describe();
    EXPECT_EQ(CksumPart(*sums), CksumPart(appliance::ChecksumLine("KestUpgrade.tar.gz", kHda1)));
    EXPECT_EQ(result.file(kV + "KestUpgradePackages/base.spk"),
              std::optional<std::string>(kPackage));
}

struct ReturnCase {
    const char *name;
    const char *updateDir;
    friend void PrintTo(const ReturnCase &c, std::ostream *os) { *os << c.name; }
};

class MovedArchive : public testing::TestWithParam<ReturnCase> {};

// The moved archive is the update's only copy of it: a staging that fails after the move
// puts it back, and the same update run again stages it.
TEST_P(MovedArchive, GoesBackWhenItsChecksumFailsAndTheNextRunStagesIt) {
    const ReturnCase &c = GetParam();
    const std::string updateDir = c.updateDir;
    const Result failed = MovingAppliance(updateDir, true).failTool("/usr/bin/cksum").run();
    ASSERT_EQ(failed.setupError(), "");
    ExpectStagingFailed(failed);
    EXPECT_TRUE(failed.logged(R"(^\S+:\d+ Move hda1\.tgz to KestUpgrade\.tar\.gz$)"));
    EXPECT_TRUE(failed.file(updateDir + "/hda1.tgz") == kHda1) << failed.describe();
    for (const char *name : kStagedNames) {
        EXPECT_FALSE(failed.exists(kV + name)) << name;
    }
    EXPECT_FALSE(failed.exists(kV + "checksum.kest"));
    EXPECT_TRUE(failed.file(updateDir + "/packages/base.spk") == kPackage);

    Scene again = MovingAppliance(updateDir, false);
    const Result rerun = again.disksOf(failed).run();
    ASSERT_EQ(rerun.setupError(), "");
    ExpectMovedAndStaged(rerun, updateDir);
}

INSTANTIATE_TEST_SUITE_P(Staging, MovedArchive,
                         testing::Values(ReturnCase{"OnTheTargetVolume", kUpdateDir},
                                         ReturnCase{"OnAnotherVolume", "/volume2/upd@te"}),
                         [](const testing::TestParamInfo<ReturnCase> &info) {
                             return info.param.name;
                         });

// The checksum tool fails after the update's volume went read-only, as ext4 does after an
// I/O error: the moved archive cannot go back.
constexpr const char *kUpdateVolumeTurnsReadOnly = R"py(
import subprocess
def run(argv):
    subprocess.run(["/bin/mount", "-o", "remount,ro", "/volume2"], check=True)
    return 1
)py";

// An archive that cannot go back stays on the volume rather than being deleted, and the
// next run of the update, which finds it there, stages it.
TEST(Staging, MovedArchiveThatCannotGoBackStaysAndTheNextRunStagesIt) {
    const std::string updateDir = "/volume2/upd@te";
    const Result failed = MovingAppliance(updateDir, true)
                              .standinScript("/usr/bin/cksum", kUpdateVolumeTurnsReadOnly)
                              .run();
    ASSERT_EQ(failed.setupError(), "");
    ExpectStagingFailed(failed);
    EXPECT_TRUE(failed.logged(R"(^\S+:\d+ Failed to move /volume1/KestUpgrade\.tar\.gz back to )"
                              R"(/volume2/upd@te/hda1\.tgz \[Read-only file system\]$)"))
        << failed.describe();
    EXPECT_TRUE(failed.file(kV + "KestUpgrade.tar.gz") == kHda1);
    EXPECT_FALSE(failed.exists(updateDir + "/hda1.tgz"));

    Scene again = MovingAppliance(updateDir, false);
    const Result rerun = again.disksOf(failed).run();
    ASSERT_EQ(rerun.setupError(), "");
    EXPECT_TRUE(rerun.logged(R"(^\S+:\d+ hda1\.tgz is staged as KestUpgrade\.tar\.gz already$)"))
        << rerun.describe();
    ExpectMovedAndStaged(rerun, updateDir);
}

// An earlier run moved its archive to the volume; this run brings the archive again and
// fails to decompress it. The clean-up takes this run's partial archive and leaves the
// earlier one with its checksum.
TEST(Staging, FailedStagingLeavesTheArchiveAnEarlierRunMoved) {
    const std::string updateDir = kUpdateDir;
    const Result earlier = MovingAppliance(updateDir, true).run();
    ASSERT_EQ(earlier.setupError(), "");
    ExpectMovedAndStaged(earlier, updateDir);

    Scene again = MovingAppliance(updateDir, true);
    const Result failed = again.disksOf(earlier).failTool("/usr/bin/xz", 1).args({"-x"}).run();
    ASSERT_EQ(failed.setupError(), "");
    ExpectStagingFailed(failed);
    EXPECT_FALSE(failed.exists(kV + "KestUpgrade.tar"));
    EXPECT_TRUE(failed.file(kV + "KestUpgrade.tar.gz") == kHda1);
    EXPECT_EQ(failed.file(kV + "checksum.kest"), earlier.file(kV + "checksum.kest"));
    EXPECT_TRUE(failed.file(updateDir + "/hda1.tgz") == kHda1);
}

}  // namespace
