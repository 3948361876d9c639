#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "lib/cksum/cksum.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/proc/proc.h"

namespace {

constexpr size_t kNameSize = 256;     // the directory and the base name each
constexpr size_t kLineSize = 256;     // the composed checksum line
constexpr size_t kCrcLineSize = 512;  // a line of the CRC tool

// A part that does not fit fails: a cut directory would be another directory.
bool CopyPart(std::string_view part, char (&out)[kNameSize]) {
    if (part.size() >= sizeof out) {
        errno = ENAMETOOLONG;
        return false;
    }
    part.copy(out, part.size());
    out[part.size()] = '\0';
    return true;
}

// The directory and base name of path, as dirname and basename give them.
bool SplitPath(std::string_view path, char (&directory)[kNameSize], char (&name)[kNameSize]) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return CopyPart(".", directory) && CopyPart(path, name);
    }
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') {
        parent.remove_suffix(1);
    }
    const std::string_view base = path == "/" ? path : path.substr(slash + 1);
    return CopyPart(parent.empty() ? "/" : parent, directory) && CopyPart(base, name);
}

// The last line that the CRC tool prints on pipe, without its newline; false when it
// prints nothing or fails. The tool's child is reaped either way.
bool ReadCrcLine(ChildStreamHandle pipe, char (&line)[kCrcLineSize]) {
    line[0] = '\0';
    char buffer[kCrcLineSize];
    while (QLIBCProcFgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        buffer[std::strcspn(buffer, "\n")] = '\0';
        std::memcpy(line, buffer, sizeof line);
    }
    // A tool that failed has no CRC to give: an empty or partial line would be
    // written as the archive's checksum and reported as success.
    const int status = QLIBCProcPclose(pipe.release());
    return status == 0 && line[0] != '\0';
}

// Writes the one data line of name into the working directory's checksum file.
bool WriteChecksumLine(const char *path, const char *name) {
    ChildStreamHandle pipe(QLIBCProcPopen(CKSUM_TOOL, "r", "-o", "3", name, nullptr));
    if (!pipe) {
        syslog(LOG_ERR, "%s:%d cksum popen failed!", KEST_SRC_NAME, __LINE__);
        return false;
    }
    char crcLine[kCrcLineSize];
    int64_t position = -1;
    int64_t sum = 0;
    int64_t size = 0;
    if (!ReadCrcLine(std::move(pipe), crcLine) ||
        UPDTFileSample(name, &position, &sum, &size) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to calculate checksum of %s", KEST_SRC_NAME, __LINE__, path);
        return false;
    }
    char line[kLineSize];
    const int length = std::snprintf(line, sizeof line, "%s %ld %ld\n", crcLine,
                                     static_cast<long>(size + position), static_cast<long>(sum));
    if (length < 0 || static_cast<size_t>(length) >= sizeof line) {
        syslog(LOG_ERR, "%s:%d Failed to calculate checksum of %s", KEST_SRC_NAME, __LINE__, path);
        return false;
    }
    FileHandle file(std::fopen(CKSUM_FILE_NAME, "we"));
    if (!file) {
        syslog(LOG_ERR, "%s:%d Failed to open file %s", KEST_SRC_NAME, __LINE__, CKSUM_FILE_NAME);
        return false;
    }
    const size_t written = std::fwrite(line, 1, static_cast<size_t>(length), file.get());
    // The close flushes: a full volume shows here, not in the write.
    if (written != static_cast<size_t>(length) || std::fclose(file.release()) != 0) {
        syslog(LOG_ERR, "%s:%d writing unequal bytes to file", KEST_SRC_NAME, __LINE__);
        return false;
    }
    return true;
}

}  // namespace

bool UPDTWriteArchiveChecksum(const char *path) {
    if (path == nullptr || path[0] == '\0') {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    const TextHandle workingDirectory(getcwd(nullptr, 0));
    if (!workingDirectory) {
        syslog(LOG_ERR, "%s:%d Failed to getcwd [%m]", KEST_SRC_NAME, __LINE__);
        return false;
    }
    char directory[kNameSize];
    char name[kNameSize];
    if (!SplitPath(path, directory, name)) {
        syslog(LOG_ERR, "%s:%d Failed to strdup [%m]", KEST_SRC_NAME, __LINE__);
        return false;
    }
    if (chdir(directory) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to chdir [%m]", KEST_SRC_NAME, __LINE__);
        return false;
    }
    // From here on the file is name in the working directory: a relative path
    // would otherwise be looked up again below its own directory.
    bool written = false;
    if (QLIBCFileIsRegular(name) != 1) {
        syslog(LOG_ERR, "%s:%d %s not exists!", KEST_SRC_NAME, __LINE__, path);
    } else {
        written = WriteChecksumLine(path, name);
    }
    if (chdir(workingDirectory.get()) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to chdir back to %s [%m]", KEST_SRC_NAME, __LINE__,
               workingDirectory.get());
        return false;
    }
    if (written) {
        syslog(LOG_ERR, "%s:%d checksum of %s is written", KEST_SRC_NAME, __LINE__, path);
    }
    return written;
}
