// Which entries of an update directory make up the recover patch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boot/recover_patch.h"
#include "test_files.h"

using testing_support::ScratchDirTestOf;

namespace {

namespace fs = std::filesystem;

enum class Kind { File, Dir, Link, Fifo };

struct Entry {
    std::string name;
    Kind kind;
};

struct ListCase {
    const char *name;
    std::vector<Entry> entries;
    size_t capacity;
    int result;
    std::vector<std::string> listed;  // sorted; the directory's own order is not fixed
};

class PathInfo : public ScratchDirTestOf<testing::TestWithParam<ListCase>> {
protected:
    PathInfo() : ScratchDirTestOf("pathinfo") {}

    void Make(const Entry &entry) const {
        const std::string path = dir_ + "/" + entry.name;
        switch (entry.kind) {
            case Kind::File:
                std::ofstream(path) << "content of " << entry.name;
                break;
            case Kind::Dir:
                fs::create_directories(path);
                std::ofstream(path + "/inside") << "x";
                break;
            case Kind::Link:
                std::ofstream(dir_ + "/target." + entry.name) << "x";
                fs::create_symlink("target." + entry.name, path);
                break;
            case Kind::Fifo:
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                break;
        }
    }
};

std::vector<Entry> Files(int count) {
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
        entries.push_back({"image" + std::to_string(100 + i), Kind::File});
    }
    return entries;
}

std::vector<std::string> Names(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("image" + std::to_string(100 + i));
    }
    return names;
}

TEST_P(PathInfo, ListsTheBootFilesOnly) {
    const ListCase &c = GetParam();
    for (const Entry &entry : c.entries) {
        Make(entry);
    }
    std::vector<char> buffer(std::max<size_t>(c.capacity, 1) + kPathInfoNameSize, '\x7f');
    auto *names = reinterpret_cast<char(*)[kPathInfoNameSize]>(buffer.data());
    int count = -1;
    EXPECT_EQ(UPDTGetPathInfo(dir_.c_str(), names, c.capacity, &count), c.result);
    // Nothing is written past the capacity the caller gave.
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<long>(c.capacity), buffer.end(),
                            [](char b) { return b == '\x7f'; }));
    if (c.result != 0) {
        return;
    }
    std::vector<std::string> listed;
    for (int i = 0; i < count; ++i) {
        listed.emplace_back(names[i]);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.listed);
}

std::vector<Entry> Typical() {
    return {{"zImage", Kind::File},          {"rd.gz", Kind::File},
            {"hda1.tgz", Kind::File},        {"checksum.kest", Kind::File},
            {"packages", Kind::Dir},         {"sas_fw_upgrade_tool", Kind::Dir},
            {"indexdb.txz", Kind::File},     {"kesthdpack_img.txz", Kind::File},
            {"Kestova.sig", Kind::File},     {"RedBoot.msys", Kind::File},
            {"grub_cksum.kest", Kind::File}, {"VERSION", Kind::File}};
}

std::vector<Entry> Plus(std::vector<Entry> entries, const std::vector<Entry> &more) {
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

INSTANTIATE_TEST_SUITE_P(
    RecoverPatch, PathInfo,
    testing::Values(ListCase{"Typical",
                             Typical(),
                             kPathInfoCapacity,
                             0,
                             {"VERSION", "grub_cksum.kest", "rd.gz", "sas_fw_upgrade_tool",
                              "zImage"}},
                    ListCase{"LinksFifosAndOtherDirectoriesAreSkipped",
                             {{"zImage", Kind::Link},
                              {"rd.gz", Kind::Fifo},
                              {"boot", Kind::Dir},
                              {"SAS_FW_UPGRADE_TOOL", Kind::Dir}},
                             kPathInfoCapacity,
                             0,
                             {"target.zImage"}},
                    ListCase{"ExcludedNamesAreExact",
                             {{"hda1.tgz.old", Kind::File}, {"Checksum.kest", Kind::File}},
                             kPathInfoCapacity,
                             0,
                             {"Checksum.kest", "hda1.tgz.old"}},
                    ListCase{"Empty", {}, kPathInfoCapacity, 0, {}},
                    ListCase{"ThirtyTwoFit", Plus(Files(32), {{"hda1.tgz", Kind::File}}),
                             kPathInfoCapacity, 0, Names(32)},
                    ListCase{"ThirtyThreeDoNot", Files(33), kPathInfoCapacity, -7, {}},
                    ListCase{"PartialSlotDoesNotFit", Files(2), kPathInfoNameSize + 44, -7, {}},
                    ListCase{"TwoSlots", Files(2), 2 * kPathInfoNameSize, 0, Names(2)},
                    ListCase{"NoCapacity", Files(1), 0, -1, {}}),
    [](const testing::TestParamInfo<ListCase> &info) { return info.param.name; });

TEST(RecoverPatch, PathInfoRefusesMissingArguments) {
    char names[2][kPathInfoNameSize];
    int count = 0;
    EXPECT_EQ(UPDTGetPathInfo(nullptr, names, sizeof names, &count), -1);
    EXPECT_EQ(UPDTGetPathInfo("/", nullptr, sizeof names, &count), -1);
    EXPECT_EQ(UPDTGetPathInfo("/", names, sizeof names, nullptr), -1);
    EXPECT_EQ(UPDTGetPathInfo("/nonexistent/update/dir", names, sizeof names, &count), -5);
}

}  // namespace
