// Paths built into the fixed buffers of the library and its callers.
//
// QLIBCPathJoin writes "dir/name" (as "%s/%s" does: a dir of "/" gives a
// doubled slash, which the kernel takes as one) or fails. A path cut to fit
// the buffer names some other file, so it is never handed out: on failure the
// buffer holds the empty text, which names no file. Callers treat a failed
// join like the failure of the call the path was for:
//     char path[512];
//     if (!QLIBCPathJoin(path, sizeof path, volume, "VERSION") || stat(path, &st) != 0) ...
#pragma once

#include <cstddef>
#include <string_view>

// True with out holding "dir/name"; false with out empty (when size > 0) and
// ERR_BUFFER_TOO_SMALL and errno ENAMETOOLONG when it does not fit in size
// bytes with its terminator, or ERR_BAD_PARAMETERS and errno EINVAL for a null
// out or a size of 0.
[[nodiscard]] bool QLIBCPathJoin(char *out, size_t size, std::string_view dir,
                                 std::string_view name);
