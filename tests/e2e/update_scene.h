// A complete update for scenarios of whole update runs and for the main job: an
// installed RAID appliance (running system, boot and factory partitions, system
// partition on /dev/md0, /volume1) and an update of the next build in
// /volume1/upd@te with new boot images, an xz-compressed system archive, companion
// archives and its complete checksum file.
#pragma once

#include <map>
#include <string>

#include "scene.h"
#include "scene_constants.h"

namespace update_scene {

using scenes::Bytes;
using scenes::kModel;
using scenes::kNewGrubSums;
using scenes::kNewKernel;
using scenes::kNewRamdisk;
using scenes::kOldGrubSums;
using scenes::kOldKernel;
using scenes::kOldRamdisk;
using scenes::Xz;

inline const std::string kSystemTar = Bytes("the new system as a tar archive", 600 * 1024);
inline const std::string kPackage = "package archive";
inline const std::string kIndexdb = "index database";
inline const std::string kHdpack = "hard disk pack image";
inline const std::string kFirmware = "storage firmware 2";

// The boot partition of the installed system.
inline const std::map<std::string, std::string> kOldBootFiles = {
    {"zImage", kOldKernel},
    {"rd.gz", kOldRamdisk},
    {"grub_cksum.kest", kOldGrubSums},
    {"checksum.kest", scenes::kOldBootChecksums},
};

// The installed appliance, without an update.
inline appliance::Scene Appliance() {
    appliance::Scene scene;
    scene.defaultsConf("unique", kModel)
        .defaultsConf("supportraid", "yes")
        .installedSystem(25556)
        .flashFile(1, "GRUB_VER", scenes::kGrubVersion)
        .flashFile(1, "boot/grub/grub.conf", scenes::kOldGrubConf)
        .systemOnMd0(64 * 1024)
        .systemFile("etc.defaults/VERSION", appliance::VersionText(25556))
        .volume("/volume1", 64);
    for (const auto &[name, content] : kOldBootFiles) {
        scene.flashFile(2, name, content);
    }
    return scene;
}

// The update of the next build without its system archive: also its directory as a run
// that moved the archive away left it, for a later run on the same disks.
inline appliance::Scene &WithUpdateButArchive(appliance::Scene &scene) {
    return scene
        .updateRecord(25600, {.extractKiB = static_cast<long long>(kSystemTar.size() / 1024),
                              .packageKiB = 1024,
                              .indexdbKiB = 512,
                              .hdpackKiB = 256})
        .updateFile("GRUB_VER", scenes::kGrubVersion)
        .updateFile("grub.conf", scenes::kNewGrubConf)
        .updateFile("zImage", kNewKernel)
        .updateFile("rd.gz", kNewRamdisk)
        .updateFile("grub_cksum.kest", kNewGrubSums)
        .updateFile("packages/base.spk", kPackage)
        .updateFile("indexdb.txz", kIndexdb)
        .updateFile("kesthdpack_img.txz", kHdpack)
        .updateFile("sas_fw_upgrade_tool/fw.bin", kFirmware)
        .updateChecksums();
}

// The update of the next build, its archive compressed (hda1 holds kSystemTar).
inline appliance::Scene &WithUpdate(appliance::Scene &scene, const std::string &hda1) {
    return WithUpdateButArchive(scene).updateFile("hda1.tgz", hda1);
}

}  // namespace update_scene
