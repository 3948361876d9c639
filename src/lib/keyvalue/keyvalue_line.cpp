// Line scanning shared by the key-value readers and the writer. The readers
// look at every line of a file, so the key test works on the line in place
// instead of copying it; QLIBCFileLineKeyMatch gives the same answers.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"

namespace keyvalue_detail {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

LineReader::~LineReader() {
    free(data);
}

FileHandle OpenForReading(const char *path) {
    // Links are followed (configuration files may be links), but a FIFO planted
    // in a shared directory such as "/tmp" must not hang the reader: open without
    // blocking and refuse it.
    FdHandle fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return FileHandle();
    }
    struct stat st;
    int status = fcntl(fd.get(), F_GETFL);
    if (fstat(fd.get(), &st) != 0 || S_ISFIFO(st.st_mode) || status < 0 ||
        fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        fd.reset();
        errno = EINVAL;
        return FileHandle();
    }
    FileHandle file = StreamFromFd(&fd, "r");
    if (!file) {
        return file;
    }
    __fsetlocking(file.get(), FSETLOCKING_BYCALLER);
    return file;
}

int ReadErrorCode(int error) {
    return error == EISDIR ? ERR_OPEN_FAILED : ERR_READ_FAILED;
}

Span TrimSpan(const char *line, Span span) {
    size_t begin = span.begin;
    size_t end = span.begin + span.length;
    while (begin < end && IsBlank(line[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(line[end - 1])) {
        --end;
    }
    if (end - begin >= 2 && line[begin] == '"' && line[end - 1] == '"') {
        ++begin;
        --end;
    }
    return Span{begin, end - begin};
}

bool KeyField(const char *line, Span *field) {
    size_t begin = 0;
    while (line[begin] == '=') {
        ++begin;
    }
    if (line[begin] == '\0') {
        return false;
    }
    const char *end = strchrnul(line + begin, '=');
    *field = Span{begin, static_cast<size_t>(end - line) - begin};
    return true;
}

bool LineHasKey(const char *line, const char *key, size_t keyLength, Span *field) {
    if (line[0] == ';' || line[0] == '#') {
        return false;
    }
    if (!KeyField(line, field)) {
        return false;
    }
    Span trimmed = TrimSpan(line, *field);
    return trimmed.length == keyLength && memcmp(line + trimmed.begin, key, keyLength) == 0;
}

bool RawValue(const char *line, Span field, Span *value) {
    size_t pos = field.begin + field.length;
    if (line[pos] == '\0') {
        return false;  // no "=" after the key
    }
    ++pos;
    while (line[pos] == '\n') {
        ++pos;
    }
    if (line[pos] == '\0') {
        return false;
    }
    const char *end = strchrnul(line + pos, '\n');
    *value = Span{pos, static_cast<size_t>(end - line) - pos};
    return true;
}

}  // namespace keyvalue_detail
