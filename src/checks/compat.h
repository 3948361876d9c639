// The compatibility check for the user interface (mode -p).
#pragma once

// Checks the update against the installed packages and services and writes what the
// user interface shows. The value becomes the exit status.
int CheckPackageSizeFullVolume();
