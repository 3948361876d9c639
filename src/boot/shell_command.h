// Shell commands of the boot flash steps: every file-name operand is one quoted
// word, and a command that does not fit its buffer is never run cut short.
#pragma once

#include <cstddef>
#include <string>

// value as one word for /bin/sh (UPDTShellQuote).
std::string UPDTShellWord(const char *value);

// snprintf into out; false (out then empty) when the text does not fit.
[[nodiscard]] bool UPDTFormatCommand(char *out, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The raw wait status of running command through the shell (system()).
int UPDTShellStatus(const char *command);
