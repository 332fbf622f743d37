#include "sync/passagedownload.h"

#include "base/appclock.h"
#include "base/logcategories.h"
#include "device/ckiroprotocol.h"
#include "device/globaldeviceprotocol.h"
#include "device/globalpollingsuspended.h"
#include "store/dbupdate.h"
#include "store/globaldbupdate.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

namespace {

QPointer<PassageDownload> current;
const int SmallFrame = 50;
const int ClockFrame = 100;

} // namespace

PassageDownload *PassageDownload::instance()
{
    if (!current)
        current = new PassageDownload(QCoreApplication::instance());
    return current;
}

void PassageDownload::shutdown()
{
    delete current.data();
}

PassageDownload::PassageDownload(QObject *parent)
    : QObject(parent)
{
    replyTimer = new QTimer(this);
    replyTimer->setSingleShot(true);
    connect(replyTimer, &QTimer::timeout, this, &PassageDownload::timedOut);
    clockTimer = new QTimer(this);
    clockTimer->setSingleShot(true);
    connect(clockTimer, &QTimer::timeout, this, [this] {
        if (toTheEnd && asked == Asked::None)
            askClock();
    });
    connect(&deviceProtocol, &CKiroProtocol::EventsRead, this, &PassageDownload::statusAnswered);
    connect(&deviceProtocol, &CKiroProtocol::EventReceived, this, &PassageDownload::passageAnswered);
    // only the answers to a read: the answer to a setting is no reading
    connect(&deviceProtocol, &CKiroProtocol::clockRead, this, &PassageDownload::clockAnswered);
    connect(&deviceProtocol, &CKiroProtocol::passageAskedAgain, this, &PassageDownload::askedAgain);
}

void PassageDownload::setStoreHooks(std::function<bool()> ready, std::function<void()> beforePassage)
{
    storeReady = std::move(ready);
    storeBefore = std::move(beforePassage);
}

bool PassageDownload::poll(ClockRead read)
{
    if (toTheEnd)
        return false;
    // A passage held back since the device's clock was read: the clock is
    // read, a poll after the passage came, to tell a clock standing still
    // from a replay. Its read goes ahead of the poll, so that its answer
    // comes before the next passage, and never in the poll's place (a
    // download is not slowed by it).
    bool readClock = read == ClockRead::Always;
    if (read == ClockRead::AsNeeded)
        readClock = ready() && dbUpdate.takeDeviceClockRequest();
    clockReadOut = false;
    if (readClock)
        clockReadOut = sendClockRead();
    askStatus();
    return true;
}

void PassageDownload::downloadAll()
{
    if (toTheEnd)
        return;
    toTheEnd = true;
    clockTimer->stop();
    // The poll's request still out is the first of it: its answer is taken
    // as any other, so that no passage is fetched twice.
    const qint64 age = AppClock::monotonicMs() - askedAtMs;
    if (waitingReply && asked != Asked::None && askedAtMs >= 0 && age < ReplyWaitMs) {
        replyTimer->start(int(ReplyWaitMs - age));
        return;
    }
    waitingReply = false;
    clockAsked = false;
    asked = Asked::None;
    next();
}

void PassageDownload::cancel()
{
    toTheEnd = false;
    replyTimer->stop();
    clockTimer->stop();
}

void PassageDownload::forget()
{
    cancel();
    waitingReply = false;
    clockAsked = false;
    asked = Asked::None;
    askedAtMs = -1;
}

void PassageDownload::next()
{
    if (!toTheEnd)
        return;
    // (a read unanswered is asked again, so many times)
    if (ready() && clockReadsUnanswered < ClockReadWaits && dbUpdate.takeDeviceClockRequest()) {
        const qint64 since = AppClock::monotonicMs() - passageCameMs;
        if (passageCameMs >= 0 && since >= 0 && since < ClockReadAfterMs) {
            clockTimer->start(int(ClockReadAfterMs - since));
            return;
        }
        askClock();
        return;
    }
    askStatus();
}

void PassageDownload::askClock()
{
    sendClockRead();
    clockAsked = true;
    awaitReply(Asked::Clock);
}

void PassageDownload::askStatus()
{
    char buffer[SmallFrame];
    deviceProtocol.requestStatus(buffer, sizeof buffer);
    clockAsked = false;
    awaitReply(Asked::Status);
}

void PassageDownload::askPassage()
{
    char buffer[SmallFrame];
    deviceProtocol.readEvent(buffer, sizeof buffer);
    awaitReply(Asked::Passage);
}

// A read of the clock is "DT" with its six fields empty (with any of them
// it would set the clock).
bool PassageDownload::sendClockRead()
{
    char buffer[ClockFrame];
    deviceProtocol.readDateTime(buffer, sizeof buffer, QString(), QString(), QString(), QString(), QString(),
                                QString());
    return deviceProtocol.lastFrameWritten;
}

void PassageDownload::awaitReply(Asked what)
{
    asked = what;
    waitingReply = true;
    askedAtMs = AppClock::monotonicMs();
    // the poll waits for its next tick instead
    if (toTheEnd)
        replyTimer->start(ReplyWaitMs);
}

void PassageDownload::statusAnswered(int stored, int)
{
    if (!waitingReply || (toTheEnd && asked != Asked::Status))
        return;
    replyTimer->stop();
    waitingReply = false;
    clockAsked = false;
    asked = Asked::None;
    emit answered();
    // While a full send holds the device (in update mode) nothing is
    // fetched: an answer to a poll sent before it began fetches nothing.
    if (!toTheEnd && pollingSuspended)
        return;
    // The answer to the clock's read comes before the poll's: without it
    // the next passage waits a poll (the read goes again), and after so
    // many polls it is taken without (a device that answers no read).
    if (clockReadOut && !toTheEnd) {
        clockReadOut = false;
        if (stored > 0 && ++clockReadsUnanswered <= ClockReadWaits) {
            qCInfo(lcSync) << "device clock read unanswered: the next passage waits for it";
            return;
        }
    }
    if (stored > 0) {
        if (storeBefore)
            storeBefore();
        // Without databases a passage could not be stored: it stays in the
        // device.
        if (!ready()) {
            if (toTheEnd)
                stop(Stop::NotStored);
            return;
        }
        askPassage();
        return;
    }
    // The device holds none: the passages held back are its own.
    if (ready() && dbUpdate.heldBackCount() > 0) {
        DbUpdate::DeviceRoad road;
        dbUpdate.deviceEmptied();
    }
    if (!toTheEnd)
        return;
    if (!ready() || dbUpdate.heldBackCount() > 0)
        stop(Stop::NotStored);
    else
        stop(Stop::Emptied);
}

void PassageDownload::passageAnswered(const QString &record)
{
    if (!waitingReply || (toTheEnd && asked != Asked::Passage))
        return;
    replyTimer->stop();
    if (!toTheEnd && pollingSuspended) {
        // a full send holds the device: the passage stays there for the
        // download before its erase
        waitingReply = false;
        asked = Asked::None;
        return;
    }
    if (storeBefore)
        storeBefore();
    bool stored = false;
    {
        DbUpdate::DeviceRoad road;
        if (ready())
            dbUpdate.parseDeviceEvent(record, &stored);
    }
    if (stored) {
        char buffer[SmallFrame];
        deviceProtocol.confirmEvent(buffer, sizeof buffer);
        passageCameMs = AppClock::monotonicMs();
    } else {
        // Not confirmed: the device keeps the passage and reports it again.
        qCWarning(lcSync) << "passage not stored, left in the device:" << record;
    }
    waitingReply = false;
    asked = Asked::None;
    if (stored)
        emit passageStored();
    if (!toTheEnd)
        return;
    if (stored)
        next();
    else
        stop(Stop::NotStored);
}

// Every answer to a read of the device clock tells the passage store
// whether it stands still (invalid: a clock that reads zero).
void PassageDownload::clockAnswered(const QDateTime &when)
{
    clockReadOut = false;
    clockReadsUnanswered = 0;
    const bool own = clockAsked && waitingReply;
    if (own) {
        replyTimer->stop();
        waitingReply = false;
        asked = Asked::None;
    }
    clockAsked = false;
    if (own)
        emit answered();
    if (ready()) {
        DbUpdate::DeviceRoad road;
        dbUpdate.deviceClockRead(when);
    }
    if (own && toTheEnd)
        next();
}

void PassageDownload::askedAgain()
{
    if (asked != Asked::Passage || !waitingReply)
        return;
    const quint64 reads = deviceProtocol.passageReads();
    QTimer::singleShot(AskAgainMs, this, [this, reads] {
        // still waiting for that passage, and not asked again meanwhile
        if (asked != Asked::Passage || !waitingReply || (!toTheEnd && pollingSuspended) || !ready()
            || deviceProtocol.passageReads() != reads)
            return;
        askPassage();
    });
}

void PassageDownload::timedOut()
{
    if (!toTheEnd)
        return;
    const Asked was = asked;
    asked = Asked::None;
    waitingReply = false;
    clockAsked = false;
    switch (was) {
    case Asked::Clock:
        // asked again, and after so many judged without it, as the poll does
        ++clockReadsUnanswered;
        qCInfo(lcSync) << "no answer to the clock read of the download";
        next();
        break;
    case Asked::Status:
        stop(Stop::StatusUnanswered);
        break;
    case Asked::Passage:
        stop(Stop::ReadUnanswered);
        break;
    case Asked::None:
        break;
    }
}

void PassageDownload::stop(Stop why)
{
    toTheEnd = false;
    replyTimer->stop();
    clockTimer->stop();
    emit stopped(why);
}
