// The version hooks (-k pre, -k post) of the real updater in the appliance:
// which rows run for the installed build and in which order, and what a
// failing, killed or chatty hook does to the run.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "scene.h"

namespace {

using appliance::Reply;
using appliance::Result;
using appliance::Scene;

constexpr const char *kBuiltInTool = "/usr/kest/kestha/sbin/kestha";

// The messages of the hook runner and the cluster hooks, in order, each as its source
// name and text ("updater_hook: fork failed"): the line number is the build's own.
std::vector<std::string> HookLines(const Result &result) {
    static const std::regex prefix(R"(^(updater_hook(_pre_lib)?):\d+ )");
    std::vector<std::string> lines;
    for (const auto &line : result.syslog()) {
        std::smatch match;
        if (std::regex_search(line.message, match, prefix)) {
            EXPECT_EQ(line.priority, 3) << line.message;
            lines.push_back(match[1].str() + ": " + line.message.substr(match.length()));
        }
    }
    return lines;
}

// A message of the hook runner, and one of the cluster hooks, as HookLines gives them.
std::string Runner(const std::string &text) {
    return "updater_hook: " + text;
}

std::string Cluster(const std::string &text) {
    return "updater_hook_pre_lib: " + text;
}

// The active server of a running cluster whose cluster tool reports status.
Scene ActiveCluster(const std::string &status) {
    return Scene()
        .args({"-k", "pre"})
        .file("/tmp/.ha.running", "")
        .file("/tmp/ha_role_active", "")
        .file("/tmp/ha/info_hd.remote", "disk 1\n")
        .dir("/var/lib/ha")
        .wrapTool("/bin/cp")
        .standin(kBuiltInTool, Reply{.out = status + "\n"});
}

const std::vector<std::string> kCopied = {"/tmp/ha/info_hd.remote", "/var/lib/ha/info_hd.remote"};

TEST(Hooks, PreRowsForTheInstalledBuildRunInTableOrder) {
    const std::string unhealthy = Cluster("HA is not healthy(degraded), skip run pre hook");
    const std::string kpti[] = {Cluster("Start synchronizing KPTI setting"),
                                Cluster("Do not support KPTI")};
    const struct {
        const char *build;
        std::vector<std::string> lines;
    } cases[] = {
        {"25001", {unhealthy}},
        {"25000", {unhealthy, Runner("execute hook action for version: 25000"), kpti[0], kpti[1]}},
        {"23722",
         {unhealthy, Runner("execute hook action for version: 23722"),
          Runner("execute hook action for version: 25000"), kpti[0], kpti[1]}},
    };
    for (const auto &c : cases) {
        const Result result = ActiveCluster("degraded").systemVersion("buildnumber", c.build).run();
        ASSERT_EQ(result.setupError(), "");
        EXPECT_EQ(result.exitStatus(), 0) << result.describe();
        EXPECT_EQ(HookLines(result), c.lines) << c.build << "\n" << result.describe();
        EXPECT_EQ(result.calls(kBuiltInTool), (std::vector<std::vector<std::string>>{{"--status"}}))
            << c.build;
        EXPECT_EQ(result.calls("/bin/cp"), (std::vector<std::vector<std::string>>{kCopied}))
            << c.build;
        EXPECT_EQ(result.file("/var/lib/ha/info_hd.remote"),
                  std::optional<std::string>("disk 1\n"));
        EXPECT_FALSE(result.progress().has_value()) << "the hooks write no progress record";
    }
}

TEST(Hooks, MissingSystemVersionRunsEveryRow) {
    const Result result = ActiveCluster("degraded").removed("/etc.defaults/VERSION").run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    const std::vector<std::string> expected = {
        Runner("Failed to get buildnum from /etc.defaults/VERSION"),
        Cluster("HA is not healthy(degraded), skip run pre hook"),
        Runner("execute hook action for version: 23722"),
        Runner("execute hook action for version: 25000"),
        Cluster("Start synchronizing KPTI setting"),
        Cluster("Do not support KPTI"),
    };
    EXPECT_EQ(HookLines(result), expected) << result.describe();
}

TEST(Hooks, FailingOrKilledHardHookStopsTheRun) {
    const struct {
        const char *name;
        Scene scene;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {"returns -1",
         ActiveCluster("").reply(kBuiltInTool, Reply{.exitCode = 1}),
         255,
         {Cluster("Failed to get HA status"), Runner("failed to execute action: 0"),
          Runner("upgrade flow is interruptted by hard type pre-hook, err=255")}},
        {"killed",
         ActiveCluster("").standinScript(kBuiltInTool,
                                         "import os, signal\n"
                                         "def run(argv):\n"
                                         "    os.kill(os.getppid(), signal.SIGKILL)\n"
                                         "    return 0\n"),
         137,
         {Runner("failed to execute action: 0"),
          Runner("upgrade flow is interruptted by hard type pre-hook, err=137")}},
        {"cannot be started",
         ActiveCluster("degraded").processLimit(1),
         255,
         {Runner("fork failed"), Runner("failed to execute action: 0"),
          Runner("upgrade flow is interruptted by hard type pre-hook, err=-1")}},
    };
    for (const auto &c : cases) {
        const Result result = Scene(c.scene).systemVersion("buildnumber", "20000").run();
        ASSERT_EQ(result.setupError(), "") << c.name;
        EXPECT_EQ(result.exitStatus(), c.status) << c.name << "\n" << result.describe();
        EXPECT_EQ(HookLines(result), c.lines) << c.name << "\n" << result.describe();
        EXPECT_TRUE(result.calls("/bin/cp").empty()) << c.name << ": later rows do not run";
        EXPECT_FALSE(result.exists("/var/lib/ha/info_hd.remote")) << c.name;
    }
}

TEST(Hooks, PostHooksNeverFailTheRun) {
    const struct {
        const char *name;
        int processLimit;
        std::vector<std::string> lines;
    } cases[] = {
        {"hook runs", 0, {}},
        {"hook fails",
         1,
         {Runner("fork failed"), Runner("failed to execute action: 0"),
          Runner("post-hook of version 0 failed, err=-1")}},
    };
    for (const auto &c : cases) {
        Scene scene = Scene().args({"-k", "post"}).systemVersion("buildnumber", "20000");
        if (c.processLimit > 0) {
            scene.processLimit(c.processLimit);
        }
        const Result result = scene.run();
        ASSERT_EQ(result.setupError(), "") << c.name;
        EXPECT_EQ(result.exitStatus(), 0) << c.name << "\n" << result.describe();
        EXPECT_EQ(HookLines(result), c.lines) << c.name << "\n" << result.describe();
    }
}

TEST(Hooks, HookOutputNeverReachesTheUpdaterOutput) {
    // The cluster tool and cp both write to their standard streams; so would any hook.
    const Result result =
        ActiveCluster("degraded")
            .reply(kBuiltInTool, Reply{.out = "degraded\n", .err = "kestha: cluster degraded\n"})
            .removed("/tmp/ha/info_hd.remote")
            .systemVersion("buildnumber", "25001")
            .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(HookLines(result),
              (std::vector<std::string>{Cluster("HA is not healthy(degraded), skip run pre hook"),
                                        Cluster("Failed to copy /tmp/ha/info_hd.remote")}))
        << result.describe();
    EXPECT_EQ(result.calls("/bin/cp").size(), 1u);
    EXPECT_EQ(result.out(), "");
    EXPECT_EQ(result.err(), "");
}

TEST(Hooks, WithoutAClusterNoHookStartsAProgram) {
    const Result result = Scene()
                              .args({"-k", "pre"})
                              .systemVersion("buildnumber", "23722")
                              .file("/tmp/ha/info_hd.remote", "disk 1\n")
                              .wrapTool("/bin/cp")
                              .standin(kBuiltInTool, Reply{.out = "healthy\n"})
                              .run();
    ASSERT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(HookLines(result),
              (std::vector<std::string>{Runner("execute hook action for version: 23722"),
                                        Runner("execute hook action for version: 25000")}));
    EXPECT_TRUE(result.calls(kBuiltInTool).empty());
    EXPECT_TRUE(result.calls("/bin/cp").empty());
    EXPECT_TRUE(result.exists("/tmp/.ha.not.running"));
}

}  // namespace
