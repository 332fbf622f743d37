/*
 * Writes the UTC time under Key and syncs at once, so it is on disk when noteNow returns.
 */
#include "base/deviceclockstamp.h"

#include "base/appclock.h"
#include "base/settingsfile.h"

#include <QSettings>

void DeviceClockStamp::noteNow()
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    s.setValue(QLatin1String(Key), AppClock::nowUtc().toString(Qt::ISODate));
    s.sync();
}
