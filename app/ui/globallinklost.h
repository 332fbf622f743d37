#ifndef GLOBALLINKLOST_H
#define GLOBALLINKLOST_H

// The flag is kept by the device layer; the windows include it from here.
#include "device/globallinklost.h"

#endif // GLOBALLINKLOST_H
