// Runs code that writes the program's fixed paths ("/tmp/update.progress",
// "/var/log/kestupdate.log") in a forked child with a private mount namespace
// and fresh tmpfs mounts over /tmp and /var/log, so the host keeps its own files.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "test_files.h"

namespace testing_support {

// How many mounts of this process's table sit on path.
inline int MountCount(const char *path) {
    std::ifstream mounts("/proc/mounts");
    std::string source, dir, rest;
    int count = 0;
    while (mounts >> source >> dir && std::getline(mounts, rest)) {
        count += dir == path;
    }
    return count;
}

// fn's returned text comes back to the caller; a child that cannot set up its
// mounts or dies returns a text that starts with "child failed".
inline std::string RunWithPrivateTmp(const std::function<std::string()> &fn) {
    int channel[2];
    if (pipe(channel) != 0) {
        return "child failed: pipe";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        std::string report;
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "size=16m") != 0 ||
            mount("tmpfs", "/var/log", "tmpfs", 0, "size=16m") != 0) {
            report = "child failed: private mounts";
        } else {
            report = fn();
        }
        (void)!write(channel[1], report.data(), report.size());
        _exit(0);
    }
    close(channel[1]);
    const std::string report = ReadDescriptor(channel[0]);
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child failed: status " + std::to_string(status);
    }
    return report;
}

}  // namespace testing_support
