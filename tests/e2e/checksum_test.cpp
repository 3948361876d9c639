// The checksum checker through the real program: the recover-patch check (-a)
// verifies a directory against its checksum file, keeping each file's CRC line in
// "/tmp/cksum.tmp", where anybody may have planted something first.
#include <gtest/gtest.h>

#include <functional>

#include "scene.h"

namespace {

using appliance::ChecksumLine;
using appliance::Scene;

constexpr const char *kRoot = "/volume1/r";
constexpr const char *kPatch = "/volume1/r/.kest/patch";

std::string Kernel() {
    std::string bytes;
    for (int i = 0; i < 4096; ++i) {
        bytes += static_cast<char>(i * 31 + 7);
    }
    return bytes;
}

Scene PatchScene() {
    const std::string kernel = Kernel();
    return Scene()
        .file(std::string(kPatch) + "/zImage", kernel)
        .file(std::string(kPatch) + "/checksum.kest", ChecksumLine("zImage", kernel, 100))
        .file("/tmp/victim", "precious\n", 0644)
        .args({"-a", kRoot})
        .timeout(std::chrono::seconds(30));
}

// Whatever sits at the name before the run, the check passes, the file there
// afterwards is the checker's own with the CRC line, and nothing was written
// through a link.
TEST(ChecksumCheck, PlantedTemporaryFileIsNeitherFollowedNorWrittenThrough) {
    const std::string crcLine = std::to_string(appliance::Crc32(Kernel())) + " 4096 ";
    struct Plant {
        const char *what;
        std::function<Scene(Scene)> plant;
    } plants[] = {
        {"link to a file", [](Scene s) { return s.symlink("/tmp/cksum.tmp", "/tmp/victim"); }},
        {"link to a missing file",
         [](Scene s) { return s.symlink("/tmp/cksum.tmp", "/tmp/victim-new"); }},
        {"world-writable file",
         [](Scene s) { return s.file("/tmp/cksum.tmp", "planted\n", 0666); }},
    };
    for (const Plant &p : plants) {
        const auto result = p.plant(PatchScene()).run();
        ASSERT_EQ(result.setupError(), "") << p.what;
        EXPECT_EQ(result.exitStatus(), 0) << p.what << "\n" << result.describe();
        EXPECT_EQ(result.file("/tmp/victim"), "precious\n") << p.what;
        EXPECT_FALSE(result.exists("/tmp/victim-new")) << p.what;
        const auto written = result.file("/tmp/cksum.tmp");
        ASSERT_TRUE(written.has_value()) << p.what;
        EXPECT_EQ(written->rfind(crcLine, 0), 0u) << p.what << ": " << *written;
        const auto calls = result.calls("/usr/bin/cksum");
        ASSERT_EQ(calls.size(), 1u) << p.what;
        EXPECT_EQ(calls[0], (std::vector<std::string>{"-o", "3", std::string(kPatch) + "/zImage"}))
            << p.what;
    }
}

}  // namespace
