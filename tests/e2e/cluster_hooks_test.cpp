// The cluster pre-update hooks of the real updater, on the active server of a
// two-node cluster whose peer is a second host: the edited message handler
// reaches the peer's real rsync daemon, messages reach the peer's handler, and
// the peer's KPTI answer (or its absence) decides the last hook.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "scene.h"
#include "test_files.h"

namespace {

using appliance::Reply;
using appliance::Result;
using appliance::Scene;
using Calls = std::vector<std::vector<std::string>>;

constexpr const char *kHandler = "/tmp/ha/handle_ais.sh";

// The peer's rsync module for the handler and the password both sides share.
constexpr const char *kPeerModule = "kestha_root";
constexpr const char *kPeerPassword = "peer-secret";

// The cluster's message handler before the hooks edit it.
constexpr const char *kOldHandler = R"~(#!/bin/sh
# Message handler of the cluster: $1 is the message file.
REMOTE_HOST=nas-a
log() {
    echo "$*" >> /tmp/ha/handler.log
}
case "$(cut -b 1-8 "$1")" in
"STRUCT  ")
    log "[STRUCT]"
    ;;
"P_CHKREQ")
    log "[check patch_old]"
    ;;
*)
    log "[other]"
    ;;
esac
)~";

// The peer's web-API answer to a KPTI request, as kCrmNode writes it.
constexpr const char *kAnswer = R"({"success":true})";

// The peer's side of crm_node: a message is written to a file and handed to the
// handler that the peer received; a KPTI request is answered after the delay
// in "/tmp/ha/.peer_answer_delay" (no file: never) with the peer's web-API answer.
constexpr const char *kCrmNode = R"~(import os, subprocess, time

def parse(args):
    found = {}
    i = 0
    while i < len(args):
        for name in ("--node", "--mesg"):
            if args[i].startswith(name + "="):
                found[name] = args[i][len(name) + 1:]
            elif args[i] == name and i + 1 < len(args):
                found[name] = args[i + 1]
                i += 1
        i += 1
    return found.get("--node"), found.get("--mesg", "")

def answer(pid):
    try:
        delay = float(open("/tmp/ha/.peer_answer_delay").read())
    except OSError:
        return
    if os.fork() == 0:
        os.setsid()
        if os.fork() == 0:
            time.sleep(delay)
            path = "/tmp/ha/ha.webapi.return.%d" % pid
            with open(path + ".part", "w") as f:
                f.write('{"success":true}')
            os.rename(path + ".part", path)
        os._exit(0)
    os.wait()

def run(argv):
    node, message = parse(argv[1:])
    if message.startswith("API_REQ "):
        answer(int(message[8:16]))
        return 0
    path = "/tmp/ha/message.%d" % time.time_ns()
    with open(path, "w") as f:
        f.write(message)
    subprocess.run(["/bin/sh", "/.appliance/peer/tmp/ha/handle_ais.sh", path])
    return 0
)~";

// The cluster tool: status, the peer's name and its address on the replication link.
std::string ClusterTool(const std::string &status) {
    return "import sys\n"
           "ANSWERS = {'--status': '" +
           status +
           "\\n', '--remote-name': 'nas-b\\n',\n"
           "           '--remote-drbdip': '" +
           appliance::kPeerAddress +
           "\\n'}\n"
           "def run(argv):\n"
           "    sys.stdout.write(ANSWERS.get(argv[1], ''))\n"
           "    return 0\n";
}

struct Layout {
    const char *name;
    bool package;
    const char *statusTool, *kptiTool, *passwordFile, *kptiCrmNode;
};

const Layout kPackage = {"package",
                         true,
                         "/var/packages/Pairwell/target/sbin/kestha",
                         "/usr/local/bin/kestha",
                         "/var/packages/Pairwell/etc/confsync/rsync.pw",
                         "/usr/local/bin/crm_node"};
const Layout kBuiltIn = {"built-in",
                         false,
                         "/usr/kest/kestha/sbin/kestha",
                         "/usr/kest/kestha/sbin/kestha",
                         "/usr/kest/kestha/etc/confsync/rsync.pw",
                         "/usr/bin/crm_node"};

// The active server of a healthy cluster of nas-a and nas-b, both online, with
// KPTI support; the tools of both layouts are there so that a wrong pick shows.
Scene ActiveServer(const Layout &layout) {
    Scene scene =
        Scene()
            .args({"-k", "pre"})
            .systemVersion("buildnumber", "25000")
            .defaultsConf("support_spectre_meltdown_mitigation", "yes")
            .file("/tmp/.ha.running", "")
            .file("/tmp/ha_role_active", "")
            .file("/var/run/corosync.pid", "1\n")  // the appliance's first process
            .file("/var/run/pacemaker.pid", "1\n")
            .file("/usr/kest/etc/packages/Pairwell/ha.conf", "host0=nas-a\nhost1=nas-b\n")
            .file("/tmp/ha/ha_node_status", "nas-a:ONLINE\nnas-b:ONLINE\n")
            .file("/tmp/ha/info_hd.remote", "disk\n")
            .dir("/var/lib/ha")
            .file(kHandler, kOldHandler, 0755)
            .file(layout.passwordFile, std::string(kPeerPassword) + "\n", 0600)
            .standin("/usr/kest/bin/kestwebapi",
                     Reply{.out = R"({"data":{"enable_spectre_meltdown_mitigation":true},)"
                                  R"("success":true})"});
    for (const Layout *each : {&kPackage, &kBuiltIn}) {
        scene.standinScript(each->statusTool, ClusterTool("healthy"))
            .standinScript(each->kptiTool, ClusterTool("healthy"))
            .standinScript(each->kptiCrmNode, kCrmNode);
    }
    if (layout.package) {
        scene.file("/var/packages/Pairwell/INFO", "package=\"Pairwell\"\n");
    }
    return scene;
}

// The shell's own syntax check of a script.
bool ShellAccepts(const std::string &script) {
    const testing_support::ScratchDir scratch("handler-check");
    if (scratch.path().empty()) {
        return false;
    }
    testing_support::WriteFile(scratch.Path("handler"), script);
    return system(("sh -n " + scratch.Path("handler")).c_str()) == 0;
}

// The peer's copy is the local edit: the old handler with a new branch put in
// right before the line label, all else unchanged.
void ExpectEditedHandler(const Result &result, const std::string &label,
                         const std::string &newBranch) {
    const auto local = result.file(kHandler);
    const auto peer = result.peerFile(kHandler);
    ASSERT_TRUE(local.has_value());
    ASSERT_TRUE(peer.has_value()) << "the peer's rsync daemon did not receive the handler\n"
                                  << result.describe();
    EXPECT_EQ(*peer, *local);
    EXPECT_TRUE(ShellAccepts(*peer)) << *peer;
    const std::string old = kOldHandler;
    const size_t at = old.find(label + "\n");
    ASSERT_NE(at, std::string::npos);
    ASSERT_GT(peer->size(), old.size());
    EXPECT_TRUE(peer->starts_with(old.substr(0, at) + newBranch + "\n")) << *peer;
    EXPECT_TRUE(peer->ends_with(old.substr(at))) << *peer;
    EXPECT_EQ(peer->rfind(label + "\n"), peer->size() - (old.size() - at))
        << "the old branch comes after the new one\n"
        << *peer;
}

std::regex KptiRequest(const char *value) {
    return std::regex(std::string(R"(^API_REQ [ \d]{7}\d--exec api=KEST\.Core\.Hardware\.)"
                                  R"(SpectreMeltdown method=set version=1 )"
                                  "enable_spectre_meltdown_mitigation=") +
                      value + "$");
}

// The response file that a KPTI request asks for: named by the requester's ID.
std::string ResponseFileOf(const std::string &request) {
    return "/tmp/ha/ha.webapi.return." + std::to_string(std::stoi(request.substr(8, 8)));
}

void ExpectOnlyLayoutTools(const Result &result, const Layout &used, const Layout &other) {
    for (const char *tool : {other.statusTool, other.kptiTool, other.kptiCrmNode}) {
        if (std::string(tool) != used.statusTool && std::string(tool) != used.kptiTool &&
            std::string(tool) != used.kptiCrmNode) {
            EXPECT_TRUE(result.calls(tool).empty()) << used.name << " layout called " << tool;
        }
    }
}

TEST(ClusterHooks, BuiltInLayoutHandsUpdatePreToThePeer) {
    const Result result = ActiveServer(kBuiltIn)
                              .file("/tmp/ha/.peer_answer_delay", "0")
                              .rsyncPeer(kPeerModule, kPeerPassword)
                              .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    ExpectEditedHandler(result, R"("STRUCT  "))", "\"UPDT_PRE\")\nlog \"[UPDT_PRE]\"");
    const auto peer = result.peerFile(kHandler).value_or("");
    EXPECT_NE(peer.find("if ([ -f /upd@te.pat ] || [ -f /upd@te_passv.pat ]) && "
                        "[ \"\" != \"$(/bin/crm status|grep standby|grep \"\\<$($HA_PREFIX"),
              std::string::npos)
        << peer;

    // The status tool, then the crm_node of "/bin" for the message and of "/usr/bin" for KPTI.
    EXPECT_EQ(result.calls(kBuiltIn.statusTool),
              (Calls{{"--status"}, {"--remote-name"}, {"--remote-drbdip"}, {"--remote-name"}}));
    const Calls crm = result.calls("/usr/bin/crm_node");
    ASSERT_EQ(crm.size(), 2u) << result.describe();
    EXPECT_EQ(crm[0], (std::vector<std::string>{"--node=nas-b", "--mesg=UPDT_PRE"}));
    ASSERT_EQ(crm[1].size(), 4u);
    EXPECT_EQ(crm[1][0], "--node");
    EXPECT_EQ(crm[1][1], "nas-b");
    EXPECT_EQ(crm[1][2], "--mesg");
    EXPECT_TRUE(std::regex_search(crm[1][3], KptiRequest("true"))) << crm[1][3];
    EXPECT_EQ(result.file(ResponseFileOf(crm[1][3])), std::optional<std::string>(kAnswer))
        << "the answer stays after it was read";
    ExpectOnlyLayoutTools(result, kBuiltIn, kPackage);

    // The message reached the peer's copy of the handler, whose new branch took it.
    EXPECT_EQ(result.file("/tmp/ha/handler.log"), std::optional<std::string>("[UPDT_PRE]\n"));
    EXPECT_TRUE(
        result.logged(R"(^updater_hook_pre_lib:\d+ Succeeded in synchronizing KPTI setting$)"))
        << result.describe();
    EXPECT_TRUE(result.logged(R"(^updater_hook_pre_lib:\d+ KPTI setting: enabled$)"));
}

TEST(ClusterHooks, PackageLayoutInstallsThePatchCheckAndWaitsForTheKptiAnswer) {
    const Result result = ActiveServer(kPackage)
                              .file("/tmp/ha/.peer_answer_delay", "5")
                              .rsyncPeer(kPeerModule, kPeerPassword)
                              .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    ExpectEditedHandler(result, R"("P_CHKREQ"))", "\"P_CHKREQ\")\nlog \"[check patch_new]\"");
    EXPECT_EQ(result.calls(kPackage.statusTool),
              (Calls{{"--status"}, {"--remote-name"}, {"--remote-drbdip"}}));
    EXPECT_EQ(result.calls(kPackage.kptiTool), (Calls{{"--remote-name"}}));
    const Calls crm = result.calls(kPackage.kptiCrmNode);
    ASSERT_EQ(crm.size(), 1u) << result.describe();
    EXPECT_TRUE(std::regex_search(crm[0].back(), KptiRequest("true"))) << crm[0].back();
    EXPECT_EQ(result.file(ResponseFileOf(crm[0].back())), std::optional<std::string>(kAnswer))
        << "the answer stays after it was read";
    ExpectOnlyLayoutTools(result, kPackage, kBuiltIn);
    EXPECT_TRUE(result.calls("/usr/bin/crm_node").empty()) << "no message in this layout";
    EXPECT_TRUE(
        result.logged(R"(^updater_hook_pre_lib:\d+ Succeeded in synchronizing KPTI setting$)"))
        << result.describe();
    // The answer came within the 42 tests.
    for (const auto &line : result.syslog()) {
        EXPECT_EQ(line.message.find("No response"), std::string::npos) << line.message;
    }
}

TEST(ClusterHooks, KptiWithoutAnswerStopsTheUpdateAfterFortyTwoTests) {
    // Answers left by earlier processes do not count as the peer's.
    Scene scene = ActiveServer(kBuiltIn).reply(kBuiltIn.statusTool, Reply{.out = "degraded\n"}, 1);
    constexpr int kLastPlanted = 200;
    for (int pid = 2; pid <= kLastPlanted; ++pid) {
        scene.file("/tmp/ha/ha.webapi.return." + std::to_string(pid), R"({"success":true})");
    }
    const Result result = scene.run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 255) << result.describe();
    const auto noResponse = result.syslogMatching(
        R"(^updater_hook_pre_lib:\d+ No response: /tmp/ha/ha\.webapi\.return\.\d+$)");
    ASSERT_EQ(noResponse.size(), 1u) << result.describe();
    const std::string &message = noResponse[0].message;
    EXPECT_LE(std::stoi(message.substr(message.rfind('.') + 1)), kLastPlanted)
        << "a stale answer was planted for the requester";
    EXPECT_TRUE(result.logged(R"(^updater_hook_pre_lib:\d+ Failed to set remote KPTI$)"));
    EXPECT_TRUE(result.logged(
        R"(^updater_hook:\d+ upgrade flow is interruptted by hard type pre-hook, err=255$)"));
    EXPECT_GE(result.seconds(), 10.25) << "41 pauses of 250 ms between 42 tests";
}

// The branch that the package layout's hook puts into the handler, run on the
// peer as the cluster would: a "P_CHKREQ" message from process 4242 for an update file.
TEST(ClusterHooks, InsertedPatchCheckBranchAnswersTheRequester) {
    const Result edited = ActiveServer(kPackage)
                              .reply(kPackage.kptiTool, Reply{.out = "\n"})  // KPTI fails early
                              .rsyncPeer(kPeerModule, kPeerPassword)
                              .run();
    ASSERT_EQ(edited.setupError(), "");
    const auto handler = edited.peerFile(kHandler);
    ASSERT_TRUE(handler.has_value()) << edited.describe();

    const std::string update(1000, 'u');
    const struct {
        const char *name;
        std::string status;  // the web API's upgrade status
        int checkExit;       // the update-file check
        std::string result;
        bool updateKept;
    } cases[] = {
        {"allowed and sound", R"({"success":true,"data":{"allow_upgrade":true}})", 0, "0", true},
        {"no space",
         R"({"success":true,"data":{"allow_upgrade":false,"reason":"no enough volume space"}})", 0,
         "2", false},
        {"not allowed", R"({"success":true,"data":{"allow_upgrade":false}})", 0, "1", false},
        {"bad update file", R"({"success":true,"data":{"allow_upgrade":true}})", 1, "3", false},
    };
    for (const auto &c : cases) {
        char message[64];
        snprintf(message, sizeof(message), "P_CHKREQ%8d/volume1/upd@te.pat", 4242);
        const Result result =
            Scene()
                .file(kHandler, *handler, 0755)
                .file("/tmp/ha/message", message)
                .file("/volume1/upd@te.pat", update)
                .standin("/usr/kest/bin/kestgetkeyvalue", Reply{.out = "6.2.2\n"})
                .standin("/usr/bin/kestwebapi", Reply{.out = c.status})
                .standin("/usr/kest/sbin/kestupgrade", Reply{.exitCode = c.checkExit})
                .standin("/usr/bin/kestha_log")
                .standinScript("/usr/bin/crm_node",
                               "import shutil\n"
                               "def run(argv):\n"
                               "    path = argv[2].split(':', 1)[1]\n"
                               "    shutil.copy(path, '/tmp/ha/delivered.part')\n"
                               "    shutil.move('/tmp/ha/delivered.part', '/tmp/ha/delivered')\n"
                               "    return 0\n")
                // The branch runs in the background and removes the message last: wait for
                // both its answer and its end, up to 100 s on the appliance's clock.
                .command({"/bin/sh", "-c",
                          "sh /tmp/ha/handle_ais.sh /tmp/ha/message; i=0; "
                          "while { [ ! -f /tmp/ha/delivered ] || [ -e /tmp/ha/message ]; } && "
                          "[ $i -lt 1000 ]; do sleep 0.1; i=$((i+1)); done"})
                .run();
        ASSERT_EQ(result.setupError(), "") << c.name;
        EXPECT_EQ(result.file("/tmp/ha/delivered"),
                  std::optional<std::string>("P_CHKRES\n4242\n" + c.result))
            << c.name << "\n"
            << result.describe();
        const Calls crm = result.calls("/usr/bin/crm_node");
        ASSERT_EQ(crm.size(), 1u) << c.name;
        EXPECT_TRUE(std::regex_match(
            crm[0][1], std::regex(R"(--mesg=-fIlE-:/tmp/ha/\.ha\.patch\.check\.\d+)")))
            << crm[0][1];
        EXPECT_EQ(crm[0][0], "--node=nas-a") << c.name;
        EXPECT_EQ(result.exists("/volume1/upd@te.pat"), c.updateKept) << c.name;
        EXPECT_EQ(result.file("/tmp/ha/handler.log"),
                  std::optional<std::string>("[check patch_new]\n"))
            << c.name;
        EXPECT_EQ(result.calls("/usr/bin/kestwebapi"),
                  (Calls{{"--exec", "api=KEST.Core.Upgrade", "method=status"}}))
            << c.name;
        EXPECT_FALSE(result.exists("/tmp/server.pat.size")) << c.name;
        EXPECT_FALSE(result.exists("/tmp/ha/message")) << c.name;
    }
}

}  // namespace

namespace {

// Only a sed that cannot run fails the hook; any rsync failure does; a server
// that is not active starts nothing.
TEST(ClusterHooks, SedRsyncAndRoleDecideTheHandlerInstall) {
    const struct {
        const char *name;
        Scene scene;
        int status;
        size_t rsyncCalls, messages;
    } cases[] = {
        {"sed exits 1",
         ActiveServer(kBuiltIn).failTool("/bin/sed", 1).failTool("/usr/bin/rsync", 0), 0, 1, 1},
        {"rsync exits 23", ActiveServer(kBuiltIn).failTool("/usr/bin/rsync", 23), 255, 1, 0},
        {"not active",
         ActiveServer(kBuiltIn).removed("/tmp/ha_role_active").wrapTool("/usr/bin/rsync"), 0, 0, 0},
    };
    for (const auto &c : cases) {
        const Result result = Scene(c.scene)
                                  .systemVersion("buildnumber", "25001")
                                  .file("/tmp/ha/.peer_answer_delay", "0")
                                  .run();
        ASSERT_EQ(result.setupError(), "") << c.name;
        EXPECT_EQ(result.exitStatus(), c.status) << c.name << "\n" << result.describe();
        EXPECT_EQ(result.calls("/usr/bin/rsync").size(), c.rsyncCalls) << c.name;
        EXPECT_EQ(result.calls("/usr/bin/crm_node").size(), c.messages) << c.name;
        EXPECT_EQ(
            result.logged(
                R"(^updater_hook_pre_lib:\d+ Failed to sync the updated handle ais file to remote$)"),
            c.status == 255)
            << c.name;
    }
    const Result idle = Scene(cases[2].scene).systemVersion("buildnumber", "25000").run();
    EXPECT_EQ(idle.exitStatus(), 0) << idle.describe();
    for (const Layout *layout : {&kBuiltIn, &kPackage}) {
        EXPECT_TRUE(idle.calls(layout->statusTool).empty());
        EXPECT_TRUE(idle.calls(layout->kptiCrmNode).empty());
    }
    EXPECT_TRUE(idle.calls("/usr/kest/bin/kestwebapi").empty());
}

}  // namespace
