// The progress record and the update log as the real program leaves them in the appliance.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "scene.h"

namespace {

using appliance::Result;
using appliance::Scene;

constexpr const char *kInvalidRecord = "A:-21:      ";

struct EarlierRecord {
    const char *name;
    std::optional<std::string> before;  // the progress file before the run
    std::string after;
    friend void PrintTo(const EarlierRecord &c, std::ostream *os) { *os << c.name; }
};

class ProgressInPlace : public testing::TestWithParam<EarlierRecord> {};

// The record is written at the start of the file, which is never truncated.
TEST_P(ProgressInPlace, OverwritesTheStartAndKeepsTheTail) {
    const EarlierRecord &c = GetParam();
    Scene scene;
    if (c.before) {
        scene.file("/tmp/update.progress", *c.before);
    }
    const Result result = scene.args({"-z"}).traceProgress().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 255) << result.describe();
    EXPECT_EQ(result.progress(), std::optional<std::string>(c.after));
    EXPECT_EQ(result.progressHistory(), std::vector<std::string>{kInvalidRecord});
}

INSTANTIATE_TEST_SUITE_P(
    Report, ProgressInPlace,
    testing::Values(EarlierRecord{"Missing", std::nullopt, kInvalidRecord},
                    EarlierRecord{"Empty", std::string(), kInvalidRecord},
                    EarlierRecord{"LongerRecord", std::string("P:-100:      "), "A:-21:       "},
                    EarlierRecord{"LongerText", std::string("C:70:      and an older tail"),
                                  "A:-21:      nd an older tail"},
                    EarlierRecord{"ShorterRecord", std::string("R:0:      "), kInvalidRecord}),
    [](const testing::TestParamInfo<EarlierRecord> &info) { return info.param.name; });

// A reader that keeps the lock does not stall the program: the record is dropped, the run goes on.
TEST(Report, ProgressWriteGivesUpUnderAnotherProcessLock) {
    const Result result = Scene()
                              .file("/tmp/update.progress", "R:0:      ")
                              .holdLock("/tmp/update.progress")
                              .args({"-k", "Pre"})
                              .traceProgress()
                              .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_FALSE(result.timedOut());
    EXPECT_EQ(result.exitStatus(), 255) << result.describe();
    EXPECT_EQ(result.progress(), std::optional<std::string>("R:0:      "))
        << "the locked file keeps its record";
    EXPECT_TRUE(result.progressHistory().empty()) << "nothing was written while the lock was held";
    EXPECT_TRUE(result.logged(R"(invalid option for -k \[pre/post\]$)")) << result.describe();
}

// The update log line: local time "%Y/%m/%d %H:%M:%S", a tab, the text, a newline; appended.
TEST(Report, UpdateLogLineIsLocalTimeTabTextAndIsAppended) {
    const std::string older = "2020/02/03 09:05:07\tStart of the update...\n";
    const std::time_t before = std::time(nullptr);
    // A zone nine hours east of UTC, without daylight saving: local time must be used.
    const Result result =
        Scene().file("/var/log/kestupdate.log", older).env("TZ", "KST-9").args({"-h"}).run();
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(result.setupError(), "");
    ASSERT_EQ(result.exitStatus(), 0) << result.describe();
    const std::string log = result.updateLog().value_or("");
    ASSERT_TRUE(log.starts_with(older)) << log;
    const std::string line = log.substr(older.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        line, match,
        std::regex(
            R"((\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2})\tStart of the update\.\.\.\n)")))
        << line;
    std::tm stamp{};
    stamp.tm_year = std::stoi(match[1]) - 1900;
    stamp.tm_mon = std::stoi(match[2]) - 1;
    stamp.tm_mday = std::stoi(match[3]);
    stamp.tm_hour = std::stoi(match[4]);
    stamp.tm_min = std::stoi(match[5]);
    stamp.tm_sec = std::stoi(match[6]);
    const std::time_t written = timegm(&stamp) - 9 * 3600;
    EXPECT_GE(written, before - 1);
    EXPECT_LE(written, after + 1);
}

TEST(Report, UpdateLogIsCreatedWhenMissing) {
    const Result result = Scene().removed("/var/log/kestupdate.log").args({"-z"}).run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.updateLogMessages(), std::vector<std::string>{"Start of the update..."});
}

}  // namespace
