// Image files of a run, built and read back on the host with e2fsprogs, dosfstools,
// mtools and sfdisk. Only files inside the run's scratch directory are written.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "scene_layout.h"

namespace appliance {

namespace {

bool SizeFile(const std::string &image, unsigned long long bytes, std::string *error) {
    if (truncate(image.c_str(), static_cast<off_t>(bytes)) == 0) {
        return true;
    }
    if (!WriteWhole(image, "") || truncate(image.c_str(), static_cast<off_t>(bytes)) != 0) {
        *error = "cannot size " + image;
        return false;
    }
    return true;
}

bool Tool(const std::vector<std::string> &argv, std::string *error,
          const std::string &stdinPath = "") {
    std::string output;
    if (RunHostTool(argv, &output, stdinPath) == 0) {
        return true;
    }
    *error = argv[0] + " failed: " + output;
    return false;
}

void ReadTreeInto(const std::string &root, const std::string &relative,
                  std::map<std::string, std::string> *files) {
    DIR *dir = opendir((root + relative).c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || (relative.empty() && name == "lost+found")) {
            continue;
        }
        const std::string child = relative + "/" + name;
        struct stat st;
        if (lstat((root + child).c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            ReadTreeInto(root, child, files);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink((root + child).c_str(), target, sizeof target);
            (*files)[child.substr(1)] =
                "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else {
            (*files)[child.substr(1)] = ReadWhole(root + child);
        }
    }
    closedir(dir);
}

}  // namespace

bool BuildExtImage(const std::string &image, const std::string &tree, const char *type,
                   unsigned long long sizeKiB, unsigned long long offsetBytes, std::string *error) {
    if (offsetBytes == 0 && !SizeFile(image, sizeKiB * 1024, error)) {
        return false;
    }
    std::vector<std::string> argv = {std::string("mkfs.") + type, "-q", "-F", "-m", "0"};
    if (offsetBytes != 0) {
        argv.push_back("-E");
        argv.push_back("offset=" + std::to_string(offsetBytes));
    }
    argv.insert(argv.end(), {"-d", tree, image, std::to_string(sizeKiB) + "k"});
    return Tool(argv, error);
}

bool BuildVfatImage(const std::string &image, const std::string &tree, unsigned sizeKiB,
                    std::string *error) {
    if (!SizeFile(image, static_cast<unsigned long long>(sizeKiB) * 1024, error) ||
        !Tool({"mkfs.vfat", "-n", "KESTBOOT", image}, error)) {
        return false;
    }
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    DIR *dir = opendir(tree.c_str());
    if (dir == nullptr) {
        return true;
    }
    bool ok = true;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." &&
            !Tool({"mcopy", "-s", "-o", "-i", image, tree + "/" + name, "::/"}, error)) {
            ok = false;
        }
    }
    closedir(dir);
    return ok;
}

bool BuildDiskImage(const std::string &image, unsigned long long sectors,
                    const std::vector<DiskPartition> &parts, std::string *error) {
    if (!SizeFile(image, sectors * 512, error)) {
        return false;
    }
    std::string script = "label: dos\nunit: sectors\n\n";
    std::vector<DiskPartition> ordered = parts;
    std::sort(ordered.begin(), ordered.end(),
              [](const DiskPartition &a, const DiskPartition &b) { return a.number < b.number; });
    for (const DiskPartition &part : ordered) {
        // Named entries: sfdisk would number unnamed ones by their position, closing gaps.
        char line[128];
        std::snprintf(line, sizeof line, "%d : start=%llu, size=%llu, type=%x\n", part.number,
                      part.start, part.size, part.type);
        script += image + line;
    }
    const std::string scriptPath = image + ".sfdisk";
    if (!WriteWhole(scriptPath, script)) {
        *error = "cannot write " + scriptPath;
        return false;
    }
    const bool ok =
        Tool({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", image}, error, scriptPath);
    unlink(scriptPath.c_str());
    return ok;
}

bool DumpExtImage(const std::string &image, unsigned long long offsetBytes,
                  const std::string &target) {
    if (!MakeDirs(target)) {
        return false;
    }
    const std::string source =
        offsetBytes == 0 ? image : image + "?offset=" + std::to_string(offsetBytes);
    std::string output;
    return RunHostTool({"debugfs", "-R", "rdump / " + target, source}, &output) == 0;
}

bool DumpVfatImage(const std::string &image, const std::string &target) {
    if (!MakeDirs(target)) {
        return false;
    }
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    std::string output;
    return RunHostTool({"mcopy", "-s", "-n", "-i", image, "::/*", target}, &output) == 0;
}

std::map<std::string, std::string> ReadTree(const std::string &root) {
    std::map<std::string, std::string> files;
    ReadTreeInto(root, "", &files);
    return files;
}

}  // namespace appliance
