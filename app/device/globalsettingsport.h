#ifndef GLOBALSETTINGSPORT_H
#define GLOBALSETTINGSPORT_H

#include "device/serialport.h"

// The program-wide port that is never opened: the serial settings dialog
// reads and writes the stored settings through it.
extern SerialPort settingsPort;

#endif // GLOBALSETTINGSPORT_H
