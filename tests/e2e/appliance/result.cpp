// Result accessors: what a run left, read from its scratch directory and images.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "scene_layout.h"

namespace appliance {

namespace {

std::optional<std::string> ReadOptional(const std::string &path) {
    bool ok = false;
    std::string content = ReadWhole(path, &ok);
    if (!ok) {
        return std::nullopt;
    }
    return content;
}

bool Under(const std::string &path, const std::string &dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/';
}

}  // namespace

bool Result::timedOut() const {
    return data_->timedOut;
}
bool Result::exited() const {
    return data_->exited;
}
double Result::seconds() const {
    return data_->seconds;
}

int Result::exitStatus() const {
    return data_->exitStatus;
}
int Result::signal() const {
    return data_->signal;
}
const std::string &Result::out() const {
    return data_->out;
}
const std::string &Result::err() const {
    return data_->err;
}
std::string Result::setupError() const {
    return data_->setupError;
}

std::optional<std::string> Result::progress() const {
    return file("/tmp/update.progress");
}
std::vector<std::string> Result::progressHistory() const {
    return data_->history;
}
std::optional<std::string> Result::updateLog() const {
    return file("/var/log/kestupdate.log");
}

std::vector<std::string> Result::updateLogMessages() const {
    std::vector<std::string> messages;
    std::istringstream lines(updateLog().value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        messages.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return messages;
}

std::optional<std::string> Result::message() const {
    return file("/tmp/update.message");
}

std::optional<std::string> Result::messageKey(const std::string &key) const {
    std::istringstream lines(message().value_or(""));
    std::string line;
    const std::string prefix = key + "=\"";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() && line.back() == '"') {
            return line.substr(prefix.size(), line.size() - prefix.size() - 1);
        }
    }
    return std::nullopt;
}

const std::vector<SyslogLine> &Result::syslog() const {
    return data_->syslog;
}

std::vector<SyslogLine> Result::syslogMatching(const std::string &regex) const {
    const std::regex pattern(regex);
    std::vector<SyslogLine> lines;
    for (const SyslogLine &line : data_->syslog) {
        if (std::regex_search(line.message, pattern)) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool Result::logged(const std::string &regex) const {
    return !syslogMatching(regex).empty();
}

std::map<std::string, std::string> Result::flashFiles(int partition) const {
    const int i = partition == 1 ? 0 : 1;
    if (!data_->flashPresent[i] || !scratch_) {
        return {};
    }
    const std::string target = scratch_->path("dump/kestboot" + std::to_string(i + 1));
    struct stat st;
    if (stat(target.c_str(), &st) != 0) {
        if (data_->flashFs[i] == Fs::Vfat) {
            DumpVfatImage(data_->flashImage[i], target);
        } else if (data_->flashFs[i] != Fs::Blank) {
            DumpExtImage(data_->flashImage[i], 0, target);
        }
    }
    return ReadTree(target);
}

std::optional<std::string> Result::flashFile(int partition, const std::string &path) const {
    const auto files = flashFiles(partition);
    const auto found = files.find(path.substr(path.find_first_not_of('/')));
    if (found == files.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool Result::flashUntouched(int partition) const {
    const int i = partition == 1 ? 0 : 1;
    return data_->flashPresent[i] && HashFile(data_->flashImage[i]) == data_->flashHashBefore[i];
}

std::vector<std::string> Result::loopDevicesLeft() const {
    std::vector<std::string> left;
    if (!scratch_) {
        return left;
    }
    // The kernel detaches an autoclear device shortly after its last user lets go.
    for (int tries = 0; tries < 100; ++tries) {
        left.clear();
        for (const auto &entry : std::filesystem::directory_iterator("/sys/block")) {
            const std::string backing = ReadWhole(entry.path().string() + "/loop/backing_file");
            if (backing.rfind(scratch_->root() + "/", 0) == 0) {
                left.push_back(entry.path().filename().string() + " " + backing);
            }
        }
        if (left.empty()) {
            break;
        }
        usleep(20000);
    }
    return left;
}

std::string Result::flashImagePath(int partition) const {
    return data_->flashImage[partition == 1 ? 0 : 1];
}

std::string Result::flashImageBefore(int partition) const {
    return ReadWhole(data_->flashBefore[partition == 1 ? 0 : 1]);
}

std::vector<FlashRequest> Result::flashLog(int partition) const {
    const std::string log = ReadWhole(data_->flashLog[partition == 1 ? 0 : 1]);
    std::vector<FlashRequest> requests;
    size_t at = 0;
    while (at + 16 <= log.size()) {
        FlashRequest request{};
        uint16_t error = 0;
        uint32_t length = 0;
        uint64_t offset = 0;
        request.kind = log[at];
        request.stored = log[at + 1] != 0;
        std::memcpy(&error, log.data() + at + 2, sizeof error);
        std::memcpy(&length, log.data() + at + 4, sizeof length);
        std::memcpy(&offset, log.data() + at + 8, sizeof offset);
        request.error = error;
        request.length = length;
        request.offset = offset;
        at += 16;
        if (request.kind == 'W') {
            if (at + length > log.size()) {
                break;
            }
            request.data = log.substr(at, length);
            at += length;
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

std::string Result::installFlag() const {
    return data_->installFlag;
}

std::optional<std::string> Result::file(const std::string &path) const {
    if (!scratch_) {
        return std::nullopt;
    }
    if (Under(path, "/tmp") || Under(path, "/run")) {
        return ReadOptional(scratch_->path(path.substr(1)));
    }
    for (const auto &[mountPoint, image] : data_->volumes) {
        if (Under(path, mountPoint)) {
            const std::string target = scratch_->path("dump/" + mountPoint.substr(1));
            struct stat st;
            if (stat(target.c_str(), &st) != 0) {
                DumpExtImage(image, 0, target);
            }
            return ReadOptional(target + path.substr(mountPoint.size()));
        }
    }
    if (Under(path, data_->systemMount) && !data_->systemImage.empty()) {
        const std::string target = scratch_->path("dump/system");
        struct stat st;
        if (stat(target.c_str(), &st) != 0) {
            DumpExtImage(data_->systemImage, data_->systemOffset, target);
        }
        return ReadOptional(target + path.substr(data_->systemMount.size()));
    }
    const std::string upper = scratch_->path("upper" + path);
    struct stat st;
    if (lstat(upper.c_str(), &st) == 0) {
        // A character device 0/0 in the upper layer is overlayfs's mark of a removed file.
        if (S_ISCHR(st.st_mode) && st.st_rdev == 0) {
            return std::nullopt;
        }
        return ReadOptional(upper);
    }
    return ReadOptional(path);
}

bool Result::exists(const std::string &path) const {
    return file(path).has_value();
}

std::optional<std::string> Result::peerFile(const std::string &path) const {
    if (!scratch_) {
        return std::nullopt;
    }
    bool ok = false;
    std::string content =
        ReadWhole(scratch_->path("ctl/peer/" + path.substr(path.find_first_not_of('/'))), &ok);
    return ok ? std::optional<std::string>(content) : std::nullopt;
}

std::string Result::kind(const std::string &path) const {
    if (!scratch_) {
        return "";
    }
    std::string where = path;
    struct stat st;
    if (Under(path, "/tmp") || Under(path, "/run")) {
        where = scratch_->path(path.substr(1));
    } else if (const std::string upper = scratch_->path("upper" + path);
               lstat(upper.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode) && st.st_rdev == 0) {
            return "";  // overlayfs's mark of a removed file
        }
        where = upper;
    }
    if (lstat(where.c_str(), &st) != 0) {
        return "";
    }
    if (S_ISREG(st.st_mode)) {
        return "file";
    }
    if (S_ISDIR(st.st_mode)) {
        return "dir";
    }
    if (S_ISLNK(st.st_mode)) {
        return "link";
    }
    return S_ISFIFO(st.st_mode) ? "fifo" : "other";
}

std::vector<std::vector<std::string>> Result::calls(const std::string &tool) const {
    std::vector<std::vector<std::string>> calls;
    if (!scratch_) {
        return calls;
    }
    std::istringstream lines(ReadWhole(scratch_->path("ctl/calls.log")));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        if (!std::getline(fields, field, '\t') || field != tool) {
            continue;
        }
        std::vector<std::string> argv;
        while (std::getline(fields, field, '\t')) {
            std::string arg;
            for (size_t i = 1; i + 1 < field.size(); i += 2) {
                arg += static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16));
            }
            argv.push_back(arg);
        }
        calls.push_back(argv);
    }
    return calls;
}

std::vector<std::string> Result::writes(const std::string &path) const {
    size_t consumed = 0;
    return scratch_ ? ParseWrites(ReadWhole(scratch_->path("ctl/out/trace.log")), path, &consumed)
                    : std::vector<std::string>{};
}

std::vector<MountAttempt> Result::mountAttempts() const {
    return scratch_ ? ParseMountTrace(ReadWhole(scratch_->path("ctl/out/trace.log")))
                    : std::vector<MountAttempt>{};
}

const std::vector<Mount> &Result::mounts() const {
    return data_->mounts;
}

bool Result::mounted(const std::string &mountPoint) const {
    for (const Mount &mount : data_->mounts) {
        if (mount.mountPoint == mountPoint) {
            return true;
        }
    }
    return false;
}

const std::vector<Semaphore> &Result::semaphores() const {
    return data_->semaphores;
}

std::string Result::describe() const {
    std::ostringstream text;
    text << "exit " << data_->exitStatus << (data_->timedOut ? " (timed out)" : "");
    if (!data_->setupError.empty()) {
        text << "\nsetup error: " << data_->setupError;
    }
    if (!data_->sanitizerReport.empty()) {
        text << "\nsanitizers: " << data_->sanitizerReport;
    }
    text << "\nstdout: " << data_->out << "\nstderr: " << data_->err
         << "\nprogress: " << progress().value_or("(none)") << "\nupdate log:\n"
         << updateLog().value_or("(none)") << "syslog:\n";
    for (const SyslogLine &line : data_->syslog) {
        text << "  <" << line.facility << "." << line.priority << "> " << line.tag << ": "
             << line.message << "\n";
    }
    return text.str();
}

}  // namespace appliance
