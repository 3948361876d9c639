#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "checks/guest.h"
#include "lib/conf/conf_internal.h"
#include "test_files.h"

using testing_support::ScratchDirTestOf;

namespace {

struct VersionCase {
    const char *host;
    const char *minimum;
    int result;
};

class PackageVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(PackageVersion, ComparesPartByPart) {
    const VersionCase &c = GetParam();
    EXPECT_EQ(UPDTGuestComparePackageVersion(c.host, c.minimum), c.result)
        << c.host << " against " << c.minimum;
}

INSTANTIATE_TEST_SUITE_P(
    Guest, PackageVersion,
    testing::Values(
        // Equal, and one step either side in each part.
        VersionCase{"1.2.0-7405", "1.2.0-7405", 0}, VersionCase{"1.2.0-7404", "1.2.0-7405", 3},
        VersionCase{"1.2.0-7406", "1.2.0-7405", 0}, VersionCase{"1.1.9-9999", "1.2.0-7405", 3},
        VersionCase{"1.3.0-0001", "1.2.0-7405", 0}, VersionCase{"0.9.9-9999", "1.2.0-7405", 3},
        VersionCase{"2.0.0-0000", "1.2.0-7405", 0}, VersionCase{"1.2.1-0001", "1.2.0-7405", 0},
        // Parts compare as numbers, not as texts.
        VersionCase{"1.10.0-1", "1.2.0-7405", 0}, VersionCase{"1.02.0-7405", "1.2.0-7405", 0},
        // Shorter host: equal so far counts as equal; fewer than three parts is no version.
        VersionCase{"1.2.0", "1.2.0-7405", 0}, VersionCase{"1.1.9", "1.2.0-7405", 3},
        VersionCase{"1.3", "1.2.0-7405", 2}, VersionCase{"", "1.2.0-7405", 2},
        VersionCase{"...", "1.2.0-7405", 2},
        // Longer host: the minimum's missing parts count as 0.
        VersionCase{"1.2.0-7405-0", "1.2.0-7405", 0}, VersionCase{"1.2.0-7405-9", "1.2.0-7405", 0},
        VersionCase{"1.2.0-7404-9", "1.2.0-7405", 3},
        // Every separator splits; empty parts vanish.
        VersionCase{"1_2_0_7405", "1.2.0-7405", 0}, VersionCase{"1..2.0-7404", "1.2.0-7405", 3},
        // Non-numeric parts read as far as their digits go, else as 0.
        VersionCase{"1.2.0-7405beta", "1.2.0-7405", 0}, VersionCase{"1.2.0-beta", "1.2.0-7405", 3},
        VersionCase{"1.x.0-7405", "1.2.0-7405", 3}, VersionCase{"1.2.0-7404rc9", "1.2.0-7405", 3},
        // A minimum needs four parts.
        VersionCase{"1.2.0-7405", "1.2.0", 2}, VersionCase{"9.9.9", "1.2.0", 2},
        // The smaller minimum of the q4 platforms.
        VersionCase{"1.0.0-0001", "1.0.0-0001", 0}, VersionCase{"1.0.0-0000", "1.0.0-0001", 3},
        VersionCase{"1.0.0", "1.0.0-0001", 0}, VersionCase{"0.9.0", "1.0.0-0001", 3}));

TEST(Guest, HostVersionIsCutTo31Characters) {
    // Whole, this is 1000...0.2.0 and newer than the minimum; its first 31
    // characters are one part only, which is no version.
    const std::string host = "1" + std::string(30, '0') + ".2.0";
    EXPECT_EQ(UPDTGuestComparePackageVersion(host.c_str(), "1.2.0-7405"), 2);
    const std::string fits = "1" + std::string(25, '0') + ".2.0";
    EXPECT_EQ(UPDTGuestComparePackageVersion(fits.c_str(), "1.2.0-7405"), 0);
}

struct HostLineCase {
    const char *line;
    int minBuild;
    int result;
};

class HostSystem : public testing::TestWithParam<HostLineCase> {};

TEST_P(HostSystem, ReachesTheMinimumPair) {
    EXPECT_EQ(UPDTGuestHostSystemResult(GetParam().line, GetParam().minBuild), GetParam().result)
        << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Guest, HostSystem,
    testing::Values(
        HostLineCase{R"({"buildnumber": 7267, "smallfixnumber": 0})", kGuestMinHostBuild, 0},
        HostLineCase{R"({"buildnumber": 7267, "smallfixnumber": -1})", kGuestMinHostBuild, 1},
        HostLineCase{R"({"buildnumber": 7267, "smallfixnumber": 5})", kGuestMinHostBuild, 0},
        HostLineCase{R"({"buildnumber": 7266, "smallfixnumber": 99})", kGuestMinHostBuild, 1},
        HostLineCase{R"({"buildnumber": 7268, "smallfixnumber": -5})", kGuestMinHostBuild, 0},
        HostLineCase{R"({"smallfixnumber": 0, "buildnumber": 42218, "x": "y"})", kGuestMinHostBuild,
                     0},
        // q4 platforms accept any host build of 1 or more.
        HostLineCase{R"({"buildnumber": 1, "smallfixnumber": 0})", kGuestMinHostBuildQ4, 0},
        HostLineCase{R"({"buildnumber": 0, "smallfixnumber": 9})", kGuestMinHostBuildQ4, 1},
        HostLineCase{R"({"buildnumber": 1, "smallfixnumber": -1})", kGuestMinHostBuildQ4, 1},
        // Not the object the tool promises.
        HostLineCase{"", kGuestMinHostBuild, 2}, HostLineCase{"not json", kGuestMinHostBuild, 2},
        HostLineCase{R"({"buildnumber": 7267)", kGuestMinHostBuild, 2},
        HostLineCase{R"({"buildnumber": 7267})", kGuestMinHostBuild, 2},
        HostLineCase{R"({"smallfixnumber": 0})", kGuestMinHostBuild, 2},
        HostLineCase{R"({"buildnumber": "7267", "smallfixnumber": 0})", kGuestMinHostBuild, 2},
        HostLineCase{R"({"buildnumber": 7267.5, "smallfixnumber": 0})", kGuestMinHostBuild, 2},
        HostLineCase{R"({"buildnumber": 7267, "smallfixnumber": null})", kGuestMinHostBuild, 2},
        HostLineCase{R"([7267, 0])", kGuestMinHostBuild, 2},
        HostLineCase{"7267", kGuestMinHostBuild, 2}));

class HostPackage : public testing::TestWithParam<HostLineCase> {};

TEST_P(HostPackage, ReadsTheVersionText) {
    EXPECT_EQ(UPDTGuestHostPackageResult(GetParam().line, kGuestMinPackageVersion),
              GetParam().result)
        << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(Guest, HostPackage,
                         testing::Values(HostLineCase{R"({"version": "1.2.0-7405"})", 0, 0},
                                         HostLineCase{R"({"version": "1.2.0-7404"})", 0, 3},
                                         HostLineCase{R"({"version": "1.3"})", 0, 2},
                                         HostLineCase{R"({"version": 1.2})", 0, 2},
                                         HostLineCase{R"({"Version": "1.2.0-7405"})", 0, 2},
                                         HostLineCase{R"("1.2.0-7405")", 0, 2},
                                         HostLineCase{"{", 0, 2}));

struct SettingCase {
    const char *content;
    int vmPlatform;
    int q4;
};

class GuestSettings : public ScratchDirTestOf<testing::TestWithParam<SettingCase>> {
protected:
    GuestSettings() : ScratchDirTestOf("guest") {}
};

TEST_P(GuestSettings, ExactWordsOnly) {
    const std::string conf = dir_ + "/kestinfo.conf";
    std::ofstream(conf) << GetParam().content;
    KestConfCache vm = {0, 0};
    KestConfCache q4 = {0, 0};
    EXPECT_EQ(KESTConfIsVmPlatformAt(&vm, conf.c_str()), GetParam().vmPlatform);
    EXPECT_EQ(KESTConfIsQ4OrsaAt(&q4, conf.c_str()), GetParam().q4);
    // Read once per run: a later change of the file is not seen.
    std::ofstream(conf) << "kestbios=\"kvmx64\"\nq4_orsa=yes\n";
    EXPECT_EQ(KESTConfIsVmPlatformAt(&vm, conf.c_str()), GetParam().vmPlatform);
    EXPECT_EQ(KESTConfIsQ4OrsaAt(&q4, conf.c_str()), GetParam().q4);
}

INSTANTIATE_TEST_SUITE_P(
    Guest, GuestSettings,
    testing::Values(SettingCase{"kestbios=\"kvmx64\"\nq4_orsa=\"yes\"\n", 1, 1},
                    SettingCase{"kestbios=nextkvmx64\nq4_orsa=no\n", 1, 0},
                    SettingCase{"kestbios=kvmcloud\nq4_orsa=YES\n", 1, 0},
                    SettingCase{"kestbios=KVMX64\nq4_orsa=yess\n", 0, 0},
                    SettingCase{"kestbios=kvmx64x\n", 0, 0}, SettingCase{"kestbios=kvm\n", 0, 0},
                    SettingCase{"kestbios=bromolow\nq4_orsa=yes\n", 0, 1},
                    // Sixteen bytes do not fit the setting's buffer: not set.
                    SettingCase{"kestbios=kvmx64kvmx64kvmx6\nq4_orsa=\n", 0, 0},
                    SettingCase{"", 0, 0}));

TEST(Guest, MissingConfigurationIsNotAGuest) {
    KestConfCache vm = {0, 0};
    KestConfCache q4 = {0, 0};
    EXPECT_EQ(KESTConfIsVmPlatformAt(&vm, "/nonexistent/kestinfo.conf"), 0);
    EXPECT_EQ(KESTConfIsQ4OrsaAt(&q4, "/nonexistent/kestinfo.conf"), 0);
}

}  // namespace
