// The staging's own parts: the decompressing child and the progress it reports, and
// the move that puts a moved archive back. Only the staging modules include this.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

// The "C" progress of a decompression: the share of extractSizeKiB written so far
// (the target's size, in whole KiB), scaled so that a complete archive reaches 70.
// 0 when extractSizeKiB is 0 or less: the size the update states is then unusable.
[[nodiscard]] int UPDTDecompressProgress(int64_t targetBytes, int64_t extractSizeKiB);

// Decompresses source into target in a child with its standard streams on the null
// device, writing one "C" record a second from the target's growth meanwhile. 0 when
// the child exited with status 0; -1 when it could not be started, exited otherwise or
// was ended by a signal.
[[nodiscard]] int UPDTDecompressArchive(const char *source, const char *target,
                                        int64_t extractSizeKiB);

// Waits for child, calling tick(arg) at once and then once a second while it runs,
// and returns as soon as it ends. The wait status, or -1 when it cannot be waited for.
[[nodiscard]] int UPDTWaitChildTicking(pid_t child, void (*tick)(void *arg), void *arg);

// Moves the file from to the path to, as mv does: a rename on one file system, else a
// copy with from's owner, mode and times, which is flushed and named before from is
// removed, so that a power cut leaves the file under one name or both. True when the
// file is at to (a failure to remove from is logged); false with errno and from as it
// was.
[[nodiscard]] bool UPDTMoveFile(const char *from, const char *to);
