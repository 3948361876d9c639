// Key-value configuration files of the platform support library.
//
// Settings and records live in text files of "key=value" lines. A line whose
// first column is ";" or "#" is a comment; the key is the first non-empty field
// of a line cut at "=", the value everything after the "=" that ends it; both
// are trimmed of blanks and one pair of enclosing double quotes. Keys compare
// byte for byte. Lines have no length limit.
//
// Reading: QLIBCFileGetKeyValue for one key (QLIBCFileCheckKeyValue to test it
// against a word such as "yes"), QLIBCFileGetKeys for many keys into an SzHash,
// QLIBCFileEnumSection for the "[name]" lines into an SzList. Writing:
// QLIBCFileSetKeyValue rewrites the whole file through a temporary file next to
// it and renames that over the old one, so readers see either the old or the
// new file. No operation takes a lock; wrap a read-modify-write in a file lock
// when another writer may run at the same time.
#pragma once

#include <cstddef>
#include <cstdio>

#include "lib/handle/handle.h"

struct SzList;  // lib/list/list.h
struct SzHash;

// Flags of QLIBCFileGetKeyValue.
constexpr int KEYVALUE_LAST_MATCH = 0x1;  // the last line of the key decides, not the first

// Reads the value of key into buffer (size bytes; buffer may be null only with
// size 0, which measures the value). Returns the value's length plus one; 0
// with ERR_KEY_NOT_FOUND when no line has the key or the deciding line has no
// value ("key=" or "key" alone); -1 with ERR_BAD_PARAMETERS, ERR_OPEN_FAILED or
// ERR_BUFFER_TOO_SMALL (the buffer is then left unchanged).
[[nodiscard]] int QLIBCFileGetKeyValue(const char *path, const char *key, char *buffer, int size,
                                       int flags);

// Sets key to value: the first line of the key becomes format(key text as it
// stands in that line, value), later lines of the key are dropped, and a file
// without the key gets the line appended on a line of its own. format is a
// printf format with two %s (key, value); null means "%s=%s\n". A missing file
// is created; anything but a regular file at path (a directory, FIFO, device)
// is refused without waiting on it. Owner, group and mode of an existing file
// are kept. Returns 1; -1 with ERR_BAD_PARAMETERS, ERR_OPEN_FAILED,
// ERR_STAT_FAILED, ERR_WRITE_FAILED or ERR_RENAME_FAILED, the old file then
// being untouched and no temporary file left behind.
[[nodiscard]] int QLIBCFileSetKeyValue(const char *path, const char *key, const char *value,
                                       const char *format);

// 1 when the value of key equals expected ignoring ASCII case, fallback when
// the key has no value, 0 when it differs or the file cannot be read (logged at
// debug priority).
[[nodiscard]] int QLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected,
                                         int fallback);

// Stores key-value pairs of path into *hash (which may move). A key ends at
// any character of separators. keys null or empty: every pair, a later line
// replacing an earlier one; otherwise only the first line of each wanted key.
// Returns hash->count afterwards, -1 on failure.
[[nodiscard]] int QLIBCFileGetKeys(const char *path, const SzList *keys, SzHash **hash,
                                   const char *separators);

// Pushes the name of every "[name]" line of path onto *list (which may move).
// Returns list->count afterwards, -1 on failure or on a section line longer
// than 1023 bytes.
[[nodiscard]] int QLIBCFileEnumSection(const char *path, SzList **list);

// 1 when line is a non-comment key line whose key is key, else 0. line is cut
// (a terminator written) at the "=" that ends its key field.
[[nodiscard]] int QLIBCFileLineKeyMatch(char *line, const char *key);

// Line scanning shared by this family's modules; not for other callers.
namespace keyvalue_detail {

// Opens path for reading by this thread only (no stdio locking per call).
FileHandle OpenForReading(const char *path);

// The code to record when reading an open file failed with errno error: a
// directory where a file is required counts as a failed open.
int ReadErrorCode(int error);

// A line read with getline into a buffer that grows as needed.
struct LineReader {
    char *data = nullptr;
    size_t capacity = 0;
    LineReader() = default;
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader();
};

// Bounds of a text inside a line: [begin, begin + length).
struct Span {
    size_t begin = 0;
    size_t length = 0;
};

// Applies the trimming rule of keys and values to line[span] without copying.
Span TrimSpan(const char *line, Span span);

// The key field of a terminated line: the first non-empty field cut at "=".
// Returns false when there is none (a comment is not excluded here).
bool KeyField(const char *line, Span *field);

// True when the terminated line is a key line whose trimmed key equals key;
// field then holds the raw key field. Same answer as QLIBCFileLineKeyMatch.
bool LineHasKey(const char *line, const char *key, size_t keyLength, Span *field);

// The raw value of a line whose key field is field: the first non-empty part
// after the "=" that ends the key field, up to the next line feed. Returns
// false when the line has no value.
bool RawValue(const char *line, Span field, Span *value);

}  // namespace keyvalue_detail
