// The service configuration store on its real paths, each test in a throw-away
// appliance root: validation, the merge of the three layers, the typed lists,
// the file write and the quarantine of invalid definitions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "appliance_sandbox.h"
#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/service/service.h"
#include "sandbox_process.h"
#include "test_files.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

constexpr const char *kDefinitionDir = "/usr/kest/etc/kestservice.d/";
constexpr const char *kOverrideDir = "/usr/kest/etc/kestservice.override/";
constexpr const char *kRuntimeDir = "/run/kestservice/service/";

// The sandboxed child ends with _exit, where the leak checker does not run on
// its own: every body asks for it before it ends.
void ExpectNoLeaks() {
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leaks, see the report above";
#endif
}

std::string Definition(const std::string &service) {
    return kDefinitionDir + service + ".cfg";
}
std::string Override(const std::string &service) {
    return kOverrideDir + service + ".cfg";
}
std::string Runtime(const std::string &service) {
    return kRuntimeDir + service + ".cfg";
}

// Compact JSON text of an object, or "null".
std::string Text(json_object *object) {
    return json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN);
}

// Compact text of a member of a file's top-level object, or "<absent>".
std::string MemberOfFile(const std::string &path, const char *key) {
    ServiceJson root(json_object_from_file(path.c_str()));
    json_object *value = nullptr;
    if (root == nullptr || !json_object_object_get_ex(root.get(), key, &value)) {
        return "<absent>";
    }
    return Text(value);
}

std::vector<std::string> Items(const SzList *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count; ++i) {
        items.emplace_back(QLIBCSzListGet(list, i));
    }
    return items;
}

struct ListFree {
    void operator()(SzList *list) const { QLIBCSzListFree(list); }
};
using ListPtr = std::unique_ptr<SzList, ListFree>;

ListPtr ListOf(const std::vector<std::string> &texts) {
    SzList *list = QLIBCSzListAlloc(512);
    for (const std::string &text : texts) {
        EXPECT_GE(QLIBCSzListPush(&list, text.c_str()), 0);
    }
    return ListPtr(list);
}

constexpr const char *kMinimal = R"({"auto_start": "yes", "init_job_map": {"upstart": ["job"]}})";

TEST(ServiceValidateTest, EachMemberOfTheTableIsChecked) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &) {},
        [] {
            SyslogCapture log;
            // A member's value of the wrong type for each row: text, array, object.
            const struct {
                const char *members;  // added to the minimal valid definition (later keys win)
                const char *message;  // expected reason, "" for a valid file
            } cases[] = {
                {"", ""},
                {R"("other": [], "required_resource": {"volume": ["v"], "extra": 1})", ""},
                {R"("service_name": 1)", "[service_name] json type is not correct"},
                {R"("user_controllable": [])", "[user_controllable] json type is not correct"},
                {R"("support_one_click_enable": {})",
                 "[support_one_click_enable] json type is not correct"},
                {R"("auto_start": true)", "[auto_start] json type is not correct"},
                {R"("required_resource": {"volume": "v"})", "[volume] json type is not correct"},
                {R"("required_resource": {"share": {}})", "[share] json type is not correct"},
                {R"("required_resource": {"custom": 3})", "[custom] json type is not correct"},
                {R"("init_job_map": ["job"])", "[init_job_map] json type is not correct"},
                {R"("init_job_map": {"upstart": "job"})", "[upstart] json type is not correct"},
                {R"("init_job_map": {"upstart": ["j"], "sysv": "s"})",
                 "[sysv] json type is not correct"},
                {R"("required_kestservice": "a")",
                 "[required_kestservice] json type is not correct"},
                {R"("conflict_kestservice": {})",
                 "[conflict_kestservice] json type is not correct"},
                {R"("firewall_section_map": 1)", "[firewall_section_map] json type is not correct"},
                {R"("status_hook": [])", "[status_hook] json type is not correct"},
                {R"("start_hook": 1)", "[start_hook] json type is not correct"},
                {R"("stop_hook": null)", "[stop_hook] json type is not correct"},
                {R"("restart_hook": {})", "[restart_hook] json type is not correct"},
                {R"("reload_hook": false)", "[reload_hook] json type is not correct"},
                {R"("display_name": 2)", "[display_name] json type is not correct"},
                {R"("skip_bootup_check": [])", "[skip_bootup_check] json type is not correct"},
                {R"("request_service": "x")", "[request_service] json type is not correct"},
                {R"("set_start_on_bootup": 1)", "[set_start_on_bootup] json type is not correct"},
                {R"("set_stop_on_bootup": {})", "[set_stop_on_bootup] json type is not correct"},
                // Present arrays must not be empty.
                {R"("required_resource": {"volume": []})", "[volume] json array is empty"},
                {R"("init_job_map": {"upstart": []})", "[upstart] json array is empty"},
                {R"("request_service": [])", "[request_service] json array is empty"},
                // Holders.
                {R"("required_resource": "x")", "[required_resource] is not a json type object"},
                {R"("init_job_map": {"sysv": ["s"]})", "required key [upstart] not exist"},
            };
            const std::string path = Definition("svc");
            const std::string base = kMinimal;
            for (const auto &c : cases) {
                std::string content = base.substr(0, base.size() - 1);
                if (*c.members != '\0') {
                    content += std::string(", ") + c.members;
                }
                content += "}";
                WriteFile(path, content);
                log.Take();
                QLIBCErrSet(ERR_NONE, "", 0);
                if (*c.message == '\0') {
                    EXPECT_EQ(servicecfg_validate(path.c_str()), 0) << content;
                    EXPECT_EQ(QLIBCErrGet(), ERR_NONE) << content;
                    continue;
                }
                EXPECT_EQ(servicecfg_validate(path.c_str()), -1) << content;
                EXPECT_EQ(QLIBCErrGet(), ERR_FORMAT) << content;
                std::vector<std::string> lines = log.Take();
                EXPECT_TRUE(AnyLineHas(lines, c.message)) << content;
                EXPECT_TRUE(AnyLineHas(lines, "[" + path + "] CheckFromat failed")) << content;
            }
            ExpectNoLeaks();
        });
}

TEST(ServiceValidateTest, RequiredMembersAndUnreadableFiles) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &) {},
        [] {
            SyslogCapture log;
            const struct {
                const char *content;  // null: no file
                int32_t error;
                std::vector<std::string> messages;
            } cases[] = {
                {R"({"init_job_map": {"upstart": ["j"]}})",
                 ERR_FORMAT,
                 {"required key [auto_start] not exist", "CheckFromat failed"}},
                {R"({"auto_start": "yes"})",
                 ERR_FORMAT,
                 {"required key [init_job_map] not exist", "CheckFromat failed"}},
                {R"({"auto_start": "yes", "init_job_map": {}})",
                 ERR_FORMAT,
                 {"required key [upstart] not exist"}},
                {"[1, 2]", ERR_FORMAT, {"is not a json type object"}},
                {"{\"auto_start\": ", ERR_FORMAT, {"is not a json format file."}},
                {"", ERR_FORMAT, {"is not a json format file."}},
                {nullptr, ERR_NOT_EXIST, {}},
            };
            const std::string path = Definition("req");
            for (const auto &c : cases) {
                unlink(path.c_str());
                if (c.content != nullptr) {
                    WriteFile(path, c.content);
                }
                const char *shown = c.content != nullptr ? c.content : "(no file)";
                log.Take();
                EXPECT_EQ(servicecfg_validate(path.c_str()), -1) << shown;
                EXPECT_EQ(QLIBCErrGet(), c.error) << shown;
                std::vector<std::string> lines = log.Take();
                for (const std::string &message : c.messages) {
                    EXPECT_TRUE(AnyLineHas(lines, message)) << shown << ": " << message;
                }
            }
            EXPECT_EQ(servicecfg_validate(nullptr), -1);
            EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
            ExpectNoLeaks();
        });
}

TEST(ServiceStoreTest, LayersReplaceTopLevelMembersWhole) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &) {},
        [] {
            WriteFile(Definition("m"), R"({"auto_start": "yes", "display_name": "Def",
            "init_job_map": {"upstart": ["u"], "sysv": ["s"]},
            "custom": ["d"], "required_resource": {"volume": ["v1"], "share": ["s1"]},
            "only_def": "1"})");
            WriteFile(Override("m"), R"({"init_job_map": {"upstart": ["o"]}, "display_name": "Over",
            "required_resource": {"share": ["s2"]}, "only_over": [1]})");
            WriteFile(Runtime("m"), R"({"display_name": "Run", "custom": ["r"], "pause": "yes"})");
            const struct {
                const char *key;
                const char *merged;  // compact JSON, "<absent>" when missing
            } cases[] = {
                {"auto_start", R"("yes")"},
                {"display_name", R"("Run")"},
                {"init_job_map", R"({"upstart":["o"]})"},  // no "sysv": the member is replaced
                {"required_resource", R"({"share":["s2"]})"},
                {"custom", R"(["r"])"},
                {"only_def", R"("1")"},
                {"only_over", "[1]"},
                {"pause", R"("yes")"},
                {"absent", "<absent>"},
            };
            ServiceJson merged(servicecfg_root_object_get("m"));
            ASSERT_NE(merged, nullptr);
            for (const auto &c : cases) {
                json_object *value = nullptr;
                std::string got = json_object_object_get_ex(merged.get(), c.key, &value)
                                      ? Text(value)
                                      : "<absent>";
                EXPECT_EQ(got, c.merged) << c.key;
            }
            // Each layer alone is as its file says.
            ServiceJson over(servicecfg_root_object_get_layer("m", SERVICECFG_LAYER_OVERRIDE));
            ASSERT_NE(over, nullptr);
            EXPECT_EQ(json_object_object_length(over.get()), 4);
            ServiceJson none(servicecfg_root_object_get_layer("m", 3));
            EXPECT_EQ(none, nullptr);
            EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
            ExpectNoLeaks();
        });
}

TEST(ServiceStoreTest, BrokenLayers) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &) {},
        [] {
            const struct {
                const char *name;
                const char *definition;  // null: no file
                const char *override;    // null: no file
                const char *runtime;
                bool merged;              // a merged object is had
                const char *displayName;  // its display_name then
                bool overrideKept;        // the override file is still there
            } cases[] = {
                {"array-override", kMinimal, "[1]", R"({"display_name": "R"})", true, R"("R")",
                 false},
                {"text-runtime", kMinimal, R"({"display_name": "O"})", R"("x")", true, R"("O")",
                 true},
                {"broken-override", kMinimal, "{oops", nullptr, true, "<absent>", true},
                {"no-layers", kMinimal, nullptr, nullptr, true, "<absent>", false},
                {"no-definition", nullptr, R"({"display_name": "O"})", nullptr, false, "", true},
                {"invalid-definition", R"({"auto_start": "yes"})", nullptr, nullptr, false, "",
                 false},
                {"array-definition", "[]", nullptr, nullptr, false, "", false},
            };
            for (const auto &c : cases) {
                if (c.definition != nullptr) {
                    WriteFile(Definition(c.name), c.definition);
                }
                if (c.override != nullptr) {
                    WriteFile(Override(c.name), c.override);
                }
                if (c.runtime != nullptr) {
                    WriteFile(Runtime(c.name), c.runtime);
                }
                ServiceJson merged(servicecfg_root_object_get(c.name));
                ASSERT_EQ(merged != nullptr, c.merged) << c.name;
                if (merged != nullptr) {
                    json_object *value = nullptr;
                    EXPECT_EQ(json_object_object_get_ex(merged.get(), "display_name", &value)
                                  ? Text(value)
                                  : "<absent>",
                              c.displayName)
                        << c.name;
                }
                EXPECT_EQ(Exists(Override(c.name)), c.overrideKept) << c.name;
            }
            EXPECT_FALSE(Exists(Runtime("text-runtime")))
                << "a runtime file that is no object goes";
            EXPECT_TRUE(Exists(Definition("invalid-definition"))) << "readers quarantine nothing";
            EXPECT_EQ(servicecfg_root_object_get(nullptr), nullptr);
            EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
            ExpectNoLeaks();
        });
}

// One service with a list of every type spread over the three layers.
void WriteListService() {
    WriteFile(Definition("l"), R"({"auto_start": "yes",
        "init_job_map": {"upstart": ["u1", "u2"], "sysv": ["s1"]},
        "required_resource": {"volume": ["v1"], "share": ["sh1", 7, "sh2"]},
        "custom": ["dc"], "required_kestservice": ["rq"], "conflict_kestservice": ["c1", "c2"],
        "firewall_section_map": ["fw"], "request_service": ["rs1"]})");
    WriteFile(Override("l"), R"({"required_resource": {"volume": ["v2", "v3"]},
        "request_service": "not an array"})");
    WriteFile(Runtime("l"), R"({"custom": ["a", 1, "b", "a"], "keep": "me"})");
}

TEST(ServiceConfigInfoTest, GetByType) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &) {},
        [] {
            WriteListService();
            const struct {
                int type;
                std::vector<std::string> before;  // already in the caller's list
                std::vector<std::string> after;
            } cases[] = {
                {SERVICECFG_INFO_VOLUME, {}, {"v2", "v3"}},
                {SERVICECFG_INFO_SHARE, {}, {}},  // the override's required_resource has none
                {SERVICECFG_INFO_CUSTOM, {}, {"a", "b"}},
                {SERVICECFG_INFO_CUSTOM, {"b", "z"}, {"b", "z", "a"}},
                {SERVICECFG_INFO_UPSTART, {}, {"u1", "u2"}},
                {SERVICECFG_INFO_SYSV, {}, {"s1"}},
                {SERVICECFG_INFO_REQUIRED, {}, {"rq"}},
                {SERVICECFG_INFO_CONFLICT, {"x"}, {"x", "c1", "c2"}},
                {SERVICECFG_INFO_FIREWALL, {}, {"fw"}},
                {SERVICECFG_INFO_REQUEST, {"keep"}, {"keep"}},  // not an array: nothing added
            };
            for (const auto &c : cases) {
                ListPtr list = ListOf(c.before);
                SzList *raw = list.release();
                EXPECT_EQ(servicecfg_config_info_get("l", c.type, &raw), 0) << c.type;
                list.reset(raw);
                EXPECT_EQ(Items(list.get()), c.after) << "type " << c.type;
            }
            for (int type : {0, 0x003, 0x081, 0x200, -1}) {
                ListPtr list = ListOf({});
                SzList *raw = list.release();
                QLIBCErrSet(ERR_NONE, "", 0);
                EXPECT_EQ(servicecfg_config_info_get("l", type, &raw), -1) << type;
                list.reset(raw);
                EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS) << type;
                EXPECT_EQ(list->count, 0);
            }
            SzList *raw = QLIBCSzListAlloc(512);
            EXPECT_EQ(servicecfg_config_info_get("missing", SERVICECFG_INFO_CUSTOM, &raw), -1);
            EXPECT_EQ(servicecfg_config_info_get(nullptr, SERVICECFG_INFO_CUSTOM, &raw), -1);
            EXPECT_EQ(servicecfg_config_info_get("l", SERVICECFG_INFO_CUSTOM, nullptr), -1);
            // A holder that is there but is no object is an error.
            WriteFile(Runtime("l"), R"({"init_job_map": "x"})");
            EXPECT_EQ(servicecfg_config_info_get("l", SERVICECFG_INFO_UPSTART, &raw), -1);
            EXPECT_EQ(QLIBCErrGet(), ERR_FORMAT);
            EXPECT_EQ(raw->count, 0);
            QLIBCSzListFree(raw);
            ExpectNoLeaks();
        });
}

TEST(ServiceConfigInfoTest, SetWritesOnlyTheOwningLayer) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &) {},
        [] {
            const struct {
                int type;
                std::vector<std::string> list;
                bool nullList;
                const char *file;                 // "override" or "runtime"
                const char *holder;               // top-level member of that file that changes
                const char *written;              // its compact JSON afterwards
                std::vector<std::string> merged;  // config_info_get afterwards
            } cases[] = {
                {SERVICECFG_INFO_CUSTOM,
                 {"x", "a"},
                 false,
                 "runtime",
                 "custom",
                 R"(["x","a"])",
                 {"x", "a"}},
                {SERVICECFG_INFO_CUSTOM, {}, false, "runtime", "custom", "<absent>", {"dc"}},
                {SERVICECFG_INFO_CUSTOM, {}, true, "runtime", "custom", "<absent>", {"dc"}},
                {SERVICECFG_INFO_VOLUME,
                 {"v9"},
                 false,
                 "override",
                 "required_resource",
                 R"({"volume":["v9"]})",
                 {"v9"}},
                {SERVICECFG_INFO_SHARE,
                 {"s9", "s8"},
                 false,
                 "override",
                 "required_resource",
                 R"({"volume":["v2","v3"],"share":["s9","s8"]})",
                 {"s9", "s8"}},
                {SERVICECFG_INFO_UPSTART,
                 {"job"},
                 false,
                 "override",
                 "init_job_map",
                 R"({"upstart":["job"]})",
                 {"job"}},
                {SERVICECFG_INFO_SYSV, {}, false, "override", "init_job_map", "{}", {}},
                {SERVICECFG_INFO_REQUIRED,
                 {"r"},
                 false,
                 "override",
                 "required_kestservice",
                 R"(["r"])",
                 {"r"}},
                {SERVICECFG_INFO_CONFLICT,
                 {"c"},
                 false,
                 "override",
                 "conflict_kestservice",
                 R"(["c"])",
                 {"c"}},
                {SERVICECFG_INFO_FIREWALL,
                 {"f"},
                 false,
                 "override",
                 "firewall_section_map",
                 R"(["f"])",
                 {"f"}},
                {SERVICECFG_INFO_REQUEST,
                 {"q"},
                 false,
                 "override",
                 "request_service",
                 R"(["q"])",
                 {"q"}},
            };
            for (const auto &c : cases) {
                WriteListService();
                const std::string definition = ReadFile(Definition("l"));
                const bool runtime = std::string(c.file) == "runtime";
                const std::string target = runtime ? Runtime("l") : Override("l");
                const std::string other = runtime ? Override("l") : Runtime("l");
                const std::string otherBefore = ReadFile(other);
                ListPtr list = ListOf(c.list);
                EXPECT_EQ(
                    servicecfg_config_info_set("l", c.type, c.nullList ? nullptr : list.get()), 0)
                    << c.type;
                EXPECT_EQ(MemberOfFile(target, c.holder), c.written) << c.type;
                EXPECT_EQ(ReadFile(Definition("l")), definition) << c.type;
                EXPECT_EQ(ReadFile(other), otherBefore) << c.type;
                // The other members of the written layer stay.
                if (runtime) {
                    EXPECT_EQ(MemberOfFile(target, "keep"), R"("me")");
                } else {
                    EXPECT_EQ(MemberOfFile(target, "request_service"),
                              c.type == SERVICECFG_INFO_REQUEST ? R"(["q"])" : R"("not an array")");
                }
                ListPtr back = ListOf({});
                SzList *raw = back.release();
                EXPECT_EQ(servicecfg_config_info_get("l", c.type, &raw), 0);
                back.reset(raw);
                EXPECT_EQ(Items(back.get()), c.merged) << "type " << c.type;
                struct stat st;
                ASSERT_EQ(stat(target.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0644u);
            }
            // A holder that is no object is replaced; a missing layer file is made.
            WriteFile(Override("l"), R"({"init_job_map": "broken", "other": 1})");
            ListPtr jobs = ListOf({"j"});
            EXPECT_EQ(servicecfg_config_info_set("l", SERVICECFG_INFO_SYSV, jobs.get()), 0);
            EXPECT_EQ(MemberOfFile(Override("l"), "init_job_map"), R"({"sysv":["j"]})");
            EXPECT_EQ(MemberOfFile(Override("l"), "other"), "1");
            unlink(Runtime("l").c_str());
            EXPECT_EQ(servicecfg_config_info_set("l", SERVICECFG_INFO_CUSTOM, jobs.get()), 0);
            EXPECT_EQ(ReadFile(Runtime("l")), "{\n  \"custom\":[\n    \"j\"\n  ]\n}");
            EXPECT_EQ(servicecfg_config_info_set("l", 0x003, jobs.get()), -1);
            EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
            // The owning layer stands alone: a runtime list needs no definition to be stored.
            EXPECT_EQ(servicecfg_config_info_set("gone", SERVICECFG_INFO_CUSTOM, jobs.get()), 0);
            EXPECT_EQ(MemberOfFile(Runtime("gone"), "custom"), R"(["j"])");
            EXPECT_EQ(servicecfg_config_info_set(nullptr, SERVICECFG_INFO_CUSTOM, jobs.get()), -1);
            EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
            ExpectNoLeaks();
        });
}

// Names in a directory other than the given one.
std::vector<std::string> Leftovers(const std::string &dir, const std::string &keep) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename() != keep) {
            names.push_back(entry.path().filename());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ServiceJsonFileWriteTest, ReplacesByRenameAndLeavesNothingOnFailure) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &box) { box.MountTmpfs("/small", "size=64k"); },
        [] {
            ServiceJson object(json_tokener_parse(R"({"a": "b", "list": [1, 2]})"));
            ASSERT_NE(object, nullptr);
            // A new file in new directories, mode 0644 whatever the mask.
            mode_t mask = umask(077);
            ASSERT_EQ(servicecfg_json_file_write("/small/new/dir/x.cfg", object.get()), 0);
            umask(mask);
            struct stat st;
            ASSERT_EQ(stat("/small/new/dir/x.cfg", &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_EQ(ReadFile("/small/new/dir/x.cfg"),
                      "{\n  \"a\":\"b\",\n  \"list\":[\n    1,\n    2\n  ]\n}");
            EXPECT_EQ(Leftovers("/small/new/dir", "x.cfg"), std::vector<std::string>{});

            // The space runs out while the new content is written: the old file stays.
            WriteFile("/small/old.cfg", R"({"old": true})");
            WriteFile("/small/filler", std::string(40 * 1024, 'f'));
            std::string big(64 * 1024, 'x');
            ServiceJson large(json_object_new_object());
            json_object_object_add(large.get(), "big", json_object_new_string(big.c_str()));
            QLIBCErrSet(ERR_NONE, "", 0);
            EXPECT_EQ(servicecfg_json_file_write("/small/old.cfg", large.get()), -1);
            EXPECT_EQ(QLIBCErrGet(), ERR_WRITE_FAILED);
            EXPECT_EQ(ReadFile("/small/old.cfg"), R"({"old": true})");
            EXPECT_EQ(Leftovers("/small", "old.cfg"), (std::vector<std::string>{"filler", "new"}));

            // The target is a directory: the rename fails and nothing is left behind.
            std::filesystem::create_directories("/small/dir.cfg/inner");
            EXPECT_EQ(servicecfg_json_file_write("/small/dir.cfg", object.get()), -1);
            EXPECT_EQ(QLIBCErrGet(), ERR_RENAME_FAILED);
            EXPECT_TRUE(Exists("/small/dir.cfg/inner"));
            EXPECT_EQ(Leftovers("/small", "old.cfg").size(), 3u);

            // A file where the directory should be is replaced by the directory.
            WriteFile("/small/plain", "x");
            EXPECT_EQ(servicecfg_json_file_write("/small/plain/y.cfg", object.get()), 0);
            EXPECT_TRUE(std::filesystem::is_directory("/small/plain"));

            EXPECT_EQ(servicecfg_json_file_write("x.cfg", object.get()), -1);
            EXPECT_EQ(servicecfg_json_file_write(nullptr, object.get()), -1);
            EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
            EXPECT_EQ(servicecfg_json_file_write("/small/z.cfg", nullptr), -1);
            EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
            EXPECT_FALSE(Exists("/small/z.cfg"));
            ExpectNoLeaks();
        });
}

TEST(ServiceEnumTest, InvalidDefinitionsAreQuarantined) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &) {},
        [] {
            SyslogCapture log;
            const struct {
                const char *file;
                const char *content;
                bool listed;
                bool quarantined;
            } cases[] = {
                {"good.cfg", kMinimal, true, false},
                {"pkg.cfg", R"({"auto_start": "no", "init_job_map": {"upstart": ["p"]},
                "is_package": "yes"})",
                 true, false},
                {"notjson.cfg", "this is not JSON", false, true},
                {"empty-volume.cfg", R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]},
                "required_resource": {"volume": []}})",
                 false, true},
                {"readme.txt", "not a definition", false, false},
                {"cfg", "{}", false, false},
            };
            for (const auto &c : cases) {
                WriteFile(std::string(kDefinitionDir) + c.file, c.content);
            }
            std::filesystem::create_directories(std::string(kDefinitionDir) + "sub.cfg");
            SzList *raw = QLIBCSzListAlloc(512);
            ASSERT_EQ(servicecfg_enum(&raw), 0);
            ListPtr list(raw);
            std::vector<std::string> listed = Items(list.get());
            for (const auto &c : cases) {
                const std::string path = std::string(kDefinitionDir) + c.file;
                const bool isListed = std::find(listed.begin(), listed.end(), path) != listed.end();
                EXPECT_EQ(isListed, c.listed) << c.file;
                EXPECT_EQ(Exists(path), !c.quarantined) << c.file;
                const std::string moved = std::string(kDefinitionDir) + "error/" + c.file;
                EXPECT_EQ(Exists(moved), c.quarantined) << c.file;
                if (c.quarantined) {
                    EXPECT_EQ(ReadFile(moved), c.content) << c.file;
                }
            }
            EXPECT_EQ(listed.size(), 2u);
            EXPECT_EQ(log.Count("is not a json format file."), 1);

            // A second pass lists the same; the error directory exists by now.
            WriteFile(std::string(kDefinitionDir) + "late.cfg", "[");
            raw = QLIBCSzListAlloc(512);
            ASSERT_EQ(KESTServiceEnum(&raw), 0);
            list.reset(raw);
            std::vector<std::string> names = Items(list.get());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"good", "pkg"}));
            EXPECT_TRUE(Exists(std::string(kDefinitionDir) + "error/late.cfg"));
            EXPECT_EQ(servicecfg_enum(nullptr), -1);
            EXPECT_EQ(KESTServiceEnum(nullptr), -1);
            EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
            std::filesystem::remove_all(kDefinitionDir);
            raw = QLIBCSzListAlloc(512);
            EXPECT_EQ(KESTServiceEnum(&raw), -1) << "no definition directory";
            QLIBCSzListFree(raw);
            ExpectNoLeaks();
        });
}

TEST(ServiceQuestionsTest, RunKeyPackageAndEnabled) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &) {},
        [] {
            const struct {
                const char *autoStart;
                const char *pause;          // null: absent
                const char *overridePause;  // null: no override file
                int runKey;                 // -1: an error
                int enabled;
            } cases[] = {
                {"yes", nullptr, nullptr, 1, 1}, {"YES", "Yes", nullptr, 3, 1},
                {"yes", "no", nullptr, 1, 1},    {"yes", nullptr, "yes", 3, 1},
                {"No", "yes", nullptr, 2, 0},    {"pause", nullptr, nullptr, 3, 1},
                {"PAUSE", "no", nullptr, 3, 1},  {"maybe", nullptr, nullptr, -1, 0},
                {"", nullptr, nullptr, -1, 0},   {"yesno", nullptr, nullptr, -1, 0},
            };
            for (const auto &c : cases) {
                std::string content =
                    std::string(R"({"init_job_map": {"upstart": ["j"]}, "auto_start": ")") +
                    c.autoStart + "\"";
                if (c.pause != nullptr) {
                    content += std::string(R"(, "pause": ")") + c.pause + "\"";
                }
                WriteFile(Definition("rk"), content + "}");
                unlink(Override("rk").c_str());
                if (c.overridePause != nullptr) {
                    WriteFile(Override("rk"),
                              std::string(R"({"pause": ")") + c.overridePause + "\"}");
                }
                int runKey = 0;
                const int result = servicecfg_service_runkey_get("rk", &runKey);
                if (c.runKey < 0) {
                    EXPECT_EQ(result, -1) << c.autoStart;
                    EXPECT_EQ(QLIBCErrGet(), ERR_FORMAT) << c.autoStart;
                } else {
                    EXPECT_EQ(result, 0) << c.autoStart;
                    EXPECT_EQ(runKey, c.runKey) << c.autoStart;
                }
                EXPECT_EQ(KESTServiceIsEnabled("rk"), c.enabled) << c.autoStart;
            }
            WriteFile(Definition("rk"), R"({"init_job_map": {"upstart": ["j"]}, "auto_start": "yes",
            "pause": 1})");
            int runKey = 0;
            EXPECT_EQ(servicecfg_service_runkey_get("rk", &runKey), -1) << "pause must be a text";
            EXPECT_EQ(servicecfg_service_runkey_get("rk", nullptr), -1);
            EXPECT_EQ(servicecfg_service_runkey_get("gone", &runKey), -1);
            EXPECT_EQ(KESTServiceIsEnabled("gone"), 0);
            EXPECT_EQ(KESTServiceIsEnabled(nullptr), 0);

            const struct {
                const char *member;   // added to the definition
                const char *runtime;  // runtime file, or null
                int package;
            } packages[] = {
                {R"("is_package": "yes")", nullptr, 1},
                {R"("is_package": "YES")", nullptr, 0},
                {R"("is_package": "yes ")", nullptr, 0},
                {R"("is_package": "no")", R"({"is_package": "yes"})", 1},
                {R"("is_package": true)", nullptr, 0},
                {R"("other": "yes")", nullptr, 0},
            };
            for (const auto &p : packages) {
                WriteFile(Definition("pk"), std::string(R"({"init_job_map": {"upstart": ["j"]},
                "auto_start": "yes", )") + p.member +
                                                "}");
                unlink(Runtime("pk").c_str());
                if (p.runtime != nullptr) {
                    WriteFile(Runtime("pk"), p.runtime);
                }
                EXPECT_EQ(KESTServiceIsPackage("pk"), p.package) << p.member;
            }
            EXPECT_EQ(KESTServiceIsPackage(nullptr), 0);
            EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);

            // Text values: cut to the buffer, absent leaves it alone.
            char buffer[4] = "abc";
            EXPECT_EQ(servicecfg_string_value_get("pk", "missing", buffer, sizeof buffer), 0);
            EXPECT_STREQ(buffer, "abc");
            EXPECT_EQ(servicecfg_string_value_get("pk", "auto_start", buffer, 3), 1);
            EXPECT_STREQ(buffer, "ye");
            EXPECT_EQ(servicecfg_string_value_get("pk", "init_job_map", buffer, sizeof buffer), -1);
            EXPECT_EQ(QLIBCErrGet(), ERR_FORMAT);
            EXPECT_EQ(servicecfg_string_value_get("pk", "auto_start", buffer, 0), -1);
            EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);

            // Paths of the layers; a path that does not fit is no path at all,
            // never a shorter one naming another file.
            char path[32];
            const struct {
                int layer;
                const char *service;
                int result;
                int32_t error;
                const char *path;
            } layers[] = {
                {0, "s", -1, ERR_BUFFER_TOO_SMALL, ""},
                {1, "s", -1, ERR_BUFFER_TOO_SMALL, ""},
                {2, "s", 0, ERR_NONE, "/run/kestservice/service/s.cfg"},
                {2, "s12", -1, ERR_BUFFER_TOO_SMALL, ""},
                {3, "s", -1, ERR_BAD_PARAMETERS, ""},
                {-1, "s", -1, ERR_BAD_PARAMETERS, ""},
            };
            for (const auto &l : layers) {
                std::memset(path, 'x', sizeof path);
                QLIBCErrSet(ERR_NONE, "", 0);
                EXPECT_EQ(servicecfg_config_path_get(l.layer, l.service, path, sizeof path),
                          l.result)
                    << l.layer << " " << l.service;
                EXPECT_EQ(QLIBCErrGet(), l.error) << l.layer << " " << l.service;
                if (l.error != ERR_BAD_PARAMETERS) {
                    EXPECT_STREQ(path, l.path) << l.layer << " " << l.service;
                }
            }
            char full[128];
            ASSERT_EQ(servicecfg_config_path_get(2, "s", full, sizeof full), 0);
            EXPECT_STREQ(full, "/run/kestservice/service/s.cfg");
            EXPECT_EQ(servicecfg_config_path_get(0, "s", full, 0), -1);
            EXPECT_EQ(servicecfg_config_path_get(0, nullptr, full, sizeof full), -1);
            ExpectNoLeaks();
        });
}

}  // namespace
