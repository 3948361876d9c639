// The staging of the update archive in the appliance: decompressed or moved by the
// free space of the target volume (or -x), its checksum file, the companions, and
// what a failed decompression leaves. The updates skip the flash update, so the
// staging is the last step that writes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update_scene.h"

namespace {

using appliance::Result;
using appliance::Scene;
using namespace update_scene;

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
    std::string updateDir = "/volume1/upd@te";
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

}  // namespace
