// The main job: one update of the real updater in the simulated appliance, shown as a
// person would follow it: each progress record as it is written, then the update log,
// the message file, the syslog lines, the boot partition, the staged files and the exit
// status. With --late-failure the decompression of the system archive fails after the
// new images were installed (-x and a failing xz), and the run rolls back. Other
// arguments, if any, replace the updater's command line (for example: -h).
#include <cstdio>
#include <string>
#include <vector>

#include "update_scene.h"

namespace {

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
// unpacked in /volume1/upd@te beside the program (tests/e2e/update_scene.h).
Scene UpdateScene() {
    Scene scene = update_scene::Appliance();
    update_scene::WithUpdate(scene, update_scene::Xz(update_scene::kSystemTar));
    return scene;
}

void Section(const char *title) {
    std::printf("\n== %s\n", title);
}

}  // namespace

int main(int argc, char **argv) {
    Scene scene = UpdateScene();
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool lateFailure = !args.empty() && args.front() == "--late-failure";
    if (lateFailure) {
        args.erase(args.begin());
        args.insert(args.begin(), "-x");
        scene.failTool("/usr/bin/xz", 1);
    }
    scene.args(args).timeout(std::chrono::seconds(300)).traceProgress(ShowRecord);
    std::string line = "/volume1/upd@te/updater";
    for (const std::string &arg : args) {
        line += " " + arg;
    }
    std::printf(
        "== appliance: live system, RAID platform, build 25556; update to build 25600 in "
        "/volume1/upd@te\n");
    if (lateFailure) {
        std::printf("== fault: /usr/bin/xz fails, after the new boot images were verified\n");
    }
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
        const char *which = "";
        if (name == "zImage" || name == "rd.gz") {
            const bool isNew = content == (name == "zImage" ? update_scene::kNewKernel
                                                            : update_scene::kNewRamdisk);
            which = isNew ? "  (the update's)" : "  (the old one)";
        }
        std::printf("  %-20s %8zu bytes%s\n", name.c_str(), content.size(), which);
    }
    Section("staged on /volume1 after the run");
    bool staged = false;
    for (const char *name : {"KestUpgrade.tar", "KestUpgrade.tar.gz", "checksum.kest",
                             "KestUpgradeIndexdb.txz", "KestUpgradeKesthdpackImg.txz",
                             "KestUpgradePackages/base.spk", "sas_fw_upgrade_tool/fw.bin"}) {
        if (const auto content = result.file(std::string("/volume1/") + name)) {
            std::printf("  %-30s %8zu bytes\n", name, content->size());
            staged = true;
        }
    }
    if (!staged) {
        std::printf("  (nothing)\n");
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
