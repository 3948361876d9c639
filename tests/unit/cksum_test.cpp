// The sampler, the checksum-file checker and the writer on real files. The checker
// and the writer run the appliance's "/usr/bin/cksum -o 3": those tests run in a
// private child (SandboxProcess) where the stand-in is bound over that path, and
// whose /tmp is its own, so "/tmp/cksum.tmp" is never the host's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/cksum/cksum.h"
#include "private_mounts.h"
#include "sandbox_process.h"
#include "test_files.h"

using testing_support::ReadWholeFile;

using testing_support::ScratchDirTest;
using testing_support::WriteFile;

namespace {

// The ten bytes of the classic case: bytes 4 to 7 are 1, 2, 3, 4.
const std::string kTen("\x09\x08\x07\x06\x01\x02\x03\x04\x05\x06", 10);

uint32_t Crc32(const std::string &data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char c : data) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// "CRC LENGTH NAME KEY SUM\n" with the CRC the stand-in prints.
std::string DataLine(const std::string &name, const std::string &content, long long key,
                     long long sum) {
    return std::to_string(Crc32(content)) + " " + std::to_string(content.size()) + " " + name +
           " " + std::to_string(key) + " " + std::to_string(sum) + "\n";
}

// ---------------------------------------------------------------- sampler

class SampleTest : public ScratchDirTest {
protected:
    SampleTest() : ScratchDirTest("cksum-sample") {}
};

struct SampleCase {
    const char *what;
    std::string content;  // of a regular file "f"
    int64_t key;
    int32_t code;
    int64_t position;  // expected on success
    int64_t sum;
};

TEST_F(SampleTest, RegularFilesAreSampledAtTheKeyLessTheSize) {
    const SampleCase cases[] = {
        {"ten bytes, key 14: bytes 4 to 7", kTen, 14, 0, 4, 1 + 2 + 3 + 4},
        {"key equal to the size: offset 0", kTen, 10, 0, 0, 9 + 8 + 7 + 6},
        {"offset 6, last full four bytes", kTen, 16, 0, 6, 3 + 4 + 5 + 6},
        {"offset 7 runs past the end: moves back by 4", kTen, 17, 0, 3, 6 + 1 + 2 + 3},
        {"offset 9: moves back by 4", kTen, 19, 0, 5, 2 + 3 + 4 + 5},
        {"three bytes, key 5 (offset 2): all three from 0", "\x07\x08\x09", 5, 0, 0, 24},
        {"five bytes, offset 2: the last four", "\x01\x02\x03\x04\x05", 7, 0, 1, 2 + 3 + 4 + 5},
        {"one byte, offset 0", "\x05", 1, 0, 0, 5},
        {"grown to eleven bytes, key 14 moves the sample", kTen + "\x07", 14, 0, 3, 6 + 1 + 2 + 3},
        {"key below the size", kTen, 9, CKSUM_BEFORE_START, 0, 0},
        {"offset far past the end: nothing to read", kTen, 30, CKSUM_SHORT_READ, 0, 0},
        {"high bytes count as unsigned", "\xff\xfe\xfd\xfc\xfb", 5, 0, 0,
         0xff + 0xfe + 0xfd + 0xfc},
    };
    for (const SampleCase &c : cases) {
        const std::string path = dir_ + "/f";
        WriteFile(path, c.content);
        int64_t position = c.key;
        int64_t sum = -1;
        int64_t size = -1;
        EXPECT_EQ(UPDTFileSample(path.c_str(), &position, &sum, &size), c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(position, c.position) << c.what;
            EXPECT_EQ(sum, c.sum) << c.what;
            EXPECT_EQ(size, static_cast<int64_t>(c.content.size())) << c.what;
        }
    }
}

TEST_F(SampleTest, FilesWithoutContentHaveFixedValues) {
    const std::string fifo = dir_ + "/fifo";
    const std::string block = dir_ + "/block";
    const std::string empty = dir_ + "/empty";
    const std::string link = dir_ + "/link";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
    WriteFile(empty, "");
    ASSERT_EQ(symlink("a-target-17-chars", link.c_str()), 0);
    struct Case {
        std::string path;
        int64_t key;
        int64_t position, sum, size;
    } cases[] = {
        {block, 5, 117, 2552, 0},
        {"/dev/null", 5, 130, 1814, 0},
        {fifo, 5, 51, 1824, 0},
        {empty, 99, 0, 2767, 0},
        {empty, -1, 0, 2767, 0},
        {link, 17 + 6, 6, 6, 17},  // nothing is read: position and sum are the offset
        {link, 17, 0, 0, 17},
    };
    for (const Case &c : cases) {
        int64_t position = c.key;
        int64_t sum = -1;
        int64_t size = -1;
        ASSERT_EQ(UPDTFileSample(c.path.c_str(), &position, &sum, &size), 0) << c.path;
        EXPECT_EQ(position, c.position) << c.path;
        EXPECT_EQ(sum, c.sum) << c.path;
        EXPECT_EQ(size, c.size) << c.path;
    }
    int64_t position = 16;  // the link's offset would be -1
    int64_t sum = 0;
    int64_t size = 0;
    EXPECT_EQ(UPDTFileSample(link.c_str(), &position, &sum, &size), CKSUM_BEFORE_START);
    position = 0;
    EXPECT_EQ(UPDTFileSample((dir_ + "/missing").c_str(), &position, &sum, &size),
              CKSUM_STAT_FAILED);
}

// The random position comes from random() as the process starts with it: two fresh
// processes pick the same offset, and the sum is that of the bytes there.
TEST_F(SampleTest, RandomPositionIsTheUnseededSequence) {
    std::string content;
    for (int i = 0; i < 1000; ++i) {
        content += static_cast<char>(i * 7 + 3);
    }
    const std::string path = dir_ + "/f";
    WriteFile(path, content);
    auto inFreshProcess = [&path](bool sample) {
        int channel[2];
        if (pipe(channel) != 0) {
            return std::string("pipe");
        }
        const pid_t pid = fork();
        if (pid == 0) {
            char text[64];
            int64_t position = -1;
            int64_t sum = 0;
            int64_t size = 0;
            if (!sample) {
                snprintf(text, sizeof text, "%ld", random() % 1000);
            } else if (UPDTFileSample(path.c_str(), &position, &sum, &size) == 0) {
                snprintf(text, sizeof text, "%ld %ld", static_cast<long>(position),
                         static_cast<long>(sum));
            } else {
                snprintf(text, sizeof text, "failed");
            }
            (void)!write(channel[1], text, strlen(text));
            _exit(0);
        }
        close(channel[1]);
        char text[64] = {};
        (void)!read(channel[0], text, sizeof text - 1);
        close(channel[0]);
        waitpid(pid, nullptr, 0);
        return std::string(text);
    };
    const std::string first = inFreshProcess(true);
    EXPECT_EQ(inFreshProcess(true), first);
    long position = 0;
    long sum = 0;
    ASSERT_EQ(sscanf(first.c_str(), "%ld %ld", &position, &sum), 2) << first;
    long expectedPosition = std::stol(inFreshProcess(false));
    if (expectedPosition + 3 >= 1000) {
        expectedPosition -= 4;
    }
    EXPECT_EQ(position, expectedPosition);
    long expectedSum = 0;
    for (long i = position; i < position + 4; ++i) {
        expectedSum += static_cast<unsigned char>(content[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(sum, expectedSum);
}

// ---------------------------------------------------------------- checker

// Where each sandbox gets its copy of the stand-in: the sandbox's own /tmp hides
// the build tree when the checkout lies below /tmp.
constexpr const char *kStandInCopy = "/tmp/.cksum-standin";

// Binds the stand-in over the appliance's CRC tool; inside a private child only.
bool UseCksumStandIn() {
    return mount(kStandInCopy, CKSUM_TOOL, nullptr, MS_BIND, nullptr) == 0;
}

constexpr int kNoStandIn = -999;

class CheckDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string copy = box_.HostPath(kStandInCopy);
        std::filesystem::copy_file(CKSUM_STANDIN, copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    }

    // Runs cksum_check_dir in the private child; returns its code.
    int Check(const std::string &directory, int strict) {
        outcome_ = box_.Run([directory, strict] {
            if (!UseCksumStandIn()) {
                return kNoStandIn;
            }
            return static_cast<int>(cksum_check_dir(directory.c_str(), strict));
        });
        return outcome_.value;
    }
    bool Logged(const std::string &text) const { return AnyLineHas(outcome_.syslog, text); }

    SandboxProcess box_;
    SandboxOutcome outcome_;
};

struct CheckCase {
    const char *directory;
    const char *what;
    std::string checksumFile;
    int strict;
    int32_t code;
    const char *logged;  // a line the checker must log, or null
};

// The directory /tmp/img holds: k (the ten bytes), e (empty), p (FIFO), lnk (link to
// k), d (a directory). Outside it: /tmp/outside and /tmp/img2/f, and the host's /etc.
TEST_F(CheckDirTest, ChecksumFilesAgainstTheirDirectory) {
    const std::string ten = DataLine("k", kTen, 14, 10);
    const std::string empty = "0 0 e 0 2767\n";
    const std::string fifo = "0 0 p 51 1824\n";
    const std::string link = "0 1 lnk 6 5\n";  // target "k": length 1, offset 5
    // Totals of ten + empty + fifo + link: lengths 10+0+0+1, keys 14+0+51+6, sums 10+2767+1824+5.
    const std::string all = ten + empty + fifo + link;
    const std::string trailer = "# Kestcksum 11 71 4606\n";
    const std::string crc = std::to_string(Crc32(kTen));
    const CheckCase cases[] = {
        {"/tmp/img", "one matching line, no trailer", ten, 0, 0, nullptr},
        {"/tmp/img", "the same, strict: the trailer is missing", ten, 1, CKSUM_MISMATCH, nullptr},
        {"/tmp/img", "last line without newline", ten.substr(0, ten.size() - 1), 0, 0, nullptr},
        {"/tmp/img", "last line without newline, strict", ten.substr(0, ten.size() - 1), 1,
         CKSUM_MISMATCH, nullptr},
        {"/tmp/img", "empty file, FIFO and link have fixed lines", all, 0, 0, nullptr},
        {"/tmp/img", "matching trailer, strict", all + trailer, 1, 0, nullptr},
        {"/tmp/img", "trailer without a blank after #", all + "#Kestcksum 11 71 4606\n", 1, 0,
         nullptr},
        {"/tmp/img", "nothing after the trailer is read", all + trailer + "garbage\n", 1, 0,
         nullptr},
        {"/tmp/img", "trailer: first total off by one", all + "# Kestcksum 12 71 4606\n", 0,
         CKSUM_MISMATCH, nullptr},
        {"/tmp/img", "trailer: second total off by one", all + "# Kestcksum 11 70 4606\n", 0,
         CKSUM_MISMATCH, nullptr},
        {"/tmp/img", "trailer: third total off by one", all + "# Kestcksum 11 71 4607\n", 0,
         CKSUM_MISMATCH, nullptr},
        {"/tmp/img", "trailer ends early", all + "# Kestcksum 11 71\n", 0, CKSUM_MISMATCH, nullptr},
        {"/tmp/img", "trailer with another word", all + "# Kestcksums 11 71 4606\n", 0,
         CKSUM_MISMATCH, nullptr},
        {"/tmp/img", "trailer only", "# Kestcksum 0 0 0\n", 0, CKSUM_MISMATCH, nullptr},
        {"/tmp/img", "trailer only, strict", "# Kestcksum 0 0 0\n", 1, CKSUM_MISMATCH, nullptr},
        {"/tmp/img", "no lines at all", "", 0, CKSUM_MISMATCH, nullptr},
        {"/tmp/img", "empty line between two data lines", ten + "\n" + empty, 0, CKSUM_MISMATCH,
         nullptr},
        {"/tmp/img", "a later line fails", ten + DataLine("k", kTen, 14, 11), 0, CKSUM_MISMATCH,
         nullptr},
        {"/tmp/grown", "file grown to 11 bytes", ten, 0, CKSUM_MISMATCH, nullptr},
        {"/tmp/img", "wrong sample sum", DataLine("k", kTen, 14, 11), 0, CKSUM_MISMATCH, nullptr},
        {"/tmp/img", "wrong CRC, size and sample right", "1" + ten, 0, CKSUM_MISMATCH, nullptr},
        {"/tmp/img", "sample key below the size", DataLine("k", kTen, 9, 10), 0, CKSUM_BEFORE_START,
         nullptr},
        {"/tmp/img", "line ends before the fifth field", crc + " 10 k 14\n", 0, CKSUM_MISMATCH,
         nullptr},
        {"/tmp/img", "tabs and leading blanks separate fields", " \t" + crc + "\t10  k\t14 10\n", 0,
         0, nullptr},
        {"/tmp/img", "a 15-character key cut at its width: the rest is the sum",
         crc + " 10 k 00000000000001410\n", 0, 0, nullptr},
        {"/tmp/img", "a 16-character key is cut: key 1, sum 4", crc + " 10 k 0000000000000014 10\n",
         0, CKSUM_BEFORE_START, nullptr},
        {"/tmp/img", "name climbing out of the directory",
         DataLine("../../../../etc/passwd", "", 0, 2767), 0, CKSUM_MISMATCH,
         "Realpath is not compatible with input path"},
        {"/tmp/img", "name of a file beside the directory", DataLine("../outside", "out", 3, 0), 0,
         CKSUM_MISMATCH, "Realpath is not compatible with input path"},
        {"/tmp/img", "sibling directory sharing the name's start",
         DataLine("../img2/f", "f2", 2, 0), 0, CKSUM_MISMATCH,
         "Realpath is not compatible with input path"},
        {"/tmp/img", "link leading out of the directory", "0 12 out 12 0\n", 0, CKSUM_MISMATCH,
         "Realpath is not compatible with input path"},
        {"/tmp/img", "the directory itself", "0 0 . 0 0\n", 0, CKSUM_MISMATCH,
         "Realpath is not compatible with input path"},
        {"/tmp/img", "missing file", DataLine("gone", "", 0, 2767), 0, CKSUM_MISMATCH,
         "Failed to get realpath[0x8100"},
        {"/tmp/img", "a directory: the CRC command fails", "0 0 d 0 0\n", 0, CKSUM_COMMAND_FAILED,
         nullptr},
    };
    box_.MakeDir("/tmp/img/d");
    WriteFile(box_.HostPath("/tmp/img/k"), kTen);
    WriteFile(box_.HostPath("/tmp/img/e"), "");
    ASSERT_EQ(mkfifo(box_.HostPath("/tmp/img/p").c_str(), 0600), 0);
    ASSERT_EQ(symlink("k", box_.HostPath("/tmp/img/lnk").c_str()), 0);
    ASSERT_EQ(symlink("/tmp/outside", box_.HostPath("/tmp/img/out").c_str()), 0);
    box_.WriteFile("/tmp/outside", "out");
    box_.WriteFile("/tmp/img2/f", "f2");
    box_.WriteFile("/tmp/grown/k", kTen + "x");
    for (const CheckCase &c : cases) {
        box_.WriteFile(std::string(c.directory) + "/checksum.kest", c.checksumFile);
        EXPECT_EQ(Check(c.directory, c.strict), c.code) << c.what;
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(c.logged)) << c.what;
        } else {
            EXPECT_FALSE(Logged("Realpath")) << c.what;
        }
    }
}

// The error state holds the returned code, except after a failed realpath, where it
// holds the system failure that the log line shows.
TEST_F(CheckDirTest, FailuresRecordTheirCode) {
    struct Case {
        const char *what;
        std::string line;
        int32_t code;
        int32_t recorded;
    } cases[] = {
        {"wrong sample sum", DataLine("k", kTen, 14, 11), CKSUM_MISMATCH, CKSUM_MISMATCH},
        {"name outside", DataLine("../outside", "out", 3, 0), CKSUM_MISMATCH, CKSUM_MISMATCH},
        {"missing file", DataLine("gone", "", 0, 2767), CKSUM_MISMATCH, ERR_SYSTEM},
        {"key below the size", DataLine("k", kTen, 9, 10), CKSUM_BEFORE_START, CKSUM_BEFORE_START},
        {"a directory", "0 0 d 0 0\n", CKSUM_COMMAND_FAILED, CKSUM_COMMAND_FAILED},
    };
    box_.MakeDir("/tmp/img/d");
    box_.WriteFile("/tmp/img/k", kTen);
    box_.WriteFile("/tmp/outside", "out");
    for (const Case &c : cases) {
        box_.WriteFile("/tmp/img/checksum.kest", c.line);
        const int both = box_.Run([] {
                                 if (!UseCksumStandIn()) {
                                     return kNoStandIn;
                                 }
                                 QLIBCErrSet(ERR_NONE, "", 0);
                                 const int32_t code = cksum_check_dir("/tmp/img", 0);
                                 // Both codes are multiples of 0x100: one byte each.
                                 return (code >> 8) | ((QLIBCErrGet() >> 8) << 8);
                             })
                             .value;
        EXPECT_EQ((both & 0xFF) << 8, c.code) << c.what;
        EXPECT_EQ((both >> 8) << 8, c.recorded) << c.what;
    }
}

// A file whose path does not fit is not checked under a shorter path: it fails, with
// the join's record in the error state.
TEST_F(CheckDirTest, APathThatDoesNotFitFails) {
    box_.WriteFile("/tmp/img/k", kTen);
    box_.WriteFile("/tmp/img/checksum.kest", DataLine("k", kTen, 14, 10));
    const int both = box_.Run([] {
                             if (!UseCksumStandIn()) {
                                 return kNoStandIn;
                             }
                             const std::string deep = "/tmp/img" + std::string(PATH_MAX, '/');
                             QLIBCErrSet(ERR_NONE, "", 0);
                             const int32_t code =
                                 cksum_check_file("/tmp/img/checksum.kest", deep.c_str(), "k");
                             return (code >> 8) | ((QLIBCErrGet() >> 8) << 8);
                         })
                         .value;
    EXPECT_EQ((both & 0xFF) << 8, CKSUM_MISMATCH);
    EXPECT_EQ((both >> 8) << 8, ERR_BUFFER_TOO_SMALL);
    // The same file under its own short path passes.
    EXPECT_EQ(box_.Run([] {
                      return UseCksumStandIn() ? static_cast<int>(cksum_check_file(
                                                     "/tmp/img/checksum.kest", "/tmp/img", "k"))
                                               : kNoStandIn;
                  })
                  .value,
              CKSUM_OK);
}

TEST_F(CheckDirTest, DirectoryAndChecksumFileMustExist) {
    EXPECT_EQ(box_.Run([] { return static_cast<int>(cksum_check_dir(nullptr, 0)); }).value,
              CKSUM_NO_DIRECTORY);
    EXPECT_EQ(box_.Run([] { return static_cast<int>(cksum_check_dir("", 0)); }).value,
              CKSUM_NO_DIRECTORY);
    box_.MakeDir("/tmp/bare");
    EXPECT_EQ(Check("/tmp/bare", 0), CKSUM_OPEN_FAILED);
    EXPECT_EQ(Check("/tmp/none", 0), CKSUM_OPEN_FAILED);
}

// A link planted at the temporary file's name by another user is replaced, never
// written through; its target keeps its content.
TEST_F(CheckDirTest, PlantedTemporaryFileIsNeverFollowed) {
    box_.WriteFile("/tmp/img/k", kTen);
    box_.WriteFile("/tmp/img/checksum.kest", DataLine("k", kTen, 14, 10));
    box_.WriteFile("/tmp/victim", "precious\n", 0644);
    struct Plant {
        const char *what;
        std::function<int(const char *)> make;  // on the host path of the name
    } plants[] = {
        {"link to a file", [](const char *path) { return symlink("/tmp/victim", path); }},
        {"dangling link", [](const char *path) { return symlink("/tmp/victim-new", path); }},
        {"FIFO", [](const char *path) { return mkfifo(path, 0666); }},
        {"world-writable file",
         [](const char *path) {
             WriteFile(path, "planted\n");
             return chmod(path, 0666);
         }},
    };
    for (const Plant &plant : plants) {
        const std::string planted = box_.HostPath("/tmp/cksum.tmp");
        std::filesystem::remove(planted);
        ASSERT_EQ(plant.make(planted.c_str()), 0) << plant.what;
        EXPECT_EQ(Check("/tmp/img", 0), 0) << plant.what;
        EXPECT_EQ(box_.ReadFile("/tmp/victim"), "precious\n") << plant.what;
        EXPECT_FALSE(box_.Exists("/tmp/victim-new")) << plant.what;
        struct stat st;
        ASSERT_EQ(lstat(planted.c_str(), &st), 0) << plant.what;
        // Reading a FIFO left in place would hang the test.
        ASSERT_TRUE(S_ISREG(st.st_mode)) << plant.what;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << plant.what;
        EXPECT_EQ(box_.ReadFile("/tmp/cksum.tmp").rfind(std::to_string(Crc32(kTen)) + " 10 ", 0),
                  0u)
            << plant.what;
    }
}

// One file against another directory's checksum file: a kept copy is checked against
// the lines that describe the original. Only the lines of that name are checked; the
// others only count for the trailer.
TEST_F(CheckDirTest, OneFileAgainstAnotherDirectorysChecksumFile) {
    const std::string ten = DataLine("k", kTen, 14, 10);
    const std::string other = DataLine("gone", "abc", 3, 0);  // no such file anywhere
    struct Case {
        const char *what;
        std::string checksumFile;
        const char *name;
        int32_t code;
    } cases[] = {
        {"the copy matches its line", other + ten, "k", CKSUM_OK},
        {"a damaged copy", other + DataLine("k", kTen + "x", 15, 10), "k", CKSUM_MISMATCH},
        {"no line for the name", other, "k", CKSUM_MISMATCH},
        {"no copy of the name", other + ten, "gone", CKSUM_MISMATCH},
        {"a trailer that counts every line", other + ten + "# Kestcksum 13 17 10\n", "k", CKSUM_OK},
        {"a trailer that does not", other + ten + "# Kestcksum 10 14 10\n", "k", CKSUM_MISMATCH},
    };
    box_.WriteFile("/tmp/copies/k", kTen);
    for (const Case &c : cases) {
        box_.WriteFile("/tmp/original/checksum.kest", c.checksumFile);
        const std::string name = c.name;
        const int code = box_.Run([name] {
                                 if (!UseCksumStandIn()) {
                                     return kNoStandIn;
                                 }
                                 return static_cast<int>(cksum_check_file(
                                     "/tmp/original/checksum.kest", "/tmp/copies", name.c_str()));
                             })
                             .value;
        EXPECT_EQ(code, c.code) << c.what;
    }
    EXPECT_EQ(box_.Run([] {
                      return static_cast<int>(
                          cksum_check_file("/tmp/missing/checksum.kest", "/tmp/copies", "k"));
                  })
                  .value,
              CKSUM_OPEN_FAILED);
}

// ---------------------------------------------------------------- writer

class WriteChecksumTest : public CheckDirTest {
protected:
    // Runs the writer on path from the working directory cwd; the result is
    // 1 (written), 0 (failed) or 2 (written, but the working directory changed).
    int Write(const std::string &path, const std::string &cwd = "/tmp") {
        outcome_ = box_.Run([path, cwd] {
            if (!UseCksumStandIn()) {
                return kNoStandIn;
            }
            if (chdir(cwd.c_str()) != 0) {
                return -1;
            }
            const bool written = UPDTWriteArchiveChecksum(path.c_str());
            char *after = getcwd(nullptr, 0);
            const bool same = after != nullptr && cwd == after;
            free(after);
            return !same ? 2 : written ? 1 : 0;
        });
        return outcome_.value;
    }
};

TEST_F(WriteChecksumTest, OneLineThatTheCheckerAccepts) {
    std::string content;
    for (int i = 0; i < 5000; ++i) {
        content += static_cast<char>(i * 13 + 1);
    }
    struct Case {
        const char *what;
        std::string path;  // as the writer is given it
        std::string cwd;
    } cases[] = {
        {"absolute path", "/tmp/stage/KestUpgrade.tar", "/tmp"},
        {"relative path with a directory", "stage/KestUpgrade.tar", "/tmp"},
        {"bare name in the working directory", "KestUpgrade.tar", "/tmp/stage"},
    };
    for (const Case &c : cases) {
        box_.WriteFile("/tmp/stage/KestUpgrade.tar", content);
        box_.WriteFile("/tmp/stage/checksum.kest", "an older file, two lines\nsecond\n");
        ASSERT_EQ(Write(c.path, c.cwd), 1) << c.what;
        EXPECT_TRUE(Logged("checksum of " + c.path + " is written")) << c.what;
        const std::string written = box_.ReadFile("/tmp/stage/checksum.kest");
        char name[256] = {};
        unsigned long crc = 0;
        long length = 0;
        long key = 0;
        long sum = 0;
        int consumed = 0;
        ASSERT_EQ(sscanf(written.c_str(), "%lu %ld %255s %ld %ld\n%n", &crc, &length, name, &key,
                         &sum, &consumed),
                  5)
            << c.what << ": " << written;
        EXPECT_EQ(static_cast<size_t>(consumed), written.size()) << c.what << ": " << written;
        EXPECT_EQ(crc, Crc32(content)) << c.what;
        EXPECT_EQ(length, 5000) << c.what;
        EXPECT_STREQ(name, "KestUpgrade.tar") << c.what;
        const long offset = key - 5000;
        ASSERT_TRUE(offset >= 0 && offset + 3 < 5000) << c.what << ": " << written;
        long expected = 0;
        for (long i = offset; i < offset + 4; ++i) {
            expected += static_cast<unsigned char>(content[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(sum, expected) << c.what;
        EXPECT_EQ(Check("/tmp/stage", 0), 0) << c.what;
        EXPECT_EQ(Check("/tmp/stage", 1), CKSUM_MISMATCH) << c.what << ": no trailer";
    }
}

TEST_F(WriteChecksumTest, FailuresWriteNothingAndSayWhy) {
    box_.WriteFile("/tmp/stage/checksum.kest", "old\n");
    box_.MakeDir("/tmp/stage/dir");
    struct Case {
        const char *what;
        std::string path;
        const char *logged;
    } cases[] = {
        {"missing file", "/tmp/stage/none.tar", "/tmp/stage/none.tar not exists!"},
        {"a directory", "/tmp/stage/dir", "/tmp/stage/dir not exists!"},
        {"missing directory", "/tmp/nowhere/KestUpgrade.tar", "Failed to chdir ["},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Write(c.path), 0) << c.what;
        EXPECT_TRUE(Logged(c.logged)) << c.what;
        EXPECT_EQ(box_.ReadFile("/tmp/stage/checksum.kest"), "old\n") << c.what;
    }
}

// Without a working CRC tool there is no checksum to write: the writer fails
// rather than store a line without CRC.
TEST_F(WriteChecksumTest, FailingCrcToolFailsTheWriter) {
    box_.WriteFile("/tmp/stage/KestUpgrade.tar", "data");
    box_.WriteFile("/tmp/stage/checksum.kest", "old\n");
    box_.WriteFile("/tmp/fails", "#!/bin/sh\nexit 1\n", 0755);
    const int result =
        box_.Run([] {
                if (mount("/tmp/fails", CKSUM_TOOL, nullptr, MS_BIND, nullptr) != 0) {
                    return kNoStandIn;
                }
                return UPDTWriteArchiveChecksum("/tmp/stage/KestUpgrade.tar") ? 1 : 0;
            })
            .value;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(box_.ReadFile("/tmp/stage/checksum.kest"), "old\n");
}

// A full volume shows when the file is closed: the writer reports it.
TEST_F(WriteChecksumTest, FullVolumeFailsTheWriter) {
    outcome_ = box_.Run([] {
        if (!UseCksumStandIn() || mkdir("/tmp/full", 0755) != 0 ||
            mount("tmpfs", "/tmp/full", "tmpfs", 0, "size=64k") != 0) {
            return kNoStandIn;
        }
        std::ofstream("/tmp/full/KestUpgrade.tar") << "archive";
        std::ofstream filler("/tmp/full/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               filler.flush()) {
        }
        return UPDTWriteArchiveChecksum("/tmp/full/KestUpgrade.tar") ? 1 : 0;
    });
    EXPECT_EQ(outcome_.value, 0);
    EXPECT_TRUE(Logged("writing unequal bytes to file"));
}

}  // namespace
