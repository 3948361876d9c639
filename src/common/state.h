// The driver's process-wide state: written during start-up and option parsing
// (and updateDir by the update run), read by every other module of the program.
#pragma once

#include <cstddef>

inline constexpr size_t kTargetVolumeSize = 32;
inline constexpr size_t kUpdateDirSize = 256;
inline constexpr size_t kLanguageSize = 8;
inline constexpr size_t kProgramPathSize = 1024;

extern char targetVolume[kTargetVolumeSize];  // "/volume1" unless -v, -r, -d or -g say otherwise
extern char updateDir[kUpdateDirSize];        // the unpacked update; the working directory of a run
extern char language[kLanguageSize];          // "enu" unless -l says otherwise
extern char programPath[kProgramPathSize];    // argv[0], kept by -p
extern bool groupUpdate;                      // -g
extern bool emmcBoot;                         // the platform boots from eMMC
extern bool networkInstall;                   // no "/initrd": the installer's ramdisk

// Options of one update run, parsed by the entry and handed to the run.
struct UPDT_RUN_FLAGS {
    bool smallUpdate;        // -r
    bool imageBackup;        // -i
    bool decompressArchive;  // -x
    bool silentFinish;       // -s
};
