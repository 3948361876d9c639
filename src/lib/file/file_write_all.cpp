#include <unistd.h>

#include <cerrno>
#include <memory>

#include "lib/file/file.h"

bool QLIBCFileWriteAll(int fd, const void *data, size_t size) {
    const char *next = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t written = write(fd, next, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        next += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool QLIBCFileCopyData(int in, int out) {
    constexpr size_t kBufferSize = 256 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    for (;;) {
        const ssize_t got = read(in, buffer.get(), kBufferSize);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        errno = 0;
        if (!QLIBCFileWriteAll(out, buffer.get(), static_cast<size_t>(got))) {
            if (errno == 0) {
                errno = EIO;
            }
            return false;
        }
    }
}
