/*
 * Built from the working directory at each call, so changing it moves the file.
 */
#include "base/settingsfile.h"

#include <QDir>

QString SettingsFile::path()
{
    return QDir::toNativeSeparators(QDir::currentPath() + "/kormi.ini");
}
