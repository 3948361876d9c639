// Drives the boot-partition lock and mounts from inside a scene, one step per
// command, so that a scene's shell script can put several processes against
// each other and print what they see:
//
//   boot_probe state                 "sem=V waiters=N flag=F"
//   boot_probe lock                  lock, print "locked", unlock, print "unlocked"
//   boot_probe hold MARKER           lock, create MARKER, wait to be killed
//   boot_probe mount boot|factory    mount, print "mount=RC" and the state, no unmount
//   boot_probe umount boot|factory   unmount, print the state
//   boot_probe mount-hold boot|factory MARKER RELEASE
//                                    mount, create MARKER, wait for RELEASE, unmount
//   boot_probe remove NAME           UPDTRemoveBootFile, print "remove=RC"
#include <fcntl.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "boot/boot.h"

namespace {

void Touch(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
    }
}

void PrintState() {
    int id = semget(kBootSemKey, 1, 0);
    char flag[16] = "missing";
    int fd = open(kInstallFlagPath, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t got = read(fd, flag, sizeof(flag) - 1);
        flag[got > 0 ? got : 0] = '\0';
        close(fd);
    }
    printf("sem=%d waiters=%d flag=%s\n", id < 0 ? -1 : semctl(id, 0, GETVAL),
           id < 0 ? -1 : semctl(id, 0, GETNCNT), flag);
    fflush(stdout);
}

bool IsFactory(const char *which) {
    return strcmp(which, "factory") == 0;
}

int Mount(const char *which) {
    return IsFactory(which) ? KESTFactoryMount() : KESTBootMount();
}

void Umount(const char *which) {
    if (IsFactory(which)) {
        KESTFactoryUmount();
    } else {
        KESTBootUmount();
    }
}

}  // namespace

int main(int argc, char **argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "state") {
        PrintState();
        return 0;
    }
    if (command == "lock") {
        int locked = KESTBootLock();
        printf("%s\n", locked ? "locked" : "not locked");
        fflush(stdout);
        printf("%s\n", locked && KESTBootUnlock() ? "unlocked" : "not unlocked");
        return locked ? 0 : 1;
    }
    if (command == "hold" && argc > 2) {
        if (!KESTBootLock()) {
            return 1;
        }
        Touch(argv[2]);
        for (;;) {
            pause();
        }
    }
    if (command == "mount" && argc > 2) {
        int rc = Mount(argv[2]);
        printf("mount=%d ", rc);
        PrintState();
        return rc == 0 ? 0 : 1;
    }
    if (command == "umount" && argc > 2) {
        Umount(argv[2]);
        PrintState();
        return 0;
    }
    if (command == "mount-hold" && argc > 4) {
        int rc = Mount(argv[2]);
        printf("mount=%d ", rc);
        PrintState();
        Touch(argv[3]);
        while (access(argv[4], F_OK) != 0) {
            usleep(20000);
        }
        Umount(argv[2]);
        return rc == 0 ? 0 : 1;
    }
    if (command == "remove" && argc > 2) {
        int rc = UPDTRemoveBootFile(argv[2]);
        printf("remove=%d ", rc);
        PrintState();
        return 0;
    }
    fprintf(stderr, "usage: boot_probe state|lock|hold|mount|umount|mount-hold|remove ...\n");
    return 2;
}
