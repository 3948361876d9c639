// Process execution: the only way the system starts other programs.
//
// No shell is involved: every operation takes the absolute path of a program
// and an argument list, and the child receives {path, arguments..., null} as
// execv would. Typical use:
//     int code = QLIBCProcExec("/bin/cp", src, dst, nullptr, nullptr);  // waits
//     FILE *out = QLIBCProcPopen("/bin/sh", "r", "-c", cmd, nullptr);
//     while (QLIBCProcFgets(line, sizeof(line), out) != nullptr) { ... }
//     int status = QLIBCProcPclose(out);                              // always reap
// QLIBCProcFork prepares the child according to the QLIBC_PROC_FORK_* flags;
// QLIBCProcExecl forks with chosen flags, execs and waits. The credential
// switches change the identity of a (normally freshly forked) process.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

// Fork flags. In the child the steps run in this order: nice, env, locks,
// null stdio, close descriptors, detach, session, chdir.
constexpr int QLIBC_PROC_FORK_NULL_STDIO = 0x001;   // stdin/stdout/stderr on /dev/null
constexpr int QLIBC_PROC_FORK_CLOSE_LOCKS = 0x002;  // QLIBCFileLockCloseAll in the child
constexpr int QLIBC_PROC_FORK_CLOSE_FDS = 0x004;    // lock files too, then every fd >= 3
constexpr int QLIBC_PROC_FORK_PATH_ONLY = 0x008;    // environment trimmed to PATH
constexpr int QLIBC_PROC_FORK_CHDIR_ROOT = 0x010;   // working directory "/"
constexpr int QLIBC_PROC_FORK_SETSID = 0x020;       // new session
constexpr int QLIBC_PROC_FORK_DETACH = 0x040;       // double fork; parent gets 1, not a pid
constexpr int QLIBC_PROC_FORK_RESET_NICE = 0x080;   // nice value 0
constexpr int QLIBC_PROC_FORK_AS_OWNER = 0x100;     // QLIBCProcExecl only: run as the file's owner
// The sets the system passes: QLIBCProcExec always uses 0xBB; 0xAB keeps the
// caller's working directory.
constexpr int QLIBC_PROC_FORK_DEFAULT = 0xBB;
constexpr int QLIBC_PROC_FORK_KEEP_CWD = 0xAB;

// Parent: the child's pid (with DETACH: 1 once the detached grandchild exists,
// -1 if it could not be created); child: 0; -1 with ERR_FORK_FAILED.
[[nodiscard]] pid_t QLIBCProcFork(int flags);

// Fork whose child has only its standard streams on /dev/null. Parent: pid,
// child: 0, -1 on failure (logged, no error code recorded).
[[nodiscard]] pid_t QLIBCProcForkCloseIO();

// Runs path with the arguments up to the first null and waits for it. Returns
// its exit code (0-255; 255 when the program could not be executed or its
// argument vector not allocated, nothing recorded then), or -1
// with ERR_EXEC_FAILED when it could not be forked or waited for or was ended
// by a signal.
[[nodiscard]] int QLIBCProcExecl(const char *path, int flags, ...) __attribute__((sentinel));

// QLIBCProcExecl with QLIBC_PROC_FORK_DEFAULT and up to four arguments; a null
// ends the list early.
[[nodiscard]] int QLIBCProcExec(const char *path, const char *arg1, const char *arg2,
                                const char *arg3, const char *arg4);

// Pipe to or from a child. mode letters: exactly one of "r" (read its stdout)
// and "w" (write its stdin); "B" stdout and stderr into the pipe, "E" stderr
// alone (read mode; the later of the two wins); "e" keep close-on-exec on the
// caller's end; "p" run the child as the owner of the program file. argv is
// the child's full vector, argv[0] normally path. Null with ERR_BAD_PARAMETERS,
// ERR_SYSTEM, ERR_OUT_OF_MEMORY, ERR_FORK_FAILED or ERR_OPEN_FAILED. A program
// that cannot be executed exits with 127. Close with QLIBCProcPclose only.
[[nodiscard]] FILE *QLIBCProcPopenv(const char *path, const char *mode, char *const argv[]);
[[nodiscard]] FILE *QLIBCProcPopen(const char *path, const char *mode, ...)
    __attribute__((sentinel));

// Closes a stream of QLIBCProcPopen(v) and reaps its child. Returns the raw
// wait status (exit code << 8), 0 if the child was reaped elsewhere, or -1 with
// ERR_BAD_PARAMETERS or ERR_NOT_CHILD_STREAM (a foreign stream stays open).
[[nodiscard]] int QLIBCProcPclose(FILE *stream);

// fgets retried on EINTR (up to three tries); errno is left as on entry.
// Null at end of file, on error, or with ERR_BAD_PARAMETERS.
[[nodiscard]] char *QLIBCProcFgets(char *buffer, int size, FILE *stream);

// Reads stream (a child's output, or any stream) to its end into *text, which
// is written only on success. False with ERR_BAD_PARAMETERS, or ERR_READ_FAILED
// and errno as the read left it.
[[nodiscard]] bool QLIBCProcReadAll(FILE *stream, std::string *text);

// One write retried on EINTR (up to three tries); errno is left as on entry.
// Bytes written (maybe fewer than length) or -1 (ERR_BAD_PARAMETERS).
[[nodiscard]] ssize_t QLIBCProcWrite(int fd, const void *data, size_t length);

// Pid files: a decimal process ID at the start of the file.
// The pid; 0 if the file does not start with a number; -1 for a null path or a
// file that cannot be opened. Records nothing.
[[nodiscard]] pid_t QLIBCProcReadPidFile(const char *path);
// 0 when signal (0 probes) was delivered to the file's process; -1 with
// ERR_BAD_PARAMETERS, ERR_OPEN_FAILED (no usable pid) or ERR_SYSTEM.
[[nodiscard]] int QLIBCProcSignalByPidFile(const char *path, int signal);
// 1 when the file's process exists, else 0.
[[nodiscard]] int QLIBCProcAliveByPidFile(const char *path);

// Credential switches; true on success. effective_only changes only the
// effective user and group (the real and saved IDs stay, so the process can
// return to root); otherwise real, effective and saved IDs all change. The
// by-executable form switches to the owner of path, effective only when the
// file's group ID is 1. These first regain effective root (and log
// "ERROR: You shall not pass by ..." to the auth facility if they cannot);
// failures are logged to LOG_AUTH | LOG_ERR.
[[nodiscard]] bool ResetCredentials(const struct passwd *user, bool effective_only);
[[nodiscard]] bool ResetCredentialsByName(const char *name, bool effective_only);
[[nodiscard]] bool ResetCredentialsByName(const std::string &name, bool effective_only);
[[nodiscard]] bool ResetCredentialsByExecutable(const char *path, bool follow_links);
[[nodiscard]] bool ResetCredentialsByExecutable(const std::string &path, bool follow_links);
// The same without regaining root first.
[[nodiscard]] bool ResetCredentialsNoGuard(const struct passwd *user, bool effective_only);
[[nodiscard]] bool ResetCredentialsByNameNoGuard(const char *name, bool effective_only);
[[nodiscard]] bool ResetCredentialsByNameNoGuard(const std::string &name, bool effective_only);
[[nodiscard]] bool ResetCredentialsByExecutableNoGuard(const char *path, bool follow_links);
[[nodiscard]] bool ResetCredentialsByExecutableNoGuard(const std::string &path, bool follow_links);
