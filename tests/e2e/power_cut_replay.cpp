// Power cuts during the flash update, replayed from its write log.
//
// One run of the update through the fault layer records every write the boot partition
// received. For each cut point (every number of writes from none to all: each flush
// point and each write between two flushes, or an even sample of at least 200 points
// when there are more) the image is rebuilt as the power would have left it, from the
// image before the run and the writes up to the cut. Each cut image is measured:
// fsck.ext2 -n finds it clean, or only leaked blocks and inodes, or worse; it mounts;
// each boot file is the old image, the new one, neither or missing; a second run of the
// same update on it ends 0 with the new images verified (else: its exit status and what
// the flash holds after it). The second run finds the rest of the appliance as before
// the first run, but for the backup directory: the install writes nothing before the
// backup is complete and flushed, so from the install's first write on the second run
// finds the backup directory that the interrupted run left, holding the old images.
//
// Two tables: a boot partition with room for each new image beside its old one, and one
// too small for that, where the install copies the kernel and the ramdisk in place.
// Each prints one line per cut point and its figures; a summary line of both ends it.
//
// fsck: "clean"; "leaks" (blocks or inodes marked in use that nothing uses); "unnamed"
// (besides leaks, blocks in use but marked free by the one inode that no directory names,
// itself marked free: nothing reaches them); "ERR" (anything else).
//
//   appliance_power_cut [--max-points N] [--explain] [--cut N]
//     --explain  after each table, what fsck found wrong beyond leaks, and what each
//                re-run that did not recover its image did
//     --cut N    only the cut after N writes
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "flash_scene.h"
#include "scene.h"
#include "scene_layout.h"
#include "test_files.h"

namespace {

using appliance::FlashRequest;
using appliance::Result;
using appliance::Scene;

struct Cut {
    size_t writes;    // writes that reached the device before the power went
    bool afterFlush;  // the last request before the cut was a flush or fsync
};

// What fsck.ext2 -n finds: nothing; only what an interrupted allocation or release
// leaves (blocks or inodes marked in use that nothing uses, wrong counts, an inode no
// directory names); besides that, blocks in use but marked free where the one inode
// that no directory names is itself marked free (a new file whose inode reached the
// device before its allocation, and before any name for it); or more.
enum class Fsck { Clean, Leaks, Unnamed, Errors };

struct Measure {
    Fsck fsck = Fsck::Errors;
    bool mounts = false, allOldOrNew = true, recovered = false;
    std::vector<std::string> files;
    std::string outcome;  // the re-run's exit status and what the flash holds, unless 0
    std::string rerun;    // what the re-run did, when it did not recover the image
    std::string fsckFindings;
};

// One configuration of the boot partition.
struct Setup {
    std::string title;
    bool small;  // too small for a new image beside its old one
};

struct Figures {
    size_t points = 0, clean = 0, leaks = 0, unnamed = 0, oldOrNew = 0, recovered = 0;
};

std::vector<Cut> CutPoints(const std::vector<FlashRequest> &log, size_t maxPoints) {
    std::vector<Cut> all;
    size_t writes = 0;
    all.push_back({0, false});
    for (const FlashRequest &request : log) {
        if (request.kind == 'W' && request.stored) {
            all.push_back({++writes, false});
        } else if (request.kind == 'F' || request.kind == 'S') {
            all.back().afterFlush = true;
        }
    }
    if (all.size() <= maxPoints) {
        return all;
    }
    // Every flush point, and an even spread of the others up to the number asked for.
    std::vector<Cut> chosen;
    const double step = static_cast<double>(all.size() - 1) / static_cast<double>(maxPoints - 1);
    std::set<size_t> picks;
    for (size_t i = 0; i < maxPoints; ++i) {
        picks.insert(static_cast<size_t>(static_cast<double>(i) * step + 0.5));
    }
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].afterFlush || picks.count(i) != 0) {
            chosen.push_back(all[i]);
        }
    }
    return chosen;
}

// The writes that reached the device before the install's first one: those of the last
// flush before the first write of new image data.
size_t WritesBeforeTheInstall(const std::vector<FlashRequest> &log) {
    size_t number = 0, flushedAt = 0;
    for (const FlashRequest &request : log) {
        if (request.kind == 'F' || request.kind == 'S') {
            flushedAt = number;
        } else if (request.kind == 'W' && request.stored) {
            ++number;
            for (const flashscene::Image &image : flashscene::BootImages()) {
                if (request.data.find(image.fresh.substr(0, 512)) != std::string::npos) {
                    return flushedAt;
                }
            }
        }
    }
    return number;
}

std::string ImageAt(const std::string &before, const std::vector<FlashRequest> &log,
                    size_t writes) {
    std::string image = before;
    size_t applied = 0;
    for (const FlashRequest &request : log) {
        if (applied == writes) {
            break;
        }
        if (request.kind == 'W' && request.stored) {
            image.replace(request.offset, request.length, request.data);
            ++applied;
        }
    }
    return image;
}

Scene UpdateScene(const Setup &setup) {
    Scene scene = flashscene::Appliance();
    if (setup.small) {
        scene = flashscene::SmallBootPartition(scene);
    }
    flashscene::WithUpdate(scene).args(flashscene::kVerifyingRun);
    return scene;
}

Fsck Check(const std::string &image, std::string *output) {
    if (appliance::RunHostTool({"/sbin/fsck.ext2", "-n", "-f", image}, output) == 0) {
        return Fsck::Clean;
    }
    static const std::regex kLeak(
        R"(^((Block|Inode) bitmap differences: ( +-([0-9]+|\([0-9]+--[0-9]+\)))+)"
        R"(|Free (blocks|inodes) count wrong.*|Unattached inode [0-9]+|Connect to /lost\+found\?.*)"
        R"(|Inode [0-9]+ ref count is [0-9]+, should be [0-9]+\..*|Fix\? no|Pass [0-9].*)"
        R"(|Inode [0-9]+, i_blocks is [0-9]+, should be [0-9]+\. +Fix\? no)"
        R"(|e2fsck .*|.*: \*+ WARNING: Filesystem still has errors \*+|.*: [0-9]+/[0-9]+ files .*)"
        R"(|)$)");
    static const std::regex kInUse(
        R"(^Block bitmap differences: ( +\+([0-9]+|\([0-9]+--[0-9]+\)))+$)");
    static const std::regex kUnattached(R"(^Unattached inode ([0-9]+)$)");
    static const std::regex kInodeFree(R"(^Inode bitmap differences: +\+([0-9]+)$)");
    std::vector<std::string> unattached, inodesFree;
    bool inUse = false;
    size_t start = 0;
    while (start <= output->size()) {
        size_t stop = output->find('\n', start);
        if (stop == std::string::npos) {
            stop = output->size();
        }
        const std::string line = output->substr(start, stop - start);
        start = stop + 1;
        std::smatch match;
        if (std::regex_match(line, match, kUnattached)) {
            unattached.push_back(match[1]);
        } else if (std::regex_match(line, match, kInodeFree)) {
            inodesFree.push_back(match[1]);
            continue;
        } else if (std::regex_match(line, kInUse)) {
            inUse = true;
            continue;
        }
        if (!std::regex_match(line, kLeak)) {
            return Fsck::Errors;
        }
    }
    if (!inUse && inodesFree.empty()) {
        return Fsck::Leaks;
    }
    return inUse && unattached.size() == 1 && inodesFree == unattached ? Fsck::Unnamed
                                                                       : Fsck::Errors;
}

// What the boot files hold, all of them: "old", "new" or "mixed".
std::string Holds(const std::map<std::string, std::string> &files) {
    std::set<std::string> states;
    for (const flashscene::Image &boot : flashscene::BootImages()) {
        states.insert(flashscene::Classify(boot, files));
    }
    return states.size() == 1 ? *states.begin() : "mixed";
}

Measure MeasureCut(const Setup &setup, const std::string &image, bool withBackup,
                   const std::string &scratch) {
    Measure measure;
    const std::string path = scratch + "/cut.img";
    appliance::WriteWhole(path, image, 0600);
    measure.fsck = Check(path, &measure.fsckFindings);
    const std::string tree = scratch + "/tree";
    appliance::RunHostTool({"/bin/rm", "-rf", tree});
    appliance::MakeDirs(tree);
    appliance::DumpExtImage(path, 0, tree);
    const auto files = appliance::ReadTree(tree);
    for (const flashscene::Image &boot : flashscene::BootImages()) {
        const std::string state = flashscene::Classify(boot, files);
        measure.files.push_back(state);
        measure.allOldOrNew = measure.allOldOrNew && (state == "old" || state == "new");
    }
    Scene scene = UpdateScene(setup);
    scene.flashImage(2, path).traceProgress();
    if (withBackup) {
        flashscene::WithEarlierBackup(scene);
    }
    const Result rerun = scene.run();
    for (const auto &attempt : rerun.mountAttempts()) {
        if (attempt.source == "/dev/kestboot2" && attempt.type == "ext2") {
            measure.mounts = attempt.result == 0;
            break;
        }
    }
    measure.recovered = rerun.setupError().empty() && rerun.exitStatus() == 0 &&
                        flashscene::BootImagesOf(rerun.flashFiles(2)) ==
                            flashscene::BootFiles(flashscene::Images::New);
    if (!measure.recovered) {
        measure.outcome = std::to_string(rerun.exitStatus()) + "," + Holds(rerun.flashFiles(2));
        measure.rerun = rerun.describe();
    }
    return measure;
}

// The images that the recorded run copied in place, as its log says.
std::string CopiedInPlace(const Result &recorded) {
    std::string names;
    const std::regex inPlace(R"(no room for \[/tmp/bootmnt/(\S+)\] beside)");
    for (const auto &line : recorded.syslogMatching("copying it in place")) {
        std::smatch match;
        if (std::regex_search(line.message, match, inPlace)) {
            names += (names.empty() ? "" : ", ") + match[1].str();
        }
    }
    return names.empty() ? "none" : names;
}

void List(const char *what, const std::vector<size_t> &points) {
    std::printf("%s:", what);
    for (const size_t point : points) {
        std::printf(" %zu", point);
    }
    std::printf("%s\n", points.empty() ? " none" : "");
}

double Share(size_t part, size_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// Records one run, replays every cut point, prints the table; false when the recording
// run failed.
bool RunTable(const Setup &setup, size_t maxPoints, bool explain, long only,
              const std::string &scratch, Figures *figures) {
    Scene scene = UpdateScene(setup);
    scene.flashFaults(2);
    const Result recorded = scene.run();
    if (!recorded.setupError().empty() || recorded.exitStatus() != 0) {
        std::fprintf(stderr, "the recording run failed:\n%s\n", recorded.describe().c_str());
        return false;
    }
    const std::vector<FlashRequest> log = recorded.flashLog(2);
    const std::string before = recorded.flashImageBefore(2);
    size_t writes = 0, flushes = 0;
    for (const FlashRequest &request : log) {
        writes += request.kind == 'W' ? 1 : 0;
        flushes += request.kind == 'F' || request.kind == 'S' ? 1 : 0;
    }
    const size_t installStart = WritesBeforeTheInstall(log);
    const std::vector<Cut> cuts = CutPoints(log, maxPoints);
    std::printf("== %s\n", setup.title.c_str());
    std::printf(
        "recorded: %zu writes, %zu flushes and fsyncs of a complete update run; the "
        "install's first write is write %zu; copied in place: %s\n",
        writes, flushes, installStart + 1, CopiedInPlace(recorded).c_str());
    std::printf("%6s %5s %7s %6s %6s", "writes", "flush", "fsck", "mounts", "backup");
    for (const flashscene::Image &boot : flashscene::BootImages()) {
        std::printf(" %15s", boot.name.c_str());
    }
    std::printf(" %8s\n", "re-run");
    std::vector<size_t> neither, unrecovered;
    std::string explanations;
    for (const Cut &cut : cuts) {
        if (only >= 0 && cut.writes != static_cast<size_t>(only)) {
            continue;
        }
        const bool withBackup = cut.writes > installStart;
        const Measure m = MeasureCut(setup, ImageAt(before, log, cut.writes), withBackup, scratch);
        static const char *const kFsck[] = {"clean", "leaks", "unnamed", "ERR"};
        std::printf("%6zu %5s %7s %6s %6s", cut.writes, cut.afterFlush ? "yes" : "",
                    kFsck[static_cast<int>(m.fsck)], m.mounts ? "yes" : "NO",
                    withBackup ? "yes" : "");
        for (const std::string &state : m.files) {
            std::printf(" %15s", state.c_str());
        }
        std::printf(" %8s\n", m.recovered ? "0" : m.outcome.c_str());
        std::fflush(stdout);
        ++figures->points;
        figures->clean += m.fsck == Fsck::Clean ? 1 : 0;
        figures->leaks += m.fsck == Fsck::Leaks ? 1 : 0;
        figures->unnamed += m.fsck == Fsck::Unnamed ? 1 : 0;
        figures->oldOrNew += m.allOldOrNew ? 1 : 0;
        figures->recovered += m.recovered ? 1 : 0;
        if (!m.allOldOrNew) {
            neither.push_back(cut.writes);
        }
        if (m.fsck == Fsck::Errors || m.fsck == Fsck::Unnamed) {
            explanations += "== fsck after the cut at " + std::to_string(cut.writes) + " writes\n" +
                            m.fsckFindings + "\n";
        }
        if (!m.recovered) {
            unrecovered.push_back(cut.writes);
            explanations += "== re-run after the cut at " + std::to_string(cut.writes) +
                            " writes\n" + m.rerun + "\n";
        }
    }
    const size_t n = figures->points;
    std::printf(
        "%zu cut points; fsck clean %zu (%.0f%%), only leaks %zu (%.0f%%), a free unnamed "
        "inode on blocks marked free %zu (%.0f%%); every file old or new %zu (%.0f%%); "
        "recovered by a re-run %zu (%.0f%%)\n",
        n, figures->clean, Share(figures->clean, n), figures->leaks, Share(figures->leaks, n),
        figures->unnamed, Share(figures->unnamed, n), figures->oldOrNew,
        Share(figures->oldOrNew, n), figures->recovered, Share(figures->recovered, n));
    List("cut points with a file neither old nor new", neither);
    List("cut points a re-run did not recover", unrecovered);
    if (explain) {
        std::fputs(explanations.c_str(), stdout);
    }
    std::printf("\n");
    return true;
}

std::string Summary(const char *what, const Figures &f) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s: %zu cut points, every file old or new %.0f%%, recovered by a re-run "
                  "%.0f%%, fsck clean %.0f%% (only leaks %.0f%%, an unnamed inode %.0f%%)",
                  what, f.points, Share(f.oldOrNew, f.points), Share(f.recovered, f.points),
                  Share(f.clean, f.points), Share(f.leaks, f.points), Share(f.unnamed, f.points));
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    size_t maxPoints = 200;
    bool explain = false;
    long only = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--max-points") == 0 && i + 1 < argc) {
            maxPoints = std::strtoul(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--explain") == 0) {
            explain = true;
        } else if (std::strcmp(argv[i], "--cut") == 0 && i + 1 < argc) {
            only = std::strtol(argv[++i], nullptr, 10);
        }
    }
    const testing_support::ScratchDir scratchDir("kest-power-cut");
    if (scratchDir.path().empty()) {
        return 1;
    }
    const std::string &scratch = scratchDir.path();
    const Setup setups[] = {
        {"a boot partition with room for each new image beside its old one", false},
        {"a boot partition too small to hold an image twice (" +
             std::to_string(flashscene::kSmallBootPartitionKiB) + " KiB)",
         true},
    };
    Figures figures[2];
    bool recorded = true;
    for (int i = 0; i < 2 && recorded; ++i) {
        recorded = RunTable(setups[i], maxPoints, explain, only, scratch, &figures[i]);
    }
    if (!recorded) {
        return 1;
    }
    std::printf("summary: %s; %s\n", Summary("room for two copies", figures[0]).c_str(),
                Summary("too small, in place", figures[1]).c_str());
    return 0;
}
