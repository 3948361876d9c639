// Writing one key of a key-value file. The new content always goes to a
// temporary file next to the target and reaches the target name only by
// rename (QLIBCFileReplaceBegin), so a reader sees the old or the new file and a
// failure at any step leaves the old file (or no file) as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"

using keyvalue_detail::LineReader;
using keyvalue_detail::Span;

namespace {

constexpr char kDefaultFormat[] = "%s=%s\n";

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
FileHandle OpenOld(const char *path) {
    FdHandle fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    return StreamFromFd(&fd, "r");
}

// The new content through a stream of its own on a copy of fd, flushed and closed
// before the caller flushes fd itself.
bool WriteContent(FILE *in, int fd, const char *key, const char *value, const char *format) {
    FdHandle copy(dup(fd));
    FileHandle out = StreamFromFd(&copy, "w");
    if (!out) {
        KEST_ERR(ERR_OPEN_FAILED);
        return false;
    }
    if (in != nullptr) {
        if (CopyWithKey(in, out.get(), key, value, format) < 0) {
            return false;
        }
    } else if (fprintf(out.get(), format, key, value) < 0) {
        KEST_ERR(ERR_WRITE_FAILED);
        return false;
    }
    if (fclose(out.release()) != 0) {
        KEST_ERR(ERR_WRITE_FAILED);
        return false;
    }
    return true;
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
    const FileHandle in = OpenOld(path);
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
    // Mode 0600 while the content is written over an old file whose mode is copied at
    // the end; the default mode (less the umask) for a file that did not exist.
    QLIBC_FILE_REPLACE temp;
    if (QLIBCFileReplaceBegin(&temp, path, nullptr, in ? 0600 : 0666) != 0) {
        return -1;
    }
    if (!WriteContent(in.get(), temp.fd, key, value, format)) {
        return -1;
    }
    // Owner before mode: changing the owner clears the set-id bits.
    if (in && (fchown(temp.fd, old.st_uid, old.st_gid) != 0 ||
               fchmod(temp.fd, old.st_mode & 07777) != 0)) {
        KEST_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return QLIBCFileReplaceCommit(&temp) == 0 ? 1 : -1;
}
