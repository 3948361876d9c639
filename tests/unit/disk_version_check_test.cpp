// The disk-version check of a network install, against a system partition on
// a real loop device inside a sandboxed appliance.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>
#include <map>
#include <string>

#include "appliance_sandbox.h"
#include "boot/boot.h"
#include "common/state.h"
#include "driver/modes.h"
#include "private_mounts.h"

using testing_support::MountCount;

namespace {

using Files = std::map<std::string, std::string>;

std::string Version(int major, int minor, int build) {
    return "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" +
           std::to_string(minor) + "\"\nbuildphase=\"1\"\nproductversion=\"" +
           std::to_string(major) + "." + std::to_string(minor) + "\"\nbuildnumber=\"" +
           std::to_string(build) + "\"\n";
}

std::string UpdateVersion(int major, int minor, int build) {
    return "unique=\"kest_x86\"\n" + Version(major, minor, build) +
           "extractsize=\"1000\"\npackageextractsize=\"10\"\nindexdbextractsize=\"10\"\n"
           "kesthdpackimgextractsize=\"10\"\n";
}

Files InstalledSystem(int major, int minor, int build) {
    return {{"/etc.defaults/VERSION", Version(major, minor, build)},
            {"/etc.defaults/kestinfo.conf", "unique=\"kest_x86\"\n"}};
}

// A system partition holding files at device (a "/dev" path in the sandbox),
// an update directory "/upd" with its VERSION, and the platform's RAID setting.
struct Appliance {
    std::string device = "/dev/sda1";
    bool raid = false;
    bool attach = true;
    Files system = {};
    std::string update = {};
};

void Build(Sandbox &box, const Appliance &appliance) {
    box.WriteFile("/etc.defaults/kestinfo.conf",
                  std::string("supportraid=\"") + (appliance.raid ? "yes" : "no") + "\"\n");
    if (!appliance.update.empty()) {
        box.WriteFile("/upd/VERSION", appliance.update);
    } else {
        box.MakeDir("/upd");
    }
    if (!appliance.attach) {
        return;
    }
    std::string loop = box.AttachImage("mkfs.ext2 -q -F", 8, appliance.device);
    std::string fill = box.base + "/fill";
    if (loop.empty() || mkdir(fill.c_str(), 0755) != 0 ||
        mount(loop.c_str(), fill.c_str(), "ext2", 0, nullptr) != 0) {
        ADD_FAILURE() << "cannot fill " << loop;
        return;
    }
    for (const auto &[path, content] : appliance.system) {
        std::string dir = fill + path.substr(0, path.rfind('/'));
        std::string command = "mkdir -p '" + dir + "'";
        if (system(command.c_str()) != 0) {
            ADD_FAILURE() << command;
        }
        std::ofstream(fill + path) << content;
    }
    umount(fill.c_str());
}

TEST(UPDTCheckDiskVersionTest, ResultsAgainstTheInstalledSystem) {
    const struct {
        const char *name;
        Appliance appliance;
        int result;
    } cases[] = {
        {"no system partition", {.attach = false, .update = UpdateVersion(7, 1, 8000)}, 5},
        {"RAID platform without /dev/md0",
         {.raid = true, .system = InstalledSystem(7, 0, 7500), .update = UpdateVersion(7, 1, 8000)},
         5},
        {"disk without a system", {.update = UpdateVersion(7, 1, 8000)}, 0},
        {"equal builds",
         {.system = InstalledSystem(7, 1, 8000), .update = UpdateVersion(7, 1, 8000)},
         0},
        {"newer update on RAID",
         {.device = "/dev/md0",
          .raid = true,
          .system = InstalledSystem(7, 0, 7500),
          .update = UpdateVersion(7, 1, 8000)},
         0},
        {"old system accepted in network install",
         {.system = InstalledSystem(6, 2, 5000), .update = UpdateVersion(7, 1, 8000)},
         0},
        {"older update",
         {.system = InstalledSystem(7, 1, 8000), .update = UpdateVersion(7, 0, 7900)},
         10},
        {"installed major 1",
         {.system = InstalledSystem(1, 0, 900), .update = UpdateVersion(7, 1, 8000)},
         13},
        {"update major 1",
         {.system = InstalledSystem(7, 1, 8000), .update = UpdateVersion(1, 0, 9000)},
         13},
        {"update without VERSION", {.system = InstalledSystem(7, 1, 8000)}, 7},
        {"update VERSION without unique",
         {.system = InstalledSystem(7, 1, 8000), .update = Version(7, 1, 9000)},
         9},
        {"update VERSION with a bad build",
         {.system = InstalledSystem(7, 1, 8000), .update = UpdateVersion(7, 1, 0)},
         7},
    };
    for (const auto &c : cases) {
        EXPECT_SANDBOX_PASSES([&c](Sandbox &box) { Build(box, c.appliance); },
                              [&c] {
                                  SyslogCapture log;
                                  networkInstall = true;
                                  EXPECT_EQ(UPDTCheckDiskVersion("/upd"), c.result);
                                  EXPECT_EQ(MountCount(kRootMountPoint), 0);
                                  EXPECT_EQ(log.Count("fail to mount root partition at /tmpRoot"),
                                            c.result == 5 ? 1 : 0);
                              })
            << c.name;
    }
}

}  // namespace
