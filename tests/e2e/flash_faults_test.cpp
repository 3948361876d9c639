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
    EXPECT_EQ(result.flashFiles(2), flashscene::BootFiles(Images::New));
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

}  // namespace

namespace {

// Where the base update puts things on the boot partition, from one run through the
// fault layer without faults: the rows aim their faults with it.
struct Recording {
    unsigned long long kernelBegin = 0, kernelEnd = 0;  // bytes of the new kernel on the device
    int firstImageWrite = 0;                            // number of the install's first write
};

const Recording &Recorded() {
    static const Recording recording = [] {
        Recording rec;
        Scene scene = flashscene::Appliance();
        flashscene::WithUpdate(scene).flashFaults(2);
        const Result result = scene.args(flashscene::kVerifyingRun).run();
        std::ifstream after(result.flashImagePath(2), std::ios::binary);
        const std::string image((std::istreambuf_iterator<char>(after)),
                                std::istreambuf_iterator<char>());
        const std::string &kernel = flashscene::BootImages()[0].fresh;
        // Blocks of 1 KiB: wherever the file system put each, the range covers them all.
        rec.kernelBegin = image.size();
        for (size_t at = 0; at + 1024 <= kernel.size(); at += 1024) {
            const size_t found = image.find(kernel.substr(at, 1024));
            if (found != std::string::npos) {
                rec.kernelBegin = std::min<unsigned long long>(rec.kernelBegin, found);
                rec.kernelEnd = std::max<unsigned long long>(rec.kernelEnd, found + 1024);
            }
        }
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
                carries =
                    carries || request.data.find(image.fresh.substr(0, 512)) != std::string::npos;
            }
            if (carries && rec.firstImageWrite == 0) {
                rec.firstImageWrite = flushedAt + 1;
            }
        }
        return rec;
    }();
    return recording;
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

constexpr const char *kSmallRun = "-r";  // backs up, installs and restores; never verifies

// What a row expects of the boot partition's files afterwards.
enum class Boot { Old, New, NoneNew };

struct FaultCase {
    const char *name;
    std::vector<std::string> args;
    std::function<void(Scene &)> fault;
    int exitStatus;
    std::string lastRecord;
    Boot boot;
    bool backupKept;
    friend void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }
};

class FaultMatrix : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, EndsWithItsCodeAndLeavesTheFlashAsPromised) {
    const FaultCase &c = GetParam();
    ASSERT_LT(Recorded().kernelBegin, Recorded().kernelEnd);
    ASSERT_GT(Recorded().firstImageWrite, 0);
    Scene scene = flashscene::Appliance();
    flashscene::WithUpdate(scene).args(c.args);
    c.fault(scene);
    const Result result = scene.traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), c.exitStatus) << result.describe();
    ASSERT_FALSE(result.progressHistory().empty());
    EXPECT_EQ(result.progressHistory().back(), c.lastRecord);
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
    ExpectNothingLeft(result);
}

std::string Record(char stage, int value) {
    return std::string(1, stage) + ":" + std::to_string(value) + ":      ";
}

const std::vector<std::string> kGroup = {"-g"};
const std::vector<std::string> kSmall = {"-r", "/volume1"};

// The new kernel's bytes on the device and the first write of the install's data.
void KernelReadsFail(Scene &scene) {
    const Recording &rec = Recorded();
    scene.failFlashReads(2, rec.kernelBegin, rec.kernelEnd - rec.kernelBegin);
}

INSTANTIATE_TEST_SUITE_P(
    FlashFaults, FaultMatrix,
    testing::Values(
        // A group update stops at its first failed verification and restores nothing.
        FaultCase{"KernelUnreadableInAGroup", kGroup, KernelReadsFail, 21, Record('P', -21),
                  Boot::New, false},
        FaultCase{"WriteErrorsInAGroup", kGroup,
                  [](Scene &s) { s.failFlashWrites(2, EIO, Recorded().firstImageWrite); }, 21,
                  Record('P', -21), Boot::NoneNew, false},
        FaultCase{"NoSpaceOnTheDeviceInAGroup", kGroup,
                  [](Scene &s) { s.failFlashWrites(2, ENOSPC, Recorded().firstImageWrite); }, 21,
                  Record('P', -21), Boot::NoneNew, false},
        // A small update is not verified: errors of the device under the page cache go unseen.
        FaultCase{"WriteErrorsInASmallUpdate", kSmall,
                  [](Scene &s) { s.failFlashWrites(2, EIO, Recorded().firstImageWrite); }, 0,
                  Record('R', 0), Boot::NoneNew, false},
        FaultCase{"FullBootPartition", kSmall,
                  [](Scene &s) {
                      s.flash(2, appliance::Fs::Ext2, 512)
                          .flashFile(2, "filler", flashscene::Bytes("filler", 300 * 1024));
                  },
                  16, Record('P', -16), Boot::Old, true},
        FaultCase{"FullVolumeDuringTheBackup", kSmall,
                  [](Scene &s) { s.volume("/volume1", 64, false, 8); }, 15, Record('P', -15),
                  Boot::Old, true},
        FaultCase{"MissingCp", kSmall, [](Scene &s) { s.removed("/bin/cp"); }, 15, Record('P', -15),
                  Boot::Old, true},
        FaultCase{"FailingCp", kSmall, [](Scene &s) { s.failTool("/bin/cp"); }, 15,
                  Record('P', -15), Boot::Old, true},
        FaultCase{"MissingSync", kSmall, [](Scene &s) { s.removed("/bin/sync"); }, 16,
                  Record('P', -16), Boot::Old, true},
        FaultCase{"FailingSync", kSmall, [](Scene &s) { s.failTool("/bin/sync"); }, 16,
                  Record('P', -16), Boot::Old, true}),
    [](const testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

class KilledAfterRecord : public testing::TestWithParam<int> {};

// Killed right after its nth progress record, the program holds nothing: the kernel undoes
// its semaphore operations. The next run of the same update, on the boot partition as the
// kill left it, installs and verifies the new images.
TEST_P(KilledAfterRecord, FreesTheLockAndTheNextRunInstallsTheNewImages) {
    const int record = GetParam();
    Scene scene = flashscene::Appliance();
    flashscene::WithUpdate(scene).args(kGroup).killAfterRecord(record);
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
    flashscene::WithUpdate(again).args(kGroup).flashImage(2, killed.flashImagePath(2));
    const Result rerun = again.run();
    ASSERT_EQ(rerun.setupError(), "");
    EXPECT_EQ(rerun.exitStatus(), 0) << rerun.describe();
    EXPECT_EQ(rerun.flashFiles(2), flashscene::BootFiles(Images::New));
    ExpectNothingLeft(rerun);
}

// A group run writes 13 records: A 10, P 0 to 100, C 0 and 100, R 0 twice.
INSTANTIATE_TEST_SUITE_P(FlashFaults, KilledAfterRecord, testing::Range(1, 14));

}  // namespace
