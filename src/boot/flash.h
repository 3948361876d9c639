// The flash update of an update run: the update's boot images onto the boot
// partition with a backup, verification and retries, then the factory partition;
// and putting the backed-up images back when a later step fails.
//
// UPDTFlashUpdate runs the whole sequence. Underneath, with the boot partition
// mounted at kBootMountPoint and updateDir as the working directory, a working copy
// of kBootImageTemplate goes through KESTBootInitPatch (what the update brings),
// KESTBootBackupPatch (the current images into kImageBackupDir on targetVolume),
// KESTBootInstallPatch (the new images and the rebuilt checksum file), and
// KESTBootVerifyPatch on a fresh mount; KESTBootRestorePatch puts the backup back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "boot/boot.h"
#include "common/state.h"

// One boot image: its name in the checksum file, the backup and the restore
// (bootName), and in the update directory and on the boot partition (updateName).
struct UPDT_BOOT_IMAGE {
    const char *bootName;
    const char *updateName;
    int64_t size;      // allocated bytes (blocks x 512) of the file found
    int32_t present;   // 1 when the update brings the file
    int32_t required;  // 1 when the update must bring it
};

inline constexpr int kBootImageCount = 8;

// In the order of processing; size and present start at 0.
inline constexpr UPDT_BOOT_IMAGE kBootImageTemplate[kBootImageCount] = {
    {"zImage", "zImage", 0, 0, 1},
    {"rd.gz", "rd.gz", 0, 0, 1},
    {"vendor", "vender", 0, 0, 0},
    {"grub_cksum.kest", "grub_cksum.kest", 0, 0, 1},
    {"hda1.tgz", "hda1.tgz", 0, 0, 0},  // removed from the flash unless it boots from eMMC
    {"updater", "updater", 0, 0, 0},    // removed from the flash
    {"VERSION", "VERSION", 0, 0, 0},    // removed from the flash
    {"checksum.kest", "checksum.kest", 0, 0, 0},  // rebuilt by the install, never copied
};

inline constexpr const char *kImageBackupDir = "kestb@ckup";
inline constexpr const char *kChecksumFile = "checksum.kest";
// The boot partition's checksum file, while it is mounted.
inline constexpr const char *kBootChecksumPath = "/tmp/bootmnt/checksum.kest";
static_assert(std::string_view(kBootChecksumPath).size() ==
                      std::string_view(kBootMountPoint).size() + 1 +
                          std::string_view(kChecksumFile).size() &&
                  std::string_view(kBootChecksumPath).starts_with(kBootMountPoint) &&
                  std::string_view(kBootChecksumPath).ends_with(kChecksumFile),
              "kBootChecksumPath is kChecksumFile in kBootMountPoint");
// The install collects the update's checksum lines of the installed images here.
inline constexpr const char *kChecksumCollection = "/tmp/checksum.kest.tmp";

// True for the images that the install removes from the boot partition instead of
// copying them ("updater", "VERSION", and "hda1.tgz" unless the platform boots from eMMC).
[[nodiscard]] bool UPDTImageRemoveOnly(const UPDT_BOOT_IMAGE &image);

// A boot image is written under its name plus this suffix, then renamed.
inline constexpr const char *kImageTempSuffix = ".tmp";

// How UPDTCopyBootImage may write its target.
enum UPDT_COPY_MODE {
    UPDT_COPY_WHOLE,              // only whole: the target is the old file or the new one
    UPDT_COPY_WHOLE_OR_IN_PLACE,  // in place when there is no room for both
};

// Copies the regular file source to target so that target is the old file or the new
// one at any power cut: to target plus kImageTempSuffix, flushed, renamed over target,
// the directory flushed. UPDT_COPY_WHOLE_OR_IN_PLACE: when the file system has no room
// for the new file beside the old one, it is written over the old one and flushed, and
// the log says so. device, when not null, is the block device of a file system without
// a journal (the boot partition): its buffers are flushed so that the file system's
// metadata is consistent on the device at every step but for leaked blocks. 0, or -1
// with errno (nothing partial stays at the temporary name).
[[nodiscard]] int UPDTCopyBootImage(const char *source, const char *target, UPDT_COPY_MODE mode,
                                    const char *device);
// Flushes the block device's buffers (fsync of the device): what its file system has
// marked in use or free reaches the device. 0 (also for a null device), or -1.
[[nodiscard]] int UPDTSyncDevice(const char *device);
// After copies and removals on the mounted boot partition: flushes its root directory,
// then its device. 0, or -1 after logging.
[[nodiscard]] int UPDTSyncBootPartition();

// Appends to sums the lines of checksums (an update's checksum file) whose name field is
// the image's bootName or updateName, without regard to case (the update may list the
// vendor image by either name), each ending with a newline and with bootName as its
// name: the lines of the image on the boot partition. The number of lines appended.
int UPDTImageChecksumLines(const std::string &checksums, const UPDT_BOOT_IMAGE &image,
                           std::string *sums);

// Fills present and size from the update directory (and, for a missing optional
// image, from the boot partition). 0, or -1 when a required image is missing or a
// file cannot be examined.
[[nodiscard]] int KESTBootInitPatch(UPDT_BOOT_IMAGE *table, int count);
// Copies the boot partition's images that the update replaces into the backup
// directory. 0, or -1 when the directory cannot be made or a required image that
// the boot partition has cannot be copied.
[[nodiscard]] int KESTBootBackupPatch(const UPDT_BOOT_IMAGE *table, int count);
// Copies the update's images onto the boot partition, removes those that do not
// belong there, and (unless smallUpdate) rebuilds its checksum file from the
// update's. 0; -1 when a step fails; the stored result code of the version readers
// when a version record cannot be read.
[[nodiscard]] int KESTBootInstallPatch(const UPDT_BOOT_IMAGE *table, int count, bool smallUpdate);
// Puts every present image back from the backup directory, removing those the
// backup does not have. 0, or -1 when any entry failed (the others are still done;
// the log then names the backup directory, which the caller must keep).
[[nodiscard]] int KESTBootRestorePatch(const UPDT_BOOT_IMAGE *table, int count);
// 0 when directory matches its checksum file, else -1.
[[nodiscard]] int KESTBootVerifyPatch(const char *directory);
// 0 when the mounted boot partition's checksum file is the one the last install
// wrote (kChecksumCollection): a device that lost the install's writes still holds
// an old checksum file that its old images match. Else -1 after logging.
[[nodiscard]] int UPDTVerifyInstalledChecksums();

// How a flash update ended.
enum UPDT_FLASH_OUTCOME {
    UPDT_FLASH_DONE = 0,       // the new images are installed and verified
    UPDT_FLASH_RETURN = -1,    // failed; nothing is left to undo (or it undid itself)
    UPDT_FLASH_ROLLBACK = -2,  // failed after the new images were verified: roll back
};

// The working directory is updateDir. On failure stores the run's result code
// (common/result.h) and stage letter.
[[nodiscard]] UPDT_FLASH_OUTCOME UPDTFlashUpdate(const char *invocationPath,
                                                 const UPDT_RUN_FLAGS *flags, int32_t *resultCode,
                                                 char *stage);

// Puts the images of the backup directory back over the mounted boot partition, with
// the image table of this run's flash update. 0, or -1 when any could not be restored.
[[nodiscard]] int UPDTRestoreBootImages();
