#include "sandbox_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr int kChildDied = -1000;
constexpr const char *kSocketName = ".syslog.sock";  // below the child's /tmp

// Child-side set-up; returns false at the first step that fails.
bool EnterPrivateMounts(const std::string &root) {
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    if (mount("sandbox-dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0) {
        return false;
    }
    const struct {
        const char *path;
        unsigned minor;
    } nodes[] = {{"/dev/null", 3}, {"/dev/zero", 5}, {"/dev/random", 8}, {"/dev/urandom", 9}};
    for (const auto &node : nodes) {
        if (mknod(node.path, S_IFCHR | 0666, makedev(1, node.minor)) != 0 ||
            chmod(node.path, 0666) != 0) {
            return false;
        }
    }
    if (symlink("/proc/self/fd", "/dev/fd") != 0 ||
        symlink((std::string("/tmp/") + kSocketName).c_str(), "/dev/log") != 0) {
        return false;
    }
    // The sandbox root lies below the host's /tmp, so /tmp is covered last.
    return mount((root + "/log").c_str(), "/var/log", nullptr, MS_BIND, nullptr) == 0 &&
           mount((root + "/tmp").c_str(), "/tmp", nullptr, MS_BIND, nullptr) == 0;
}

void Drain(int socketFd, std::vector<std::string> *lines) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = recv(socketFd, buffer, sizeof buffer - 1, MSG_DONTWAIT);
        if (got <= 0) {
            return;
        }
        buffer[got] = '\0';
        // "<pri>Mon dd hh:mm:ss ident: text"; the identity never holds ": ".
        const char *text = std::strstr(buffer, ": ");
        lines->push_back(text != nullptr ? text + 2 : buffer);
    }
}

}  // namespace

SandboxProcess::SandboxProcess() : scratch_("updater-sandbox"), root_(scratch_.path()) {
    if (root_.empty()) {
        std::perror("mkdtemp");
        std::abort();
    }
    std::filesystem::create_directories(root_ + "/tmp");
    std::filesystem::create_directories(root_ + "/log");
    std::filesystem::permissions(root_ + "/tmp", std::filesystem::perms::all);
}

std::string SandboxProcess::HostPath(const std::string &childPath) const {
    if (childPath.rfind("/tmp/", 0) == 0) {
        return root_ + childPath;
    }
    if (childPath.rfind("/var/log/", 0) == 0) {
        return root_ + "/log/" + childPath.substr(std::strlen("/var/log/"));
    }
    std::fprintf(stderr, "sandbox: %s is not below /tmp or /var/log\n", childPath.c_str());
    std::abort();
}

void SandboxProcess::WriteFile(const std::string &childPath, const std::string &content,
                               int mode) const {
    const std::string host = HostPath(childPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    testing_support::WriteFile(host, content);
    chmod(host.c_str(), static_cast<mode_t>(mode));
}

void SandboxProcess::MakeDir(const std::string &childPath) const {
    std::filesystem::create_directories(HostPath(childPath));
}

std::string SandboxProcess::ReadFile(const std::string &childPath) const {
    return testing_support::ReadFile(HostPath(childPath));
}

bool SandboxProcess::Exists(const std::string &childPath) const {
    return testing_support::Exists(HostPath(childPath));
}

SandboxOutcome SandboxProcess::Run(const std::function<int()> &body) const {
    SandboxOutcome outcome;
    outcome.value = kChildDied;
    const std::string socketPath = root_ + "/tmp/" + kSocketName;
    const int logFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (logFd < 0 || bind(logFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("sandbox: syslog socket");
        std::abort();
    }
    int result[2];
    if (pipe2(result, O_CLOEXEC) != 0) {
        std::abort();
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        closelog();
        if (!EnterPrivateMounts(root_)) {
            std::perror("sandbox: private mounts");
            _exit(120);
        }
        const int value = body();
        if (write(result[1], &value, sizeof value) != sizeof value) {
            _exit(121);
        }
        _exit(0);
    }
    close(result[1]);
    // Read the log while the child runs: a datagram socket holds few messages.
    int status = 0;
    while (child > 0 && waitpid(child, &status, WNOHANG) == 0) {
        pollfd ready = {logFd, POLLIN, 0};
        poll(&ready, 1, 20);
        Drain(logFd, &outcome.syslog);
    }
    Drain(logFd, &outcome.syslog);
    int value = 0;
    if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        read(result[0], &value, sizeof value) == sizeof value) {
        outcome.value = value;
    }
    close(result[0]);
    close(logFd);
    unlink(socketPath.c_str());
    return outcome;
}

bool AnyLineHas(const std::vector<std::string> &lines, const std::string &text) {
    for (const std::string &line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}
