// Fuzzes the service store with arbitrary service file content: validation
// must answer 0 or -1 and never read past the file; the typed lists taken from
// any object hold each text of their array once, in order; and an object
// written back and read again is the same object and validates the same way.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "lib/list/list.h"
#include "lib/service/service.h"

namespace {

struct Workspace {
    std::string dir;
    std::string input;
    std::string output;
    Workspace() {
        char pattern[] = "/dev/shm/fuzzsvc.XXXXXX";
        char fallback[] = "/tmp/fuzzsvc.XXXXXX";
        const char *made = mkdtemp(pattern);
        if (made == nullptr) {
            made = mkdtemp(fallback);
        }
        if (made == nullptr) {
            abort();
        }
        dir = made;
        input = dir + "/in.cfg";
        output = dir + "/out/written.cfg";
    }
    ~Workspace() { std::filesystem::remove_all(dir); }
};

constexpr const char *kListKeys[] = {
    "volume", "share", "custom", "upstart", "sysv", "required_kestservice", "request_service"};

// The texts of array member key of container, first occurrences in order.
void CheckList(json_object *container, const char *key) {
    SzList *list = QLIBCSzListAlloc(512);
    if (list == nullptr) {
        abort();
    }
    const int count = servicecfg_list_get_from_array(container, key, &list);
    json_object *array = nullptr;
    std::set<std::string> seen;
    int expected = 0;
    if (json_object_object_get_ex(container, key, &array) &&
        json_object_is_type(array, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(array); ++i) {
            json_object *element = json_object_array_get_idx(array, i);
            if (!json_object_is_type(element, json_type_string)) {
                continue;
            }
            const char *text = json_object_get_string(element);
            if (seen.insert(text).second) {
                if (expected >= list->count || strcmp(QLIBCSzListGet(list, expected), text) != 0) {
                    abort();
                }
                ++expected;
            }
        }
    }
    if (count != expected || list->count != expected) {
        abort();
    }
    QLIBCSzListFree(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Workspace workspace;
    if (size < 1 || size > 16384) {
        return 0;
    }
    // An even first byte puts the rest among the members of a valid definition,
    // which then override its own: the search reaches every row of the table
    // sooner. An odd one makes the rest the whole file.
    std::string content(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        content = R"({"auto_start": "yes", "init_job_map": {"upstart": ["job"]}, )" + content + "}";
    }
    {
        std::ofstream out(workspace.input, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) {
            abort();
        }
    }
    const int valid = servicecfg_validate(workspace.input.c_str());
    if (valid != 0 && valid != -1) {
        abort();
    }
    ServiceJson object(json_object_from_file(workspace.input.c_str()));
    if (object == nullptr) {
        if (valid == 0) {
            abort();  // valid without being JSON
        }
        return 0;
    }
    if (json_object_is_type(object.get(), json_type_object)) {
        for (const char *key : kListKeys) {
            CheckList(object.get(), key);
        }
        json_object *holder = nullptr;
        if (json_object_object_get_ex(object.get(), "init_job_map", &holder) &&
            json_object_is_type(holder, json_type_object)) {
            CheckList(holder, "upstart");
        }
    }
    // A bare number at the end of a file never completes for json-c's file
    // reader; service files are objects, arrays are checked as well.
    if (!json_object_is_type(object.get(), json_type_object) &&
        !json_object_is_type(object.get(), json_type_array)) {
        return 0;
    }
    if (servicecfg_json_file_write(workspace.output.c_str(), object.get()) != 0) {
        abort();
    }
    ServiceJson again(json_object_from_file(workspace.output.c_str()));
    if (again == nullptr) {
        abort();
    }
    // NaN is never equal to itself: then the texts must agree.
    const bool same = json_object_equal(object.get(), again.get()) ||
                      strcmp(json_object_to_json_string(object.get()),
                             json_object_to_json_string(again.get())) == 0;
    if (!same || servicecfg_validate(workspace.output.c_str()) != valid) {
        abort();
    }
    return 0;
}
