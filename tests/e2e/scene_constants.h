// What the scenarios' scenes are made of: the models, boot images whose every byte tells
// old from new, and the update that holds one entry more than the recover patch lists.
#pragma once

#include <cstdlib>
#include <string>

#include "scene.h"
#include "test_files.h"

namespace scenes {

// The model of the scenes (appliance::kModel), the generic model of the disk version check
// and the compatibility check, and a model no scene runs on (an update for another model).
using appliance::kModel;
inline constexpr const char *kGenericModel = "kest_x86_64";
inline constexpr const char *kOtherModel = "orsa_x86_64_rs3621";

// The update directory a scene has unless it names another, and the appliance's script
// that the disk version check runs on a network install.
inline constexpr const char *kUpdateDir = "/volume1/upd@te";
inline constexpr const char *kNcqScript = "/usr/kest/etc/rc.d/J30DisableNCQ.sh";

// Content that differs from byte to byte, so that a damaged or shifted copy shows.
inline std::string Bytes(const std::string &seed, size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>(seed[i % seed.size()] + static_cast<char>(i / seed.size()));
    }
    return data;
}

// Content that never repeats within an image (xorshift from the seed), so that a damaged,
// shifted or foreign copy shows and each block of it is found at one place on a device.
inline std::string UniqueBytes(const std::string &seed, size_t size) {
    unsigned long long state = 1469598103934665603ULL;
    for (const char c : seed) {
        state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        data[i] = static_cast<char>(state >> 24);
    }
    return data;
}

// data compressed by this machine's xz; empty when xz fails.
inline std::string Xz(const std::string &data) {
    const testing_support::ScratchDir scratch("update-scene");
    if (scratch.path().empty()) {
        return "";
    }
    testing_support::WriteFile(scratch.Path("data"), data);
    const std::string command =
        "xz -z -c -T1 '" + scratch.Path("data") + "' > '" + scratch.Path("data.xz") + "'";
    return std::system(command.c_str()) == 0 ? testing_support::ReadFile(scratch.Path("data.xz"))
                                             : "";
}

// The boot images of the installed system and of the update.
inline const std::string kOldKernel = Bytes("old kernel", 6000);
inline const std::string kOldRamdisk = Bytes("old ramdisk", 9000);
inline const std::string kOldGrubSums = "old grub sums\n";
inline const std::string kNewKernel = Bytes("new kernel", 7000);
inline const std::string kNewRamdisk = Bytes("new ramdisk", 11000);
inline const std::string kNewGrubSums = "new grub sums\n";
inline const std::string kOldGrubConf = "title Orsa old\n";
inline const std::string kNewGrubConf = "title Orsa new\n";
inline const std::string kGrubVersion = "GRUB_VERSION=3\n";
// The installed boot partition's checksum file over its three images.
inline const std::string kOldBootChecksums = appliance::ChecksumFile(
    {{"zImage", kOldKernel}, {"rd.gz", kOldRamdisk, 17}, {"grub_cksum.kest", kOldGrubSums, 5}});

// The boot flash of scenes whose run installs no boot image: the factory partition's GRUB
// configuration, the boot partition's kernel and ramdisk.
inline const std::string kPlainGrubConf = "title Orsa\n";
inline const std::string kPlainKernel(4096, 'k');
inline const std::string kPlainRamdisk(8192, 'r');
inline appliance::Scene &WithPlainBootFlash(appliance::Scene &scene) {
    return scene.flashFile(1, "boot/grub/grub.conf", kPlainGrubConf)
        .flashFile(2, "zImage", kPlainKernel)
        .flashFile(2, "rd.gz", kPlainRamdisk);
}

// The recover patch lists at most this many entries of the update directory.
inline constexpr int kPatchEntries = 32;

// Files "extra0", ... so that an update directory of `entries` entries (the program and
// VERSION included) holds one more than the recover patch lists.
inline appliance::Scene &OneEntryMoreThanThePatchLists(appliance::Scene &scene, int entries) {
    for (int i = 0; i < kPatchEntries + 1 - entries; ++i) {
        scene.updateFile("extra" + std::to_string(i), "x");
    }
    return scene;
}

}  // namespace scenes
