// The per-version pre- and post-update hooks (mode -k) and the cluster hooks
// that prepare the passive server of a high-availability cluster.
//
// Two fixed tables name, for each hook, the newest installed build it is meant
// for (0: every build) and whether its failure stops the update. UPDTRunHooks
// reads the installed build and visits a table in order; each row's action runs
// in a child of its own whose standard streams are the null device, and only
// its exit-status byte comes back. The cluster hooks decide for themselves
// whether they apply (cluster running, active role, the cluster's layout).
#pragma once

#include <cstdint>
#include <cstdio>

// A hook: 0 is success, anything else failure.
using UPDT_HOOK_ACTION = int (*)();

inline constexpr uint32_t HOOK_SOFT = 1;  // a failure is logged and the run goes on
inline constexpr uint32_t HOOK_HARD = 2;  // a failing pre-update hook stops the run

struct UPDT_HOOK_ROW {
    uint32_t build;           // newest installed build the row runs for; 0: every build
    UPDT_HOOK_ACTION action;  // null ends a table
    uint32_t kind;            // HOOK_SOFT or HOOK_HARD
};

// Runs the pre-update hooks (pre = 1) or the post-update hooks (any other
// value). The value becomes the exit status: 0, or for the pre-update table
// the result of the first failing hard row.
int UPDTRunHooks(int pre);

// The tables, ended by a row with a null action.
const UPDT_HOOK_ROW *UPDTPreHookTable();
const UPDT_HOOK_ROW *UPDTPostHookTable();

// The installed system's build from "/etc.defaults/VERSION"; 0 (every row
// applies) when it cannot be read.
uint32_t UPDTHookInstalledBuild();
// Runs rows as UPDTRunHooks does for that installed build.
int UPDTRunHookTable(const UPDT_HOOK_ROW *rows, int pre, uint32_t installedBuild);
// Runs one row when it applies to installedBuild. 0 when it does not apply or
// succeeded, else the action's result; -1 for a null row.
int UPDTRunHookRow(const UPDT_HOOK_ROW *row, uint32_t installedBuild);
// Runs action in a child with its standard streams on the null device. The
// exit-status byte (0 to 255), 128 + the signal for a child ended by a signal,
// or -1 when no child could be made.
int UPDTRunHookAction(UPDT_HOOK_ACTION action);

// The cluster hooks of the pre-update table: 0 done or not applicable, -1 failure.
int HAInstallUpdatePreHandler();
int HAInstallPatchCheckHandler();
int HACopyRemoteDiskInfo();  // always 0
int HASyncKptiSetting();

// Makes the peer's KPTI setting enabled; true when the peer confirmed it.
bool HASetRemoteKpti(bool enabled);

// Parsers of the cluster tools' answers.
// One word as scanf's "%s" reads it (at most size - 1 bytes); false when none.
bool HAReadWord(FILE *stream, char *word, int size);
// Removes one trailing line end from line.
void HADropLineEnd(char *line);
// The local KPTI setting in the web-API tool's answer to "method=get"; false
// when the answer does not have that shape.
bool HAKptiSettingParse(const char *json, bool *enabled);
// True when the peer's web-API answer is an object whose "success" is the boolean true.
bool HAWebApiSucceeded(const char *json);
