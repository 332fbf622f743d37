#ifndef PASSAGEROAD_H
#define PASSAGEROAD_H

#include "store/passagedecision.h"
#include "store/replayplace.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class DbUpdate;

// The road of a passage from its text to its commit: the device's passages
// (a copy to confirm, a passage to hold back, one to store, held passages
// to settle) and the entries by hand. What becomes of a device passage is
// PassageDecision's; this class reads what it needs and carries it out,
// each passage in one transaction over both files (the events database
// attached to the people connection), with the member looked up and
// charged by the database object it serves.
class PassageRoad
{
public:
    explicit PassageRoad(DbUpdate &db);

    // DbUpdate::parseDeviceEvent, deviceEventStored, deviceEmptied and
    // heldBackCount: see there.
    bool takeDevicePassage(const QString &record, QString *failure);
    bool deviceEventStored(const QString &record);
    bool deviceEmptied(QString *failure);
    int heldBackCount();
    // The passages held back now (the device's texts, in their order) and
    // the replay's place kept with them (as "repliche" holds it), for an
    // events database about to take the live one's place; false when the
    // live file cannot be read, the copy last read then answering.
    bool heldNow(QStringList *texts, QString *place);
    // DbUpdate::deviceClockRead, deviceClockSet and takeDeviceClockRequest.
    bool deviceClockRead(const QDateTime &deviceNow, QString *failure);
    void deviceClockSet(const QDateTime &setTo);
    bool takeDeviceClockRequest();
    // Two readings of a running clock this far apart show two seconds: the
    // shortest poll period.
    static constexpr qint64 ReadingsApartMs = 3000;
    // Stores one passage (from the device or by hand): its row and its
    // charge, both or neither. *copy (when given) tells a device passage
    // confirmed without a row.
    bool store(const QString &code, const QDateTime &when, QString *failure, bool fromDevice, bool *copy);

    // The events table as the transaction of a passage reads it (the
    // events database attached to the people connection).
    static QString attachedEvents();

private:
    DbUpdate &db;

    // The stored rows that the last passage of the device may be a copy
    // of; empty when the last one was stored as new (or since the start). A
    // device that replays its passages gives them in the order they were
    // stored: a passage alike the row that follows one of these is the
    // replay going on, not a passage of a stuck clock.
    ReplayPlace replayPlace;
    // Passages of the device alike one of the last second stored, confirmed
    // and held back until the next passage tells a replay (they were
    // copies) from a stuck clock (they are stored then, in their order).
    // The rows of "PassaggiTrattenuti" are the truth; this is their copy,
    // read again after each upgrade of the events database (a start, the
    // file made again or restored). While passages are held, the replay's
    // place (replayPlace) is kept beside them.
    struct HeldPassage
    {
        qint64 key = 0;   // "ordine" of its row
        QDateTime when;
        QString code;
        QString outcome;
        QString text;     // the device's text as given
    };
    QList<HeldPassage> heldBack;
    int heldBackRead = -1;        // the upgrade the copy was read after
    QString givenText;            // the device's text of the passage being recorded
    const HeldPassage *storingHeld = nullptr;   // a held-back passage being stored as new
    QString stuckClockAt;         // set by the transaction for a passage of a stuck clock
    // What the device's clock has shown. Readings of the device, taken
    // again for every passage held back (after a restart too), so they are
    // not stored. The seconds the clock was found standing at: the
    // passages held back of one of them and read again (a poll after they
    // came), or two readings at least a poll apart (the zeros of a dead
    // clock too). One found before a setting still stands for the passages
    // stamped before it, which the device may still hold.
    QStringList clockStoodAt;
    QString lastReading;          // the second of the last reading since the last setting
    qint64 lastReadingAt = 0;     // and when it came (monotonic ms)
    bool readSinceSetting = false;
    // The time the program last set the device's clock to; empty before
    // any setting. A reading taken after a setting says nothing about the
    // passages stamped before it (a clock standing still stands at the time
    // set, and never shows their second again).
    QString clockSetTo;
    bool clockWanted = false;     // passages held back since the clock was read
    // Whether a reading of the clock now tells about passages of `second`.
    bool readingTells(const QString &second) const;
    bool heldWhileClockStood() const;

    bool heldBackReady(QString *failure);
    bool heldBackGoesOn(const QString &time, const QString &code, const QString &outcome);
    bool storeHeldBackPassages(QString *failure);

    // immediate: the transaction takes the write locks of both files at its
    // start, waiting for them (a retry after a write lock refused at once).
    bool transaction(const QString &code, const QDateTime &when, QString *failure, bool fromDevice, bool *copy,
                     bool immediate);
    // The stored rows a device passage is read against, inside the
    // transaction; false with the driver's text.
    bool readStored(const QString &time, const QString &code, PassageDecision::Reading *stored, QString *failure);
    // Carries out a decision that stores no row; true when the passage is
    // confirmed (committed or rolled back as it needs).
    bool settle(const PassageDecision &d, const QString &code, const QDateTime &when, QString *failure);
    // The member of a passage: fills the database object's current member
    // (none for a number nobody has); false only when it cannot be read.
    bool lookUpMember(const QString &code, QString *failure);
};

#endif // PASSAGEROAD_H
