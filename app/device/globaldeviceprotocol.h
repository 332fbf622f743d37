#ifndef GLOBALDEVICEPROTOCOL_H
#define GLOBALDEVICEPROTOCOL_H

#include "device/ckiroprotocol.h"

// The program's link to the device, shared by the main window and every
// dialog.
extern CKiroProtocol deviceProtocol;

#endif // GLOBALDEVICEPROTOCOL_H
