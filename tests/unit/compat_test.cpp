#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "checks/compat.h"
#include "lib/conf/conf_internal.h"
#include "lib/error/error.h"
#include "test_files.h"

using testing_support::ScratchDirTest;
using testing_support::WriteFile;

namespace {

struct FillCase {
    const char *text;
    const char *value;
    size_t size;
    const char *filled;
};

class CompatFill : public testing::TestWithParam<FillCase> {};

TEST_P(CompatFill, OnlyTheFirstSlotTakesTheValue) {
    const FillCase &c = GetParam();
    char buffer[72];
    std::memset(buffer, 'x', sizeof buffer);
    UPDTCompatFillText(c.text, c.value, buffer, c.size);
    EXPECT_STREQ(buffer, c.filled) << c.text;
    EXPECT_EQ(buffer[c.size], 'x') << "nothing written past the buffer";
}

INSTANTIATE_TEST_SUITE_P(
    Compat, CompatFill,
    testing::Values(FillCase{"Update to %s first.", "ORSA 6.0-7321", 64,
                             "Update to ORSA 6.0-7321 first."},
                    FillCase{"%s", "v", 64, "v"}, FillCase{"no slot", "v", 64, "no slot"},
                    FillCase{"", "v", 64, ""}, FillCase{"%s and %s", "a", 64, "a and %s"},
                    // Other conversions are text, not formats.
                    FillCase{"%d%% of %s, %n %x %", "b", 64, "%d%% of b, %n %x %"},
                    FillCase{"%%s %s", "c", 64, "%c %s"},
                    // A value holding "%s" is not filled again.
                    FillCase{"[%s] %s", "%s%n", 64, "[%s%n] %s"},
                    // Cut to the buffer, terminator included.
                    FillCase{"ab%scd", "123", 6, "ab123"}, FillCase{"abcdef%s", "1", 4, "abc"},
                    FillCase{"a%s", "", 1, ""}));

struct StepCase {
    int versionNumber;
    int buildNumber;
    const char *version;
};

class CompatStep : public testing::TestWithParam<StepCase> {};

TEST_P(CompatStep, NamesTheVersionToReachFirst) {
    EXPECT_STREQ(UPDTCompatStepVersion(GetParam().versionNumber, GetParam().buildNumber),
                 GetParam().version)
        << GetParam().versionNumber << " build " << GetParam().buildNumber;
}

INSTANTIATE_TEST_SUITE_P(
    Compat, CompatStep,
    testing::Values(StepCase{200, 7000, "2.1"}, StepCase{201, 1, "4.3"}, StepCase{402, 7000, "4.3"},
                    StepCase{403, 1, "5.0"}, StepCase{499, 7320, "5.0"},
                    StepCase{500, 5564, "5.2-5565"}, StepCase{600, 5564, "5.2-5565"},
                    StepCase{502, 5565, "6.0-7321"}, StepCase{600, 7320, "6.0-7321"}));

struct MajorCase {
    const char *version;
    int major;
};

class CompatSuiteMajor : public testing::TestWithParam<MajorCase> {};

TEST_P(CompatSuiteMajor, FirstDottedPart) {
    EXPECT_EQ(UPDTCompatSuiteMajor(GetParam().version, "/var/packages/Tabrin/INFO"),
              GetParam().major)
        << GetParam().version;
}

INSTANTIATE_TEST_SUITE_P(Compat, CompatSuiteMajor,
                         testing::Values(MajorCase{"2.7.1", 2}, MajorCase{"1", 1},
                                         MajorCase{"3.0", 3}, MajorCase{"0.9", 0},
                                         MajorCase{"10.2", 10}, MajorCase{".2.1", 2},
                                         MajorCase{"2beta.1", 2}, MajorCase{"", -1},
                                         MajorCase{"...", -1}, MajorCase{"beta.2", -1},
                                         MajorCase{"-1.0", -1}));

class CompatFiles : public ScratchDirTest {
protected:
    CompatFiles() : ScratchDirTest("compat") {}
    bool Exists(const std::string &name) const { return access(Path(name).c_str(), F_OK) == 0; }
};

TEST_F(CompatFiles, CatalogueTextOrEmpty) {
    WriteFile(Path("strings"), "full_volume_desc=\"Volumes are full.\"\nempty=\nlong=" +
                                   std::string(600, 'a') + "\n");
    const std::string catalogue = Path("strings");
    struct Case {
        const char *path;
        const char *key;
        const char *text;
    };
    const Case cases[] = {{catalogue.c_str(), "full_volume_desc", "Volumes are full."},
                          {catalogue.c_str(), "missing", ""},
                          {catalogue.c_str(), "empty", ""},
                          {catalogue.c_str(), "long", ""},
                          {"/nonexistent/strings", "full_volume_desc", ""}};
    for (const Case &c : cases) {
        char buffer[512] = "left over";
        UPDTCompatCatalogueText(c.path, c.key, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.text) << c.key;
    }
}

struct DrCase {
    const char *name;
    const char *conf;
    bool yesMarker;
    bool noMarker;
    int running;
    bool yesMarkerAfter;
    bool noMarkerAfter;
};

class CompatDr : public CompatFiles, public testing::WithParamInterface<DrCase> {};

TEST_P(CompatDr, MarkersAnswerFirstAndKeepTheAnswer) {
    const DrCase &c = GetParam();
    WriteFile(Path("kestinfo.conf"), c.conf);
    if (c.yesMarker) {
        WriteFile(Path(".systemdr.running"), "");
    }
    if (c.noMarker) {
        WriteFile(Path(".systemdr.not.running"), "");
    }
    const std::string conf = Path("kestinfo.conf");
    const std::string yes = Path(".systemdr.running");
    const std::string no = Path(".systemdr.not.running");
    EXPECT_EQ(KESTConfSystemDrRunningAt(conf.c_str(), yes.c_str(), no.c_str()), c.running);
    EXPECT_EQ(Exists(".systemdr.running"), c.yesMarkerAfter);
    EXPECT_EQ(Exists(".systemdr.not.running"), c.noMarkerAfter);
    // The marker answers the next question, whatever the configuration says then.
    WriteFile(Path("kestinfo.conf"), c.running ? "runsystemdr=no\n" : "runsystemdr=yes\n");
    EXPECT_EQ(KESTConfSystemDrRunningAt(conf.c_str(), yes.c_str(), no.c_str()), c.running);
}

INSTANTIATE_TEST_SUITE_P(
    Compat, CompatDr,
    testing::Values(DrCase{"Yes", "runsystemdr=yes\n", false, false, 1, true, false},
                    DrCase{"YesInCapitals", "runsystemdr=\"YES\"\n", false, false, 1, true, false},
                    DrCase{"No", "runsystemdr=no\n", false, false, 0, false, true},
                    DrCase{"Unset", "", false, false, 0, false, true},
                    DrCase{"RunningMarker", "runsystemdr=no\n", true, false, 1, true, false},
                    DrCase{"NotRunningMarker", "runsystemdr=yes\n", false, true, 0, false, true},
                    DrCase{"BothMarkers", "", true, true, 1, true, true}),
    [](const testing::TestParamInfo<DrCase> &info) { return std::string(info.param.name); });

TEST_F(CompatFiles, UnwritableMarkerDoesNotChangeTheAnswer) {
    WriteFile(Path("kestinfo.conf"), "runsystemdr=yes\n");
    const std::string conf = Path("kestinfo.conf");
    const std::string yes = Path("missing/.systemdr.running");
    const std::string no = Path("missing/.systemdr.not.running");
    EXPECT_EQ(KESTConfSystemDrRunningAt(conf.c_str(), yes.c_str(), no.c_str()), 1);
    WriteFile(Path("kestinfo.conf"), "runsystemdr=no\n");
    EXPECT_EQ(KESTConfSystemDrRunningAt(conf.c_str(), yes.c_str(), no.c_str()), 0);
}

TEST_F(CompatFiles, PlantedMarkerLinkIsNotFollowed) {
    WriteFile(Path("kestinfo.conf"), "runsystemdr=no\n");
    const std::string conf = Path("kestinfo.conf");
    const std::string no = Path(".systemdr.not.running");
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), no.c_str()), 0);
    // A dangling link is no marker: the configuration answers, and nothing is made at the target.
    EXPECT_EQ(
        KESTConfSystemDrRunningAt(conf.c_str(), Path(".systemdr.running").c_str(), no.c_str()), 0);
    EXPECT_FALSE(Exists("elsewhere"));
}

}  // namespace
