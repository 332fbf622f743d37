#include "store/rowrelease.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>

#include <memory>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

struct Released
{
    RowPages pages;
    QVector<int> order;
    bool large = false;  // enough rows for their memory to be given back
};

void drainHolds();

// One thread that lets rows go, idle most of the time.
struct ReleasePool : QThreadPool
{
    ReleasePool() { setMaxThreadCount(1); }
    // at the end no hold is waited for any more
    ~ReleasePool() override
    {
        drainHolds();
        waitForDone();
    }
};

// A static object: at the end of the program it waits for the releases
// under way, so that none still frees rows while the program's own statics
// go.
QThreadPool &releasePool()
{
    static ReleasePool pool;
    return pool;
}

// Rows handed over and not yet passed to the pool.
QMutex waitingLock;
std::vector<std::shared_ptr<Released>> waiting;
bool startPosted = false;
// Holds under way (see hold()); the releases wait for the last to end
// between pages, and before giving the memory back. While drained (a
// caller waits for every release) they wait for nothing.
int holds = 0;
bool draining = false;
QWaitCondition holdsEnded;
// When the last hold began or ended, and the releases started and not yet
// done: the memory goes back to the system once no search has been read
// for QuietMs, by the last release of a run.
QElapsedTimer sinceHeld;
int releasesUnderWay = 0;
constexpr qint64 QuietMs = 1000;
// A large result was freed since the memory was last given back: a run of
// small ones alone gives nothing back (a few blocks, and a system call
// that holds the allocator).
bool giveBackPending = false;
// Rows from which a result is large enough to give its memory back.
constexpr int GiveBackRows = HistoryReader::PageRows;

void drainHolds()
{
    QMutexLocker lock(&waitingLock);
    draining = true;
    holdsEnded.wakeAll();
}

// Waits until no hold is under way.
void waitForNoHold()
{
    QMutexLocker lock(&waitingLock);
    while (holds > 0 && !draining)
        holdsEnded.wait(&waitingLock);
}

// Whether the memory is to be given back now: `large` tells a release of
// a large result, which leaves memory to give back. The call waits until
// no search has been read and shown for QuietMs: giving the memory back
// holds the allocator's locks for tens of milliseconds with a large
// result, and a search started meanwhile waits for them. False when there
// is nothing to give back, or when another release is queued behind this
// one (the last one of a run gives it back).
bool giveBackDue(bool large)
{
    QMutexLocker lock(&waitingLock);
    giveBackPending = giveBackPending || large;
    for (;;) {
        if (!giveBackPending || (!draining && releasesUnderWay > 1))
            return false;
        if (draining)
            break;
        if (holds > 0) {
            holdsEnded.wait(&waitingLock);
            continue;
        }
        const qint64 quietFor = sinceHeld.isValid() ? sinceHeld.elapsed() : QuietMs;
        if (quietFor >= QuietMs)
            break;
        holdsEnded.wait(&waitingLock, QDeadlineTimer(QuietMs - quietFor));
    }
    giveBackPending = false;
    return true;
}

void letGo(const std::shared_ptr<Released> &released)
{
    // A page at a time, none while a search is read and shown: freeing,
    // and above all giving the memory back, slows every thread that
    // allocates meanwhile.
    released->order = QVector<int>();
    for (auto &page : released->pages) {
        waitForNoHold();
        page.reset();
    }
    released->pages = RowPages();
    const bool giveBack = giveBackDue(released->large);
#ifdef __GLIBC__
    // The blocks of a large result came, after the first one freed, from
    // the heap rather than from blocks of their own: the allocator keeps
    // them for the process unless told to give the free pages back.
    if (giveBack)
        malloc_trim(0);
#else
    Q_UNUSED(giveBack)
#endif
    QMutexLocker lock(&waitingLock);
    --releasesUnderWay;
    holdsEnded.wakeAll();
}

void startWaiting()
{
    std::vector<std::shared_ptr<Released>> batch;
    {
        QMutexLocker lock(&waitingLock);
        batch.swap(waiting);
        startPosted = false;
    }
    if (!batch.empty()) {
        // a release waiting to give the memory back leaves that to these
        QMutexLocker lock(&waitingLock);
        releasesUnderWay += int(batch.size());
        holdsEnded.wakeAll();
    }
    for (const auto &released : batch)
        releasePool().start([released] { letGo(released); });
}

} // namespace

namespace RowRelease {

void later(RowPages pages, QVector<int> order)
{
    auto released = std::make_shared<Released>();
    released->pages = std::move(pages);
    released->order = std::move(order);
    int rows = 0;
    for (const auto &page : released->pages)
        rows += page ? page->rows() : 0;
    released->large = rows >= GiveBackRows;
    // The freeing starts once the program's thread is back in its event
    // loop: freeing on another thread still slows this one down (the
    // memory given back is the whole process's), and the result that
    // replaces these rows is being shown meanwhile.
    QCoreApplication *app = QCoreApplication::instance();
    bool post = false;
    {
        QMutexLocker lock(&waitingLock);
        waiting.push_back(std::move(released));
        post = app && !startPosted && holds == 0;
        startPosted = startPosted || post;
    }
    if (post)
        QTimer::singleShot(0, app, startWaiting);
    else if (!app)
        startWaiting();
}

void hold()
{
    QMutexLocker lock(&waitingLock);
    ++holds;
    sinceHeld.start();
}

void resume()
{
    QCoreApplication *app = QCoreApplication::instance();
    bool post = false;
    {
        QMutexLocker lock(&waitingLock);
        holds = qMax(0, holds - 1);
        sinceHeld.start();
        if (holds == 0)
            holdsEnded.wakeAll();
        post = holds == 0 && !waiting.empty() && !startPosted;
        startPosted = startPosted || post;
    }
    if (post && app)
        QTimer::singleShot(0, app, startWaiting);
    else if (post)
        startWaiting();
}

void waitForAll()
{
    drainHolds();
    startWaiting();
    releasePool().waitForDone();
    QMutexLocker lock(&waitingLock);
    draining = false;
}

} // namespace RowRelease
