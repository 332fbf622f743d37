#include "store/settingsrestore.h"

#include "base/checkedcopy.h"
#include "base/logcategories.h"

#include <QDebug>
#include <QFile>
#include <QSettings>

namespace {
const char *const MaxIdKey = "Monitor/maxid";
}

bool SettingsRestore::replace(const QString &backupPath, const QString &livePath, QString *why)
{
    const QString key = QLatin1String(MaxIdKey);
    const qint64 live = QSettings(livePath, QSettings::IniFormat).value(key, "0").toLongLong();
    // beside the live file, so that taking its place is one rename; a name
    // no backup filter offers
    const QString copy = livePath + QStringLiteral(".restore");
    QFile::remove(copy);
    if (!CheckedCopy::replaceFile(backupPath, copy, why)) {
        QFile::remove(copy);
        return false;
    }
    {
        QSettings restored(copy, QSettings::IniFormat);
        const qint64 kept = restored.value(key, "0").toLongLong();
        if (kept < live) {
            qCInfo(lcStore) << "settings restored with" << key << "kept at" << live << "(the backup held" << kept << ")";
            restored.setValue(key, live);
        }
        restored.sync();
        if (restored.status() != QSettings::NoError) {
            *why = QStringLiteral("copia delle impostazioni non scrivibile");
            QFile::remove(copy);
            return false;
        }
    }
    const bool replaced = CheckedCopy::replaceFile(copy, livePath, why);
    QFile::remove(copy);
    return replaced;
}
