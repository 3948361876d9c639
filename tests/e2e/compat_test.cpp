// The compatibility check (-p, -l) in the appliance: what the user interface finds in
// "/tmp/customized_reason" and the exit status, for each blocking and informing
// finding, the text catalogue of the update, the cluster roles, and the host checks
// of a virtual-machine guest with stand-ins of the guest's host tools.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scene.h"
#include "scene_constants.h"

namespace {

using appliance::Reply;
using appliance::Result;
using appliance::Scene;
using scenes::kGenericModel;

constexpr const char *kResultFile = "/tmp/customized_reason";
constexpr const char *kPackageTool = "/usr/kest/bin/kestpkg";
constexpr const char *kHostTool = "/usr/kest/bin/kestvorsatool";
constexpr const char *kPrepareTool = "/usr/kest/bin/kestvorsaupgradeprepare";
constexpr const char *kVolumeTable = "/run/keststorage/volumetab";
constexpr const char *kLdapDefinition = "/usr/kest/etc/kestservice.d/ldap-server.cfg";
constexpr const char *kItem = "<li style=\"list-style-position: inside;\">";

// The catalogue's texts. Two are templates with one %s among other "%" signs, which
// must come out as written.
const std::map<std::string, std::string> kTexts = {
    {"not_enough_version", "Update to %s first (100% needed, not %d or %n)."},
    {"full_volume_desc", "Volumes are almost full."},
    {"ldap_with_qha_desc", "Disable the LDAP server of the cluster."},
    {"not_supported_pkg_for_qha", "Remove %s; %s stays."},
    {"block_new_orsa_dr_desc", "A replication is running."},
    {"incompatible_desc", "Incompatible:"},
    {"never_support_desc", "Never supported:"},
    {"update_to_scrivo3", "Update the document suite."},
    {"update_to_scrivo3_and_replace_cloud", "Update the document suite and replace the sync."},
    {"must_read_description_short", "Read this first."},
};

std::string Catalogue(const std::map<std::string, std::string> &texts,
                      const std::string &prefix = "") {
    std::string content;
    for (const auto &[key, text] : texts) {
        content += key + "=" + prefix + text + "\n";
    }
    return content;
}

std::string Text(const std::string &key) {
    return kTexts.at(key);
}

// A running 6.2 system of build 25556, an update of build 25600 whose packages need
// 1024 KiB (twice on a volume), the catalogue in "enu", the 64 MiB /volume1 in the
// storage manager's table, no cluster and no replication.
Scene Appliance() {
    return Scene()
        .defaultsConf("unique", kGenericModel)
        .installedSystem(25556)
        .updateRecord(
            25600, {.unique = kGenericModel, .phase = 1, .extractKiB = 100000, .packageKiB = 1024})
        .updateFile("texts/enu/strings", Catalogue(kTexts))
        .file(kVolumeTable, "/dev/vg1000/lv /volume1 normal none loc-internal cnr-internal\n")
        .standin(kPackageTool, Reply{.exitCode = 1})
        .args({"-p"});
}

Scene ActiveClusterNode(Scene scene) {
    return scene.file("/tmp/.ha.running", "").file("/tmp/ha_role_active", "");
}

Scene LdapServer(Scene scene, bool enabled) {
    return scene.file(kLdapDefinition, std::string(R"({"auto_start": ")") +
                                           (enabled ? "yes" : "no") +
                                           R"(", "init_job_map": {"upstart": ["slapd"]}})");
}

Scene Enabled(Scene scene, const std::string &package) {
    return scene.file("/var/packages/" + package + "/enabled", "");
}

// The keys of the result file; none when it does not exist.
std::map<std::string, std::string> Keys(const Result &result) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(result.file(kResultFile).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return keys;
}

struct Finding {
    const char *name;
    std::function<Scene()> scene;
    int exitStatus;
    std::map<std::string, std::string> keys;  // the whole result file
    friend void PrintTo(const Finding &f, std::ostream *os) { *os << f.name; }
};

class Compat : public testing::TestWithParam<Finding> {};

TEST_P(Compat, WritesTheFindingForTheUserInterface) {
    const Finding &f = GetParam();
    const Result result = f.scene().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), f.exitStatus) << result.describe();
    EXPECT_EQ(Keys(result), f.keys) << result.describe();
    EXPECT_FALSE(result.progress().has_value()) << "the check writes no progress record";
}

std::map<std::string, std::string> Blocked(const std::string &reason) {
    return {{"can_continue", "no"}, {"reason", reason}};
}

std::map<std::string, std::string> Informed(const std::string &reason) {
    return {{"can_continue", "yes"},
            {"reason", reason},
            {"leading_note", Text("must_read_description_short")}};
}

const std::string kLunSection = "[iSCSI_LUN_1]\nname=lun1\n";

INSTANTIATE_TEST_SUITE_P(
    Blocking, Compat,
    testing::Values(
        Finding{"SystemAtTheMinimumBuild",
                [] { return Appliance().installedSystem(7320, {.major = 6, .minor = 0}); }, 62,
                Blocked("Update to ORSA 6.0-7321 first (100% needed, not %d or %n).")},
        Finding{"SystemBefore5565",
                [] { return Appliance().installedSystem(5564, {.major = 5, .minor = 2}); }, 62,
                Blocked("Update to ORSA 5.2-5565 first (100% needed, not %d or %n).")},
        Finding{"SystemOf4x",
                [] { return Appliance().installedSystem(3000, {.major = 4, .minor = 2}); }, 62,
                Blocked("Update to ORSA 4.3 first (100% needed, not %d or %n).")},
        Finding{"NamedSystem",
                [] {
                    return Appliance()
                        .installedSystem(4000, {.major = 4, .minor = 5})
                        .defaultsConf("os_name", "VORSA");
                },
                62, Blocked("Update to VORSA 5.0 first (100% needed, not %d or %n).")},
        Finding{"AlmostFullVolumeWithTargetLuns",
                [] { return Appliance().file("/volume1/@iSCSITrg/iscsi_lun.conf", kLunSection); },
                62, Blocked(Text("full_volume_desc") + "<br>[/volume1]")},
        Finding{"AlmostFullVolumeWithLuns",
                [] { return Appliance().file("/volume1/@iSCSI/LUN/iscsi_lun.conf", kLunSection); },
                62, Blocked(Text("full_volume_desc") + "<br>[/volume1]")},
        Finding{
            "ClusterLdapUpToItsBuild",
            [] { return LdapServer(ActiveClusterNode(Appliance().installedSystem(15016)), true); },
            62, Blocked(Text("ldap_with_qha_desc") + "<br>")},
        Finding{
            "ClusterOnlyPackageInstalled",
            [] { return ActiveClusterNode(Appliance()).reply(kPackageTool, Reply{.exitCode = 0}); },
            62, Blocked("Remove Gloamhold; %s stays.")},
        Finding{"DisasterRecoveryReplication",
                [] { return Appliance().currentConf("runsystemdr", "yes"); }, 62,
                Blocked(Text("block_new_orsa_dr_desc") + "<br>")},
        Finding{"DisasterRecoveryMarker",
                [] { return Appliance().file("/tmp/.systemdr.running", ""); }, 62,
                Blocked(Text("block_new_orsa_dr_desc") + "<br>")},
        // The first blocking finding is the only one.
        Finding{"OldSystemBeforeReplication",
                [] {
                    return Appliance()
                        .installedSystem(7000, {.major = 6, .minor = 0})
                        .currentConf("runsystemdr", "yes");
                },
                62, Blocked("Update to ORSA 6.0-7321 first (100% needed, not %d or %n).")},
        Finding{"LunsBeforeReplication",
                [] {
                    return Appliance()
                        .file("/volume1/@iSCSI/LUN/iscsi_lun.conf", kLunSection)
                        .currentConf("runsystemdr", "yes");
                },
                62, Blocked(Text("full_volume_desc") + "<br>[/volume1]")}));

INSTANTIATE_TEST_SUITE_P(
    Passing, Compat,
    testing::Values(
        Finding{"NothingToReport", [] { return Appliance(); }, 0, Informed("")},
        Finding{"SystemAfterTheMinimumBuild",
                [] { return Appliance().installedSystem(7321, {.major = 6, .minor = 0}); }, 0,
                Informed("")},
        Finding{
            "LunTableWithoutLuns",
            [] { return Appliance().file("/volume1/@iSCSI/LUN/iscsi_lun.conf", "name=lun1\n"); }, 0,
            Informed("")},
        Finding{"LunsOnAVolumeWithRoom",
                [] {
                    return Appliance()
                        .volume("/volume1", 256)
                        .file("/volume1/@iSCSI/LUN/iscsi_lun.conf", kLunSection);
                },
                0, Informed("")},
        Finding{
            "ClusterLdapAfterItsBuild",
            [] { return LdapServer(ActiveClusterNode(Appliance().installedSystem(15017)), true); },
            0, Informed("")},
        Finding{
            "ClusterLdapDisabled",
            [] { return LdapServer(ActiveClusterNode(Appliance().installedSystem(15016)), false); },
            0, Informed("")},
        Finding{"NoClusterNoClusterChecks",
                [] {
                    return LdapServer(Appliance().installedSystem(15016), true)
                        .reply(kPackageTool, Reply{.exitCode = 0});
                },
                0, Informed("")},
        Finding{"ReplicationSkipped",
                [] {
                    return Appliance()
                        .currentConf("runsystemdr", "yes")
                        .file("/tmp/.skip_dr_upgrade_check", "");
                },
                0, Informed("")},
        // The "not running" marker answers for the rest of the boot.
        Finding{"ReplicationMarkedNotRunning",
                [] {
                    return Appliance()
                        .currentConf("runsystemdr", "yes")
                        .file("/tmp/.systemdr.not.running", "");
                },
                0, Informed("")}));

INSTANTIATE_TEST_SUITE_P(
    Informing, Compat,
    testing::Values(
        Finding{"NeverSupportedPackage", [] { return Enabled(Appliance(), "MossLedger"); }, 62,
                Informed(Text("never_support_desc") + kItem + "Moss Ledger</li><br>")},
        Finding{"IncompatiblePackages",
                [] { return Enabled(Enabled(Appliance(), "qTessel"), "Fernquill"); }, 62,
                Informed(Text("incompatible_desc") + kItem + "Fernquill</li>" + kItem +
                         "qTessel</li><br>")},
        Finding{"BothKindsOfPackages",
                [] {
                    return Enabled(Enabled(Enabled(Appliance(), "BriarWatch"), "Talvane"),
                                   "Fernquill");
                },
                62,
                Informed(Text("incompatible_desc") + kItem + "Fernquill</li><br>" +
                         Text("never_support_desc") + kItem + "Talvane</li>" + kItem +
                         "Briar Watch</li><br>")},
        Finding{"InstalledButNotEnabled",
                [] { return Appliance().file("/var/packages/TarnVault/INFO", "version=1\n"); }, 0,
                Informed("")},
        Finding{"VolumesTooSmallForThePackages",
                [] { return Appliance().updateVersion("packageextractsize", "40000"); }, 62,
                Informed(Text("full_volume_desc") + "<br>")},
        Finding{"OnlyExternalVolumes",
                [] {
                    return Appliance()
                        .noVolume("/volume1")
                        .volume("/volumeUSB1", 16)
                        .updateVersion("packageextractsize", "40000");
                },
                0, Informed("")},
        Finding{"DocumentSuite2",
                [] { return Appliance().file("/var/packages/Tabrin/INFO", "version=\"2.7.1\"\n"); },
                62, Informed(Text("update_to_scrivo3") + "<br>")},
        Finding{"DocumentSuite1WithSyncServer",
                [] {
                    return Appliance()
                        .file("/var/packages/Tabrin/INFO", "version=\"1.0\"\n")
                        .file("/var/packages/Drovemark/INFO", "version=\"4\"\n");
                },
                62, Informed(Text("update_to_scrivo3_and_replace_cloud") + "<br>")},
        Finding{"DocumentSuite3",
                [] { return Appliance().file("/var/packages/Tabrin/INFO", "version=\"3.0\"\n"); },
                0, Informed("")},
        Finding{"DocumentSuite0",
                [] { return Appliance().file("/var/packages/Tabrin/INFO", "version=\"0.9\"\n"); },
                0, Informed("")},
        Finding{"DocumentSuiteWithoutVersion",
                [] { return Appliance().file("/var/packages/Tabrin/INFO", "package=Tabrin\n"); }, 0,
                Informed("")},
        Finding{"EverythingInItsOrder",
                [] {
                    return Enabled(Appliance(), "Corbeline")
                        .updateVersion("packageextractsize", "40000")
                        .file("/var/packages/Tabrin/INFO", "version=\"2\"\n");
                },
                62,
                Informed(Text("never_support_desc") + kItem + "Corbeline</li><br>" +
                         Text("full_volume_desc") + "<br>" + Text("update_to_scrivo3") + "<br>")}));

TEST(CompatCheck, ClusterOnlyPackageIsAskedOfThePackageTool) {
    const Result result =
        ActiveClusterNode(Appliance()).reply(kPackageTool, Reply{.exitCode = 0}).run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.calls(kPackageTool),
              (std::vector<std::vector<std::string>>{{"version", "Gloamhold"}}));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Failed to check if any conflict pkg exists\.$)"));
}

TEST(CompatCheck, ReplicationAnswerIsKeptInAMarker) {
    const Result running = Appliance().currentConf("runsystemdr", "yes").run();
    ASSERT_EQ(running.setupError(), "");
    EXPECT_TRUE(running.exists("/tmp/.systemdr.running"));
    EXPECT_FALSE(running.exists("/tmp/.systemdr.not.running"));
    const Result idle = Appliance().run();
    EXPECT_TRUE(idle.exists("/tmp/.systemdr.not.running"));
    EXPECT_FALSE(idle.exists("/tmp/.systemdr.running"));
}

TEST(CompatCheck, PassiveNodeLeavesTheEarlierResultAlone) {
    const std::string earlier = "can_continue=no\nreason=from the active node\n";
    const Result result = Enabled(Appliance(), "MossLedger")
                              .currentConf("runsystemdr", "yes")
                              .file("/tmp/.ha.running", "")
                              .file(kResultFile, earlier)
                              .reply(kPackageTool, Reply{.exitCode = 0})
                              .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(result.file(kResultFile), earlier);
    EXPECT_TRUE(result.calls(kPackageTool).empty());
}

TEST(CompatCheck, EarlierResultIsRemovedFirst) {
    const Result result =
        Appliance().file(kResultFile, "stale=yes\ncan_continue=no\nreason=old\n").run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(Keys(result), Informed(""));
}

TEST(CompatCheck, PlantedLinkIsReplacedNotFollowed) {
    const std::string victim = "keep=me\n";
    const Result result = Enabled(Appliance(), "MossLedger")
                              .file("/etc/victim.conf", victim)
                              .symlink(kResultFile, "/etc/victim.conf")
                              .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 62) << result.describe();
    EXPECT_EQ(result.file("/etc/victim.conf"), victim);
    EXPECT_EQ(Keys(result).at("can_continue"), "yes");
}

struct LanguageCase {
    const char *name;
    std::vector<std::string> args;
    std::function<Scene(Scene)> catalogues;
    int exitStatus;
    std::map<std::string, std::string> keys;
    friend void PrintTo(const LanguageCase &c, std::ostream *os) { *os << c.name; }
};

class CompatLanguage : public testing::TestWithParam<LanguageCase> {};

TEST_P(CompatLanguage, TextsComeFromTheLanguagesCatalogue) {
    const LanguageCase &c = GetParam();
    const Result result = c.catalogues(Enabled(Appliance(), "MossLedger")).args(c.args).run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), c.exitStatus) << result.describe();
    EXPECT_EQ(Keys(result), c.keys) << result.describe();
    if (c.keys.empty()) {
        EXPECT_FALSE(result.exists(kResultFile));
        EXPECT_TRUE(result.logged(R"(^\S+:\d+ Failed to get strings! .*/texts/.*/strings\[)"))
            << result.describe();
    }
}

std::map<std::string, std::string> MossLedger(const std::string &prefix) {
    return {{"can_continue", "yes"},
            {"reason", prefix + Text("never_support_desc") + kItem + "Moss Ledger</li><br>"},
            {"leading_note", prefix + Text("must_read_description_short")}};
}

INSTANTIATE_TEST_SUITE_P(
    Languages, CompatLanguage,
    testing::Values(
        LanguageCase{
            "French",
            {"-p", "-l", "fre"},
            [](Scene s) { return s.updateFile("texts/fre/strings", Catalogue(kTexts, "fre ")); },
            62,
            MossLedger("fre ")},
        LanguageCase{
            "LanguageBeforeMode",
            {"-l", "ger", "-p"},
            [](Scene s) { return s.updateFile("texts/ger/strings", Catalogue(kTexts, "ger ")); },
            62,
            MossLedger("ger ")},
        LanguageCase{"EmptyLanguageKeepsEnglish",
                     {"-p", "-l", ""},
                     [](Scene s) { return s; },
                     62,
                     MossLedger("")},
        LanguageCase{
            "LanguageCutTo7Characters",
            {"-p", "-l", "portuguese"},
            [](Scene s) { return s.updateFile("texts/portugu/strings", Catalogue(kTexts, "pt ")); },
            62,
            MossLedger("pt ")},
        LanguageCase{"MissingLanguage", {"-p", "-l", "jpn"}, [](Scene s) { return s; }, 62, {}},
        LanguageCase{"MissingCatalogue",
                     {"-p"},
                     [](Scene s) { return s.removed("/volume1/upd@te/texts/enu/strings"); },
                     62,
                     {}},
        LanguageCase{"CatalogueNotAFile",
                     {"-p", "-l", "chs"},
                     [](Scene s) { return s.dir("/volume1/upd@te/texts/chs/strings"); },
                     62,
                     {}},
        // Missing keys leave their texts empty; the check goes on.
        LanguageCase{"KeysMissing",
                     {"-p", "-l", "tha"},
                     [](Scene s) { return s.updateFile("texts/tha/strings", "other=1\n"); },
                     62,
                     {{"can_continue", "yes"},
                      {"reason", std::string(kItem) + "Moss Ledger</li><br>"},
                      {"leading_note", ""}}}));

TEST(CompatCheck, OldSystemWithoutItsTextGoesOnToTheInformingChecks) {
    std::map<std::string, std::string> texts = kTexts;
    texts.erase("not_enough_version");
    const Result result = Appliance()
                              .installedSystem(7000, {.major = 6, .minor = 0})
                              .updateFile("texts/enu/strings", Catalogue(texts))
                              .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(Keys(result), Informed(""));
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Failed to find key \[0x2000 )")) << result.describe();
}

// The guest's host tools: the host-query tool answers each question with a line
// (or nothing) and an exit code.
std::string HostTool(const std::string &systemLine, int systemExit, const std::string &packageLine,
                     int packageExit) {
    auto answer = [](const std::string &line, int code) {
        return std::string("        ") + (line.empty() ? "pass" : "print(" + line + ")") +
               "\n        return " + std::to_string(code) + "\n";
    };
    return "def run(argv):\n"
           "    if argv[1:] == ['--host-orsa-version-get']:\n" +
           answer(systemLine, systemExit) +
           "    if argv[1:] == ['--host-virtualization-package-version-get']:\n" +
           answer(packageLine, packageExit) + "    return 99\n";
}

std::string SystemLine(int build, int smallFix) {
    return "'{\"buildnumber\": " + std::to_string(build) +
           ", \"smallfixnumber\": " + std::to_string(smallFix) + "}'";
}

std::string PackageLine(const std::string &version) {
    return "'{\"version\": \"" + version + "\"}'";
}

// A guest of build 25556 whose host runs build 7267 with package 1.2.0-7405.
Scene Guest() {
    return Appliance()
        .defaultsConf("kestbios", "kvmx64")
        .standinScript(kHostTool, HostTool(SystemLine(7267, 0), 0, PackageLine("1.2.0-7405"), 0))
        .standin(kPrepareTool);
}

struct GuestCase {
    const char *name;
    std::function<Scene()> scene;
    int exitStatus;
    std::vector<std::vector<std::string>> hostToolCalls;
    const char *logged;  // a line the check leaves in the system log
    friend void PrintTo(const GuestCase &c, std::ostream *os) { *os << c.name; }
};

class CompatGuest : public testing::TestWithParam<GuestCase> {};

TEST_P(CompatGuest, HostMustRunTheNewGuest) {
    const GuestCase &c = GetParam();
    const Result result = c.scene().run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), c.exitStatus) << result.describe();
    EXPECT_EQ(result.calls(kHostTool), c.hostToolCalls) << result.describe();
    EXPECT_TRUE(result.logged(c.logged)) << result.describe();
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ VORSA upgrade preparing\.\.\.$)"));
    if (c.exitStatus != 0 && c.exitStatus != 62) {
        EXPECT_TRUE(result.logged(R"(^\S+:\d+ vorsa related check fail\.$)"));
        EXPECT_FALSE(result.exists(kResultFile)) << "a failed guest check writes no result";
    }
}

const std::vector<std::vector<std::string>> kSystemAsked = {{"--host-orsa-version-get"}};
const std::vector<std::vector<std::string>> kBothAsked = {
    {"--host-orsa-version-get"}, {"--host-virtualization-package-version-get"}};

Scene GuestHost(const std::string &systemLine, int systemExit, const std::string &packageLine,
                int packageExit) {
    return Guest().standinScript(kHostTool,
                                 HostTool(systemLine, systemExit, packageLine, packageExit));
}

INSTANTIATE_TEST_SUITE_P(
    Guests, CompatGuest,
    testing::Values(
        GuestCase{"HostAtTheMinimum", [] { return Guest(); }, 0, kBothAsked,
                  R"(^\S+:\d+ VORSA upgrade prepare result\[0\]$)"},
        GuestCase{"HostTooOld",
                  [] { return GuestHost(SystemLine(7266, 9), 0, PackageLine("9.9.9-9999"), 0); },
                  59, kSystemAsked,
                  R"(^\S+:\d+ host orsa version not compatible \[7266,9,7267,0\]$)"},
        GuestCase{"HostSmallFixTooOld",
                  [] { return GuestHost(SystemLine(7267, -1), 0, PackageLine("1.2.0-7405"), 0); },
                  59, kSystemAsked,
                  R"(^\S+:\d+ host orsa version not compatible \[7267,-1,7267,0\]$)"},
        GuestCase{"PackageTooOld",
                  [] { return GuestHost(SystemLine(7300, 0), 0, PackageLine("1.2.0-7404"), 0); },
                  63, kBothAsked, R"(^\S+:\d+ Check package version fail \[3\]$)"},
        GuestCase{"PackageSilentlyTooOld", [] { return GuestHost(SystemLine(7300, 0), 0, "", 1); },
                  63, kBothAsked, R"(^\S+:\d+ Package version is too old$)"},
        GuestCase{"PackageToolFailing", [] { return GuestHost(SystemLine(7300, 0), 0, "", 2); }, 60,
                  kBothAsked, R"(^\S+:\d+ Failed to pclose \[512\]$)"},
        GuestCase{"PackageVersionTooShort",
                  [] { return GuestHost(SystemLine(7300, 0), 0, PackageLine("1.3"), 0); }, 60,
                  kBothAsked, R"(^\S+:\d+ Invalid old version 1\.3$)"},
        GuestCase{"HostToolFailing", [] { return GuestHost("", 1, PackageLine("1.2.0-7405"), 0); },
                  60, kSystemAsked, R"(^\S+:\d+ Failed to readline, errno=)"},
        GuestCase{"HostToolBadJson",
                  [] { return GuestHost("'build 7300'", 0, PackageLine("1.2.0-7405"), 0); }, 60,
                  kSystemAsked, R"(^\S+:\d+ Failed to parse json build 7300$)"},
        GuestCase{"HostToolTextBuild",
                  [] {
                      return GuestHost(R"('{"buildnumber": "7300", "smallfixnumber": 0}')", 0,
                                       PackageLine("1.2.0-7405"), 0);
                  },
                  60, kSystemAsked, R"(^\S+:\d+ Json format error )"},
        GuestCase{"PackageToolBadJson",
                  [] { return GuestHost(SystemLine(7300, 0), 0, "'{\"version\": 1.2}'", 0); }, 60,
                  kBothAsked, R"(^\S+:\d+ Json format error \{)"},
        GuestCase{"HostToolMissing",
                  [] { return Guest().removed(kHostTool); },
                  60,
                  {},
                  R"(^\S+:\d+ Check ORSA version fail \[2\]$)"},
        GuestCase{"Q4HostOfBuild1",
                  [] {
                      return GuestHost(SystemLine(1, 0), 0, PackageLine("1.0.0-0001"), 0)
                          .defaultsConf("q4_orsa", "yes");
                  },
                  0, kBothAsked, R"(^\S+:\d+ VORSA upgrade prepare result\[0\]$)"},
        GuestCase{"Q4PackageTooOld",
                  [] {
                      return GuestHost(SystemLine(1, 0), 0, PackageLine("0.9.9-9999"), 0)
                          .defaultsConf("q4_orsa", "yes");
                  },
                  63, kBothAsked, R"(^\S+:\d+ Check package version fail \[3\]$)"},
        GuestCase{"AliPlatformAsksNothing",
                  [] { return GuestHost("", 1, "", 1).defaultsConf("ali_orsa", "yes"); },
                  0,
                  {},
                  R"(^\S+:\d+ VORSA upgrade prepare result\[0\]$)"},
        GuestCase{"GuestBuildUnreadable",
                  [] { return Guest().systemVersion("buildnumber", "abc"); },
                  60,
                  {},
                  R"(^\S+:\d+ Invalid buildnum abc$)"},
        GuestCase{"OldGuestPreparedByTheTool",
                  [] { return Guest().installedSystem(7279, {.major = 6, .minor = 0}); },
                  62,
                  {},
                  R"(^\S+:\d+ Version not enough$)"},
        GuestCase{"OldGuestRefusedByTheTool",
                  [] {
                      return Guest()
                          .installedSystem(7279, {.major = 6, .minor = 0})
                          .failTool(kPrepareTool, 1);
                  },
                  60,
                  {},
                  R"(^\S+:\d+ VORSA upgrade prepare failed\[1\]$)"},
        GuestCase{"OldGuestToolKilled",
                  [] {
                      return Guest()
                          .installedSystem(7279, {.major = 6, .minor = 0})
                          .standinScript(kPrepareTool,
                                         "import os, signal\n"
                                         "def run(argv):\n"
                                         "    os.kill(os.getpid(), signal.SIGKILL)\n");
                  },
                  59,
                  {},
                  R"(^\S+:\d+ Host version not compatible$)"}));

TEST(CompatCheck, OnlyGuestsAskTheHost) {
    for (const char *bios : {"kvmx64x", "KVMX64", "bromolow"}) {
        const Result result = GuestHost("", 1, "", 1).defaultsConf("kestbios", bios).run();
        ASSERT_EQ(result.setupError(), "");
        EXPECT_EQ(result.exitStatus(), 0) << bios << result.describe();
        EXPECT_TRUE(result.calls(kHostTool).empty()) << bios;
        EXPECT_FALSE(result.logged("VORSA upgrade preparing")) << bios;
    }
    for (const char *bios : {"nextkvmx64", "kvmcloud"}) {
        const Result result = GuestHost("", 1, "", 1).defaultsConf("kestbios", bios).run();
        ASSERT_EQ(result.setupError(), "");
        EXPECT_EQ(result.exitStatus(), 60) << bios << result.describe();
        EXPECT_EQ(result.calls(kHostTool), kSystemAsked) << bios;
    }
}

TEST(CompatCheck, OldGuestHandsTheMinimumToThePreparationTool) {
    const Result result = Guest().installedSystem(7279, {.major = 6, .minor = 0}).run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.calls(kPrepareTool), (std::vector<std::vector<std::string>>{{"7267", "0"}}));
    EXPECT_TRUE(result.calls(kHostTool).empty());
    const Result newer = Guest().installedSystem(7280, {.major = 6, .minor = 0}).run();
    EXPECT_TRUE(newer.calls(kPrepareTool).empty());
    EXPECT_EQ(newer.calls(kHostTool), kBothAsked);
}

}  // namespace
