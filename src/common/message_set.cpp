#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/report.h"
#include "lib/file/file.h"
#include "lib/keyvalue/keyvalue.h"

namespace {

// Leaves a regular file of our own at the message file's path. The file lies
// in "/tmp", where anybody may plant a link, a FIFO or a file at its name; the
// key-value writer opens the path again, so the file must be one that nobody
// else can swap in the sticky "/tmp" meanwhile: another user's file is
// replaced too.
bool OwnMessageFile() {
    int fd = QLIBCFileOpenSharedReplace(kMessagePath, O_RDONLY, 0666);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    const bool own = fstat(fd, &st) == 0 && st.st_uid == geteuid();
    close(fd);
    if (own) {
        return true;
    }
    fd = QLIBCFileCreateShared(kMessagePath, O_RDONLY, 0666);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

}  // namespace

int UPDTMessageSet(const char *sentence) {
    if (!OwnMessageFile()) {
        return -1;
    }
    return QLIBCFileSetKeyValue(kMessagePath, kMessageKey, sentence, kMessageLineFormat);
}
