#include "sync/membersender.h"

#include "base/appclock.h"
#include "base/logcategories.h"
#include "base/settingsfile.h"
#include "device/ckiroprotocol.h"
#include "device/globaldeviceprotocol.h"
#include "device/globalpollingsuspended.h"
#include "device/memberrecordsender.h"
#include "device/serialport.h"
#include "store/dbupdate.h"
#include "store/globaldbupdate.h"
#include "store/globalpeopledb.h"
#include "store/memberrules.h"
#include "store/memberstore.h"
#include "sync/expirychanges.h"
#include "sync/passagedownload.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QTimer>

namespace {

QPointer<MemberSender> current;
const int ShortFrameBufferSize = 50;
// The stage as last read or written: a register that cannot be read for a
// moment (another program holds it) does not end a full send in the eyes of
// the program.
int knownStage = SyncStore::NoFullSend;

StoreResult readStage(int *stage)
{
    const StoreResult read = SyncStore::stage(stage);
    if (read.ok)
        knownStage = *stage;
    else
        *stage = knownStage;
    return read;
}

StoreResult writeStage(int stage)
{
    const StoreResult written = SyncStore::setStage(stage);
    if (written.ok)
        knownStage = stage;
    return written;
}

// Mirrors the recorded stage for the settings key the start-up check and
// older versions read.
void writeSendingAll(bool on)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    s.setValue(QStringLiteral("Monitor/bSendingAll"), on ? 1 : 0);
    s.sync();
}

} // namespace

MemberSender *MemberSender::instance()
{
    if (!current)
        current = new MemberSender(QCoreApplication::instance());
    return current;
}

void MemberSender::shutdown()
{
    delete current.data();
    pollingSuspended = false;
    // the download before an erase was the program's, as was its memory
    PassageDownload::instance()->forget();
}

MemberSender::MemberSender(QObject *parent)
    : QObject(parent)
{
    replyTimer = new QTimer(this);
    replyTimer->setSingleShot(true);
    connect(replyTimer, &QTimer::timeout, this, &MemberSender::timedOut);
    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &MemberSender::step);
    laterTimer = new QTimer(this);
    laterTimer->setSingleShot(true);
    connect(laterTimer, &QTimer::timeout, this, [this] {
        later.clear();
        pendingFrom.reset();
        poke();
    });
    blockedTimer = new QTimer(this);
    blockedTimer->setInterval(BlockedCheckMs);
    connect(blockedTimer, &QTimer::timeout, this, &MemberSender::checkBlocked);
    blockedTimer->start();
    serviceEraseTimer = new QTimer(this);
    serviceEraseTimer->setSingleShot(true);
    // an answer overdue may have been lost after the device was erased, or
    // the request never reached it
    connect(serviceEraseTimer, &QTimer::timeout, this, &MemberSender::eraseOverdue);
    spellTimer = new QTimer(this);
    spellTimer->setSingleShot(true);
    connect(spellTimer, &QTimer::timeout, this, &MemberSender::spellEnded);
    // Only this object sends member records: whatever kind routed the
    // answer, it answers the one record in flight.
    connect(&deviceProtocol, &CKiroProtocol::UserRead, this, &MemberSender::answered);
    connect(&deviceProtocol, &CKiroProtocol::UserActivityRead, this, &MemberSender::answered);
    connect(&deviceProtocol, &CKiroProtocol::SuperUserRead, this, &MemberSender::answered);
    connect(&deviceProtocol, &CKiroProtocol::SNreceived, this, &MemberSender::serialAnswered);
    connect(&deviceProtocol, &CKiroProtocol::ServiceCommandExecuted, this, &MemberSender::eraseAnswered);
    // the full send downloads the device's passages by the poll's own road
    connect(PassageDownload::instance(), &PassageDownload::stopped, this, &MemberSender::downloadStopped);
    connect(PassageDownload::instance(), &PassageDownload::passageStored, this, [this] {
        if (wait == Wait::Download) {
            // a spell of failures ends, and with it what it was about
            drainFailingSince = -1;
            drainUnread = false;
            unansweredInRow = 0;
        }
    });
}

void MemberSender::resumeAtStart()
{
    DbUpdate::DeviceRoad road;
    int stage = SyncStore::NoFullSend;
    if (readStage(&stage).ok && stage == SyncStore::Sending) {
        // the device is left in update mode: it leaves it, and the members
        // left go out one by one as any pending member
        qCInfo(lcSync) << "full send interrupted: update mode ended, the members left are sent";
        writeStage(SyncStore::LeaveUpdateModeDue);
        givenUpThisSend = true;
    } else if (stage == SyncStore::EraseDue) {
        qCInfo(lcSync) << "full send interrupted before the erase was acknowledged: it starts again";
        // the run before may have put the device in update mode
        updateModeMayBeOn = true;
        erasePhase = ErasePhase::Download;
    }
    // An erase from the service window whose answer the run before never
    // handled: the device may be empty.
    bool erased = false;
    if (SyncStore::serviceEraseSent(&erased).ok && erased) {
        qCInfo(lcSync) << "erase of the device's members not acknowledged before the end: every member pending";
        serviceEraseOut = true;
        eraseOverdue();
    }
    // The run before may have ended with a record in flight whose answer
    // comes late, now: the first record of this run goes after a fence
    // (answered, or its wait run out), so that such an answer is seen as
    // stray rather than counted for it.
    PendingRecord record;
    bool found = false;
    if (SyncStore::nextPending({}, &record, &found).ok && found) {
        fenceDue = true;
        answerOwed();
    }
    releaseAll();
}

void MemberSender::changed(int primaryId)
{
    if (primaryId >= 0) {
        held.remove(primaryId);
        later.remove(primaryId);
        pendingFrom.reset();
    }
    poke();
}

void MemberSender::releaseAll()
{
    held.clear();
    later.clear();
    pendingFrom.reset();
    poke();
}

void MemberSender::registerReplaced()
{
    int stage = SyncStore::NoFullSend;
    DbUpdate::DeviceRoad road;
    readStage(&stage);
    // numbers and rows of the old register mean nothing in the new one
    held.clear();
    later.clear();
    pendingFrom.reset();
    suspects.clear();
    slipUnrecorded = false;
    skippedMembers.clear();
    slipRounds = 0;
    resendSame = false;
    if (stage == SyncStore::EraseDue) {
        // a full send that was under way starts again on the restored members
        if (wait == Wait::Download) {
            PassageDownload::instance()->cancel();
            wait = Wait::None;
        }
        erasePhase = ErasePhase::Download;
        eraseAnswerSeen = false;
        writeSendingAll(true);
        givenUpThisSend = false;
        confirmed = 0;
        total = 0;
        confirmedMembers.clear();
        unansweredInRow = 0;
        recordsUnansweredInRow = 0;
    }
    poke();
}

bool MemberSender::serviceEraseSending(QString *error)
{
    if (!peopleDb.isValid() || peopleDb.databaseName().isEmpty()) {
        // no register (its file is missing): nobody is marked to keep honest
        qCInfo(lcSync) << "device's members erased with no register open";
        return true;
    }
    DbUpdate::DeviceRoad road;
    const StoreResult recorded = SyncStore::setServiceEraseSent(true);
    if (!recorded.ok) {
        *error = recorded.error;
        return false;
    }
    serviceEraseOut = true;
    serviceEraseTimer->start(FirstReplyWaitMs);
    return true;
}

bool MemberSender::bandsInUseChanging(const bool before[4], const bool after[4], QString *error)
{
    if (!peopleDb.isValid() || peopleDb.databaseName().isEmpty()) {
        qCInfo(lcSync) << "bands in use changed with no register open";
        return true;
    }
    QList<int> marked;
    const StoreResult stored = SyncStore::bandsInUseChanging(before, after, &marked);
    if (!stored.ok) {
        *error = stored.error;
        return false;
    }
    if (marked.isEmpty())
        return true;
    qCInfo(lcSync) << "bands in use changed:" << marked.size() << "members pending";
    // their records are new: refused or unanswered before, they go again
    MemberSender *sender = instance();
    for (int primaryId : qAsConst(marked)) {
        sender->held.remove(primaryId);
        sender->later.remove(primaryId);
    }
    sender->pendingFrom.reset();
    sender->poke();
    return true;
}

void MemberSender::deviceEmptied()
{
    eraseSettled(true);
}

void MemberSender::eraseOverdue()
{
    eraseSettled(false);
}

void MemberSender::eraseSettled(bool acknowledged)
{
    if (!serviceEraseOut)
        return;
    // Unacknowledged, the request may never have reached the device, or its
    // answer was lost: the members may be gone or all there. Everyone goes
    // again (a record written twice does no harm), but the numbers to
    // disable stay to disable: only the device's acknowledgement shows they
    // are gone.
    DbUpdate::DeviceRoad road;
    const StoreResult recorded = acknowledged ? SyncStore::deviceEmptied() : SyncStore::deviceMayBeEmptied();
    if (!recorded.ok) {
        // the members stay marked until the register takes it: tried again
        qCWarning(lcSync) << "erase of the device's members not recorded:" << recorded.error;
        serviceEraseTimer->start(RetryMs);
        return;
    }
    if (acknowledged) {
        qCInfo(lcSync) << "device's members erased: every member pending";
        serviceEraseTimer->stop();
        serviceEraseOut = false;
    } else {
        // (serviceEraseOut stays: an acknowledgement that comes late still
        // shows the device emptied)
        qCWarning(lcSync) << "erase of the device's members not acknowledged: every member pending,"
                             " the numbers to disable stay";
    }
    dropInFlight();
    releaseAll();
}

void MemberSender::dropInFlight()
{
    suspects.clear();
    slipUnrecorded = false;
    if (wait == Wait::Record || wait == Wait::Spell) {
        // The record in flight may have reached the device before the erase,
        // its answer held back: whenever that answer comes it says nothing of
        // the emptied device. It is taken as a stray one, and the member,
        // pending like everyone, goes again after a fence.
        replyTimer->stop();
        spellTimer->stop();
        if (wait == Wait::Record)
            answerOwed();
        wait = Wait::None;
        resendSame = false;
        fenceDue = true;
    }
}

void MemberSender::poke()
{
    if (stepQueued)
        return;
    stepQueued = true;
    QMetaObject::invokeMethod(this, &MemberSender::step, Qt::QueuedConnection);
}

bool MemberSender::waiting() const
{
    // (a slip the register has not taken yet leaves members to send again)
    if (wait != Wait::None || stepQueued || slipUnrecorded)
        return true;
    PendingRecord record;
    bool found = false;
    return SyncStore::nextPending(held, later, &pendingFrom, &record, &found).ok && found;
}

void MemberSender::sendNow()
{
    if (wait == Wait::None)
        step();
    else
        poke();
}

bool MemberSender::lineUp(bool mayOpen)
{
    SerialPort *port = deviceProtocol.serialPort();
    if (port && port->isOpen())
        return true;
    // during a full send nobody polls: the sender opens the line itself
    return mayOpen && port && deviceProtocol.openPort();
}

void MemberSender::retryLater()
{
    if (!retryTimer->isActive())
        retryTimer->start(RetryMs);
}

bool MemberSender::fullSendRunning()
{
    int stage = SyncStore::NoFullSend;
    // leaving update mode is what is left of a send that ended or was given up
    readStage(&stage);
    return stage == SyncStore::EraseDue || stage == SyncStore::Sending;
}

MemberSender::FullSendStart MemberSender::startFullSend(QString *error)
{
    if (fullSendRunning())
        return FullSendStart::AlreadyRunning;
    // a send given up may not have seen the device leave update mode yet
    const bool leavingUpdateMode = knownStage == SyncStore::LeaveUpdateModeDue;
    bool read = false;
    const QList<DeviceChange> changes = ExpiryChanges::compute(&read);
    if (!read) {
        *error = dbUpdate.loadError;
        return FullSendStart::StoreFailed;
    }
    // Erased only once the register is known to take the send: every member
    // pending and the stage recorded, in one transaction that succeeded.
    const StoreResult begun = SyncStore::beginFullSend(changes);
    if (!begun.ok) {
        *error = begun.error;
        return FullSendStart::StoreFailed;
    }
    knownStage = SyncStore::EraseDue;
    writeSendingAll(true);
    givenUpThisSend = false;
    confirmed = 0;
    // every member is to be sent (the erase counts them again)
    total = 0;
    SyncStore::pendingCount(&total);
    confirmedMembers.clear();
    unconfirmed.clear();
    unconfirmedLeft = 0;
    unansweredInRow = 0;
    recordsUnansweredInRow = 0;
    held.clear();
    later.clear();
    pendingFrom.reset();
    resendSame = false;
    erasePhase = ErasePhase::Download;
    eraseOut = false;
    eraseAnswerSeen = false;
    updateModeMayBeOn = leavingUpdateMode;
    drainFailingSince = -1;
    drainUnread = false;
    pollingSuspended = true;
    poke();
    return FullSendStart::Started;
}

void MemberSender::step()
{
    stepQueued = false;
    if (wait != Wait::None)
        return;
    DbUpdate::DeviceRoad road;
    int stage = SyncStore::NoFullSend;
    if (!readStage(&stage).ok) {
        // the register cannot be read now: the work waits, nothing is lost
        if (stage == SyncStore::EraseDue || stage == SyncStore::Sending)
            leaveUpdateModeWhileBlocked();
        retryLater();
        return;
    }
    if (slipUnrecorded && !suspectsPendingAgain()) {
        if (stage == SyncStore::EraseDue || stage == SyncStore::Sending)
            leaveUpdateModeWhileBlocked();
        return;
    }
    updateModeLeft = false;
    pollingSuspended = stage == SyncStore::EraseDue || stage == SyncStore::Sending;
    if (!lineUp(stage != SyncStore::NoFullSend)) {
        // whether records wait for the line (said after a while)
        PendingRecord waitingRecord;
        bool found = false;
        if (SyncStore::nextPending(held, &waitingRecord, &found).ok)
            recordsWaiting = found;
        retryLater();
        return;
    }
    if (stage == SyncStore::EraseDue) {
        eraseStep();
        return;
    }
    if (stage == SyncStore::LeaveUpdateModeDue) {
        char buffer[ShortFrameBufferSize];
        deviceProtocol.setUpdateMode(buffer, ShortFrameBufferSize, 0);
        if (!deviceProtocol.lastFrameWritten) {
            retryLater();
            return;
        }
        // The device answers "UP" with nothing the program reads: only an
        // answer to a request sent after it shows that the line carried it.
        // Earlier answers prove nothing (the device may have gone silent
        // since, however briefly). That is the fence's answer, or, from a
        // device that leaves the fences unanswered, a member record's.
        PendingRecord proof;
        if (fencesUnanswered >= MaxUnansweredFences && updateModeProof(&proof)) {
            fenceDue = false;
            sendRecord(proof);
            recordAfterUp = wait == Wait::Record;
            return;
        }
        fenceEndsFullSend = true;
        sendFence();
        return;
    }
    if (resendSame) {
        // the record that went unanswered goes again before any other (a
        // late answer then belongs to an identical record), once a fence
        // showed whether the device answers at all
        if (fenceDue)
            sendFence();
        else
            sendRecord(inFlight);
        return;
    }
    PendingRecord record;
    bool found = false;
    if (!SyncStore::nextPending(held, later, &pendingFrom, &record, &found).ok) {
        retryLater();
        return;
    }
    recordsWaiting = found || !later.isEmpty();
    if (!found) {
        // (a member that went unanswered had its tries in a row already)
        if (stage == SyncStore::Sending) {
            // every member had its turn: the device works normally again
            noteUnconfirmed();
            if (!writeStage(SyncStore::LeaveUpdateModeDue).ok) {
                // tried again a little later, not in a loop
                leaveUpdateModeWhileBlocked();
                retryLater();
                return;
            }
            pollingSuspended = false;
            poke();
            return;
        }
        if (!suspects.isEmpty() || fenceDue) {
            // the queue is done: whether an answer was left over shows now
            sendFence();
            return;
        }
        if (!later.isEmpty() && !laterTimer->isActive())
            laterTimer->start(LaterMs);
        emit idle();
        return;
    }

    if (fenceDue || (suspects.size() >= FenceEvery && fencesUnanswered < MaxUnansweredFences)) {
        // only when there is a record to send
        sendFence();
        return;
    }
    sendRecord(record);
}

bool MemberSender::updateModeProof(PendingRecord *record) const
{
    if (resendSame) {
        *record = inFlight;
        return true;
    }
    bool found = false;
    if (SyncStore::nextPending(held, later, &pendingFrom, record, &found).ok && found)
        return true;
    // nothing waits to go: a record the device took before goes again (a
    // record written twice does no harm)
    return SyncStore::anyRecord(record, &found).ok && found && !held.contains(record->primaryId);
}

void MemberSender::sendRecord(const PendingRecord &record)
{
    recordAfterUp = false;
    const bool again = resendSame;
    resendSame = false;
    MemberRecord frame;
    frame.id = QString::number(record.id);
    frame.fullName = record.fullName;
    frame.badge = record.badge;
    frame.activity = record.activity;
    frame.message = record.message;
    if (!MemberRecordSender::send(deviceProtocol, frame, MemberRecordSender::MemberWindowReply)) {
        if (!lineUp(false)) {
            // nothing left the PC: the member stays pending for the line's
            // return (the same record first, when it was one going again)
            resendSame = again;
            retryLater();
            return;
        }
        // a record the device cannot take (no number, no badge): held like
        // a refusal until the member is mended
        qCWarning(lcSync) << "member record cannot be sent:" << record.id << record.fullName;
        held.insert(record.primaryId);
        skippedMembers.insert(record.primaryId, qMakePair(record.id, record.fullName));
        if (!record.vacated)
            emit refused(record.primaryId, record.id, record.fullName);
        poke();
        return;
    }
    sameTries = again ? sameTries + 1 : 1;
    if (!again)
        disablingOnce = PendingRecord();
    inFlight = record;
    wait = Wait::Record;
    if (blockedSince < 0)
        blockedSince = AppClock::monotonicMs();
    replyTimer->start(firstRecord ? FirstReplyWaitMs : ReplyWaitMs);
    firstRecord = false;
}

void MemberSender::sendFence()
{
    char buffer[ShortFrameBufferSize];
    deviceProtocol.requestSerialNumber(buffer, ShortFrameBufferSize, QString());
    if (!deviceProtocol.lastFrameWritten) {
        retryLater();
        return;
    }
    wait = Wait::Fence;
    strayInFenceWait = false;
    replyTimer->start(FenceWaitMs);
}

void MemberSender::answered(char res)
{
    const qint64 previousAnswerMs = lastRecordAnswerMs;
    // an answer to a record, whichever: records reach the device
    recordsGo();
    if (wait == Wait::Record && recordAfterUp) {
        // whatever it says, the device heard the record sent after "UP" 0
        recordAfterUp = false;
        updateModeLeftSeen();
    }
    if (wait == Wait::Spell) {
        spellAnswer(res);
        return;
    }
    if (wait != Wait::Record) {
        if (answersOwed > 0) {
            // the answer of a record given up on, come late: measured from
            // the answer before, its delay says nothing of a repeat's
            --answersOwed;
            strayAnswer(false);
            return;
        }
        if (previousAnswerMs >= 0)
            learnRepeatGap(AppClock::monotonicMs() - previousAnswerMs);
        strayAnswer(true);
        return;
    }
    replyTimer->stop();
    if (repeatsSeen) {
        // this device repeats answers: this one may be a copy of the last
        // record's, come late; it counts once the line stays quiet
        wait = Wait::Spell;
        spellResult = res;
        spellAnswers = 1;
        spellCopies = 0;
        spellDisagrees = false;
        spellLastMs = AppClock::monotonicMs();
        spellTimer->start(quietMs);
        return;
    }
    wait = Wait::None;
    recordAnswered(res);
}

void MemberSender::spellAnswer(char res)
{
    const qint64 now = AppClock::monotonicMs();
    if (answersOwed > 0) {
        // one of the two is the late answer of a record given up on
        --answersOwed;
    } else {
        learnRepeatGap(now - spellLastMs);
        ++spellCopies;
    }
    spellLastMs = now;
    ++spellAnswers;
    if (res != spellResult)
        spellDisagrees = true;
    if (spellAnswers >= MaxSpellAnswers) {
        // an answer that keeps coming tells nothing: decided now
        spellDisagrees = true;
        spellTimer->stop();
        spellEnded();
        return;
    }
    // quiet means no answer for the whole spell
    spellTimer->start(quietMs);
}

void MemberSender::spellEnded()
{
    if (wait != Wait::Spell)
        return;
    spellTimer->stop();
    wait = Wait::None;
    if (spellCopies == 0 && !spellDisagrees) {
        if (++cleanAnswers >= CleanAnswersToEndSpell) {
            // the device repeats no more: its answers count at once again
            qCInfo(lcSync) << cleanAnswers << "member record answers in a row given once: each counts at once again";
            repeatsSeen = false;
            quietMs = QuietSpellMs;
            cleanAnswers = 0;
        }
    } else {
        cleanAnswers = 0;
    }
    if (!spellDisagrees) {
        if (spellAnswers > 1)
            qCInfo(lcSync) << "answer to the record of member" << inFlight.id << "given" << spellAnswers
                           << "times: counted once";
        recordAnswered(spellResult);
        return;
    }
    // Answers that disagree: which is this record's is not known. The
    // record goes again (its tries in a row are counted as for one that
    // went unanswered).
    recordsUnansweredInRow = 0;
    if (sameTries < MaxSameTries) {
        qCWarning(lcSync) << spellAnswers << "answers that disagree for the record of member" << inFlight.id
                          << ": sent again";
        resendSame = true;
    } else {
        qCWarning(lcSync) << spellAnswers << "answers that disagree for the record of member" << inFlight.id
                          << "after" << sameTries << "tries: tried again later";
        later.insert(inFlight.primaryId);
        skippedMembers.insert(inFlight.primaryId, qMakePair(inFlight.id, inFlight.fullName));
    }
    poke();
}

void MemberSender::learnRepeatGap(qint64 gapMs)
{
    if (gapMs < 0)
        return;
    const int spell = int(qBound<qint64>(QuietSpellMs, 2 * gapMs, MaxQuietSpellMs));
    if (spell > quietMs) {
        quietMs = spell;
        qCInfo(lcSync) << "a repeated answer came" << gapMs << "ms after the answer: quiet spell now" << quietMs
                       << "ms";
    }
}

void MemberSender::recordAnswered(char res)
{
    resendSame = false;
    unansweredInRow = 0;
    recordsUnansweredInRow = 0;
    const PendingRecord sent = inFlight;
    int stage = SyncStore::NoFullSend;
    DbUpdate::DeviceRoad road;
    readStage(&stage);
    if (res == '1' && (sent.retired || sent.vacated) && !disablingOnce.sameRecord(sent)) {
        // A disabling's "1" may be a late copy of the answer before it, its
        // own record lost on the line: the wire cannot tell. Its row goes
        // only once the device said "1" to it twice, the second time after
        // a fence (a disabling written twice does no harm).
        qCInfo(lcSync) << "disabling of number" << sent.id << "acknowledged: sent again after a fence";
        disablingOnce = sent;
        resendSame = true;
        fenceDue = true;
        poke();
        return;
    }
    disablingOnce = PendingRecord();
    if (res == '1') {
        bool marked = false;
        const StoreResult stored = SyncStore::acknowledge(sent, &marked);
        if (!stored.ok) {
            // the register does not take it now: the member stays pending,
            // goes again, and the operator sees why (without a box to click)
            qCWarning(lcSync) << "acknowledgement not stored:" << sent.id << stored.error;
            later.insert(sent.primaryId);
            dbUpdate.reportStoreFailure(stored.error, QStringLiteral("member mark"));
        } else {
            dbUpdate.clearStoreFailure(QStringLiteral("member mark"));
        }
        if (marked) {
            // kept until the line is seen quiet: this "1" may have been
            // another record's
            suspects.append(sent);
            while (suspects.size() > MaxSuspects)
                suspects.removeFirst();
        }
        if (stage == SyncStore::Sending) {
            // members, not answers: one the device confirmed twice (its
            // mark undone by a slip and earned again) counts once
            if (marked && !sent.vacated)
                confirmedMembers.insert(sent.primaryId);
            confirmed = confirmedMembers.size();
            total = qMax(total, confirmed);
            emit fullSendProgress(confirmed + 1, total + 1);
            emit fullSendReceived(confirmed + 1);
        }
        if (marked && !sent.vacated)
            emit synchronised(sent.primaryId, sent.id);
    } else if (sent.vacated) {
        // No member holds the number, so none will change to send it again:
        // its badge may open the door until the device takes the record. It
        // goes again a little later, and the operator is told each time.
        qCWarning(lcSync) << "device refused to disable number" << sent.id << "answer" << int(res)
                          << ": tried again later";
        later.insert(sent.primaryId);
        skippedMembers.insert(sent.primaryId, qMakePair(sent.id, sent.fullName));
        emit vacatedRefused(sent.id);
    } else {
        qCWarning(lcSync) << "device refused the record of member" << sent.id << "answer" << int(res);
        held.insert(sent.primaryId);
        skippedMembers.insert(sent.primaryId, qMakePair(sent.id, sent.fullName));
        emit refused(sent.primaryId, sent.id, sent.fullName);
    }
    poke();
}

void MemberSender::answerOwed()
{
    // (bounded: a device silent for long owes nothing more than its last tries)
    answersOwed = qMin(answersOwed + 1, MaxSameTries);
}

void MemberSender::strayAnswer(bool repeat)
{
    if (wait == Wait::Fence)
        strayInFenceWait = true;
    if (repeat) {
        cleanAnswers = 0;
        if (!repeatsSeen) {
            repeatsSeen = true;
            qCWarning(lcSync) << "the device repeats answers to member records: each answer now counts after"
                              << quietMs << "ms of quiet";
        }
    } else {
        qCInfo(lcSync) << "late answer to a member record given up on";
    }
    if (suspects.isEmpty()) {
        qCInfo(lcSync) << "member record answer with no record in flight: dropped";
        return;
    }
    // The answer belongs to a record already counted as answered: since the
    // line was last quiet an answer may have been taken for the record
    // after its own. The members acknowledged since then are pending again.
    // Past the rounds allowed they do not go at once (a device that repeats
    // every answer would keep them in a loop) but a little later: a mark the
    // device's answer may not have earned is never kept.
    const bool atOnce = slipRounds < MaxSlipRounds;
    if (atOnce)
        ++slipRounds;
    qCWarning(lcSync) << "member record answer with no record in flight:" << suspects.size()
                      << "members acknowledged since the line was last quiet go again"
                      << (atOnce ? "now" : "a little later");
    slipAtOnce = atOnce;
    if (suspectsPendingAgain())
        poke();
}

bool MemberSender::suspectsPendingAgain()
{
    DbUpdate::DeviceRoad road;
    const StoreResult again = SyncStore::markPendingAgain(suspects);
    if (!again.ok) {
        // kept, marks and all, until the register takes it: no fence may
        // forget them meanwhile, and nothing more goes out
        qCWarning(lcSync) << "members not marked pending again, tried again:" << again.error;
        slipUnrecorded = true;
        retryLater();
        return false;
    }
    slipUnrecorded = false;
    pendingFrom.reset();
    for (const PendingRecord &r : qAsConst(suspects)) {
        held.remove(r.primaryId);
        confirmedMembers.remove(r.primaryId);
        if (slipAtOnce) {
            later.remove(r.primaryId);
        } else {
            later.insert(r.primaryId);
            skippedMembers.insert(r.primaryId, qMakePair(r.id, r.fullName));
        }
    }
    suspects.clear();
    // the marks taken back are no longer confirmed members of a full send
    confirmed = confirmedMembers.size();
    return true;
}

void MemberSender::settled(bool clean)
{
    // what was acknowledged before is its own record's: nothing was left over
    // (unless a slip found before waits for the register)
    if (!slipUnrecorded)
        suspects.clear();
    if (clean)
        slipRounds = 0;
    strayInFenceWait = false;
}

void MemberSender::serialAnswered(const QString &serial)
{
    // a fence's answer is the sender's alone: not the number a window asked
    // for, nor one to store
    if (wait == Wait::Fence) {
        fenceAnswered();
        return;
    }
    emit serialNumberRead(serial);
}

void MemberSender::fenceAnswered()
{
    if (wait != Wait::Fence)
        return;
    replyTimer->stop();
    wait = Wait::None;
    fenceDue = false;
    fencesUnanswered = 0;
    unansweredInRow = 0;
    // a device answers in order: what a record given up on owed came
    // before this answer, or never comes
    if (!strayInFenceWait)
        answersOwed = 0;
    settled(!strayInFenceWait);
    if (fenceEndsFullSend) {
        fenceEndsFullSend = false;
        if (!endFullSend()) {
            // the register does not take the end now: "UP" 0 and the fence
            // go again a little later, not in a loop
            retryLater();
            return;
        }
    }
    poke();
}

void MemberSender::eraseAnswered()
{
    if (serviceEraseOut)
        deviceEmptied();
    if (!eraseOut)
        return;
    // Whenever it comes, it answers the erase of the send: the device was
    // erased.
    eraseOut = false;
    eraseAnswerSeen = true;
    if (wait == Wait::Erase) {
        replyTimer->stop();
        wait = Wait::None;
        eraseTaken();
        return;
    }
    // Late, after its wait: the device left update mode since, and the
    // download going on ends first (its passages are stored under the
    // numbers they were taken with); then the erase is taken.
    qCInfo(lcSync) << "late answer to the erase of the full send: taken once the passages are downloaded";
    if (wait == Wait::None)
        poke();
}

void MemberSender::eraseTaken()
{
    DbUpdate::DeviceRoad road;
    int renumbered = -1;
    const StoreResult erased = SyncStore::deviceErased(&renumbered);
    if (!erased.ok) {
        // the stage stays: recorded once the register takes it (the erase
        // is not sent again)
        qCWarning(lcSync) << "erase not recorded:" << erased.error;
        retryLater();
        return;
    }
    eraseAnswerSeen = false;
    erasePhase = ErasePhase::Download;
    unansweredInRow = 0;
    resendSame = false;
    suspects.clear();
    slipUnrecorded = false;
    recordsUnansweredInRow = 0;
    DbUpdate::storeMaxId(renumbered >= 0 ? renumbered : dbUpdate.maxUserId(peopleDb), true);
    SyncStore::pendingCount(&total);
    confirmed = 0;
    confirmedMembers.clear();
    unconfirmed.clear();
    unconfirmedNameList.clear();
    unconfirmedLeft = 0;
    // the first member of the rewrite gets the longer wait
    firstRecord = true;
    emit fullSendProgress(1, total + 1);
    poke();
}

void MemberSender::timedOut()
{
    // (a spell has an answer already: it ends by its own timer; the
    // download waits on its own)
    if (wait == Wait::None || wait == Wait::Spell || wait == Wait::Download)
        return;
    replyTimer->stop();
    const Wait was = wait;
    wait = Wait::None;
    if (was == Wait::Erase) {
        eraseUnanswered();
        return;
    }
    // every request left unanswered counts, the same record sent again too
    ++unansweredInRow;
    int stage = SyncStore::NoFullSend;
    readStage(&stage);
    const bool fullSend = stage == SyncStore::Sending || stage == SyncStore::EraseDue;
    if (was == Wait::Record) {
        // a fence's answer shows the line, not that records are taken
        ++recordsUnansweredInRow;
        answerOwed();
        emit givenUp(inFlight.primaryId, inFlight.id);
        // whatever comes next, a fence goes first: its answer tells a silent
        // device from a record the device does not answer
        fenceDue = true;
        if (sameTries < MaxSameTries) {
            qCWarning(lcSync) << "no answer to the record of member" << inFlight.id << ": sent again";
            resendSame = true;
        } else {
            qCWarning(lcSync) << "no answer to the record of member" << inFlight.id << "after" << sameTries
                              << "tries: tried again later";
            later.insert(inFlight.primaryId);
            skippedMembers.insert(inFlight.primaryId, qMakePair(inFlight.id, inFlight.fullName));
        }
    } else if (was == Wait::Fence) {
        // the wait ran out: the line was quiet all the same, unless a stray
        // answer came; records go on either way
        ++fencesUnanswered;
        fenceDue = false;
        settled(!strayInFenceWait);
        if (fenceEndsFullSend) {
            fenceEndsFullSend = false;
            // "UP" 0 goes again a little later; past MaxUnansweredFences a
            // member record follows it instead of the fence (see step): a
            // device that never answers fences still gets its records, and
            // leaves update mode before the stage is dropped.
            if (fencesUnanswered == MaxUnansweredFences)
                qCWarning(lcSync) << "no answer to the fence after \"UP\" 0: a member record follows it instead";
            retryLater();
            return;
        }
    }
    if (fullSend && (unansweredInRow >= MaxUnansweredInRow || recordsUnansweredInRow >= MaxUnansweredRecordsInRow)) {
        resendSame = false;
        if (was == Wait::Record)
            later.insert(inFlight.primaryId);
        fenceDue = true;
        giveUpFullSend();
        poke();
        return;
    }
    poke();
}

void MemberSender::recordsGo()
{
    lastRecordAnswerMs = AppClock::monotonicMs();
    blockedSince = -1;
    if (blockedShown) {
        blockedShown = false;
        qCInfo(lcSync) << "member records reach the device again";
        emit recordsBlocked(false);
    }
}

void MemberSender::checkBlocked()
{
    // refused members wait for the operator, not for the line
    const bool work = wait == Wait::Record || resendSame || recordsWaiting;
    if (!work) {
        blockedSince = -1;
        if (blockedShown) {
            blockedShown = false;
            emit recordsBlocked(false);
        }
        return;
    }
    const qint64 now = AppClock::monotonicMs();
    if (blockedSince < 0)
        blockedSince = now;
    if (!blockedShown && now - blockedSince >= BlockedNoticeMs) {
        blockedShown = true;
        qCWarning(lcSync) << "member records have not reached the device for" << (now - blockedSince) / 1000 << "s";
        emit recordsBlocked(true);
    }
}

void MemberSender::noteUnconfirmed()
{
    // every member still pending, held or given up or sent again after a
    // slip alike: they are the ones the device has not confirmed
    QStringList numbers;
    unconfirmedNameList = pendingMembers(MaxUnconfirmedListed, &unconfirmedLeft, &numbers);
    unconfirmed = numbers;
}

void MemberSender::giveUpFullSend()
{
    int stage = SyncStore::NoFullSend;
    readStage(&stage);
    if (stage == SyncStore::EraseDue) {
        qCWarning(lcSync) << "device silent to the download of its passages: full send given up before the erase";
        giveUpBeforeErase(tr("Il dispositivo non risponde: sincronizzazione interrotta prima di cancellare gli "
                             "utenti del dispositivo."));
        return;
    }
    qCWarning(lcSync) << "device silent to member records: full send given up";
    DbUpdate::DeviceRoad road;
    writeStage(SyncStore::LeaveUpdateModeDue);
    givenUpThisSend = true;
    pollingSuspended = false;
    recordsUnansweredInRow = 0;
    // which members are left, said by name: they stay pending
    noteUnconfirmed();
    // members, not the erase's count: a send given up before it had one
    total = qMax(total, confirmed + unconfirmedLeft);
    QStringList lines;
    for (int i = 0; i < unconfirmed.size(); ++i)
        lines << tr("%1 (numero %2)").arg(unconfirmedNameList.value(i), unconfirmed.at(i));
    if (unconfirmedLeft > unconfirmed.size())
        lines << tr("... e altri %1").arg(unconfirmedLeft - unconfirmed.size());
    QString why = tr("Il dispositivo ha confermato %1 utenti su %2. Il dispositivo non risponde: "
                     "sincronizzazione interrotta. Gli utenti non confermati restano da sincronizzare e "
                     "saranno inviati appena il dispositivo risponde.")
                      .arg(confirmed)
                      .arg(total);
    if (!lines.isEmpty())
        why += tr("\nNon confermati (%1):\n%2").arg(unconfirmedLeft).arg(lines.join(QLatin1Char('\n')));
    emit fullSendGivenUp(why);
}

QStringList MemberSender::pendingMembers(int limit, int *count, QStringList *numbers) const
{
    QStringList names;
    numbers->clear();
    *count = 0;
    QSet<int> seen;
    for (int i = 0; i < limit; ++i) {
        PendingRecord record;
        bool found = false;
        if (!SyncStore::nextPending(seen, &record, &found).ok || !found)
            break;
        seen.insert(record.primaryId);
        numbers->append(QString::number(record.id));
        names << (record.vacated ? tr("da disattivare") : record.fullName.trimmed());
    }
    if (!SyncStore::pendingCount(count).ok)
        *count = names.size();
    *count = qMax(*count, int(names.size()));
    return names;
}

bool MemberSender::endFullSend()
{
    DbUpdate::DeviceRoad road;
    if (!writeStage(SyncStore::NoFullSend).ok)
        return false;
    writeSendingAll(false);
    pollingSuspended = false;
    if (!givenUpThisSend) {
        // as the send ends: a slip found by its last fence took marks back
        noteUnconfirmed();
        emit fullSendFinished();
    }
    givenUpThisSend = false;
    return true;
}

void MemberSender::updateModeLeftSeen()
{
    DbUpdate::DeviceRoad road;
    int stage = SyncStore::NoFullSend;
    if (!readStage(&stage).ok || stage != SyncStore::LeaveUpdateModeDue)
        return;
    qCInfo(lcSync) << "record after \"UP\" 0 answered: the device left update mode";
    // not taken now: "UP" 0 goes again before the next record
    if (!endFullSend())
        qCWarning(lcSync) << "end of the full send not recorded: tried again";
}

void MemberSender::leaveUpdateModeWhileBlocked()
{
    if (updateModeLeft)
        return;
    char buffer[ShortFrameBufferSize];
    deviceProtocol.setUpdateMode(buffer, ShortFrameBufferSize, 0);
    updateModeLeft = deviceProtocol.lastFrameWritten;
    // out of update mode the device takes passages again: downloaded anew
    if (updateModeLeft) {
        erasePhase = ErasePhase::Download;
        updateModeMayBeOn = false;
        qCWarning(lcSync) << "register locked by another program during a full send: update mode ended meanwhile";
    }
}

// ------------------------------------------------------- download, then the erase

void MemberSender::eraseStep()
{
    if (erasePhase == ErasePhase::Download) {
        if (updateModeMayBeOn) {
            // A device in update mode may answer no poll (it records nothing
            // there): it works normally while its passages are downloaded.
            char buffer[ShortFrameBufferSize];
            deviceProtocol.setUpdateMode(buffer, ShortFrameBufferSize, 0);
            if (!deviceProtocol.lastFrameWritten) {
                retryLater();
                return;
            }
            updateModeMayBeOn = false;
            QThread::msleep(UpdateModePauseMs);
        }
        wait = Wait::Download;
        PassageDownload::instance()->downloadAll();
        return;
    }
    // The device holds no passage: it goes into update mode at once and is
    // erased (what it records between its last answer and "UP" 1 is left
    // to chance). A step that cannot go starts again from the download.
    const auto fromTheDownload = [this] {
        erasePhase = ErasePhase::Download;
        retryLater();
    };
    int tries = 0;
    if (!eraseAnswerSeen) {
        DbUpdate::DeviceRoad road;
        if (!SyncStore::eraseTries(&tries).ok) {
            fromTheDownload();
            return;
        }
        if (tries >= MaxEraseTries) {
            // asked twice, with the passages downloaded before each, and
            // never answered: not asked again
            qCWarning(lcSync) << "erase of the full send unanswered" << tries << "times: full send given up";
            giveUpBeforeErase(tr("Il dispositivo non ha confermato la cancellazione degli utenti: "
                                 "sincronizzazione interrotta."));
            return;
        }
    }
    if (!updateModeMayBeOn) {
        char buffer[ShortFrameBufferSize];
        deviceProtocol.setUpdateMode(buffer, ShortFrameBufferSize, 1);
        if (!deviceProtocol.lastFrameWritten) {
            fromTheDownload();
            return;
        }
        updateModeMayBeOn = true;
        // the device takes update mode before anything else is asked
        QThread::msleep(UpdateModePauseMs);
    }
    if (eraseAnswerSeen) {
        // the device answered the erase after its wait: taken now
        eraseTaken();
        return;
    }
    {
        // recorded before it goes: a start after a kill counts it too
        DbUpdate::DeviceRoad road;
        if (!SyncStore::setEraseTries(tries + 1).ok) {
            fromTheDownload();
            return;
        }
    }
    char buffer[ShortFrameBufferSize];
    updateModeLeft = false;
    deviceProtocol.eraseDatabase(buffer, ShortFrameBufferSize);
    if (!deviceProtocol.lastFrameWritten) {
        fromTheDownload();
        return;
    }
    eraseOut = true;
    wait = Wait::Erase;
    replyTimer->start(EraseWaitMs);
}

void MemberSender::eraseUnanswered()
{
    // The device may have erased its members or not: the erase is not sent
    // again blindly. The device leaves update mode and its passages are
    // downloaded again (a device that reset took passages meanwhile, under
    // the numbers as they are); an answer that comes late meanwhile is the
    // erase's. Only then does the erase go once more, or the send is given
    // up.
    qCWarning(lcSync) << "no answer to the erase of the full send in" << EraseWaitMs / 1000
                      << "s: its passages are downloaded again first";
    erasePhase = ErasePhase::Download;
    retryLater();
}

void MemberSender::downloadStopped(PassageDownload::Stop why)
{
    if (wait != Wait::Download)
        return;
    wait = Wait::None;
    switch (why) {
    case PassageDownload::Stop::Emptied:
        qCInfo(lcSync) << "full send: the device holds no passage, its members are erased";
        erasePhase = ErasePhase::Downloaded;
        drainFailingSince = -1;
        drainUnread = false;
        unansweredInRow = 0;
        poke();
        return;
    case PassageDownload::Stop::StatusUnanswered:
        // (answered requests between do not end the count: only a passage
        // stored or the device found empty does)
        if (++unansweredInRow >= MaxUnansweredInRow) {
            giveUpFullSend();
            poke();
            return;
        }
        downloadFailed(false);
        return;
    case PassageDownload::Stop::ReadUnanswered:
        downloadFailed(true);
        return;
    case PassageDownload::Stop::NotStored:
        downloadFailed(false);
        return;
    }
}

void MemberSender::downloadFailed(bool unread)
{
    const qint64 now = AppClock::monotonicMs();
    if (drainFailingSince < 0)
        drainFailingSince = now;
    if (unread)
        drainUnread = true;
    if (now - drainFailingSince < DrainGiveUpMs) {
        retryLater();
        return;
    }
    // Erasing now would give the numbers of the passages left new members:
    // the send ends without the erase, the device leaves update mode and
    // the members go one by one under the numbers they hold.
    qCWarning(lcSync) << "full send given up: the passages of the device cannot be"
                      << (drainUnread ? "read" : "stored");
    giveUpBeforeErase(drainUnread ? tr("I passaggi memorizzati nel dispositivo non possono essere letti: "
                                       "sincronizzazione interrotta prima di cancellare gli utenti del dispositivo.")
                                  : tr("I passaggi memorizzati nel dispositivo non possono essere registrati: "
                                       "sincronizzazione interrotta prima di cancellare gli utenti del dispositivo."));
}

void MemberSender::giveUpBeforeErase(const QString &why)
{
    DbUpdate::DeviceRoad road;
    noteUnconfirmed();
    writeStage(SyncStore::LeaveUpdateModeDue);
    givenUpThisSend = true;
    pollingSuspended = false;
    erasePhase = ErasePhase::Download;
    eraseOut = false;
    eraseAnswerSeen = false;
    drainFailingSince = -1;
    drainUnread = false;
    unansweredInRow = 0;
    total = qMax(total, confirmed + unconfirmedLeft);
    emit fullSendGivenUp(why + tr(" Gli utenti (%1) restano da sincronizzare e saranno inviati uno alla volta.")
                                   .arg(unconfirmedLeft));
    poke();
}
