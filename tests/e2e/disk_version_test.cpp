// The disk-version check (-d DIR) in the appliance: the real updater against a
// system partition on a real loop device.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "network_install_scene.h"
#include "scene.h"
#include "scene_constants.h"

namespace {

using appliance::Result;
using appliance::Scene;
using network_install::DiskCheck;
using network_install::WithDisk;
using network_install::WithInstalledSystem;
using network_install::WithUpdate;
using scenes::kNcqScript;

void ExpectCommonEnd(const Result &result) {
    EXPECT_FALSE(result.mounted("/tmpRoot")) << result.describe();
    EXPECT_EQ(result.calls(kNcqScript).size(), 1u) << "the NCQ script runs in network install";
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Disable NCQ done$)")) << result.describe();
    EXPECT_FALSE(result.progress().has_value()) << "the check writes no progress record";
}

TEST(DiskVersion, ResultCodes) {
    struct Case {
        const char *name;
        int sysMajor;  // 0: a disk without a system
        int sysBuild;
        int updMajor;
        int updBuild;
        int exit;
    };
    const Case cases[] = {
        {"equal builds", 7, 8000, 7, 8000, 0},
        {"newer update", 7, 8000, 7, 8100, 0},
        {"old system: the minimum build is lifted", 6, 5000, 7, 8100, 0},
        {"disk without a system", 0, 0, 7, 8000, 0},
        {"older update", 7, 8000, 7, 7999, 10},
        {"installed major 1", 1, 9000, 7, 9100, 13},
        {"update major 1", 7, 8000, 1, 9100, 13},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene = DiskCheck();
        WithDisk(scene);
        WithUpdate(scene, c.updMajor, 1, c.updBuild);
        if (c.sysMajor != 0) {
            WithInstalledSystem(scene, c.sysMajor, 1, c.sysBuild);
        }
        const Result result = scene.run();
        ASSERT_EQ(result.setupError(), "");
        EXPECT_EQ(result.exitStatus(), c.exit) << result.describe();
        ExpectCommonEnd(result);
        if (c.sysMajor != 0) {
            EXPECT_TRUE(result.exists("/tmpRoot/etc.defaults/VERSION")) << "system untouched";
        }
    }
}

TEST(DiskVersion, EqualBuildsAreLoggedAsTheUpgrade) {
    Scene scene = DiskCheck();
    WithDisk(scene);
    WithUpdate(scene, 7, 1, 8000);
    WithInstalledSystem(scene, 7, 1, 8000);
    const Result result = scene.run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_TRUE(result.logged(R"(orgBuildNumber = 8000, newBuildNumber=8000$)"))
        << result.describe();
    const auto messages = result.updateLogMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Upgrade from version 7.1.8000 to version 7.1.8000"),
              messages.end())
        << result.describe();
}

TEST(DiskVersion, BadUpdateVersion) {
    struct Case {
        const char *name;
        int exit;
    };
    for (const Case &c : {Case{"no VERSION", 7}, Case{"no unique", 9}, Case{"build 0", 7}}) {
        SCOPED_TRACE(c.name);
        Scene scene = DiskCheck();
        WithDisk(scene);
        WithInstalledSystem(scene, 7, 1, 8000);
        if (std::string(c.name) == "no unique") {
            WithUpdate(scene, 7, 1, 8100, false);
        } else if (std::string(c.name) == "build 0") {
            WithUpdate(scene, 7, 1, 0);
        } else {
            scene.updateFile("zImage", "kernel");
        }
        const Result result = scene.run();
        ASSERT_EQ(result.setupError(), "");
        EXPECT_EQ(result.exitStatus(), c.exit) << result.describe();
        ExpectCommonEnd(result);
    }
}

TEST(DiskVersion, SystemDeviceFollowsRaidSupport) {
    struct Case {
        const char *name;
        bool raid;
        bool onMd0;  // else partition 1 of the first disk
        int exit;
        const char *failedDevice;
    };
    const Case cases[] = {
        {"RAID: /dev/md0", true, true, 0, nullptr},
        {"RAID without /dev/md0", true, false, 5, "/dev/md0"},
        {"no RAID: /dev/sda1", false, false, 0, nullptr},
        {"no RAID without a first disk", false, true, 5, "/dev/sda1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene = DiskCheck().defaultsConf("supportraid", c.raid ? "yes" : "no");
        if (c.onMd0) {
            scene.systemOnMd0(65536);
        } else {
            WithDisk(scene);
        }
        WithUpdate(scene, 7, 1, 8100);
        WithInstalledSystem(scene, 7, 1, 8000);
        const Result result = scene.run();
        ASSERT_EQ(result.setupError(), "");
        EXPECT_EQ(result.exitStatus(), c.exit) << result.describe();
        ExpectCommonEnd(result);
        if (c.failedDevice != nullptr) {
            EXPECT_TRUE(
                result.logged(std::string(R"(^\S+:\d+ mount root partition failed. devPath=)") +
                              c.failedDevice + R"(, path=/tmpRoot$)"))
                << result.describe();
            EXPECT_TRUE(result.logged(R"(^\S+:\d+ fail to mount root partition at /tmpRoot$)"))
                << result.describe();
        } else {
            EXPECT_FALSE(result.logged("mount root partition")) << result.describe();
        }
    }
}

TEST(DiskVersion, RefusedOnTheLiveSystem) {
    Scene scene = DiskCheck().liveSystem(true);
    WithDisk(scene);
    WithUpdate(scene, 7, 1, 8100);
    WithInstalledSystem(scene, 7, 1, 8000);
    const Result result = scene.run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 255) << result.describe();
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Bad parameters: is network install: 0$)"));
    EXPECT_TRUE(result.calls(kNcqScript).empty());
    EXPECT_FALSE(result.mounted("/tmpRoot"));
}

}  // namespace
