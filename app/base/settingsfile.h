#ifndef SETTINGSFILE_H
#define SETTINGSFILE_H

#include <QString>

// The one place that knows where "kormi.ini" lives: the working directory,
// spelled with the platform's own separators (backslashes on Windows).
class SettingsFile
{
public:
    static QString path();
};

#endif // SETTINGSFILE_H
