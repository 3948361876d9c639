// Tests that take file locks use the real lock directory "/run/kestsdk/lock/",
// which a build host may lack. Such tests run one at a time (an exclusive flock
// on "/run" itself, so test processes started in parallel wait for each other),
// create the directory when it is missing, and remove what they added.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

class LockDirGuard {
public:
    static constexpr const char *kParent = "/run/kestsdk";
    static constexpr const char *kDir = "/run/kestsdk/lock";

    LockDirGuard() {
        runFd_ = open("/run", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (runFd_ >= 0) {
            flock(runFd_, LOCK_EX);
        }
        madeParent_ = mkdir(kParent, 0755) == 0;
        madeDir_ = mkdir(kDir, 0755) == 0;
        before_ = Names();
    }

    ~LockDirGuard() {
        for (const std::string &name : Names()) {
            if (before_.count(name) == 0) {
                const std::string path = std::string(kDir) + "/" + name;
                if (unlink(path.c_str()) != 0) {
                    rmdir(path.c_str());
                }
            }
        }
        if (madeDir_) {
            rmdir(kDir);
        }
        if (madeParent_) {
            rmdir(kParent);
        }
        if (runFd_ >= 0) {
            close(runFd_);
        }
    }

    LockDirGuard(const LockDirGuard &) = delete;
    LockDirGuard &operator=(const LockDirGuard &) = delete;

    bool Ready() const {
        struct stat info;
        return runFd_ >= 0 && stat(kDir, &info) == 0 && S_ISDIR(info.st_mode);
    }

private:
    static std::set<std::string> Names() {
        std::set<std::string> names;
        DIR *dir = opendir(kDir);
        if (dir == nullptr) {
            return names;
        }
        while (struct dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        closedir(dir);
        return names;
    }

    int runFd_ = -1;
    bool madeParent_ = false;
    bool madeDir_ = false;
    std::set<std::string> before_;
};
