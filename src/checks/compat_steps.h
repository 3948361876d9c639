// The steps of the compatibility check, shared by its modules only.
#pragma once

#include <cstddef>

inline constexpr int kCompatGoOn = -1;  // a step found nothing: the next one runs

// What the steps know of the run.
struct CompatRun {
    const char *updateDir;  // the directory part of the program's path
    const char *catalogue;  // the update's text catalogue for the language
};

// snprintf into a fixed buffer whose size is part of the texts' form: what
// does not fit is cut.
void UPDTCompatFormat(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The catalogue's texts are read into buffers of this size: what is longer is cut.
inline constexpr int kCompatTextSize = 512;

// The catalogue's text for key, as one line of the page ("%s<br>"), into out.
void UPDTCompatCatalogueLine(const char *catalogue, const char *key, char *out, size_t size);

// Sets key of the result file; a failure is logged and otherwise ignored.
void UPDTCompatSetResult(const char *key, const char *value);

// Writes can_continue=no and reason; the step then logs its closing line.
void UPDTCompatBlock(const char *reason);

// The blocking steps in their order: each returns kCompatGoOn or the result.
int UPDTCompatCheckMinimumBuild(const CompatRun &run);
int UPDTCompatCheckIscsiVolumes(const CompatRun &run);
int UPDTCompatCheckClusterLdap(const CompatRun &run);
int UPDTCompatCheckClusterPackage(const CompatRun &run);
int UPDTCompatCheckDisasterRecovery(const CompatRun &run);

// The informing findings: writes the result file and returns the result.
int UPDTCompatInform(const CompatRun &run);
