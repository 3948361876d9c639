// The checksum-file reader, apart from the checks of the files it names: the
// checker runs it with a check that samples and CRCs each named file; tests and
// the fuzzer run it with checks of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace cksum_detail {

inline constexpr int kLineSize = 512;  // a line, newline and terminator included

// The five fields of a data line, each cut at its width.
struct Entry {
    char crc[16];
    char length[16];
    char name[256];
    char sampleKey[16];
    char sampleSum[16];
};

// What the verified data lines add up to; the trailer must repeat it.
struct Totals {
    int64_t lengths;
    int64_t sampleKeys;
    int64_t sampleSums;
};

// Copies up to count blank- or tab-separated words of text (which ends at a
// newline or its terminator) into fields, word i cut at widths[i] characters
// (fields[i] holds widths[i] + 1 bytes); the rest of a cut word is the start of the
// next one. Returns how many fields were filled.
int SplitFields(const char *text, char *const fields[], const size_t widths[], int count);

// false when the line ends before its fifth field.
bool ParseDataLine(const char *line, Entry *entry);

// true when line (which starts with "#") is a trailer whose word is exactly
// "Kestcksum" and whose three numbers equal totals, in order.
bool TrailerMatches(const char *line, const Totals &totals);

// Checks the file of one data line: returns a CKSUM_ code and, on success, sets
// *added to what the line adds to the totals.
using EntryCheck = std::function<int32_t(const Entry &entry, Totals *added)>;

// Reads the checksum file from stream line by line, runs check on each data line
// and stops at the first failure, the trailer or the end. Returns a CKSUM_ code.
int32_t ReadChecksumFile(FILE *stream, int strict, const EntryCheck &check);

}  // namespace cksum_detail
