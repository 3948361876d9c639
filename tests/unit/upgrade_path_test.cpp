#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "checks/version.h"
#include "sandbox_process.h"

namespace {

constexpr int32_t kUntouched = -77;
constexpr const char *kMessageFile = "/tmp/update.message";
constexpr const char *kUpdateLog = "/var/log/kestupdate.log";

UPDT_SYS_INFO Sys(int32_t major, int32_t minor, int32_t build, const char *product = "",
                  int32_t phase = 0) {
    UPDT_SYS_INFO sys = {};
    sys.major = major;
    sys.minor = minor;
    sys.versionNumber = major * 100 + minor % 100;
    sys.buildNumber = build;
    sys.buildPhase = phase;
    std::snprintf(sys.productVersion, sizeof sys.productVersion, "%s", product);
    return sys;
}

UPDT_PATCH_INFO Patch(int32_t major, int32_t build, const char *product = "7.1") {
    UPDT_PATCH_INFO patch = {};
    patch.major = major;
    patch.minor = 1;
    patch.versionNumber = major * 100 + 1;
    patch.buildNumber = build;
    std::snprintf(patch.productVersion, sizeof patch.productVersion, "%s", product);
    return patch;
}

struct PathCase {
    const char *name;
    UPDT_SYS_INFO sys;
    UPDT_PATCH_INFO patch;
    int networkInstall;
    int allowSameBuild;
    int32_t code;                   // kUntouched when accepted
    const char *extramsg;           // the sentence for the user, or null when none is written
    const char *logText = nullptr;  // the update-log text when accepted
};

std::string Stepping(const char *version) {
    return std::string("Please upgrade to ORSA ") + version + " first.";
}

const std::vector<PathCase> kCases = {
    // The minimum build, 7320, and the intermediate version per system.
    {"build 7320 must step first", Sys(6, 0, 7320), Patch(7, 42218), 0, 0, 20,
     "Please upgrade to ORSA 6.0-7321 first."},
    {"build 7321 goes on to the build rule", Sys(6, 0, 7321, "6.0"), Patch(7, 42218), 0, 0,
     kUntouched, nullptr, "Upgrade from version 6.0.7321 to version 7.1.42218"},
    {"version 2.0", Sys(2, 0, 900), Patch(7, 42218), 0, 0, 20, "Please upgrade to ORSA 2.1 first."},
    {"version 2.1", Sys(2, 1, 900), Patch(7, 42218), 0, 0, 20, "Please upgrade to ORSA 4.3 first."},
    {"version 4.2", Sys(4, 2, 3000), Patch(7, 42218), 0, 0, 20,
     "Please upgrade to ORSA 4.3 first."},
    {"version 4.3", Sys(4, 3, 4000), Patch(7, 42218), 0, 0, 20,
     "Please upgrade to ORSA 5.0 first."},
    {"version 4.99", Sys(4, 99, 4000), Patch(7, 42218), 0, 0, 20,
     "Please upgrade to ORSA 5.0 first."},
    {"version 5.0 build 5564", Sys(5, 0, 5564), Patch(7, 42218), 0, 0, 20,
     "Please upgrade to ORSA 5.2-5565 first."},
    {"version 5.2 build 5564", Sys(5, 2, 5564), Patch(7, 42218), 0, 0, 20,
     "Please upgrade to ORSA 5.2-5565 first."},
    {"version 5.2 build 5565", Sys(5, 2, 5565), Patch(7, 42218), 0, 0, 20,
     "Please upgrade to ORSA 6.0-7321 first."},
    {"an older update does not matter to the minimum build", Sys(5, 2, 5565), Patch(7, 100), 0, 0,
     20, "Please upgrade to ORSA 6.0-7321 first."},
    // Major versions come first: no message for the user.
    {"system major 1", Sys(1, 0, 9000, "1.0"), Patch(7, 42218), 0, 0, 13, nullptr},
    {"update major 1", Sys(6, 0, 9000, "6.0"), Patch(1, 42218), 0, 0, 13, nullptr},
    {"major 1 wins over the minimum build", Sys(1, 0, 100), Patch(7, 42218), 0, 0, 13, nullptr},
    // Build numbers.
    {"same build", Sys(6, 2, 25556, "6.2"), Patch(7, 25556), 0, 0, 10, nullptr},
    {"same build, reinstallation", Sys(6, 2, 25556, "6.2"), Patch(7, 25556), 0, 1, kUntouched,
     nullptr, "Upgrade from version 6.2.25556 to version 7.1.25556"},
    {"same build, network install", Sys(6, 2, 25556, "6.2"), Patch(7, 25556), 1, 0, kUntouched,
     nullptr, "Upgrade from version 6.2.25556 to version 7.1.25556"},
    {"older build, reinstallation", Sys(6, 2, 25556, "6.2"), Patch(7, 25555), 0, 1, 10, nullptr},
    {"older build, network install", Sys(6, 2, 25556, "6.2"), Patch(7, 25555), 1, 1, 10, nullptr},
    {"network install lifts the minimum build", Sys(5, 2, 5000, "5.2"), Patch(7, 5000), 1, 0,
     kUntouched, nullptr, "Upgrade from version 5.2.5000 to version 7.1.5000"},
    {"no product version: numeric form", Sys(6, 0, 7400, "", 3), Patch(7, 8000), 0, 0, kUntouched,
     nullptr, "Upgrade from version 6.0.3.7400 to version 7.1.8000"},
};

TEST(UpgradePathTest, RulesInOrderWithTheirCodesMessagesAndLogLines) {
    for (const PathCase &c : kCases) {
        SCOPED_TRACE(c.name);
        SandboxProcess box;
        SandboxOutcome out = box.Run([&] {
            int32_t code = kUntouched;
            const int ret =
                UPDTCheckUpgradePath(&c.sys, &c.patch, c.networkInstall, c.allowSameBuild, &code);
            return ret == 0 ? code : 1000 + code;
        });
        const bool accepted = c.code == kUntouched;
        EXPECT_EQ(out.value, accepted ? kUntouched : 1000 + c.code);

        if (c.extramsg != nullptr) {
            EXPECT_EQ(box.ReadFile(kMessageFile), std::string("extramsg=\"") + c.extramsg + "\"\n");
            EXPECT_TRUE(
                AnyLineHas(out.syslog, "orgORSAVersion=" + std::to_string(c.sys.versionNumber)));
        } else {
            EXPECT_FALSE(box.Exists(kMessageFile));
        }

        const std::string builds = "orgBuildNumber = " + std::to_string(c.sys.buildNumber) +
                                   ", newBuildNumber=" + std::to_string(c.patch.buildNumber);
        EXPECT_EQ(AnyLineHas(out.syslog, builds), accepted || c.code == 10);
        EXPECT_EQ(AnyLineHas(out.syslog, "orgMajorVersion=" + std::to_string(c.sys.major) +
                                             ", patch version: " + std::to_string(c.patch.major)),
                  c.code == 13);

        const std::string log = box.ReadFile(kUpdateLog);
        if (accepted) {
            // One line: "YYYY/mm/dd HH:MM:SS", a tab, the text.
            ASSERT_EQ(log.size(), 20 + std::string(c.logText).size() + 1) << log;
            EXPECT_EQ(log.substr(19), std::string("\t") + c.logText + "\n");
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

TEST(UpgradePathTest, SteppingSentenceReplacesAnEarlierOneAndKeepsOtherKeys) {
    SandboxProcess box;
    box.WriteFile(kMessageFile, "extramsg=\"old\"\nshown=\"yes\"\n");
    SandboxOutcome out = box.Run([] {
        const UPDT_SYS_INFO sys = Sys(2, 0, 700);
        const UPDT_PATCH_INFO patch = Patch(7, 42218);
        int32_t code = kUntouched;
        return UPDTCheckUpgradePath(&sys, &patch, 0, 0, &code) == -1 ? code : -1;
    });
    EXPECT_EQ(out.value, 20);
    EXPECT_EQ(box.ReadFile(kMessageFile), "extramsg=\"" + Stepping("2.1") + "\"\nshown=\"yes\"\n");
}

TEST(UpgradePathTest, UnwritableMessageFileIsLoggedAndTheRefusalStands) {
    SandboxProcess box;
    box.MakeDir(kMessageFile);  // a directory cannot be rewritten as a key-value file
    SandboxOutcome out = box.Run([] {
        const UPDT_SYS_INFO sys = Sys(6, 0, 7000);
        const UPDT_PATCH_INFO patch = Patch(7, 42218);
        int32_t code = kUntouched;
        return UPDTCheckUpgradePath(&sys, &patch, 0, 0, &code) == -1 ? code : -1;
    });
    EXPECT_EQ(out.value, 20);
    EXPECT_TRUE(AnyLineHas(out.syslog, "Failed to QLIBCFileSetKeyValue[0x0900 ")) << [&] {
        std::string all;
        for (const auto &line : out.syslog)
            all += line + "\n";
        return all;
    }();
}

TEST(UpgradePathTest, NullArgumentsAreRefusedWithoutAResultCode) {
    SandboxProcess box;
    SandboxOutcome out = box.Run([] {
        const UPDT_SYS_INFO sys = Sys(6, 0, 9000);
        const UPDT_PATCH_INFO patch = Patch(7, 42218);
        int32_t code = kUntouched;
        int refused = 0;
        refused += UPDTCheckUpgradePath(nullptr, &patch, 0, 0, &code) == -1;
        refused += UPDTCheckUpgradePath(&sys, nullptr, 0, 0, &code) == -1;
        refused += UPDTCheckUpgradePath(&sys, &patch, 0, 0, nullptr) == -1;
        return code == kUntouched ? refused : -1;
    });
    EXPECT_EQ(out.value, 3);
    ASSERT_EQ(out.syslog.size(), 3u);
    for (const std::string &line : out.syslog) {
        EXPECT_NE(line.find(" bad parameters"), std::string::npos) << line;
    }
    EXPECT_EQ(box.ReadFile(kUpdateLog), "");
}

}  // namespace
