// The fault layer under a flash partition: a FUSE file system that serves one image
// file as "/image", to which the appliance attaches the partition's loop device. It
// logs every request in the order it serves them and injects the faults it is told:
//
//   appliance_flashfs --image PATH --log PATH [faults...] MOUNTPOINT
//     --fail-reads OFFSET:LENGTH:TIMES  reads that touch the byte range fail with EIO,
//                                       the first TIMES of them (0: all of them)
//     --fail-writes ERRNO:N             the Nth write and every later one fail with ERRNO
//     --cut-writes N                    the Nth write and every later one are acknowledged
//                                       but not stored (the power went at the Nth write)
//
// The log is a sequence of records, each a 16-byte head (kind 'R' read, 'W' write,
// 'F' flush, 'S' fsync; stored flag; errno; length; offset, little-endian) followed by
// the data of a write. Each record is written at once, so a killed file system leaves
// a complete log. Requests are served one at a time (-s), so the log order is the
// order in which the device saw them.
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kFile = "/image";

struct ReadFault {
    uint64_t offset = 0, length = 0;
    long times = 0;  // 0: every time
    long seen = 0;
};

struct Layer {
    int imageFd = -1;
    int logFd = -1;
    off_t size = 0;
    std::vector<ReadFault> readFaults;
    int writeError = 0;
    long writeErrorFrom = 0;  // 0: never
    long cutFrom = 0;         // 0: never
    long writes = 0;
};

Layer layer;

void Log(char kind, bool stored, int error, uint64_t offset, const char *data, uint32_t length) {
    unsigned char head[16] = {};
    head[0] = static_cast<unsigned char>(kind);
    head[1] = stored ? 1 : 0;
    const uint16_t error16 = static_cast<uint16_t>(error);
    std::memcpy(head + 2, &error16, sizeof error16);
    std::memcpy(head + 4, &length, sizeof length);
    std::memcpy(head + 8, &offset, sizeof offset);
    iovec parts[2] = {{head, sizeof head}, {const_cast<char *>(data), data ? length : 0}};
    (void)!writev(layer.logFd, parts, data ? 2 : 1);
}

int GetAttr(const char *path, struct stat *st, fuse_file_info *) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kFile) == 0) {
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        st->st_size = layer.size;
        return 0;
    }
    return -ENOENT;
}

int ReadDir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
            fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    fill(buffer, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buffer, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buffer, kFile + 1, nullptr, 0, FUSE_FILL_DIR_PLUS);
    return 0;
}

int Open(const char *path, fuse_file_info *fi) {
    if (std::strcmp(path, kFile) != 0) {
        return -ENOENT;
    }
    // Without it the kernel answers reads from its own cache of the file, and a read
    // after a remount would never reach the device.
    fi->direct_io = 1;
    return 0;
}

int Read(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *) {
    const uint64_t begin = static_cast<uint64_t>(offset), end = begin + size;
    for (ReadFault &fault : layer.readFaults) {
        const bool touches = begin < fault.offset + fault.length && fault.offset < end;
        if (touches && (fault.times == 0 || fault.seen < fault.times)) {
            ++fault.seen;
            Log('R', false, EIO, begin, nullptr, static_cast<uint32_t>(size));
            return -EIO;
        }
    }
    const ssize_t n = pread(layer.imageFd, buffer, size, offset);
    Log('R', true, n < 0 ? errno : 0, begin, nullptr, static_cast<uint32_t>(size));
    return n < 0 ? -errno : static_cast<int>(n);
}

int Write(const char *, const char *data, size_t size, off_t offset, fuse_file_info *) {
    const long number = ++layer.writes;
    const uint64_t begin = static_cast<uint64_t>(offset);
    const uint32_t length = static_cast<uint32_t>(size);
    if (layer.writeErrorFrom != 0 && number >= layer.writeErrorFrom) {
        Log('W', false, layer.writeError, begin, data, length);
        return -layer.writeError;
    }
    if (layer.cutFrom != 0 && number >= layer.cutFrom) {
        Log('W', false, 0, begin, data, length);
        return static_cast<int>(size);
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(layer.imageFd, data + done, size - done, offset + done);
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            Log('W', false, error, begin, data, length);
            return -error;
        }
        done += static_cast<size_t>(n);
    }
    Log('W', true, 0, begin, data, length);
    return static_cast<int>(size);
}

int Flush(const char *, fuse_file_info *) {
    Log('F', true, 0, 0, nullptr, 0);
    return 0;
}

int Fsync(const char *, int, fuse_file_info *) {
    Log('S', true, 0, 0, nullptr, 0);
    return 0;
}

bool ParseFaults(int argc, char **argv, std::vector<char *> *fuseArgs) {
    const char *image = nullptr, *log = nullptr;
    fuseArgs->push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--image" && value) {
            image = value;
        } else if (option == "--log" && value) {
            log = value;
        } else if (option == "--fail-reads" && value) {
            ReadFault fault;
            unsigned long long offset = 0, length = 0;
            if (std::sscanf(value, "%llu:%llu:%ld", &offset, &length, &fault.times) != 3) {
                return false;
            }
            fault.offset = offset;
            fault.length = length;
            layer.readFaults.push_back(fault);
        } else if (option == "--fail-writes" && value) {
            if (std::sscanf(value, "%d:%ld", &layer.writeError, &layer.writeErrorFrom) != 2) {
                return false;
            }
        } else if (option == "--cut-writes" && value) {
            layer.cutFrom = std::strtol(value, nullptr, 10);
        } else {
            fuseArgs->push_back(argv[i]);
            continue;
        }
        ++i;
    }
    if (image == nullptr || log == nullptr) {
        return false;
    }
    layer.imageFd = open(image, O_RDWR | O_CLOEXEC);
    layer.logFd = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    struct stat st;
    if (layer.imageFd < 0 || layer.logFd < 0 || fstat(layer.imageFd, &st) != 0) {
        return false;
    }
    layer.size = st.st_size;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> args;
    if (!ParseFaults(argc, argv, &args)) {
        std::fprintf(stderr, "usage: %s --image PATH --log PATH [faults] MOUNTPOINT\n", argv[0]);
        return 2;
    }
    static char foreground[] = "-f", single[] = "-s", option[] = "-o",
                options[] = "allow_other,fsname=kestflash";
    args.insert(args.begin() + 1, {foreground, single, option, options});
    args.push_back(nullptr);
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.flush = Flush;
    ops.fsync = Fsync;
    return fuse_main(static_cast<int>(args.size()) - 1, args.data(), &ops, nullptr);
}
