#include "sync/peoplerestore.h"

#include "base/checkedcopy.h"
#include "base/logcategories.h"
#include "store/dbupdate.h"
#include "store/globalpeopledb.h"
#include "store/memberstore.h"
#include "store/syncstore.h"
#include "sync/membersender.h"

#include <QDebug>
#include <QFile>

namespace {

PeopleRestore::StepHook stepHook;

bool goOn(PeopleRestore::Step step)
{
    return !stepHook || stepHook(step);
}

} // namespace

void PeopleRestore::setStepHook(StepHook hook)
{
    stepHook = std::move(hook);
}

PeopleRestore::Result PeopleRestore::restore(const QString &backupPath, const QString &livePath)
{
    Result result;
    // The register replaced holds numbers handed out since the backup, which
    // the device and the passages still hold: they stay given.
    const StoreResult kept = MemberStore::keepNumbersOf(livePath);
    if (!kept.ok)
        qCWarning(lcSync) << "member numbers of" << livePath << "not read:" << kept.error;

    // Beside the live file, so that taking its place is one rename; a name
    // no backup filter offers.
    const QString copy = livePath + QStringLiteral(".restore");
    QFile::remove(copy);
    QFile::remove(copy + QStringLiteral("-journal"));
    QString why;
    if (!CheckedCopy::replaceFile(backupPath, copy, &why)) {
        QFile::remove(copy);
        result.error = why;
        return result;
    }
    if (!goOn(Step::CopyMade))
        return result;
    bool liveUnread = false;
    const StoreResult ready = SyncStore::prepareRestoredCopy(copy, livePath, &liveUnread);
    if (!ready.ok) {
        qCWarning(lcSync) << "backup" << backupPath << "not restored:" << ready.error;
        QFile::remove(copy);
        QFile::remove(copy + QStringLiteral("-journal"));
        result.error = ready.error;
        return result;
    }
    if (!goOn(Step::CopyReady))
        return result;
    // An open connection would go on reading the replaced file.
    if (peopleDb.isOpen())
        peopleDb.close();
    if (!CheckedCopy::replaceFile(copy, livePath, &why)) {
        QFile::remove(copy);
        result.error = why;
        return result;
    }
    QFile::remove(copy);
    // A journal left beside the replaced file by an interrupted transaction
    // belongs to the old content: SQLite would roll it into the restored one.
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const QString stale = livePath + QLatin1String(suffix);
        if (QFile::exists(stale) && !QFile::remove(stale))
            qCWarning(lcSync) << "cannot remove" << stale;
    }
    if (!goOn(Step::Replaced))
        return result;
    result.ok = true;
    // A backup from an earlier version of the program has an older layout,
    // which the sender and the windows cannot read: it is brought to the
    // present one now, as a start would (a kill before this leaves that to
    // the next start). Its members have no mark yet: they count as pending.
    QString upgradeFailure;
    if (!DbUpdate::upgradePeopleSchema(&upgradeFailure))
        qCWarning(lcSync) << "restored people database not brought to the present layout:" << upgradeFailure;
    bool renumber = false;
    const StoreResult read = MemberStore::needsRenumbering(&renumber);
    // A register in use that could not be read (missing, damaged) tells
    // nothing of the numbers the device holds: what was written since the
    // backup may still open the door, and only a full send clears it.
    result.needsFullSend = !read.ok || renumber || liveUnread;
    if (liveUnread)
        qCWarning(lcSync) << "register replaced by a restore not read: the device may hold numbers the restored"
                             " register lacks";
    if (peopleDb.isOpen())
        peopleDb.close();
    // the restored members go to the device now, not at the next change
    MemberSender::instance()->registerReplaced();
    return result;
}
