// Pieces shared by the process-execution modules; not for other callers.
#pragma once

#include <sys/types.h>

#include <cstdarg>

namespace proc_detail {

// {path, the arguments up to the first null, null}, allocated with calloc
// before a fork; the texts are the caller's. Null when the allocation fails.
char **BuildArgv(const char *path, va_list args);

// waitpid(pid, status, 0), repeated while a signal interrupts it.
pid_t WaitRetrying(pid_t pid, int *status);

}  // namespace proc_detail
