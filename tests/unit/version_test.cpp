#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "checks/version.h"
#include "sandbox_process.h"

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// Key lines in the quoted form the build writes; a value of "\x01" drops the key.
std::string KeyFile(const Keys &keys) {
    std::string text;
    for (const auto &[key, value] : keys) {
        if (value != "\x01") {
            text += key + "=\"" + value + "\"\n";
        }
    }
    return text;
}

// Replaces (or drops, with "\x01") the named keys of base.
Keys With(Keys base, const Keys &changes) {
    for (const auto &[key, value] : changes) {
        bool found = false;
        for (auto &entry : base) {
            if (entry.first == key) {
                entry.second = value;
                found = true;
            }
        }
        if (!found) {
            base.emplace_back(key, value);
        }
    }
    return base;
}

constexpr const char *kDrop = "\x01";
constexpr int32_t kUntouched = -77;

// ---------------------------------------------------------------- the system record

const Keys kSysInfoConf = {{"unique", "orsa_x86_64_ds920"}};
const Keys kSysVersion = {{"majorversion", "6"},
                          {"minorversion", "2"},
                          {"buildphase", "4"},
                          {"productversion", "6.2"},
                          {"buildnumber", "25556"}};

struct SysCase {
    const char *name;
    Keys conf;
    Keys version;
    int ret;
    int32_t code;         // kUntouched on success
    const char *logLine;  // a syslog line that must appear, or null
    // The record, for reads that succeed.
    int32_t major = 0, minor = 0, versionNumber = 0, buildNumber = 0, buildPhase = 0;
    const char *productVersion = nullptr;
    const char *osName = nullptr;
};

const std::vector<SysCase> kSysCases = {
    {"valid", kSysInfoConf, kSysVersion, 0, kUntouched, nullptr, 6, 2, 602, 25556, 4, "6.2",
     "ORSA"},
    {"os name from the platform", With(kSysInfoConf, {{"os_name", "NASOS"}}), kSysVersion, 0,
     kUntouched, nullptr, 6, 2, 602, 25556, 4, "6.2", "NASOS"},
    {"os name too long falls back", With(kSysInfoConf, {{"os_name", "NASOS1234"}}), kSysVersion, 0,
     kUntouched, nullptr, 6, 2, 602, 25556, 4, "6.2", "ORSA"},
    {"version 1.0 is the lowest valid", kSysInfoConf,
     With(kSysVersion, {{"majorversion", "1"}, {"minorversion", "0"}}), 0, kUntouched, nullptr, 1,
     0, 100, 25556, 4, "6.2", "ORSA"},
    {"minor 123 counts as 23", kSysInfoConf, With(kSysVersion, {{"minorversion", "123"}}), 0,
     kUntouched, nullptr, 6, 123, 623, 25556, 4, "6.2", "ORSA"},
    {"minor 12", kSysInfoConf, With(kSysVersion, {{"minorversion", "12"}}), 0, kUntouched, nullptr,
     6, 12, 612, 25556, 4, "6.2", "ORSA"},
    {"numbers read as strtol does", kSysInfoConf,
     With(kSysVersion, {{"majorversion", " +7x"}, {"buildnumber", "123abc"}}), 0, kUntouched,
     nullptr, 7, 2, 702, 123, 4, "6.2", "ORSA"},
    {"non-numeric build phase is 0", kSysInfoConf, With(kSysVersion, {{"buildphase", "beta"}}), 0,
     kUntouched, nullptr, 6, 2, 602, 25556, 0, "6.2", "ORSA"},
    {"no product version", kSysInfoConf, With(kSysVersion, {{"productversion", kDrop}}), 0,
     kUntouched, nullptr, 6, 2, 602, 25556, 4, "", "ORSA"},
    {"product version of 32 characters fits", kSysInfoConf,
     With(kSysVersion, {{"productversion", std::string(32, 'v')}}), 0, kUntouched, nullptr, 6, 2,
     602, 25556, 4, "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv", "ORSA"},
    {"product version of 33 characters is dropped", kSysInfoConf,
     With(kSysVersion, {{"productversion", std::string(33, 'v')}}), 0, kUntouched,
     "fail to read porduct version in /tmp/sys/etc.defaults/VERSION", 6, 2, 602, 25556, 4, "",
     "ORSA"},
    {"no unique",
     {{"os_name", "ORSA"}},
     kSysVersion,
     -1,
     8,
     "fail to read company in /tmp/sys/etc.defaults/kestinfo.conf"},
    {"unique of 129 characters",
     {{"unique", std::string(129, 'u')}},
     kSysVersion,
     -1,
     8,
     "fail to read company in /tmp/sys/etc.defaults/kestinfo.conf"},
    {"no major", kSysInfoConf, With(kSysVersion, {{"majorversion", kDrop}}), -1, 6,
     "fail to read major version in /tmp/sys/etc.defaults/VERSION"},
    {"major of 5 characters", kSysInfoConf, With(kSysVersion, {{"majorversion", "00006"}}), -1, 6,
     "fail to read major version in /tmp/sys/etc.defaults/VERSION"},
    {"no minor", kSysInfoConf, With(kSysVersion, {{"minorversion", kDrop}}), -1, 6,
     "fail to read minor version in /tmp/sys/etc.defaults/VERSION"},
    {"no build phase", kSysInfoConf, With(kSysVersion, {{"buildphase", kDrop}}), -1, 6,
     "fail to read buildphase in /tmp/sys/etc.defaults/VERSION"},
    {"no build number", kSysInfoConf, With(kSysVersion, {{"buildnumber", kDrop}}), -1, 6,
     "fail to read buildnumber in /tmp/sys/etc.defaults/VERSION"},
    {"empty build number", kSysInfoConf, With(kSysVersion, {{"buildnumber", ""}}), -1, 6,
     "bad buildnumber or version of system in [/tmp/sys]: , 6, 2"},
    {"build number 0", kSysInfoConf, With(kSysVersion, {{"buildnumber", "0"}}), -1, 6,
     "bad buildnumber or version of system in [/tmp/sys]: 0, 6, 2"},
    {"non-numeric build number", kSysInfoConf, With(kSysVersion, {{"buildnumber", "abc"}}), -1, 6,
     "bad buildnumber or version of system in [/tmp/sys]: abc, 6, 2"},
    {"major 0", kSysInfoConf, With(kSysVersion, {{"majorversion", "0"}, {"minorversion", "99"}}),
     -1, 6, "bad buildnumber or version of system in [/tmp/sys]: 25556, 0, 99"},
};

TEST(VersionSysInfoTest, ReadsConvertsAndValidatesTheSystemRecord) {
    for (const SysCase &c : kSysCases) {
        SCOPED_TRACE(c.name);
        SandboxProcess box;
        box.WriteFile("/tmp/sys/etc.defaults/kestinfo.conf", KeyFile(c.conf));
        box.WriteFile("/tmp/sys/etc.defaults/VERSION", KeyFile(c.version));
        UPDT_SYS_INFO info = {};
        int32_t code = kUntouched;
        SandboxOutcome out = box.Run([&] {
            const int ret = UPDTGetSysInfo("/tmp/sys", &info, &code);
            // The record comes back only when the read succeeded.
            return ret == 0 ? 0 : 1000 + code;
        });
        if (c.ret != 0) {
            EXPECT_EQ(out.value, 1000 + c.code);
            EXPECT_TRUE(AnyLineHas(out.syslog, c.logLine)) << c.logLine;
            continue;
        }
        EXPECT_EQ(out.value, 0);
        if (c.logLine != nullptr) {
            EXPECT_TRUE(AnyLineHas(out.syslog, c.logLine)) << c.logLine;
        } else {
            EXPECT_TRUE(out.syslog.empty()) << out.syslog.front();
        }
        // Read again in this process for the fields (nothing here needs the sandbox).
        info = {};
        code = kUntouched;
        ASSERT_EQ(UPDTGetSysInfo(box.HostPath("/tmp/sys").c_str(), &info, &code), 0);
        EXPECT_EQ(code, kUntouched);
        EXPECT_EQ(info.major, c.major);
        EXPECT_EQ(info.minor, c.minor);
        EXPECT_EQ(info.versionNumber, c.versionNumber);
        EXPECT_EQ(info.buildNumber, c.buildNumber);
        EXPECT_EQ(info.buildPhase, c.buildPhase);
        EXPECT_STREQ(info.productVersion, c.productVersion);
        EXPECT_STREQ(info.osName, c.osName);
        EXPECT_STREQ(info.unique, "orsa_x86_64_ds920");
    }
}

TEST(VersionSysInfoTest, MissingFilesAndTheRunningSystemPath) {
    SandboxProcess box;
    box.WriteFile("/tmp/conf-only/etc.defaults/kestinfo.conf", KeyFile(kSysInfoConf));
    SandboxOutcome out = box.Run([] {
        UPDT_SYS_INFO info = {};
        int32_t none = kUntouched, noVersion = kUntouched, root = kUntouched;
        const bool failed = UPDTGetSysInfo("/tmp/nothing", &info, &none) == -1 &&
                            UPDTGetSysInfo("/tmp/conf-only", &info, &noVersion) == -1;
        // No /etc.defaults in the sandbox's host: the running system's path is shown.
        const bool rootFailed = UPDTGetSysInfo("/", &info, &root) == -1;
        return failed && rootFailed ? none * 10000 + noVersion * 100 + root : -1;
    });
    EXPECT_EQ(out.value, 8 * 10000 + 6 * 100 + 8);
    EXPECT_TRUE(AnyLineHas(out.syslog, "fail to read company in /tmp/nothing/etc.defaults/"));
    EXPECT_TRUE(AnyLineHas(out.syslog, "fail to read major version in /tmp/conf-only/etc."));
    EXPECT_TRUE(AnyLineHas(out.syslog, "fail to read company in //etc.defaults/kestinfo.conf"));
}

// ---------------------------------------------------------------- the update record

const Keys kPatchVersion = {
    {"unique", "orsa_x86_64_ds920"}, {"majorversion", "7"},
    {"minorversion", "1"},           {"buildphase", "0"},
    {"productversion", "7.1"},       {"buildnumber", "42218"},
    {"extractsize", "5000000000"},   {"packageextractsize", "1024"},
    {"indexdbextractsize", "2048"},  {"kesthdpackimgextractsize", "-1"},
};

struct PatchCase {
    const char *name;
    Keys version;
    int ret;
    int32_t code;
    const char *logLine;  // a syslog line that must appear; null: no line at all
    // The record, for reads that succeed.
    int32_t major = 0, minor = 0, versionNumber = 0, buildNumber = 0, buildPhase = 0;
    const char *productVersion = nullptr;
};

const std::vector<PatchCase> kPatchCases = {
    {"valid", kPatchVersion, 0, kUntouched, nullptr, 7, 1, 701, 42218, 0, "7.1"},
    {"version 1.0", With(kPatchVersion, {{"majorversion", "1"}, {"minorversion", "0"}}), 0,
     kUntouched, nullptr, 1, 0, 100, 42218, 0, "7.1"},
    {"minor 123", With(kPatchVersion, {{"minorversion", "123"}}), 0, kUntouched, nullptr, 7, 123,
     723, 42218, 0, "7.1"},
    {"non-numeric build phase", With(kPatchVersion, {{"buildphase", "rc"}}), 0, kUntouched, nullptr,
     7, 1, 701, 42218, 0, "7.1"},
    {"no product version", With(kPatchVersion, {{"productversion", kDrop}}), 0, kUntouched, nullptr,
     7, 1, 701, 42218, 0, ""},
    {"product version too long", With(kPatchVersion, {{"productversion", std::string(33, 'p')}}), 0,
     kUntouched, "Fail to read new product version", 7, 1, 701, 42218, 0, ""},
    {"no unique", With(kPatchVersion, {{"unique", kDrop}}), -1, 9, nullptr},
    {"no major", With(kPatchVersion, {{"majorversion", kDrop}}), -1, 7,
     "Fail to read new major version"},
    {"no minor", With(kPatchVersion, {{"minorversion", kDrop}}), -1, 7,
     "Fail to read new minor version"},
    {"no build phase", With(kPatchVersion, {{"buildphase", kDrop}}), -1, 7,
     "Fail to read new build phase"},
    {"build number of 9 characters", With(kPatchVersion, {{"buildnumber", "123456789"}}), -1, 7,
     "Fail to read new build number"},
    {"no extract size", With(kPatchVersion, {{"extractsize", kDrop}}), -1, 7,
     "Fail to get patch size"},
    {"no package size", With(kPatchVersion, {{"packageextractsize", kDrop}}), -1, 7,
     "Fail to get package size"},
    {"no indexdb size", With(kPatchVersion, {{"indexdbextractsize", kDrop}}), -1, 7,
     "Fail to get indexdb size"},
    {"no hard-disk pack size", With(kPatchVersion, {{"kesthdpackimgextractsize", kDrop}}), -1, 7,
     "Fail to get kesthdpack size"},
    {"major 0", With(kPatchVersion, {{"majorversion", "0"}}), -1, 7,
     "bad buildnumber or version of patch in [/tmp/upd/VERSION]: 42218, 0, 1"},
    {"build number 0", With(kPatchVersion, {{"buildnumber", "0"}}), -1, 7,
     "bad buildnumber or version of patch in [/tmp/upd/VERSION]: 0, 7, 1"},
    {"non-numeric build number", With(kPatchVersion, {{"buildnumber", "next"}}), -1, 7,
     "bad buildnumber or version of patch in [/tmp/upd/VERSION]: next, 7, 1"},
};

TEST(VersionPatchInfoTest, ReadsConvertsAndValidatesTheUpdateRecord) {
    for (const PatchCase &c : kPatchCases) {
        SCOPED_TRACE(c.name);
        SandboxProcess box;
        box.WriteFile("/tmp/upd/VERSION", KeyFile(c.version));
        SandboxOutcome out = box.Run([] {
            UPDT_PATCH_INFO info = {};
            int32_t code = kUntouched;
            const int ret = UPDTGetPatchInfo("/tmp/upd", &info, &code);
            return ret == 0 ? (code == kUntouched ? 0 : -2) : 1000 + code;
        });
        EXPECT_EQ(out.value, c.ret == 0 ? 0 : 1000 + c.code);
        if (c.logLine != nullptr) {
            EXPECT_TRUE(AnyLineHas(out.syslog, c.logLine)) << c.logLine;
        } else {
            EXPECT_TRUE(out.syslog.empty()) << out.syslog.front();
        }
        if (c.ret != 0) {
            continue;
        }
        UPDT_PATCH_INFO info = {};
        int32_t code = kUntouched;
        ASSERT_EQ(UPDTGetPatchInfo(box.HostPath("/tmp/upd").c_str(), &info, &code), 0);
        EXPECT_STREQ(info.unique, "orsa_x86_64_ds920");
        EXPECT_STREQ(info.productVersion, c.productVersion);
        EXPECT_EQ(info.major, c.major);
        EXPECT_EQ(info.minor, c.minor);
        EXPECT_EQ(info.versionNumber, c.versionNumber);
        EXPECT_EQ(info.buildNumber, c.buildNumber);
        EXPECT_EQ(info.buildPhase, c.buildPhase);
        EXPECT_EQ(info.extractSize, INT64_C(5000000000));
        EXPECT_EQ(info.packageExtractSize, 1024);
        EXPECT_EQ(info.indexdbExtractSize, 2048);
        EXPECT_EQ(info.hdpackImgExtractSize, -1);
    }
}

// The file itself is judged before any key is read.
TEST(VersionPatchInfoTest, RefusesAVersionFileThatIsNotAReadableRegularFile) {
    struct FileCase {
        const char *name;
        int mode;  // -1: a directory named VERSION; -2: no file at all
        std::string content;
        int32_t code;
    };
    const std::vector<FileCase> cases = {
        {"directory", -1, "", 7},
        {"missing", -2, "", 7},
        {"empty", 0644, "", 7},
        {"not readable by its owner", 0244, KeyFile(kPatchVersion), 7},
        {"readable by its owner only", 0400, KeyFile(kPatchVersion), kUntouched},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        SandboxProcess box;
        box.MakeDir("/tmp/upd");
        if (c.mode == -1) {
            box.MakeDir("/tmp/upd/VERSION");
        } else if (c.mode >= 0) {
            box.WriteFile("/tmp/upd/VERSION", c.content, c.mode);
        }
        SandboxOutcome out = box.Run([] {
            UPDT_PATCH_INFO info = {};
            int32_t code = kUntouched;
            const int ret = UPDTGetPatchInfo("/tmp/upd", &info, &code);
            return ret == 0 ? code : 1000 + code;
        });
        if (c.code == kUntouched) {
            EXPECT_EQ(out.value, kUntouched);
            EXPECT_TRUE(out.syslog.empty());
        } else {
            EXPECT_EQ(out.value, 1000 + c.code);
            ASSERT_EQ(out.syslog.size(), 1u);
            EXPECT_NE(out.syslog[0].find(" the file [/tmp/upd/VERSION]"), std::string::npos)
                << out.syslog[0];
        }
    }
}

TEST(VersionReadersTest, NullArgumentsAreRefusedWithoutAResultCode) {
    SandboxProcess box;
    SandboxOutcome out = box.Run([] {
        UPDT_SYS_INFO sys = {};
        UPDT_PATCH_INFO patch = {};
        int32_t code = kUntouched;
        int failures = 0;
        failures += UPDTGetSysInfo(nullptr, &sys, &code) == -1;
        failures += UPDTGetSysInfo("/", nullptr, &code) == -1;
        failures += UPDTGetSysInfo("/", &sys, nullptr) == -1;
        failures += UPDTGetPatchInfo(nullptr, &patch, &code) == -1;
        failures += UPDTGetPatchInfo("/tmp", nullptr, &code) == -1;
        failures += UPDTGetPatchInfo("/tmp", &patch, nullptr) == -1;
        return code == kUntouched ? failures : -1;
    });
    EXPECT_EQ(out.value, 6);
    ASSERT_EQ(out.syslog.size(), 6u);
    for (const std::string &line : out.syslog) {
        EXPECT_NE(line.find(" bad parameters"), std::string::npos) << line;
    }
}

}  // namespace
