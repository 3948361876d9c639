// Host resources of a run beside its images: the program's pids cgroup and the
// peer host (network namespaces, a veth pair, the peer's rsync daemon).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "scene_layout.h"

namespace appliance {

namespace {

constexpr const char *kPidsRoot = "/sys/fs/cgroup/pids";
constexpr const char *kNetnsRoot = "/run/netns";

int counter = 0;

std::string UniqueName(const char *prefix) {
    return std::string(prefix) + std::to_string(getpid()) + "." + std::to_string(++counter);
}

bool Ip(const std::vector<std::string> &args, std::string *error) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    if (RunHostTool(argv, &output) == 0) {
        return true;
    }
    *error = "ip";
    for (size_t i = 1; i < argv.size(); ++i) {
        *error += " " + argv[i];
    }
    *error += ": " + output;
    return false;
}

// Removes what a harness that is gone left behind: entries named prefix<pid>.<n>.
template <typename Remove>
void RemoveAbandoned(const char *root, const char *prefix, Remove remove) {
    DIR *dir = opendir(root);
    if (dir == nullptr) {
        return;
    }
    const std::string wanted = std::string(prefix) + "%d.";
    while (const dirent *entry = readdir(dir)) {
        int pid = 0;
        if (std::sscanf(entry->d_name, wanted.c_str(), &pid) == 1 && pid > 0 && kill(pid, 0) != 0 &&
            errno == ESRCH) {
            remove(std::string(entry->d_name));
        }
    }
    closedir(dir);
}

void DeleteNetns(const std::string &name) {
    std::string ignored;
    Ip({"netns", "delete", name}, &ignored);
}

bool ConfigureHost(const std::string &netns, const std::string &device, const char *address,
                   std::string *error) {
    return Ip({"-n", netns, "addr", "add", std::string(address) + "/24", "dev", device}, error) &&
           Ip({"-n", netns, "link", "set", device, "up"}, error) &&
           Ip({"-n", netns, "link", "set", "lo", "up"}, error);
}

bool WaitForListener(const HostResources &resources, int port, std::string *error) {
    const std::string probe =
        std::string(":</dev/tcp/") + kPeerAddress + "/" + std::to_string(port);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (RunHostTool({"ip", "netns", "exec", resources.peerNetns, "bash", "-c", probe}) == 0) {
            return true;
        }
        int status = 0;
        if (waitpid(resources.daemon, &status, WNOHANG) == resources.daemon) {
            *error = "the peer's rsync daemon ended";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = "the peer's rsync daemon does not listen";
    return false;
}

}  // namespace

HostResources::~HostResources() {
    if (daemon > 0) {
        // The daemon leads a process group of its own, with its connection handlers.
        kill(-daemon, SIGKILL);
        int status = 0;
        while (waitpid(daemon, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!applianceNetns.empty()) {
        DeleteNetns(applianceNetns);  // takes its end of the veth pair, and so the pair
    }
    if (!peerNetns.empty()) {
        DeleteNetns(peerNetns);
    }
    if (!cgroup.empty()) {
        rmdir(cgroup.c_str());
    }
}

void RemoveAbandonedHostResources() {
    RemoveAbandoned(kPidsRoot, "kest-appliance.", [](const std::string &name) {
        rmdir((std::string(kPidsRoot) + "/" + name).c_str());
    });
    RemoveAbandoned(kNetnsRoot, "kest-appliance.", DeleteNetns);
}

bool LimitProcesses(int limit, HostResources *resources, int *procsFd, std::string *error) {
    const std::string cgroup = std::string(kPidsRoot) + "/" + UniqueName("kest-appliance.");
    if (mkdir(cgroup.c_str(), 0755) != 0) {
        *error = "cannot make the pids cgroup " + cgroup + ": " + std::strerror(errno);
        return false;
    }
    resources->cgroup = cgroup;
    if (!WriteWhole(cgroup + "/pids.max", std::to_string(limit))) {
        *error = "cannot limit the pids cgroup " + cgroup;
        return false;
    }
    *procsFd = open((cgroup + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (*procsFd < 0) {
        *error = "cannot open " + cgroup + "/cgroup.procs";
        return false;
    }
    return true;
}

bool StartPeer(const PeerDaemon &peer, const std::string &scratch, const std::string &peerRoot,
               HostResources *resources, std::string *error) {
    const std::string base = UniqueName("kest-appliance.");
    resources->applianceNetns = base + ".a";
    if (!Ip({"netns", "add", resources->applianceNetns}, error)) {
        resources->applianceNetns.clear();
        return false;
    }
    resources->peerNetns = base + ".p";
    if (!Ip({"netns", "add", resources->peerNetns}, error)) {
        resources->peerNetns.clear();
        return false;
    }
    if (!Ip({"link", "add", "name", "veth0", "netns", resources->applianceNetns, "type", "veth",
             "peer", "name", "veth0", "netns", resources->peerNetns},
            error) ||
        !ConfigureHost(resources->applianceNetns, "veth0", kApplianceAddress, error) ||
        !ConfigureHost(resources->peerNetns, "veth0", kPeerAddress, error)) {
        return false;
    }
    const std::string config = scratch + "/rsyncd.conf";
    const std::string secrets = scratch + "/rsyncd.secrets";
    if (!MakeDirs(peerRoot) || !WriteWhole(secrets, "root:" + peer.password + "\n", 0600) ||
        !WriteWhole(config, "use chroot = yes\nlog file = " + scratch + "/rsyncd.log\n[" +
                                peer.module + "]\n    path = " + peerRoot +
                                "\n    read only = no\n    uid = root\n    gid = root\n"
                                "    auth users = root\n    secrets file = " +
                                secrets + "\n")) {
        *error = "cannot write the rsync daemon's configuration";
        return false;
    }
    const std::vector<std::string> argv = {"/usr/sbin/ip",
                                           "netns",
                                           "exec",
                                           resources->peerNetns,
                                           "/usr/bin/rsync",
                                           "--daemon",
                                           "--no-detach",
                                           "--config=" + config,
                                           "--address=" + std::string(kPeerAddress),
                                           "--port=" + std::to_string(peer.port)};
    const pid_t daemon = fork();
    if (daemon == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // dies with the harness
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> args;
        for (const std::string &arg : argv) {
            args.push_back(const_cast<char *>(arg.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (daemon < 0) {
        *error = "cannot start the peer's rsync daemon";
        return false;
    }
    setpgid(daemon, daemon);
    resources->daemon = daemon;
    return WaitForListener(*resources, peer.port, error);
}

}  // namespace appliance
