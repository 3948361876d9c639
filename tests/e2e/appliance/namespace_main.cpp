// The first process of a run's namespaces: builds the appliance on a copy-on-write
// view of this machine's root, runs the program with a syslog listener at /dev/log,
// records what the program left, and exits, which ends every process of the run.
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "scene_layout.h"

namespace appliance {

namespace {

constexpr const char *kOut = "/.appliance/out/";

// Kernel files the appliance keeps from this machine when /proc/sys/kernel is replaced.
constexpr const char *kKernelFiles[] = {"ostype",      "osrelease",    "version",
                                        "hostname",    "domainname",   "pid_max",
                                        "ngroups_max", "cap_last_cap", "threads-max"};

bool Fail(const std::string &scratch, const std::string &what) {
    const std::string text = what + ": " + std::strerror(errno) + "\n";
    const int fd =
        open((scratch + "/ctl/out/setup.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        (void)!write(fd, text.data(), text.size());
        close(fd);
    }
    return false;
}

bool MountAt(const std::string &scratch, const std::string &source, const std::string &target,
             const char *type, unsigned long flags, const std::string &data = "") {
    if (mount(source.c_str(), target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) !=
        0) {
        return Fail(scratch, "mount " + source + " on " + target);
    }
    return true;
}

bool Bind(const std::string &scratch, const std::string &source, const std::string &target,
          bool readOnly) {
    if (!MountAt(scratch, source, target, nullptr, MS_BIND)) {
        return false;
    }
    return !readOnly || MountAt(scratch, "none", target, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY);
}

// Writes a file inside the appliance; an existing link at the path is replaced, not followed.
bool PutFile(const std::string &path, const std::string &content, mode_t mode) {
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        MakeDirs(path.substr(0, slash));
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        unlink(path.c_str());
    }
    return WriteWhole(path, content, mode);
}

bool CopyProgram(int fd, const std::string &path) {
    std::string content;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    return !content.empty() && PutFile(path, content, 0755);
}

bool BuildDev(const NamespacePlan &plan, const std::string &root) {
    const std::string dev = root + "/dev";
    if (!MountAt(plan.scratch, "tmpfs", dev, "tmpfs", MS_NOSUID, "mode=755")) {
        return false;
    }
    struct Node {
        const char *name;
        unsigned major, minor;
    };
    for (const Node &node : {Node{"null", 1, 3}, Node{"zero", 1, 5}, Node{"full", 1, 7},
                             Node{"random", 1, 8}, Node{"urandom", 1, 9}, Node{"tty", 5, 0}}) {
        // Writable by every user, as on the appliance: mknod's mode passes the umask.
        const std::string path = dev + "/" + node.name;
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(node.major, node.minor)) != 0 ||
            chmod(path.c_str(), 0666) != 0) {
            return Fail(plan.scratch, std::string("mknod ") + node.name);
        }
    }
    for (const Device &device : plan.devices) {
        if (!device.node.empty() && mknod((dev + "/" + device.node).c_str(), S_IFBLK | 0660,
                                          makedev(device.major, device.minor)) != 0) {
            return Fail(plan.scratch, "mknod " + device.node);
        }
    }
    (void)!::symlink("/proc/self/fd", (dev + "/fd").c_str());
    (void)!::symlink("/proc/self/fd/0", (dev + "/stdin").c_str());
    (void)!::symlink("/proc/self/fd/1", (dev + "/stdout").c_str());
    (void)!::symlink("/proc/self/fd/2", (dev + "/stderr").c_str());
    mkdir((dev + "/shm").c_str(), 01777);
    mkdir((dev + "/pts").c_str(), 0755);
    return MountAt(plan.scratch, "tmpfs", dev + "/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
}

bool BuildProc(const NamespacePlan &plan, const std::string &root) {
    KeyValues kept;
    for (const char *name : kKernelFiles) {
        bool ok = false;
        const std::string content = ReadWhole(std::string("/proc/sys/kernel/") + name, &ok);
        if (ok) {
            kept.emplace_back(name, content);
        }
    }
    const std::string kernel = root + "/proc/sys/kernel";
    if (!MountAt(plan.scratch, "proc", root + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC) ||
        !MountAt(plan.scratch, "tmpfs", kernel, "tmpfs", MS_NOSUID | MS_NODEV, "mode=555")) {
        return false;
    }
    for (const auto &[name, content] : kept) {
        WriteWhole(kernel + "/" + name, content, 0444);
    }
    return WriteWhole(kernel + "/kest_install_flag", plan.layout->installFlag, 0644) &&
           WriteWhole(kernel + "/kest_hw_version", plan.layout->hwVersion, 0444);
}

bool MountVolumes(const NamespacePlan &plan, const std::string &root) {
    for (const Device &device : plan.devices) {
        if (device.mountPoint.empty()) {
            continue;
        }
        const std::string target = root + device.mountPoint;
        const std::string source = "/dev/loop" + std::to_string(device.minor);
        if (!MakeDirs(target) || !MountAt(plan.scratch, source, target, "ext4", MS_NOATIME)) {
            return Fail(plan.scratch, "volume " + device.mountPoint);
        }
    }
    return true;
}

// Leaves exactly freeKiB available to unprivileged users on the volume at path.
// KiB available on the volume now minus freeKiB; false when it cannot be measured.
bool Excess(const std::string &path, unsigned long long freeKiB, long long *excess) {
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0) {
        return false;
    }
    *excess =
        static_cast<long long>(fs.f_bavail * fs.f_bsize / 1024) - static_cast<long long>(freeKiB);
    return true;
}

void FillVolume(const std::string &path, unsigned long long freeKiB) {
    const std::string filler = path + "/.appliance-filler";
    // Delayed allocation reserves room for files written but not yet on disk (the program
    // copied into the update directory): settle it first, or the measure depends on timing.
    const int volumeFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (volumeFd >= 0) {
        syncfs(volumeFd);
        close(volumeFd);
    }
    long long excess = 0;
    // One large file first, leaving a little more room than asked: a large file also takes
    // index blocks of its own, so it cannot hit the figure exactly.
    for (int round = 0; round < 8 && Excess(path, freeKiB, &excess); ++round) {
        if (excess >= 0 && excess <= 64) {
            break;
        }
        struct stat st;
        const off_t current = stat(filler.c_str(), &st) == 0 ? st.st_blocks * 512 : 0;
        const long long target = current + (excess - 32) * 1024;
        const int fd = open(filler.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0) {
            return;
        }
        if (target <= 0) {
            (void)!ftruncate(fd, 0);
        } else if (excess > 32) {
            fallocate(fd, 0, 0, target);
        } else {
            (void)!ftruncate(fd, target);
        }
        fsync(fd);
        close(fd);
    }
    // Then small files of one block each (their extent lives in the inode) for the rest.
    for (int n = 0; n < 256 && Excess(path, freeKiB, &excess) && excess > 0; ++n) {
        struct statfs fs;
        statfs(path.c_str(), &fs);
        const std::string small = filler + "." + std::to_string(n);
        const int fd = open(small.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0) {
            return;
        }
        fallocate(fd, 0, 0, static_cast<off_t>(fs.f_bsize));
        fsync(fd);
        close(fd);
    }
}

// A flash partition's fault layer: its FUSE file system and the loop device over its file.
struct FaultLayerRun {
    pid_t daemon = -1;
    LoopDevice loop;
};

// Starts each fault layer and attaches its loop device; the devices join the plan's.
bool StartFaultLayers(NamespacePlan *plan, std::vector<FaultLayerRun> *runs) {
    for (const FaultLayer &layer : plan->faultLayers) {
        const std::string mountPoint = plan->scratch + "/fuse/" + layer.node;
        if (!MakeDirs(mountPoint)) {
            return Fail(plan->scratch, "fault layer directory " + mountPoint);
        }
        std::vector<std::string> argv = {FlashFaultFsBinary(), "--image", layer.image, "--log",
                                         layer.log};
        argv.insert(argv.end(), layer.args.begin(), layer.args.end());
        argv.push_back(mountPoint);
        runs->emplace_back();
        FaultLayerRun &run = runs->back();
        run.daemon = fork();
        if (run.daemon == 0) {
            const int err = open((plan->scratch + "/ctl/out/" + layer.node + ".err").c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 1);
            dup2(err, 2);
            std::vector<char *> args;
            for (std::string &arg : argv) {
                args.push_back(arg.data());
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        struct stat st;
        bool ready = false;
        for (int wait = 0; wait < 500 && !ready && run.daemon > 0; ++wait) {
            ready = stat((mountPoint + "/image").c_str(), &st) == 0;
            if (!ready) {
                usleep(10000);
            }
        }
        std::string error;
        if (!ready || !AttachLoop(mountPoint + "/image", 0, 0, &run.loop, &error, layer.readOnly)) {
            return Fail(plan->scratch, "fault layer of " + layer.node + " " + error);
        }
        Device device;
        device.node = layer.node;
        device.major = run.loop.major;
        device.minor = run.loop.minor;
        plan->devices.push_back(device);
    }
    return true;
}

// The loop devices detach once the run's mounts are gone; the file systems end with the
// namespaces, their logs are complete.
void StopFaultLayers(std::vector<FaultLayerRun> *runs) {
    for (FaultLayerRun &run : *runs) {
        DetachLoop(&run.loop);
        if (run.daemon > 0) {
            kill(run.daemon, SIGKILL);
            waitpid(run.daemon, nullptr, 0);
        }
    }
}

std::string ToolConfig(const ToolSpec &tool) {
    static const char *kinds[] = {"reply", "wrap", "script", "builtin"};
    auto quote = [](const std::string &text) {
        std::string out = "\"";
        for (const unsigned char c : text) {
            char escaped[8];
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    };
    std::string json = "{\"kind\": \"" + std::string(kinds[tool.kind]) +
                       "\", \"script\": " + quote(tool.script) + ", \"replies\": {";
    bool first = true;
    for (const auto &[call, reply] : tool.replies) {
        json += (first ? "" : ", ") + quote(std::to_string(call)) +
                ": {\"exitCode\": " + std::to_string(reply.exitCode) +
                ", \"out\": " + quote(reply.out) + ", \"err\": " + quote(reply.err) +
                ", \"thenDefault\": " + (reply.thenDefault ? "true" : "false") +
                ", \"corrupt\": " + quote(reply.corrupt) + "}";
        first = false;
    }
    return json + "}}";
}

// One line for each regular file below dir (names relative to it) but those in except,
// in name order.
bool WriteUpdateChecksums(const std::string &dir, const std::vector<std::string> &except) {
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = std::filesystem::relative(it->path(), dir).string();
        if (it->is_regular_file() && !it->is_symlink() && name != "checksum.kest" &&
            std::find(except.begin(), except.end(), name) == except.end()) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    std::string lines;
    for (const std::string &name : names) {
        lines += ChecksumLine(name, ReadWhole(dir + "/" + name));
    }
    return !error && PutFile(dir + "/checksum.kest", lines, 0644);
}

// Every process of the appliance runs on one scaled clock: its sleeps, time-outs and clock
// readings go scale times faster. Preloaded by the loader rather than through the
// environment, it also reaches the children that the program starts with a trimmed one.
bool PlaceScaledClock(int scale) {
    if (scale <= 1) {
        return true;
    }
    return PutFile("/etc/faketimerc", "+0 x" + std::to_string(scale) + "\n", 0644) &&
           PutFile("/etc/ld.so.preload", std::string(kFaketimeLibrary) + "\n", 0644);
}

bool PlaceFiles(const NamespacePlan &plan) {
    const Scene::Layout &layout = *plan.layout;
    unlink("/var/log/kestupdate.log");
    if (layout.live) {
        mkdir("/initrd", 0755);
    } else {
        rmdir("/initrd");
        unlink("/initrd");
    }
    MakeDirs("/etc.defaults");
    bool ok = PlaceScaledClock(plan.clockScale);
    ok = ok && PutFile("/etc.defaults/kestinfo.conf", KeyValueText(layout.defaultsConf), 0644) &&
         PutFile("/etc/kestinfo.conf", KeyValueText(layout.currentConf), 0644);
    if (!layout.systemVersion.empty()) {
        ok = ok && PutFile("/etc.defaults/VERSION", KeyValueText(layout.systemVersion), 0644);
    }
    MakeDirs(layout.updateDir);
    if (!layout.updateVersion.empty()) {
        ok = ok && PutFile(layout.updateDir + "/VERSION", KeyValueText(layout.updateVersion), 0644);
    }
    const std::string programDir = layout.programDir.empty() ? layout.updateDir : layout.programDir;
    ok = ok && CopyProgram(plan.programFd, programDir + "/updater");
    ok = ok && PutFile("/usr/lib/kest-appliance/standin.py", plan.standinSource, 0644);
    MakeDirs("/.appliance/tools");
    for (const auto &[path, tool] : layout.tools) {
        std::string mangled = path.substr(path.find_first_not_of('/'));
        for (char &c : mangled) {
            c = c == '/' ? '_' : c;
        }
        const std::string script =
            "#!/usr/bin/python3 -S\nimport sys\nsys.path.insert(0, '/usr/lib/kest-appliance')\n"
            "import standin\nsys.exit(standin.main('" +
            path + "'))\n";
        ok = ok && PutFile("/.appliance/tools/" + mangled + ".json", ToolConfig(tool), 0644) &&
             PutFile(path, script, 0755);
    }
    for (const FileEntry &entry : layout.files) {
        switch (entry.kind) {
            case FileEntry::File:
                ok = PutFile(entry.path, entry.content, entry.mode) && ok;
                break;
            case FileEntry::UpdateFile:
                ok = PutFile(layout.updateDir + "/" + entry.path, entry.content, entry.mode) && ok;
                break;
            case FileEntry::Dir:
                ok = MakeDirs(entry.path, entry.mode) && ok;
                break;
            case FileEntry::Symlink:
                MakeDirs(entry.path.substr(0, entry.path.find_last_of('/')));
                unlink(entry.path.c_str());
                ok = ::symlink(entry.content.c_str(), entry.path.c_str()) == 0 && ok;
                break;
            case FileEntry::Fifo:
                MakeDirs(entry.path.substr(0, entry.path.find_last_of('/')));
                unlink(entry.path.c_str());
                ok = mkfifo(entry.path.c_str(), entry.mode) == 0 && ok;
                break;
            case FileEntry::Removed:
                if (unlink(entry.path.c_str()) != 0) {
                    rmdir(entry.path.c_str());
                }
                break;
        }
    }
    if (ok && layout.updateChecksums) {
        ok = WriteUpdateChecksums(layout.updateDir, layout.uncheckedFiles);
    }
    if (!ok) {
        return Fail(plan.scratch, "appliance files");
    }
    for (const VolumeSpec &volume : layout.volumes) {
        if (volume.freeKiB) {
            FillVolume(volume.path, *volume.freeKiB);
        }
        if (volume.readOnly && mount("none", volume.path.c_str(), nullptr,
                                     MS_REMOUNT | MS_RDONLY | MS_NOATIME, nullptr) != 0) {
            return Fail(plan.scratch, "read-only " + volume.path);
        }
    }
    return true;
}

int BindSyslog() {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        return -1;
    }
    chmod("/dev/log", 0666);
    return fd;
}

void DrainSyslog(int socketFd, int logFd) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(socketFd, buffer, sizeof buffer, 0);
        if (n < 0) {
            return;
        }
        const uint32_t length = static_cast<uint32_t>(n);
        (void)!write(logFd, &length, sizeof length);
        (void)!write(logFd, buffer, static_cast<size_t>(n));
    }
}

[[noreturn]] void ExecProgram(const NamespacePlan &plan) {
    const Scene::Layout &layout = *plan.layout;
    const int null = open("/dev/null", O_RDONLY);
    const int out =
        open((std::string(kOut) + "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err =
        open((std::string(kOut) + "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Into the pids cgroup of the scene ("0" is the writer itself), so that the limit counts
    // the program and what it starts.
    if (plan.processLimitFd >= 0 && write(plan.processLimitFd, "0", 1) != 1) {
        _exit(125);
    }
    if (chdir(layout.workDir.c_str()) != 0) {
        std::fprintf(stderr, "appliance: cannot enter %s\n", layout.workDir.c_str());
        _exit(126);
    }
    const std::string program =
        (layout.programDir.empty() ? layout.updateDir : layout.programDir) + "/updater";
    std::vector<std::string> argv;
    if (!layout.command.empty()) {
        argv = layout.command;
    } else {
        argv.push_back(layout.argv0.value_or(program));
        argv.insert(argv.end(), layout.args.begin(), layout.args.end());
    }
    std::string path = layout.command.empty() ? program : layout.command[0];
    if (layout.trace) {
        std::vector<std::string> traced = {"/usr/bin/strace", "-f", "-qq", "-y", "-s", "4096"};
        if (layout.killAfterRecord > 0) {
            // The nth close of the progress file follows the nth record: the kill comes as the
            // program enters it. Only the progress file is traced, so only its closes count.
            traced.insert(
                traced.end(),
                {"-P", "/tmp/update.progress", "-e", "trace=write,close", "-e",
                 "inject=close:signal=SIGKILL:when=" + std::to_string(layout.killAfterRecord)});
        } else {
            traced.insert(traced.end(), {"-e", "trace=write,pwrite64,mount"});
        }
        traced.insert(traced.end(), {"-o", std::string(kOut) + "trace.log", "--", "/bin/bash", "-c",
                                     "exec -a \"$0\" \"$@\""});
        traced.push_back(argv[0]);
        traced.push_back(path);
        traced.insert(traced.end(), argv.begin() + 1, argv.end());
        argv = traced;
        path = argv[0];
    }
    std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root",
                                            "LANG=C", "TERM=dumb"};
    for (const auto &[name, value] : layout.env) {
        environment.push_back(name + "=" + value);
    }
    if (plan.sanitized) {
        // Reports go to files that the harness reads back. The leak checker stops the world
        // from a task of its own with ptrace: it cannot while strace traces the program, nor
        // start that task under a process limit. A preloaded libfaketime comes before the
        // sanitizer's runtime in the link order; both pass each call on, so the runtime's
        // check of that order is off.
        const std::string log = std::string("log_path=") + kOut + "sanitizer";
        const bool leaks = !layout.trace && layout.processLimit == 0;
        environment.push_back("ASAN_OPTIONS=" + log + ":detect_leaks=" + (leaks ? "1" : "0") +
                              (plan.clockScale > 1 ? ":verify_asan_link_order=0" : ""));
        environment.push_back("UBSAN_OPTIONS=" + log + ":print_stacktrace=1");
    }
    std::vector<char *> args, envs;
    for (std::string &arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    for (std::string &env : environment) {
        envs.push_back(env.data());
    }
    envs.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(path.c_str(), args.data(), envs.data());
    std::fprintf(stderr, "appliance: cannot run %s: %s\n", path.c_str(), std::strerror(errno));
    _exit(127);
}

void RecordState(int status, double seconds) {
    const std::string out = kOut;
    char text[64];
    if (WIFEXITED(status)) {
        std::snprintf(text, sizeof text, "exit %d\n", WEXITSTATUS(status));
    } else {
        std::snprintf(text, sizeof text, "signal %d\n", WTERMSIG(status));
    }
    WriteWhole(out + "status", text);
    WriteWhole(out + "seconds", std::to_string(seconds));
    WriteWhole(out + "mounts", ReadWhole("/proc/self/mounts"));
    WriteWhole(out + "install_flag", ReadWhole("/proc/sys/kernel/kest_install_flag"));
    std::istringstream sems(ReadWhole("/proc/sysvipc/sem"));
    std::string line, record;
    std::getline(sems, line);  // header
    while (std::getline(sems, line)) {
        long long key = 0;
        int id = 0, perms = 0, count = 0;
        if (std::sscanf(line.c_str(), "%lld %d %o %d", &key, &id, &perms, &count) != 4) {
            continue;
        }
        record += std::to_string(key) + " " + std::to_string(id);
        for (int i = 0; i < count; ++i) {
            record += " " + std::to_string(semctl(id, i, GETVAL));
        }
        record += "\n";
    }
    WriteWhole(out + "semaphores", record);
}

}  // namespace

int NamespaceMain(const NamespacePlan &shared) {
    NamespacePlan plan = shared;
    std::vector<FaultLayerRun> faultLayers;
    const std::string root = plan.scratch + "/root";
    const std::string upper =
        "lowerdir=/,upperdir=" + plan.scratch + "/upper,workdir=" + plan.scratch + "/work";
    if (!MountAt(plan.scratch, "none", "/", nullptr, MS_REC | MS_PRIVATE) ||
        !MountAt(plan.scratch, "overlay", root, "overlay", 0, upper) ||
        !Bind(plan.scratch, plan.scratch + "/tmp", root + "/tmp", false) ||
        !Bind(plan.scratch, plan.scratch + "/run", root + "/run", false) ||
        !MakeDirs(root + "/.appliance") ||
        !Bind(plan.scratch, plan.scratch + "/ctl", root + "/.appliance", false) ||
        !Bind(plan.scratch, "/", root + "/.appliance/host", true) || !BuildProc(plan, root) ||
        !Bind(plan.scratch, "/sys", root + "/sys", true) ||
        !StartFaultLayers(&plan, &faultLayers) || !BuildDev(plan, root) ||
        !MountVolumes(plan, root)) {
        return 100;
    }
    sethostname("kest-appliance", 14);
    if (chroot(root.c_str()) != 0 || chdir("/") != 0) {
        Fail(plan.scratch, "chroot");
        return 100;
    }
    if (!PlaceFiles(plan)) {
        return 100;
    }
    const int syslogFd = BindSyslog();
    const int logFd =
        open((std::string(kOut) + "syslog.raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (syslogFd < 0 || logFd < 0) {
        Fail(plan.scratch, "syslog listener");
        return 100;
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t program = fork();
    if (program == 0) {
        close(syslogFd);
        ExecProgram(plan);
    }
    int programStatus = 0;
    std::chrono::duration<double> ranFor{0};
    bool running = program > 0;
    while (running) {
        pollfd poller{syslogFd, POLLIN, 0};
        poll(&poller, 1, 20);
        DrainSyslog(syslogFd, logFd);
        int status = 0;
        pid_t ended;
        // As the first process of the namespace it also reaps whatever the program left orphaned.
        while ((ended = waitpid(-1, &status, WNOHANG)) > 0) {
            if (ended == program) {
                programStatus = status;
                running = false;
                ranFor = std::chrono::steady_clock::now() - started;
            }
        }
    }
    DrainSyslog(syslogFd, logFd);
    close(logFd);
    RecordState(programStatus, ranFor.count() * plan.clockScale);
    StopFaultLayers(&faultLayers);
    return 0;
}

}  // namespace appliance
