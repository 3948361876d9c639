// Fuzzes the checksum-file reader with arbitrary file content. The check of each
// data line is a stand-in that takes the line's own numbers as the measured ones
// (and refuses the name "bad"), so every path of the reader is reachable without
// files. Checked: the fields handed to the check are words of the line within
// their widths; the reader stops at the first refusal; a strict success needs a
// trailer; and the lines that were accepted, written out again with their
// trailer, read back strictly as the same lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/cksum/cksum.h"
#include "lib/cksum/cksum_internal.h"

namespace {

using cksum_detail::Entry;
using cksum_detail::Totals;

struct Seen {
    std::vector<Entry> entries;
    bool refused = false;
    bool calledAfterRefusal = false;
};

bool IsWord(const char *field, size_t width) {
    const size_t length = strnlen(field, width + 1);
    return length > 0 && length <= width && std::strpbrk(field, " \t\n") == nullptr;
}

void CheckFields(const Entry &entry) {
    if (!IsWord(entry.crc, 15) || !IsWord(entry.length, 15) || !IsWord(entry.name, 255) ||
        !IsWord(entry.sampleKey, 15) || !IsWord(entry.sampleSum, 15)) {
        abort();
    }
}

int32_t Read(const std::string &content, int strict, Seen *seen) {
    FILE *stream = fmemopen(const_cast<char *>(content.data()), content.size(), "r");
    if (stream == nullptr) {
        abort();
    }
    const int32_t code = cksum_detail::ReadChecksumFile(
        stream, strict, [seen](const Entry &entry, Totals *added) -> int32_t {
            if (seen->refused) {
                seen->calledAfterRefusal = true;
            }
            CheckFields(entry);
            seen->entries.push_back(entry);
            if (std::strcmp(entry.name, "bad") == 0) {
                seen->refused = true;
                return CKSUM_STAT_FAILED;
            }
            added->lengths = std::strtoll(entry.length, nullptr, 10);
            added->sampleKeys = std::strtoll(entry.sampleKey, nullptr, 10);
            added->sampleSums = std::strtoll(entry.sampleSum, nullptr, 10);
            return CKSUM_OK;
        });
    std::fclose(stream);
    return code;
}

// A trailer may also start where a long line was split, so only its signs are looked for.
bool MayHoldTrailer(const std::string &content) {
    return content.find('#') != std::string::npos && content.find("Kestcksum") != std::string::npos;
}

// The accepted lines again, one per line, with the trailer of their totals.
std::string Rewrite(const std::vector<Entry> &entries) {
    std::string out;
    long long totals[3] = {0, 0, 0};
    for (const Entry &e : entries) {
        // A leading blank: a CRC field may itself begin with "#".
        out += " " + std::string(e.crc) + " " + e.length + "\t" + e.name + " " + e.sampleKey + " " +
               e.sampleSum + "\n";
        totals[0] += std::strtoll(e.length, nullptr, 10);
        totals[1] += std::strtoll(e.sampleKey, nullptr, 10);
        totals[2] += std::strtoll(e.sampleSum, nullptr, 10);
    }
    return out + "# Kestcksum " + std::to_string(totals[0]) + " " + std::to_string(totals[1]) +
           " " + std::to_string(totals[2]) + "\n";
}

bool SameEntries(const std::vector<Entry> &a, const std::vector<Entry> &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::strcmp(a[i].crc, b[i].crc) != 0 || std::strcmp(a[i].length, b[i].length) != 0 ||
            std::strcmp(a[i].name, b[i].name) != 0 ||
            std::strcmp(a[i].sampleKey, b[i].sampleKey) != 0 ||
            std::strcmp(a[i].sampleSum, b[i].sampleSum) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 8192) {
        return 0;
    }
    const int strict = data[0] & 1;
    const std::string content(reinterpret_cast<const char *>(data + 1), size - 1);
    Seen seen;
    const int32_t code = Read(content, strict, &seen);
    if (seen.calledAfterRefusal) {
        abort();
    }
    if (seen.refused ? code != CKSUM_STAT_FAILED : code != CKSUM_OK && code != CKSUM_MISMATCH) {
        abort();
    }
    if (code != CKSUM_OK) {
        return 0;
    }
    if (seen.entries.empty() || (strict != 0 && !MayHoldTrailer(content))) {
        abort();
    }
    Seen again;
    if (Read(Rewrite(seen.entries), 1, &again) != CKSUM_OK ||
        !SameEntries(seen.entries, again.entries)) {
        abort();
    }
    return 0;
}
