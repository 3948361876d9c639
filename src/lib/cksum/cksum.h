// Image checksum files: the "checksum.kest" that lists the files of a directory of
// images with the CRC and length that "/usr/bin/cksum -o 3" prints, and a cheap
// sampled fingerprint (four bytes at a position derived from the sample key).
//
// A data line is "CRC LENGTH NAME SAMPLEKEY SAMPLESUM", fields separated by blanks
// or tabs (widths 15, 15, 255, 15, 15; a longer field is cut and the rest starts
// the next one). An optional trailer "# Kestcksum LENGTHS KEYS SUMS" carries the
// totals of the lines above it; nothing after it is read.
//
// The three operations live together in the library because the checker needs the
// sampler, and the library may not reach up into the boot subsystem; the writer
// needs nothing but the library either. Typical use:
//     UPDTWriteArchiveChecksum("/volume1/KestUpgrade.tar");   // one line, no trailer
//     if (cksum_check_dir("/tmp/bootmnt", 0) != 0) { ...the images do not match... }
//
// The checker keeps the CRC output of each file in "/tmp/cksum.tmp", which it
// creates afresh as a private file on every line (nothing planted there is
// followed or written through). Neither the checker nor the writer is reentrant:
// both rely on that fixed file or on the working directory.
#pragma once

#include <cstdint>

#include "lib/error/error.h"

// Result codes of the sampler and the checker (0 is success). The failing
// operation also records the code in the error state, except the realpath
// failure of the checker, which records ERR_SYSTEM (ERR_BUFFER_TOO_SMALL when the
// file's path does not fit) and returns CKSUM_MISMATCH.
inline constexpr int32_t CKSUM_OK = 0;
inline constexpr int32_t CKSUM_OPEN_FAILED = ERR_OPEN_FAILED;    // checksum, sampled or temp file
inline constexpr int32_t CKSUM_SHORT_READ = ERR_READ_FAILED;     // fewer sample bytes than expected
inline constexpr int32_t CKSUM_WRITE_FAILED = ERR_WRITE_FAILED;  // CRC output not copied whole
inline constexpr int32_t CKSUM_SEEK_FAILED = 0x2600;
inline constexpr int32_t CKSUM_STAT_FAILED = ERR_STAT_FAILED;  // lstat of the file failed
inline constexpr int32_t CKSUM_NO_DIRECTORY = 0x3100;
inline constexpr int32_t CKSUM_BEFORE_START = 0x3200;  // the sample position lies before byte 0
inline constexpr int32_t CKSUM_MISMATCH = 0x3800;      // a difference, or a malformed file
inline constexpr int32_t CKSUM_COMMAND_FAILED = ERR_SYSTEM;  // temp file or CRC command failed

// The fixed path of the checksum file in each directory, and of the CRC tool.
inline constexpr const char *CKSUM_FILE_NAME = "checksum.kest";
inline constexpr const char *CKSUM_TOOL = "/usr/bin/cksum";
inline constexpr const char *CKSUM_TEMP_PATH = "/tmp/cksum.tmp";

// Samples the file at path without following a link. *position is in: a sample
// key (size + offset), or a negative number for a pseudo-random offset (random(),
// never seeded); out: the offset used. *sum is the sum of the (up to) four bytes
// read there, *size the file's size. Devices and FIFOs have fixed values, a link
// its own length and no read. Returns a CKSUM_ code.
[[nodiscard]] int32_t UPDTFileSample(const char *path, int64_t *position, int64_t *sum,
                                     int64_t *size);

// Replaces the checksum file in the directory of path by one data line for that
// file (no trailer). Changes the working directory while it runs and restores
// it. true on success; failures are logged.
[[nodiscard]] bool UPDTWriteArchiveChecksum(const char *path);

// Checks the file name in directory against the data lines for name in the checksum
// file at checksumPath (another directory's, say: a copy kept elsewhere). Lines of
// other files are only read. Returns a CKSUM_ code: CKSUM_MISMATCH also when no line
// names the file.
[[nodiscard]] int32_t cksum_check_file(const char *checksumPath, const char *directory,
                                       const char *name);

// Checks every data line of directory's checksum file against the files it
// names, which must lie inside directory. strict 0 lets the file end without a
// trailer; strict 1 requires one. Returns a CKSUM_ code (CKSUM_NO_DIRECTORY for a
// null or empty directory).
[[nodiscard]] int32_t cksum_check_dir(const char *directory, int strict);
