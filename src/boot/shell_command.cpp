#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot/shell_command.h"
#include "common/execute.h"

std::string UPDTShellWord(const char *value) {
    if (value == nullptr) {
        return "''";
    }
    // Each character becomes at most four ('\''), plus the two quotes and the end.
    std::string word(std::strlen(value) * 4 + 3, '\0');
    const int length = UPDTShellQuote(value, word.data(), word.size());
    word.resize(length < 0 ? 0 : static_cast<size_t>(length));
    return word;
}

bool UPDTFormatCommand(char *out, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(out, size, format, args);
    va_end(args);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        if (size > 0) {
            out[0] = '\0';
        }
        return false;
    }
    return true;
}

int UPDTShellStatus(const char *command) {
    return std::system(command);
}
