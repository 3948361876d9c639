#include "lib/error/error.h"
#include "lib/string/string.h"

namespace {

// Opened once and kept until the process ends: opening a collator loads and
// parses rule data, far too slow to repeat for every comparison.
UCollator *collator = nullptr;

}  // namespace

UCollator *QLIBCOpenCollator() {
    if (collator != nullptr) {
        return collator;
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollator *opened = ucol_open("", &status);
    if (U_FAILURE(status) || opened == nullptr) {
        if (opened != nullptr) {
            ucol_close(opened);
        }
        KEST_ERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    collator = opened;
    return collator;
}
