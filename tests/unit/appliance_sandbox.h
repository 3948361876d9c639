// A throw-away appliance for tests that need the system's real absolute paths:
// a forked child in private mount and IPC namespaces whose root is a
// copy-on-write overlay of the host's, with its own /dev, /tmp, /run, a fresh
// /proc and a writable /proc/sys/kernel holding the install flag. Everything
// the child mounts, writes, attaches or creates (System V semaphores included)
// goes away with it.
//
//     EXPECT_SANDBOX_PASSES([](Sandbox &box) { box.AttachImage(...); },
//                           [] { ...EXPECT_... }) << "optional context";
//
// setup runs before the child changes its root (box.root is the new root seen
// from outside); body runs inside. The child exits with 0, 1 after a
// failed check, 90 or 91 when the sandbox could not be built, 100 + signal when it died.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <syslog.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_files.h"

struct Sandbox {
    std::string base;  // private tmpfs holding the overlay's layers and images
    std::string root;  // the sandbox's root directory, seen from outside

    // Writes a file below the sandbox root, creating its directories.
    void WriteFile(const std::string &path, const std::string &content) const {
        std::string dir = path.substr(0, path.rfind('/'));
        if (!dir.empty()) {
            std::string command = "mkdir -p '" + root + dir + "'";
            if (system(command.c_str()) != 0) {
                ADD_FAILURE() << command;
            }
        }
        testing_support::WriteFile(root + path, content);
    }

    void MakeDir(const std::string &path) const {
        std::string command = "mkdir -p '" + root + path + "'";
        if (system(command.c_str()) != 0) {
            ADD_FAILURE() << command;
        }
    }

    // Mounts a tmpfs below the sandbox root (options as for mount(8) -o).
    void MountTmpfs(const std::string &path, const char *options = "") const {
        MakeDir(path);
        std::string command = "mount -t tmpfs -o '" + std::string(options[0] ? options : "rw") +
                              "' tmpfs '" + root + path + "'";
        if (system(command.c_str()) != 0) {
            ADD_FAILURE() << command;
        }
    }

    // Creates an image of megabytes with the mkfs command (null for a blank
    // image; the image's path is appended),
    // attaches it to a free loop device that detaches itself once the child
    // is gone, and makes the block device node devicePath inside the sandbox.
    // Returns the loop device's path on the host, or "" on failure.
    std::string AttachImage(const char *mkfs, int megabytes, const std::string &devicePath) {
        static int images = 0;
        std::string image = base + "/image" + std::to_string(images++);
        std::string command = "truncate -s " + std::to_string(megabytes) + "M '" + image + "'";
        if (mkfs != nullptr) {
            command += std::string(" && ") + mkfs + " '" + image + "' >/dev/null 2>&1";
        }
        if (system(command.c_str()) != 0) {
            ADD_FAILURE() << command;
            return "";
        }
        int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
        int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        std::string loop;
        for (int attempt = 0; attempt < 50 && backing >= 0 && control >= 0; ++attempt) {
            int number = ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) {
                break;
            }
            std::string candidate = "/dev/loop" + std::to_string(number);
            // Stays open for the child's life: the device detaches when it closes.
            int fd = open(candidate.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            loop_config config = {};
            config.fd = static_cast<uint32_t>(backing);
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
                loop = candidate;
                break;
            }
            close(fd);  // taken by another test meanwhile
        }
        if (control >= 0) {
            close(control);
        }
        if (backing >= 0) {
            close(backing);
        }
        struct stat st;
        if (loop.empty() || stat(loop.c_str(), &st) != 0) {
            ADD_FAILURE() << "no loop device for " << image;
            return "";
        }
        MakeNode(devicePath, st.st_rdev);
        return loop;
    }

    void MakeNode(const std::string &path, dev_t device) const {
        std::string full = root + path;
        unlink(full.c_str());
        if (mknod(full.c_str(), S_IFBLK | 0600, device) != 0) {
            ADD_FAILURE() << "mknod " << full << ": " << strerror(errno);
        }
    }
};

// Inside the sandbox: receives what the code under test sends to the system
// log. Create it in the body before the code logs.
class SyslogCapture {
public:
    SyslogCapture() {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strcpy(address.sun_path, "/dev/log");
        unlink(address.sun_path);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            ADD_FAILURE() << "cannot receive the log: " << strerror(errno);
        }
        closelog();  // the next line connects to this socket
    }
    ~SyslogCapture() {
        closelog();
        if (fd_ >= 0) {
            close(fd_);
        }
        unlink("/dev/log");
    }
    SyslogCapture(const SyslogCapture &) = delete;
    SyslogCapture &operator=(const SyslogCapture &) = delete;

    // The messages received since the last call, each without its header
    // ("<pri>date tag: ").
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        char buffer[8192];
        ssize_t got;
        while ((got = recv(fd_, buffer, sizeof(buffer), 0)) > 0) {
            std::string message(buffer, static_cast<size_t>(got));
            size_t colon = message.find(": ");
            out.push_back(colon == std::string::npos ? message : message.substr(colon + 2));
        }
        return out;
    }

    // Lines received since the last call that contain text.
    int Count(const std::string &text) {
        pending_ = Take();
        int count = 0;
        for (const std::string &line : pending_) {
            count += line.find(text) != std::string::npos;
        }
        return count;
    }

    const std::vector<std::string> &Last() const { return pending_; }

private:
    int fd_ = -1;
    std::vector<std::string> pending_;
};

namespace sandbox_detail {

inline bool Run(const char *what, int result) {
    if (result != 0) {
        fprintf(stderr, "sandbox: %s: %s\n", what, strerror(errno));
        return false;
    }
    return true;
}

inline bool Build(Sandbox &box) {
    const std::string &b = box.base;
    const std::string &r = box.root;
    std::string layers = "lowerdir=/,upperdir=" + b + "/upper,workdir=" + b + "/work";
    if (!Run("unshare", unshare(CLONE_NEWNS | CLONE_NEWIPC)) ||
        !Run("private", mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) ||
        !Run("base", mount("tmpfs", b.c_str(), "tmpfs", 0, nullptr)) ||
        !Run("upper", mkdir((b + "/upper").c_str(), 0755)) ||
        !Run("work", mkdir((b + "/work").c_str(), 0755)) || !Run("root", mkdir(r.c_str(), 0755)) ||
        !Run("overlay", mount("overlay", r.c_str(), "overlay", 0, layers.c_str())) ||
        !Run("proc", mount("proc", (r + "/proc").c_str(), "proc", 0, nullptr)) ||
        !Run("sysctl", mount("tmpfs", (r + "/proc/sys/kernel").c_str(), "tmpfs", 0, nullptr)) ||
        !Run("dev", mount("tmpfs", (r + "/dev").c_str(), "tmpfs", 0, "mode=755")) ||
        !Run("tmp", mount("tmpfs", (r + "/tmp").c_str(), "tmpfs", 0, "mode=1777")) ||
        !Run("run", mount("tmpfs", (r + "/run").c_str(), "tmpfs", 0, "mode=755"))) {
        return false;
    }
    const struct {
        const char *name;
        unsigned major, minor;
    } nodes[] = {
        {"null", 1, 3}, {"zero", 1, 5}, {"full", 1, 7}, {"random", 1, 8}, {"urandom", 1, 9}};
    for (const auto &node : nodes) {
        std::string path = r + "/dev/" + node.name;
        if (!Run(node.name, mknod(path.c_str(), S_IFCHR | 0666, makedev(node.major, node.minor))) ||
            !Run(node.name, chmod(path.c_str(), 0666))) {
            return false;
        }
    }
    std::ofstream(r + "/proc/sys/kernel/kest_install_flag") << "0";
    return true;
}

}  // namespace sandbox_detail

inline int RunInSandbox(const std::function<void(Sandbox &)> &setup,
                        const std::function<void()> &body) {
    const testing_support::ScratchDir scratch("sandbox");
    if (scratch.path().empty()) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return -1;
    }
    Sandbox box{scratch.path(), scratch.Path("root")};
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!sandbox_detail::Build(box)) {
            _exit(90);
        }
        setup(box);
        if (chroot(box.root.c_str()) != 0 || chdir("/") != 0) {
            _exit(91);
        }
        if (!::testing::Test::HasFailure()) {
            body();
        }
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Fails the test, without repeating the code of setup and body, when the
// sandboxed child did not pass.
#define EXPECT_SANDBOX_PASSES(...)                                                   \
    if (const int sandboxStatus_ = RunInSandbox(__VA_ARGS__); sandboxStatus_ == 0) { \
    } else                                                                           \
        ADD_FAILURE() << "sandboxed child ended with status " << sandboxStatus_ << " "
