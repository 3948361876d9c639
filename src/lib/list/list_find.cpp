#include <cstring>

#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/list/list_internal.h"
#include "lib/string/string.h"

int SzListCompare(int order, const char *a, const char *b) {
    if (order == SZLIST_CASE_SORTED) {
        return QLIBCUtf8StrCaseCmp(a, b);
    }
    const int result = strcmp(a, b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

SzListSearch SzListBinarySearch(const SzList *list, const char *text, int order) {
    int low = 0;
    int high = list->count - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int result = SzListCompare(order, text, list->items[middle]);
        if (result == -2) {
            return {-low - 1, true};
        }
        if (result < 0) {
            high = middle - 1;
        } else if (result > 0) {
            low = middle + 1;
        } else {
            return {middle, false};
        }
    }
    return {-low - 1, false};
}

SzListSearch SzListLinearSearch(const SzList *list, const char *text, int order) {
    // One item that cannot be compared must not hide a later equal one.
    bool failed = false;
    for (int i = 0; i < list->count; ++i) {
        if (SzListIsFiller(list, i)) {
            continue;
        }
        const int result = SzListCompare(order, text, list->items[i]);
        if (result == 0) {
            return {i, failed};
        }
        failed = failed || result == -2;
    }
    return {-1, failed};
}

int QLIBCSzListFind(const SzList *list, const char *text) {
    if (list == nullptr || text == nullptr || SzListOrder(list->mode) == SZLIST_CASE_SORTED) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const int order = SzListOrder(list->mode);
    const SzListSearch found = order == SZLIST_SORTED ? SzListBinarySearch(list, text, order)
                                                      : SzListLinearSearch(list, text, order);
    return found.result >= 0 ? found.result : -1;
}

int QLIBCSzListCaseFind(const SzList *list, const char *text) {
    if (list == nullptr || text == nullptr || SzListOrder(list->mode) == SZLIST_SORTED) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Items that cannot be compared (invalid UTF-8) simply do not match.
    const SzListSearch found = SzListOrder(list->mode) == SZLIST_CASE_SORTED
                                   ? SzListBinarySearch(list, text, SZLIST_CASE_SORTED)
                                   : SzListLinearSearch(list, text, SZLIST_CASE_SORTED);
    return found.result >= 0 ? found.result : -1;
}
