#ifndef GLOBALCLOCKPROTOCOL_H
#define GLOBALCLOCKPROTOCOL_H

#include "device/ckiroprotocol.h"

// The device clock window's own protocol object, opened only by it.
extern CKiroProtocol clockProtocol;

#endif // GLOBALCLOCKPROTOCOL_H
