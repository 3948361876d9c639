#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/error/error.h"
#include "lib/volume/volume.h"

namespace {

constexpr const char *kVolume = "/volume";
constexpr const char *kGluster = "/volumeGluster";
constexpr const char *kX = "/volumeX";
constexpr const char *kUsb = "/volumeUSB";
constexpr const char *kUsbShare = "usbshare";
constexpr const char *kSata = "/volumeSATA";
constexpr const char *kSataShare = "satashare";
constexpr const char *kSataSharePrefix = "/volumeSATA/satashare";

// The second component of a removable volume path is read into this much.
constexpr size_t kComponentSize = 4096;

// Writes the root; a root that does not fit is no root (a cut path would name
// another directory).
__attribute__((format(printf, 3, 4))) int Put(VOLUME_ROOT *out, int32_t type, const char *format,
                                              ...) {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(out->rootPath, sizeof(out->rootPath), format, args);
    va_end(args);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(out->rootPath)) {
        out->rootPath[0] = '\0';
        return -1;
    }
    out->pathType = type;
    return 0;
}

// Removable volumes: a share directory under the volume, or the volume's own.
int ParseRemovable(const char *path, VOLUME_ROOT *out) {
    int n = 0, a = 0, b = 0;
    char component[kComponentSize];
    if (sscanf(path, "/volumeUSB%d/usbshare%d-%d/%*s", &n, &a, &b) == 3) {
        return Put(out, VOLUME_PATH_USB, "%s%d/%s%d-%d", kUsb, n, kUsbShare, a, b);
    }
    if (sscanf(path, "/volumeUSB%d/%4095[^/]", &n, component) == 2 &&
        strncmp(component, kUsbShare, strlen(kUsbShare)) == 0) {
        return Put(out, VOLUME_PATH_USB, "%s%d/%s", kUsb, n, component);
    }
    if (sscanf(path, "/volumeSATA%d/satashare%d-%d/%*s", &n, &a, &b) == 3) {
        return Put(out, VOLUME_PATH_SATA, "%s%d/%s%d-%d", kSata, n, kSataShare, a, b);
    }
    if (sscanf(path, "/volumeSATA%d/%4095[^/]", &n, component) == 2 &&
        strcmp(component, kSataShare) == 0) {
        return Put(out, VOLUME_PATH_SATA, "%s%d/%s", kSata, n, kSataShare);
    }
    if (strncmp(path, kSataSharePrefix, strlen(kSataSharePrefix)) != 0) {
        return -1;
    }
    if (sscanf(path, "/volumeSATA/satashare%d-%d/%*s", &a, &b) == 2) {
        return Put(out, VOLUME_PATH_SATA, "%s/%s%d-%d", kSata, kSataShare, a, b);
    }
    return Put(out, VOLUME_PATH_SATA, "%s/%s", kSata, kSataShare);
}

}  // namespace

// Forms are tried like the storage manager names its mount points; a form
// matches when its conversions succeed, whatever follows them.
int KESTVolumeRootParse(const char *path, VOLUME_ROOT *out) {
    if (path == nullptr || out == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int n = 0, snap = 0;
    if (sscanf(path, "/volume%d.snap_%d/%*s", &n, &snap) == 2) {
        return Put(out, VOLUME_PATH_VOLUME, "%s%d.snap_%d", kVolume, n, snap);
    }
    if (sscanf(path, "/volume%d/%*s", &n) == 1) {
        return Put(out, VOLUME_PATH_VOLUME, "%s%d", kVolume, n);
    }
    if (sscanf(path, "/volumeGluster%d/%*s", &n) == 1) {
        return Put(out, VOLUME_PATH_GLUSTER, "%s%d", kGluster, n);
    }
    if (sscanf(path, "/volumeX%d/%*s", &n) == 1) {
        return Put(out, VOLUME_PATH_X, "%s%d", kX, n);
    }
    return ParseRemovable(path, out);
}
