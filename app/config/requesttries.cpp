/*
 * Sends one device request through a stored callback and sends it again on a single-shot timer
 * until a reply, a give-up or a cancel ends the wait. start resets the counters; sendOnce counts a
 * try, calls the callback and arms the timer only when the port took the frame. The timer sends
 * again or gives up; answered and cancel stop it. Every ending bumps generation, and settle posts
 * done or failed to the event loop, where the post is dropped if a later start or cancel bumped
 * generation again.
 */
#include "config/requesttries.h"
#include "base/logcategories.h"

#include <QDebug>
#include <QTimer>

RequestTries::RequestTries(QObject *parent)
    : QObject(parent), timer(new QTimer(this))
{
    timer->setObjectName(QStringLiteral("replyTimer"));
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(ReplyWaitMs);
    connect(timer, &QTimer::timeout, this, [this] {
        if (!active)
            return;
        // sent counts sends already made, so with Tries at 3 the timeout after the third send
        // gives up: three sends in all, each followed by a full ReplyWaitMs.
        if (sent >= Tries) {
            qCWarning(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << "no reply after" << sent << "tries";
            settle(false, reachedPort);
            return;
        }
        qCDebug(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << "no reply: try" << sent + 1;
        sendOnce();
    });
}

void RequestTries::start(const Send &request)
{
    cancel();
    send = request;
    sent = 0;
    reachedPort = false;
    active = true;
    sendOnce();
}

void RequestTries::sendOnce()
{
    ++sent;
    // The callback may itself call start or cancel; a changed generation after it returns means
    // this try no longer owns the wait.
    const quint64 mine = generation;
    const bool written = send();
    // the request may have been dropped meanwhile
    if (!active || generation != mine)
        return;
    if (!written) {
        qCWarning(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << "the port took nothing";
        settle(false, reachedPort);
        return;
    }
    reachedPort = true;
    timer->start();
}

bool RequestTries::answered()
{
    if (!active)
        return false;
    settle(true, true);
    return true;
}

void RequestTries::cancel()
{
    timer->stop();
    active = false;
    ++generation;
}

bool RequestTries::waiting() const
{
    return active;
}

void RequestTries::settle(bool ok, bool portReached)
{
    timer->stop();
    active = false;
    const quint64 mine = ++generation;
    // told from the event loop: never from inside the reply's handling or
    // the caller's send
    QTimer::singleShot(0, this, [this, ok, portReached, mine] {
        if (generation != mine)
            return;
        if (ok)
            emit done();
        else
            emit failed(portReached);
    });
}
