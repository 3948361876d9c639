// The simulated appliance: a scene describes one appliance (platform settings,
// installed system, update directory, boot flash, system partition, volumes,
// stand-in tools, faults), run() starts the real updater in it and returns what
// it left behind. Order of calls: build a Scene, call run() once, read the Result.
//
// Each run lives in its own mount, IPC, UTS and PID namespace on a copy-on-write
// view of this machine's root; its loop devices are held by this process with
// autoclear, so they go away with the run even when the test process is killed.
// Nothing of a run is visible on the host but its scratch directory, which the
// Result removes when it is destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace appliance {

// A file system for a flash partition or a volume.
enum class Fs { Ext2, Ext4, Vfat, Blank };

// Answer of a stand-in on one call (call 0 = every call without a rule of its own).
struct Reply {
    int exitCode = 0;
    std::string out;           // written to standard output
    std::string err;           // written to standard error
    bool thenDefault = false;  // after writing out/err, behave as usual (real tool or builtin)
    std::string corrupt;       // appliance path of a file to damage (one byte flipped) first
};

// One entry of the first disk's MBR partition table (sectors of 512 bytes).
struct DiskPartition {
    int number;                // 1-4 primary, 5... logical (needs an extended 1-4 entry, type 5)
    unsigned long long start;  // first sector
    unsigned long long size;   // sectors
    unsigned type = 0x83;
};

struct SyslogLine {
    int priority;  // LOG_ERR is 3
    int facility;  // LOG_USER is 1
    std::string tag;
    std::string message;  // without one trailing newline
};

struct Mount {
    std::string device, mountPoint, type, options;
};

// One mount(2) call of the program or its children, as traced.
struct MountAttempt {
    std::string source, target, type, flags;
    int result;         // 0 or -1
    std::string error;  // errno name when it failed (ENODEV, EBUSY, ...)
};

// One request that reached a flash partition through the fault layer, in order.
struct FlashRequest {
    char kind;    // 'R' read, 'W' write, 'F' flush, 'S' fsync
    bool stored;  // a write that reached the image (not failed, not cut)
    int error;    // errno of a failed request, or 0
    unsigned long long offset;
    unsigned length;
    std::string data;  // what a write carried
};

struct Semaphore {
    long long key;
    int id;
    std::vector<int> values;
};

class Scratch;
class Result;

inline constexpr const char *kApplianceAddress = "169.254.77.1";
inline constexpr const char *kPeerAddress = "169.254.77.2";

// The 32-bit CRC that the appliance's "cksum -o 3" prints.
unsigned Crc32(const std::string &data);
// One data line of a checksum file "checksum.kest" for a file named name with this content,
// sampled at offset: "CRC LENGTH NAME SAMPLEKEY SAMPLESUM\n".
std::string ChecksumLine(const std::string &name, const std::string &content, long long offset = 0);
// A file of a checksum file: its name, its content and where its sample is taken.
struct ChecksumEntry {
    std::string name;
    std::string content;
    long long offset = 0;
};
// A checksum file "checksum.kest" of these files' lines, in this order.
std::string ChecksumFile(const std::vector<ChecksumEntry> &entries);

// The model the scenes are of unless they name another ("unique" of kestinfo.conf and VERSION).
inline constexpr const char *kModel = "orsa_x86_64_ds920";

// A system's version record ("/etc.defaults/VERSION") but its build number; "productversion"
// is "major.minor".
struct SystemRecord {
    int major = 6;
    int minor = 2;
    int phase = 4;
};

// An update's version record ("VERSION" in its directory) but its build number: the model
// (empty: no "unique" line) and the room its archives need, in KiB.
struct UpdateRecord {
    std::string unique = kModel;
    int major = 6;
    int minor = 2;
    int phase = 4;
    long long extractKiB = 0;
    long long packageKiB = 0;
    long long indexdbKiB = 0;
    long long hdpackKiB = 0;
};

// The text of a system's version record of this build, as "/etc.defaults/VERSION" holds it.
std::string VersionText(int build, const SystemRecord &record = {});

class Scene {
public:
    Scene();
    // A copy is a separate scene: a base scene can be varied per test case.
    Scene(const Scene &other);
    Scene &operator=(const Scene &other);

    // Platform settings: key="value" lines of /etc.defaults/kestinfo.conf and /etc/kestinfo.conf.
    Scene &defaultsConf(const std::string &key, const std::string &value);
    Scene &currentConf(const std::string &key, const std::string &value);
    // The installed (running) system's /etc.defaults/VERSION.
    Scene &systemVersion(const std::string &key, const std::string &value);
    // The installed system of this build: its whole /etc.defaults/VERSION record (a
    // systemVersion call afterwards changes one key of it); without a build, the record
    // lacks its "buildnumber" line.
    Scene &installedSystem(std::optional<int> build, const SystemRecord &record = {});
    // Live system ("/initrd" exists, the default) or network install (it does not).
    Scene &liveSystem(bool live);
    // Kernel files under /proc/sys/kernel.
    Scene &hwVersion(const std::string &text);
    Scene &installFlag(const std::string &text);

    // The update directory (default "/volume1/upd@te"); the program is copied into it as "updater"
    // unless programIn() names another directory.
    Scene &updateDir(const std::string &dir);
    Scene &updateFile(const std::string &name, const std::string &content, mode_t mode = 0644);
    Scene &updateVersion(const std::string &key, const std::string &value);
    // An update of this build: its whole ten-key VERSION record ("unique" left out when empty).
    Scene &updateRecord(int build, const UpdateRecord &record = {});
    Scene &programIn(const std::string &dir);
    // The update's "checksum.kest" lists every regular file of the update directory and below
    // (the program and VERSION included), written when the run starts, as an update ships it;
    // the names in `except` get no line.
    Scene &updateChecksums(std::vector<std::string> except = {});
    // The command line after argv[0]; argv[0] defaults to the program's full path.
    Scene &args(std::vector<std::string> args);
    Scene &argv0(const std::string &text);
    Scene &workDir(const std::string &dir);  // default "/"
    Scene &env(const std::string &name, const std::string &value);
    // Run this command (in the appliance) instead of the updater: for checks of the appliance
    // itself.
    Scene &command(std::vector<std::string> argv);

    // Any file of the appliance (under /tmp, /run, a volume, /etc, ...); the host is never touched.
    Scene &file(const std::string &path, const std::string &content, mode_t mode = 0644);
    Scene &dir(const std::string &path);
    Scene &symlink(const std::string &path, const std::string &target);
    Scene &fifo(const std::string &path);     // a named pipe nobody writes to
    Scene &removed(const std::string &path);  // hide a host file from the appliance

    // Boot flash partitions /dev/kestboot1 (factory) and /dev/kestboot2 (boot).
    Scene &flash(int partition, Fs fs, unsigned sizeKiB = 16384);
    Scene &flashFile(int partition, const std::string &path, const std::string &content);
    Scene &noFlash(int partition);  // the device node does not exist
    // Start from this image file of the host (copied) instead of building one; fs tells how
    // to read it back.
    Scene &flashImage(int partition, const std::string &hostImage, Fs fs = Fs::Ext2);
    // The partition's loop device is read-only, as a write-protected flash: a read-write mount
    // of it fails.
    Scene &readOnlyFlash(int partition);
    // The appliance's disks as an earlier run left them, as after a reboot: its flash
    // partitions, volumes and system partition on /dev/md0 start from copies of that run's
    // images (the update directory's files are written again).
    Scene &disksOf(const Result &previous);
    // The fault layer: the partition's image is served by a FUSE file system under its loop
    // device, which logs every request (Result::flashLog) and injects the faults below.
    // Writes are numbered from 1 in the order the device receives them.
    Scene &flashFaults(int partition);
    // Reads of the device that touch a 512-byte piece of `data`, wherever the file system put
    // it, fail with EIO. They fail in bursts: a burst lasts until the data is written again, as
    // one read of the program costs the kernel's readahead and its retries. The first `bursts`
    // bursts fail (0: every one).
    Scene &failFlashReadsOf(int partition, const std::string &data, int bursts = 0);
    // The write numbered `fromWrite` and every later one fail with `error` (EIO, ENOSPC ...).
    Scene &failFlashWrites(int partition, int error, int fromWrite);
    // The write numbered `fromWrite` and every later one are acknowledged but not stored.
    Scene &cutFlashWrites(int partition, int fromWrite);

    // The installed system partition: on /dev/md0 (exact size, for BLKGETSIZE64) ...
    Scene &systemOnMd0(unsigned long long sizeKiB);
    // ... or partition `number` of the first disk /dev/sda (a loop disk with a real MBR).
    Scene &disk(unsigned long long sectors, std::vector<DiskPartition> partitions,
                int systemPartition = 1);
    Scene &systemFile(const std::string &path, const std::string &content);

    // A size-limited ext4 volume mounted at path (e.g. "/volume1", the default 64 MiB one).
    // freeKiB: fill it so that exactly this much stays available (statfs f_bavail).
    Scene &volume(const std::string &path, unsigned sizeMiB, bool readOnly = false,
                  std::optional<unsigned long long> freeKiB = std::nullopt);
    Scene &noVolume(const std::string &path);

    // Stand-ins. Every scene has "/usr/bin/cksum" (-o 3) and "/sbin/sfdisk" (-l -uS -N); all of
    // them record their calls. standin() installs a tool that replies as told; wrapTool() puts a
    // recorder around a real tool of this machine; reply() sets the answer of a tool on call
    // `call` (1 = first, 0 = every call without a rule of its own).
    Scene &standin(const std::string &path, Reply reply = {});
    Scene &standinScript(const std::string &path, const std::string &python);
    Scene &wrapTool(const std::string &path);
    Scene &reply(const std::string &path, Reply reply, int call = 0);
    // Fault shorthands.
    Scene &failTool(const std::string &path, int exitCode = 1, int call = 0);
    // Damage a boot-partition file right after the install syncs it (calls of "/bin/sync").
    Scene &damageFlashAfterInstall(const std::string &name, std::vector<int> syncCalls = {0});
    // Another process holds an exclusive flock on this appliance file during the run.
    Scene &holdLock(const std::string &path);

    // The program may have at most this many processes at once, itself included (a pids
    // cgroup): 1 makes every fork fail.
    Scene &processLimit(int processes);
    // A second host joined to the appliance by a veth pair, each in a network namespace of its
    // own: the appliance is kApplianceAddress, the peer kPeerAddress, where a real rsync daemon
    // listens on port with module (user root, password) writing into the peer's file tree
    // (Result::peerFile).
    Scene &rsyncPeer(const std::string &module, const std::string &password, int port = 874);

    // Trace the program and its children (strace): every progress record and mount attempt is seen.
    Scene &traceProgress(std::function<void(const std::string &)> onRecord = nullptr);
    Scene &timeout(std::chrono::seconds limit);
    // SIGKILL the program right after it wrote its nth progress record (when it closes the file);
    // progressHistory() then holds the records, the other traces are off.
    Scene &killAfterRecord(int record);

    Result run() const;

    struct Layout;
    std::shared_ptr<Layout> layout_;
};

class Result {
public:
    // How the program ended.
    bool timedOut() const;
    bool exited() const;     // ended by exit (not by a signal or the time-out)
    int exitStatus() const;  // 0..255, or -1 when it did not exit
    int signal() const;      // the signal that ended it, or 0
    double seconds() const;  // how long it ran, on the appliance's clock (ClockScale)
    const std::string &out() const;
    const std::string &err() const;
    std::string setupError() const;  // non-empty when the appliance could not be built

    // Reporting files: nullopt when the file does not exist.
    std::optional<std::string> progress() const;       // exact bytes of /tmp/update.progress
    std::vector<std::string> progressHistory() const;  // every record written (traceProgress)
    std::optional<std::string> updateLog() const;
    std::vector<std::string> updateLogMessages() const;  // the text after the tab of each line
    std::optional<std::string> message() const;          // /tmp/update.message
    std::optional<std::string> messageKey(const std::string &key) const;

    const std::vector<SyslogLine> &syslog() const;
    // Syslog lines whose message matches the regular expression (ECMAScript, search).
    std::vector<SyslogLine> syslogMatching(const std::string &regex) const;
    bool logged(const std::string &regex) const;

    // Boot flash after the run.
    std::map<std::string, std::string> flashFiles(int partition) const;
    std::optional<std::string> flashFile(int partition, const std::string &path) const;
    bool flashUntouched(int partition) const;  // the image's bytes are as before the run
    // The partition's image file after the run and as it was before (with the fault layer).
    std::string flashImagePath(int partition) const;
    std::string flashImageBefore(int partition) const;
    std::vector<FlashRequest> flashLog(int partition) const;  // with the fault layer
    std::string installFlag() const;
    // Every text written to an appliance file, in order (traceProgress), for instance
    // "/proc/sys/kernel/kest_install_flag", which the kernel keeps as a count.
    std::vector<std::string> writes(const std::string &path) const;

    // Any appliance file after the run (overlay, /tmp, /run, volumes, system partition).
    std::optional<std::string> file(const std::string &path) const;
    bool exists(const std::string &path) const;
    // A file of the peer host (rsyncPeer) after the run, by its path in the daemon's module.
    std::optional<std::string> peerFile(const std::string &path) const;
    // What sits at an appliance path outside the volumes and the system partition, the link
    // itself rather than what it names: "file", "dir", "link", "fifo", "other", or "" for nothing.
    std::string kind(const std::string &path) const;

    // Stand-in calls: the argument vectors (without argv[0]) of each call of tool, in order.
    std::vector<std::vector<std::string>> calls(const std::string &tool) const;

    std::vector<MountAttempt> mountAttempts() const;  // with traceProgress
    const std::vector<Mount> &mounts() const;         // the appliance's mount table after the run
    bool mounted(const std::string &mountPoint) const;
    const std::vector<Semaphore> &semaphores() const;
    // Loop devices of this run still attached on the host (none once the run is over).
    std::vector<std::string> loopDevicesLeft() const;

    std::string describe() const;  // a summary for failure messages

    std::shared_ptr<Scratch> scratch_;
    struct Data;
    std::shared_ptr<Data> data_;
};

}  // namespace appliance
