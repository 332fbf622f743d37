/*
 * Emits, once a second while its timer runs, how many seconds the user has been idle, measured on
 * AppClock's monotonic clock. On Windows a process-wide NativeSource supplies the system's
 * last-input tick; it is shared by every Idle and counted in users. Without that source, each Idle
 * samples the cursor position and filters the application's input events. start() must be called
 * before secondsIdle is emitted, and the count never reaches back before the last start().
 */
#include "ui/idle.h"

#include "base/appclock.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QLibrary>
#include <QPoint>
#include <QTimer>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

class IdlePrivate
{
public:
    int lastX = 0;
    int lastY = 0;
    // Moments on the monotonic clock in ms, -1 before the first: idle time
    // is a length of time and must not jump when the computer's clock is set.
    qint64 lastCursorChange = -1;
    qint64 lastInput = -1;     // last input event seen by the application filter
    qint64 startMoment = -1;
    QTimer timer;
};

namespace {

#ifdef Q_OS_WIN
// Laid out as the Win32 LASTINPUTINFO record: cbSize must hold the record's size before the call,
// and dwTime receives the tick count of the last input.
struct LastInputRecord
{
    UINT cbSize;
    DWORD dwTime;
};
using GetLastInputInfoFn = BOOL(WINAPI *)(LastInputRecord *);
using IdleUIGetLastInputTimeFn = DWORD(WINAPI *)();
#else
using GetLastInputInfoFn = void *;
using IdleUIGetLastInputTimeFn = void *;
#endif

// One system source for every Idle object of the process.
struct NativeSource
{
    QLibrary *library = nullptr;
    GetLastInputInfoFn getLastInputInfo = nullptr;
    IdleUIGetLastInputTimeFn idleUiLastInput = nullptr;
    int users = 0;

    ~NativeSource() { delete library; }

    // Tries user32's GetLastInputInfo first and the idleui export second, deleting a library whose
    // symbol is missing before the next try. Outside Windows it always fails, so the cursor and
    // event watching is used.
    bool load()
    {
        if (library)
            return true;
#ifdef Q_OS_WIN
        library = new QLibrary(QStringLiteral("user32"));
        if (library->load()) {
            getLastInputInfo = reinterpret_cast<GetLastInputInfoFn>(library->resolve("GetLastInputInfo"));
            if (getLastInputInfo)
                return true;
        }
        delete library;
        library = new QLibrary(QStringLiteral("idleui"));
        if (library->load()) {
            idleUiLastInput = reinterpret_cast<IdleUIGetLastInputTimeFn>(
                library->resolve("IdleUIGetLastInputTime"));
            if (idleUiLastInput)
                return true;
        }
        delete library;
        library = nullptr;
#endif
        return false;
    }
};

NativeSource *sharedSource = nullptr;

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
        return true;
    default:
        return false;
    }
}

QPoint cursorPosition()
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QCursor::pos();
    return QPoint();
}

} // namespace

// The first successful caller creates the source with one user, and later callers only add a user.
// A failed load leaves sharedSource null, so each new Idle tries again.
bool Idle::loadNativeSource()
{
    if (sharedSource) {
        ++sharedSource->users;
        return true;
    }
    auto *source = new NativeSource;
    if (source->load()) {
        source->users = 1;
        sharedSource = source;
        return true;
    }
    delete source;
    return false;
}

bool Idle::hasNativeSource()
{
    return sharedSource != nullptr;
}

int Idle::nativeIdleSeconds()
{
#ifdef Q_OS_WIN
    if (!sharedSource)
        return 0;
    quint32 last = 0;
    if (sharedSource->getLastInputInfo) {
        LastInputRecord info;
        info.cbSize = sizeof(LastInputRecord);
        info.dwTime = 0;
        if (!sharedSource->getLastInputInfo(&info))
            return 0;
        last = info.dwTime;
    } else if (sharedSource->idleUiLastInput) {
        last = sharedSource->idleUiLastInput();
    } else {
        return 0;
    }
    // Unsigned 32-bit difference: the tick count wraps after about 49.7 days.
    const quint32 elapsed = quint32(GetTickCount()) - last;
    // Example: a last input at tick 4294960000 and a current tick of 5000 give 12296 ms across the
    // wrap, so 12 seconds.
    return int(elapsed / 1000);
#else
    return 0;
#endif
}

Idle::Idle()
    : QObject(nullptr), d(new IdlePrivate)
{
    loadNativeSource();
    d->timer.setInterval(SampleIntervalMs);
    connect(&d->timer, &QTimer::timeout, this, &Idle::doCheck);
    // The filter sits on the application object, so it sees input for every window, and it is
    // installed only when no native source exists.
    if (!sharedSource && QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

Idle::~Idle()
{
    // The last Idle to go frees the shared source; a later Idle loads it again.
    if (sharedSource && --sharedSource->users <= 0) {
        delete sharedSource;
        sharedSource = nullptr;
    }
    delete d;
}

void Idle::start()
{
    const qint64 now = AppClock::monotonicMs();
    d->startMoment = now;
    // The cursor baseline is taken now, so a cursor that is already still does not count as
    // movement on the first sample.
    if (!sharedSource) {
        const QPoint p = cursorPosition();
        d->lastX = p.x();
        d->lastY = p.y();
        d->lastCursorChange = now;
    }
    d->timer.start();
}

void Idle::stop()
{
    d->timer.stop();
}

bool Idle::isRunning() const
{
    return d->timer.isActive();
}

int Idle::idleSeconds()
{
    const qint64 now = AppClock::monotonicMs();
    qint64 idle = 0;
    if (sharedSource) {
        idle = nativeIdleSeconds();
    } else {
        const QPoint p = cursorPosition();
        if (d->lastCursorChange < 0 || p.x() != d->lastX || p.y() != d->lastY) {
            d->lastX = p.x();
            d->lastY = p.y();
            d->lastCursorChange = now;
        }
        qint64 lastActivity = d->lastCursorChange;
        if (d->lastInput >= 0 && d->lastInput > lastActivity)
            lastActivity = d->lastInput;
        idle = qMax<qint64>(0, (now - lastActivity) / 1000);
    }
    // Turns the idle length back into a moment and keeps startMoment at the later of that moment
    // and start(). Example: started at 10000 ms, now 70000 ms, with a native idle of 120 s, gives
    // a last input at -50000. startMoment stays 10000, and the result is 60.
    const qint64 lastInput = now - idle * 1000;
    if (d->startMoment < 0 || d->startMoment <= lastInput)
        d->startMoment = lastInput;
    return int(qMax<qint64>(0, (now - d->startMoment) / 1000));
}

void Idle::doCheck()
{
    emit secondsIdle(idleSeconds());
}

bool Idle::eventFilter(QObject *watched, QEvent *event)
{
    if (isUserInput(event->type()))
        d->lastInput = AppClock::monotonicMs();
    // Input is only noted; the base result lets the event still reach its target.
    return QObject::eventFilter(watched, event);
}
