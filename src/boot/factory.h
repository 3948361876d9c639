// The factory partition update (mode -f).
#pragma once

// Updates the factory partition from updateDir. 0 or -1.
int UPDTFactoryUpdate();
