// Loop devices of a run. Each is configured with autoclear and held open by the
// harness: the kernel detaches it when the harness lets go and the run's mounts are
// gone, also when the harness is killed.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scene_layout.h"

namespace appliance {

namespace {

constexpr int kAttachTries = 64;

}  // namespace

bool AttachLoop(const std::string &image, unsigned long long offset, unsigned long long sizeLimit,
                LoopDevice *device, std::string *error, bool readOnly) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        *error = std::string("open /dev/loop-control: ") + std::strerror(errno);
        return false;
    }
    const int backing = open(image.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (backing < 0) {
        *error = "open " + image + ": " + std::strerror(errno);
        close(control);
        return false;
    }
    bool attached = false;
    for (int attempt = 0; attempt < kAttachTries && !attached; ++attempt) {
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            *error = std::string("LOOP_CTL_GET_FREE: ") + std::strerror(errno);
            break;
        }
        const std::string node = "/dev/loop" + std::to_string(number);
        int fd = -1;
        for (int wait = 0; wait < 100 && fd < 0; ++wait) {
            fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                usleep(10000);
            } else if (fd < 0) {
                break;
            }
        }
        if (fd < 0) {
            *error = "open " + node + ": " + std::strerror(errno);
            continue;
        }
        loop_config config;
        std::memset(&config, 0, sizeof config);
        config.fd = static_cast<__u32>(backing);
        config.info.lo_offset = offset;
        config.info.lo_sizelimit = sizeLimit;
        // Read-only in the device's own settings, which end with it: a flag set on the block
        // device (BLKROSET) would outlive the detach and pass to the next user of the number.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
        std::strncpy(reinterpret_cast<char *>(config.info.lo_file_name), "kest-appliance",
                     LO_NAME_SIZE - 1);
        if (ioctl(fd, LOOP_CONFIGURE, &config) != 0) {
            // Another process took this device between the two requests: ask again.
            *error = "LOOP_CONFIGURE " + node + ": " + std::strerror(errno);
            close(fd);
            continue;
        }
        struct stat st;
        fstat(fd, &st);
        device->fd = fd;
        device->number = number;
        device->major = major(st.st_rdev);
        device->minor = minor(st.st_rdev);
        attached = true;
    }
    close(backing);
    close(control);
    return attached;
}

void DetachLoop(LoopDevice *device) {
    if (device->fd >= 0) {
        // Autoclear does the detach once the last mount of the device is gone; the explicit
        // request covers the case where the device was never mounted.
        ioctl(device->fd, LOOP_CLR_FD, 0);
        close(device->fd);
        device->fd = -1;
    }
}

}  // namespace appliance
