#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/conf/conf.h"
#include "lib/conf/conf_internal.h"
#include "lib/error/error.h"
#include "test_files.h"

using testing_support::ScratchDirTest;
using testing_support::WriteFile;

namespace {

bool Exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

class ConfTest : public ScratchDirTest {
protected:
    ConfTest() : ScratchDirTest("conf") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
        conf_ = dir_ + "/kestinfo.conf";
        yesMarker_ = dir_ + "/.dualhead";
        noMarker_ = dir_ + "/.not.dualhead";
        QLIBCErrSet(ERR_NONE, nullptr, 0);
    }

    int DualHead(int *cache) {
        return KESTConfSupportDualHeadAt(cache, conf_.c_str(), yesMarker_.c_str(),
                                         noMarker_.c_str());
    }

    std::string conf_;
    std::string yesMarker_;
    std::string noMarker_;
};

TEST_F(ConfTest, KeyIsYesInAnyCaseAndNothingElse) {
    WriteFile(conf_,
              "usbstation=YES\n"
              "lower=yes\n"
              "quoted=\"Yes\"\n"
              "spaced = yEs \n"
              "no=no\n"
              "almost=yess\n"
              "long=yesyes\n"
              "empty=\n"
              "#commented=yes\n");
    struct Case {
        const char *key;
        int yes;
    };
    const Case cases[] = {
        {"usbstation", 1}, {"lower", 1},  {"quoted", 1}, {"spaced", 1},
        {"no", 0},         {"almost", 0}, {"long", 0},   {"empty", 0},
        {"commented", 0},  {"absent", 0}, {nullptr, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KESTConfKeyIsYesAt(conf_.c_str(), c.key), c.yes) << (c.key ? c.key : "null");
    }
    EXPECT_EQ(KESTConfKeyIsYesAt((dir_ + "/absent").c_str(), "usbstation"), 0);
    EXPECT_EQ(KESTConfKeyIsYes(nullptr), 0);
}

TEST_F(ConfTest, CachedKeyIsReadOnce) {
    WriteFile(conf_, "supportraid=yes\n");
    KestConfCache cache = {0, 0};
    EXPECT_EQ(KESTConfCachedKeyIsYes(&cache, conf_.c_str(), "supportraid"), 1);
    WriteFile(conf_, "supportraid=no\n");
    EXPECT_EQ(KESTConfCachedKeyIsYes(&cache, conf_.c_str(), "supportraid"), 1);

    KestConfCache missing = {0, 0};
    EXPECT_EQ(KESTConfCachedKeyIsYes(&missing, (dir_ + "/absent").c_str(), "supportraid"), 0);
    EXPECT_EQ(KESTConfCachedKeyIsYes(&missing, conf_.c_str(), "supportraid"), 0)
        << "a failed read is an answer too";
}

TEST_F(ConfTest, VmmVorsaIsTheExactFirstWord) {
    struct Case {
        const char *content;
        int answer;
    };
    const Case cases[] = {
        {"VirtualORSA\n", 1},  {"  VirtualORSA other\n", 1}, {"VirtualORSA", 1},
        {"VirtualORSAx\n", 0}, {"virtualorsa\n", 0},         {"DS918 VirtualORSA\n", 0},
    };
    const std::string path = dir_ + "/kest_hw_version";
    for (const Case &c : cases) {
        WriteFile(path, c.content);
        KestConfCache cache = {0, 0};
        EXPECT_EQ(KESTConfIsVmmVorsaAt(&cache, path.c_str()), c.answer) << c.content;
        EXPECT_EQ(cache.answered, 1);
        unlink(path.c_str());
        EXPECT_EQ(KESTConfIsVmmVorsaAt(&cache, path.c_str()), c.answer) << "cached";
    }
}

TEST_F(ConfTest, VmmVorsaAsksAgainUntilTheFileIsRead) {
    const std::string path = dir_ + "/kest_hw_version";
    KestConfCache cache = {0, 0};
    EXPECT_EQ(KESTConfIsVmmVorsaAt(&cache, path.c_str()), 0) << "missing";
    WriteFile(path, " \n");
    EXPECT_EQ(KESTConfIsVmmVorsaAt(&cache, path.c_str()), 0) << "no word";
    EXPECT_EQ(cache.answered, 0);
    WriteFile(path, "VirtualORSA\n");
    EXPECT_EQ(KESTConfIsVmmVorsaAt(&cache, path.c_str()), 1);
    EXPECT_EQ(QLIBCErrGet(), ERR_NONE);
}

TEST_F(ConfTest, DualHeadMarkersComeBeforeTheConfiguration) {
    struct Case {
        bool yesMarker;
        bool noMarker;
        const char *conf;  // null: no configuration file
        int answer;
        bool yesAfter;
        bool noAfter;
    };
    const Case cases[] = {
        {false, true, "support_dual_head=yes\n", 0, false, true},
        {true, false, "support_dual_head=no\n", 1, true, false},
        {true, true, "support_dual_head=no\n", 1, true, true},
        {false, false, "support_dual_head=YES\n", 1, true, false},
        {false, false, "support_dual_head=no\n", 0, false, true},
        {false, false, "support_dual_head=\n", 0, false, true},
        {false, false, nullptr, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.yesMarker << c.noMarker << " " << (c.conf ? c.conf : "none"));
        unlink(yesMarker_.c_str());
        unlink(noMarker_.c_str());
        unlink(conf_.c_str());
        if (c.yesMarker) {
            WriteFile(yesMarker_, "");
        }
        if (c.noMarker) {
            WriteFile(noMarker_, "");
        }
        if (c.conf != nullptr) {
            WriteFile(conf_, c.conf);
        }
        int cache = -1;
        EXPECT_EQ(DualHead(&cache), c.answer);
        EXPECT_EQ(cache, c.answer);
        EXPECT_EQ(Exists(yesMarker_), c.yesAfter);
        EXPECT_EQ(Exists(noMarker_), c.noAfter);
    }
}

TEST_F(ConfTest, DualHeadIsCachedInTheProcess) {
    WriteFile(conf_, "support_dual_head=yes\n");
    int cache = -1;
    ASSERT_EQ(DualHead(&cache), 1);
    unlink(yesMarker_.c_str());
    WriteFile(noMarker_, "");
    EXPECT_EQ(DualHead(&cache), 1);
    EXPECT_FALSE(Exists(yesMarker_));
}

TEST_F(ConfTest, UnmarkableAnswerStands) {
    WriteFile(conf_, "support_dual_head=yes\n");
    const std::string orphan = dir_ + "/absent/.dualhead";
    int cache = -1;
    EXPECT_EQ(KESTConfSupportDualHeadAt(&cache, conf_.c_str(), orphan.c_str(), noMarker_.c_str()),
              1);
    EXPECT_FALSE(Exists(orphan));
    EXPECT_FALSE(Exists(noMarker_));
}

}  // namespace
