// Running shell commands for the update's steps, with every interpolated path
// quoted as one shell word.
#pragma once

#include <cstddef>

// Runs command through /bin/sh and waits for it. 0 when it exits with status 0;
// otherwise logs the command and its status and returns -1 (also for a null command,
// without a log line).
[[nodiscard]] int UPDTExecute(const char *command);

// Writes value into out (size bytes) as one word for /bin/sh: in single quotes, each
// single quote of value as '\''. Interpolate every path into a shell command this way,
// so that a path with a blank or a shell character stays a path. Returns the length
// written, or -1 (out then empty) when it does not fit or an argument is null.
[[nodiscard]] int UPDTShellQuote(const char *value, char *out, size_t size);
