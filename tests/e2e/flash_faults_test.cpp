// Faults of the boot flash and of the tools around it, through the real program: the
// boot partition served by the fault layer (read errors, failed or lost writes), full
// or read-only partitions and volumes, missing or failing tools, and the program killed
// after each progress record. Each row checks the result code and stage, the boot
// partition's files, the backup directory, and that no mount, lock or loop device is
// left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flash_scene.h"
#include "scene.h"

namespace {

using appliance::FlashRequest;
using appliance::Result;
using appliance::Scene;
using flashscene::Images;

// Every stored write of the log, applied in order to the image as it was before the run,
// gives the image after the run: the log misses nothing and keeps the device's order.
TEST(FaultLayer, LogReplaysToTheImageAfterTheRun) {
    Scene scene = flashscene::Appliance();
    flashscene::WithUpdate(scene).flashFaults(2);
    const Result result = scene.args(flashscene::kVerifyingRun).run();
    ASSERT_EQ(result.setupError(), "");
    ASSERT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_TRUE(flashscene::BootImagesOf(result.flashFiles(2)) ==
                flashscene::BootFiles(Images::New));
    std::string image = result.flashImageBefore(2);
    ASSERT_FALSE(image.empty());
    size_t writes = 0, readsAfterWrites = 0;
    for (const FlashRequest &request : result.flashLog(2)) {
        if (request.kind == 'W') {
            ASSERT_TRUE(request.stored);
            ASSERT_EQ(request.data.size(), request.length);
            ASSERT_LE(request.offset + request.length, image.size());
            image.replace(request.offset, request.length, request.data);
            ++writes;
        } else if (request.kind == 'R' && writes > 0) {
            ++readsAfterWrites;
        }
    }
    EXPECT_GT(writes, 0u);
    // The verification on a fresh mount reads the installed images from the device.
    EXPECT_GT(readsAfterWrites, 0u);
    std::ifstream after(result.flashImagePath(2), std::ios::binary);
    const std::string afterBytes((std::istreambuf_iterator<char>(after)),
                                 std::istreambuf_iterator<char>());
    EXPECT_TRUE(image == afterBytes);
}

// Where the base update's install begins, from one run through the fault layer without
// faults: the write faults aim at it.
struct Recording {
    int firstImageWrite = 0;  // number of the install's first write
};

Recording RecordInstall(const std::vector<std::string> &args) {
    Recording rec;
    Scene scene = flashscene::Appliance();
    flashscene::WithUpdate(scene).flashFaults(2);
    const Result result = scene.args(args).run();
    // The install's first write follows the last flush before the first write of new image
    // data: the writes up to there (mounts and unmounts) are the same in every run, while
    // the order within the install's writeback may vary with the machine's load.
    int number = 0, flushedAt = 0;
    for (const FlashRequest &request : result.flashLog(2)) {
        if (request.kind == 'F' || request.kind == 'S') {
            flushedAt = number;
            continue;
        }
        if (request.kind != 'W') {
            continue;
        }
        ++number;
        bool carries = false;
        for (const auto &image : flashscene::BootImages()) {
            carries = carries || request.data.find(image.fresh.substr(0, 512)) != std::string::npos;
        }
        if (carries && rec.firstImageWrite == 0) {
            rec.firstImageWrite = flushedAt + 1;
        }
    }
    return rec;
}

// By the run's arguments: the group update writes the same image in fewer steps.
const Recording &Recorded(const std::vector<std::string> &args) {
    static std::map<std::vector<std::string>, Recording> recordings;
    const auto found = recordings.find(args);
    return found != recordings.end() ? found->second : recordings[args] = RecordInstall(args);
}

// After any failure: the lock is free, nothing is mounted, no loop device is left.
void ExpectNothingLeft(const Result &result) {
    for (const auto &sem : result.semaphores()) {
        EXPECT_EQ(sem.values, std::vector<int>{1}) << "semaphore " << sem.key;
    }
    EXPECT_EQ(result.installFlag(), "0");
    EXPECT_FALSE(result.mounted("/tmp/bootmnt"));
    EXPECT_EQ(result.loopDevicesLeft(), std::vector<std::string>{});
}

// What a row expects of the boot partition's files afterwards.
enum class Boot { Old, New, NoneNew };

// A row's fault, set on the scene of a run with these arguments.
using Fault = std::function<void(Scene &, const std::vector<std::string> &args)>;

struct FaultCase {
    const char *name;
    std::vector<std::string> args;
    Fault fault;
    int exitStatus;
    std::string lastRecord;
    int installs;  // "P" 60 records: images installed (and, but in a small update, verified)
    Boot boot;
    bool backupKept;
    friend void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }
};

class FaultMatrix : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, EndsWithItsCodeAndLeavesTheFlashAsPromised) {
    const FaultCase &c = GetParam();
    Scene scene = flashscene::Appliance();
    flashscene::WithUpdate(scene).args(c.args);
    c.fault(scene, c.args);
    const Result result = scene.traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), c.exitStatus) << result.describe();
    const std::vector<std::string> history = result.progressHistory();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back(), c.lastRecord);
    EXPECT_EQ(std::count(history.begin(), history.end(), "P:60:      "), c.installs)
        << testing::PrintToString(history);
    const auto files = result.flashFiles(2);
    for (const flashscene::Image &image : flashscene::BootImages()) {
        const std::string state = flashscene::Classify(image, files);
        if (c.boot == Boot::Old) {
            EXPECT_EQ(state, "old") << image.name;
        } else if (c.boot == Boot::New) {
            EXPECT_EQ(state, "new") << image.name;
        } else {
            EXPECT_NE(state, "new") << image.name;
        }
    }
    EXPECT_EQ(result.exists("/volume1/kestb@ckup"), c.backupKept);
    if (c.exitStatus != 0) {
        for (const char *staged : {"KestUpgrade.tar", "KestUpgradePackages"}) {
            EXPECT_FALSE(result.exists(std::string("/volume1/") + staged)) << staged;
        }
    }
    ExpectNothingLeft(result);
}

std::string Record(char stage, int value) {
    return std::string(1, stage) + ":" + std::to_string(value) + ":      ";
}

const std::vector<std::string> kComplete = flashscene::kVerifyingRun;
const std::vector<std::string> kGroup = {"-g"};
const std::vector<std::string> kSmall = {"-r", "/volume1"};

// Reads of the new kernel, wherever it lands on the device, fail: the first `bursts`
// verifications (0: every one).
Fault KernelReadsFail(int bursts) {
    return [bursts](Scene &scene, const std::vector<std::string> &) {
        scene.failFlashReadsOf(2, flashscene::BootImages()[0].fresh, bursts);
    };
}

// Writes fail from the install's first write on.
Fault WritesFail(int error) {
    return [error](Scene &scene, const std::vector<std::string> &args) {
        const int first = Recorded(args).firstImageWrite;
        ASSERT_GT(first, 0);
        scene.failFlashWrites(2, error, first);
    };
}

Fault Plain(std::function<void(Scene &)> fault) {
    return [fault](Scene &scene, const std::vector<std::string> &) { fault(scene); };
}

// A system archive that decompresses to far more than its declared size, and than the
// volume holds with root's reserve.
const std::string &OversizedArchive() {
    static const std::string archive = [] {
        // No zeros: xz would leave holes in the file instead of writing them.
        const std::string block = flashscene::Bytes("system archive", 64 * 1024);
        std::string tar;
        while (tar.size() < 32u << 20) {
            tar += block;
        }
        return update_scene::Xz(tar);
    }();
    return archive;
}

INSTANTIATE_TEST_SUITE_P(
    FlashFaults, FaultMatrix,
    testing::Values(
        // Verification retries: two failed verifications cost two more installs.
        FaultCase{"KernelUnreadableTwice", kComplete, KernelReadsFail(2), 0, Record('R', 0), 3,
                  Boot::New, false},
        // Five failed verifications roll the old images back.
        FaultCase{"KernelUnreadable", kComplete, KernelReadsFail(0), 21, Record('P', -21), 5,
                  Boot::Old, false},
        // A group update stops at its first failed verification and restores nothing.
        FaultCase{"KernelUnreadableInAGroup", kGroup, KernelReadsFail(0), 21, Record('P', -21), 1,
                  Boot::New, false},
        // The write-back fails under the unmount; the fresh mount for the verification then
        // fails too, which ends the run without a restore: nothing new reached the device.
        FaultCase{"WriteErrors", kComplete, WritesFail(EIO), 21, Record('P', -21), 1, Boot::Old,
                  true},
        FaultCase{"WriteErrorsInAGroup", kGroup, WritesFail(EIO), 21, Record('P', -21), 1,
                  Boot::NoneNew, false},
        FaultCase{"NoSpaceOnTheDeviceInAGroup", kGroup, WritesFail(ENOSPC), 21, Record('P', -21), 1,
                  Boot::NoneNew, false},
        // A small update is not verified: errors of the device under the page cache go unseen.
        FaultCase{"WriteErrorsInASmallUpdate", kSmall, WritesFail(EIO), 0, Record('R', 0), 1,
                  Boot::NoneNew, false},
        FaultCase{"ReadOnlyBootPartition", kComplete, Plain([](Scene &s) { s.readOnlyFlash(2); }),
                  21, Record('A', -21), 0, Boot::Old, false},
        FaultCase{"FullBootPartition", kSmall, Plain([](Scene &s) {
                      s.flash(2, appliance::Fs::Ext2, 512)
                          .flashFile(2, "filler", flashscene::Bytes("filler", 300 * 1024));
                  }),
                  16, Record('P', -16), 0, Boot::Old, true},
        FaultCase{"FullVolumeDuringTheBackup", kSmall,
                  Plain([](Scene &s) { s.volume("/volume1", 64, false, 8); }), 15, Record('P', -15),
                  0, Boot::Old, true},
        FaultCase{
            "FullVolumeDuringTheStaging", kComplete, Plain([](Scene &s) {
                // Room for the declared size and the margin the staging asks for.
                s.volume("/volume1", 64, false, 13500).updateFile("hda1.tgz", OversizedArchive());
            }),
            26, Record('C', -26), 1, Boot::Old, false},
        FaultCase{"MissingCp", kSmall, Plain([](Scene &s) { s.removed("/bin/cp"); }), 15,
                  Record('P', -15), 0, Boot::Old, true},
        FaultCase{"FailingCp", kSmall, Plain([](Scene &s) { s.failTool("/bin/cp"); }), 15,
                  Record('P', -15), 0, Boot::Old, true},
        FaultCase{"MissingSync", kSmall, Plain([](Scene &s) { s.removed("/bin/sync"); }), 16,
                  Record('P', -16), 0, Boot::Old, true},
        FaultCase{"FailingSync", kSmall, Plain([](Scene &s) { s.failTool("/bin/sync"); }), 16,
                  Record('P', -16), 0, Boot::Old, true},
        FaultCase{"MissingXz", kComplete, Plain([](Scene &s) { s.removed("/usr/bin/xz"); }), 26,
                  Record('C', -26), 1, Boot::Old, false},
        FaultCase{"FailingXz", kComplete, Plain([](Scene &s) { s.failTool("/usr/bin/xz", 1); }), 26,
                  Record('C', -26), 1, Boot::Old, false}),
    [](const testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

class KilledAfterRecord : public testing::TestWithParam<int> {};

// Killed right after its nth progress record, the program holds nothing: the kernel undoes
// its semaphore operations. After a reboot, the next run of the same update on the disks
// as the kill left them installs and verifies the new images.
TEST_P(KilledAfterRecord, FreesTheLockAndTheNextRunInstallsTheNewImages) {
    const int record = GetParam();
    Scene scene = flashscene::Appliance();
    flashscene::WithUpdate(scene).args(kComplete).killAfterRecord(record);
    const Result killed = scene.run();
    ASSERT_EQ(killed.setupError(), "");
    EXPECT_EQ(killed.signal(), SIGKILL) << killed.describe();
    EXPECT_EQ(killed.progressHistory().size(), static_cast<size_t>(record));
    for (const auto &sem : killed.semaphores()) {
        EXPECT_EQ(sem.values, std::vector<int>{1}) << "semaphore " << sem.key;
    }
    // What the kernel's count would hold: the flag is left raised when the kill came with
    // the lock held.
    RecordProperty("installFlag", killed.installFlag());
    RecordProperty("lastRecord",
                   killed.progressHistory().empty() ? "" : killed.progressHistory().back());
    std::printf("killed after record %d (%s): install flag %s, boot mounted %d\n", record,
                killed.progressHistory().empty() ? "" : killed.progressHistory().back().c_str(),
                killed.installFlag().c_str(), killed.mounted("/tmp/bootmnt") ? 1 : 0);

    Scene again = flashscene::Appliance();
    flashscene::WithUpdate(again).args(kComplete).disksOf(killed);
    const Result rerun = again.run();
    ASSERT_EQ(rerun.setupError(), "");
    EXPECT_EQ(rerun.exitStatus(), 0) << rerun.describe();
    EXPECT_TRUE(flashscene::BootImagesOf(rerun.flashFiles(2)) ==
                flashscene::BootFiles(Images::New));
    EXPECT_TRUE(rerun.file("/volume1/KestUpgrade.tar") == update_scene::kSystemTar);
    ExpectNothingLeft(rerun);
}

// A complete run writes 15 records: A 10, P 0 to 100, C 0 (the copy stage, then the
// decompression), C 70 and 100, R 0 twice.
INSTANTIATE_TEST_SUITE_P(FlashFaults, KilledAfterRecord, testing::Range(1, 16));

}  // namespace
