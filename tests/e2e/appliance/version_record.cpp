// Whole version records: the installed system's and the update's, each key in the order
// the appliance's own files have them.
#include "scene_layout.h"

namespace appliance {

namespace {

KeyValues SystemPairs(std::optional<int> build, const SystemRecord &record) {
    KeyValues pairs = {
        {"majorversion", std::to_string(record.major)},
        {"minorversion", std::to_string(record.minor)},
        {"buildphase", std::to_string(record.phase)},
        {"productversion", std::to_string(record.major) + "." + std::to_string(record.minor)}};
    if (build) {
        pairs.emplace_back("buildnumber", std::to_string(*build));
    }
    return pairs;
}

KeyValues UpdatePairs(int build, const UpdateRecord &record) {
    KeyValues pairs;
    if (!record.unique.empty()) {
        pairs.emplace_back("unique", record.unique);
    }
    for (auto &pair : SystemPairs(build, {record.major, record.minor, record.phase})) {
        pairs.push_back(std::move(pair));
    }
    pairs.emplace_back("extractsize", std::to_string(record.extractKiB));
    pairs.emplace_back("packageextractsize", std::to_string(record.packageKiB));
    pairs.emplace_back("indexdbextractsize", std::to_string(record.indexdbKiB));
    pairs.emplace_back("kesthdpackimgextractsize", std::to_string(record.hdpackKiB));
    return pairs;
}

}  // namespace

std::string VersionText(int build, const SystemRecord &record) {
    return KeyValueText(SystemPairs(build, record));
}

Scene &Scene::installedSystem(std::optional<int> build, const SystemRecord &record) {
    for (const auto &[key, value] : SystemPairs(build, record)) {
        systemVersion(key, value);
    }
    return *this;
}

Scene &Scene::updateRecord(int build, const UpdateRecord &record) {
    for (const auto &[key, value] : UpdatePairs(build, record)) {
        updateVersion(key, value);
    }
    return *this;
}

}  // namespace appliance
