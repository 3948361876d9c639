// Cluster state queries: the status words, node and cluster states, and the
// queries over the cluster package's files in a sandboxed appliance.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "appliance_sandbox.h"
#include "lib/ha/ha.h"
#include "test_files.h"

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

// A process ID that names no process: a child that has been reaped.
pid_t DeadPid() {
    pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// A running cluster of host0 "alpha" and host1 (name given) with both daemons
// alive and the node status file given.
void WriteCluster(const std::string &host1, const std::string &status, bool pacemakerAlive = true) {
    WriteFile("/tmp/.ha.running", "");
    WriteFile("/var/run/corosync.pid", std::to_string(getpid()) + "\n");
    WriteFile("/var/run/pacemaker.pid",
              std::to_string(pacemakerAlive ? getpid() : DeadPid()) + "\n");
    WriteFile("/usr/kest/etc/packages/Pairwell/ha.conf", "host0=alpha\nhost1=" + host1 + "\n");
    WriteFile("/tmp/ha/ha_node_status", status);
}

TEST(HaNodeStateTest, FlagsTextGivesTheNodeState) {
    const struct {
        const char *flags;
        uint32_t bits;
        int state;
    } cases[] = {
        {"ONLINE", 0x04, 3},          {" ONLINE\n", 0x04, 3},       {"ONLINE STANDBY", 0x14, 4},
        {"ONLINE,PENDING", 0x44, 4},  {"UNCLEAN ONLINE", 0x06, 4},  {"OFFLINE", 0x08, 6},
        {"OFFLINE UNCLEAN", 0x0A, 6}, {"OFFLINE STANDBY", 0x18, 5}, {"ONFAIL ONLINE", 0x24, 7},
        {"ONFAIL", 0x20, 7},          {"OFFLINE ONLINE", 0x0C, 5},  {"online", 0, 0},
        {"STANDBY", 0x10, 0},         {"UNCLEAN", 0x02, 0},         {"", 0, 0},
        {"XONLINEX", 0x04, 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HACrmStatusBits(c.flags), c.bits) << c.flags;
        EXPECT_EQ(HANodeStateFromBits(c.bits), c.state) << c.flags;
    }
}

TEST(HaNodeStateTest, NodeStatesGiveTheClusterState) {
    const struct {
        int a, b, state;
    } cases[] = {
        {3, 3, 1}, {3, 6, 2}, {6, 3, 2}, {3, 2, 5}, {2, 3, 5}, {7, 3, 3}, {3, 7, 3},
        {1, 3, 4}, {3, 1, 4}, {1, 7, 4}, {0, 0, 2}, {4, 4, 2}, {2, 2, 2}, {7, 2, 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HAClusterStateFromNodes(c.a, c.b), c.state) << c.a << "," << c.b;
    }
}

TEST(HaNodeStateTest, StatusLinesSplitAtTheFirstColonAndTheLastLineWins) {
    const std::string text =
        "alpha:ONLINE\n"
        "beta:OFFLINE\n"
        "no colon ONFAIL\n"
        "gamma:x:ONFAIL\n"
        "beta:ONLINE STANDBY\n"
        ":PENDING\n"
        "delta:ONLINE";  // no line end at the end of the file
    const struct {
        const char *name;
        uint32_t bits;
    } cases[] = {
        {"alpha", 0x04}, {"beta", 0x14}, {"gamma", 0x20}, {"gamma:x", 0},         {"", 0x40},
        {"delta", 0x04}, {"Alpha", 0},   {"alpha ", 0},   {"no colon ONFAIL", 0},
    };
    for (const auto &c : cases) {
        FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(HANodeStatusRead(stream, c.name), c.bits) << c.name;
        fclose(stream);
    }
    FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    EXPECT_EQ(HANodeStatusRead(stream, nullptr), 0u);
    fclose(stream);
}

TEST(HaConfTest, KeyNamesOfTheTypes) {
    const struct {
        int type, index;
        const char *key;  // null: refused
    } cases[] = {
        {0, 0, "drbd_if"},   {7, 0, "host0"},   {8, 5, "host1"},     {12, 0, "corosync_key"},
        {29, 0, "lan_num"},  {30, 0, "ha_if0"}, {31, 11, "ha_ip11"}, {38, 3, "ha_mac_3"},
        {40, 11, "mac1_11"}, {30, 12, nullptr}, {40, -1, nullptr},   {41, 0, nullptr},
        {-1, 0, nullptr},
    };
    for (const auto &c : cases) {
        char key[HA_CONF_KEY_SIZE] = {};
        EXPECT_EQ(HAConfKeyName(c.type, c.index, key), c.key != nullptr) << c.type;
        if (c.key != nullptr) {
            EXPECT_STREQ(key, c.key) << c.type;
        }
    }
}

TEST(HaQueriesTest, RunningMarkersAndSettings) {
    EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                          [] {
                              // The running marker answers without the settings.
                              WriteFile("/tmp/.ha.running", "");
                              EXPECT_EQ(QLIBCHaIsRunning(), 1);
                              EXPECT_EQ(QLIBCHaIsActive(), 0);
                              WriteFile("/tmp/ha_role_active", "");
                              EXPECT_EQ(QLIBCHaIsActive(), 1);
                              EXPECT_FALSE(Exists("/tmp/.ha.not.running"));
                              unlink("/tmp/.ha.running");

                              // Both settings yes: running, and no marker is written.
                              WriteFile("/etc.defaults/kestinfo.conf", "support_ha=\"yes\"\n");
                              WriteFile("/etc/kestinfo.conf", "runha=\"yes\"\n");
                              EXPECT_EQ(QLIBCHaIsRunning(), 1);
                              EXPECT_FALSE(Exists("/tmp/.ha.not.running"));

                              // runha no: the negative marker is made and answers from then on.
                              WriteFile("/etc/kestinfo.conf", "runha=\"no\"\n");
                              EXPECT_EQ(QLIBCHaIsRunning(), 0);
                              EXPECT_TRUE(Exists("/tmp/.ha.not.running"));
                              WriteFile("/etc/kestinfo.conf", "runha=\"yes\"\n");
                              EXPECT_EQ(QLIBCHaIsRunning(), 0);
                              EXPECT_EQ(QLIBCHaIsActive(), 0);
                              EXPECT_EQ(QLIBCHaHasPassive(), -1);
                          });
}

TEST(HaQueriesTest, NegativeMarkerIsNeverWrittenThroughALink) {
    EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                          [] {
                              ASSERT_EQ(symlink("/etc/planted", "/tmp/.ha.not.running"), 0);
                              EXPECT_EQ(QLIBCHaIsRunning(), 0);
                              EXPECT_FALSE(Exists("/etc/planted"));
                          });
}

TEST(HaQueriesTest, PassiveServerFromTheNodeStatus) {
    const struct {
        const char *name;
        std::string host1, status;
        bool pacemakerAlive;
        int cluster, passive;
    } cases[] = {
        {"host0 online, host1 offline", "beta", "alpha:ONLINE\nbeta:OFFLINE\n", true, 2, 1},
        {"both online", "beta", "alpha:ONLINE\nbeta:ONLINE\n", true, 1, 1},
        {"host1 not configured", "", "alpha:ONLINE\n", true, 5, 0},
        {"host1 failed", "beta", "alpha:ONLINE\nbeta:ONFAIL ONLINE\n", true, 3, -1},
        {"no status file", "beta", "", true, 2, 1},
        {"pacemaker dead", "beta", "alpha:ONLINE\nbeta:ONLINE\n", false, 4, -1},
    };
    for (const auto &c : cases) {
        EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                              [&c] {
                                  WriteCluster(c.host1, c.status, c.pacemakerAlive);
                                  if (c.status.empty()) {
                                      unlink("/tmp/ha/ha_node_status");
                                  }
                                  SyslogCapture log;
                                  EXPECT_EQ(HAGetClusterState(), c.cluster);
                                  EXPECT_EQ(QLIBCHaHasPassive(), c.passive);
                                  const int mismatch = log.Count("ERROR. corosync:1. pcmk:0.");
                                  EXPECT_EQ(mismatch > 0, !c.pacemakerAlive);
                              })
            << c.name;
    }
}

TEST(HaQueriesTest, NodeStatesBySelector) {
    EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                          [] {
                              WriteCluster("beta", "alpha:ONLINE STANDBY\nbeta:OFFLINE\n");
                              WriteFile("/tmp/.ha.hostname.original", "beta");
                              SyslogCapture log;
                              const int expected[] = {0, 6, 4, 4, 6, 0};
                              for (int selector = 0; selector <= 5; ++selector) {
                                  EXPECT_EQ(HAGetNodeState(selector), expected[selector])
                                      << selector;
                              }
                              EXPECT_EQ(log.Count("[HA-INFO] node.cpp:"), 4);
                              // A local name that is neither node.
                              WriteFile("/tmp/.ha.hostname.original", "gamma");
                              EXPECT_EQ(HAGetNodeState(1), 0);
                              EXPECT_EQ(log.Count("Failed to check node 1"), 1);
                              // Without the cluster, no file is looked at.
                              unlink("/tmp/.ha.running");
                              WriteFile("/tmp/.ha.not.running", "");
                              const int down[] = {0, 1, 2, 1, 2};
                              for (int selector = 0; selector <= 4; ++selector) {
                                  EXPECT_EQ(HAGetNodeState(selector), down[selector]) << selector;
                              }
                          });
}

TEST(HaConfTest, ValuesAreCachedExceptTheCorosyncKey) {
    EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                          [] {
                              WriteFile("/usr/kest/etc/packages/Pairwell/ha.conf",
                                        "host0=\"alpha\"\ncorosync_key=secret\nha_sn_custom="
                                        "0123456789012345678901234567890123\n");
                              char value[64] = {};
                              ASSERT_EQ(HAConfGet(7, 0, value, sizeof(value)), 0);
                              EXPECT_STREQ(value, "alpha");
                              EXPECT_EQ(ReadFile("/tmp/.ha.conf"), "host0=alpha\n");
                              // The second read is answered by the cache.
                              WriteFile("/usr/kest/etc/packages/Pairwell/ha.conf",
                                        "host0=changed\ncorosync_key=other\n");
                              ASSERT_EQ(HAConfGet(7, 0, value, sizeof(value)), 0);
                              EXPECT_STREQ(value, "alpha");
                              ASSERT_EQ(HAConfGet(12, 0, value, sizeof(value)), 0);
                              EXPECT_STREQ(value, "other");
                              EXPECT_EQ(ReadFile("/tmp/.ha.conf").find("corosync"),
                                        std::string::npos);
                              // Cut to the buffer; a missing key fails; bad arguments fail.
                              ASSERT_EQ(HAConfGet(7, 0, value, 3), 0);
                              EXPECT_STREQ(value, "al");
                              EXPECT_EQ(HAConfGet(8, 0, value, sizeof(value)), -1);
                              EXPECT_EQ(HAConfGet(7, 0, nullptr, 10), -1);
                              EXPECT_EQ(HAConfGet(7, 0, value, 0), -1);
                              EXPECT_EQ(HAConfGet(41, 0, value, sizeof(value)), -1);
                              EXPECT_EQ(HAConfGet(49, 0, value, sizeof(value)), -1);
                          });
}

TEST(HaConfTest, CacheReplacesAPlantedLink) {
    EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                          [] {
                              WriteFile("/usr/kest/etc/packages/Pairwell/ha.conf", "host1=beta\n");
                              WriteFile("/etc/victim", "untouched\n");
                              ASSERT_EQ(symlink("/etc/victim", "/tmp/.ha.conf"), 0);
                              char value[64] = {};
                              ASSERT_EQ(HAConfGet(8, 0, value, sizeof(value)), 0);
                              EXPECT_STREQ(value, "beta");
                              EXPECT_EQ(ReadFile("/etc/victim"), "untouched\n");
                              struct stat st;
                              ASSERT_EQ(lstat("/tmp/.ha.conf", &st), 0);
                              EXPECT_TRUE(S_ISREG(st.st_mode));
                          });
}

TEST(HaHostnameTest, KeptNameFirstThenTheSystemNameBeforeItsDot) {
    EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                          [] {
                              ASSERT_EQ(unshare(CLONE_NEWUTS), 0);
                              std::filesystem::create_directories("/run/kestsdk/lock");
                              const struct {
                                  const char *kept, *keptElsewhere, *system;
                                  int result;
                                  const char *name;
                              } cases[] = {
                                  {"nas-a\n", nullptr, "ignored", 1, "nas-a\n"},
                                  {nullptr, "nas-b", "ignored", 1, "nas-b"},
                                  {"", "nas-b", "nas-c.example.com", 1, "nas-c"},
                                  {nullptr, nullptr, "plain", 1, "plain"},
                                  {nullptr, nullptr, ".leading", 0, ""},
                              };
                              for (const auto &c : cases) {
                                  unlink("/tmp/.ha.hostname.original");
                                  unlink("/var/lib/ha/ha.hostname.original");
                                  if (c.kept != nullptr) {
                                      WriteFile("/tmp/.ha.hostname.original", c.kept);
                                  }
                                  if (c.keptElsewhere != nullptr) {
                                      WriteFile("/var/lib/ha/ha.hostname.original",
                                                c.keptElsewhere);
                                  }
                                  ASSERT_EQ(sethostname(c.system, strlen(c.system)), 0);
                                  char name[HA_HOSTNAME_SIZE] = "stale";
                                  EXPECT_EQ(HAGetHostname(name), c.result) << c.system;
                                  EXPECT_STREQ(name, c.name) << c.system;
                              }
                              EXPECT_EQ(HAGetHostname(nullptr), -1);
                              EXPECT_EQ(HANetGetHostname(nullptr), -1);
                          });
}

}  // namespace
