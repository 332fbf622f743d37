#ifndef SETTINGSRESTORE_H
#define SETTINGSRESTORE_H

#include <QString>

// Puts a backup of the settings file in the place of the one in use. The
// backup is older: its "Monitor/maxid" may lie below numbers handed out
// since, which the device and the passages it keeps still hold. The copy
// takes the larger value before it replaces the live file, in one step, so
// that the number never goes back.
//
// Only a whole settings file takes the live one's place: one the settings
// reader cannot read, or that lacks a key every settings file of the
// program holds (a file cut short, an empty one), would leave the program
// without its serial line, its time bands or its password.
class SettingsRestore
{
public:
    // false, with *why, when the live file was left as it was.
    static bool replace(const QString &backupPath, const QString &livePath, QString *why);
    // false, with a reason for the operator in *why, when the file at
    // `path` is not a whole settings file.
    static bool isWhole(const QString &path, QString *why);
};

#endif // SETTINGSRESTORE_H
