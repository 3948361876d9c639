// Writing one key of a key-value file. The new content always goes to a
// temporary file next to the target and reaches the target name only by
// rename, so a reader sees the old or the new file and a failure at any step
// leaves the old file (or no file) as it was.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/error/error.h"
#include "lib/keyvalue/keyvalue.h"

using keyvalue_detail::FilePtr;
using keyvalue_detail::LineReader;
using keyvalue_detail::Span;

namespace {

constexpr char kDefaultFormat[] = "%s=%s\n";
constexpr size_t kSuffixLength = 6;  // the "XXXXXX" of "%s.XXXXXX"

// The temporary file; its name is removed on every exit unless it was renamed
// into place.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() {
        Close();
        if (created_) {
            unlink(name_);
        }
    }

    // Like mkstemp, but with the given mode: 0600 while the content is being
    // written over an old file whose mode is copied at the end; the default
    // mode (less the umask) for a file that did not exist.
    bool Create(const char *path, mode_t mode) {
        int length = snprintf(name_, sizeof(name_), "%s.XXXXXX", path);
        if (length < 0 || static_cast<size_t>(length) >= sizeof(name_)) {
            return false;
        }
        char *suffix = name_ + length - kSuffixLength;
        for (int attempt = 0; attempt < 100; ++attempt) {
            FillSuffix(suffix);
            int fd = open(name_, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) {
                created_ = true;
                stream_ = fdopen(fd, "w");
                if (stream_ == nullptr) {
                    close(fd);
                    return false;
                }
                return true;
            }
            if (errno != EEXIST) {
                return false;
            }
        }
        return false;
    }

    FILE *stream() const { return stream_; }
    const char *name() const { return name_; }

    int Close() {
        if (stream_ == nullptr) {
            return 0;
        }
        int result = fclose(stream_);
        stream_ = nullptr;
        return result;
    }

    void Renamed() { created_ = false; }

private:
    static void FillSuffix(char *suffix) {
        static const char kLetters[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        uint8_t random[kSuffixLength];
        if (getrandom(random, sizeof(random), GRND_NONBLOCK) != sizeof(random)) {
            struct timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            uint64_t mix = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
                           static_cast<uint64_t>(getpid()) << 20 ^
                           reinterpret_cast<uintptr_t>(suffix);
            for (size_t i = 0; i < kSuffixLength; ++i) {
                random[i] = static_cast<uint8_t>(mix >> (8 * i));
            }
        }
        for (size_t i = 0; i < kSuffixLength; ++i) {
            suffix[i] = kLetters[random[i] % (sizeof(kLetters) - 1)];
        }
    }

    char name_[4096] = {};
    FILE *stream_ = nullptr;
    bool created_ = false;
};

// A key that the readers would not find again (it would trim to another key,
// be a comment, or cut the line elsewhere) or a value that would start a new
// line would corrupt the file: the write would add lines that read as other
// keys, or a new line for the key on every call.
bool WritableKeyValue(const char *key, const char *value) {
    size_t keyLength = strlen(key);
    if (keyLength == 0 || key[0] == ';' || key[0] == '#' || strpbrk(key, "=\n") != nullptr) {
        return false;
    }
    Span whole{0, keyLength};
    Span trimmed = keyvalue_detail::TrimSpan(key, whole);
    if (trimmed.begin != 0 || trimmed.length != keyLength) {
        return false;
    }
    return strchr(value, '\n') == nullptr;
}

// Copies in to out with the first line of key replaced and its later lines
// dropped; appends the key when no line had it. 0, or -1 with the code recorded.
int CopyWithKey(FILE *in, FILE *out, const char *key, const char *value, const char *format) {
    const size_t keyLength = strlen(key);
    LineReader line;
    bool replaced = false;
    bool endsWithoutNewline = false;
    ssize_t length;
    while ((length = getline(&line.data, &line.capacity, in)) >= 0) {
        endsWithoutNewline = length > 0 && line.data[length - 1] != '\n';
        Span field;
        if (!keyvalue_detail::LineHasKey(line.data, key, keyLength, &field)) {
            if (fwrite(line.data, 1, length, out) != static_cast<size_t>(length)) {
                KEST_ERR(ERR_WRITE_FAILED);
                return -1;
            }
            continue;
        }
        if (replaced) {
            continue;
        }
        replaced = true;
        // The key is written back as it stood, blanks and quotes included, so
        // that a hand-formatted file keeps its look.
        size_t end = field.begin + field.length;
        if (line.data[end - 1] == '\n') {
            --end;
        }
        line.data[end] = '\0';
        if (fprintf(out, format, line.data + field.begin, value) < 0) {
            KEST_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
    if (ferror(in)) {
        KEST_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    if (!replaced) {
        if (endsWithoutNewline && fputc('\n', out) == EOF) {
            KEST_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        if (fprintf(out, format, key, value) < 0) {
            KEST_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
    return 0;
}

// The old file for reading. A FIFO at path would block a plain open until
// some writer came along, so the open does not wait and the caller looks at
// what it got before reading.
FilePtr OpenOld(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    FilePtr file(fdopen(fd, "r"));
    if (!file) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

}  // namespace

int QLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format) {
    // An empty path would put the temporary file in the working directory.
    if (path == nullptr || path[0] == '\0' || key == nullptr || value == nullptr ||
        !WritableKeyValue(key, value)) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (format == nullptr) {
        format = kDefaultFormat;
    }
    struct stat old {};
    FilePtr in = OpenOld(path);
    if (!in) {
        // Anything but a missing file must not be replaced: it may be a file
        // we may not read, whose content would be lost.
        if (errno != ENOENT) {
            KEST_ERR(ERR_OPEN_FAILED);
            return -1;
        }
    } else {
        if (fstat(fileno(in.get()), &old) != 0) {
            KEST_ERR(ERR_STAT_FAILED);
            return -1;
        }
        // A directory, FIFO, socket or device holds no key-value text, and
        // renaming over it would do away with whatever it stands for.
        if (!S_ISREG(old.st_mode)) {
            KEST_ERR(ERR_OPEN_FAILED);
            return -1;
        }
    }
    TempFile temp;
    if (!temp.Create(path, in ? 0600 : 0666)) {
        KEST_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (in) {
        if (CopyWithKey(in.get(), temp.stream(), key, value, format) < 0) {
            return -1;
        }
    } else if (fprintf(temp.stream(), format, key, value) < 0) {
        KEST_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    if (fflush(temp.stream()) != 0 || fsync(fileno(temp.stream())) != 0) {
        KEST_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    // Owner before mode: changing the owner clears the set-id bits.
    if (in && (fchown(fileno(temp.stream()), old.st_uid, old.st_gid) != 0 ||
               fchmod(fileno(temp.stream()), old.st_mode & 07777) != 0)) {
        KEST_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    if (temp.Close() != 0) {
        KEST_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    if (rename(temp.name(), path) != 0) {
        KEST_ERR(ERR_RENAME_FAILED);
        return -1;
    }
    temp.Renamed();
    return 1;
}
