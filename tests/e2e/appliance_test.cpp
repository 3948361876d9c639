// Checks of the simulated appliance itself, with shell commands run in a scene.
#include <gtest/gtest.h>

#include "scene.h"

namespace {

using appliance::Scene;

TEST(Appliance, RunsACommandInsideTheScene) {
    const auto result = Scene()
                            .file("/etc/motd-kest", "hello\n")
                            .command({"/bin/sh", "-c", "cat /etc/motd-kest; hostname; ls /proc/sys/kernel; "
                                                       "cat /proc/sys/kernel/kest_hw_version; logger -t x hi; exit 7"})
                            .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 7) << result.describe();
    EXPECT_NE(result.out().find("hello\nkest-appliance\n"), std::string::npos) << result.out();
    EXPECT_NE(result.out().find("kest_install_flag"), std::string::npos) << result.out();
}

}  // namespace
