// The fault layer under a flash partition: a FUSE file system that serves one image
// file as "/image", to which the appliance attaches the partition's loop device. It
// logs every request in the order it serves them and injects the faults it is told:
//
//   appliance_flashfs --image PATH --log PATH [faults...] MOUNTPOINT
//     --fail-reads-of PATH:BURSTS       reads that touch a 512-byte piece of the file's
//                                       data, wherever it lies on the device, fail with
//                                       EIO, in bursts: a burst lasts until a write stores
//                                       a piece of the data again (one read of a program
//                                       costs the kernel's readahead and its retries). The
//                                       first BURSTS bursts fail (0: all of them).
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
#include <unordered_set>
#include <vector>

namespace {

constexpr const char *kFile = "/image";

constexpr size_t kPiece = 512;

struct ReadFault {
    std::unordered_set<std::string> pieces;  // of the data that cannot be read back
    long bursts = 0;                         // 0: every one
    long burstsSeen = 0;
    bool inBurst = false;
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

// Only a write of the data itself ends its burst of failing reads. Other writes and
// flushes come whenever the kernel likes: a sync() anywhere on the machine writes a
// mounted ext2's superblock, and would split one read of the program into two bursts.
void EndReadBursts(const char *data, uint64_t begin, uint64_t end) {
    for (ReadFault &fault : layer.readFaults) {
        for (uint64_t at = (begin + kPiece - 1) / kPiece * kPiece;
             at + kPiece <= end && fault.inBurst; at += kPiece) {
            if (fault.pieces.count(std::string(data + (at - begin), kPiece)) != 0) {
                fault.inBurst = false;
            }
        }
    }
}

// Whether [begin, end) of the device holds a piece of the fault's data now.
bool HoldsPiece(const ReadFault &fault, uint64_t begin, uint64_t end) {
    std::string sector(kPiece, '\0');
    for (uint64_t at = begin / kPiece * kPiece; at < end; at += kPiece) {
        if (pread(layer.imageFd, sector.data(), kPiece, static_cast<off_t>(at)) ==
                static_cast<ssize_t>(kPiece) &&
            fault.pieces.count(sector) != 0) {
            return true;
        }
    }
    return false;
}

bool FailsRead(ReadFault &fault, uint64_t begin, uint64_t end) {
    if (!fault.inBurst && fault.bursts != 0 && fault.burstsSeen >= fault.bursts) {
        return false;
    }
    if (!HoldsPiece(fault, begin, end)) {
        return false;
    }
    if (!fault.inBurst) {
        ++fault.burstsSeen;
        fault.inBurst = true;
    }
    return true;
}

int Read(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *) {
    const uint64_t begin = static_cast<uint64_t>(offset), end = begin + size;
    for (ReadFault &fault : layer.readFaults) {
        if (FailsRead(fault, begin, end)) {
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
    EndReadBursts(data, begin, begin + size);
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

// "PATH:BURSTS": the data's 512-byte pieces, as a file system lays them out.
bool ReadPieces(const std::string &value, std::vector<ReadFault> *faults) {
    const size_t colon = value.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    ReadFault fault;
    fault.bursts = std::strtol(value.c_str() + colon + 1, nullptr, 10);
    const int fd = open(value.substr(0, colon).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string piece(kPiece, '\0');
    while (read(fd, piece.data(), kPiece) == static_cast<ssize_t>(kPiece)) {
        fault.pieces.insert(piece);
    }
    close(fd);
    faults->push_back(std::move(fault));
    return true;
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
        } else if (option == "--fail-reads-of" && value) {
            if (!ReadPieces(value, &layer.readFaults)) {
                return false;
            }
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
