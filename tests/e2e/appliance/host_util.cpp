// Small file and process helpers of the harness, used on the host side only.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ftw.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string_view>
#include <vector>

#include "scene_layout.h"

namespace appliance {

std::string ReadWhole(const std::string &path, bool *ok) {
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ok != nullptr) {
        *ok = fd >= 0;
    }
    if (fd < 0) {
        return content;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

bool WriteWhole(const std::string &path, const std::string &content, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    fchmod(fd, mode);
    return close(fd) == 0;
}

bool MakeDirs(const std::string &path, mode_t mode) {
    if (path.empty()) {
        return true;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash), mode)) {
        return false;
    }
    return mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// Runs a host tool with standard input from stdinPath (or the null device); its standard
// output and error are collected in output. Returns the exit status, or -1.
int RunHostTool(const std::vector<std::string> &argv, std::string *output,
                const std::string &stdinPath) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        const int null = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
        dup2(null, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        std::vector<char *> args;
        for (const std::string &arg : argv) {
            args.push_back(const_cast<char *>(arg.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string collected;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        collected.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output != nullptr) {
        *output = collected;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HashFile(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "missing";
    }
    // Chunk hashes, combined in order: enough to tell whether an image changed at all.
    size_t hash = 0;
    unsigned long long size = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        hash = hash * 1099511628211ULL ^
               std::hash<std::string_view>()(std::string_view(buffer.data(), n));
        size += static_cast<unsigned long long>(n);
    }
    close(fd);
    char text[48];
    std::snprintf(text, sizeof text, "%016zx:%llu", hash, size);
    return text;
}

std::string KeyValueText(const KeyValues &pairs) {
    std::string text;
    for (const auto &[key, value] : pairs) {
        text += key + "=\"" + value + "\"\n";
    }
    return text;
}

std::string StandinSource() {
    return ReadWhole(APPLIANCE_STANDIN_SOURCE);
}

std::string FlashFaultFsBinary() {
    return APPLIANCE_FLASHFS;
}

bool SanitizedUpdater() {
    const char *sanitized = std::getenv("APPLIANCE_SANITIZED_UPDATER");
    return sanitized != nullptr && *sanitized != '\0';
}

const char kFaketimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

int ClockScale() {
    const char *text = std::getenv("APPLIANCE_CLOCK_SCALE");
    const int scale = text != nullptr ? std::atoi(text) : 1;
    return scale > 1 ? scale : 1;
}

std::string UpdaterBinary() {
    if (SanitizedUpdater()) {
        return std::getenv("APPLIANCE_SANITIZED_UPDATER");
    }
    const char *override = std::getenv("APPLIANCE_UPDATER");
    return override != nullptr && *override != '\0' ? override : UPDATER_BINARY;
}

namespace {

int RemoveEntry(const char *path, const struct stat *, int type, struct FTW *) {
    if (type == FTW_DP) {
        rmdir(path);
    } else {
        unlink(path);
    }
    return 0;
}

}  // namespace

Scratch::~Scratch() {
    if (std::getenv("APPLIANCE_KEEP") != nullptr) {
        std::fprintf(stderr, "appliance: scratch kept at %s\n", root_.c_str());
        return;
    }
    // FTW_MOUNT: never cross into anything mounted below the scratch directory.
    nftw(root_.c_str(), RemoveEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

}  // namespace appliance
