// An installed appliance and an update for it, shared by the flash fault scenarios and
// the power-cut replay: old and new boot images whose every byte tells them apart.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "scene.h"

namespace flashscene {

using appliance::Scene;

// Content that never repeats within an image (xorshift from the seed), so that a damaged,
// shifted or foreign copy shows and each block of it is found at one place on the device.
inline std::string Bytes(const std::string &seed, size_t size) {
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

constexpr const char *kModel = "orsa_x86_64_ds920";

// The update run that installs and verifies the boot images.
inline const std::vector<std::string> kVerifyingRun = {"-g"};

struct Image {
    std::string name, old, fresh;
};

// The boot partition's images before and after the update (the checksum file is rebuilt).
inline const std::vector<Image> &BootImages() {
    static const std::vector<Image> images = [] {
        std::vector<Image> list = {
            {"zImage", Bytes("old kernel", 60000), Bytes("new kernel", 70000)},
            {"rd.gz", Bytes("old ramdisk", 90000), Bytes("new ramdisk", 110000)},
            {"grub_cksum.kest", "old grub sums\n", "new grub sums\n"},
        };
        std::string oldSums, newSums;
        for (const Image &image : list) {
            oldSums += appliance::ChecksumLine(image.name, image.old, 7);
            newSums += appliance::ChecksumLine(image.name, image.fresh, 7);
        }
        list.push_back({"checksum.kest", oldSums, newSums});
        return list;
    }();
    return images;
}

enum class Images { Old, New };

inline std::map<std::string, std::string> BootFiles(Images which) {
    std::map<std::string, std::string> files;
    for (const Image &image : BootImages()) {
        files[image.name] = which == Images::Old ? image.old : image.fresh;
    }
    return files;
}

// The running system, its factory partition and its boot partition with the old images.
inline Scene Appliance() {
    Scene scene;
    scene.defaultsConf("unique", kModel)
        .systemVersion("majorversion", "6")
        .systemVersion("minorversion", "2")
        .systemVersion("buildphase", "4")
        .systemVersion("productversion", "6.2")
        .systemVersion("buildnumber", "25556")
        .flashFile(1, "GRUB_VER", "GRUB_VERSION=3\n")
        .flashFile(1, "boot/grub/grub.conf", "title Orsa\n");
    for (const auto &[name, content] : BootFiles(Images::Old)) {
        scene.flashFile(2, name, content);
    }
    return scene;
}

// The update in /volume1/upd@te: the new images and their checksum file.
inline Scene &WithUpdate(Scene &scene) {
    scene.updateVersion("unique", kModel)
        .updateVersion("majorversion", "6")
        .updateVersion("minorversion", "2")
        .updateVersion("buildphase", "4")
        .updateVersion("productversion", "6.2")
        .updateVersion("buildnumber", "25600")
        .updateVersion("extractsize", "10")
        .updateVersion("packageextractsize", "0")
        .updateVersion("indexdbextractsize", "0")
        .updateVersion("kesthdpackimgextractsize", "0")
        .updateFile("GRUB_VER", "GRUB_VERSION=3\n");
    for (const Image &image : BootImages()) {
        scene.updateFile(image.name, image.fresh);
    }
    return scene;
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
