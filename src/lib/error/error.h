// Error state and error log of the platform support library.
//
// The one rule for a failure, from where it is found to the log line:
// - Recording. A library operation that fails records one ERR_ code, with its
//   module and line, at the check that found the failure (KEST_ERR), and returns
//   its failure value. A success leaves the state as it was, so read the state only
//   right after a failure. Code above the library never records.
// - Logging, once. Above the library, the function that decides what the failure
//   means (it ends its step, turns it into a result code, or goes on without the
//   value) logs it, to the system log: "%s:%d " with its own module and line, what
//   it was doing and with which name or path, then the cause: KEST_ERR_FMT for a
//   library failure, "[%m]" for a system call (errno read right after the call),
//   the answer for a shell command (common/execute.h; never errno). A function that
//   only passes a failure up logs nothing, and no caller logs again what its callee
//   has logged. A sentence that the appliance's tools and engineers already know is
//   logged as it stands, with or without a bracket.
// - The library itself logs only what its caller cannot see: its argument checks
//   and the details of its own work (which line of a file, which member of a JSON
//   object). It never logs the caller's step.
//
// Recording from a library module:
//     if (path == nullptr) { KEST_ERR(ERR_BAD_PARAMETERS); return -1; }
// Logging above it:
//     if (QLIBCFileSetKeyValue(path, key, value) != 0) {
//         syslog(LOG_ERR, "%s:%d Failed to set %s in %s " KEST_ERR_FMT, KEST_SRC_NAME,
//                __LINE__, key, path, KEST_ERR_ARGS);
//         return -1;
//     }
#pragma once

#include <cstdint>

enum KestErrorCode : int32_t {
    ERR_NONE = 0x0000,
    ERR_BUFFER_TOO_SMALL = 0x0100,
    ERR_OUT_OF_MEMORY = 0x0200,
    ERR_LOCK_FAILED = 0x0400,
    ERR_UNLOCK_FAILED = 0x0500,
    ERR_NOT_EXIST = 0x0700,
    ERR_FILE_EXISTS = 0x0800,
    ERR_OPEN_FAILED = 0x0900,
    ERR_READ_FAILED = 0x0A00,
    ERR_WRITE_FAILED = 0x0B00,
    ERR_BAD_PARAMETERS = 0x0D00,
    ERR_KEY_NOT_FOUND = 0x2000,
    ERR_STAT_FAILED = 0x2700,
    ERR_RENAME_FAILED = 0x2800,
    ERR_EXEC_FAILED = 0x2A00,
    ERR_MKDIR_FAILED = 0x3C00,
    ERR_FORMAT = 0x4000,
    ERR_UNICODE_FAILED = 0x8000,
    ERR_SYSTEM = 0x8100,
    ERR_VOLUME_INFO_FAILED = 0x8300,
    ERR_FORK_FAILED = 0x9700,
    ERR_NOT_DIRECTORY = 0xA100,
    ERR_LIST_DUMP_TOO_LONG = 0xBF00,
    ERR_INDEX_FAILED = 0xD900,
    ERR_NOT_CHILD_STREAM = 0xE300,
    ERR_VOLUME_TABLE_FAILED = 0xF100,
};

// Replaces the calling thread's error state. file must outlive the thread
// (a string literal such as __FILE__).
void QLIBCErrSet(int32_t code, const char *file, int32_t line);
int32_t QLIBCErrGet();
const char *QLIBCErrGetFile();  // null until something was recorded on this thread
int32_t QLIBCErrGetLine();

// Appends text and one "\n" to path (created if missing), then flushes and
// syncs it. 0 on success; -1 with ERR_BAD_PARAMETERS or ERR_OPEN_FAILED or
// ERR_WRITE_FAILED.
[[nodiscard]] int QLIBCErrorLogSet(const char *path, const char *text);

// The module's own name as it appears in log lines and the error state: its file's
// name, unless the module defines KEST_SRC_NAME before its first include. Modules
// whose name tools of the appliance look for in the system log do so, so that the
// name stays when the file is renamed.
#ifndef KEST_SRC_NAME
#define KEST_SRC_NAME __FILE_NAME__
#endif

#define KEST_ERR(code) QLIBCErrSet((code), KEST_SRC_NAME, __LINE__)

// Appending the recorded state to a log line: "... failed " KEST_ERR_FMT, ..., KEST_ERR_ARGS
#define KEST_ERR_FMT "[0x%04X %s:%d]"
#define KEST_ERR_ARGS                                                                 \
    static_cast<unsigned>(QLIBCErrGet()), QLIBCErrGetFile() ? QLIBCErrGetFile() : "", \
        static_cast<int>(QLIBCErrGetLine())
