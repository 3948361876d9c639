// The storage manager's volume table and the kernel's mount table, as far as
// this program parses them: rows, mount options, type names and the volume
// paths found in both.
#include <mntent.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/list/list.h"
#include "lib/volume/volume.h"

namespace {

int KeepOrStop(const VOLUME_TAB *row, void *arg) {
    auto *seen = static_cast<int *>(arg);
    ++*seen;
    VOLUME_PATH path;
    VOLUME_ROOT root;
    (void)KESTVolumePathParse(row->mountPoint, &path);
    (void)KESTVolumeRootParse(row->mountPoint, &root);
    return (row->location + *seen) % 4;
}

void VolumeTable(const std::string &text) {
    SzList *lines = QLIBCSzListAlloc(0);
    if (lines == nullptr) {
        return;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (QLIBCSzListPush(&lines, text.substr(start, end - start).c_str()) < 0) {
            break;
        }
        start = end;
    }
    int seen = 0;
    VOLUME_TAB_FILTER filter = {KeepOrStop, &seen};
    VOLUME_TAB *rows = nullptr;
    if (KESTVolumeTableEnumLines(lines, &rows, &filter) == 0) {
        KESTVolumeTabFree(rows);
    }
    QLIBCSzListFree(lines);
}

void MountTable(const std::string &text) {
    if (text.empty()) {
        return;
    }
    FILE *table = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (table == nullptr) {
        return;
    }
    const FS_PATH_FILTER filter = {"/volume", FS_PATH_RW};
    mntent entry;
    char line[4096];
    while (getmntent_r(table, &entry, line, sizeof(line)) != nullptr) {
        (void)FSInfoAccess(entry.mnt_opts);
        (void)FSInfoTypeCode(entry.mnt_type, static_cast<uint64_t>(entry.mnt_freq));
        (void)KESTFSPathFilterMatch(&filter, entry.mnt_dir, entry.mnt_opts);
        VOLUME_PATH path;
        VOLUME_ROOT root;
        (void)KESTVolumePathParse(entry.mnt_dir, &path);
        (void)KESTVolumeRootParse(entry.mnt_dir, &root);
    }
    fclose(table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    VolumeTable(text);
    MountTable(text);
    return 0;
}
