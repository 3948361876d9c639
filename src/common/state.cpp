#include "common/state.h"

char targetVolume[kTargetVolumeSize] = "/volume1";
char updateDir[kUpdateDirSize] = "";
char language[kLanguageSize] = "enu";
char programPath[kProgramPathSize] = "";
bool groupUpdate = false;
bool emmcBoot = false;
bool networkInstall = false;
