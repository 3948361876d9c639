#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/list/list.h"
#include "lib/list/list_internal.h"
#include "lib/string/string.h"

namespace {

// Texts that cannot be compared ignoring case (invalid UTF-8) would make the
// comparison inconsistent, so they are kept apart at the end in byte order.
void CaseSort(SzList *list) {
    struct Item {
        char *text;
        bool comparable;
    };
    std::vector<Item> items;
    items.reserve(static_cast<size_t>(list->count));
    for (int i = 0; i < list->count; ++i) {
        items.push_back({list->items[i], QLIBCUtf8StrCaseCmp(list->items[i], "") != -2});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        if (a.comparable != b.comparable) {
            return a.comparable;
        }
        if (!a.comparable) {
            return strcmp(a.text, b.text) < 0;
        }
        return QLIBCUtf8StrCaseCmp(a.text, b.text) == -1;
    });
    for (int i = 0; i < list->count; ++i) {
        list->items[i] = items[static_cast<size_t>(i)].text;
    }
}

}  // namespace

void QLIBCSzListCompact(SzList *list) {
    if (list == nullptr) {
        return;
    }
    int kept = 0;
    for (int i = 0; i < list->count; ++i) {
        if (!SzListIsFiller(list, i)) {
            list->items[kept++] = list->items[i];
        }
    }
    list->freeSize += (list->count - kept) * kSzListPointer;
    list->count = kept;
}

void QLIBCSzListSort(SzList *list, int mode) {
    if (list == nullptr) {
        return;
    }
    // An ordered list only changes its mode: the union relies on this to
    // append at the end for a while and sort once afterwards.
    if (SzListOrder(list->mode) == SZLIST_UNSORTED) {
        if ((mode & SZLIST_SORTED) != 0) {
            QLIBCSzListCompact(list);
            std::stable_sort(list->items, list->items + list->count,
                             [](const char *a, const char *b) { return strcmp(a, b) < 0; });
        } else if ((mode & SZLIST_CASE_SORTED) != 0) {
            QLIBCSzListCompact(list);
            CaseSort(list);
        }
    }
    list->mode = mode;
}
