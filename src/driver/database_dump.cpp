// The database dump of the post-update tasks: systems up to build 5873 keep
// their PostgreSQL databases in a format that the new system cannot read, so
// every database is dumped to text for the new system to restore.
//
// The dump script lives in the shared "/tmp", where anybody may plant a link or
// a file at its name before root writes and runs it. So whatever is there is
// removed and the script is created afresh, exclusively and without following
// links; it is run only while the name still holds the very file written, which
// in the sticky "/tmp" nobody but root can remove or replace.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/run.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/proc/proc.h"

namespace {

constexpr const char *kScriptPath = "/tmp/.@DDPGDUMP.sh";
constexpr long kLastOldFormatBuild = 5873;

constexpr char kScript[] =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/kest/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/kest/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/kest/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";
static_assert(sizeof(kScript) - 1 == 431, "the dump script is 431 bytes");

// True while the script's name still holds the regular file open as fd.
bool StillOurs(int fd) {
    struct stat open {};
    struct stat named {};
    return fstat(fd, &open) == 0 && lstat(kScriptPath, &named) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Writes and runs the script. True when it ran and exited with 0.
bool RunScript() {
    FdHandle script(QLIBCFileCreateShared(kScriptPath, O_WRONLY, 0700));
    if (!script) {
        syslog(LOG_ERR, "%s:%d failed to create script for upgrading PostgreSQL [%m]",
               KEST_SRC_NAME, __LINE__);
        return false;
    }
    if (fchmod(script.get(), 0700) != 0 ||
        !QLIBCFileWriteAll(script.get(), kScript, sizeof(kScript) - 1) ||
        fsync(script.get()) != 0) {
        syslog(LOG_ERR, "%s:%d failed to create script for upgrading PostgreSQL [%m]",
               KEST_SRC_NAME, __LINE__);
        return false;
    }
    if (!StillOurs(script.get())) {
        KEST_ERR(ERR_NOT_EXIST);
    } else if (QLIBCProcExec("/bin/sh", kScriptPath, nullptr, nullptr, nullptr) == 0) {
        return true;
    }
    syslog(LOG_ERR, "%s:%d failed to dump database" KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
           KEST_ERR_ARGS);
    return false;
}

}  // namespace

void UPDTDumpDatabases() {
    char build[256] = {};
    if (QLIBCFileGetKeyValue("/etc.defaults/VERSION", "buildnumber", build, sizeof build, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get build number", KEST_SRC_NAME, __LINE__);
        unlink(kScriptPath);
        syslog(LOG_ERR, "%s:%d Failed to dump pgsql database.", KEST_SRC_NAME, __LINE__);
        return;
    }
    if (strtol(build, nullptr, 10) <= kLastOldFormatBuild && !RunScript()) {
        unlink(kScriptPath);
        syslog(LOG_ERR, "%s:%d Failed to dump pgsql database.", KEST_SRC_NAME, __LINE__);
        return;
    }
    unlink(kScriptPath);
}
