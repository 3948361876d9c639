// The main job: one update of the real updater in the simulated appliance, shown as a
// person would follow it: each progress record as it is written, then the update log,
// the message file, the syslog lines and the exit status. Arguments, if any, replace
// the updater's command line (for example: -h).
#include <cstdio>
#include <string>
#include <vector>

#include "scene.h"

namespace {

using appliance::ChecksumLine;
using appliance::Result;
using appliance::Scene;

const char *StageName(char stage) {
    switch (stage) {
        case 'A':
            return "arguments and set-up";
        case 'P':
            return "boot flash update";
        case 'C':
            return "copying the update";
        case 'R':
            return "update complete";
        case 'S':
            return "update complete (silent)";
        default:
            return "unknown stage";
    }
}

void ShowRecord(const std::string &record) {
    char stage = '?';
    int value = 0;
    if (std::sscanf(record.c_str(), "%c:%d:", &stage, &value) != 2) {
        std::printf("  progress  %-40s (unreadable record \"%s\")\n", "", record.c_str());
        return;
    }
    if (value < 0) {
        std::printf("  progress  [%-30s] %c %s: failed with code %d\n",
                    "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!", stage, StageName(stage), -value);
    } else {
        const int filled = value * 30 / 100;
        std::printf("  progress  [%s%s] %3d%% %c %s\n", std::string(filled, '#').c_str(),
                    std::string(30 - filled, '.').c_str(), value, stage, StageName(stage));
    }
    std::fflush(stdout);
}

// An appliance on the live system, a RAID platform, with an update of the next build
// unpacked in /volume1/upd@te beside the program.
Scene UpdateScene() {
    const std::string kernel(300000, 'K'), ramdisk(500000, 'R'), grub = "grub checksum\n";
    const std::string newKernel(310000, 'k'), newRamdisk(520000, 'r');
    const std::string unique = "kest_x86_ks1019";
    Scene scene;
    scene.defaultsConf("unique", unique)
        .defaultsConf("supportraid", "yes")
        .defaultsConf("os_name", "ORSA")
        .currentConf("unique", unique)
        .systemVersion("majorversion", "7")
        .systemVersion("minorversion", "1")
        .systemVersion("buildphase", "1")
        .systemVersion("buildnumber", "42218")
        .systemVersion("productversion", "7.1")
        .hwVersion("KS1019-j")
        .flashFile(1, "boot/grub/grub.conf", "default 0\ntitle Orsa\n")
        .flashFile(1, "GRUB_VER", "GRUB_VERSION=\"3\"\n")
        .flashFile(1, "zImage", kernel)
        .flashFile(1, "rd.gz", ramdisk)
        .flashFile(2, "zImage", kernel)
        .flashFile(2, "rd.gz", ramdisk)
        .flashFile(2, "grub_cksum.kest", grub)
        .flashFile(2, "checksum.kest",
                   ChecksumLine("zImage", kernel) + ChecksumLine("rd.gz", ramdisk) +
                       ChecksumLine("grub_cksum.kest", grub))
        .systemOnMd0(2 * 1024 * 1024)
        .systemFile("etc.defaults/VERSION", "buildnumber=\"42218\"\n")
        .volume("/volume1", 256)
        .updateVersion("unique", unique)
        .updateVersion("majorversion", "7")
        .updateVersion("minorversion", "2")
        .updateVersion("buildphase", "1")
        .updateVersion("buildnumber", "42962")
        .updateVersion("productversion", "7.2")
        .updateVersion("extractsize", "204800")
        .updateVersion("packageextractsize", "1024")
        .updateVersion("indexdbextractsize", "0")
        .updateVersion("kesthdpackimgextractsize", "0")
        .updateFile("zImage", newKernel)
        .updateFile("rd.gz", newRamdisk)
        .updateFile("grub_cksum.kest", grub)
        .updateFile("hda1.tgz", std::string(200000, 'h'))
        .updateFile("checksum.kest", ChecksumLine("zImage", newKernel) +
                                         ChecksumLine("rd.gz", newRamdisk) +
                                         ChecksumLine("grub_cksum.kest", grub) +
                                         ChecksumLine("hda1.tgz", std::string(200000, 'h')));
    return scene;
}

void Section(const char *title) {
    std::printf("\n== %s\n", title);
}

}  // namespace

int main(int argc, char **argv) {
    Scene scene = UpdateScene();
    std::vector<std::string> args(argv + 1, argv + argc);
    scene.args(args).timeout(std::chrono::seconds(300)).traceProgress(ShowRecord);
    std::string line = "/volume1/upd@te/updater";
    for (const std::string &arg : args) {
        line += " " + arg;
    }
    std::printf(
        "== appliance: live system, RAID platform, build 42218; update to build 42962 in "
        "/volume1/upd@te\n");
    std::printf("== running %s\n", line.c_str());
    std::fflush(stdout);
    const Result result = scene.run();
    if (!result.setupError().empty()) {
        std::printf("the appliance could not be built: %s\n", result.setupError().c_str());
        return 2;
    }
    if (result.progressHistory().empty()) {
        std::printf("  progress  (no record written)\n");
    }
    if (!result.out().empty()) {
        Section("standard output");
        std::fputs(result.out().c_str(), stdout);
    }
    if (!result.err().empty()) {
        Section("standard error");
        std::fputs(result.err().c_str(), stdout);
    }
    Section("progress file /tmp/update.progress");
    std::printf("%s\n", result.progress() ? ("\"" + *result.progress() + "\"").c_str() : "(none)");
    Section("update log /var/log/kestupdate.log");
    std::fputs(result.updateLog().value_or("(none)\n").c_str(), stdout);
    Section("message file /tmp/update.message");
    std::fputs(result.message().value_or("(none)\n").c_str(), stdout);
    Section("syslog");
    for (const appliance::SyslogLine &entry : result.syslog()) {
        std::printf("  <%d.%d> %s: %s\n", entry.facility, entry.priority, entry.tag.c_str(),
                    entry.message.c_str());
    }
    Section("boot flash /dev/kestboot2 after the run");
    for (const auto &[name, content] : result.flashFiles(2)) {
        std::printf("  %-20s %8zu bytes\n", name.c_str(), content.size());
    }
    Section("exit status");
    if (result.timedOut()) {
        std::printf("timed out\n");
    } else if (result.exited()) {
        std::printf("%d\n", result.exitStatus());
    } else {
        std::printf("killed by signal %d\n", result.signal());
    }
    return 0;
}
