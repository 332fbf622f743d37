#include "serialline.h"

#include "base/settingsfile.h"

#include <QSettings>

// Rewrites the port section of the settings file in the working directory with fixed line values
// and syncs at once, so whatever reads the file next sees them.
void storeSerialLine(const QString &name, int parity)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    if (name.isNull())
        s.remove("Port/Name");
    else
        s.setValue("Port/Name", name);
    s.setValue("Port/Baud", 9600);
    s.setValue("Port/DataBits", 8);
    s.setValue("Port/Parity", parity);
    s.setValue("Port/StopBits", 1);
    s.setValue("Port/FlowControl", 0);
    s.sync();
}
