#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checks/compat.h"
#include "checks/compat_steps.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/keyvalue/keyvalue.h"

void UPDTCompatFillText(const char *text, const char *value, char *buffer, size_t size) {
    if (size == 0) {
        return;
    }
    // The catalogue comes with the update: its texts are never used as formats.
    size_t length = 0;
    auto append = [&](const char *part, size_t partLength) {
        const size_t room = size - 1 - length;
        const size_t take = partLength < room ? partLength : room;
        std::memcpy(buffer + length, part, take);
        length += take;
    };
    const char *slot = std::strstr(text, "%s");
    if (slot == nullptr) {
        append(text, std::strlen(text));
    } else {
        append(text, static_cast<size_t>(slot - text));
        append(value, std::strlen(value));
        append(slot + 2, std::strlen(slot + 2));
    }
    buffer[length] = '\0';
}

void UPDTCompatCatalogueText(const char *catalogue, const char *key, char *buffer, int size) {
    if (QLIBCFileGetKeyValue(catalogue, key, buffer, size, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to find key " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               KEST_ERR_ARGS);
        buffer[0] = '\0';
    }
}

void UPDTCompatCatalogueLine(const char *catalogue, const char *key, char *out, size_t size) {
    char text[kCompatTextSize];
    UPDTCompatCatalogueText(catalogue, key, text, sizeof text);
    UPDTCompatFormat(out, size, "%s<br>", text);
}

const char *UPDTCompatStepVersion(int32_t versionNumber, int32_t buildNumber) {
    if (versionNumber <= 200) {
        return "2.1";
    }
    if (versionNumber <= 402) {
        return "4.3";
    }
    if (versionNumber <= 499) {
        return "5.0";
    }
    return buildNumber <= 5564 ? "5.2-5565" : "6.0-7321";
}

int32_t UPDTCompatSuiteMajor(const char *version, const char *infoPath) {
    const char *first = version;
    while (*first == '.') {
        ++first;
    }
    if (*first == '\0') {
        syslog(LOG_ERR, "%s:%d Failed to get Scrivo token from %s. " KEST_ERR_FMT, KEST_SRC_NAME,
               __LINE__, infoPath, KEST_ERR_ARGS);
        return -1;
    }
    char *end = nullptr;
    const long major = std::strtol(first, &end, 10);
    if (end == first) {
        syslog(LOG_ERR, "%s:%d Failed to get Scrivo version from %s", KEST_SRC_NAME, __LINE__,
               infoPath);
        return -1;
    }
    return major < 0 || major > INT32_MAX ? -1 : static_cast<int32_t>(major);
}

void UPDTCompatSetResult(const char *key, const char *value) {
    // Whatever was planted at the fixed name in /tmp (a link, a FIFO) is replaced
    // by a plain file of ours before the writer reads and renames over it.
    const int fd = QLIBCFileOpenSharedReplace(kCompatResultPath, O_RDONLY, 0644);
    if (fd < 0 || close(fd) != 0 ||
        QLIBCFileSetKeyValue(kCompatResultPath, key, value, nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to set key value " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               KEST_ERR_ARGS);
    }
}

void UPDTCompatBlock(const char *reason) {
    UPDTCompatSetResult("can_continue", "no");
    UPDTCompatSetResult("reason", reason);
}

void UPDTCompatFormat(char *buffer, size_t size, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
}
