/*
 * Builds the rig in order (working directory, the simulator's link inside it, the settings key
 * naming that link, then the program's port); the first step that fails leaves its reason in
 * failure.
 */
#include "devicerig.h"

#ifdef Q_OS_UNIX
#include "device/ckiroprotocol.h"
#include "device/globaldeviceprotocol.h"
#include "device/serialport.h"


DeviceRig::DeviceRig()
{
    if (!workDir.isValid()) {
        failure = QStringLiteral("no temporary working directory");
        return;
    }
    const QString link = workDir.filePath("ttyKelo");
    if (!sim.open(link)) {
        failure = sim.errorString();
        return;
    }
    setSetting("Port/Name", link);
    if (!deviceProtocol.openPort())
        failure = deviceProtocol.serialPort()->errorText;
}

DeviceRig::~DeviceRig()
{
    // Runs before the members are destroyed, so the program's port is closed while the simulator
    // still exists.
    deviceProtocol.closePort();
}
#endif // Q_OS_UNIX
