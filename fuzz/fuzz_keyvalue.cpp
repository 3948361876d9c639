// Fuzzes the key-value reader and writer with arbitrary file content: every
// key of the file is read, one key is set, and then the key must read back as
// the value written while every other key still reads as before. Setting the
// same value again must not change the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/error/error.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/list/list.h"

namespace {

using keyvalue_detail::Span;

struct Workspace {
    std::string dir;
    std::string path;
    Workspace() {
        // Memory-backed when possible: every set syncs its file.
        char pattern[] = "/dev/shm/fuzzkv.XXXXXX";
        char fallback[] = "/tmp/fuzzkv.XXXXXX";
        const char *made = mkdtemp(pattern);
        if (made == nullptr) {
            made = mkdtemp(fallback);
        }
        if (made == nullptr) {
            abort();
        }
        dir = made;
        path = dir + "/conf";
    }
    ~Workspace() { std::filesystem::remove_all(dir); }
};

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string &path, const uint8_t *data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!out) {
        abort();
    }
}

// The lines of a file as the readers see them: split at "\n", each read as a
// C text (up to a NUL byte).
std::vector<std::string> Lines(const std::string &content) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < content.size()) {
        size_t end = content.find('\n', begin);
        end = end == std::string::npos ? content.size() : end + 1;
        lines.emplace_back(content.c_str() + begin, strnlen(content.c_str() + begin, end - begin));
        begin = end;
    }
    return lines;
}

// Result and value of a read, as one comparable text.
std::string Read(const std::string &path, const std::string &key) {
    int needed = QLIBCFileGetKeyValue(path.c_str(), key.c_str(), nullptr, 0, 0);
    if (needed <= 0) {
        return "<" + std::to_string(needed) + ">";
    }
    std::vector<char> buffer(needed);
    int again = QLIBCFileGetKeyValue(path.c_str(), key.c_str(), buffer.data(), needed, 0);
    if (again != needed || strlen(buffer.data()) + 1 != static_cast<size_t>(needed)) {
        abort();
    }
    return buffer.data();
}

bool Writable(const std::string &key) {
    if (key.empty() || key[0] == ';' || key[0] == '#' || key.find_first_of("=\n") != key.npos) {
        return false;
    }
    Span trimmed = keyvalue_detail::TrimSpan(key.c_str(), Span{0, key.size()});
    return trimmed.begin == 0 && trimmed.length == key.size();
}

void ExerciseOtherReaders(const std::string &path) {
    SzHash *hash = QLIBCSzHashAlloc(0);
    if (hash != nullptr) {
        int count = QLIBCFileGetKeys(path.c_str(), nullptr, &hash, "=");
        if (count != -1 && count != hash->count) {
            abort();
        }
        QLIBCSzHashFree(hash);
    }
    SzList *list = QLIBCSzListAlloc(0);
    if (list != nullptr) {
        int count = QLIBCFileEnumSection(path.c_str(), &list);
        if (count != -1 && count != list->count) {
            abort();
        }
        QLIBCSzListFree(list);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Workspace workspace;
    if (size < 2 || size > 16384) {
        return 0;
    }
    // The first byte picks the key, the next few make the value, the rest is
    // the file.
    const uint8_t pick = data[0];
    const size_t valueBytes = data[1] % 9;
    if (size < 2 + valueBytes) {
        return 0;
    }
    static const char kAlphabet[] = "ab9 =#;\"\t\r[]%s\\";
    std::string value = "<";
    for (size_t i = 0; i < valueBytes; ++i) {
        value += kAlphabet[data[2 + i] % (sizeof(kAlphabet) - 1)];
    }
    value += ">";
    const uint8_t *file = data + 2 + valueBytes;
    const size_t fileSize = size - 2 - valueBytes;
    const std::string &path = workspace.path;
    WriteFile(path, file, fileSize);
    const std::string original = ReadFile(path);

    // Every key of the file and what it reads as now.
    std::vector<std::string> lines = Lines(original);
    std::map<std::string, std::string> before;
    for (const std::string &line : lines) {
        Span field;
        if (line[0] == ';' || line[0] == '#' || !keyvalue_detail::KeyField(line.c_str(), &field)) {
            continue;
        }
        Span trimmed = keyvalue_detail::TrimSpan(line.c_str(), field);
        std::string key = line.substr(trimmed.begin, trimmed.length);
        if (before.size() < 32 && !before.contains(key)) {
            before[key] = Read(path, key);
        }
    }
    ExerciseOtherReaders(path);

    std::string key = "fuzz.key";
    if (!before.empty() && pick % 4 != 0) {
        auto it = before.begin();
        std::advance(it, pick % before.size());
        key = it->first;
    }
    // The quick line test and the public one must agree on every line.
    for (const std::string &line : lines) {
        std::string copy = line;
        Span field;
        bool fast = keyvalue_detail::LineHasKey(line.c_str(), key.c_str(), key.size(), &field);
        if (fast != (QLIBCFileLineKeyMatch(copy.data(), key.c_str()) == 1)) {
            abort();
        }
    }

    int result = QLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), nullptr);
    if (!Writable(key)) {
        if (result != -1 || QLIBCErrGet() != ERR_BAD_PARAMETERS || ReadFile(path) != original) {
            abort();
        }
        return 0;
    }
    if (result != 1 || Read(path, key) != value) {
        abort();
    }
    for (const auto &[other, was] : before) {
        if (other != key && Read(path, other) != was) {
            abort();  // another key was lost or changed
        }
    }
    const std::string written = ReadFile(path);
    int lineCount = 0;
    for (const std::string &line : Lines(written)) {
        Span field;
        lineCount += keyvalue_detail::LineHasKey(line.c_str(), key.c_str(), key.size(), &field);
    }
    if (lineCount != 1) {
        abort();
    }
    if (QLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), nullptr) != 1 ||
        ReadFile(path) != written) {
        abort();
    }
    return 0;
}
