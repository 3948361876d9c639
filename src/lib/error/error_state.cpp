#include "lib/error/error.h"

namespace {

struct ErrorState {
    int32_t code;
    const char *file;
    int32_t line;
};

thread_local ErrorState state = {ERR_NONE, nullptr, 0};

}  // namespace

void QLIBCErrSet(int32_t code, const char *file, int32_t line) {
    state.code = code;
    state.file = file;
    state.line = line;
}

int32_t QLIBCErrGet() {
    return state.code;
}

const char *QLIBCErrGetFile() {
    return state.file;
}

int32_t QLIBCErrGetLine() {
    return state.line;
}
