// The updater's entry in the appliance: help, invalid options, and the modes that
// end while the command line is read or right after it.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "scene.h"
#include "scene_constants.h"
#include "test_files.h"

namespace {

using appliance::Result;
using appliance::Scene;
using scenes::kUpdateDir;
using testing_support::Lines;

constexpr const char *kStartLine =
    R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\tStart of the update\.\.\.$)";
constexpr const char *kInvalidRecord = "A:-21:      ";

// What every invocation does first, whatever the mode.
void ExpectStartReported(const Result &result) {
    const auto starts = result.syslogMatching(R"(^\S+:\d+ Start of the updater\.\.\.$)");
    ASSERT_EQ(starts.size(), 1u) << result.describe();
    EXPECT_EQ(starts[0].priority, 3);
    EXPECT_EQ(starts[0].facility, 1);
    EXPECT_EQ(result.syslog().front().message, starts[0].message) << "the start line comes first";
    const auto log = Lines(result.updateLog().value_or(""));
    ASSERT_EQ(log.size(), 1u) << result.describe();
    EXPECT_TRUE(std::regex_search(log[0], std::regex(kStartLine))) << log[0];
}

void ExpectFlashUntouched(const Result &result) {
    EXPECT_TRUE(result.flashUntouched(1));
    EXPECT_TRUE(result.flashUntouched(2));
    EXPECT_EQ(result.installFlag(), "0");
    EXPECT_TRUE(result.semaphores().empty()) << "the boot lock was never taken";
    EXPECT_FALSE(result.mounted("/tmp/bootmnt"));
}

Scene ApplianceWithFlash() {
    Scene scene;
    return scenes::WithPlainBootFlash(scene).flashFile(1, "GRUB_VER", "GRUB_VERSION=\"3\"\n");
}

TEST(Entry, HelpPrintsBannerAndNineLinesAndStillLogsTheStart) {
    const Result result = ApplianceWithFlash().args({"-h"}).run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    const auto lines = Lines(result.out());
    ASSERT_EQ(lines.size(), 10u) << result.out();
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"(\b(19|20)\d{2}\b)")))
        << "banner with the build year: " << lines[0];
    const std::vector<std::string> expected = {
        "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
        " -g: for group update",
        " -v: specify an avaible volume for upgrade task.",
        " -x: decompress hda1.tgz to KestUpgrade.tar, default to mv hda1.tgz to KestUpgrade.tar.gz",
        " -d: specify an upd@ter path and check version of system on disk.",
        " -a: check the recover patch is available or not.",
        " -k: execute pre/post hook",
        " -f: update factory partition.",
        " -b: update bios.",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
    EXPECT_TRUE(result.out().ends_with("\n"));
    ExpectStartReported(result);
    EXPECT_FALSE(result.progress().has_value()) << "help writes no progress record";
    ExpectFlashUntouched(result);
}

struct InvalidCase {
    const char *name;
    std::vector<std::string> args;
    const char *logLine;  // regular expression for the syslog message
    const char *stderrText;
    bool live;
    friend void PrintTo(const InvalidCase &c, std::ostream *os) { *os << c.name; }
};

class InvalidOption : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidOption, LogsWritesA21AndExits255) {
    const InvalidCase &c = GetParam();
    const Result result = ApplianceWithFlash().liveSystem(c.live).args(c.args).run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 255) << result.describe();
    EXPECT_EQ(result.progress(), std::optional<std::string>(kInvalidRecord)) << result.describe();
    const auto lines = result.syslogMatching(c.logLine);
    ASSERT_EQ(lines.size(), 1u) << result.describe();
    EXPECT_EQ(lines[0].priority, 3);
    EXPECT_EQ(lines[0].facility, 1);
    EXPECT_NE(result.err().find(c.stderrText), std::string::npos) << result.err();
    ExpectStartReported(result);
    ExpectFlashUntouched(result);
    EXPECT_TRUE(result.out().empty()) << result.out();
}

INSTANTIATE_TEST_SUITE_P(
    Entry, InvalidOption,
    testing::Values(InvalidCase{"UnknownLetter",
                                {"-z"},
                                R"(^\S+:\d+ updater: invalid option \[\?\]$)",
                                "invalid option",
                                true},
                    InvalidCase{"UnknownLetterInNetworkInstall",
                                {"-z"},
                                R"(^\S+:\d+ updater: invalid option \[\?\]$)",
                                "invalid option",
                                false},
                    InvalidCase{"MissingArgumentOfV",
                                {"-v"},
                                R"(^\S+:\d+ updater: invalid option \[\?\]$)",
                                "requires an argument",
                                true},
                    InvalidCase{"MissingDirectoryOfB",
                                {"-b"},
                                R"(^\S+:\d+ updater: invalid option \[\?\]$)",
                                "requires an argument",
                                true},
                    InvalidCase{"KWithCapitalPre",
                                {"-k", "Pre"},
                                R"(^\S+:\d+ updater: invalid option for -k \[pre/post\]$)",
                                "",
                                true},
                    InvalidCase{"KWithOtherWord",
                                {"-k", "postx"},
                                R"(^\S+:\d+ updater: invalid option for -k \[pre/post\]$)",
                                "",
                                true},
                    InvalidCase{"KEmpty",
                                {"-k", ""},
                                R"(^\S+:\d+ updater: invalid option for -k \[pre/post\]$)",
                                "",
                                true},
                    InvalidCase{"InvalidAfterValidOptions",
                                {"-g", "-v", "/volume2", "-q"},
                                R"(^\S+:\d+ updater: invalid option \[\?\]$)",
                                "invalid option",
                                true}),
    [](const testing::TestParamInfo<InvalidCase> &info) { return info.param.name; });

TEST(Entry, DiskVersionCheckOnTheLiveSystemIsRefused) {
    const Result result = ApplianceWithFlash().systemOnMd0(65536).args({"-d", kUpdateDir}).run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 255) << result.describe();
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Bad parameters: is network install: 0$)"))
        << result.describe();
    EXPECT_FALSE(result.progress().has_value())
        << "the disk-version check writes no progress record";
    EXPECT_FALSE(result.mounted("/tmpRoot"));
    ExpectStartReported(result);
    ExpectFlashUntouched(result);
}

struct BiosCase {
    const char *name;
    bool live;
    bool directoryExists;
    friend void PrintTo(const BiosCase &c, std::ostream *os) { *os << c.name; }
};

class Bios : public testing::TestWithParam<BiosCase> {};

TEST_P(Bios, SkipsTheBiosAndLeavesTheFlashAlone) {
    const BiosCase &c = GetParam();
    Scene scene = ApplianceWithFlash().liveSystem(c.live);
    scene.updateFile("zImage", "new kernel").updateFile("rd.gz", "new ramdisk");
    const std::string dir = c.directoryExists ? kUpdateDir : "/volume1/missing";
    const Result result = scene.args({"-b", dir}).run();
    ASSERT_EQ(result.setupError(), "");
    if (c.directoryExists) {
        EXPECT_EQ(result.exitStatus(), 0) << result.describe();
        EXPECT_TRUE(result.logged(R"(^\S+:\d+ Skip BIOS upgrade with this platform\.$)"))
            << result.describe();
        EXPECT_FALSE(result.logged("chdir"));
    } else {
        EXPECT_EQ(result.exitStatus(), 3) << result.describe();
        EXPECT_TRUE(
            result.logged(R"(^\S+:\d+ fail to chdir, errno = 2, No such file or directory$)"))
            << result.describe();
        EXPECT_FALSE(result.logged("Skip BIOS"));
    }
    EXPECT_FALSE(result.progress().has_value());
    ExpectStartReported(result);
    ExpectFlashUntouched(result);
    EXPECT_EQ(result.flashFile(2, "zImage"), std::optional<std::string>(scenes::kPlainKernel));
}

INSTANTIATE_TEST_SUITE_P(Entry, Bios,
                         testing::Values(BiosCase{"LiveWithDirectory", true, true},
                                         BiosCase{"LiveWithoutDirectory", true, false},
                                         BiosCase{"NetworkInstallWithDirectory", false, true}),
                         [](const testing::TestParamInfo<BiosCase> &info) {
                             return info.param.name;
                         });

}  // namespace
