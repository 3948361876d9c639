// The message file lies in "/tmp", where anybody may plant something at its
// name before an update: the sentence must still reach a regular file of ours
// there, without reading or writing through a link or waiting on a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/report.h"
#include "sandbox_process.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kSentence = "Please upgrade to ORSA 6.0-7321 first.";
const std::string kLine = std::string("extramsg=\"") + kSentence + "\"\n";

TEST(MessageSetTest, SentenceReachesARegularFileOfOursWhateverWasPlanted) {
    struct Case {
        const char *name;
        std::function<void(const SandboxProcess &, const std::string &)> plant;
        std::string content;  // of the message file afterwards
    };
    const uid_t stranger = 4242;
    const Case cases[] = {
        {"nothing", [](const SandboxProcess &, const std::string &) {}, kLine},
        {"our file with other keys",
         [](const SandboxProcess &box, const std::string &) {
             box.WriteFile("/tmp/update.message", "extramsg=\"old\"\nshown=\"yes\"\n");
         },
         kLine + "shown=\"yes\"\n"},
        {"link to a file",
         [](const SandboxProcess &, const std::string &host) {
             fs::create_symlink("/tmp/system.conf", host);
         },
         kLine},
        {"dangling link",
         [](const SandboxProcess &, const std::string &host) {
             fs::create_symlink("/tmp/absent", host);
         },
         kLine},
        {"FIFO",
         [](const SandboxProcess &, const std::string &host) {
             ASSERT_EQ(mkfifo(host.c_str(), 0600), 0);
         },
         kLine},
        {"another user's file",
         [stranger](const SandboxProcess &box, const std::string &host) {
             box.WriteFile("/tmp/update.message", "shown=\"yes\"\n");
             ASSERT_EQ(chown(host.c_str(), stranger, stranger), 0);
         },
         kLine},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SandboxProcess box;
        box.WriteFile("/tmp/system.conf", "secret=\"1\"\n", 0600);
        const std::string host = box.HostPath("/tmp/update.message");
        c.plant(box, host);
        const SandboxOutcome out = box.Run([] {
            alarm(20);  // a write blocked on the FIFO ends the child
            return UPDTMessageSet(kSentence);
        });
        EXPECT_EQ(out.value, 1);
        struct stat st;
        ASSERT_EQ(lstat(host.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << std::oct << st.st_mode;
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(box.ReadFile("/tmp/update.message"), c.content);
        EXPECT_EQ(box.ReadFile("/tmp/system.conf"), "secret=\"1\"\n");
        EXPECT_FALSE(box.Exists("/tmp/absent"));
    }
}

TEST(MessageSetTest, DirectoryAtThePathIsAFailure) {
    SandboxProcess box;
    box.MakeDir("/tmp/update.message");
    const SandboxOutcome out = box.Run([] { return UPDTMessageSet(kSentence); });
    EXPECT_EQ(out.value, -1);
    EXPECT_TRUE(fs::is_directory(box.HostPath("/tmp/update.message")));
}

}  // namespace
