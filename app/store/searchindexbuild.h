#ifndef SEARCHINDEXBUILD_H
#define SEARCHINDEXBUILD_H

#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <functional>

class QThread;
class QTimer;

// The indexes of the history's member and badge searches, built for an
// events file of the previous layout while the program runs. On ten million
// passages they cost 12 s; built on the live file they would hold its write
// lock that long, and the passage store with it. So they are built in a
// copy beside it, which nobody else uses, on a thread of its own: the
// passages go on being stored in the live file (the history's searches read
// it meanwhile, without the indexes: slower), and a log kept on the live
// file by triggers (so whatever program writes it) names every row added,
// changed or deleted since the copy. Once the indexes are built, those rows
// and the passages held back now are carried into the copy, which then
// takes the live file's place in one rename, on the object's thread (the
// passage store's) in one step that no passage can come between.
//
// A kill or a close during the build leaves the live file whole, with its
// log; the next start builds again from a new copy.
class SearchIndexBuild : public QObject
{
    Q_OBJECT

public:
    explicit SearchIndexBuild(QObject *parent = nullptr);
    // Waits for the build's thread; the build is left to the next start.
    ~SearchIndexBuild() override;

    // Whether the live file lacks the indexes.
    static bool wanted(const QString &livePath);
    // Starts the build on the live file (the log first); false when it
    // could not start or runs already.
    bool start(const QString &livePath);
    bool isRunning() const { return running; }

    // Takes the log and its triggers off a file: at start, or on a file that
    // has the indexes.
    static void dropChangeLog(QSqlDatabase db);

    // Called on the build's thread once the copy is made, before the
    // indexes: a test stores passages meanwhile. Empty: nothing is called.
    static void setCopyHook(std::function<void()> hook);

signals:
    // ok: the indexes are in the live file; else the failure's text (the
    // next start tries again).
    void finished(bool ok, const QString &failure);

private:
    void built();
    void takePlace();
    void end(bool ok, const QString &failure);

    QString live;
    QString copy;
    QThread *thread = nullptr;
    QTimer *retry = nullptr;
    bool running = false;
    int placeTries = 0;
    // filled on the build's thread
    bool buildOk = false;
    QString buildFailure;
    qint64 loggedAtCopy = 0;
};

#endif // SEARCHINDEXBUILD_H
