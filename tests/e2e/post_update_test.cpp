// The tasks at the end of an update run, in the appliance: old systems get their
// PostgreSQL databases dumped by a real server after a successful run, and a
// failed run on the affected build lets the package services start again.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scene.h"
#include "scene_constants.h"

namespace {

using appliance::Result;
using appliance::Scene;
using scenes::kModel;
using scenes::kOtherModel;
using scenes::kUpdateDir;

constexpr const char *kDumpScript = "/tmp/.@DDPGDUMP.sh";
constexpr const char *kServiceScript = "/usr/kest/etc.defaults/rc.sysv/S20pgsql.sh";
constexpr const char *kServiceCalls = "/run/pgsql-service.calls";
constexpr const char *kAsPostgres = "setpriv --reuid=postgres --regid=postgres --init-groups";
constexpr const char *kRows = "Alps|2019\nCoast|2021\nDesert|2023\n";

// The newest PostgreSQL server programs of this machine.
std::string ServerBin() {
    std::string newest;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string bin = entry.path().string() + "/bin";
        if (std::filesystem::exists(bin + "/pg_ctl") && bin > newest) {
            newest = bin;
        }
    }
    return newest;
}

// A cluster made once with initdb, holding the database "photos" with the table
// "albums" and its rows. It lies on this machine's root file system, which every
// appliance sees through its overlay: what a run changes in it stays in the run.
class ClusterTemplate {
public:
    static const ClusterTemplate &Get() {
        static ClusterTemplate cluster;
        return cluster;
    }
    ~ClusterTemplate() { std::filesystem::remove_all(base_); }

    std::string dir;    // the cluster's data directory
    std::string error;  // why it could not be made

private:
    ClusterTemplate() {
        base_ = "/var/tmp/kest-pgsql." + std::to_string(getpid());
        dir = base_ + "/cluster";
        const std::string bin = ServerBin();
        const std::string script =
            "set -e; cd /; rm -rf " + base_ + "; mkdir -p " + dir + "; chown -R postgres " + base_ +
            "; chmod 700 " + dir + "; " + kAsPostgres + " " + bin + "/initdb -D " + dir +
            " -N -U postgres --auth=trust --no-locale -E UTF8 >/dev/null; "
            "echo 'CREATE DATABASE photos;' | " +
            kAsPostgres + " " + bin + "/postgres --single -D " + dir +
            " postgres >/dev/null 2>&1; " +
            "printf '%s\\n' 'CREATE TABLE albums (name text, year integer);' "
            "\"INSERT INTO albums VALUES ('Coast', 2021), ('Alps', 2019), ('Desert', 2023);\" | " +
            kAsPostgres + " " + bin + "/postgres --single -D " + dir + " photos >/dev/null 2>&1";
        if (bin.empty() || std::system(script.c_str()) != 0) {
            error = "cannot make a PostgreSQL cluster with " + bin;
        }
    }
    std::string base_;
};

// The appliance's database service around pg_ctl: the cluster that
// "/var/services/pgsql" points to, run by the postgres user with its socket in
// the run's own "/run/postgresql", where the client tools look for it.
std::string ServiceScript() {
    return "#!/bin/sh\n"
           "echo \"$1\" >> " +
           std::string(kServiceCalls) +
           "\n"
           "PGDATA=`/usr/bin/readlink /var/services/pgsql`\n"
           "PGCTL=\"" +
           kAsPostgres + " " + ServerBin() +
           "/pg_ctl -D $PGDATA -w -s\"\n"
           "cd /\n"
           "case \"$1\" in\n"
           "start)\n"
           "    cat /tmp/.@DDPGDUMP.sh > /run/dump-script.seen\n"
           "    stat -c '%a %U' /tmp/.@DDPGDUMP.sh > /run/dump-script.mode\n"
           "    mkdir -p /run/postgresql && chown postgres /run/postgresql || exit 1\n"
           "    $PGCTL -l /run/postgresql/server.log -o \"-c listen_addresses='' "
           "-c unix_socket_directories=/run/postgresql -c dynamic_shared_memory_type=sysv -c "
           "fsync=off\" "
           "start ;;\n"
           "stop) $PGCTL -m fast stop ;;\n"
           "esac\n";
}

// An installed system of the given build (none: no build number) with an update
// that skips the flash update, run as a group update so that it reaches its end.
Scene Appliance(std::optional<int> build) {
    return Scene()
        .defaultsConf("unique", kModel)
        .installedSystem(build)
        .updateDir(kUpdateDir)
        .updateVersion("unique", kModel)
        .updateFile("noflashupdate", "")
        .args({"-g"});
}

Scene WithDatabase(Scene scene) {
    return scene.symlink("/var/services/pgsql", ClusterTemplate::Get().dir)
        .file(kServiceScript, ServiceScript(), 0755)
        .timeout(std::chrono::seconds(120));
}

std::string DumpPath() {
    return ClusterTemplate::Get().dir + "/pgsql-32bit.sql";
}

// The rows of "albums" after the dump is restored into a fresh cluster.
std::string RestoredRows(const std::string &dump) {
    const std::string bin = ServerBin();
    const std::string as = kAsPostgres;
    const std::string script =
        "set -e; cd /; mkdir -p /run/restore/data /run/restore/sock; "
        "chown -R postgres /run/restore; chmod 700 /run/restore/data; " +
        as + " " + bin + "/initdb -N -D /run/restore/data -U postgres --auth=trust >/dev/null; " +
        as + " " + bin +
        "/pg_ctl -D /run/restore/data -w -s -l /run/restore/sock/log -o \"-c listen_addresses='' "
        "-c unix_socket_directories=/run/restore/sock -c dynamic_shared_memory_type=sysv -c "
        "fsync=off\" "
        "start; " +
        as +
        " psql -h /run/restore/sock -U postgres -q -f /run/restore/dump.sql postgres "
        ">/dev/null 2>&1 || true; " +
        as +
        " psql -h /run/restore/sock -U postgres -At -F '|' "
        "-c 'SELECT name, year FROM albums ORDER BY name' photos; " +
        as + " " + bin + "/pg_ctl -D /run/restore/data -w -s -m fast stop";
    const Result result = Scene()
                              .file("/run/restore/dump.sql", dump)
                              .command({"/bin/sh", "-c", script})
                              .timeout(std::chrono::seconds(120))
                              .run();
    EXPECT_EQ(result.setupError(), "");
    EXPECT_EQ(result.exitStatus(), 0) << result.err();
    return result.out();
}

void ExpectSucceeded(const Result &result) {
    ASSERT_EQ(result.setupError(), "");
    ASSERT_EQ(result.exitStatus(), 0) << result.describe();
    EXPECT_EQ(result.updateLogMessages().back(),
              "Congratulations!! The update has been completed!! Do configupdate when next "
              "bootup.");
}

TEST(DatabaseDump, OldSystemDumpsEveryDatabaseForTheNewSystem) {
    ASSERT_EQ(ClusterTemplate::Get().error, "");
    const Result result = WithDatabase(Appliance(5873)).run();
    ExpectSucceeded(result);
    const std::optional<std::string> dump = result.file(DumpPath());
    ASSERT_TRUE(dump.has_value()) << result.describe();
    EXPECT_NE(dump->find("CREATE DATABASE photos"), std::string::npos);
    EXPECT_EQ(result.file(kServiceCalls), std::optional<std::string>("start\nstop\n"));
    EXPECT_EQ(result.file(ClusterTemplate::Get().dir + "/pg_upgrade_dump.log"),
              std::optional<std::string>(""));
    EXPECT_FALSE(result.exists(kDumpScript));
    EXPECT_FALSE(result.logged("Failed to dump pgsql database")) << result.describe();
    // What ran, as the service saw it while the script was running.
    const std::string expectedScript =
        "#!/bin/sh \n"
        "_PGDATA=/var/services/pgsql \n"
        "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
        "if [ -f /usr/kest/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
        "\tPGSQL_SCRIPT=\"/usr/kest/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
        "else \n"
        "\tPGSQL_SCRIPT=\"/usr/kest/etc.defaults/rc.sysv/pgsql.sh\" \n"
        "fi \n"
        "${PGSQL_SCRIPT} start \n"
        "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
        "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
        "${PGSQL_SCRIPT} stop \n";
    EXPECT_EQ(expectedScript.size(), 431u);
    EXPECT_EQ(result.file("/run/dump-script.seen"), std::optional<std::string>(expectedScript));
    EXPECT_EQ(result.file("/run/dump-script.mode"), std::optional<std::string>("700 root\n"));
    EXPECT_EQ(RestoredRows(*dump), kRows);
}

TEST(DatabaseDump, NewerOrUnknownSystemsDumpNothing) {
    const struct {
        const char *name;
        std::optional<int> build;
        const char *logged;  // "" for nothing
    } cases[] = {
        {"5874", 5874, ""},
        {"42218", 42218, ""},
        {"no build number", std::nullopt, "Failed to get build number$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Result result =
            WithDatabase(Appliance(c.build)).file(kDumpScript, "#!/bin/sh\nexit 0\n", 0700).run();
        ExpectSucceeded(result);
        EXPECT_FALSE(result.exists(DumpPath()));
        EXPECT_FALSE(result.exists(kServiceCalls)) << "the service was not started";
        EXPECT_FALSE(result.exists(kDumpScript)) << "a stale script is removed";
        if (*c.logged != '\0') {
            EXPECT_TRUE(result.logged(c.logged)) << result.describe();
            EXPECT_TRUE(result.logged(R"(^\S+:\d+ Failed to dump pgsql database\.$)"));
        } else {
            EXPECT_FALSE(result.logged("Failed to dump pgsql database"));
        }
    }
}

// Whatever somebody planted at the script's name before the run is neither
// written through nor run: the script that runs is the one the updater wrote.
TEST(DatabaseDump, PlantedScriptIsNeitherFollowedNorRun) {
    ASSERT_EQ(ClusterTemplate::Get().error, "");
    const std::string planted = "#!/bin/sh\ntouch /run/planted-ran\n";
    const struct {
        const char *name;
        bool link;
    } cases[] = {{"link", true}, {"file", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene = WithDatabase(Appliance(5873)).file("/run/victim.sh", planted, 0755);
        if (c.link) {
            scene.symlink(kDumpScript, "/run/victim.sh");
        } else {
            scene.file(kDumpScript, planted, 0777);
        }
        const Result result = scene.run();
        ExpectSucceeded(result);
        EXPECT_EQ(result.file("/run/victim.sh"), std::optional<std::string>(planted));
        EXPECT_FALSE(result.exists("/run/planted-ran"));
        EXPECT_TRUE(result.exists(DumpPath())) << result.describe();
        EXPECT_EQ(result.file(kServiceCalls), std::optional<std::string>("start\nstop\n"));
        EXPECT_FALSE(result.exists(kDumpScript));
    }
}

TEST(DatabaseDump, FailedDumpIsLoggedAndTheRunSucceeds) {
    // No service script and no cluster: the script runs and pg_dumpall fails.
    const Result result = Appliance(5873).run();
    ExpectSucceeded(result);
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ failed to dump database\[0x[0-9A-F]{4} )"))
        << result.describe();
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Failed to dump pgsql database\.$)"));
    EXPECT_FALSE(result.exists(kDumpScript));
}

// Services of the reason reset: their definitions and runtime files.
struct Service {
    const char *name;
    bool package;
    const char *runtime;  // the runtime layer's content, null for none
};

const Service kServices[] = {
    {"photo", true, R"({"pause": "no", "custom": ["first", "orsa-upgrade", "last"]})"},
    {"audio", true, R"({"custom": ["orsa-upgrade"], "note": "kept"})"},
    {"video", true, R"({"custom": ["a", "b"]})"},
    {"mail", true, nullptr},
    {"smb", false, R"({"custom": ["orsa-upgrade", "z"]})"},
};

std::string Definition(const Service &service) {
    return std::string(R"({"auto_start": "yes", "init_job_map": {"upstart": [")") + service.name +
           R"("]})" + (service.package ? R"(, "is_package": "yes")" : "") + "}";
}

std::string RuntimePath(const char *name) {
    return std::string("/run/kestservice/service/") + name + ".cfg";
}

// The services on a system of the given build.
Scene WithServices(Scene scene) {
    for (const Service &service : kServices) {
        scene.file(std::string("/usr/kest/etc/kestservice.d/") + service.name + ".cfg",
                   Definition(service));
        if (service.runtime != nullptr) {
            scene.file(RuntimePath(service.name), service.runtime);
        }
    }
    return scene;
}

// A failed run (a small update of another model) on the given system.
Scene FailedRun(std::optional<int> build) {
    return WithServices(Scene()
                            .defaultsConf("unique", kModel)
                            .installedSystem(build)
                            .updateDir(kUpdateDir)
                            .updateVersion("unique", kOtherModel)
                            .args({"-r", "/volume1"}));
}

// The file's JSON in compact form, or "<none>".
std::string Compact(const std::optional<std::string> &text) {
    if (!text) {
        return "<none>";
    }
    json_object *object = json_tokener_parse(text->c_str());
    std::string compact = object != nullptr
                              ? json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN)
                              : "<not JSON>";
    json_object_put(object);
    return compact;
}

TEST(UpgradeReasonReset, FailedRunOnTheAffectedBuildLetsPackagesStart) {
    const Result result = FailedRun(7135).run();
    ASSERT_EQ(result.setupError(), "");
    ASSERT_EQ(result.exitStatus(), 12) << result.describe();
    const std::map<std::string, std::string> expected = {
        {"photo", R"({"pause":"no","custom":["first","last"]})"},
        {"audio", R"({"note":"kept"})"},
    };
    for (const Service &service : kServices) {
        const std::optional<std::string> after = result.file(RuntimePath(service.name));
        const auto changed = expected.find(service.name);
        if (changed != expected.end()) {
            EXPECT_EQ(Compact(after), changed->second) << service.name;
        } else if (service.runtime != nullptr) {
            EXPECT_EQ(after, std::optional<std::string>(service.runtime)) << service.name;
        } else {
            EXPECT_FALSE(after.has_value()) << service.name;
        }
    }
    EXPECT_TRUE(result.logged(R"(^\S+:\d+ Start reset reason for v\.7135 $)"));
    EXPECT_FALSE(result.logged("Failed to (reset|get info|enum)")) << result.describe();
}

TEST(UpgradeReasonReset, OtherBuildsAndSuccessfulRunsChangeNothing) {
    const struct {
        const char *name;
        Scene scene;
        int exitStatus;
        const char *logged;
    } cases[] = {
        {"7136", FailedRun(7136), 12, R"(No need to reset reason for v\.7136 $)"},
        {"71350", FailedRun(71350), 12, R"(No need to reset reason for v\.71350 $)"},
        {"no build", FailedRun(std::nullopt), 12, R"(Failed to get build number \[0x[0-9A-F]{4} )"},
        {"success on 7135", WithServices(Appliance(7135)), 0, "Congratulations"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = c.scene.run();
        ASSERT_EQ(result.setupError(), "");
        EXPECT_EQ(result.exitStatus(), c.exitStatus) << result.describe();
        EXPECT_TRUE(result.logged(c.logged)) << result.describe();
        EXPECT_FALSE(result.logged("Start reset reason"));
        for (const Service &service : kServices) {
            const std::optional<std::string> after = result.file(RuntimePath(service.name));
            EXPECT_EQ(after, service.runtime != nullptr
                                 ? std::optional<std::string>(service.runtime)
                                 : std::nullopt)
                << service.name;
        }
    }
}

}  // namespace
