// The capacity checks' rules: the partition tool's line, the growable layouts, the
// volume walk and its sentence, and the alternative-layout setting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "checks/capacity.h"
#include "lib/conf/conf_internal.h"
#include "lib/disk/disk.h"
#include "lib/error/error.h"
#include "lib/list/list.h"
#include "test_files.h"

using testing_support::ScratchDir;

namespace {

struct LineCase {
    const char *name;
    const char *line;
    int64_t size;  // -1: refused
    uint64_t start;
    uint64_t id;
};

class PartitionLine : public testing::TestWithParam<LineCase> {};

TEST_P(PartitionLine, TakesStartSizeAndType) {
    const LineCase &c = GetParam();
    uint64_t start = 77, id = 77;
    EXPECT_EQ(RCPartitionLineParse(c.line, &start, &id), c.size);
    if (c.size >= 0) {
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(id, c.id);
    } else {
        EXPECT_EQ(start, 77u) << "nothing stored for a refused line";
        EXPECT_EQ(id, 77u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Capacity, PartitionLine,
    testing::Values(
        LineCase{"Linux", "/dev/sda1 2048 532129 530082 83 Linux\n", 530082, 2048, 0x83},
        LineCase{"RaidTypeIsHex", "/dev/sda1\t256\t4980735\t4980480\tfd\tLinux raid\n", 4980480,
                 256, 0xfd},
        LineCase{"RunsOfBlanks", "/dev/sda3   1333332  1335379    2048  82  swap\n", 2048, 1333332,
                 0x82},
        LineCase{"LeadingBlanks", "   /dev/sda5 63 273104 273042 83 Linux\n", 273042, 63, 0x83},
        LineCase{"EmptyEntry", "/dev/sda4 0 - 0 0 Empty\n", 0, 0, 0},
        LineCase{"TypeEndsTheLine", "/dev/sda1 2048 4095 2048 83\n", -1, 0, 0},
        LineCase{"TypeEndsTheText", "/dev/sda1 2048 4095 2048 83", -1, 0, 0},
        LineCase{"FourFields", "/dev/sda1 2048 4095 2048\n", -1, 0, 0},
        LineCase{"EmptyLine", "\n", -1, 0, 0},
        LineCase{"ToolComplaint", "sfdisk: cannot open /dev/sda: No such file\n", -1, 0, 0},
        LineCase{"StartNotANumber", "/dev/sda1 x 4095 2048 83 Linux\n", -1, 0, 0},
        LineCase{"NegativeSize", "/dev/sda1 2048 4095 -2048 83 Linux\n", -1, 0, 0}),
    [](const testing::TestParamInfo<LineCase> &info) { return info.param.name; });

TEST(Capacity, PartitionConfigsRefusesBadArguments) {
    uint64_t start = 0, id = 0;
    EXPECT_EQ(RCPartitionConfigs(0, "/dev/sda", &start, &id), -1);
    EXPECT_EQ(RCPartitionConfigs(-3, "sda", &start, &id), -1);
    EXPECT_EQ(RCPartitionConfigs(1, nullptr, &start, &id), -1);
    EXPECT_EQ(RCPartitionLineParse(nullptr, &start, &id), -1);
    // A device name too long for its path is refused, never read as a shorter one.
    const std::string longDisk(64, 'a');
    QLIBCErrSet(ERR_NONE, "", 0);
    EXPECT_EQ(RCPartitionConfigs(1, longDisk.c_str(), &start, &id), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
}

struct GrowCase {
    uint64_t sizeSectors;
    uint64_t nextStart;
    int growable;
};

class Growable : public testing::TestWithParam<GrowCase> {};

TEST_P(Growable, OnlyTheTwoOldSizesBeforeALateNextPartition) {
    const GrowCase &c = GetParam();
    EXPECT_EQ(UPDTIsSysPartitionResizableAfter(c.sizeSectors, c.nextStart), c.growable)
        << c.sizeSectors << " sectors, next partition at " << c.nextStart;
}

INSTANTIATE_TEST_SUITE_P(Capacity, Growable,
                         testing::Values(GrowCase{530082, 1333332, 1}, GrowCase{273042, 1333332, 1},
                                         GrowCase{530082, 1333331, 0}, GrowCase{273042, 0, 0},
                                         GrowCase{530082, 4000000, 1}, GrowCase{530081, 4000000, 0},
                                         GrowCase{530083, 4000000, 0}, GrowCase{273043, 1333332, 0},
                                         GrowCase{4980480, 9000000, 0}));

std::map<std::string, uint64_t> available;

uint64_t FakeAvailableKiB(const char *path) {
    return available.at(path);
}

struct WalkCase {
    const char *name;
    std::vector<std::pair<std::string, uint64_t>> volumes;  // mount point, available KiB
    int64_t need;
    int passed;
    int external;
};

class VolumeWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(VolumeWalk, NeedsOneInternalVolumeWithMoreThanTheNeed) {
    const WalkCase &c = GetParam();
    SzList *paths = QLIBCSzListAlloc(1024);
    ASSERT_NE(paths, nullptr);
    available.clear();
    for (const auto &[path, kib] : c.volumes) {
        ASSERT_GE(QLIBCSzListPush(&paths, path.c_str()), 0);
        available[path] = kib;
    }
    int external = -1;
    EXPECT_EQ(UPDTVolumeWalk(paths, c.need, FakeAvailableKiB, &external), c.passed);
    EXPECT_EQ(external, c.external);
    QLIBCSzListFree(paths);
}

INSTANTIATE_TEST_SUITE_P(
    Capacity, VolumeWalk,
    testing::Values(
        WalkCase{"EqualIsNotEnough", {{"/volume1", 6000}, {"/volume2", 6000}}, 6000, 0, 0},
        WalkCase{"OneMore", {{"/volume1", 6001}}, 6000, 1, 0},
        WalkCase{"SecondInternalFits", {{"/volume1", 10}, {"/volume2", 9000}}, 6000, 1, 0},
        WalkCase{"StopsAtTheFirstThatFits",
                 {{"/volume1", 9000}, {"/volumeUSB1", 1}, {"/volumeSATA1", 1}},
                 6000,
                 1,
                 0},
        WalkCase{"OnlyUsbAndSata", {{"/volumeUSB1", 0}, {"/volumeSATA2", 0}}, 6000, 1, 2},
        WalkCase{"NoVolumes", {}, 6000, 1, 0},
        WalkCase{"ExternalDoNotHelp",
                 {{"/volumeUSB1", 99999}, {"/volume1", 100}, {"/volumeX3", 99999}},
                 6000,
                 0,
                 2},
        WalkCase{"UnsupportedNamesAreExternal",
                 {{"/volumes", 0}, {"/volume1abc", 0}, {"/volumeGluster1", 0}},
                 6000,
                 1,
                 3}),
    [](const testing::TestParamInfo<WalkCase> &info) { return info.param.name; });

struct SentenceCase {
    int64_t need;
    const char *megabytes;
};

class VolumeSentence : public testing::TestWithParam<SentenceCase> {};

// The number is the need in whole MiB, rounded down, plus one.
TEST_P(VolumeSentence, NamesTheMegabytes) {
    char text[256];
    UPDTVolumeSentence(GetParam().need, text, sizeof text);
    EXPECT_EQ(std::string(text),
              std::string("Insufficient capacity for update. Please make sure the volume has at "
                          "least ") +
                  GetParam().megabytes + " MB available.");
}

INSTANTIATE_TEST_SUITE_P(Capacity, VolumeSentence,
                         testing::Values(SentenceCase{6000, "6.00"}, SentenceCase{0, "1.00"},
                                         SentenceCase{1023, "1.00"}, SentenceCase{1024, "2.00"},
                                         SentenceCase{2048000, "2001.00"}));

struct AliCase {
    const char *content;  // nullptr: no file
    int answer;
};

class AliOrsa : public testing::TestWithParam<AliCase> {};

TEST_P(AliOrsa, ExactlyLowerCaseYes) {
    const ScratchDir dir("ali");
    ASSERT_NE(dir.path(), "");
    const std::string conf = dir.Path("kestinfo.conf");
    if (GetParam().content != nullptr) {
        std::ofstream(conf) << GetParam().content;
    }
    KestConfCache cache = {0, 0};
    EXPECT_EQ(KESTConfIsAliOrsaAt(&cache, conf.c_str()), GetParam().answer);
    // The first answer is kept for the rest of the process.
    std::ofstream(conf) << "ali_orsa=\"" << (GetParam().answer ? "no" : "yes") << "\"\n";
    EXPECT_EQ(KESTConfIsAliOrsaAt(&cache, conf.c_str()), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Capacity, AliOrsa,
    testing::Values(AliCase{"ali_orsa=\"yes\"\n", 1}, AliCase{"ali_orsa=yes\n", 1},
                    AliCase{"ali_orsa=\"YES\"\n", 0}, AliCase{"ali_orsa=\"Yes\"\n", 0},
                    AliCase{"ali_orsa=\"no\"\n", 0}, AliCase{"ali_orsa=\"yes please\"\n", 0},
                    AliCase{"supportraid=\"yes\"\n", 0}, AliCase{nullptr, 0}));

}  // namespace
