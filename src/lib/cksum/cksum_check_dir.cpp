#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/cksum/cksum.h"
#include "lib/cksum/cksum_internal.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/path/path.h"
#include "lib/proc/proc.h"

using cksum_detail::Entry;
using cksum_detail::Totals;

namespace {

int32_t Fail(int32_t code) {
    KEST_ERR(code);
    return code;
}

// Joins directory and name into path; the file must resolve to a path below the
// directory's own real path: a name such as "../x", or a link leading out, must
// not make the checker read or vouch for a file elsewhere. A sibling whose name
// merely begins with the directory's ("/tmp/bootmnt2" for "/tmp/bootmnt") is
// outside too. A path too long to join fails as realpath would, with the join's record.
bool InsideDirectory(const char *directory, const char *name, char (&path)[PATH_MAX]) {
    char realDirectory[PATH_MAX];
    char realFile[PATH_MAX];
    const bool joined = QLIBCPathJoin(path, sizeof path, directory, name);
    if (!joined || realpath(directory, realDirectory) == nullptr ||
        realpath(path, realFile) == nullptr) {
        if (joined) {
            KEST_ERR(ERR_SYSTEM);
        }
        syslog(LOG_ERR, "%s:%d Failed to get realpath" KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               KEST_ERR_ARGS);
        return false;
    }
    const size_t length = std::strlen(realDirectory);
    const bool below =
        std::strncmp(realFile, realDirectory, length) == 0 &&
        (realFile[length] == '/' || (length > 0 && realDirectory[length - 1] == '/'));
    if (!below) {
        KEST_ERR(CKSUM_MISMATCH);
        syslog(LOG_ERR, "%s:%d Realpath is not compatible with input path", KEST_SRC_NAME,
               __LINE__);
        return false;
    }
    return true;
}

// Copies the whole output of the CRC tool for path into out.
int32_t CopyCrcOutput(const char *path, FILE *out) {
    ChildStreamHandle pipe(QLIBCProcPopen(CKSUM_TOOL, "r", "-o", "3", path, nullptr));
    if (!pipe) {
        return Fail(CKSUM_COMMAND_FAILED);
    }
    bool copied = true;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
        if (std::fwrite(buffer, 1, got, out) != got) {
            copied = false;
            break;
        }
    }
    const int status = QLIBCProcPclose(pipe.release());
    if (!copied) {
        return Fail(CKSUM_WRITE_FAILED);
    }
    return status != 0 ? Fail(CKSUM_COMMAND_FAILED) : CKSUM_OK;
}

// Fills the private temporary file with the CRC line of the file: fixed for
// devices, FIFOs and links, else what the CRC tool prints.
int32_t WriteCrcLine(const char *path, const struct stat &st, FILE *out) {
    int written = 0;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        written = std::fputs("0 0\n", out);
    } else if (S_ISLNK(st.st_mode)) {
        written = std::fprintf(out, "0 %ld\n", static_cast<long>(st.st_size));
    } else {
        const int32_t code = CopyCrcOutput(path, out);
        if (code != CKSUM_OK) {
            return code;
        }
    }
    if (written < 0 || std::fflush(out) != 0) {
        return Fail(CKSUM_WRITE_FAILED);
    }
    return CKSUM_OK;
}

// The first two words of the CRC line must be the entry's CRC and length.
int32_t CompareCrcLine(FILE *crcFile, const Entry &entry) {
    std::rewind(crcFile);
    char line[cksum_detail::kLineSize];
    if (std::fgets(line, sizeof line, crcFile) == nullptr) {
        return Fail(std::ferror(crcFile) ? CKSUM_OPEN_FAILED : CKSUM_MISMATCH);
    }
    char crc[16];
    char length[16];
    char *const words[] = {crc, length};
    const size_t widths[] = {sizeof crc - 1, sizeof length - 1};
    if (cksum_detail::SplitFields(line, words, widths, 2) != 2 ||
        std::strcmp(crc, entry.crc) != 0 || std::strcmp(length, entry.length) != 0) {
        return Fail(CKSUM_MISMATCH);
    }
    return CKSUM_OK;
}

int32_t CheckEntry(const char *directory, const Entry &entry, Totals *added) {
    char path[PATH_MAX];
    if (!InsideDirectory(directory, entry.name, path)) {
        return CKSUM_MISMATCH;
    }
    struct stat st;
    if (lstat(path, &st) != 0) {
        return Fail(CKSUM_STAT_FAILED);
    }
    // Root writes here in a shared directory: whatever was planted at the name is
    // removed, never followed, and the new file is readable by root alone.
    FdHandle fd(QLIBCFileCreateShared(CKSUM_TEMP_PATH, O_RDWR, 0600));
    const FileHandle crcFile = StreamFromFd(&fd, "w+");
    if (!crcFile) {
        return Fail(CKSUM_COMMAND_FAILED);
    }
    int32_t code = WriteCrcLine(path, st, crcFile.get());
    if (code != CKSUM_OK) {
        return code;
    }

    int64_t position = std::strtoll(entry.sampleKey, nullptr, 10);
    added->sampleKeys = position;
    int64_t sum = 0;
    int64_t size = 0;
    code = UPDTFileSample(path, &position, &sum, &size);
    if (code != CKSUM_OK) {
        return code;
    }
    if (sum != std::strtoll(entry.sampleSum, nullptr, 10) ||
        size != std::strtoll(entry.length, nullptr, 10)) {
        return Fail(CKSUM_MISMATCH);
    }
    added->sampleSums = sum;

    code = CompareCrcLine(crcFile.get(), entry);
    if (code != CKSUM_OK) {
        return code;
    }
    added->lengths = size;
    return CKSUM_OK;
}

}  // namespace

int32_t cksum_check_dir(const char *directory, int strict) {
    if (directory == nullptr || directory[0] == '\0') {
        return Fail(CKSUM_NO_DIRECTORY);
    }
    char path[PATH_MAX];
    if (!QLIBCPathJoin(path, sizeof path, directory, CKSUM_FILE_NAME)) {
        return Fail(CKSUM_OPEN_FAILED);
    }
    const FileHandle file(std::fopen(path, "re"));
    if (!file) {
        return Fail(CKSUM_OPEN_FAILED);
    }
    return cksum_detail::ReadChecksumFile(file.get(), strict,
                                          [directory](const Entry &entry, Totals *added) {
                                              return CheckEntry(directory, entry, added);
                                          });
}

int32_t cksum_check_file(const char *checksumPath, const char *directory, const char *name) {
    if (directory == nullptr || directory[0] == '\0') {
        return Fail(CKSUM_NO_DIRECTORY);
    }
    if (checksumPath == nullptr || name == nullptr) {
        return Fail(CKSUM_OPEN_FAILED);
    }
    const FileHandle file(std::fopen(checksumPath, "re"));
    if (!file) {
        return Fail(CKSUM_OPEN_FAILED);
    }
    bool found = false;
    const int32_t code =
        cksum_detail::ReadChecksumFile(file.get(), 0, [&](const Entry &entry, Totals *added) {
            if (std::strcmp(entry.name, name) == 0) {
                found = true;
                return CheckEntry(directory, entry, added);
            }
            // Another file's line counts as written, for the trailer's totals.
            added->lengths = std::strtoll(entry.length, nullptr, 10);
            added->sampleKeys = std::strtoll(entry.sampleKey, nullptr, 10);
            added->sampleSums = std::strtoll(entry.sampleSum, nullptr, 10);
            return CKSUM_OK;
        });
    if (code != CKSUM_OK) {
        return code;
    }
    return found ? CKSUM_OK : Fail(CKSUM_MISMATCH);
}
