// The recover patch in the appliance: the update's boot files copied onto the system
// partition with a checksum file of exactly their lines, and what a failure of the
// backup means on single- and dual-head models. The updates here are small updates
// that ask for the backup (-r -i) and skip the flash update, so the backup is the
// only step that writes to the disks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "scene.h"
#include "scene_constants.h"
#include "test_files.h"

namespace {

using appliance::Result;
using appliance::Scene;
using scenes::kModel;
using scenes::kUpdateDir;

constexpr const char *kPatch = "/tmpRoot/.kest/patch";
const std::string kKernel(40000, 'k');
const std::string kRamdisk(70000, 'r');
const std::string kFirmware = "firmware 2";

// A RAID appliance with an installed system on /dev/md0 and an update of boot files,
// a system archive, packages and the storage firmware tool, all in its checksum file.
Scene Appliance(const std::string &updateDir = kUpdateDir) {
    return Scene()
        .defaultsConf("unique", kModel)
        .defaultsConf("supportraid", "yes")
        .installedSystem(25556)
        .systemOnMd0(32768)
        .systemFile("etc.defaults/VERSION", appliance::VersionText(25556))
        .systemFile(".kest/patch/zImage.old", "an earlier patch")
        .updateDir(updateDir)
        .updateVersion("unique", kModel)
        .updateFile("noflashupdate", "")
        .updateFile("zImage", kKernel)
        .updateFile("rd.gz", kRamdisk)
        .updateFile("hda1.tgz", "system archive")
        .updateFile("indexdb.txz", "index")
        .updateFile("packages/base.spk", "package")
        .updateFile("sas_fw_upgrade_tool/fw.bin", kFirmware)
        .updateChecksums()
        .args({"-r", "/volume1", "-i"})
        .traceProgress();
}

// The text's lines, sorted: the two checksum files need not list their files in one order.
std::vector<std::string> SortedLines(const std::string &text) {
    std::vector<std::string> lines = testing_support::Lines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The update's checksum lines of the files that belong to the patch.
std::vector<std::string> PatchLines(const std::string &updateSums) {
    std::vector<std::string> lines;
    for (const std::string &line : SortedLines(updateSums)) {
        if (line.find(" hda1.tgz ") == std::string::npos &&
            line.find(" indexdb.txz ") == std::string::npos &&
            line.find(" packages/") == std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool TriedToMountTheSystem(const Result &result) {
    const auto attempts = result.mountAttempts();
    return std::any_of(attempts.begin(), attempts.end(),
                       [](const appliance::MountAttempt &a) { return a.target == "/tmpRoot"; });
}

void ExpectSucceeded(const Result &result) {
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(result.progress(), std::optional<std::string>("R:0:        "));
    EXPECT_FALSE(result.mounted("/tmpRoot"));
}

void ExpectPatchWritten(const Result &result, const std::string &updateDir) {
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ successfully backup image for System Migration in )"
                              R"(path \(/tmpRoot/\.kest/patch\)\.$)"))
        << result.describe();
    const std::string patch = kPatch;
    EXPECT_EQ(result.file(patch + "/zImage"), std::optional<std::string>(kKernel));
    EXPECT_EQ(result.file(patch + "/rd.gz"), std::optional<std::string>(kRamdisk));
    EXPECT_EQ(result.file(patch + "/sas_fw_upgrade_tool/fw.bin"),
              std::optional<std::string>(kFirmware));
    EXPECT_EQ(result.file(patch + "/VERSION"), result.file(updateDir + "/VERSION"));
    EXPECT_TRUE(result.file(patch + "/updater") == result.file(updateDir + "/updater"))
        << "the program's copy differs";
    for (const char *absent : {"hda1.tgz", "indexdb.txz", "packages", "zImage.old"}) {
        EXPECT_FALSE(result.exists(patch + "/" + absent)) << absent;
    }
    const auto updateSums = result.file(updateDir + "/checksum.kest");
    const auto patchSums = result.file(patch + "/checksum.kest");
    ASSERT_TRUE(updateSums.has_value() && patchSums.has_value()) << result.describe();
    EXPECT_EQ(SortedLines(*patchSums), PatchLines(*updateSums));
}

TEST(RecoverPatch, HoldsTheBootFilesAndExactlyTheirChecksumLines) {
    const Result result = Appliance().run();
    ExpectSucceeded(result);
    ExpectPatchWritten(result, kUpdateDir);
}

// Names go to grep and cp as arguments, never through a shell's parsing.
TEST(RecoverPatch, NamesWithBlanksAndShellTextAreCopiedAndRunNothing) {
    const std::string dir = "/volume1/my upd@te";
    const Result result = Appliance(dir)
                              .updateFile("boot file", "blank")
                              .updateFile("$(touch ran)", "substitution")
                              .updateFile("-v", "an option?")
                              .run();
    ExpectSucceeded(result);
    ExpectPatchWritten(result, dir);
    EXPECT_EQ(result.file(std::string(kPatch) + "/boot file"), std::optional<std::string>("blank"));
    EXPECT_EQ(result.file(std::string(kPatch) + "/$(touch ran)"),
              std::optional<std::string>("substitution"));
    EXPECT_EQ(result.file(std::string(kPatch) + "/-v"), std::optional<std::string>("an option?"));
    EXPECT_FALSE(result.exists("/ran"));
    EXPECT_FALSE(result.exists(dir + "/ran"));
    EXPECT_FALSE(result.exists("/tmp/ran"));
}

struct FailureCase {
    const char *name;
    std::function<void(Scene &)> fault;
    const char *line;  // the failure's own log line (a regular expression)
    bool mounts;       // the system partition was mounted before the failure
    friend void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }
};

class RecoverPatchFailure
    : public testing::TestWithParam<std::tuple<FailureCase, bool /* dual head */>> {};

// A failed backup never reads as a good patch. Single-head models go on without it;
// a dual-head model ends in stage C with 61, rolls back and clears the image backup.
TEST_P(RecoverPatchFailure, StopsOnlyADualHeadModel) {
    const auto &[c, dualHead] = GetParam();
    Scene scene = Appliance().file("/volume1/kestb@ckup/zImage", "older kernel");
    if (dualHead) {
        scene.defaultsConf("support_dual_head", "yes");
    }
    c.fault(scene);
    const Result result = scene.run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_TRUE(result.logged(c.line)) << result.describe();
    EXPECT_FALSE(result.logged("successfully backup image"));
    EXPECT_EQ(TriedToMountTheSystem(result), c.mounts);
    EXPECT_FALSE(result.mounted("/tmpRoot"));
    EXPECT_FALSE(result.exists("/volume1/kestb@ckup"));
    if (!dualHead) {
        EXPECT_EQ(result.exitStatus(), 0) << result.describe();
        EXPECT_FALSE(result.logged(R"(^\S+:\d+ Failed to backup image$)"));
        return;
    }
    EXPECT_EQ(result.exitStatus(), 61) << result.describe();
    EXPECT_EQ(result.progressHistory(), (std::vector<std::string>{"C:0:      ", "C:-61:      "}));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Failed to backup image$)"));
    EXPECT_EQ(result.updateLogMessages().back(), "Failed to accomplish the update! (errno = 61)");
}

// The update's own entries: zImage, rd.gz, VERSION, noflashupdate, updater and
// sas_fw_upgrade_tool.
constexpr int kUpdateEntries = 6;

INSTANTIATE_TEST_SUITE_P(
    RecoverPatch, RecoverPatchFailure,
    testing::Combine(
        testing::Values(
            FailureCase{"ThirtyThreeEntries",
                        [](Scene &s) { scenes::OneEntryMoreThanThePatchLists(s, kUpdateEntries); },
                        R"(^\S+:\d+ not enough space for rgszPathInfo\[\]\[\]$)", false},
            FailureCase{
                "FileWithoutChecksumLine",
                [](Scene &s) { s.updateChecksums({"unlisted"}).updateFile("unlisted", "x"); },
                R"(^\S+:\d+ failed to get checksum, file\(unlisted\), Error\[1\]$)", true},
            FailureCase{"EntryCopyFails", [](Scene &s) { s.failTool("/bin/cp", 1, 2); },
                        R"(^\S+:\d+ fail to backup image files\. file\(\S+\), to path\()"
                        R"(/tmpRoot/\.kest/patch\)$)",
                        true},
            FailureCase{"ChecksumCopyFails", [](Scene &s) { s.failTool("/bin/cp", 1, 7); },
                        R"(^\S+:\d+ failed to update recover patch checksum$)", true},
            FailureCase{"NoSystemPartition", [](Scene &s) { s.failTool("/bin/mount", 32); },
                        R"(^\S+:\d+ fail to mount root partition at /tmpRoot$)", false}),
        testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "DualHead" : "SingleHead");
    });

// A USB station keeps no recover patch: the system partition is not even mounted.
TEST(RecoverPatch, UsbStationMakesNoBackup) {
    const Result result = Appliance().defaultsConf("usbstation", "yes").run();
    ExpectSucceeded(result);
    EXPECT_FALSE(TriedToMountTheSystem(result)) << result.describe();
    EXPECT_FALSE(result.exists(std::string(kPatch) + "/zImage"));
    EXPECT_EQ(result.file(std::string(kPatch) + "/zImage.old"),
              std::optional<std::string>("an earlier patch"));
}

}  // namespace
