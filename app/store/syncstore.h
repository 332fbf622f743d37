#ifndef SYNCSTORE_H
#define SYNCSTORE_H

#include "store/storeresult.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

// One member record the device must learn of, built from the member's row as
// it is stored now.
struct PendingRecord {
    int primaryId = -1;
    int id = -1;          // the member number, the device's slot
    QString fullName;     // name, blank, surname
    QString badge;        // badge code as stored
    unsigned char activity = 0;
    unsigned char message = 0;
    // The old slot of a badge change: its row goes once the device holds it
    // disabled.
    bool retired = false;
    // A device slot no row of the register holds any more (the register was
    // replaced by an older copy): it is disabled, without name and badge,
    // and forgotten once the device acknowledged that.
    bool vacated = false;

    // The key by which the sender tells pending records apart: the row's
    // PrimaryID, or for a vacated slot a negative key of its own.
    static int vacatedKey(int id) { return -2 - id; }

    bool sameRecord(const PendingRecord &o) const
    {
        return primaryId == o.primaryId && id == o.id && fullName == o.fullName && badge == o.badge
            && activity == o.activity && message == o.message;
    }
};

// Where the sender's search for the next pending member may start: the row
// it found last (every pending row before it is one the sender skips). It holds
// while nothing leaves the sender's sets (the sender resets it then) and no
// row becomes pending (the register counts those changes, whoever writes
// them): a device that refuses every record leaves the whole register held
// behind it, and the next member is found without stepping over them.
struct PendingCursor {
    bool set = false;
    QVariant id;        // the member number of the row found last
    int primaryId = -1;
    qint64 changes = -1; // the register's count of rows made pending then
    int schema = -1;     // and its schema's version (a table rebuilt loses the count)

    void reset() { set = false; }
};

// A change of a member's state on the device decided by the expiry rules.
struct DeviceChange {
    int id = -1;
    int active = 0;
    int message = 0;
};

// The register's side of keeping the device in step. The rule it keeps:
// a member is marked synchronised (Sincronizzato = 1) only when the device
// acknowledged the record that holds the member's current stored data.
// Every change the device must learn of clears the mark in the same
// transaction as the change itself, so a kill, a lost write or a lost reply
// leaves the member pending, never lost and never marked done. The pending
// members are the work of the one program-wide sender; the state of a full
// send lives here too, so that a start after a kill can finish it.
class SyncStore
{
public:
    // Stage of a full send, kept in the people database.
    enum Stage {
        NoFullSend = 0,
        EraseDue = 1,           // every member marked pending; the device is to be erased
        Sending = 2,            // erased, bin purged, members renumbered; members being written
        LeaveUpdateModeDue = 3  // the device is to leave update mode ("UP" 0)
    };

    // The pending member with the lowest number whose row is not in `skip`
    // (PrimaryIDs). *found false when there is none.
    static StoreResult nextPending(const QSet<int> &skip, PendingRecord *record, bool *found);
    // The same, whose row is in neither set (the sender's refused and
    // unanswered members, each as it stands: neither is copied). The rows
    // stepped over cost a number each, read straight from the statement;
    // only the row found is read whole.
    static StoreResult nextPending(const QSet<int> &skip, const QSet<int> &alsoSkip, PendingRecord *record,
                                   bool *found);
    // The same, searched from `from` when it still holds, and left at the
    // row found for the next search with the same sets.
    static StoreResult nextPending(const QSet<int> &skip, const QSet<int> &alsoSkip, PendingCursor *from,
                                   PendingRecord *record, bool *found);
    static StoreResult pendingCount(int *count);
    // The device answered "1" to `sent`. The mark is set only when the row
    // still holds what was sent (a change meanwhile leaves it pending); a
    // retired slot's row is deleted instead. *marked tells whether it was.
    static StoreResult acknowledge(const PendingRecord &sent, bool *marked);
    // The device record of the stored row with this PrimaryID (*found false
    // when there is none).
    static StoreResult recordOf(int primaryId, PendingRecord *record, bool *found);
    // A stored row's device record, one the device took before first (the
    // lowest number); *found false when the register holds none.
    static StoreResult anyRecord(PendingRecord *record, bool *found);

    static StoreResult stage(int *stage);
    static StoreResult setStage(int stage);
    // The erases of the current full send that went out (recorded before
    // each goes); 0 at its start and once one is acknowledged.
    static StoreResult eraseTries(int *tries);
    static StoreResult setEraseTries(int tries);
    // Starts a full send: the expiry rules' changes, every member pending and
    // the stage EraseDue, in one transaction. Until it succeeded the device
    // must not be erased.
    static StoreResult beginFullSend(const QList<DeviceChange> &changes);
    // The device acknowledged the erase: the recycle bin is emptied for good,
    // the members are numbered 0, 1, 2, ... when they are not, and the stage
    // becomes Sending, in one transaction. *largest receives one more than
    // the highest member number afterwards (for "Monitor/maxid"), -1 when
    // nothing was renumbered.
    static StoreResult deviceErased(int *renumberedCount);
    // The expiry rules' changes, each member marked pending, in one
    // transaction.
    static StoreResult applyDeviceChanges(const QList<DeviceChange> &changes);

    // The answers the device gave may have been counted for the wrong
    // records: these records are pending again, in one transaction (a
    // retired slot whose row went, as a slot to disable).
    static StoreResult markPendingAgain(const QList<PendingRecord> &records);

    // The bands in use change from `before` to `after` (the settings are
    // written afterwards): every member whose device record changes with
    // them is pending, in one transaction; *marked lists their PrimaryIDs.
    // A change that alters no record reads nothing.
    static StoreResult bandsInUseChanging(const bool before[4], const bool after[4], QList<int> *marked);

    // The device's member table is being erased outside a full send (the
    // service window): recorded before the request goes, so that a start
    // after a kill knows the device may be empty.
    static StoreResult setServiceEraseSent(bool sent);
    static StoreResult serviceEraseSent(bool *sent);
    // The device holds no member any more: every member pending, no slot
    // left to disable, the service erase no longer outstanding, in one
    // transaction.
    static StoreResult deviceEmptied();
    // The device may hold no member any more, or still hold every one (an
    // erase whose answer never came): every member pending and the service
    // erase no longer outstanding, in one transaction. The slots to disable
    // stay to disable: only an acknowledged erase empties them.
    static StoreResult deviceMayBeEmptied();

    // Makes a copy of a people backup fit to take the place of the register
    // in use (the live file at `livePath`, read as far as it can be), before
    // it does so: no member of the copy is marked synchronised (the device
    // holds what was sent since the backup); the copy carries the full send
    // stage of the register in use, which describes the device, not its own;
    // and every number the register in use holds that the copy does not is a
    // device slot to disable. Fails, with the copy to be thrown away, when
    // the copy is no people database. *liveUnread (when given) tells that
    // the register in use could not be read (missing, damaged): what the
    // device holds is then not known, and only a full send makes it match.
    static StoreResult prepareRestoredCopy(const QString &copyPath, const QString &livePath,
                                           bool *liveUnread = nullptr);

    // A badge change, in one transaction: the member lives on in a new row
    // with the new badge and number (its subscription moves with it), the old
    // row goes to the bin, inactive, as a retired slot. Both are pending: the
    // device disables the old number with the old badge, then learns the new
    // one. Fails (nothing changed) when the row is no stored member.
    static StoreResult changeBadge(int oldPrimary, const QString &badge, int newId, int *newPrimary);
    static bool isRetired(int primaryId);
    // Whether a member outside the bin other than `exceptPrimary` holds the
    // badge (compared by value).
    static StoreResult badgeHeldByActive(qlonglong badge, int exceptPrimary, bool *held);

private:
    static bool ensureTables(QString *failure);
    // One value of the sync state; left as it was when the state has none.
    static StoreResult stateValue(const QString &name, int *value);
};

#endif // SYNCSTORE_H
