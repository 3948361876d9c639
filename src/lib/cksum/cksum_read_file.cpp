#include <cstdlib>
#include <cstring>

#include "lib/cksum/cksum.h"
#include "lib/cksum/cksum_internal.h"

namespace cksum_detail {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool EndsLine(char c) {
    return c == '\0' || c == '\n';
}

const char *SkipBlanks(const char *p) {
    while (IsBlank(*p)) {
        ++p;
    }
    return p;
}

// A total grows by a number from the file; a sum that does not fit cannot match.
bool AddTo(int64_t *total, int64_t value) {
    return !__builtin_add_overflow(*total, value, total);
}

int32_t Mismatch() {
    KEST_ERR(CKSUM_MISMATCH);
    return CKSUM_MISMATCH;
}

}  // namespace

int SplitFields(const char *text, char *const fields[], const size_t widths[], int count) {
    const char *p = text;
    for (int i = 0; i < count; ++i) {
        p = SkipBlanks(p);
        if (EndsLine(*p)) {
            return i;
        }
        size_t n = 0;
        while (n < widths[i] && !EndsLine(*p) && !IsBlank(*p)) {
            fields[i][n++] = *p++;
        }
        fields[i][n] = '\0';
    }
    return count;
}

bool ParseDataLine(const char *line, Entry *entry) {
    char *const fields[] = {entry->crc, entry->length, entry->name, entry->sampleKey,
                            entry->sampleSum};
    const size_t widths[] = {sizeof entry->crc - 1, sizeof entry->length - 1,
                             sizeof entry->name - 1, sizeof entry->sampleKey - 1,
                             sizeof entry->sampleSum - 1};
    return SplitFields(line, fields, widths, 5) == 5;
}

bool TrailerMatches(const char *line, const Totals &totals) {
    static constexpr char kWord[] = "Kestcksum";
    const char *p = SkipBlanks(line + 1);
    if (std::strncmp(p, kWord, sizeof kWord - 1) != 0) {
        return false;
    }
    p += sizeof kWord - 1;
    if (!IsBlank(*p) && !EndsLine(*p)) {
        return false;  // a longer word
    }
    const int64_t expected[] = {totals.lengths, totals.sampleKeys, totals.sampleSums};
    for (const int64_t total : expected) {
        p = SkipBlanks(p);
        char *end = nullptr;
        const long long number = std::strtoll(p, &end, 10);
        if (end == p || number != total) {
            return false;
        }
        p = end;
    }
    return true;
}

int32_t ReadChecksumFile(FILE *stream, int strict, const EntryCheck &check) {
    Totals totals = {0, 0, 0};
    bool seenData = false;
    char line[kLineSize];
    for (;;) {
        if (std::fgets(line, sizeof line, stream) == nullptr) {
            return strict == 0 && seenData ? CKSUM_OK : Mismatch();
        }
        if (EndsLine(line[0])) {
            return Mismatch();
        }
        if (line[0] == '#') {
            return seenData && TrailerMatches(line, totals) ? CKSUM_OK : Mismatch();
        }
        Entry entry;
        if (!ParseDataLine(line, &entry)) {
            return Mismatch();
        }
        Totals added = {0, 0, 0};
        const int32_t code = check(entry, &added);
        if (code != CKSUM_OK) {
            return code;
        }
        if (!AddTo(&totals.lengths, added.lengths) ||
            !AddTo(&totals.sampleKeys, added.sampleKeys) ||
            !AddTo(&totals.sampleSums, added.sampleSums)) {
            return Mismatch();
        }
        if (std::feof(stream) || std::ferror(stream)) {
            return strict != 0 ? Mismatch() : CKSUM_OK;
        }
        seenData = true;
    }
}

}  // namespace cksum_detail
