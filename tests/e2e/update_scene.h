// A complete update for scenarios of whole update runs and for the main job: an
// installed RAID appliance (running system, boot and factory partitions, system
// partition on /dev/md0, /volume1) and an update of the next build in
// /volume1/upd@te with new boot images, an xz-compressed system archive, companion
// archives and its complete checksum file.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "scene.h"

namespace update_scene {

constexpr const char *kModel = "orsa_x86_64_ds920";

// Content that differs from byte to byte, so that a damaged or shifted copy shows.
inline std::string Bytes(const std::string &seed, size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>(seed[i % seed.size()] + static_cast<char>(i / seed.size()));
    }
    return data;
}

// data compressed by this machine's xz; empty when xz fails.
inline std::string Xz(const std::string &data) {
    char pattern[] = "/tmp/update-scene.XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
        return "";
    }
    close(fd);
    const std::string plain = pattern;
    std::ofstream(plain, std::ios::binary) << data;
    const std::string command = "xz -z -c -T1 '" + plain + "' > '" + plain + ".xz'";
    std::string packed;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(plain + ".xz", std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        packed = out.str();
    }
    unlink(plain.c_str());
    unlink((plain + ".xz").c_str());
    return packed;
}

inline const std::string kOldKernel = Bytes("old kernel", 6000);
inline const std::string kOldRamdisk = Bytes("old ramdisk", 9000);
inline const std::string kOldGrubSums = "old grub sums\n";
inline const std::string kNewKernel = Bytes("new kernel", 7000);
inline const std::string kNewRamdisk = Bytes("new ramdisk", 11000);
inline const std::string kNewGrubSums = "new grub sums\n";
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
    {"checksum.kest", appliance::ChecksumLine("zImage", kOldKernel) +
                          appliance::ChecksumLine("rd.gz", kOldRamdisk, 17) +
                          appliance::ChecksumLine("grub_cksum.kest", kOldGrubSums, 5)},
};

// The installed appliance, without an update.
inline appliance::Scene Appliance() {
    appliance::Scene scene;
    scene.defaultsConf("unique", kModel)
        .defaultsConf("supportraid", "yes")
        .systemVersion("majorversion", "6")
        .systemVersion("minorversion", "2")
        .systemVersion("buildphase", "4")
        .systemVersion("productversion", "6.2")
        .systemVersion("buildnumber", "25556")
        .flashFile(1, "GRUB_VER", "GRUB_VERSION=3\n")
        .flashFile(1, "boot/grub/grub.conf", "title Orsa old\n")
        .systemOnMd0(64 * 1024)
        .systemFile("etc.defaults/VERSION", "buildnumber=\"25556\"\n")
        .volume("/volume1", 64);
    for (const auto &[name, content] : kOldBootFiles) {
        scene.flashFile(2, name, content);
    }
    return scene;
}

// The update of the next build without its system archive: also its directory as a run
// that moved the archive away left it, for a later run on the same disks.
inline appliance::Scene &WithUpdateButArchive(appliance::Scene &scene) {
    return scene.updateVersion("unique", kModel)
        .updateVersion("majorversion", "6")
        .updateVersion("minorversion", "2")
        .updateVersion("buildphase", "4")
        .updateVersion("productversion", "6.2")
        .updateVersion("buildnumber", "25600")
        .updateVersion("extractsize", std::to_string(kSystemTar.size() / 1024))
        .updateVersion("packageextractsize", "1024")
        .updateVersion("indexdbextractsize", "512")
        .updateVersion("kesthdpackimgextractsize", "256")
        .updateFile("GRUB_VER", "GRUB_VERSION=3\n")
        .updateFile("grub.conf", "title Orsa new\n")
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
