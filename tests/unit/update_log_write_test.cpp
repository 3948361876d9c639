#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "common/report.h"
#include "private_mounts.h"

using testing_support::ReadWholeFile;
using testing_support::RunWithPrivateTmp;

namespace {

std::string LocalStamp(time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return text;
}

TEST(UpdateLogWriteTest, LinesCarryLocalTimeTabAndMessage) {
    const std::string log = RunWithPrivateTmp([] {
        setenv("TZ", "IST-5:30", 1);  // a zone far from UTC shows that local time is used
        tzset();
        const std::string before = LocalStamp(time(nullptr));
        UPDTLogWrite("Start of the update...");
        UPDTLogWrite("second line");
        const std::string after = LocalStamp(time(nullptr));
        return before + "|" + after + "|" + ReadWholeFile(kUpdateLogPath);
    });
    const std::regex shape(
        R"(([^|]*)\|([^|]*)\|(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)\tStart of the update\.\.\.\n)"
        R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tsecond line\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(log, match, shape)) << log;
    EXPECT_GE(match[3].str(), match[1].str());
    EXPECT_LE(match[3].str(), match[2].str());
}

TEST(UpdateLogWriteTest, NullMessageWritesNothing) {
    const std::string log = RunWithPrivateTmp([] {
        UPDTLogWrite(nullptr);
        return ReadWholeFile(kUpdateLogPath);
    });
    EXPECT_EQ(log, "<missing>");
}

TEST(UpdateLogWriteTest, LogIsAppendedToNeverRewritten) {
    const std::string log = RunWithPrivateTmp([] {
        FILE *old = std::fopen(kUpdateLogPath, "w");
        std::fputs("2019/01/01 00:00:00\tolder update\n", old);
        std::fclose(old);
        UPDTLogWrite("newer");
        return ReadWholeFile(kUpdateLogPath);
    });
    EXPECT_EQ(log.rfind("2019/01/01 00:00:00\tolder update\n", 0), 0u) << log;
    EXPECT_NE(log.find("\tnewer\n"), std::string::npos) << log;
}

}  // namespace
