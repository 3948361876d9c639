// Scene::run: builds the images and loop devices of a scene on the host, starts the
// namespaces with their first process, waits for it within the scene's time limit,
// and collects what the program left behind.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "scene_layout.h"

namespace appliance {

namespace {

constexpr size_t kStackSize = 1 << 20;

struct CloneArgs {
    const NamespacePlan *plan;
    int aliveFd;  // read end of a pipe whose write end only the harness holds
};

int CloneMain(void *raw) {
    const CloneArgs *args = static_cast<const CloneArgs *>(raw);
    // The run must not outlive the harness: it dies with it, and with it every process of the run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pollfd alive{args->aliveFd, POLLIN, 0};
    if (poll(&alive, 1, 0) != 0) {
        _exit(101);
    }
    if (!args->plan->netns.empty()) {
        const int netns = open(("/run/netns/" + args->plan->netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (netns < 0 || setns(netns, CLONE_NEWNET) != 0) {
            _exit(102);
        }
        close(netns);
    }
    _exit(NamespaceMain(*args->plan));
}

// Scratch directories of harness processes that were killed are removed by the next run.
void RemoveAbandonedScratch(const std::string &base) {
    DIR *dir = opendir(base.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent *entry = readdir(dir)) {
        int pid = 0;
        if (std::sscanf(entry->d_name, "kest-appliance.%d.", &pid) == 1 && pid > 0 &&
            kill(pid, 0) != 0 && errno == ESRCH) {
            Scratch stale(base + "/" + entry->d_name);
        }
    }
    closedir(dir);
}

std::string MakeScratch() {
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
    // Overlay options cannot hold these characters.
    if (base.find_first_of(",: ") != std::string::npos) {
        base = "/tmp";
    }
    RemoveAbandonedScratch(base);
    RemoveAbandonedHostResources();
    std::string pattern = base + "/kest-appliance." + std::to_string(getpid()) + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return "";
    }
    return pattern;
}

std::string Mangle(const std::string &path) {
    std::string out;
    for (const char c : path) {
        out += c == '/' ? '_' : c;
    }
    return out;
}

struct Build {
    HostResources host;
    std::vector<LoopDevice> loops;
    std::vector<int> lockFds;
    NamespacePlan plan;
    std::string error;

    ~Build() {
        for (const int fd : lockFds) {
            close(fd);
        }
        for (LoopDevice &loop : loops) {
            DetachLoop(&loop);
        }
        if (plan.programFd >= 0) {
            close(plan.programFd);
        }
        if (plan.processLimitFd >= 0) {
            close(plan.processLimitFd);
        }
    }

    bool Attach(const std::string &image, unsigned long long offset, unsigned long long sizeLimit,
                const std::string &node, const std::string &mountPoint = "",
                bool mountReadOnly = false, bool deviceReadOnly = false) {
        LoopDevice loop;
        if (!AttachLoop(image, offset, sizeLimit, &loop, &error, deviceReadOnly)) {
            return false;
        }
        loops.push_back(loop);
        Device device;
        device.node = node;
        device.mountPoint = mountPoint;
        device.readOnly = mountReadOnly;
        device.major = loop.major;
        device.minor = loop.minor;
        plan.devices.push_back(device);
        return true;
    }
};

bool WriteTree(const std::string &tree, const KeyValues &files) {
    if (!MakeDirs(tree)) {
        return false;
    }
    for (const auto &[path, content] : files) {
        const std::string full = tree + "/" + path.substr(path.find_first_not_of('/'));
        if (!MakeDirs(full.substr(0, full.find_last_of('/'))) || !WriteWhole(full, content)) {
            return false;
        }
    }
    return true;
}

bool CopyImage(const std::string &hostImage, const std::string &image, std::string *error) {
    bool read = false;
    const std::string content = ReadWhole(hostImage, &read);
    if (!read || !WriteWhole(image, content, 0600)) {
        *error = read ? "cannot copy " + hostImage : "cannot read " + hostImage;
        return false;
    }
    return true;
}

bool BuildFlash(const Scene::Layout &layout, const Scratch &scratch, Build *build,
                Result::Data *data) {
    for (int i = 0; i < 2; ++i) {
        const FlashSpec &flash = layout.flash[i];
        if (!flash.present) {
            continue;
        }
        const std::string name = "kestboot" + std::to_string(i + 1);
        const std::string image = scratch.path("images/" + name + ".img");
        const std::string tree = scratch.path("trees/" + name);
        bool built = WriteTree(tree, flash.files);
        if (!flash.hostImage.empty()) {
            built = CopyImage(flash.hostImage, image, &build->error);
        } else if (flash.fs == Fs::Ext2 || flash.fs == Fs::Ext4) {
            built = built && BuildExtImage(image, tree, flash.fs == Fs::Ext2 ? "ext2" : "ext4",
                                           flash.sizeKiB, 0, &build->error);
        } else if (flash.fs == Fs::Vfat) {
            built = built && BuildVfatImage(image, tree, flash.sizeKiB, &build->error);
        } else {
            built = built && WriteWhole(image, "") &&
                    truncate(image.c_str(), flash.sizeKiB * 1024LL) == 0;
        }
        if (built && flash.faults) {
            // The loop device is attached inside the namespaces, over the fault layer's file.
            const std::string before = scratch.path("images/" + name + ".before");
            built = WriteWhole(before, ReadWhole(image), 0600);
            data->flashBefore[i] = before;
            data->flashLog[i] = scratch.path("ctl/out/" + name + ".log");
            std::vector<std::string> args = flash.faultArgs;
            for (size_t k = 0; k < flash.unreadable.size(); ++k) {
                const auto &[content, bursts] = flash.unreadable[k];
                const std::string path =
                    scratch.path("images/" + name + ".unreadable" + std::to_string(k));
                built = built && WriteWhole(path, content, 0600);
                args.push_back("--fail-reads-of");
                args.push_back(path + ":" + std::to_string(bursts));
            }
            build->plan.faultLayers.push_back(
                FaultLayer{name, image, data->flashLog[i], args, flash.readOnly});
        } else if (built) {
            built = build->Attach(image, 0, 0, name, "", false, flash.readOnly);
        }
        if (!built) {
            build->error = name + ": " + build->error;
            return false;
        }
        data->flashPresent[i] = true;
        data->flashFs[i] = flash.fs;
        data->flashImage[i] = image;
        data->flashHashBefore[i] = HashFile(image);
    }
    return true;
}

bool BuildSystem(const Scene::Layout &layout, const Scratch &scratch, Build *build,
                 Result::Data *data) {
    const std::string tree = scratch.path("trees/system");
    if (layout.system == Scene::Layout::NoSystem) {
        return true;
    }
    if (!WriteTree(tree, layout.systemFiles)) {
        build->error = "system files";
        return false;
    }
    if (layout.system == Scene::Layout::Md0) {
        const std::string image = scratch.path("images/md0.img");
        data->systemImage = image;
        const bool built = layout.md0HostImage.empty()
                               ? BuildExtImage(image, tree, "ext4", layout.md0KiB, 0, &build->error)
                               : CopyImage(layout.md0HostImage, image, &build->error);
        return built && build->Attach(image, 0, 0, "md0");
    }
    const std::string image = scratch.path("images/sda.img");
    if (!BuildDiskImage(image, layout.diskSectors, layout.partitions, &build->error) ||
        !build->Attach(image, 0, 0, "sda")) {
        return false;
    }
    for (const DiskPartition &part : layout.partitions) {
        if (part.number != layout.systemPartition) {
            continue;
        }
        data->systemImage = image;
        data->systemOffset = part.start * 512;
        return BuildExtImage(image, tree, "ext4", part.size / 2, part.start * 512, &build->error) &&
               build->Attach(image, part.start * 512, part.size * 512,
                             "sda" + std::to_string(part.number));
    }
    build->error = "the system partition is not in the partition table";
    return false;
}

bool BuildVolumes(const Scene::Layout &layout, const Scratch &scratch, Build *build,
                  Result::Data *data) {
    for (const VolumeSpec &volume : layout.volumes) {
        const std::string image = scratch.path("images/" + Mangle(volume.path) + ".img");
        const std::string tree = scratch.path("trees/empty");
        const bool built =
            volume.hostImage.empty()
                ? MakeDirs(tree) &&
                      BuildExtImage(image, tree, "ext4",
                                    static_cast<unsigned long long>(volume.sizeMiB) * 1024, 0,
                                    &build->error)
                : CopyImage(volume.hostImage, image, &build->error);
        if (!built || !build->Attach(image, 0, 0, "", volume.path, volume.readOnly)) {
            return false;
        }
        data->volumes.emplace_back(volume.path, image);
    }
    return true;
}

bool HoldLocks(const Scene::Layout &layout, const Scratch &scratch, Build *build) {
    for (const std::string &path : layout.lockedFiles) {
        std::string host;
        if (path.rfind("/tmp/", 0) == 0 || path.rfind("/run/", 0) == 0) {
            host = scratch.path(path.substr(1));
        } else {
            build->error = "holdLock supports files under /tmp and /run: " + path;
            return false;
        }
        MakeDirs(host.substr(0, host.find_last_of('/')));
        const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) {
            build->error = "cannot lock " + path;
            return false;
        }
        build->lockFds.push_back(fd);
    }
    return true;
}

void ReadRecords(Result::Data *data, const std::string &out) {
    std::istringstream status(ReadWhole(out + "status"));
    std::string how;
    int value = 0;
    if (status >> how >> value) {
        data->exited = how == "exit";
        data->exitStatus = data->exited ? value : -1;
        data->signal = data->exited ? 0 : value;
    }
    data->seconds = std::atof(ReadWhole(out + "seconds").c_str());
    data->out = ReadWhole(out + "stdout");
    // One report file per reporting process: "sanitizer.PID".
    if (DIR *dir = opendir(out.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "sanitizer.", 10) == 0) {
                data->sanitizerReport += ReadWhole(out + entry->d_name);
            }
        }
        closedir(dir);
    }
    data->err = ReadWhole(out + "stderr");
    data->setupError = ReadWhole(out + "setup.err");
    data->syslog = ParseSyslog(ReadWhole(out + "syslog.raw"));
    data->installFlag = ReadWhole(out + "install_flag");
    std::istringstream mounts(ReadWhole(out + "mounts"));
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        Mount mount;
        if (fields >> mount.device >> mount.mountPoint >> mount.type >> mount.options) {
            data->mounts.push_back(mount);
        }
    }
    std::istringstream sems(ReadWhole(out + "semaphores"));
    while (std::getline(sems, line)) {
        std::istringstream fields(line);
        Semaphore sem;
        int v;
        if (fields >> sem.key >> sem.id) {
            while (fields >> v) {
                sem.values.push_back(v);
            }
            data->semaphores.push_back(sem);
        }
    }
}

}  // namespace

Result Scene::run() const {
    Result result;
    result.data_ = std::make_shared<Result::Data>();
    Result::Data &data = *result.data_;
    const std::string root = MakeScratch();
    if (root.empty()) {
        data.setupError = std::string("cannot create a scratch directory: ") + std::strerror(errno);
        return result;
    }
    result.scratch_ = std::make_shared<Scratch>(root);
    const Scratch &scratch = *result.scratch_;
    for (const char *sub :
         {"upper", "work", "root", "run", "ctl/out", "ctl/host", "images", "trees", "dump"}) {
        MakeDirs(scratch.path(sub));
    }
    MakeDirs(scratch.path("tmp"));
    chmod(scratch.path("tmp").c_str(), 01777);

    Build build;
    build.plan.layout = layout_.get();
    build.plan.scratch = root;
    build.plan.standinSource = StandinSource();
    build.plan.programFd = open(UpdaterBinary().c_str(), O_RDONLY | O_CLOEXEC);
    build.plan.sanitized = SanitizedUpdater();
    build.plan.clockScale = ClockScale();
    if (build.plan.programFd < 0) {
        build.error = "cannot open the program " + UpdaterBinary();
    }
    if (!build.error.empty() || !BuildFlash(*layout_, scratch, &build, &data) ||
        !BuildSystem(*layout_, scratch, &build, &data) ||
        !BuildVolumes(*layout_, scratch, &build, &data) || !HoldLocks(*layout_, scratch, &build)) {
        data.setupError = build.error;
        return result;
    }
    if ((layout_->processLimit > 0 && !LimitProcesses(layout_->processLimit, &build.host,
                                                      &build.plan.processLimitFd, &build.error)) ||
        (layout_->peer &&
         !StartPeer(*layout_->peer, root, scratch.path("ctl/peer"), &build.host, &build.error))) {
        data.setupError = build.error;
        return result;
    }
    build.plan.netns = build.host.applianceNetns;

    int alive[2];
    if (pipe2(alive, O_CLOEXEC) != 0) {
        data.setupError = "pipe";
        return result;
    }
    CloneArgs args{&build.plan, alive[0]};
    void *stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    const pid_t child =
        clone(CloneMain, static_cast<char *>(stack) + kStackSize,
              CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWPID | SIGCHLD, &args);
    close(alive[0]);
    if (child < 0) {
        data.setupError = std::string("clone: ") + std::strerror(errno);
        close(alive[1]);
        munmap(stack, kStackSize);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + layout_->timeout;
    const std::string tracePath = scratch.path("ctl/out/trace.log");
    size_t traced = 0;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (layout_->trace) {
            size_t consumed = 0;
            const std::string trace = ReadWhole(tracePath);
            if (trace.size() > traced) {
                for (const std::string &record :
                     ParseWrites(trace.substr(traced), "/tmp/update.progress", &consumed)) {
                    data.history.push_back(record);
                    if (layout_->onRecord) {
                        layout_->onRecord(record);
                    }
                }
                traced += consumed;
            }
        }
        if (ended == child || (ended < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The first process of the PID namespace takes every other process of the run with it.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            data.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(alive[1]);
    munmap(stack, kStackSize);
    const std::string out = scratch.path("ctl/out/");
    ReadRecords(&data, out);
    if (data.setupError.empty() && WIFEXITED(status) && WEXITSTATUS(status) != 0 &&
        !data.timedOut) {
        data.setupError = "the appliance could not be set up (status " +
                          std::to_string(WEXITSTATUS(status)) + ")";
    }
    if (!data.sanitizerReport.empty()) {
        ADD_FAILURE() << "the sanitizers reported:\n" << data.sanitizerReport;
    }
    return result;
}

}  // namespace appliance
