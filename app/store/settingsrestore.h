#ifndef SETTINGSRESTORE_H
#define SETTINGSRESTORE_H

#include <QString>

// Puts a backup of the settings file in the place of the one in use. The
// backup is older: its "Monitor/maxid" may lie below numbers handed out
// since, which the device and the passages it keeps still hold. The copy
// takes the larger value before it replaces the live file, in one step, so
// that the number never goes back.
class SettingsRestore
{
public:
    // false, with *why, when the live file was left as it was.
    static bool replace(const QString &backupPath, const QString &livePath, QString *why);
};

#endif // SETTINGSRESTORE_H
