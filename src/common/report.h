// The three files through which the update reports to the user interface and
// to the engineers: the update log (a time-stamped history, appended and synced
// line by line), the progress file (one short record rewritten in place at
// every step), and the message file (key extramsg, written by the checks that
// refuse an update).
#pragma once

inline constexpr const char *kUpdateLogPath = "/var/log/kestupdate.log";
inline constexpr const char *kProgressPath = "/tmp/update.progress";
inline constexpr const char *kMessagePath = "/tmp/update.message";
inline constexpr const char *kMessageKey = "extramsg";
inline constexpr const char *kMessageLineFormat = "%s=\"%s\"\n";

// Stage letters of the progress record.
inline constexpr char kStageArguments = 'A';
inline constexpr char kStageFlash = 'P';
inline constexpr char kStageCopy = 'C';
inline constexpr char kStageDone = 'R';
inline constexpr char kStageDoneSilent = 'S';

// Appends "YYYY/mm/dd HH:MM:SS\tmessage\n" to the update log. Failures are silent;
// a null message writes nothing.
void UPDTLogWrite(const char *message);

// Writes the record "%c:%d:      " (value clamped to at most 100) at the start of
// the progress file, waiting briefly for its lock. The run goes on whatever happens.
void UPDTProgressSet(char stage, int value);

// Sets the key extramsg of the message file to sentence with
// QLIBCFileSetKeyValue (line form kMessageLineFormat), after replacing a link,
// FIFO or other user's file planted at the message file's path by a regular
// file of our own. 1, or -1 with the library's error state recorded.
[[nodiscard]] int UPDTMessageSet(const char *sentence);

// Writes text at the start of path, without truncating, under an exclusive flock.
// With wait set, the lock is tried 21 times, 337 microseconds apart.
// 0 on success; -1 the file can be neither opened nor created; -2 the lock was
// not taken; -3 the write failed.
int UPDTStatusFileWrite(const char *path, const char *text, int wait);
