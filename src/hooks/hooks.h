// The per-version pre- and post-update hooks (mode -k).
#pragma once

// Runs the pre-update hooks (pre = 1) or the post-update hooks (pre = 0). The value
// becomes the exit status.
int UPDTRunHooks(int pre);
