/*
 * Moves the process into a temporary directory for a test's lifetime, and builds settings files
 * from a freshly laid-out installation.
 */
#include "tempworkdir.h"

#include "workdirkit.h"

#include <QDir>
#include <QFile>
#include <QSettings>

TempWorkDir::TempWorkDir()
{
    previous = QDir::currentPath();
    // When the temporary directory could not be made, the process stays where it was.
    if (dir.isValid())
        QDir::setCurrent(dir.path());
}

TempWorkDir::~TempWorkDir()
{
    QDir::setCurrent(previous);
}

bool writeWholeSettings(const QString &path)
{
    QTemporaryDir made;
    WorkdirKit kit(made.path());
    if (!made.isValid() || !kit.createSettingsFile())
        return false;
    // Removed first because QFile::copy does not overwrite an existing file.
    QFile::remove(path);
    return QFile::copy(QDir(made.path()).filePath(QLatin1String(WorkdirKit::SettingsFileName)), path);
}

bool completeSettings(const QString &path)
{
    QTemporaryDir made;
    const QString whole = QDir(made.path()).filePath(QStringLiteral("whole.ini"));
    if (!made.isValid() || !writeWholeSettings(whole))
        return false;
    const QSettings from(whole, QSettings::IniFormat);
    QSettings to(path, QSettings::IniFormat);
    // Only missing keys are added: a file holding just Port/Name keeps that value and gains every
    // other key of a new installation.
    for (const QString &key : from.allKeys()) {
        if (!to.contains(key))
            to.setValue(key, from.value(key));
    }
    to.sync();
    return to.status() == QSettings::NoError;
}
