// File helpers and system-wide file locks.
//
// The helpers answer small questions about files (is a path a regular file),
// create empty marker files, read a file into a string list line by line, list
// a directory with a type and name filter, and match a text against a pattern.
//
// The locks are flock locks on a fixed table of 28 files under
// "/run/kestsdk/lock/", one bit per file, shared by every program of the
// appliance that touches common configuration. Each thread has its own table,
// so holds nest within a thread and exclude other threads like other processes.
// Order of calls:
//     if (QLIBCFileLock(FILE_LOCK_HOST | FILE_LOCK_SH_NB, 5) == 0) {
//         ... read the shared configuration ...
//         QLIBCFileUnlock(FILE_LOCK_HOST);
//     }
// Every successful lock of a bit is matched by one unlock of it. A child made
// by fork holds no lock of its parent: the lock files are closed in the child
// by a fork handler registered before main (the parent keeps its locks).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct SzList;

// Lock request: the OR of lock bits and, in the low four bits, the flock mode.
inline constexpr int FILE_LOCK_SH = 0x1;     // shared, waits inside flock
inline constexpr int FILE_LOCK_EX = 0x2;     // exclusive, waits inside flock
inline constexpr int FILE_LOCK_NB = 0x4;     // added to the above: do not wait inside flock
inline constexpr int FILE_LOCK_SH_NB = 0x5;  // shared, retried by QLIBCFileLock
inline constexpr int FILE_LOCK_EX_NB = 0x6;  // exclusive, retried by QLIBCFileLock
inline constexpr int FILE_LOCK_MODE_MASK = 0xF;

inline constexpr uint32_t FILE_LOCK_PW = 0x10;
inline constexpr uint32_t FILE_LOCK_GR = 0x20;
inline constexpr uint32_t FILE_LOCK_SMB = 0x40;
inline constexpr uint32_t FILE_LOCK_RC = 0x80;
inline constexpr uint32_t FILE_LOCK_HOST = 0x100;
inline constexpr uint32_t FILE_LOCK_EXPORTS = 0x200;
inline constexpr uint32_t FILE_LOCK_NW = 0x400;
inline constexpr uint32_t FILE_LOCK_KESTINFO = 0x800;
inline constexpr uint32_t FILE_LOCK_APPLE = 0x1000;
inline constexpr uint32_t FILE_LOCK_SNMP = 0x2000;
inline constexpr uint32_t FILE_LOCK_WIN = 0x4000;
inline constexpr uint32_t FILE_LOCK_TAPEBKP = 0x8000;
inline constexpr uint32_t FILE_LOCK_CONNECT = 0x10000;
inline constexpr uint32_t FILE_LOCK_USBIDMAP = 0x20000;
inline constexpr uint32_t FILE_LOCK_DUSERUID = 0x40000;
inline constexpr uint32_t FILE_LOCK_DUSERGID = 0x80000;
inline constexpr uint32_t FILE_LOCK_FSTAB = 0x100000;
inline constexpr uint32_t FILE_LOCK_HOTSWAP = 0x200000;
inline constexpr uint32_t FILE_LOCK_SPACE = 0x400000;
inline constexpr uint32_t FILE_LOCK_TTYS1 = 0x800000;
inline constexpr uint32_t FILE_LOCK_SRVMGR = 0x1000000;
inline constexpr uint32_t FILE_LOCK_KESTMOUNT = 0x2000000;
inline constexpr uint32_t FILE_LOCK_LUNBKPTASK = 0x4000000;
inline constexpr uint32_t FILE_LOCK_LUNBKP_ENV = 0x8000000;
inline constexpr uint32_t FILE_LOCK_PKG = 0x10000000;
inline constexpr uint32_t FILE_LOCK_FTP_CURRLOG = 0x20000000;
inline constexpr uint32_t FILE_LOCK_SSHD_REFERNCE = 0x40000000;
inline constexpr uint32_t FILE_LOCK_SFTP_CURRLOG = 0x80000000;

inline constexpr const char *FILE_LOCK_DIR = "/run/kestsdk/lock/";

// QLIBCFileEnumDir flags (passed on to QLIBCFileLineMatch).
inline constexpr int FILE_ENUM_DIRS = 0x40;   // take directories
inline constexpr int FILE_ENUM_FILES = 0x80;  // take regular files; neither bit takes both
// QLIBCFileLineMatch flags; neither 0x2 nor 0x4 means "contains".
inline constexpr int FILE_MATCH_PREFIX = 0x2;      // text begins with the pattern
inline constexpr int FILE_MATCH_SUFFIX = 0x4;      // text (before its last newline) ends with it
inline constexpr int FILE_MATCH_CASELESS = 0x400;  // compare after upper-casing both

// 1 when path exists and is a regular file (symbolic links followed), else 0.
int QLIBCFileIsRegular(const char *path);

// Makes sure path is a regular file: an existing one (also through a link) is
// left untouched, times included; a missing one is created empty without
// following a link (QLIBCFileOpenShared), so a dangling link, FIFO or directory
// there fails. 0, or -1 (ERR_BAD_PARAMETERS, ERR_OPEN_FAILED).
[[nodiscard]] int QLIBCFileTouch(const char *path);

// Files that root opens in a shared, world-writable directory such as "/tmp",
// where anybody may plant a symbolic link, a FIFO or a device at a fixed name
// before the program runs. None of these follows a link at the last component
// or blocks on a FIFO, and each hands back only a regular file (its descriptor
// close-on-exec and blocking). flags are open(2)'s access and status flags. A
// failure is recorded, with errno kept, for the caller to log; only a bad
// argument is logged here.
//
// Opens path as it is; with O_CREAT a missing file is created (mode). A link,
// FIFO, device or directory there is refused. The descriptor, or -1
// (ERR_BAD_PARAMETERS, ERR_OPEN_FAILED; ERR_NOT_EXIST for a missing file
// without O_CREAT, or a missing directory).
[[nodiscard]] int QLIBCFileOpenShared(const char *path, int flags, mode_t mode);

// Creates path afresh: whatever is not a directory at path is removed first,
// then a new file is made exclusively (mode), so that what is written is only
// what the caller writes. The descriptor, or -1 (ERR_BAD_PARAMETERS,
// ERR_OPEN_FAILED).
[[nodiscard]] int QLIBCFileCreateShared(const char *path, int flags, mode_t mode);

// Opens path like QLIBCFileOpenShared with O_CREAT, and when a link, FIFO,
// device or socket sits there (or a regular file that may not be opened, as
// the kernel refuses another user's file in a sticky directory), replaces it
// by a new regular file as QLIBCFileCreateShared does: for files that a reader
// expects to find at their path. A directory is refused. The descriptor, or -1
// (ERR_BAD_PARAMETERS, ERR_OPEN_FAILED).
[[nodiscard]] int QLIBCFileOpenSharedReplace(const char *path, int flags, mode_t mode);

// For a mount point in a shared directory: makes path a directory that nobody
// else can swap for a link. A link or anything else but a directory at path is
// removed, and so is an empty directory of another user (who could rename it
// and put a link in its place); then a missing directory is made (mode; the
// parent must exist). In a sticky directory such as "/tmp" our own directory
// can then be neither moved nor removed by anybody else. 0, or -1
// (ERR_BAD_PARAMETERS; ERR_NOT_EXIST, the parent is missing; ERR_OPEN_FAILED,
// also for a directory of another user that is not empty).
[[nodiscard]] int QLIBCFileDirShared(const char *path, mode_t mode);

// Writes all size bytes of data to fd, going on after interruptions and short
// writes. True when every byte was written.
[[nodiscard]] bool QLIBCFileWriteAll(int fd, const void *data, size_t size);
// Copies what is left to read of in to out. True at the end of in; false with the
// errno of the failed read or write (EIO for a write that wrote nothing).
[[nodiscard]] bool QLIBCFileCopyData(int in, int out);

// Replacing a file whole, so that its name holds the old content or the new one,
// also after a power cut: the new content goes to a temporary file beside path, is
// flushed to the device, takes path's name by rename, and the directory is flushed
// so that the rename lasts too. Order of calls:
//     QLIBC_FILE_REPLACE replace;
//     if (QLIBCFileReplaceBegin(&replace, path, nullptr, 0644) != 0) { ... }
//     if (!QLIBCFileWriteAll(replace.fd, data, size)) { ... }   // path is as it was
//     if (QLIBCFileReplaceCommit(&replace) != 0) { ... }
// A replacement that was not committed is closed and removed by the holder.
struct QLIBC_FILE_REPLACE {
    int fd = -1;           // the temporary file, open for writing
    char path[4096] = {};  // the file it replaces
    char temp[4096] = {};  // the temporary file's name
    bool created = false;  // temp exists and was not renamed yet
    QLIBC_FILE_REPLACE() = default;
    QLIBC_FILE_REPLACE(const QLIBC_FILE_REPLACE &) = delete;
    QLIBC_FILE_REPLACE &operator=(const QLIBC_FILE_REPLACE &) = delete;
    ~QLIBC_FILE_REPLACE();
};

// Creates the temporary file (mode, less the umask) without following a link. With a
// null suffix its name is path and a fresh ".XXXXXX", for directories that others
// write in; with a suffix it is path and suffix, and whatever an interrupted
// replacement left there is replaced. 0, or -1 (ERR_BAD_PARAMETERS, ERR_OPEN_FAILED)
// with errno kept.
[[nodiscard]] int QLIBCFileReplaceBegin(QLIBC_FILE_REPLACE *replace, const char *path,
                                        const char *suffix, mode_t mode);
// Flushes the temporary file, renames it over path and flushes the directory. 0, or
// -1 with errno kept: ERR_WRITE_FAILED when a flush or the close failed (when only
// the directory's flush failed, path already holds the new content), ERR_RENAME_FAILED.
[[nodiscard]] int QLIBCFileReplaceCommit(QLIBC_FILE_REPLACE *replace);
// Closes and removes an uncommitted temporary file.
void QLIBCFileReplaceAbort(QLIBC_FILE_REPLACE *replace);

// Flushes directory's entries to the device (fsync), so that the files it created,
// renamed or removed stay so after a power cut. 0, or -1 with ERR_OPEN_FAILED or
// ERR_WRITE_FAILED and errno kept.
[[nodiscard]] int QLIBCFileSyncDir(const char *directory);
// The same for the directory that holds path ("." for a bare name).
[[nodiscard]] int QLIBCFileSyncDirOf(const char *path);

// Pushes the file's lines, newline kept, onto *list (which may move); a line of
// more than 1023 bytes becomes several items. 0, or -1 (ERR_BAD_PARAMETERS,
// ERR_OPEN_FAILED, a failed push, a read error).
[[nodiscard]] int QLIBCFileReadLines(const char *path, SzList **list);

// Pushes the names of the entries of directory (not "." and "..") that are
// directories and/or regular files as flags say and, with a pattern, that
// QLIBCFileLineMatch(name, pattern, flags) accepts. Returns the list's count
// afterwards, or -1 (ERR_BAD_PARAMETERS, ERR_OPEN_FAILED).
[[nodiscard]] int QLIBCFileEnumDir(const char *directory, const char *pattern, SzList **list,
                                   int flags);

// 1 when text matches pattern as flags say, 0 otherwise or on failure. Texts
// beginning with ";" or "#" never match.
int QLIBCFileLineMatch(const char *text, const char *pattern, int flags);

// Takes every lock of request (bits | mode), all or nothing, trying every 50 ms
// for up to timeout seconds (0: once, -1: for ever). 0, or -1 with
// ERR_LOCK_FAILED (ERR_OPEN_FAILED when the lock files cannot be created,
// ERR_BAD_PARAMETERS for a bad mode or time-out). Asking for a lock held shared
// by this thread in an exclusive mode fails at once: there is no upgrade.
[[nodiscard]] int QLIBCFileLock(int request, int timeout);

// Drops one hold of each lock in bits that this thread holds, releasing those
// whose last hold it was. 0, or -1 (ERR_UNLOCK_FAILED, a failed close).
int QLIBCFileUnlock(int bits);

// Creates every missing lock file with mode 0444; the directory must exist.
// 0, or -1 with ERR_OPEN_FAILED.
[[nodiscard]] int QLIBCFileLockCheckDir();

// For a new child: closes this thread's lock files without unlocking them (the
// parent keeps its locks) and forgets every hold. 0, or -1 when a close failed.
int QLIBCFileLockCloseAll();
