// Shell commands of the update's steps.
//
// One return rule for every runner here: a command succeeds when the shell exits
// with status 0. Its answer is that exit status (0 to 255); a command ended by a
// signal answers as the shell would, 128 + the signal's number, so it never looks
// like a success; -1 means no shell could be started (or the command was null).
// errno says nothing about the command: after a runner, read its answer only.
//
// Commands are built into fixed buffers with UPDTFormatCommand, which never hands
// out a command cut short, and every interpolated name or path is one shell word
// (UPDTShellQuote, UPDTShellWord), so that a blank or a shell character in it stays
// part of the name.
#pragma once

#include <cstddef>
#include <string>

// The answer of command, as above. Logs nothing: the caller says what failed.
[[nodiscard]] int UPDTShellStatus(const char *command);

// The answer of the command that format and its arguments make (UPDTFormatCommand,
// in a buffer of 4096 bytes); -1 when it does not fit, and it is not run.
[[nodiscard]] int UPDTShellStatusf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// 0 when command answers 0; otherwise logs the command and its answer and returns
// -1 (a null command returns -1 without a log line).
[[nodiscard]] int UPDTExecute(const char *command);

// snprintf into out; false (out then empty) when the text does not fit.
[[nodiscard]] bool UPDTFormatCommand(char *out, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes value into out (size bytes) as one word for /bin/sh: in single quotes, each
// single quote of value as '\''. Returns the length written, or -1 (out then empty)
// when it does not fit or an argument is null.
[[nodiscard]] int UPDTShellQuote(const char *value, char *out, size_t size);

// value as one word for /bin/sh (UPDTShellQuote); a null value is the empty word.
std::string UPDTShellWord(const char *value);
