#ifndef DEVICERIG_H
#define DEVICERIG_H

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include "devicesimulator.h"
#include "testsupport.h"

// A fresh working directory with every message box recorded and the device
// simulator on the line the program-wide protocol object opens. The settings
// file names only the simulator's link, so every other line setting keeps
// its default. The destructor closes the program's port before the
// simulator goes.
class DeviceRig
{
public:
    DeviceRig();
    ~DeviceRig();
    DeviceRig(const DeviceRig &) = delete;
    DeviceRig &operator=(const DeviceRig &) = delete;

    // Empty when the simulator and the program's port are both open, else
    // why not.
    QString error() const { return failure; }

    TempWorkDir workDir;
    MessageRecorder boxes;
    DeviceSimulator sim;

private:
    QString failure;
};
#endif // Q_OS_UNIX

#endif // DEVICERIG_H
