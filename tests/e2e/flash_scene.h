// An installed appliance and a complete update for it, shared by the flash fault
// scenarios and the power-cut replay: old and new boot images whose every byte tells
// them apart.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "scene.h"
#include "scene_constants.h"
#include "update_scene.h"

namespace flashscene {

using appliance::Scene;
using scenes::UniqueBytes;

// The complete update run: it backs up, installs and verifies the boot images, and rolls
// them back when a later step fails.
inline const std::vector<std::string> kVerifyingRun = {};

struct Image {
    std::string name, old, fresh;
};

// The boot images before and after the update. The boot partition's checksum file is
// not among them: the update rebuilds it from what it installed.
inline const std::vector<Image> &BootImages() {
    static const std::vector<Image> images = {
        {"zImage", UniqueBytes("old kernel", 60000), UniqueBytes("new kernel", 70000)},
        {"rd.gz", UniqueBytes("old ramdisk", 90000), UniqueBytes("new ramdisk", 110000)},
        {"grub_cksum.kest", scenes::kOldGrubSums, scenes::kNewGrubSums},
    };
    return images;
}

enum class Images { Old, New };

inline constexpr unsigned kSmallBootPartitionKiB = 224;

inline std::map<std::string, std::string> BootFiles(Images which) {
    std::map<std::string, std::string> files;
    for (const Image &image : BootImages()) {
        files[image.name] = which == Images::Old ? image.old : image.fresh;
    }
    return files;
}

// The boot partition's files without its checksum file.
inline std::map<std::string, std::string> BootImagesOf(std::map<std::string, std::string> files) {
    files.erase("checksum.kest");
    return files;
}

// The boot partition's checksum file of the old images.
inline std::string OldChecksums() {
    std::vector<appliance::ChecksumEntry> entries;
    for (const Image &image : BootImages()) {
        entries.push_back({image.name, image.old, 7});
    }
    return appliance::ChecksumFile(entries);
}

// The installed appliance of a complete update, its boot partition holding the old images.
inline Scene Appliance() {
    Scene scene = update_scene::Appliance();
    for (const Image &image : BootImages()) {
        scene.flashFile(2, image.name, image.old);
    }
    scene.flashFile(2, "checksum.kest", OldChecksums());
    return scene;
}

// The boot partition made so small that neither the new kernel nor the new ramdisk fits
// beside its old image; each fits in place of it.
inline Scene SmallBootPartition(Scene scene) {
    return scene.flash(2, appliance::Fs::Ext2, kSmallBootPartitionKiB);
}

// The complete update in /volume1/upd@te with the new images.
inline Scene &WithUpdate(Scene &scene) {
    static const std::string archive = update_scene::Xz(update_scene::kSystemTar);
    update_scene::WithUpdate(scene, archive);
    for (const Image &image : BootImages()) {
        scene.updateFile(image.name, image.fresh);
    }
    return scene;
}

// The backup directory that an interrupted run of the update left on /volume1: the old
// images and the boot partition's checksum file; the copy of `damaged` (if any) cut short.
inline Scene &WithEarlierBackup(Scene &scene, const std::string &damaged = "") {
    for (const Image &image : BootImages()) {
        std::string copy = image.old;
        if (image.name == damaged) {
            copy.resize(copy.size() / 2);
        }
        scene.file("/volume1/kestb@ckup/" + image.name, copy);
    }
    return scene.file("/volume1/kestb@ckup/checksum.kest", OldChecksums());
}

// What a boot file holds after a run: the old image, the new one, or neither.
inline const char *Classify(const Image &image, const std::map<std::string, std::string> &files) {
    const auto found = files.find(image.name);
    if (found == files.end()) {
        return "missing";
    }
    return found->second == image.old ? "old" : found->second == image.fresh ? "new" : "neither";
}

}  // namespace flashscene
