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
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flash_scene.h"
#include "scene.h"
#include "scene_constants.h"
#include "test_files.h"

namespace {

using appliance::FlashRequest;
using appliance::Result;
using appliance::Scene;
using flashscene::Images;

// A row's fault, set on the scene of a run with these arguments.
using Fault = std::function<void(Scene &, const std::vector<std::string> &args)>;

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
    EXPECT_TRUE(image == testing_support::ReadFile(result.flashImagePath(2)));
}

// Where a run's writes of some images begin, from one run of the same scene through the
// fault layer without faults: the write faults aim at it. The install's first write is
// the first to carry new image data; a restore's, the first to carry old image data.
struct Recording {
    int firstWrite = 0;  // number of the first write of the images
};

Recording RecordFirstWriteOf(const std::vector<std::string> &args, const Fault &setup,
                             Images which) {
    Recording rec;
    Scene scene = flashscene::Appliance();
    flashscene::WithUpdate(scene).flashFaults(2);
    setup(scene, args);
    const Result result = scene.args(args).run();
    // The first write of the images follows the last flush before the first write of their
    // data: the writes up to there (mounts and unmounts) are the same in every run, while
    // the order within the writeback may vary with the machine's load.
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
            const std::string &data = which == Images::New ? image.fresh : image.old;
            carries = carries || request.data.find(data.substr(0, 512)) != std::string::npos;
        }
        if (carries && rec.firstWrite == 0) {
            rec.firstWrite = flushedAt + 1;
        }
    }
    return rec;
}

Fault NoFault() {
    return [](Scene &, const std::vector<std::string> &) {};
}

// The install's first write, by the run's arguments: the group update writes the same
// image in fewer steps.
const Recording &Recorded(const std::vector<std::string> &args) {
    static std::map<std::vector<std::string>, Recording> recordings;
    const auto found = recordings.find(args);
    return found != recordings.end()
               ? found->second
               : recordings[args] = RecordFirstWriteOf(args, NoFault(), Images::New);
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

// What a row expects of the backup directory afterwards.
enum class Backup {
    Removed,
    Old,    // kept, with every boot image as it was before the run
    Whole,  // kept, every copy in it whole: an image that could not be copied is absent
    Kept,   // kept, whatever it holds
};

struct FaultCase {
    const char *name;
    std::vector<std::string> args;
    Fault fault;
    int exitStatus;
    std::string lastRecord;
    int installs;  // "P" 60 records: images installed (and, but in a small update, verified)
    Boot boot;
    Backup backup;
    std::map<std::string, Boot> bootExceptions = {};  // images that end otherwise than boot
    friend void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }
};

class FaultMatrix : public testing::TestWithParam<FaultCase> {};

void ExpectBootFiles(const FaultCase &c, const Result &result) {
    const auto files = result.flashFiles(2);
    for (const flashscene::Image &image : flashscene::BootImages()) {
        const auto exception = c.bootExceptions.find(image.name);
        const Boot boot = exception != c.bootExceptions.end() ? exception->second : c.boot;
        const std::string state = flashscene::Classify(image, files);
        if (boot == Boot::Old) {
            EXPECT_EQ(state, "old") << image.name;
        } else if (boot == Boot::New) {
            EXPECT_EQ(state, "new") << image.name;
        } else {
            EXPECT_NE(state, "new") << image.name;
        }
    }
    // No temporary copy of an image stays beside it.
    for (const auto &[name, content] : files) {
        for (const flashscene::Image &image : flashscene::BootImages()) {
            EXPECT_FALSE(name.starts_with(image.name + ".")) << name;
        }
        EXPECT_FALSE(name.starts_with("checksum.kest.")) << name;
    }
}

void ExpectBackup(Backup backup, const Result &result) {
    EXPECT_EQ(result.exists("/volume1/kestb@ckup"), backup != Backup::Removed);
    if (backup == Backup::Removed || backup == Backup::Kept) {
        return;
    }
    for (const flashscene::Image &image : flashscene::BootImages()) {
        const auto copy = result.file("/volume1/kestb@ckup/" + image.name);
        if (backup == Backup::Old) {
            EXPECT_TRUE(copy == image.old) << image.name;
        } else {
            EXPECT_TRUE(!copy || *copy == image.old) << image.name << " is a partial copy";
        }
    }
}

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
    ExpectBootFiles(c, result);
    ExpectBackup(c.backup, result);
    // A restore that failed leaves the only copy of the old images where the log says.
    if (result.logged(R"(^\S+:\d+ Restore \[.*\] fail)")) {
        EXPECT_TRUE(c.backup != Backup::Removed);
        EXPECT_TRUE(result.logged(R"(old boot images are kept in /volume1/kestb@ckup$)"))
            << result.describe();
    }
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

// Reads of the old or the new kernel, wherever it lies on the device, fail: the first
// `bursts` times it is read (0: every time).
Fault KernelReadsFail(Images which, int bursts) {
    return [which, bursts](Scene &scene, const std::vector<std::string> &) {
        const flashscene::Image &kernel = flashscene::BootImages()[0];
        scene.failFlashReadsOf(2, which == Images::New ? kernel.fresh : kernel.old, bursts);
    };
}

Fault KernelReadsFail(int bursts) {
    return KernelReadsFail(Images::New, bursts);
}

// Writes fail from the install's first write on.
Fault WritesFail(int error) {
    return [error](Scene &scene, const std::vector<std::string> &args) {
        const int first = Recorded(args).firstWrite;
        ASSERT_GT(first, 0);
        scene.failFlashWrites(2, error, first);
    };
}

// Writes are acknowledged and lost from the install's first write on, as when the power
// goes with the device's cache unwritten.
Fault WritesLost() {
    return [](Scene &scene, const std::vector<std::string> &args) {
        const int first = Recorded(args).firstWrite;
        ASSERT_GT(first, 0);
        scene.cutFlashWrites(2, first);
    };
}

Fault Plain(std::function<void(Scene &)> fault) {
    return [fault](Scene &scene, const std::vector<std::string> &) { fault(scene); };
}

// Both faults on the same scene.
Fault With(Fault first, Fault second) {
    return [first, second](Scene &scene, const std::vector<std::string> &args) {
        first(scene, args);
        second(scene, args);
    };
}

// A failure after the flash update: the decompressor fails while staging.
Fault LateFailure() {
    return Plain([](Scene &s) { s.failTool("/usr/bin/xz", 1); });
}

// Writes fail from the restore's first write on, in a run that fails late.
Fault RestoreWritesFail() {
    return [](Scene &scene, const std::vector<std::string> &args) {
        static const Recording rec = RecordFirstWriteOf(args, LateFailure(), Images::Old);
        ASSERT_GT(rec.firstWrite, 0);
        LateFailure()(scene, args);
        scene.failFlashWrites(2, EIO, rec.firstWrite);
    };
}

// The backup directory that an interrupted run of the same update left, with a damaged
// kernel when `damaged`.
Fault InterruptedRunsBackup(bool damaged) {
    return Plain(
        [damaged](Scene &s) { flashscene::WithEarlierBackup(s, damaged ? "zImage" : ""); });
}

// The decompressor first turns the backup of the ramdisk into a directory, so that the
// restore of the rollback cannot copy it back, then fails.
constexpr const char *kRamdiskBackupSpoiler = R"py(
import os, shutil
def run(argv):
    backup = "/volume1/kestb@ckup/rd.gz"
    os.unlink(backup)
    os.mkdir(backup)
    return 1
)py";

// A system archive that decompresses to far more than its declared size, and than the
// volume holds with root's reserve.
const std::string &OversizedArchive() {
    static const std::string archive = [] {
        // No zeros: xz would leave holes in the file instead of writing them.
        const std::string block = scenes::UniqueBytes("system archive", 64 * 1024);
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
                  Boot::New, Backup::Removed},
        // Five failed verifications roll the old images back.
        FaultCase{"KernelUnreadable", kComplete, KernelReadsFail(0), 21, Record('P', -21), 5,
                  Boot::Old, Backup::Removed},
        // A group update stops at its first failed verification and restores nothing.
        FaultCase{"KernelUnreadableInAGroup", kGroup, KernelReadsFail(0), 21, Record('P', -21), 1,
                  Boot::New, Backup::Removed},
        // The install's flushes fail: the install fails, and the restore with it, which
        // keeps the backup; nothing new reached the device.
        FaultCase{"WriteErrors", kComplete, WritesFail(EIO), 16, Record('P', -16), 0, Boot::Old,
                  Backup::Old},
        FaultCase{"WriteErrorsInAGroup", kGroup, WritesFail(EIO), 16, Record('P', -16), 0,
                  Boot::NoneNew, Backup::Removed},
        FaultCase{"NoSpaceOnTheDeviceInAGroup", kGroup, WritesFail(ENOSPC), 16, Record('P', -16), 0,
                  Boot::NoneNew, Backup::Removed},
        // A small update is not verified, but its flushes are checked.
        FaultCase{"WriteErrorsInASmallUpdate", kSmall, WritesFail(EIO), 16, Record('P', -16), 0,
                  Boot::Old, Backup::Old},
        // Writes that the device acknowledges and loses: every verification reads the old
        // images from the device, which are not what the install wrote; the rollback's writes
        // are lost too, and the device keeps the old images.
        FaultCase{"LostWrites", kComplete, WritesLost(), 21, Record('P', -21), 5, Boot::Old,
                  Backup::Removed},
        // The rollback cannot write the old images back: the flash keeps the new ones, and
        // the backup directory stays, the only copy of the old system.
        FaultCase{"RestoreWriteErrors", kComplete, RestoreWritesFail(), 26, Record('C', -26), 1,
                  Boot::New, Backup::Old},
        // The restore goes on past an image it cannot copy back.
        FaultCase{"OneImageCannotBeRestored",
                  kComplete,
                  Plain([](Scene &s) { s.standinScript("/usr/bin/xz", kRamdiskBackupSpoiler); }),
                  26,
                  Record('C', -26),
                  1,
                  Boot::Old,
                  Backup::Kept,
                  {{"rd.gz", Boot::New}}},
        // A failed factory partition update after the verification rolls back.
        FaultCase{"FactoryUpdateFails", kComplete, Plain([](Scene &s) {
                      // A newer GRUB configuration that the update's checksum file does not
                      // vouch for.
                      s.updateFile("GRUB_VER", "GRUB_VERSION=4\n").updateChecksums({"grub.conf"});
                  }),
                  21, Record('P', -21), 1, Boot::Old, Backup::Removed},
        // Without the kernel's checksum line nothing could verify it: nothing is installed.
        FaultCase{"NoChecksumLineForTheKernel", kComplete,
                  Plain([](Scene &s) { s.updateChecksums({"zImage"}); }), 16, Record('P', -16), 0,
                  Boot::Old, Backup::Old},
        // The current kernel cannot be read, but an interrupted run's backup holds it as the
        // boot partition's checksum file describes it: the update goes on, and a rollback puts
        // that copy back.
        FaultCase{"OldKernelUnreadableWithAnEarlierBackup", kComplete,
                  With(KernelReadsFail(Images::Old, 0), InterruptedRunsBackup(false)), 0,
                  Record('R', 0), 1, Boot::New, Backup::Removed},
        FaultCase{"OldKernelUnreadableWithAnEarlierBackupAndALateFailure", kComplete,
                  With(With(KernelReadsFail(Images::Old, 0), InterruptedRunsBackup(false)),
                       LateFailure()),
                  26, Record('C', -26), 1, Boot::Old, Backup::Removed},
        // A copy that does not match is never trusted.
        FaultCase{"OldKernelUnreadableWithADamagedBackup", kComplete,
                  With(KernelReadsFail(Images::Old, 0), InterruptedRunsBackup(true)), 15,
                  Record('P', -15), 0, Boot::Old, Backup::Kept},
        FaultCase{"ReadOnlyBootPartition", kComplete, Plain([](Scene &s) { s.readOnlyFlash(2); }),
                  21, Record('A', -21), 0, Boot::Old, Backup::Removed},
        FaultCase{"FullBootPartition", kSmall, Plain([](Scene &s) {
                      s.flash(2, appliance::Fs::Ext2, 512)
                          .flashFile(2, "filler", scenes::UniqueBytes("filler", 300 * 1024));
                  }),
                  16, Record('P', -16), 0, Boot::Old, Backup::Old},
        // The backup stops at the first image that does not fit, and leaves no part of it.
        FaultCase{"FullVolumeDuringTheBackup", kSmall,
                  Plain([](Scene &s) { s.volume("/volume1", 64, false, 8); }), 15, Record('P', -15),
                  0, Boot::Old, Backup::Whole},
        FaultCase{
            "FullVolumeDuringTheStaging", kComplete, Plain([](Scene &s) {
                // Room for the declared size and the margin the staging asks for.
                s.volume("/volume1", 64, false, 13500).updateFile("hda1.tgz", OversizedArchive());
            }),
            26, Record('C', -26), 1, Boot::Old, Backup::Removed},
        // The flash update copies without cp.
        FaultCase{"MissingCp", kSmall, Plain([](Scene &s) { s.removed("/bin/cp"); }), 0,
                  Record('R', 0), 1, Boot::New, Backup::Removed},
        FaultCase{"FailingCp", kSmall, Plain([](Scene &s) { s.failTool("/bin/cp"); }), 0,
                  Record('R', 0), 1, Boot::New, Backup::Removed},
        FaultCase{"MissingSync", kSmall, Plain([](Scene &s) { s.removed("/bin/sync"); }), 16,
                  Record('P', -16), 0, Boot::Old, Backup::Old},
        FaultCase{"FailingSync", kSmall, Plain([](Scene &s) { s.failTool("/bin/sync"); }), 16,
                  Record('P', -16), 0, Boot::Old, Backup::Old},
        FaultCase{"MissingXz", kComplete, Plain([](Scene &s) { s.removed("/usr/bin/xz"); }), 26,
                  Record('C', -26), 1, Boot::Old, Backup::Removed},
        FaultCase{"FailingXz", kComplete, Plain([](Scene &s) { s.failTool("/usr/bin/xz", 1); }), 26,
                  Record('C', -26), 1, Boot::Old, Backup::Removed}),
    [](const testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

// A boot partition without room for a new image beside the old one: the image is
// written over the old one in place, as the log says, and the update verifies.
TEST(SmallBootPartition, ImagesWithoutRoomForTwoCopiesAreCopiedInPlace) {
    Scene scene = flashscene::SmallBootPartition(flashscene::Appliance());
    flashscene::WithUpdate(scene).args(kComplete);
    const Result result = scene.run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_TRUE(flashscene::BootImagesOf(result.flashFiles(2)) ==
                flashscene::BootFiles(Images::New));
    for (const char *name : {"zImage", "rd.gz"}) {
        EXPECT_TRUE(result.logged(std::string(R"(^\S+:\d+ no room for \[/tmp/bootmnt/)") + name +
                                  R"(\] beside the old one, copying it in place$)"))
            << name << "\n"
            << result.describe();
    }
    EXPECT_FALSE(result.logged(R"(grub_cksum\.kest\] beside)"));
    ExpectNothingLeft(result);
}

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
