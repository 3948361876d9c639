// Power cuts during the flash update, replayed from its write log.
//
// One run of the update through the fault layer records every write the boot partition
// received. For each cut point (every number of writes from none to all: each flush
// point and each write between two flushes, or an even sample of at least 200 points
// when there are more) the image is rebuilt as the power would have left it, from the
// image before the run and the writes up to the cut. Each cut image is measured:
// fsck.ext2 -n finds it clean; it mounts; each boot file is the old image, the new one,
// neither or missing; a second run of the same update on it ends 0 with the new images
// verified (the rest of the appliance as before the first run). Prints one line per cut
// point and a summary.
//
//   appliance_power_cut [--max-points N] [--explain]
//     --explain  after the table, what each re-run that did not recover its image did
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "flash_scene.h"
#include "scene.h"
#include "scene_layout.h"

namespace {

using appliance::FlashRequest;
using appliance::Result;
using appliance::Scene;

struct Cut {
    size_t writes;    // writes that reached the device before the power went
    bool afterFlush;  // the last request before the cut was a flush or fsync
};

struct Measure {
    bool clean = false, mounts = false, allOldOrNew = true, recovered = false;
    std::vector<std::string> files;
    std::string rerun;  // what the re-run did, when it did not recover the image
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

Measure MeasureCut(const std::string &image, const std::string &scratch) {
    Measure measure;
    const std::string path = scratch + "/cut.img";
    appliance::WriteWhole(path, image, 0600);
    measure.clean = appliance::RunHostTool({"/sbin/fsck.ext2", "-n", "-f", path}) == 0;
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
    Scene scene = flashscene::Appliance();
    flashscene::WithUpdate(scene)
        .args(flashscene::kVerifyingRun)
        .flashImage(2, path)
        .traceProgress();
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
        measure.rerun = rerun.describe();
    }
    return measure;
}

}  // namespace

int main(int argc, char **argv) {
    size_t maxPoints = 200;
    bool explain = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--max-points") == 0 && i + 1 < argc) {
            maxPoints = std::strtoul(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--explain") == 0) {
            explain = true;
        }
    }
    Scene scene = flashscene::Appliance();
    flashscene::WithUpdate(scene).args(flashscene::kVerifyingRun).flashFaults(2);
    const Result recorded = scene.run();
    if (!recorded.setupError().empty() || recorded.exitStatus() != 0) {
        std::fprintf(stderr, "the recording run failed:\n%s\n", recorded.describe().c_str());
        return 1;
    }
    const std::vector<FlashRequest> log = recorded.flashLog(2);
    const std::string before = recorded.flashImageBefore(2);
    size_t writes = 0, flushes = 0;
    for (const FlashRequest &request : log) {
        writes += request.kind == 'W' ? 1 : 0;
        flushes += request.kind == 'F' || request.kind == 'S' ? 1 : 0;
    }
    const std::vector<Cut> cuts = CutPoints(log, maxPoints);
    char scratchName[] = "/tmp/kest-power-cut.XXXXXX";
    if (mkdtemp(scratchName) == nullptr) {
        return 1;
    }
    const std::string scratch = scratchName;
    std::printf("recorded: %zu writes, %zu flushes and fsyncs of a complete update run\n", writes,
                flushes);
    std::printf("%6s %5s %5s %6s", "writes", "flush", "fsck", "mounts");
    for (const flashscene::Image &boot : flashscene::BootImages()) {
        std::printf(" %15s", boot.name.c_str());
    }
    std::printf(" %8s\n", "re-run");
    size_t oldOrNew = 0, recovered = 0, clean = 0;
    std::vector<size_t> neither, unrecovered;
    std::string explanations;
    for (const Cut &cut : cuts) {
        const Measure m = MeasureCut(ImageAt(before, log, cut.writes), scratch);
        std::printf("%6zu %5s %5s %6s", cut.writes, cut.afterFlush ? "yes" : "",
                    m.clean ? "clean" : "ERR", m.mounts ? "yes" : "NO");
        for (const std::string &state : m.files) {
            std::printf(" %15s", state.c_str());
        }
        std::printf(" %8s\n", m.recovered ? "0" : "FAILED");
        std::fflush(stdout);
        clean += m.clean ? 1 : 0;
        oldOrNew += m.allOldOrNew ? 1 : 0;
        recovered += m.recovered ? 1 : 0;
        if (!m.allOldOrNew) {
            neither.push_back(cut.writes);
        }
        if (!m.recovered) {
            unrecovered.push_back(cut.writes);
            explanations += "== re-run after the cut at " + std::to_string(cut.writes) +
                            " writes\n" + m.rerun + "\n";
        }
    }
    appliance::RunHostTool({"/bin/rm", "-rf", scratch});
    const double n = static_cast<double>(cuts.size());
    std::printf(
        "summary: %zu cut points; fsck clean %zu (%.0f%%); every file old or new %zu (%.0f%%); "
        "recovered by a re-run %zu (%.0f%%)\n",
        cuts.size(), clean, 100.0 * clean / n, oldOrNew, 100.0 * oldOrNew / n, recovered,
        100.0 * recovered / n);
    auto list = [](const char *what, const std::vector<size_t> &points) {
        std::printf("%s:", what);
        for (const size_t point : points) {
            std::printf(" %zu", point);
        }
        std::printf("%s\n", points.empty() ? " none" : "");
    };
    list("cut points with a file neither old nor new", neither);
    list("cut points a re-run did not recover", unrecovered);
    if (explain) {
        std::fputs(explanations.c_str(), stdout);
    }
    return 0;
}
