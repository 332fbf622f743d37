#ifndef DBUPDATE_H
#define DBUPDATE_H

#include "store/replayplace.h"
#include "store/subscription.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>
#include <QVector>

#include <initializer_list>
#include <memory>

class PassageRoad;

// One weekly time band: a start and an end time for each day (0 = Monday),
// and whether the band is in use at all.
struct TimeBand
{
    QTime start[7];
    QTime end[7];
    uchar used = 0;
};

// The database object of the program. It records the passages of the
// device and the manual entries with their entry-token accounting, keeps
// the member lists and a copy of the access rules and options of
// "kormi.ini", and upgrades both databases to the current layout.
//
// People-database operations open peopleDb when it is closed and close it
// again at their end only when they opened it; the same holds for the
// events-database operations on eventsDb. Every statement binds its values.
class DbUpdate : public QObject
{
    Q_OBJECT
public:
    explicit DbUpdate(QObject *parent = nullptr);
    ~DbUpdate() override;

    // Layout version of both databases ("PRAGMA user_version").
    static constexpr int SchemaVersion = 6;
    // "Port/service" holding this word unlocks the service functions.
    static const char *const ServiceWord;
    // Outcome texts that count as an entry.
    static const char *const EntryOutcome;
    static const char *const ManualEntryOutcome;
    // Passages of the device held back as the possible start of a replay:
    // confirmed to the device, so kept in the events file until settled.
    static const char *const HeldTable;

    // ---- member lists, filled by loadPeople (Persone in id order) ----
    QStringList memberNames;
    QStringList memberSurnames;
    QStringList memberIds;
    QStringList memberCodes;
    QByteArray memberActivity;
    QByteArray memberMessages;
    QList<QDate> memberExpiry;
    int memberCount = 0;
    int binCount = 0;
    QByteArray memberTypes;
    bool allSynchronised = true;
    QList<QDate> expiryDates;
    QList<QDate> certificateDates;
    QList<QDate> cardDates;

    // ---- settings copy, filled by loadSettings ----
    TimeBand timeBands[4];
    QString bandNames[4];
    int messageCount = 0;
    QStringList messages;
    QString company;
    uchar expiryWarningUsed = 0;
    uchar certificateUsed = 0;
    uchar cardUsed = 0;
    uchar autoExpire = 0;
    int expiryDays = 15;
    bool coursesUsed = false;
    int courseCount = 0;
    QStringList courses;
    bool serviceLocked = true;
    int minTimeIn = 0;

    // ---- event state ----
    int progressivo = 0;          // sequence number given to the last event row
    QString esito;                // outcome of the event being recorded
    Subscription currentMember;   // the member of the last lookup

    // ---- settings, members, ids ----
    void loadSettings();
    void activityByte();
    uchar activityFor(const Subscription &member) const;
    // False when the members could not be read; loadError then holds the
    // driver's text and the lists are not to be trusted.
    bool loadPeople(QSqlDatabase db);
    QString loadError;
    // True when loadPeople's statements would run on `db` as it is now,
    // without reading a member: a damaged file (a table or a column
    // missing) or one held by another program answers false.
    static bool peopleReadable(QSqlDatabase db);
    // Brings the lists level with the stored row of one member (by
    // PrimaryID) after a change the window made: the member is added at its
    // place in id order, changed where it stands, moved when its number
    // changed, or dropped when the row is gone. Reads that one row and its
    // subscription type, not the register; the lists then hold what
    // loadPeople would read, provided they were level before. False (lists
    // untouched, loadError says why) when the row could not be read.
    bool refreshMember(QSqlDatabase db, int primaryId);
    // The same for members changed together (in one transaction): the
    // lists are level with all of them afterwards, and only then.
    bool refreshMembers(QSqlDatabase db, const QList<int> &primaryIds);
    bool hasIdGap(QSqlDatabase db);
    int firstFreeId(QSqlDatabase db);
    int memberTotal(QSqlDatabase db);
    int maxUserId(QSqlDatabase db);
    int nextUserId(QSqlDatabase db);

    // Lookups fill currentMember and return the member's photo path; a
    // code that is empty, not a number or out of range matches nobody.
    QString lookupPersonByCode(const QString &code, QSqlDatabase db);
    // The member a passage of the device under this code belongs to: the
    // number's present holder, or the member it named before the register
    // gave it up while the device may still hold its passages.
    QString lookupPassageMember(const QString &code, QSqlDatabase db);
    QString lookupPersonByName(const QString &nome, const QString &cognome, QSqlDatabase db);
    QString lookupPersonByBadge(const QString &code, QSqlDatabase db);
    // The statement behind lookupPersonByName: the first member in number
    // order whose names equal the two bound texts, a NULL name taken as
    // empty. Its expressions are those of the index on the names, so that
    // the index serves it (its query plan is checked).
    static QString nameLookupSql();
    // True when the last lookup found a member row.
    bool memberFound() const { return found; }
    // The driver's text when the last lookup failed for a database error
    // (not the same as finding nobody); empty otherwise.
    QString lookupError;

    int remainingTokens(const QString &code);
    // Writes "Monitor/progressivo" now; the event recording writes it at
    // most every ProgressivoWriteIntervalMs, and flushProgressivo writes a
    // value that still waits (at the end of the program).
    static constexpr int ProgressivoWriteIntervalMs = 60000;
    void saveProgressivo();
    void noteProgressivo();
    void flushProgressivo();
    int lastProgressivo();

    // ---- event recording ----
    // Records one device event text. Returns progressivo. *stored (when
    // given) tells whether the passage is in Eventi after the call: true
    // when the row was written now, or when Eventi holds it already (same
    // device date-time, member number and outcome, however long ago and
    // across restarts: a copy, confirmed without a second row or charge);
    // false when it could not be stored, in which case nothing was charged
    // and the same text is recorded when the device sends it again. A device
    // whose clock stands still stamps genuine passages alike, and so does a
    // replay that starts inside the last second stored (its read pointer
    // went back there): a passage alike one of that second, not the last one
    // stored, is held back. It is confirmed only once it is committed to the
    // events database ("PassaggiTrattenuti", the device's text as given): it
    // outlives a kill or a restart there, and a fresh DbUpdate on the same
    // files goes on where the last one left off. Passages of that second
    // the device gives meanwhile along the stored order, or after going
    // back in it, join them. A replay goes on with the passages stored after
    // it, up to the last one, and then the held-back ones were copies; when
    // the next passage (or a device with nothing left, deviceEmptied) shows
    // no replay, or the device's clock is read standing at their second
    // (deviceClockRead), they are stored then, in their order, and
    // deviceClockStuck tells the operator. Either way they leave
    // the table in the transaction that settles them. While they cannot be
    // stored, the passage that showed it is not stored either (the device
    // keeps it). A failure shows no box: it is reported through
    // storeFailed, once until a passage is stored again.
    int parseDeviceEvent(const QString &record, bool *stored = nullptr);
    // True when Eventi holds the passage of this device event text (read
    // through the index, without a transaction); false also when it cannot
    // be read. The device link asks it of every passage reply.
    bool deviceEventStored(const QString &record);
    // The device reports no passage left: passages held back as the start
    // of a replay were the device's own (a replay goes on to the last one
    // stored), and are stored now; they stay held when that fails.
    void deviceEmptied();
    // Passages held back so far (see deviceEmptied), as the events database
    // holds them; 0 when it cannot be read.
    int heldBackCount();
    // The passages held back now and the replay's place beside them (see
    // PassageRoad::heldNow), for an events restore.
    bool heldBackNow(QStringList *texts, QString *place);
    // A passage was held back (or held ones were taken up from the file)
    // since the device's clock was last read: the poll reads it ("DT")
    // before it asks for the next passage. True at every poll until a
    // reading comes (a read the device did not answer is asked again).
    bool takeDeviceClockRequest();
    // The device's own clock, as its answer to a read ("DT" with six empty
    // fields) shows it; invalid for a clock that reads zero. Standing at the
    // second of the passages held back (it is read a poll after they came,
    // at the least), or read twice at least a poll apart at one second
    // (whatever second, zeros too), it stands still: the held ones of that
    // second are its own and stored now, and from then on only a passage
    // equal to the last one stored is not stored of that second
    // (deviceClockStuck tells the operator). Reading another second, the
    // clock runs and a replay is told as before. The answer to a setting
    // is no reading and is not given here.
    void deviceClockRead(const QDateTime &deviceNow);
    // The program sets the device's clock to `setTo` (the time it sends):
    // a reading after it says nothing about passages stamped before it,
    // and a clock found standing before it still stands for those.
    void deviceClockSet(const QDateTime &setTo);
    // The fields of a device event text.
    struct DevicePassage
    {
        QDateTime when;
        QString code;
        QString outcome;
    };
    static DevicePassage readDevicePassage(const QString &record);
    // "yyyy-MM-dd HH:mm:ss", or empty for a time that does not exist.
    static QString passageTimeText(const QDateTime &when);
    // The statements of the road that read Eventi (table name given), so
    // that their query plans can be checked.
    static QString storedCopySql(const QString &table);
    static QString reentrySql(const QString &table);
    // Lays down an events database as a new installation has it (the base
    // table; the upgrade brings it to the current layout). For a file that
    // is missing or empty; false with the driver's text.
    static bool createEventsDatabase(QString *failure);
    // Records an entry registered by hand; true when the row was written,
    // otherwise the database's text is shown to the operator.
    bool addManualEvent(const QString &outcome, const QString &code, const QDateTime &when);
    // Charges the entry and writes the row, both or neither.
    bool insertEvent(const QString &code, const QDateTime &when, QString *failure = nullptr);
    // Charges the member of the last lookup, inside the caller's write
    // transaction on peopleDb; false (with the driver's text) on a database
    // error. The member's new activity is kept for the caller to send.
    bool applyTokens(const QString &code, const QDateTime &when, QString *failure = nullptr);

    // ---- failures on the device road ----
    // While a DeviceRoad lives, a failed change on the people database is
    // not shown in a box (nobody may have to click for the device link to
    // go on): it is logged and reported through storeFailed.
    class DeviceRoad
    {
    public:
        DeviceRoad();
        ~DeviceRoad();
        DeviceRoad(const DeviceRoad &) = delete;
        DeviceRoad &operator=(const DeviceRoad &) = delete;
    };
    // A failure belongs to what failed: storing passages (what empty) or
    // one change on the people database. storeFailed comes with the first
    // failure while none is pending.
    void reportStoreFailure(const QString &text, const QString &what = QString());
    // What failed works again; storeRecovered once nothing fails any more.
    // A passage stored does not end the failure of another change.
    void clearStoreFailure(const QString &what = QString());
    bool storeFailureShown() const { return !failing.isEmpty(); }
    QString storeFailureText() const { return storeErrorText; }

    // ---- class-level operations ----
    // Both return false when the database could not be opened, its layout
    // version could not be read, or a step failed; the file then keeps its
    // old layout. With failure given, the driver's text goes there instead
    // of into a box.
    static bool upgradeEventsSchema(QString *failure = nullptr);
    // The same at start: the indexes of the history's member and badge
    // searches, which a file of the previous layout lacks, are left to
    // SearchIndexBuild on a file of SearchIndexesAtOnceBelow passages or
    // more (building them costs seconds at millions).
    static bool upgradeEventsAtStart(QString *failure);
    // The two indexes, for SearchIndexBuild.
    static const QStringList &searchIndexStatements();
    static constexpr qint64 SearchIndexesAtOnceBelow = 50000;
    // The same for an events database that is not (yet) the live one: a
    // backup's copy about to take its place. Always with failure given.
    static bool upgradeEventsCopy(const QString &path, QString *failure);
    static bool upgradePeopleSchema(QString *failure = nullptr);
    static void storeMaxId(int id, bool force);
    static bool setActivityById(const QString &id, int active, int message);
    static bool setActivityByPrimaryId(int primaryId, int active, int message);
    static bool setSynchronised(int id, int value);
    // False when the entry at `when` is a re-entry: the member has a
    // passage, whatever its outcome, from the start of the minute
    // "Monitor/MinTimeIn" minutes earlier up to `when`. A read that fails
    // answers true and sets *failure (when given).
    static bool recentEntryAbsent(int primaryId, const QDateTime &when, QString *failure = nullptr);
    // Copies the member's Abbonamenti row into out and returns true; without
    // a row the subscription fields of out are cleared (no type, no entries,
    // no expiry, no note) and false is returned. out is left alone when the
    // database cannot be opened or read, and *failure (when given) says why.
    static bool loadSubscription(int primaryId, Subscription &out, QString *failure = nullptr);
    static bool updateSubscription(const Subscription &s);
    static bool insertSubscription(int primaryId, const Subscription &s);

    // The expiry that counts for a member, by subscription type and the
    // certificate and card rules in use (an empty date is earlier than any).
    static QDate effectiveExpiry(int tipo, const QDate &expiry, const QDate &certificate,
                                 const QDate &card, bool useCertificate, bool useCard,
                                 const QDate &today);

signals:
    void UpdateActivityOnKelo(QString code, uchar activity, uchar message);
    void UpdateViewOnpeople();
    // Passages cannot be stored (first failure of an episode), and storing
    // works again.
    void storeFailed(QString text);
    void storeRecovered();
    // A passage was stored that cannot be told from a stored one but by the
    // device clock standing still (its date-time, as stored).
    void deviceClockStuck(QString when);

private:
    void resetCurrentMember();
    QString photoFor(int code) const;
    QString lookupPersonWhere(const QString &condition, const QVariant &value, QSqlDatabase db, int number);
    QString lookupPersonSummary(QSqlDatabase db, const QString &sql, std::initializer_list<QVariant> values);

    static bool upgradeEvents(QSqlDatabase db, QString *failure, bool searchIndexesLater = false);
    static bool recentEntryAbsentIn(QSqlDatabase db, const QString &table, int primaryId, const QDateTime &when,
                                    QString *failure);

    struct ActivityChange
    {
        QString code;
        uchar activity;
        uchar message;
    };
    QList<ActivityChange> activityToSend;  // held back until the row is committed
    // beside the public member lists, one entry per member: its PrimaryID
    // and whether it is in the bin (1) or not synchronised (2)
    QVector<int> memberPrimaryIds;
    QByteArray memberFlags;
    int unsynchronisedCount = 0;
    void removeMemberAt(int i);
    bool charged = false;
    bool found = false;
    // The road of the passages; it reads and sets the event state above
    // and charges through applyTokens.
    friend class PassageRoad;
    std::unique_ptr<PassageRoad> road;
    // Successful upgrades of the events database in this process: a copy
    // of the held-back passages read before the last one may belong to
    // another file.
    static int eventsUpgradeCount();
    QMap<QString, QString> failing;   // what failed -> the driver's text
    QString storeErrorText;
    QElapsedTimer progressivoWritten;
    bool progressivoWaiting = false;
};

#endif // DBUPDATE_H
