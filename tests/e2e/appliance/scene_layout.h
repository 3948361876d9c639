// What a Scene holds, and the pieces of the run that the harness modules share.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scene.h"

namespace appliance {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

struct FileEntry {
    enum Kind { File, UpdateFile, Dir, Symlink, Fifo, Removed } kind;
    std::string path;     // UpdateFile: relative to the update directory
    std::string content;  // file content or link target
    mode_t mode;
};

struct FlashSpec {
    bool present = true;
    Fs fs = Fs::Ext2;
    unsigned sizeKiB = 16384;
    KeyValues files;                                      // path in the partition, content
    std::string hostImage;                                // start from a copy of this image
    bool readOnly = false;                                // a write-protected device
    bool faults = false;                                  // served through the fault layer
    std::vector<std::string> faultArgs;                   // its fault options
    std::vector<std::pair<std::string, int>> unreadable;  // data, bursts
};

struct VolumeSpec {
    std::string path;
    unsigned sizeMiB;
    bool readOnly;
    std::optional<unsigned long long> freeKiB;
    std::string hostImage;  // start from a copy of this image
};

struct ToolSpec {
    enum Kind { Reply, Wrap, Script, Builtin } kind;
    std::string script;                       // Script: python body defining run(argv) -> int
    std::map<int, appliance::Reply> replies;  // by call number, 0 = default
};

// A second host reached over a veth pair, running a real rsync daemon.
struct PeerDaemon {
    std::string module;
    std::string password;
    int port = 874;
};

struct Scene::Layout {
    KeyValues defaultsConf, currentConf, systemVersion, updateVersion;
    bool live = true;
    std::string hwVersion = "KS1019-j";
    std::string installFlag = "0";
    std::string updateDir = "/volume1/upd@te";
    std::string programDir;        // empty: the update directory
    bool updateChecksums = false;  // write the update's checksum.kest from its files at the start
    std::vector<std::string> uncheckedFiles;  // ... leaving these out
    std::vector<std::string> args;
    std::optional<std::string> argv0;
    std::string workDir = "/";
    KeyValues env;
    std::vector<std::string> command;
    std::vector<FileEntry> files;
    FlashSpec flash[2];
    enum SystemKind { NoSystem, Md0, Disk } system = NoSystem;
    unsigned long long md0KiB = 0;
    std::string md0HostImage;  // start from a copy of this image
    unsigned long long diskSectors = 0;
    std::vector<DiskPartition> partitions;
    int systemPartition = 1;
    KeyValues systemFiles;
    std::vector<VolumeSpec> volumes;
    std::map<std::string, ToolSpec> tools;
    std::vector<std::string> lockedFiles;
    int processLimit = 0;  // 0: none; else the pids cgroup limit of the program
    std::optional<PeerDaemon> peer;
    bool trace = false;
    std::function<void(const std::string &)> onRecord;
    std::chrono::seconds timeout{60};
    int killAfterRecord = 0;
};

// A loop device attached by this process, with autoclear: it is detached by the kernel
// when the last user (this descriptor, a mount) goes away.
struct LoopDevice {
    int fd = -1;
    int number = -1;
    unsigned major = 0, minor = 0;
    std::string node;  // appliance name under /dev (kestboot1, md0, sda, sda1, volume1 ...)
};

// One device of the appliance, as the namespace set-up needs it.
struct Device {
    std::string node;        // name under /dev, or empty for a volume-only device
    std::string mountPoint;  // volumes: where it is mounted before the run
    bool readOnly = false;
    std::optional<unsigned long long> freeKiB;
    unsigned major = 0, minor = 0;
};

struct Result::Data {
    bool timedOut = false;
    bool exited = false;
    int exitStatus = -1;
    int signal = 0;
    double seconds = 0;  // on the appliance's clock
    std::string out, err, setupError;
    std::vector<std::string> history;
    std::vector<SyslogLine> syslog;
    std::vector<Mount> mounts;
    std::vector<Semaphore> semaphores;
    std::string installFlag;
    std::string flashHashBefore[2];
    std::string flashImage[2];
    std::string flashBefore[2], flashLog[2];  // with the fault layer
    bool flashPresent[2] = {false, false};
    Fs flashFs[2] = {Fs::Ext2, Fs::Ext2};
    KeyValues volumes;  // mount point, image
    std::string systemImage;
    unsigned long long systemOffset = 0;
    std::string systemMount = "/tmpRoot";
    std::string sanitizerReport;  // what a sanitizer build of the program reported
};

// The scratch directory of one run; removed with its last holder.
class Scratch {
public:
    explicit Scratch(std::string root) : root_(std::move(root)) {}
    ~Scratch();
    const std::string &root() const { return root_; }
    std::string path(const std::string &relative) const { return root_ + "/" + relative; }

private:
    std::string root_;
};

// Helpers shared by the harness modules.
std::string ReadWhole(const std::string &path, bool *ok = nullptr);
bool WriteWhole(const std::string &path, const std::string &content, mode_t mode = 0644);
bool MakeDirs(const std::string &path, mode_t mode = 0755);
int RunHostTool(const std::vector<std::string> &argv, std::string *output = nullptr,
                const std::string &stdinPath = "");
std::string HashFile(const std::string &path);
std::string KeyValueText(const KeyValues &pairs);
std::string StandinSource();
std::string UpdaterBinary();
std::string FlashFaultFsBinary();
// APPLIANCE_SANITIZED_UPDATER names a build with AddressSanitizer and UndefinedBehaviorSanitizer.
bool SanitizedUpdater();
// How many times faster than the host's the appliance's clock runs (APPLIANCE_CLOCK_SCALE,
// default 1): above 1, libfaketime scales every sleep, time-out and clock reading of the
// processes in the appliance.
int ClockScale();
// The path of libfaketime, which the appliance preloads when its clock is scaled.
extern const char kFaketimeLibrary[];

bool AttachLoop(const std::string &image, unsigned long long offset, unsigned long long sizeLimit,
                LoopDevice *device, std::string *error, bool readOnly = false);
void DetachLoop(LoopDevice *device);

// Image building on the host (scratch files only).
bool BuildExtImage(const std::string &image, const std::string &tree, const char *type,
                   unsigned long long sizeKiB, unsigned long long offsetBytes, std::string *error);
bool BuildVfatImage(const std::string &image, const std::string &tree, unsigned sizeKiB,
                    std::string *error);
bool BuildDiskImage(const std::string &image, unsigned long long sectors,
                    const std::vector<DiskPartition> &parts, std::string *error);
bool DumpExtImage(const std::string &image, unsigned long long offsetBytes,
                  const std::string &target);
bool DumpVfatImage(const std::string &image, const std::string &target);
std::map<std::string, std::string> ReadTree(const std::string &root);

// A flash partition served through the fault layer, started inside the namespaces.
struct FaultLayer {
    std::string node;  // kestboot1, kestboot2
    std::string image, log;
    std::vector<std::string> args;
    bool readOnly = false;  // the loop device over the layer's file
};

// Inside the namespaces: build the appliance, run the program, record what it left.
struct NamespacePlan {
    const Scene::Layout *layout;
    std::string scratch;
    std::vector<Device> devices;
    std::vector<FaultLayer> faultLayers;
    std::string standinSource;
    int programFd = -1;       // the updater binary, opened on the host
    int processLimitFd = -1;  // cgroup.procs of the program's pids cgroup, opened on the host
    std::string netns;        // network namespace (ip netns name) of the appliance, or empty
    // The program is a sanitizer build: its reports go to the out directory.
    bool sanitized = false;
    // Clocks and sleeps inside the appliance run this many times faster (libfaketime).
    int clockScale = 1;
};

// Host resources of a run beside its images: a pids cgroup for the program, and
// a peer host (two network namespaces joined by a veth pair, a daemon in the
// peer's). The destructor kills the daemon and removes all of them; a harness
// that was killed leaves them to RemoveAbandonedHostResources of the next run.
struct HostResources {
    std::string cgroup;
    std::string applianceNetns, peerNetns;
    pid_t daemon = -1;
    HostResources() = default;
    HostResources(const HostResources &) = delete;
    HostResources &operator=(const HostResources &) = delete;
    ~HostResources();
};
void RemoveAbandonedHostResources();
// Makes a pids cgroup allowing limit processes; *procsFd is its cgroup.procs, for the program.
bool LimitProcesses(int limit, HostResources *resources, int *procsFd, std::string *error);
// Builds the two hosts and starts the peer's rsync daemon serving peerRoot; waits until it listens.
bool StartPeer(const PeerDaemon &peer, const std::string &scratch, const std::string &peerRoot,
               HostResources *resources, std::string *error);
int NamespaceMain(const NamespacePlan &plan);

std::vector<SyslogLine> ParseSyslog(const std::string &raw);
// The texts written to the appliance file path, in order, from a trace; consumed: bytes of whole
// lines.
std::vector<std::string> ParseWrites(const std::string &trace, const std::string &path,
                                     size_t *consumed);
std::vector<MountAttempt> ParseMountTrace(const std::string &trace);

}  // namespace appliance
