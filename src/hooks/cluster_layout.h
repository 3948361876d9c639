// The cluster software's two layouts (the package, or the one built into the
// system), shared by the cluster hooks' files; no other module includes this.
#pragma once

struct HaLayout {
    const char *statusTool;    // --status, --remote-name, --remote-drbdip
    const char *kptiTool;      // --remote-name for the KPTI request
    const char *passwordFile;  // rsync's argument
    const char *kptiCrmNode;
};

// True when the cluster package is installed.
bool HAIsPackageLayout();
// The installed layout's tools.
const HaLayout &HALayout();
