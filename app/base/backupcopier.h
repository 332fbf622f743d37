#ifndef BACKUPCOPIER_H
#define BACKUPCOPIER_H

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QThread;

// Makes backups: each live file copied over its backup through the checked
// copy (the backup is replaced by a complete copy or left as it was).
//
// The idle cycle's copies run on a thread of their own (start): a database
// of gigabytes takes seconds to copy, and the window's thread, which runs
// the device poll, must not wait for it. The poll may store a passage
// meanwhile: a copy is kept only when its live file showed the same size,
// modification time and first bytes, and no write transaction under way
// (a hot rollback journal beside it), before the copy and after it; one
// that saw the file change is thrown away and made again, a few times at
// most, and else left to the next cycle.
//
// A live file unchanged since this object copied it, over a backup that is
// still the one it wrote, is not copied again.
//
// A copy may be looked at before it takes its backup's place (a database
// checked for damage): one refused leaves the earlier backup as it was and
// is kept among the refusals until the owner takes them. A live file still
// as it was when its copy was refused is not copied again, only refused
// again: it is as damaged as it was.
class BackupCopier : public QObject
{
    Q_OBJECT

public:
    // Live file -> backup file, both full paths.
    using Files = QList<QPair<QString, QString>>;
    // Asked on the copying thread with the live file's path and the path of
    // its complete copy: false (with *why) keeps the backup as it was.
    using CopyCheck = std::function<bool(const QString &live, const QString &copy, QString *why)>;
    struct Refusal
    {
        QString live;
        QString backup;
        QString why;
    };
    // Copies made again when the live file changed during the copy.
    static constexpr int Attempts = 3;

    explicit BackupCopier(QObject *parent = nullptr);
    // Waits for the copy under way.
    ~BackupCopier() override;

    // Copies the files in order on a thread of its own and emits finished;
    // false (nothing started) while a copy is under way.
    bool start(const Files &files);
    // Copies the files in order on the calling thread (waiting first for a
    // copy under way).
    void copyNow(const Files &files);
    bool isRunning() const { return thread != nullptr; }
    // Called with the live file's path once each copy is complete, before
    // it is checked against the live file: a test writes to the file there.
    void setCopyHook(std::function<void(const QString &)> hook) { copyHook = std::move(hook); }
    // Waits for the copy under way, if any.
    void wait();
    // Set before the first copy.
    void setCopyCheck(CopyCheck check) { copyCheck = std::move(check); }
    // The copies refused since the last call, in order.
    QList<Refusal> takeRefusals();

    // What a backup was copied from, and what it was once written.
    struct Stamp
    {
        qint64 size = -1;
        qint64 modified = -1;
        QByteArray head;
        bool writing = false;  // a write transaction under way
        bool operator==(const Stamp &other) const
        {
            return size == other.size && modified == other.modified && head == other.head
                   && writing == other.writing;
        }
        bool operator!=(const Stamp &other) const { return !(*this == other); }
    };
    static Stamp stampOf(const QString &path);

signals:
    void finished();

private:
    void copyAll(const Files &files);
    // One live file over its backup; a failure is logged.
    void copyOne(const QString &live, const QString &backup);

    struct Copied
    {
        Stamp live;
        Stamp backup;
    };
    QMutex mutex;                     // guards copied, refused and refusals
    QHash<QString, Copied> copied;    // by backup path
    struct Refused
    {
        Stamp live;
        Refusal refusal;
    };
    QHash<QString, Refused> refused;  // by backup path
    QList<Refusal> refusals;
    QThread *thread = nullptr;
    std::function<void(const QString &)> copyHook;
    CopyCheck copyCheck;
};

#endif // BACKUPCOPIER_H
