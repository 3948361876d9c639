#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/error/error.h"
#include "lib/proc/proc.h"
#include "test_files.h"

using testing_support::Lines;
using testing_support::ReadFile;
using testing_support::ScratchDirTest;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> SplitNul(const std::string &text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == '\0') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return parts;
}

// Fields of /proc/<pid>/stat after the command name: [0] state, [3] session, [16] nice.
std::vector<std::string> StatFields(const std::string &stat) {
    std::vector<std::string> fields;
    std::istringstream in(stat.substr(stat.rfind(')') + 1));
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

std::string ReadAll(FILE *stream) {
    std::string out;
    char line[256];
    while (QLIBCProcFgets(line, sizeof(line), stream) != nullptr) {
        out += line;
    }
    return out;
}

class ProcTest : public ScratchDirTest {
protected:
    ProcTest() : ScratchDirTest("proc_test") {}
};

// ---------------------------------------------------------------- run and wait

// A shell that records what it was started with: its argv, environment, stat
// line, working directory, standard streams and open descriptors. The work runs
// in a subshell so that its redirections never touch the shell being examined.
std::string ReporterScript(const std::string &out) {
    const std::string self = "/proc/$$";
    return "d='" + out + "'\n(\n" +                                       //
           "/bin/cat " + self + "/cmdline > \"$d/cmdline\"\n" +           //
           "/bin/cat " + self + "/environ > \"$d/environ\"\n" +           //
           "/bin/cat " + self + "/stat > \"$d/stat\"\n" +                 //
           "/bin/readlink " + self + "/cwd > \"$d/cwd\"\n" +              //
           "/bin/readlink " + self + "/fd/0 " + self + "/fd/1 " + self +  //
           "/fd/2 > \"$d/stdio\"\n" +                                     //
           "/bin/ls " + self + "/fd > \"$d/fds\"\n)\n";
}

// Parameter: the caller's nice value. At 0 the children are started by
// posix_spawn, at 5 a reset of the nice value needs the fork path.
class ProcExecTest : public ProcTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ProcTest::SetUp();
        errno = 0;
        oldNice_ = getpriority(PRIO_PROCESS, 0);
        ASSERT_EQ(setpriority(PRIO_PROCESS, 0, GetParam()), 0);
        ASSERT_EQ(setenv("PROC_TEST_MARKER", "1", 1), 0);
        openFd_ = open("/dev/null", O_RDONLY);  // inherited unless the child closes it
        ASSERT_GT(openFd_, 2);
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        cwd_ = cwd;
        char stdoutTarget[PATH_MAX] = {};
        ASSERT_GT(readlink("/proc/self/fd/1", stdoutTarget, sizeof(stdoutTarget) - 1), 0);
        stdout_ = stdoutTarget;
    }
    void TearDown() override {
        close(openFd_);
        unsetenv("PROC_TEST_MARKER");
        setpriority(PRIO_PROCESS, 0, oldNice_);
        ProcTest::TearDown();
    }
    std::string Report(const char *name) { return ReadFile(dir_ + "/" + name); }

    int oldNice_ = 0;
    int openFd_ = -1;
    std::string cwd_;
    std::string stdout_;
};

TEST_P(ProcExecTest, ExecPassesExactlyTheGivenArgumentsAfterThePath) {
    const std::string script = ReporterScript(dir_);
    struct Case {
        const char *arg3;
        const char *arg4;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {nullptr, nullptr, {"/bin/sh", "-c", script}},
        {"name", nullptr, {"/bin/sh", "-c", script, "name"}},
        {nullptr, "ignored", {"/bin/sh", "-c", script}},
        {"name", "x y", {"/bin/sh", "-c", script, "name", "x y"}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(QLIBCProcExec("/bin/sh", "-c", script.c_str(), c.arg3, c.arg4), 0);
        EXPECT_EQ(SplitNul(Report("cmdline")), c.argv);
    }
}

TEST_P(ProcExecTest, FlagsPrepareTheChild) {
    const std::string script = ReporterScript(dir_);
    const char *path = getenv("PATH");
    const std::vector<std::string> pathOnly =
        path != nullptr ? std::vector<std::string>{std::string("PATH=") + path}
                        : std::vector<std::string>{};
    const std::string fd = std::to_string(openFd_);
    struct Case {
        int flags;
        bool nullStdio, pathOnly, rootCwd, newSession, niceReset, fdsClosed;
    };
    const Case cases[] = {
        {0xBB, true, true, true, true, true, false},
        {0xAB, true, true, false, true, true, false},
        {0x000, false, false, false, false, false, false},
        {0x001, true, false, false, false, false, false},
        {0x004, false, false, false, false, false, true},
        {0x008, false, true, false, false, false, false},
        {0x080, false, false, false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        ASSERT_EQ(QLIBCProcExecl("/bin/sh", c.flags, "-c", script.c_str(), nullptr), 0);

        const std::vector<std::string> stdio = Lines(Report("stdio"));
        ASSERT_EQ(stdio.size(), 3u);
        if (c.nullStdio) {
            EXPECT_EQ(stdio, (std::vector<std::string>(3, "/dev/null")));
        } else {
            EXPECT_EQ(stdio[1], stdout_);
        }

        const std::vector<std::string> env = SplitNul(Report("environ"));
        if (c.pathOnly) {
            EXPECT_EQ(env, pathOnly);
        } else {
            EXPECT_NE(std::find(env.begin(), env.end(), "PROC_TEST_MARKER=1"), env.end());
        }

        EXPECT_EQ(Report("cwd"), (c.rootCwd ? std::string("/") : cwd_) + "\n");

        const std::vector<std::string> stat = StatFields(Report("stat"));
        const std::string pid = Report("stat").substr(0, Report("stat").find(' '));
        EXPECT_EQ(stat[3] == pid, c.newSession);
        EXPECT_EQ(stat[16], c.niceReset ? "0" : std::to_string(GetParam()));

        const std::vector<std::string> fds = Lines(Report("fds"));
        if (c.fdsClosed) {
            EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
        } else {
            EXPECT_NE(std::find(fds.begin(), fds.end(), fd), fds.end());
        }
    }
}

TEST_P(ProcExecTest, CopiesWithTwoArguments) {
    WriteFile(dir_ + "/src", "payload\n");
    const std::string src = dir_ + "/src", dst = dir_ + "/dst";
    EXPECT_EQ(QLIBCProcExec("/bin/cp", src.c_str(), dst.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(ReadFile(dst), "payload\n");
}

INSTANTIATE_TEST_SUITE_P(Nice, ProcExecTest, ::testing::Values(0, 5));

TEST(ProcExecResultTest, ExitCodesAndFailures) {
    // 255 comes from the child when the exec fails; nothing is recorded then.
    QLIBCErrSet(ERR_NONE, "untouched", 1);
    EXPECT_EQ(QLIBCProcExec("/nonexistent/program", nullptr, nullptr, nullptr, nullptr), 255);
    EXPECT_EQ(QLIBCErrGet(), ERR_NONE);
    EXPECT_STREQ(QLIBCErrGetFile(), "untouched");

    EXPECT_EQ(QLIBCProcExec("/bin/sh", "-c", "exit 3", nullptr, nullptr), 3);
    EXPECT_EQ(QLIBCProcExecl("/bin/sh", 0, "-c", "exit 254", nullptr), 254);
    EXPECT_EQ(QLIBCErrGet(), ERR_NONE);

    EXPECT_EQ(QLIBCProcExecl("/bin/sh", 0, "-c", "kill -KILL $$", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_EXEC_FAILED);
    EXPECT_STREQ(QLIBCErrGetFile(), "proc_execl");
}

// Each module records its failures under its own fixed name, whatever file holds it.
TEST(ProcExecResultTest, FailuresCarryTheModulesSourceName) {
    const struct {
        const char *module;
        bool (*fails)();
    } cases[] = {
        {"proc_execl",
         [] { return QLIBCProcExecl("/bin/sh", 0, "-c", "kill -KILL $$", nullptr) == -1; }},
        {"proc_popen", [] { return QLIBCProcPopen(nullptr, "r", nullptr) == nullptr; }},
        {"proc_fgets", [] { return QLIBCProcFgets(nullptr, 8, stdin) == nullptr; }},
        {"proc_write", [] { return QLIBCProcWrite(-1, "x", 1) == -1; }},
        {"proc_signal_by_pid_file", [] { return QLIBCProcSignalByPidFile(nullptr, 0) == -1; }},
    };
    for (const auto &c : cases) {
        QLIBCErrSet(ERR_NONE, "untouched", 1);
        EXPECT_TRUE(c.fails()) << c.module;
        EXPECT_STREQ(QLIBCErrGetFile(), c.module);
    }
}

TEST(ProcExecResultTest, ChildReapingSigchldActionIsLiftedAndRestored) {
    struct sigaction original {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &original), 0);
    struct Case {
        void (*handler)(int);
        int flags;
    };
    const Case cases[] = {{SIG_DFL, SA_NOCLDWAIT}, {SIG_IGN, 0}, {SIG_IGN, SA_NOCLDWAIT}};
    for (const Case &c : cases) {
        struct sigaction reaping {};
        reaping.sa_handler = c.handler;
        reaping.sa_flags = c.flags;
        ASSERT_EQ(sigaction(SIGCHLD, &reaping, nullptr), 0);

        EXPECT_EQ(QLIBCProcExecl("/bin/sh", 0xBB, "-c", "exit 7", nullptr), 7);

        struct sigaction after {};
        ASSERT_EQ(sigaction(SIGCHLD, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, c.handler);
        EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, c.flags & SA_NOCLDWAIT);
    }
    ASSERT_EQ(sigaction(SIGCHLD, &original, nullptr), 0);
}

// ---------------------------------------------------------------- fork

TEST(ProcForkTest, DetachedGrandchildIsNotOurs) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t rc = QLIBCProcFork(QLIBC_PROC_FORK_DETACH);
    if (rc == 0) {
        pid_t self = getpid();
        _exit(write(fds[1], &self, sizeof(self)) == sizeof(self) ? 0 : 1);
    }
    close(fds[1]);
    EXPECT_EQ(rc, 1);
    pid_t grandchild = 0;
    EXPECT_EQ(read(fds[0], &grandchild, sizeof(grandchild)),
              static_cast<ssize_t>(sizeof(grandchild)));
    close(fds[0]);
    EXPECT_GT(grandchild, 0);
    errno = 0;
    EXPECT_EQ(waitpid(grandchild, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ProcForkTest, ForkCloseIoNullsOnlyTheStandardStreams) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = QLIBCProcForkCloseIO();
    if (pid == 0) {
        int failures = 0;
        for (int fd = 0; fd < 3; ++fd) {
            char target[64] = {};
            std::string link = "/proc/self/fd/" + std::to_string(fd);
            if (readlink(link.c_str(), target, sizeof(target) - 1) < 0 ||
                strcmp(target, "/dev/null") != 0) {
                ++failures;
            }
        }
        if (fcntl(fds[1], F_GETFD) < 0) {
            ++failures;
        }
        _exit(failures);
    }
    ASSERT_GT(pid, 0);
    close(fds[0]);
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------- pipes

TEST(ProcPopenTest, RejectsBadArguments) {
    const char *const modes[] = {"rw", "", "x", "rq", "wr", "B"};
    for (const char *mode : modes) {
        SCOPED_TRACE(mode);
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCProcPopen("/bin/true", mode, nullptr), nullptr);
        EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    QLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(QLIBCProcPopen("/bin/true", nullptr, nullptr), nullptr);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    QLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(QLIBCProcPopen(nullptr, "r", nullptr), nullptr);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    QLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(QLIBCProcPopenv("/bin/true", "r", nullptr), nullptr);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(ProcPopenTest, ModeChoosesWhatReachesThePipe) {
    // stdin of a reading child is the null device.
    const char *script = "echo out; echo err >&2; /bin/readlink /proc/$$/fd/0 >&2";
    struct Case {
        const char *mode;
        const char *output;
    };
    const Case cases[] = {
        {"r", "out\n"},
        {"rB", "out\nerr\n/dev/null\n"},
        {"Br", "out\nerr\n/dev/null\n"},
        {"rE", "err\n/dev/null\n"},
        {"rEB", "out\nerr\n/dev/null\n"},
        {"rBE", "err\n/dev/null\n"},
        {"rrep", "out\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        FILE *stream = QLIBCProcPopen("/bin/sh", c.mode, "-c", script, nullptr);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ReadAll(stream), c.output);
        EXPECT_EQ(QLIBCProcPclose(stream), 0);
    }
}

TEST(ProcPopenTest, PcloseReturnsTheRawStatus) {
    struct Case {
        const char *path;
        const char *script;
        int status;
    };
    const Case cases[] = {
        {"/bin/sh", "exit 3", 0x300},
        {"/bin/sh", "kill -TERM $$", SIGTERM},
        {"/nonexistent/program", nullptr, 127 << 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        FILE *stream = QLIBCProcPopen(c.path, "r", "-c", c.script, nullptr);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ReadAll(stream), "");
        EXPECT_EQ(QLIBCProcPclose(stream), c.status);
    }
}

TEST(ProcPopenTest, CallersEndIsInheritableUnlessAskedOtherwise) {
    struct Case {
        const char *mode;
        bool closeOnExec;
    };
    const Case cases[] = {{"r", false}, {"re", true}, {"w", false}, {"we", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        FILE *stream = QLIBCProcPopen("/bin/cat", c.mode, nullptr);
        ASSERT_NE(stream, nullptr);
        int fdFlags = fcntl(fileno(stream), F_GETFD);
        ASSERT_GE(fdFlags, 0);
        EXPECT_EQ((fdFlags & FD_CLOEXEC) != 0, c.closeOnExec);
        EXPECT_EQ(QLIBCProcPclose(stream), 0);
    }
}

TEST_F(ProcTest, WriteModeFeedsTheChild) {
    const std::string out = dir_ + "/out";
    FILE *stream = QLIBCProcPopen("/bin/sh", "w", "-c", "cat > \"$0\"", out.c_str(), nullptr);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(fputs("first\n", stream), 1);
    ASSERT_EQ(fflush(stream), 0);
    EXPECT_EQ(QLIBCProcWrite(fileno(stream), "second\n", 7), 7);
    EXPECT_EQ(QLIBCProcPclose(stream), 0);
    EXPECT_EQ(ReadFile(out), "first\nsecond\n");
}

TEST_F(ProcTest, LaterChildDoesNotHoldAnEarlierPipe) {
    const std::string out = dir_ + "/out";
    FILE *first = QLIBCProcPopen("/bin/sh", "w", "-c", "cat > \"$0\"", out.c_str(), nullptr);
    ASSERT_NE(first, nullptr);
    FILE *second = QLIBCProcPopen("/bin/cat", "w", nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(fputs("data\n", first), 1);
    // Were the first pipe's end held by the second child, the first child would
    // never see end of file and this close would never return.
    alarm(60);
    EXPECT_EQ(QLIBCProcPclose(first), 0);
    alarm(0);
    EXPECT_EQ(ReadFile(out), "data\n");
    EXPECT_EQ(QLIBCProcPclose(second), 0);
}

// Another thread keeps opening pipes, so some forks happen while the registry
// is locked; a child that inherited the lock held would spin until its alarm.
TEST(ProcPopenTest, ChildOfAnyForkFindsTheRegistryFree) {
    std::atomic<bool> stop{false};
    std::thread opener([&stop] {
        while (!stop) {
            FILE *stream = QLIBCProcPopen("/bin/true", "r", nullptr);
            if (stream != nullptr) {
                (void)QLIBCProcPclose(stream);
            }
        }
    });
    int stuck = 0;
    for (int i = 0; i < 40; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            alarm(5);
            FILE *stream = QLIBCProcPopen("/bin/true", "r", nullptr);
            _exit(stream != nullptr && QLIBCProcPclose(stream) == 0 ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++stuck;
        }
    }
    stop = true;
    opener.join();
    EXPECT_EQ(stuck, 0);
}

TEST(ProcPopenTest, PcloseRefusesForeignStreams) {
    FILE *foreign = fopen("/dev/null", "r");
    ASSERT_NE(foreign, nullptr);
    QLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(QLIBCProcPclose(foreign), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_NOT_CHILD_STREAM);
    EXPECT_EQ(fgetc(foreign), EOF);  // still open and usable
    EXPECT_EQ(fclose(foreign), 0);

    QLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(QLIBCProcPclose(nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
}

// ---------------------------------------------------------------- read and write

TEST(ProcIoTest, FgetsReadsLinesAndKeepsErrno) {
    FILE *stream = QLIBCProcPopen("/bin/sh", "r", "-c", "printf 'a\\nbcdef'", nullptr);
    ASSERT_NE(stream, nullptr);
    char buffer[4];
    errno = EDOM;
    EXPECT_STREQ(QLIBCProcFgets(buffer, sizeof(buffer), stream), "a\n");
    EXPECT_STREQ(QLIBCProcFgets(buffer, sizeof(buffer), stream), "bcd");
    EXPECT_STREQ(QLIBCProcFgets(buffer, sizeof(buffer), stream), "ef");
    EXPECT_EQ(QLIBCProcFgets(buffer, sizeof(buffer), stream), nullptr);
    EXPECT_EQ(errno, EDOM);

    struct Case {
        char *buffer;
        int size;
        FILE *stream;
    };
    const Case bad[] = {
        {buffer, 0, stream}, {buffer, -1, stream}, {nullptr, 4, stream}, {buffer, 4, nullptr}};
    for (const Case &c : bad) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        errno = ERANGE;
        EXPECT_EQ(QLIBCProcFgets(c.buffer, c.size, c.stream), nullptr);
        EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(errno, ERANGE);
    }
    EXPECT_EQ(QLIBCProcPclose(stream), 0);
}

TEST(ProcIoTest, WriteRejectsBadArgumentsAndKeepsErrno) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct Case {
        int fd;
        const void *data;
        size_t length;
    };
    const Case bad[] = {{fds[1], nullptr, 1}, {fds[1], "x", 0}, {-1, "x", 1}};
    for (const Case &c : bad) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCProcWrite(c.fd, c.data, c.length), -1);
        EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    close(fds[0]);  // a broken pipe: the write fails, errno is still restored
    signal(SIGPIPE, SIG_IGN);
    errno = EDOM;
    EXPECT_EQ(QLIBCProcWrite(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EDOM);
    signal(SIGPIPE, SIG_DFL);
    close(fds[1]);
}

// ---------------------------------------------------------------- pid files

TEST_F(ProcTest, PidFileContentDecides) {
    pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);

    struct Case {
        const char *name;
        std::string content;  // empty: no file
        pid_t pid;
        int32_t error;  // of signal 0; ERR_NONE when it is delivered
    };
    const Case cases[] = {
        {"self", std::to_string(getpid()) + "\n", getpid(), ERR_NONE},
        {"self-no-newline", std::to_string(getpid()), getpid(), ERR_NONE},
        {"letters", "abc\n", 0, ERR_OPEN_FAILED},
        {"zero", "0\n", 0, ERR_OPEN_FAILED},
        {"minus-one", "-1\n", 0, ERR_OPEN_FAILED},            // never kill(-1)
        {"minus-wrap", "-4294967295\n", 0, ERR_OPEN_FAILED},  // nor kill(1)
        {"too-big", "4294967295\n", 0, ERR_OPEN_FAILED},
        {"leading-blanks", " \t" + std::to_string(getpid()) + " trailing", getpid(), ERR_NONE},
        {"missing", "", -1, ERR_OPEN_FAILED},
        {"gone", std::to_string(gone) + "\n", gone, ERR_SYSTEM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/" + c.name + ".pid";
        if (!c.content.empty()) {
            WriteFile(path, c.content);
        }
        EXPECT_EQ(QLIBCProcReadPidFile(path.c_str()), c.pid);
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCProcSignalByPidFile(path.c_str(), 0), c.error == ERR_NONE ? 0 : -1);
        EXPECT_EQ(QLIBCErrGet(), c.error);
        EXPECT_EQ(QLIBCProcAliveByPidFile(path.c_str()), c.error == ERR_NONE ? 1 : 0);
    }

    EXPECT_EQ(QLIBCProcReadPidFile(nullptr), -1);
    QLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(QLIBCProcSignalByPidFile(nullptr, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    QLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(QLIBCProcSignalByPidFile((dir_ + "/self.pid").c_str(), -1), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(ProcTest, SignalReachesTheFilesProcess) {
    pid_t child = fork();
    if (child == 0) {
        for (;;) {
            pause();
        }
    }
    ASSERT_GT(child, 0);
    const std::string path = dir_ + "/child.pid";
    WriteFile(path, std::to_string(child) + "\n");
    EXPECT_EQ(QLIBCProcSignalByPidFile(path.c_str(), SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// ---------------------------------------------------------------- credentials

// Copies of system programs owned by an unprivileged user, run as their owner.
class ProcCredentialsTest : public ProcTest {
protected:
    void SetUp() override {
        ProcTest::SetUp();
        ASSERT_EQ(geteuid(), 0u) << "switching identity needs root";
        const struct passwd *user = getpwnam("nobody");
        if (user == nullptr || user->pw_uid == 0) {
            CreateUser();
            user = getpwnam(createdUser_.c_str());
        }
        ASSERT_NE(user, nullptr);
        userName_ = user->pw_name;
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        // The owner must be able to reach the programs and write the output.
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir_ + "/out").c_str(), 0777), 0);
        ASSERT_EQ(chmod((dir_ + "/out").c_str(), 0777), 0);
    }
    void TearDown() override {
        ProcTest::TearDown();
        if (!createdUser_.empty()) {
            EXPECT_EQ(QLIBCProcExecl("/usr/sbin/userdel", 0, createdUser_.c_str(), nullptr), 0);
        }
    }
    void CreateUser() {
        createdUser_ = "proctest" + std::to_string(getpid());
        ASSERT_EQ(QLIBCProcExecl("/usr/sbin/useradd", 0, "--system", "--no-create-home", "--shell",
                                 "/usr/sbin/nologin", createdUser_.c_str(), nullptr),
                  0);
    }
    // A copy of program owned by the test user and the given group.
    std::string OwnedCopy(const char *program, gid_t group) {
        const std::string copy =
            dir_ + "/" + fs::path(program).filename().string() + "-" + std::to_string(group);
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
        EXPECT_EQ(chown(copy.c_str(), uid_, group), 0);
        EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
        return copy;
    }
    // The "Uid:", "Gid:" and "Groups:" lines of a /proc/<pid>/status text.
    static std::vector<std::string> Identity(const std::string &status) {
        std::vector<std::string> lines;
        for (const std::string &line : Lines(status)) {
            if (line.rfind("Uid:", 0) == 0 || line.rfind("Gid:", 0) == 0 ||
                line.rfind("Groups:", 0) == 0) {
                std::istringstream in(line);
                std::string word, joined;
                while (in >> word) {
                    joined += joined.empty() ? word : " " + word;
                }
                lines.push_back(joined);
            }
        }
        return lines;
    }
    // After the exec the saved IDs follow the effective ones; only the real
    // IDs tell an effective-only switch (group 1) from a full one.
    std::vector<std::string> Expected(bool effectiveOnly) const {
        const std::string u = std::to_string(uid_), g = std::to_string(gid_);
        const std::string ru = effectiveOnly ? "0" : u, rg = effectiveOnly ? "0" : g;
        return {"Uid: " + ru + " " + u + " " + u + " " + u,
                "Gid: " + rg + " " + g + " " + g + " " + g};
    }

    std::string userName_;
    std::string createdUser_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

TEST_F(ProcCredentialsTest, ChildRunsAsTheProgramsOwner) {
    const gid_t daemonGroup = 1;
    const gid_t groups[] = {daemonGroup, gid_ == daemonGroup ? gid_ + 1 : gid_};
    for (gid_t group : groups) {
        const bool effectiveOnly = group == daemonGroup;
        SCOPED_TRACE(testing::Message() << "program group " << group);

        // Run and wait: the child copies its own status.
        const std::string cp = OwnedCopy("/bin/cp", group);
        const std::string status = dir_ + "/out/status-" + std::to_string(group);
        ASSERT_EQ(QLIBCProcExecl(cp.c_str(), QLIBC_PROC_FORK_DEFAULT | QLIBC_PROC_FORK_AS_OWNER,
                                 "/proc/self/status", status.c_str(), nullptr),
                  0);
        std::vector<std::string> identity = Identity(ReadFile(status));
        ASSERT_EQ(identity.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(identity.begin(), identity.begin() + 2),
                  Expected(effectiveOnly));
        EXPECT_EQ(identity[2].find(" 0"), std::string::npos) << identity[2];  // root group gone

        // Pipe: the child prints its own status.
        const std::string cat = OwnedCopy("/bin/cat", group);
        FILE *stream = QLIBCProcPopen(cat.c_str(), "rp", "/proc/self/status", nullptr);
        ASSERT_NE(stream, nullptr);
        identity = Identity(ReadAll(stream));
        EXPECT_EQ(QLIBCProcPclose(stream), 0);
        ASSERT_EQ(identity.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(identity.begin(), identity.begin() + 2),
                  Expected(effectiveOnly));
    }
    // Without the flag the child stays root.
    const std::string cat = OwnedCopy("/bin/cat", daemonGroup);
    FILE *stream = QLIBCProcPopen(cat.c_str(), "r", "/proc/self/status", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Identity(ReadAll(stream))[0], "Uid: 0 0 0 0");
    EXPECT_EQ(QLIBCProcPclose(stream), 0);
}

TEST_F(ProcCredentialsTest, SwitchFailureSkipsTheExec) {
    // A program whose owner has no password record cannot be run as its owner.
    const std::string cat = dir_ + "/cat-orphan";
    fs::copy_file("/bin/cat", cat);
    uid_t orphan = 54321;
    while (getpwuid(orphan) != nullptr) {
        ++orphan;
    }
    ASSERT_EQ(chown(cat.c_str(), orphan, 1), 0);
    EXPECT_EQ(QLIBCProcExecl(cat.c_str(), QLIBC_PROC_FORK_AS_OWNER, "/dev/null", nullptr), 255);
    FILE *stream = QLIBCProcPopen(cat.c_str(), "rp", "/proc/self/status", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "");
    EXPECT_EQ(QLIBCProcPclose(stream), 127 << 8);
}

// The guarded switches regain root first; the unguarded ones cannot once the
// process runs as someone else. Run in a child, which exits with the number of
// the first check that failed.
TEST_F(ProcCredentialsTest, GuardRegainsRootAfterAnEffectiveOnlySwitch) {
    const std::string name = userName_;
    const uid_t uid = uid_;
    pid_t pid = fork();
    if (pid == 0) {
        if (!ResetCredentialsByNameNoGuard(name, true))
            _exit(1);
        if (geteuid() != uid || getuid() != 0)
            _exit(2);
        if (ResetCredentialsByNameNoGuard("root", true))
            _exit(3);
        if (ResetCredentialsByExecutableNoGuard("/bin/cat", true))
            _exit(4);
        if (!ResetCredentialsByName("root", true) || geteuid() != 0)
            _exit(5);
        const struct passwd *user = getpwnam(name.c_str());
        if (user == nullptr || !ResetCredentials(user, false))
            _exit(6);
        uid_t r, e, s;
        if (getresuid(&r, &e, &s) != 0 || r != uid || e != uid || s != uid)
            _exit(7);
        if (ResetCredentialsByName("root", false) || geteuid() != uid)
            _exit(8);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcCredentialsLookupTest, UnknownNamesAndPathsFail) {
    // All of these fail before any identity changes, so the test process is safe.
    EXPECT_FALSE(ResetCredentialsByName("no-such-user-for-proc-test", true));
    EXPECT_FALSE(ResetCredentialsByNameNoGuard(nullptr, false));
    EXPECT_FALSE(ResetCredentialsByExecutable("/nonexistent/program", true));
    EXPECT_FALSE(ResetCredentialsByExecutable(std::string("/nonexistent/program"), false));
    EXPECT_FALSE(ResetCredentialsByExecutableNoGuard(nullptr, true));
    EXPECT_FALSE(ResetCredentials(nullptr, true));
    EXPECT_EQ(geteuid(), 0u);
}

}  // namespace

TEST(ProcReadAllTest, WholeStreamInOneText) {
    const size_t sizes[] = {0, 1, 1023, 1024, 1025, 4095, 4096, 4097, 10000};
    for (size_t size : sizes) {
        std::string data(size, 'x');
        for (size_t i = 0; i < size; ++i) {
            data[i] = static_cast<char>('a' + i % 26);
        }
        FILE *stream = tmpfile();
        ASSERT_NE(stream, nullptr);
        fwrite(data.data(), 1, data.size(), stream);
        rewind(stream);
        std::string out = "held";
        EXPECT_TRUE(QLIBCProcReadAll(stream, &out)) << size;
        EXPECT_EQ(out, data) << size;
        fclose(stream);
    }
}

TEST(ProcReadAllTest, KeepsZeroBytesAndReadsAChildsOutput) {
    FILE *stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    const std::string data("a\0b", 3);
    fwrite(data.data(), 1, data.size(), stream);
    rewind(stream);
    std::string out;
    EXPECT_TRUE(QLIBCProcReadAll(stream, &out));
    EXPECT_EQ(out, data);
    fclose(stream);

    FILE *child = QLIBCProcPopen("/bin/echo", "r", "answer", nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(QLIBCProcReadAll(child, &out));
    EXPECT_EQ(out, "answer\n");
    EXPECT_EQ(QLIBCProcPclose(child), 0);
}

TEST(ProcReadAllTest, FailuresLeaveTheTextAndRecordTheReason) {
    std::string out = "held";
    QLIBCErrSet(ERR_NONE, "test", 0);
    EXPECT_FALSE(QLIBCProcReadAll(nullptr, &out));
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    FILE *stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(QLIBCProcReadAll(stream, nullptr));
    fclose(stream);
    // A stream open for writing only cannot be read.
    stream = fopen("/dev/null", "w");
    ASSERT_NE(stream, nullptr);
    QLIBCErrSet(ERR_NONE, "test", 0);
    EXPECT_FALSE(QLIBCProcReadAll(stream, &out));
    EXPECT_EQ(QLIBCErrGet(), ERR_READ_FAILED);
    EXPECT_EQ(out, "held");
    fclose(stream);
}
