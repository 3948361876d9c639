// The network install: the installer (no "/initrd") that finds the installed system on the
// disks, and its check of an update against that system (-d), shared by the scenarios of
// the disk version check, the capacity gate and the shared "/tmp".
#pragma once

#include <optional>
#include <string>

#include "scene.h"
#include "scene_constants.h"

namespace network_install {

using appliance::Scene;

// A network install asked to check the update in kUpdateDir; its NCQ script a stand-in.
inline Scene DiskCheck() {
    return Scene().liveSystem(false).standin(scenes::kNcqScript).args({"-d", scenes::kUpdateDir});
}

// The first disk with its system partition 1.
inline Scene &WithDisk(Scene &scene) {
    return scene.disk(262144, {{1, 2048, 131072}}, 1);
}

// The system on the system partition as the installer finds it: its model and its VERSION
// of this build (none: the model alone).
inline Scene &WithSystemOnDisks(Scene &scene, std::optional<int> build,
                                const appliance::SystemRecord &record,
                                const std::string &model = scenes::kGenericModel) {
    if (build) {
        scene.systemFile("/etc.defaults/VERSION", appliance::VersionText(*build, record));
    }
    return scene.systemFile("/etc.defaults/kestinfo.conf", "unique=\"" + model + "\"\n");
}

// The installed system of the disk check: major.minor of this build, build phase 2.
inline Scene &WithInstalledSystem(Scene &scene, int major, int minor, int build) {
    return WithSystemOnDisks(scene, build, {.major = major, .minor = minor, .phase = 2});
}

// The update of the disk check: major.minor of this build, build phase 2, for the generic
// model (no "unique" line unless unique).
inline Scene &WithUpdate(Scene &scene, int major, int minor, int build, bool unique = true) {
    return scene.updateRecord(build, {.unique = unique ? scenes::kGenericModel : "",
                                      .major = major,
                                      .minor = minor,
                                      .phase = 2,
                                      .extractKiB = 100000,
                                      .packageKiB = 1000,
                                      .indexdbKiB = 1000,
                                      .hdpackKiB = 1000});
}

// The disk check of an update of 7.1.8100 against an installed 7.1.8000 on the first disk.
inline Scene DiskCheckOfTheNextBuild() {
    Scene scene = DiskCheck();
    WithDisk(scene);
    WithUpdate(scene, 7, 1, 8100);
    WithInstalledSystem(scene, 7, 1, 8000);
    return scene;
}

}  // namespace network_install
