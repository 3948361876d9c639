// The complete update run against a shell script doing the same copies, decompression
// and checksums, on the same scene, side by side in one run. The updater's time is its
// wall time less its fixed 5-second pause before verifying on a fresh mount; both are
// measured inside the appliance, so the scene's set-up is not counted.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "update_scene.h"

namespace {

using appliance::Result;
using appliance::Scene;

constexpr double kMandatedWaitSeconds = 5.0;
constexpr int kDefaultRounds = 5;

// Times the script's body (nanoseconds into /tmp/elapsed).
std::vector<std::string> Timed(const std::string &body) {
    return {"/bin/sh", "-c",
            "start=$(date +%s%N); (\n" + body +
                "\n); status=$?; end=$(date +%s%N); "
                "echo $((end - start)) > /tmp/elapsed; exit $status"};
}

// What the update run does, as a plain script: back up, install and verify the boot
// images, write the recover patch, decompress and check the archive, move the rest.
constexpr const char *kScript = R"sh(
set -e
U=/volume1/upd@te; V=/volume1; B=/tmp/bootmnt; P=/tmpRoot/.kest/patch
mkdir -p $B $V/kestb@ckup /tmpRoot
mount /dev/kestboot2 $B
cp $B/zImage $B/rd.gz $B/grub_cksum.kest $B/checksum.kest $V/kestb@ckup/
cp $U/zImage $U/rd.gz $U/grub_cksum.kest $B/
grep -e ' zImage ' -e ' rd.gz ' -e ' grub_cksum.kest ' $U/checksum.kest > $B/checksum.kest
sync; umount $B
mount /dev/kestboot2 $B
(cd $B && /usr/bin/cksum -o 3 zImage && /usr/bin/cksum -o 3 rd.gz &&
 /usr/bin/cksum -o 3 grub_cksum.kest) > /dev/null
umount $B
mount /dev/kestboot1 $B; cp $U/grub.conf $B/boot/grub/grub.conf; umount $B
mount /dev/md0 /tmpRoot; rm -rf $P; mkdir -p -m 0755 $P; rm -f /tmp/lines
cd $U
for f in GRUB_VER grub.conf zImage rd.gz grub_cksum.kest VERSION updater sas_fw_upgrade_tool; do
  cp -rf $f $P/; grep -i $f checksum.kest >> /tmp/lines
done
cp /tmp/lines $P/checksum.kest; umount /tmpRoot
xz -cd $U/hda1.tgz > $V/KestUpgrade.tar
(cd $V && /usr/bin/cksum -o 3 KestUpgrade.tar > checksum.kest)
mv $U/packages $V/KestUpgradePackages; mv $U/indexdb.txz $V/KestUpgradeIndexdb.txz
mv $U/kesthdpack_img.txz $V/KestUpgradeKesthdpackImg.txz
mv $U/sas_fw_upgrade_tool $V/sas_fw_upgrade_tool
rm -rf $V/kestb@ckup
)sh";

double Seconds(const Result &result) {
    const auto text = result.file("/tmp/elapsed");
    return text ? std::stod(*text) / 1e9 : -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// complete_run_bench [ROUNDS]: more rounds steady the medians on a busy machine.
int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    // A system archive large enough that decompressing it is real work.
    const std::string tar = update_scene::Bytes("a system archive of some size", 48 << 20);
    const std::string hda1 = update_scene::Xz(tar);
    Scene scene = update_scene::Appliance().volume("/volume1", 256).systemOnMd0(256 * 1024);
    update_scene::WithUpdate(scene, hda1)
        .updateVersion("extractsize", std::to_string(tar.size() / 1024))
        .timeout(std::chrono::seconds(300));
    std::vector<double> updater, script;
    for (int round = 0; round < rounds; ++round) {
        Scene run = scene;
        const Result a = run.command(Timed("/volume1/upd@te/updater")).run();
        Scene shell = scene;
        const Result b = shell.command(Timed(kScript)).run();
        if (!a.setupError().empty() || !b.setupError().empty() || a.exitStatus() != 0 ||
            b.exitStatus() != 0) {
            std::printf("round %d failed:\n%s\n%s\n", round, a.describe().c_str(),
                        b.describe().c_str());
            return 1;
        }
        updater.push_back(Seconds(a) - kMandatedWaitSeconds);
        script.push_back(Seconds(b));
        std::printf("round %d: updater %.3f s (less the 5 s pause), script %.3f s\n", round,
                    updater.back(), script.back());
    }
    const double u = Median(updater), s = Median(script);
    std::printf("median: updater %.3f s, script %.3f s, ratio %.3fx\n", u, s, u / s);
    return 0;
}
