#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/report.h"
#include "driver/options.h"
#include "private_mounts.h"
#include "test_files.h"

using testing_support::ReadWholeFile;
using testing_support::RunWithPrivateTmp;

using testing_support::ScratchDirTest;

namespace {

// Owns an argv built from words; the program name comes first.
class CommandLine {
public:
    explicit CommandLine(std::vector<std::string> words) : words_(std::move(words)) {
        words_.insert(words_.begin(), "/volume1/upd@te/updater");
        for (std::string &word : words_) {
            argv_.push_back(word.data());
        }
        argv_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words_.size()); }
    char **argv() { return argv_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char *> argv_;
};

struct Parsed {
    bool ended = false;
    int exitStatus = 0;
    UPDT_OPTIONS options{};
};

Parsed Parse(std::vector<std::string> words, bool emmc = false) {
    UPDTStateDefaults();
    emmcBoot = emmc;
    CommandLine line(std::move(words));
    Parsed parsed;
    opterr = 0;
    parsed.ended = UPDTParseOptions(line.argc(), line.argv(), &parsed.options, &parsed.exitStatus);
    return parsed;
}

const std::string k40 = "/volume1/abcdefghijklmnopqrstuvwxyz0123456";  // 42 characters

TEST(OptionsTest, StateOptionsAreAppliedInOrder) {
    struct Case {
        std::vector<std::string> words;
        bool emmc;
        const char *targetVolume;
        bool group;
    };
    const Case cases[] = {
        {{}, false, "/volume1", false},
        {{"-g"}, false, "/volume1", true},
        {{"-g"}, true, "/tmp", true},
        {{"-g", "-v", "/volume2"}, true, "/volume2", true},
        {{"-v", "/volume2", "-g"}, true, "/tmp", true},
        {{"-v", k40}, false, "/volume1/abcdefghijklmnopqrstuv", false},
        {{"-v", "/volume2", "-v", "/volume3"}, false, "/volume3", false},
    };
    for (const Case &c : cases) {
        const Parsed parsed = Parse(c.words, c.emmc);
        EXPECT_FALSE(parsed.ended);
        EXPECT_STREQ(targetVolume, c.targetVolume) << testing::PrintToString(c.words);
        EXPECT_EQ(groupUpdate, c.group) << testing::PrintToString(c.words);
    }
}

TEST(OptionsTest, RunFlagsAndModeChoices) {
    Parsed parsed = Parse({"-x", "-s", "-i"});
    EXPECT_TRUE(parsed.options.run.decompressArchive);
    EXPECT_TRUE(parsed.options.run.silentFinish);
    EXPECT_TRUE(parsed.options.run.imageBackup);
    EXPECT_FALSE(parsed.options.run.smallUpdate);

    parsed = Parse({"-r", "/volume3"});
    EXPECT_TRUE(parsed.options.run.smallUpdate);
    EXPECT_STREQ(targetVolume, "/volume3");

    parsed = Parse({"-d", "/mnt/upd@te"});
    EXPECT_TRUE(parsed.options.diskVersion);
    EXPECT_STREQ(targetVolume, "/mnt/upd@te");

    parsed = Parse({"-a", k40});
    EXPECT_STREQ(parsed.options.recoverRoot, "/volume1/abcdefghijklmnopqrstuv");

    parsed = Parse({"-p"});
    EXPECT_TRUE(parsed.options.compatibility);
    EXPECT_STREQ(programPath, "/volume1/upd@te/updater");

    parsed = Parse({"-k", "pre"});
    EXPECT_TRUE(parsed.options.preHooks);
    EXPECT_FALSE(parsed.options.postHooks);
    parsed = Parse({"-k", "post"});
    EXPECT_TRUE(parsed.options.postHooks);
    EXPECT_FALSE(parsed.options.preHooks);
}

TEST(OptionsTest, LanguageIsCutAndAnEmptyValueKeepsTheDefault) {
    Parse({"-l", ""});
    EXPECT_STREQ(language, "enu");
    Parse({"-l", "ger"});
    EXPECT_STREQ(language, "ger");
    Parse({"-l", "deutschland"});
    EXPECT_STREQ(language, "deutsch");
}

TEST(OptionsTest, InvalidOptionsEndWithMinusOneAndRecordA21) {
    const std::vector<std::vector<std::string>> rejected = {
        {"-z"}, {"-v"}, {"-k", "Pre"}, {"-k", ""}, {"-g", "-k", "postx"},
    };
    for (const auto &words : rejected) {
        const std::string report = RunWithPrivateTmp([&] {
            const Parsed parsed = Parse(words);
            return std::to_string(parsed.ended) + "|" + std::to_string(parsed.exitStatus) + "|" +
                   ReadWholeFile(kProgressPath);
        });
        EXPECT_EQ(report, "1|-1|A:-21:      ") << testing::PrintToString(words);
    }
}

TEST(OptionsTest, InvalidOptionStopsTheParseBeforeLaterOptions) {
    const std::string report = RunWithPrivateTmp([] {
        Parse({"-z", "-v", "/volume2"});
        return std::string(targetVolume);
    });
    EXPECT_EQ(report, "/volume1");
}

TEST(OptionsTest, HelpPrintsTheBannerAndNineLinesAndEnds) {
    testing::internal::CaptureStdout();
    const Parsed parsed = Parse({"-h", "-z"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(parsed.ended);
    EXPECT_EQ(parsed.exitStatus, 0);

    const std::string year = std::string(__DATE__).substr(std::string(__DATE__).rfind(' ') + 1);
    const size_t bannerEnd = out.find('\n');
    ASSERT_NE(bannerEnd, std::string::npos);
    EXPECT_NE(out.substr(0, bannerEnd).find(year), std::string::npos) << out;
    EXPECT_EQ(out.substr(bannerEnd + 1),
              "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
              " -g: for group update\n"
              " -v: specify an avaible volume for upgrade task.\n"
              " -x: decompress hda1.tgz to KestUpgrade.tar, default to mv hda1.tgz to "
              "KestUpgrade.tar.gz\n"
              " -d: specify an upd@ter path and check version of system on disk.\n"
              " -a: check the recover patch is available or not.\n"
              " -k: execute pre/post hook\n"
              " -f: update factory partition.\n"
              " -b: update bios.\n");
}

class DirectoryOptionTest : public ScratchDirTest {
protected:
    DirectoryOptionTest() : ScratchDirTest("bios") {}
    void SetUp() override {
        ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
        ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
    }
    void TearDown() override {
        ASSERT_EQ(chdir(saved_), 0);
        ScratchDirTest::TearDown();
    }
    char saved_[4096];
};

TEST_F(DirectoryOptionTest, BiosOptionEntersTheDirectoryAndEndsWithZero) {
    const Parsed parsed = Parse({"-b", dir_, "-z"});
    EXPECT_TRUE(parsed.ended);
    EXPECT_EQ(parsed.exitStatus, 0);
    EXPECT_EQ(std::filesystem::current_path(), dir_);
    EXPECT_EQ(std::string(updateDir), dir_);
}

TEST_F(DirectoryOptionTest, MissingDirectoryEndsWithThree) {
    for (const char *option : {"-b", "-f"}) {
        const Parsed parsed = Parse({option, dir_ + "/absent"});
        EXPECT_TRUE(parsed.ended);
        EXPECT_EQ(parsed.exitStatus, 3) << option;
        EXPECT_EQ(std::filesystem::current_path(), saved_);
    }
}

}  // namespace
