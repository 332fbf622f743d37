#include "base/backupcopier.h"

#include "base/checkedcopy.h"
#include "base/logcategories.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

namespace {

// The first bytes of a file: an SQLite database counts every commit in
// its header, so a commit that leaves the size and the time alone still
// shows there.
constexpr int HeadBytes = 100;

// Whether an SQLite rollback journal beside the file holds a write
// transaction under way: present, and its header not zeroed (a journal
// kept between transactions is emptied or has its header zeroed).
bool journalInUse(const QString &path)
{
    QFile journal(path + QStringLiteral("-journal"));
    if (!journal.exists() || !journal.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = journal.read(8);
    return head.count('\0') != head.size();
}

} // namespace

BackupCopier::BackupCopier(QObject *parent)
    : QObject(parent)
{
}

BackupCopier::~BackupCopier()
{
    wait();
}

BackupCopier::Stamp BackupCopier::stampOf(const QString &path)
{
    Stamp stamp;
    QFileInfo info(path);
    if (!info.exists())
        return stamp;
    stamp.size = info.size();
    stamp.modified = info.lastModified().toMSecsSinceEpoch();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        stamp.head = file.read(HeadBytes);
    stamp.writing = journalInUse(path);
    return stamp;
}

bool BackupCopier::start(const Files &files)
{
    if (thread)
        return false;
    QThread *started = QThread::create([this, files] { copyAll(files); });
    thread = started;
    connect(started, &QThread::finished, this, [this, started] {
        // wait() may have taken this thread already (and another copy may
        // be under way since)
        if (thread != started)
            return;
        thread->deleteLater();
        thread = nullptr;
        emit finished();
    });
    started->start();
    return true;
}

void BackupCopier::copyNow(const Files &files)
{
    wait();
    copyAll(files);
}

void BackupCopier::wait()
{
    if (!thread)
        return;
    thread->wait();
    delete thread;
    thread = nullptr;
    emit finished();
}

void BackupCopier::copyAll(const Files &files)
{
    for (const auto &entry : files)
        copyOne(entry.first, entry.second);
}

QList<BackupCopier::Refusal> BackupCopier::takeRefusals()
{
    QMutexLocker lock(&mutex);
    QList<Refusal> taken;
    taken.swap(refusals);
    return taken;
}

void BackupCopier::copyOne(const QString &live, const QString &backup)
{
    // A missing live file must not cost the backup we already have.
    if (!QFile::exists(live))
        return;
    QString why;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const Stamp before = stampOf(live);
        {
            QMutexLocker lock(&mutex);
            const auto found = copied.constFind(backup);
            if (!before.writing && found != copied.constEnd() && found->live == before
                && found->backup == stampOf(backup))
                return;
            // checked and refused as it stands: a copy would be refused again
            const auto bad = refused.constFind(backup);
            if (!before.writing && bad != refused.constEnd() && bad->live == before) {
                qCWarning(lcWindows) << "backup: the copy of" << live << "is refused, the backup" << backup
                                     << "is kept as it was:" << bad->refusal.why << "(the file is unchanged since)";
                refusals << bad->refusal;
                return;
            }
        }
        if (before.writing) {
            why = QStringLiteral("the file is being written");
            QThread::msleep(50);
            continue;
        }
        bool changed = false;
        bool checkedBad = false;
        CheckedCopy::CopyCheck check;
        if (copyCheck)
            check = [&](const QString &copy, QString *reason) {
                checkedBad = !copyCheck(live, copy, reason);
                return !checkedBad;
            };
        const bool ok = CheckedCopy::replaceFile(live, backup, &why, [&] {
            if (copyHook)
                copyHook(live);
            changed = stampOf(live) != before;
            return !changed;
        }, check);
        if (ok) {
            QMutexLocker lock(&mutex);
            copied.insert(backup, Copied{before, stampOf(backup)});
            refused.remove(backup);
            return;
        }
        if (checkedBad) {
            qCWarning(lcWindows) << "backup: the copy of" << live << "is refused, the backup" << backup
                                 << "is kept as it was:" << why;
            QMutexLocker lock(&mutex);
            const Refusal refusal{live, backup, why};
            refused.insert(backup, Refused{before, refusal});
            refusals << refusal;
            return;
        }
        if (!changed)
            break;
    }
    qCWarning(lcWindows) << "backup: cannot copy" << live << "to" << backup << why;
}
