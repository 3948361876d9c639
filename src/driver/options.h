// The command line of updater: parsed in order with getopt's option string
// "hgxspv:ir:d:a:f:b:k:l:" into the process-wide state (common/state.h) and the
// choices below. -h, -f and -b, and an invalid option or -k value, end the
// program from inside the parse.
#pragma once

#include <cstddef>

#include "common/state.h"

inline constexpr const char *kOptionString = "hgxspv:ir:d:a:f:b:k:l:";
inline constexpr size_t kRecoverRootSize = 32;

struct UPDT_OPTIONS {
    UPDT_RUN_FLAGS run;
    char recoverRoot[kRecoverRootSize];  // -a; empty when not given
    bool diskVersion;                    // -d
    bool compatibility;                  // -p
    bool preHooks;                       // -k pre
    bool postHooks;                      // -k post
};

// Sets the process-wide defaults of start-up: "/volume1", "enu", no flags.
void UPDTStateDefaults();

// Parses argv into the process-wide state and *options. Returns true when the
// program ends here, with its exit status in *exitStatus; false when a mode
// is to be chosen from *options.
[[nodiscard]] bool UPDTParseOptions(int argc, char **argv, UPDT_OPTIONS *options, int *exitStatus);

// The -h text: the banner and the nine lines of usage.
void UPDTPrintHelp();
