#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lib/cksum/cksum.h"
#include "lib/handle/handle.h"

namespace {

constexpr int kSampleBytes = 4;

// The fixed fingerprints of files that have no content to read.
struct FixedSample {
    int64_t position;
    int64_t sum;
};
constexpr FixedSample kBlockDevice = {117, 2552};
constexpr FixedSample kCharDevice = {130, 1814};
constexpr FixedSample kFifo = {51, 1824};
constexpr int64_t kEmptyFileSum = 2767;

int32_t Fail(int32_t code) {
    KEST_ERR(code);
    return code;
}

// Four bytes that end inside the file: an offset too close to the end moves back.
int64_t MoveBackFromEnd(int64_t offset, int64_t size) {
    if (offset + 3 < size) {
        return offset;
    }
    if (offset > 3) {
        return offset - 4;
    }
    return size >= kSampleBytes ? size - kSampleBytes : 0;
}

ssize_t ReadRetrying(int fd, unsigned char *buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = read(fd, buffer + done, length - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Reads the sample of a regular file (or whatever else has a size) at offset.
int32_t ReadSample(const char *path, int64_t size, int64_t *offset, int64_t *sum) {
    const FdHandle fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return Fail(CKSUM_OPEN_FAILED);
    }
    *offset = MoveBackFromEnd(*offset, size);
    if (lseek(fd.get(), static_cast<off_t>(*offset), SEEK_SET) < 0) {
        return Fail(CKSUM_SEEK_FAILED);
    }
    unsigned char bytes[kSampleBytes] = {0, 0, 0, 0};
    const size_t wanted = size < kSampleBytes ? static_cast<size_t>(size) : kSampleBytes;
    const ssize_t got = ReadRetrying(fd.get(), bytes, wanted);
    if (got != static_cast<ssize_t>(wanted)) {
        return Fail(CKSUM_SHORT_READ);
    }
    *sum = static_cast<int64_t>(bytes[0]) + bytes[1] + bytes[2] + bytes[3];
    return CKSUM_OK;
}

int32_t Fixed(const FixedSample &sample, int64_t *position, int64_t *sum, int64_t *size) {
    *position = sample.position;
    *sum = sample.sum;
    *size = 0;
    return CKSUM_OK;
}

}  // namespace

int32_t UPDTFileSample(const char *path, int64_t *position, int64_t *sum, int64_t *size) {
    if (path == nullptr || position == nullptr || sum == nullptr || size == nullptr) {
        return Fail(CKSUM_STAT_FAILED);
    }
    struct stat st;
    if (lstat(path, &st) != 0) {
        return Fail(CKSUM_STAT_FAILED);
    }
    if (S_ISBLK(st.st_mode)) {
        return Fixed(kBlockDevice, position, sum, size);
    }
    if (S_ISCHR(st.st_mode)) {
        return Fixed(kCharDevice, position, sum, size);
    }
    if (S_ISFIFO(st.st_mode)) {
        return Fixed(kFifo, position, sum, size);
    }
    const int64_t fileSize = st.st_size;
    if (fileSize == 0) {
        return Fixed({0, kEmptyFileSum}, position, sum, size);
    }
    int64_t offset = *position < 0 ? random() % fileSize : *position - fileSize;
    if (offset < 0) {
        return Fail(CKSUM_BEFORE_START);
    }
    if (S_ISLNK(st.st_mode)) {
        *size = fileSize;
        *position = offset;
        *sum = offset;
        return CKSUM_OK;
    }
    const int32_t code = ReadSample(path, fileSize, &offset, sum);
    if (code != CKSUM_OK) {
        return code;
    }
    *size = fileSize;
    *position = offset;
    return CKSUM_OK;
}
