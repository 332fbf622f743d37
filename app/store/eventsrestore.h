#ifndef EVENTSRESTORE_H
#define EVENTSRESTORE_H

#include "store/storeresult.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

class QThread;

// Puts a backup of the events database in the place of the one in use,
// through the passage store. The copy is made ready beside the live file
// first: brought to the present layout (a backup of an earlier version has
// no table of held passages, nor the indexes of the history's searches),
// and given the passages held back now (confirmed to the device, stored
// nowhere yet; without the replay's place, whose row numbers name other
// rows there) in place of the ones the backup held (the live file has
// settled those since: stored, or dropped as copies; stored again they
// would be charged twice). Only then does it take the live file's place,
// in one rename: a kill at any moment leaves either the file in use as it
// was or the restored one ready. The running program takes the held
// passages up from it at once.
//
// The copy and its layout cost what copying the file and building its
// indexes cost, seconds on a history of millions of passages: start() does
// them on a thread of its own while the window's thread, which stores the
// passages, goes on. What must see the passage store still (the passages
// held back at that moment, the rename) runs back on the object's thread,
// in one step that no passage can come between.
class EventsRestore : public QObject
{
    Q_OBJECT

public:
    enum class Step { CopyMade, CopyReady, Replaced };

    explicit EventsRestore(QObject *parent = nullptr);
    // Waits for the copy under way; the restore is not finished then.
    ~EventsRestore() override;

    // Starts the restore and emits finished once it is over; false
    // (nothing started) while one is under way.
    bool start(const QString &backupPath, const QString &livePath);
    bool isRunning() const { return thread != nullptr; }

    // The time of the newest passage a backup holds (its last row); invalid
    // when it cannot be read.
    static QDateTime newestPassage(const QString &backupPath);

    // The whole restore on the calling thread.
    static StoreResult restore(const QString &backupPath, const QString &livePath);

    // A test's stand-in for a kill: called after each step; when it answers
    // false nothing more of the restore runs, as if the program had died
    // there. Empty: the restore runs through.
    using StepHook = std::function<bool(Step)>;
    static void setStepHook(StepHook hook);

signals:
    void finished(bool ok, const QString &error);

private:
    // The copy beside the live file, checked and brought to the present
    // layout: any thread.
    static StoreResult prepare(const QString &backupPath, const QString &livePath);
    // The passages held back now, and the copy in the live file's place:
    // the passage store's thread.
    static StoreResult complete(const QString &backupPath, const QString &livePath);
    void prepared();

    QThread *thread = nullptr;
    QString backup;
    QString live;
    StoreResult preparedResult;
};

#endif // EVENTSRESTORE_H
