#include "sync/membersync.h"

#include "base/logcategories.h"
#include "base/settingsfile.h"
#include "device/ckiroprotocol.h"
#include "device/globaldeviceprotocol.h"
#include "device/globalpollingsuspended.h"
#include "store/dbupdate.h"
#include "store/globaldbupdate.h"
#include "store/globalpeopledb.h"
#include "store/activitybyte.h"
#include "store/memberrules.h"
#include "store/memberstore.h"
#include "sync/updatemodeexit.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSettings>
#include <QThread>
#include <QTimer>

namespace {

// A full send to the device is running.
bool sendingAllUsers = false;
// The record in flight retires a member's old device slot (badge change).
bool pendingKeyChange = false;

// Tries of the marks the people database did not take, one every
// MarkRetryMs, after the full send has ended.
const int MarkRetryMs = 1000;
const int MaxMarkRetries = 600;

void writeSetting(const char *key, const QVariant &value)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    s.setValue(QLatin1String(key), value);
    s.sync();
}

} // namespace

bool MemberSync::isSendingAll()
{
    return sendingAllUsers;
}

bool MemberSync::isKeyChangePending()
{
    return pendingKeyChange;
}

MemberSync::MemberSync(QObject *parent)
    : QObject(parent)
{
    sendingAllUsers = false;
    pendingKeyChange = false;
    resendTimer = new QTimer(this);
    resendTimer->setSingleShot(true);
    connect(resendTimer, &QTimer::timeout, this, &MemberSync::resend);
    markRetry = new QTimer(this);
    markRetry->setInterval(MarkRetryMs);
    connect(markRetry, &QTimer::timeout, this, &MemberSync::retryMarks);
    connect(&deviceProtocol, &CKiroProtocol::UserRead, this, &MemberSync::acknowledged);
}

MemberSync::~MemberSync()
{
    pollingSuspended = false;
    if (sendingAllUsers) {
        leaveUpdateMode();
        sendingAllUsers = false;
    }
    if (pendingKeyChange && keyChangeOldPrimary >= 0) {
        // the device never confirmed the old slot retired and the new record
        // was not stored: the member comes back out of the bin as it was
        restoreKeyChangeRow();
    }
    pendingKeyChange = false;
}

bool MemberSync::reported(bool ok, const QString &error)
{
    if (!ok)
        emit storeError(error);
    return ok;
}

void MemberSync::leaveUpdateMode()
{
    char buffer[ShortFrameBufferSize];
    deviceProtocol.setUpdateMode(buffer, ShortFrameBufferSize, 0);
}

// ---------------------------------------------------------------- single send

bool MemberSync::sendRecord(const MemberRecord &record)
{
    sendIndex = 0;
    sendingAllUsers = false;
    // a whole record without a number or a badge would give the device a
    // member nobody can be, or one any empty read matches
    if (record.id.trimmed().isEmpty() || record.badge.trimmed().isEmpty()) {
        qCWarning(lcSync) << "member record without number or badge, not sent:" << record.id << record.fullName;
        return false;
    }
    // nothing to acknowledge: the member stays unsynchronised
    if (!MemberRecordSender::send(deviceProtocol, record, MemberRecordSender::MemberWindowReply))
        return false;
    noteInFlight(record.id.toInt());
    return true;
}

void MemberSync::noteInFlight(int id)
{
    if (!awaitingAck) {
        inFlight.clear();
        answers = 0;
        refused = false;
    }
    inFlight.append(id);
    lastSentId = id;
    awaitingAck = true;
}

// ---------------------------------------------------------------- restore

MemberSync::Restored MemberSync::restore(int primaryId)
{
    Restored out;
    BinnedMember row;
    bool found = false;
    StoreResult result = MemberStore::binnedMember(primaryId, &row, &found);
    if (!result.ok) {
        out.outcome = Restored::StoreFailed;
        out.error = result.error;
        return out;
    }
    if (!found)
        return out;
    out.nome = row.nome;
    out.cognome = row.cognome;

    // The member comes back as its subscription stands now: no free entries
    // and no extra days for an expired or used-up subscription.
    bool active = true;
    int message = row.message;
    if (!row.administrator) {
        Subscription current;
        current.PrimaryID = primaryId;
        current.Data_scadenza = row.expiry;
        DbUpdate::loadSubscription(primaryId, current);
        const MemberRules::Standing standing =
            MemberRules::fromSubscription(current.Tipo, current.Data_scadenza, current.Tokens, true, message,
                                          MemberRules::leadDays(), MemberRules::today());
        active = standing.active;
        message = standing.message;
    }
    result = MemberStore::restoreFromBin(primaryId, active, message);
    if (!result.ok) {
        out.outcome = Restored::StoreFailed;
        out.error = result.error;
        return out;
    }
    out.active = active;

    bool bands[4];
    bool used[4];
    for (int b = 0; b < 4; ++b) {
        bands[b] = row.bands[b] != 0;
        used[b] = dbUpdate.timeBands[b].used != 0;
    }
    MemberRecord record;
    record.id = row.id >= 0 ? QString::number(row.id) : QString();
    record.fullName = row.nome + QLatin1Char(' ') + row.cognome;
    record.badge = row.badge;
    record.activity = ActivityByte::forMemberForm(active, bands, used, active && row.administrator);
    record.message = uchar(message);
    out.outcome = sendRecord(record) ? Restored::Sent : Restored::NotSent;
    return out;
}

// ---------------------------------------------------------------- badge change

bool MemberSync::keyChangeWaits() const
{
    return pendingKeyChange && keyChangeOldPrimary >= 0;
}

MemberSync::KeyChangeStart MemberSync::startKeyChange(int oldPrimary, const MemberRecord &retired, int newId,
                                                      QString *error)
{
    int oldActive = 1;
    const StoreResult result = MemberStore::retireForBadgeChange(oldPrimary, &oldActive);
    if (!result.ok) {
        *error = result.error;
        return KeyChangeStart::StoreFailed;
    }
    if (!MemberRecordSender::send(deviceProtocol, retired, MemberRecordSender::MemberWindowReply)) {
        // nothing went to the device: the member stays as it was
        keyChangeOldPrimary = oldPrimary;
        keyChangeOldActive = oldActive;
        restoreKeyChangeRow();
        return KeyChangeStart::Refused;
    }
    sendingAllUsers = false;
    pendingKeyChange = true;
    noteInFlight(retired.id.toInt());
    keyChangeOldId = lastSentId;
    keyChangeOldPrimary = oldPrimary;
    keyChangeOldActive = oldActive;
    keyChangeNewId = newId;
    keyChangeCode = retired.badge;
    return KeyChangeStart::Started;
}

void MemberSync::holdKeyChangeForStore()
{
    pendingKeyChange = false;
    keyChangeNewId = -1;
}

bool MemberSync::finishKeyChange(bool storedNew, QString *error)
{
    pendingKeyChange = false;
    keyChangeNewId = -1;
    const int oldPrimary = keyChangeOldPrimary;
    StoreResult result;
    if (storedNew) {
        // the member lives in its new row: the old one goes
        result = MemberStore::deleteMember(oldPrimary);
        keyChangeOldPrimary = -1;
    } else {
        // the new record was not stored: the old row comes back out of the
        // bin, to be written to the device again by a synchronisation
        result = MemberStore::restoreRetired(oldPrimary, keyChangeOldActive);
        keyChangeOldPrimary = -1;
    }
    if (!result.ok && error)
        *error = result.error;
    return result.ok;
}

void MemberSync::restoreKeyChangeRow()
{
    const StoreResult result = MemberStore::restoreRetired(keyChangeOldPrimary, keyChangeOldActive);
    reported(result.ok, result.error);
    keyChangeOldPrimary = -1;
}

// ---------------------------------------------------------------- full send

MemberSync::FullSendCheck MemberSync::checkFullSend()
{
    FullSendCheck check;
    // The device is erased only when its members can be read back to it: a
    // locked, damaged or vanished people database stops the send here.
    if (!dbUpdate.loadPeople(peopleDb)) {
        check.outcome = FullSendCheck::StoreFailed;
        check.error = dbUpdate.loadError;
        return check;
    }
    // Renumbering while the device still stores passages would charge them
    // to whoever takes over the old numbers.
    bool renumber = false;
    const StoreResult read = MemberStore::needsRenumbering(&renumber);
    if (!read.ok) {
        check.outcome = FullSendCheck::StoreFailed;
        check.error = read.error;
        return check;
    }
    if (renumber && deviceProtocol.eventCount > 0) {
        check.outcome = FullSendCheck::PassagesWaiting;
        check.passages = deviceProtocol.eventCount;
    }
    return check;
}

void MemberSync::eraseDevice()
{
    // this send takes the device out of update mode at its own end
    UpdateModeExit::cancel();
    char buffer[ShortFrameBufferSize];
    deviceProtocol.setUpdateMode(buffer, ShortFrameBufferSize, 1);
    QCoreApplication::processEvents();
    QThread::msleep(UpdateModePauseMs);
    deviceProtocol.eraseDatabase(buffer, ShortFrameBufferSize);
}

void MemberSync::startFullSend()
{
    sendIndex = 0;
    confirmed = 0;
    total = 0;
    unconfirmed.clear();
    pendingMarks.clear();
    problems.clear();
    markRetry->stop();
    // From the erase on the send is on the device road: a failed store step
    // is said in its summary, never in a box that would hold it (and the
    // device in update mode) until somebody clicks.
    DbUpdate::DeviceRoad road;
    const QDate today = MemberRules::today();
    sendingAllUsers = true;
    writeSetting("Monitor/bSendingAll", 1);

    // The device is empty now. Should the members become unreadable from
    // here on, an empty list sent as "complete" would lock every member
    // out: the send stops, says so, and stays marked as interrupted.
    const auto stopUnread = [this] {
        qCWarning(lcSync) << __FILE__ << __LINE__ << Q_FUNC_INFO << "members not read:" << dbUpdate.loadError;
        interruptSend(tr("Impossibile leggere gli utenti dal database: %1\nIl dispositivo è stato svuotato: "
                         "ripetere la sincronizzazione con il tasto Sincronizza tutto.")
                          .arg(dbUpdate.loadError));
    };

    if (!dbUpdate.loadPeople(peopleDb)) {
        stopUnread();
        return;
    }
    // The device is empty: only what it acknowledges from here on is on it.
    const StoreResult cleared = MemberStore::markAllUnsynchronised();
    if (!cleared.ok) {
        qCWarning(lcSync) << __FILE__ << __LINE__ << Q_FUNC_INFO << "members not marked unsynchronised:" << cleared.error;
        interruptSend(tr("Impossibile aggiornare il database utenti: %1\nIl dispositivo è stato svuotato: "
                         "ripetere la sincronizzazione con il tasto Sincronizza tutto.")
                          .arg(cleared.error));
        return;
    }
    if (dbUpdate.binCount != 0) {
        const StoreResult purged = MemberStore::purgeBin();
        if (!purged.ok)
            noteProblem(purged.error);
    }

    const bool gap = dbUpdate.hasIdGap(peopleDb);
    if (!dbUpdate.loadError.isEmpty()) {
        stopUnread();
        return;
    }
    if (gap) {
        const QStringList ids = dbUpdate.memberIds;
        const StoreResult renumbered = MemberStore::renumber(ids);
        // a failed commit was traced; a failed statement is said at the end
        if (!renumbered.ok && !renumbered.error.isEmpty())
            noteProblem(renumbered.error);
        const int largest = renumbered.ok ? ids.size() : dbUpdate.maxUserId(peopleDb);
        // a failed read is no reason to lower the highest number given out
        if (!dbUpdate.loadError.isEmpty()) {
            stopUnread();
            return;
        }
        DbUpdate::storeMaxId(largest, true);
    } else {
        const int largest = dbUpdate.maxUserId(peopleDb);
        if (!dbUpdate.loadError.isEmpty()) {
            stopUnread();
            return;
        }
        DbUpdate::storeMaxId(largest, true);
    }

    pollingSuspended = true;
    if (!dbUpdate.loadPeople(peopleDb)) {
        stopUnread();
        return;
    }

    const MemberRules::Options options = MemberRules::readOptions();
    for (int i = 0; i < dbUpdate.memberCount; ++i) {
        const MemberRules::DeviceRecord r = MemberRules::onDevice(
            uchar(dbUpdate.memberActivity.at(i)), uchar(dbUpdate.memberMessages.at(i)),
            dbUpdate.memberTypes.at(i), dbUpdate.memberExpiry.at(i), options, today);
        dbUpdate.memberActivity[i] = char(r.activity);
        dbUpdate.memberMessages[i] = char(r.message);
    }

    emit fullSendProgress(1, dbUpdate.memberCount + 1);
    unconfirmed.clear();
    confirmed = 0;
    total = dbUpdate.memberCount;
    inFlight.clear();
    answers = 0;
    refused = false;
    sendFromIndex(FirstReplyWaitMs);
}

bool MemberSync::sendMember(int index)
{
    MemberRecord record;
    record.id = dbUpdate.memberIds.at(index);
    record.fullName = dbUpdate.memberNames.at(index) + QLatin1Char(' ') + dbUpdate.memberSurnames.at(index);
    record.badge = dbUpdate.memberCodes.at(index);
    record.activity = uchar(dbUpdate.memberActivity.at(index));
    record.message = uchar(dbUpdate.memberMessages.at(index));
    lastSentId = dbUpdate.memberIds.at(index).toInt();
    return MemberRecordSender::send(deviceProtocol, record, MemberRecordSender::MemberWindowReply);
}

void MemberSync::sendFromIndex(int waitMs)
{
    while (sendIndex < dbUpdate.memberCount) {
        resendCount = 0;
        if (sendMember(sendIndex)) {
            resendTimer->start(waitMs);
            awaitingAck = true;
            return;
        }
        giveUpMember(sendIndex);
    }
    finishFullSend();
}

void MemberSync::giveUpMember(int index)
{
    // The device lacks this member from now on: it stays marked
    // unsynchronised and is listed at the end, and the send goes on.
    const QString id = dbUpdate.memberIds.at(index);
    qCWarning(lcSync) << __FILE__ << __LINE__ << Q_FUNC_INFO << "member" << id << "not acknowledged by the device";
    {
        DbUpdate::DeviceRoad road;
        DbUpdate::setSynchronised(id.toInt(), 0);
    }
    unconfirmed.append(id);
    sendIndex = index + 1;
    emit fullSendProgress(index + 2, dbUpdate.memberCount + 1);
}

void MemberSync::resend()
{
    resendTimer->stop();
    if (!sendingAllUsers)
        return;
    if (sendIndex >= dbUpdate.memberCount) {
        finishFullSend();
        return;
    }
    if (resendCount >= MaxResends) {
        giveUpMember(sendIndex);
        sendFromIndex(ReplyWaitMs);
        return;
    }
    ++resendCount;
    if (!deviceProtocol.openPort()) {
        // The line is gone (adapter unplugged, device switched off): every
        // member left would wait out its resends for nothing, with polling
        // suspended and the window held open. The send stops and stays
        // marked as interrupted.
        qCWarning(lcSync) << __FILE__ << __LINE__ << Q_FUNC_INFO << "line lost during the full send";
        interruptSend(tr("Il collegamento con il dispositivo si è interrotto durante la sincronizzazione.\n"
                         "Quando il dispositivo è di nuovo collegato, ripetere la sincronizzazione con il tasto "
                         "Sincronizza tutto."));
        return;
    }
    if (!sendMember(sendIndex)) {
        giveUpMember(sendIndex);
        sendFromIndex(ReplyWaitMs);
        return;
    }
    resendTimer->start(ReplyWaitMs);
}

// Ends a full send that cannot go on: the device leaves update mode (when it
// still hears us) and the send stays marked as interrupted, so that the next
// start reminds the operator to repeat it.
void MemberSync::interruptSend(const QString &why)
{
    sendingAllUsers = false;
    pollingSuspended = false;
    awaitingAck = false;
    resendTimer->stop();
    if (deviceProtocol.serialPort() && deviceProtocol.openPort()) {
        leaveUpdateMode();
    } else {
        // the line is gone: the device leaves update mode once it is back
        connect(UpdateModeExit::watch(), &UpdateModeExit::left, this, &MemberSync::updateModeLeft,
                Qt::UniqueConnection);
    }
    retryMarks();
    if (!pendingMarks.isEmpty())
        markRetry->start();
    emit fullSendInterrupted(why);
}

void MemberSync::finishFullSend()
{
    sendingAllUsers = false;
    pollingSuspended = false;
    writeSetting("Monitor/bSendingAll", 0);
    awaitingAck = false;
    resendTimer->stop();
    leaveUpdateMode();
    retryMarks();
    if (!pendingMarks.isEmpty())
        markRetry->start();
    emit fullSendFinished();
}

bool MemberSync::markAcknowledged(int index)
{
    DbUpdate::DeviceRoad road;
    const QString id = dbUpdate.memberIds.at(index);
    return DbUpdate::setSynchronised(id.toInt(), 1)
        && DbUpdate::setActivityById(id, uchar(dbUpdate.memberActivity.at(index)) & 0x01,
                                     uchar(dbUpdate.memberMessages.at(index)));
}

void MemberSync::retryMarks()
{
    while (!pendingMarks.isEmpty()) {
        if (!markAcknowledged(pendingMarks.first()))
            break;
        pendingMarks.removeFirst();
    }
    if (!markRetry->isActive())
        return;
    if (pendingMarks.isEmpty()) {
        markRetry->stop();
        markRetries = 0;
        emit marksRecorded();
    } else if (++markRetries >= MaxMarkRetries) {
        // they stay unsynchronised: the next full send writes them again
        qCWarning(lcSync) << __FILE__ << __LINE__ << Q_FUNC_INFO << pendingMarks.size() << "acknowledgements not stored";
        markRetry->stop();
        markRetries = 0;
    }
}

void MemberSync::noteProblem(const QString &text)
{
    qCWarning(lcSync) << __FILE__ << __LINE__ << Q_FUNC_INFO << text;
    if (!problems.contains(text))
        problems.append(text);
}

// ---------------------------------------------------------------- acknowledgements

void MemberSync::acknowledged(char res)
{
    if (!awaitingAck)
        return;
    // "1": the device stored the record; anything else: it refused it
    const bool accepted = res == '1';

    if (sendingAllUsers) {
        resendTimer->stop();
        const int i = sendIndex;
        if (!accepted) {
            giveUpMember(i);
            sendFromIndex(ReplyWaitMs);
            return;
        }
        ++confirmed;
        // the marks the database did not take before go first, in order
        retryMarks();
        if (i < dbUpdate.memberCount && !markAcknowledged(i))
            pendingMarks.append(i);
        sendIndex = i + 1;
        emit fullSendProgress(i + 2, dbUpdate.memberCount + 1);
        emit fullSendReceived(i + 2);
        sendFromIndex(ReplyWaitMs);
        return;
    }

    // The reply names no member: with several records in flight it is
    // known which were stored only once every one of them has been answered
    // and accepted; until then, and after any refusal, none is marked.
    ++answers;
    refused = refused || !accepted;
    if (answers < inFlight.size())
        return;
    const QList<int> ids = inFlight;
    const bool anyRefused = refused;
    inFlight.clear();
    answers = 0;
    refused = false;
    awaitingAck = false;
    if (!anyRefused) {
        for (int id : ids)
            DbUpdate::setSynchronised(id, 1);
    }
    if (pendingKeyChange && ids.contains(keyChangeOldId)) {
        if (anyRefused)
            emit keyChangeRefused();
        else
            emit keyChangeAcknowledged();
        return;
    }
    if (anyRefused)
        emit recordRefused(ids.last());
    else
        emit recordAcknowledged(ids.last());
}
