// The flash update's image helpers on plain files: the update's checksum lines of an
// image, and the copy that replaces a boot image whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "appliance_sandbox.h"
#include "boot/flash.h"
#include "test_files.h"

using testing_support::ReadFile;
using testing_support::ScratchDirTest;
using testing_support::WriteFile;

namespace {

const UPDT_BOOT_IMAGE &Image(const char *bootName) {
    for (const UPDT_BOOT_IMAGE &image : kBootImageTemplate) {
        if (std::string(image.bootName) == bootName) {
            return image;
        }
    }
    return kBootImageTemplate[0];
}

TEST(ImageChecksumLinesTest, TakesTheLinesOfTheImageUnderItsBootName) {
    struct Case {
        const char *what;
        const char *image;
        std::string checksums;
        int found;
        std::string sums;
    } cases[] = {
        {"the image's line", "zImage", "1 2 rd.gz 3 4\n5 6 zImage 7 8\n", 1, "5 6 zImage 7 8\n"},
        {"names without regard to case", "zImage", "5 6 ZIMAGE 7 8\n", 1, "5 6 zImage 7 8\n"},
        {"the vendor image listed by the update's name", "vendor", "1 2 vender 3 4\n", 1,
         "1 2 vendor 3 4\n"},
        {"and by its own", "vendor", "1 2 vendor 3 4\n", 1, "1 2 vendor 3 4\n"},
        {"blanks and tabs kept", "zImage", " 5\t6  zImage\t7 8", 1, " 5\t6  zImage\t7 8\n"},
        {"a name that only contains the image's is another file's", "zImage",
         "1 2 zImage.old 3 4\n1 2 my-zImage 3 4\n", 0, ""},
        {"the name is the third field", "zImage", "zImage 2 x 3 4\n", 0, ""},
        {"every line of the image", "rd.gz", "1 2 rd.gz 3 4\n5 6 rd.gz 7 8\n", 2,
         "1 2 rd.gz 3 4\n5 6 rd.gz 7 8\n"},
        {"a trailer is no line of an image", "zImage", "# Kestcksum zImage 1 2\n", 0, ""},
        {"nothing there", "zImage", "", 0, ""},
    };
    for (const Case &c : cases) {
        std::string sums;
        EXPECT_EQ(UPDTImageChecksumLines(c.checksums, Image(c.image), &sums), c.found) << c.what;
        EXPECT_EQ(sums, c.sums) << c.what;
    }
}

class CopyBootImageTest : public ScratchDirTest {
protected:
    CopyBootImageTest() : ScratchDirTest("copy-image") {}
    size_t Entries() const {
        size_t count = 0;
        for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir_)) {
            ++count;
        }
        return count;
    }
};

TEST_F(CopyBootImageTest, ReplacesTheTargetWholeAndLeavesNoTemporaryFile) {
    const std::string big(3 << 20, 'k');  // more than one buffer
    WriteFile(Path("new"), big);
    WriteFile(Path("zImage"), "old");
    WriteFile(Path("zImage.tmp"), "left by an interrupted run");
    for (const UPDT_COPY_MODE mode : {UPDT_COPY_WHOLE, UPDT_COPY_WHOLE_OR_IN_PLACE}) {
        ASSERT_EQ(UPDTCopyBootImage(Path("new").c_str(), Path("zImage").c_str(), mode, nullptr), 0);
        EXPECT_TRUE(ReadFile(Path("zImage")) == big);
        EXPECT_EQ(Entries(), 2u);
    }
    ASSERT_EQ(
        UPDTCopyBootImage(Path("new").c_str(), Path("fresh").c_str(), UPDT_COPY_WHOLE, nullptr), 0);
    EXPECT_TRUE(ReadFile(Path("fresh")) == big);
}

// Only a regular file is copied: a FIFO would block the copy, a directory has no data.
TEST_F(CopyBootImageTest, FailuresLeaveTheTargetAsItWas) {
    WriteFile(Path("zImage"), "old");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
    for (const char *source : {"missing", "fifo", "dir"}) {
        errno = 0;
        EXPECT_EQ(UPDTCopyBootImage(Path(source).c_str(), Path("zImage").c_str(),
                                    UPDT_COPY_WHOLE_OR_IN_PLACE, nullptr),
                  -1)
            << source;
        EXPECT_NE(errno, 0) << source;
        EXPECT_EQ(ReadFile(Path("zImage")), "old") << source;
    }
    EXPECT_EQ(Entries(), 3u);
    EXPECT_EQ(UPDTCopyBootImage(nullptr, Path("zImage").c_str(), UPDT_COPY_WHOLE, nullptr), -1);
}

// An optional image that the update lacks is looked up on the boot partition. A name
// whose path there does not fit fails the table, where a path cut short would name
// another file, or none, and count the image as absent.
TEST(KESTBootInitPatchTest, APathThatDoesNotFitFailsTheImage) {
    EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                          [] {
                              ASSERT_EQ(mkdir("/tmp/update", 0755), 0);
                              ASSERT_EQ(chdir("/tmp/update"), 0);
                              std::ofstream("zImage") << "kernel";
                              std::string longName;
                              while (longName.size() < 600) {
                                  longName += "dir/";
                              }
                              longName += "vender";
                              UPDT_BOOT_IMAGE table[] = {{"zImage", "zImage", 0, 0, 1},
                                                         {"vendor", "vender", 0, 0, 0},
                                                         {"vendor", longName.c_str(), 0, 0, 0}};
                              SyslogCapture log;
                              EXPECT_EQ(KESTBootInitPatch(table, 2), 0);
                              EXPECT_EQ(table[0].present, 1);
                              EXPECT_EQ(table[1].present, 0);
                              EXPECT_EQ(table[1].size, 0);
                              EXPECT_TRUE(log.Take().empty());

                              EXPECT_EQ(KESTBootInitPatch(table, 3), -1);
                              EXPECT_EQ(log.Count("Failed to stat file /tmp/bootmnt/" + longName +
                                                  " [0x0100 path_join:"),
                                        1);
                          });
}

}  // namespace
