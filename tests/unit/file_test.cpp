#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/list/list.h"
#include "test_files.h"

using testing_support::ReadFile;
using testing_support::ScratchDirTest;
using testing_support::WriteFile;

namespace {

std::vector<std::string> Items(const SzList *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count; ++i) {
        items.emplace_back(QLIBCSzListGet(list, i));
    }
    return items;
}

struct ListHolder {
    SzList *list = QLIBCSzListAlloc(0);
    ~ListHolder() { QLIBCSzListFree(list); }
};

class FileHelperTest : public ScratchDirTest {
protected:
    FileHelperTest() : ScratchDirTest("filehelper") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
        QLIBCErrSet(ERR_NONE, nullptr, 0);
    }
};

TEST_F(FileHelperTest, IsRegularFollowsLinksAndRejectsEverythingElse) {
    WriteFile(Path("file"), "x");
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink(Path("file").c_str(), Path("link").c_str()), 0);
    ASSERT_EQ(symlink(Path("absent").c_str(), Path("dangling").c_str()), 0);
    ASSERT_EQ(symlink(Path("dir").c_str(), Path("dirlink").c_str()), 0);
    struct Case {
        std::string path;
        int regular;
    };
    const Case cases[] = {
        {Path("file"), 1},     {Path("link"), 1},   {Path("dir"), 0}, {Path("dirlink"), 0},
        {Path("dangling"), 0}, {Path("absent"), 0}, {"/dev/null", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QLIBCFileIsRegular(c.path.c_str()), c.regular) << c.path;
    }
    EXPECT_EQ(QLIBCFileIsRegular(nullptr), 0);
}

TEST_F(FileHelperTest, TouchCreatesAMissingFileEmpty) {
    const std::string path = Path("marker");
    ASSERT_EQ(QLIBCFileTouch(path.c_str()), 0);
    EXPECT_EQ(QLIBCFileIsRegular(path.c_str()), 1);
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(FileHelperTest, TouchLeavesAnExistingFileAndItsTimesAlone) {
    const std::string path = Path("marker");
    WriteFile(path, "kept");
    const struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    ASSERT_EQ(symlink(path.c_str(), Path("link").c_str()), 0);

    for (const std::string &target : {path, Path("link")}) {
        EXPECT_EQ(QLIBCFileTouch(target.c_str()), 0) << target;
    }
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000);
    EXPECT_EQ(ReadFile(path), "kept");
}

// Markers live in shared directories: a planted dangling link's target is
// never created, and a planted FIFO fails at once instead of blocking.
TEST_F(FileHelperTest, TouchFailures) {
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink(Path("target").c_str(), Path("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    struct Case {
        const char *path;
        int32_t code;
    };
    const std::string dir = Path("dir");
    const std::string orphan = Path("absent/marker");
    const std::string dangling = Path("dangling");
    const std::string fifo = Path("fifo");
    const Case cases[] = {
        {nullptr, ERR_BAD_PARAMETERS},     {dir.c_str(), ERR_OPEN_FAILED},
        {orphan.c_str(), ERR_OPEN_FAILED}, {dangling.c_str(), ERR_OPEN_FAILED},
        {fifo.c_str(), ERR_OPEN_FAILED},
    };
    alarm(20);  // a blocked open ends the test program instead of hanging it
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "null");
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCFileTouch(c.path), -1);
        EXPECT_EQ(QLIBCErrGet(), c.code);
    }
    alarm(0);
    EXPECT_FALSE(std::filesystem::exists(orphan));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Path("target"))));
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(FileHelperTest, ReadLinesPushesEachLineWithItsNewline) {
    ListHolder holder;
    ASSERT_NE(holder.list, nullptr);
    ASSERT_EQ(QLIBCSzListPush(&holder.list, "before"), 0);
    WriteFile(Path("lines"), "a\nbb\n\nlast");
    ASSERT_EQ(QLIBCFileReadLines(Path("lines").c_str(), &holder.list), 0);
    EXPECT_EQ(Items(holder.list),
              (std::vector<std::string>{"before", "a\n", "bb\n", "\n", "last"}));
}

TEST_F(FileHelperTest, ReadLinesCutsLongLinesAndGrowsTheList) {
    const std::string longLine(2500, 'x');
    std::string content = longLine + "\n";
    for (int i = 0; i < 100; ++i) {
        content += "line " + std::to_string(i) + "\n";
    }
    WriteFile(Path("lines"), content);
    ListHolder holder;
    ASSERT_EQ(QLIBCFileReadLines(Path("lines").c_str(), &holder.list), 0);
    ASSERT_EQ(holder.list->count, 103);
    const std::vector<std::string> items = Items(holder.list);
    EXPECT_EQ(items[0], std::string(1023, 'x'));
    EXPECT_EQ(items[1], std::string(1023, 'x'));
    EXPECT_EQ(items[2], std::string(454, 'x') + "\n");
    EXPECT_EQ(items[102], "line 99\n");
}

TEST_F(FileHelperTest, ReadLinesOfAnEmptyFileAddsNothing) {
    WriteFile(Path("empty"), "");
    ListHolder holder;
    EXPECT_EQ(QLIBCFileReadLines(Path("empty").c_str(), &holder.list), 0);
    EXPECT_EQ(holder.list->count, 0);
}

TEST_F(FileHelperTest, ReadLinesFailures) {
    ListHolder holder;
    SzList *none = nullptr;
    const std::string absent = Path("absent");
    struct Case {
        const char *path;
        SzList **list;
        int32_t code;
    };
    const Case cases[] = {
        {nullptr, &holder.list, ERR_BAD_PARAMETERS},
        {absent.c_str(), nullptr, ERR_BAD_PARAMETERS},
        {absent.c_str(), &none, ERR_BAD_PARAMETERS},
        {absent.c_str(), &holder.list, ERR_OPEN_FAILED},
    };
    for (const Case &c : cases) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCFileReadLines(c.path, c.list), -1);
        EXPECT_EQ(QLIBCErrGet(), c.code);
    }
    EXPECT_EQ(QLIBCFileReadLines(dir_.c_str(), &holder.list), -1) << "a directory cannot be read";
    EXPECT_EQ(holder.list->count, 0);
}

class EnumDirTest : public FileHelperTest {
protected:
    void SetUp() override {
        FileHelperTest::SetUp();
        WriteFile(Path("a.conf"), "");
        WriteFile(Path("b.txt"), "");
        WriteFile(Path("#c.conf"), "");
        ASSERT_EQ(mkdir(Path("sub.conf").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
        ASSERT_EQ(symlink("b.txt", Path("link.conf").c_str()), 0);
        ASSERT_EQ(symlink("absent", Path("dangling.conf").c_str()), 0);
        ASSERT_EQ(mkfifo(Path("fifo.conf").c_str(), 0600), 0);
    }

    std::vector<std::string> Enum(const char *pattern, int flags, int *result) {
        ListHolder holder;
        *result = QLIBCFileEnumDir(dir_.c_str(), pattern, &holder.list, flags);
        std::vector<std::string> items = Items(holder.list);
        std::sort(items.begin(), items.end());
        return items;
    }
};

TEST_F(EnumDirTest, TakesTypesAndNamesAsFlagsSay) {
    using Names = std::vector<std::string>;
    struct Case {
        const char *pattern;
        int flags;
        Names names;
    };
    const Case cases[] = {
        {nullptr, 0, {"#c.conf", "a.conf", "b.txt", "link.conf", "sub", "sub.conf"}},
        {nullptr,
         FILE_ENUM_DIRS | FILE_ENUM_FILES,
         {"#c.conf", "a.conf", "b.txt", "link.conf", "sub", "sub.conf"}},
        {nullptr, FILE_ENUM_FILES, {"#c.conf", "a.conf", "b.txt", "link.conf"}},
        {nullptr, FILE_ENUM_DIRS, {"sub", "sub.conf"}},
        {".conf", FILE_MATCH_SUFFIX, {"a.conf", "link.conf", "sub.conf"}},
        {".conf", FILE_ENUM_FILES | FILE_MATCH_SUFFIX, {"a.conf", "link.conf"}},
        {"SUB", FILE_ENUM_DIRS | FILE_MATCH_PREFIX | FILE_MATCH_CASELESS, {"sub", "sub.conf"}},
        {"SUB", FILE_ENUM_DIRS | FILE_MATCH_PREFIX, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.pattern ? c.pattern : "null") << " " << std::hex << c.flags);
        int result = -2;
        EXPECT_EQ(Enum(c.pattern, c.flags, &result), c.names);
        EXPECT_EQ(result, static_cast<int>(c.names.size()));
    }
}

TEST_F(EnumDirTest, CountsItemsThatWereThereBefore) {
    ListHolder holder;
    ASSERT_EQ(QLIBCSzListPush(&holder.list, "old"), 0);
    EXPECT_EQ(QLIBCFileEnumDir(dir_.c_str(), "b.", &holder.list, FILE_ENUM_FILES), 2);
    EXPECT_EQ(Items(holder.list), (std::vector<std::string>{"old", "b.txt"}));
}

TEST_F(EnumDirTest, Failures) {
    ListHolder holder;
    SzList *none = nullptr;
    const std::string absent = Path("absent");
    const std::string file = Path("b.txt");
    struct Case {
        const char *directory;
        SzList **list;
        int flags;
        int32_t code;
    };
    const Case cases[] = {
        {nullptr, &holder.list, 0, ERR_BAD_PARAMETERS},
        {dir_.c_str(), nullptr, 0, ERR_BAD_PARAMETERS},
        {dir_.c_str(), &none, 0, ERR_BAD_PARAMETERS},
        {dir_.c_str(), &holder.list, -1, ERR_BAD_PARAMETERS},
        {absent.c_str(), &holder.list, 0, ERR_OPEN_FAILED},
        {file.c_str(), &holder.list, 0, ERR_OPEN_FAILED},
    };
    for (const Case &c : cases) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCFileEnumDir(c.directory, nullptr, c.list, c.flags), -1);
        EXPECT_EQ(QLIBCErrGet(), c.code);
    }
    EXPECT_EQ(holder.list->count, 0);
}

TEST(FileLineMatchTest, MatchesAsFlagsSay) {
    struct Case {
        const char *text;
        const char *pattern;
        int flags;
        int match;
    };
    const Case cases[] = {
        {"hello world", "o w", 0, 1},
        {"hello world", "xyz", 0, 0},
        {"hello", "", 0, 1},
        {"hello", "he", FILE_MATCH_PREFIX, 1},
        {"hello", "lo", FILE_MATCH_PREFIX, 0},
        {"he", "hello", FILE_MATCH_PREFIX, 0},
        {"hello", "lo", FILE_MATCH_SUFFIX, 1},
        {"hello\n", "lo", FILE_MATCH_SUFFIX, 1},
        {"hello\n", "lo\n", FILE_MATCH_SUFFIX, 0},
        {"lo\nhello", "lo", FILE_MATCH_SUFFIX, 1},
        {"hello\nxlo", "xlo", FILE_MATCH_SUFFIX, 0},
        {"lo", "hello", FILE_MATCH_SUFFIX, 0},
        {"hello", "he", FILE_MATCH_PREFIX | FILE_MATCH_SUFFIX, 1},
        {"#hello", "hello", 0, 0},
        {";hello", "", 0, 0},
        {" #hello", "#hello", 0, 1},
        {"Hello", "hELLO", 0, 0},
        {"Hello", "hELLO", FILE_MATCH_CASELESS, 1},
        {"Straße", "STRASSE", FILE_MATCH_CASELESS, 1},
        {"Ärger", "är", FILE_MATCH_CASELESS | FILE_MATCH_PREFIX, 1},
        // U+0149 upper-cases to two characters of three bytes: a pattern
        // that grows must not be cut to nothing and match everything.
        {"abc", "\u0149", FILE_MATCH_CASELESS, 0},
        {"x\u0149", "\u0149", FILE_MATCH_CASELESS | FILE_MATCH_SUFFIX, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QLIBCFileLineMatch(c.text, c.pattern, c.flags), c.match)
            << "'" << c.text << "' '" << c.pattern << "' " << std::hex << c.flags;
    }
}

TEST(FileLineMatchTest, BadArgumentsNeverMatch) {
    struct Case {
        const char *text;
        const char *pattern;
        int flags;
    };
    const Case cases[] = {{nullptr, "a", 0}, {"a", nullptr, 0}, {"a", "a", -1}};
    for (const Case &c : cases) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCFileLineMatch(c.text, c.pattern, c.flags), 0);
        EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
}

}  // namespace

// A pipe takes less than a large write at once: every byte must still arrive, in order.
TEST(FileWriteAllTest, WritesEverythingThroughShortWrites) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7);
    }
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(fds[0]);
        _exit(QLIBCFileWriteAll(fds[1], data.data(), data.size()) ? 0 : 1);
    }
    close(fds[1]);
    const std::string received = testing_support::ReadDescriptor(fds[0]);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(received == data);
}

TEST(FileWriteAllTest, FailsOnAClosedDescriptor) {
    EXPECT_FALSE(QLIBCFileWriteAll(-1, "x", 1));
    EXPECT_TRUE(QLIBCFileWriteAll(-1, "", 0)) << "nothing to write is done at once";
}

// More than one buffer's worth, from where the reader stands, byte for byte.
TEST(FileCopyDataTest, CopiesTheRestOfTheInputWhole) {
    testing_support::ScratchDir dir("copy");
    std::string data(600 * 1024 + 3, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 13);
    }
    WriteFile(dir.path() + "/in", data);
    FdHandle in(open((dir.path() + "/in").c_str(), O_RDONLY));
    FdHandle out(open((dir.path() + "/out").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_TRUE(in && out);
    ASSERT_EQ(lseek(in.get(), 5, SEEK_SET), 5);
    EXPECT_TRUE(QLIBCFileCopyData(in.get(), out.get()));
    EXPECT_TRUE(ReadFile(dir.path() + "/out") == data.substr(5));
}

TEST(FileCopyDataTest, FailsWithTheErrnoOfTheFailedSide) {
    EXPECT_FALSE(QLIBCFileCopyData(-1, 1));
    EXPECT_EQ(errno, EBADF);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FdHandle reader(fds[0]);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    close(fds[1]);
    EXPECT_FALSE(QLIBCFileCopyData(reader.get(), -1));
    EXPECT_EQ(errno, EBADF);
}

// ---------------------------------------------------------------- replacing a file whole

class FileReplaceTest : public FileHelperTest {
protected:
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FileReplaceTest, CommitPutsTheNewContentUnderTheNameAndNothingElse) {
    WriteFile(Path("f"), "old\n");
    for (const char *suffix : {static_cast<const char *>(nullptr), ".tmp"}) {
        QLIBC_FILE_REPLACE replace;
        ASSERT_EQ(QLIBCFileReplaceBegin(&replace, Path("f").c_str(), suffix, 0640), 0);
        EXPECT_EQ(ReadFile(Path("f")), "old\n") << "the old file stands until the commit";
        ASSERT_TRUE(QLIBCFileWriteAll(replace.fd, "new\n", 4));
        ASSERT_EQ(QLIBCFileReplaceCommit(&replace), 0);
        EXPECT_EQ(ReadFile(Path("f")), "new\n");
        EXPECT_EQ(Names(), std::vector<std::string>{"f"});
        WriteFile(Path("f"), "old\n");
    }
}

TEST_F(FileReplaceTest, AnUncommittedReplacementLeavesTheOldFileAlone) {
    WriteFile(Path("f"), "old\n");
    {
        QLIBC_FILE_REPLACE replace;
        ASSERT_EQ(QLIBCFileReplaceBegin(&replace, Path("f").c_str(), nullptr, 0600), 0);
        ASSERT_TRUE(QLIBCFileWriteAll(replace.fd, "half", 4));
        EXPECT_EQ(Names().size(), 2u);
    }
    EXPECT_EQ(ReadFile(Path("f")), "old\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"f"});
}

// A fixed temporary name: what an interrupted replacement left there is replaced, and a
// link planted there is removed, never written through.
TEST_F(FileReplaceTest, AFixedTemporaryNameReplacesWhatWasLeftThere) {
    WriteFile(Path("victim"), "precious\n");
    WriteFile(Path("f.tmp"), "left by an interrupted run");
    ASSERT_EQ(symlink(Path("victim").c_str(), Path("g.tmp").c_str()), 0);
    for (const char *name : {"f", "g"}) {
        QLIBC_FILE_REPLACE replace;
        ASSERT_EQ(QLIBCFileReplaceBegin(&replace, Path(name).c_str(), ".tmp", 0600), 0) << name;
        ASSERT_TRUE(QLIBCFileWriteAll(replace.fd, "new\n", 4));
        ASSERT_EQ(QLIBCFileReplaceCommit(&replace), 0) << name;
        EXPECT_EQ(ReadFile(Path(name)), "new\n") << name;
    }
    EXPECT_EQ(ReadFile(Path("victim")), "precious\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"f", "g", "victim"}));
}

TEST_F(FileReplaceTest, Failures) {
    QLIBC_FILE_REPLACE replace;
    EXPECT_EQ(QLIBCFileReplaceBegin(&replace, nullptr, nullptr, 0600), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(QLIBCFileReplaceBegin(&replace, Path("f").c_str(), "", 0600), -1);
    EXPECT_EQ(QLIBCFileReplaceBegin(nullptr, Path("f").c_str(), nullptr, 0600), -1);
    EXPECT_EQ(QLIBCFileReplaceCommit(&replace), -1) << "nothing begun";
    EXPECT_EQ(QLIBCFileReplaceBegin(&replace, Path("no/dir/f").c_str(), nullptr, 0600), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(errno, ENOENT);
    // The name is taken by a directory: the rename fails and the temporary file goes.
    ASSERT_EQ(mkdir(Path("d").c_str(), 0700), 0);
    WriteFile(Path("d/inside"), "x");
    QLIBC_FILE_REPLACE over;
    ASSERT_EQ(QLIBCFileReplaceBegin(&over, Path("d").c_str(), ".tmp", 0600), 0);
    EXPECT_EQ(QLIBCFileReplaceCommit(&over), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_RENAME_FAILED);
    QLIBCFileReplaceAbort(&over);
    EXPECT_EQ(Names(), std::vector<std::string>{"d"});
}

TEST_F(FileReplaceTest, SyncDirNeedsADirectory) {
    EXPECT_EQ(QLIBCFileSyncDir(dir_.c_str()), 0);
    EXPECT_EQ(QLIBCFileSyncDir(nullptr), -1);
    EXPECT_EQ(QLIBCFileSyncDir(Path("none").c_str()), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    WriteFile(Path("f"), "x");
    EXPECT_EQ(QLIBCFileSyncDir(Path("f").c_str()), -1);
}

TEST_F(FileReplaceTest, SyncDirOfFlushesTheDirectoryThatHoldsThePath) {
    EXPECT_EQ(QLIBCFileSyncDirOf(Path("f").c_str()), 0);  // need not exist
    EXPECT_EQ(QLIBCFileSyncDirOf("/f"), 0);               // the root
    EXPECT_EQ(QLIBCFileSyncDirOf("f"), 0);                // the working directory
    EXPECT_EQ(QLIBCFileSyncDirOf(Path("none/f").c_str()), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(QLIBCFileSyncDirOf(""), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
}
