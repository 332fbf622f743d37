#include "store/settingsrestore.h"

#include "base/checkedcopy.h"
#include "base/logcategories.h"

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QStringList>

namespace {
const char *const MaxIdKey = "Monitor/maxid";

// Every settings file of the program holds these: a new installation's
// file has them all, and the windows only ever rewrite them. (The texts of
// the messages are left out: their count is a setting of its own.)
const char *const WholeFileKeys[] = {
    "Corsi/NCorsi", "Corsi/Used",
    "Message/AutoExp", "Message/CertUsed", "Message/Company", "Message/ExpDays", "Message/ExpUsed",
    "Message/NMessages", "Message/TessUsed",
    "Monitor/MinTimeIn",
    "Port/Baud", "Port/DataBits", "Port/FlowControl", "Port/Name", "Port/Parity", "Port/StopBits",
    "Shift/week0used", "Shift/week1used", "Shift/week2used", "Shift/week3used",
    "Shift/weekDesc0", "Shift/weekDesc1", "Shift/weekDesc2", "Shift/weekDesc3",
};

// Missing keys named in the reason at most.
constexpr int NamedMissing = 4;
}

bool SettingsRestore::isWhole(const QString &path, QString *why)
{
    const QSettings settings(path, QSettings::IniFormat);
    // the reader parses a group when it is first asked for its keys: the
    // file's status is known only afterwards
    const QStringList keys = settings.allKeys();
    if (settings.status() != QSettings::NoError) {
        *why = QStringLiteral("il file scelto non è un file di impostazioni leggibile");
        return false;
    }
    if (keys.isEmpty()) {
        *why = QStringLiteral("il file scelto non contiene impostazioni");
        return false;
    }
    QStringList missing;
    for (const char *key : WholeFileKeys) {
        if (!settings.contains(QLatin1String(key)))
            missing << QLatin1String(key);
    }
    if (missing.isEmpty())
        return true;
    QStringList named = missing.mid(0, NamedMissing);
    if (missing.size() > NamedMissing)
        named << QStringLiteral("altre %1").arg(missing.size() - NamedMissing);
    *why = QStringLiteral("il file scelto è incompleto, mancano le impostazioni %1").arg(named.join(QStringLiteral(", ")));
    return false;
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
    // the copy is what would take the live file's place: it is the one read
    if (!isWhole(copy, why)) {
        qCWarning(lcStore) << "settings backup" << backupPath << "not restored:" << *why;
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
