#ifndef GLOBALPOLLINGSUSPENDED_H
#define GLOBALPOLLINGSUSPENDED_H

// The flag is kept by the device layer; the windows include it from here.
#include "device/globalpollingsuspended.h"

#endif // GLOBALPOLLINGSUSPENDED_H
