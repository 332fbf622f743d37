#ifndef REPLAYPLACE_H
#define REPLAYPLACE_H

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVector>

// Where a device that gives stored passages again may stand: the stored
// rows its last passage may be a copy of. A device clock that stood still
// stamps passages alike, so one passage of the device can be a copy of
// several rows of one second (member 3 twice in it, say); the replay is
// followed along each of them until the passages it gives tell them
// apart. Empty when the last passage was stored as new.
class ReplayPlace
{
public:
    // A stored row alike a passage (same device time, member number and
    // outcome) and the device row stored right before it (-1 when none).
    struct Alike
    {
        int row = -1;
        int previous = -1;
    };

    // The stored rows alike the passage in `table` (entries by hand, whose
    // outcome is `manualOutcome`, are passed over as the device's order
    // goes), in no order. False with the driver's text.
    static bool readAlike(QSqlDatabase db, const QString &table, const QString &time, const QVariant &code,
                          const QVariant &outcome, const QString &manualOutcome, QVector<Alike> *alike,
                          QString *failure);

    // The statement of readAlike on `table`, so that its query plan can be
    // checked; bound: manual outcome, time, member number, outcome.
    static QString alikeSql(const QString &table);

    bool isEmpty() const { return rows.isEmpty(); }
    bool contains(int row) const { return rows.contains(row); }
    void clear() { rows.clear(); }
    // The rows of alike the device reaches with the passage they belong
    // to when it goes on from where it stood: each right after a row where
    // it stood. Empty when the passage follows none of them.
    ReplayPlace advancedBy(const QVector<Alike> &alike) const;
    // The rows of alike before the furthest row where it stood: its read
    // pointer went back (again). Empty when none.
    ReplayPlace wentBack(const QVector<Alike> &alike) const;
    // The passage is the one the device gave last, given again (our
    // confirmation was lost): one of alike is a row where it stood.
    bool givenAgain(const QVector<Alike> &alike) const;
    static ReplayPlace of(const QVector<Alike> &alike);
    static ReplayPlace at(int row);
    // The newest row; -1 when empty.
    int newest() const;

    // As kept with the passages held back: the rows as "27,30". Read back
    // with the single row of a file written before the list was kept.
    QString text() const;
    static ReplayPlace fromStored(const QVariant &list, const QVariant &single);

    bool operator==(const ReplayPlace &other) const { return rows == other.rows; }
    bool operator!=(const ReplayPlace &other) const { return rows != other.rows; }

private:
    QVector<int> rows;   // ascending, no repeats
    void add(int row);
};

#endif // REPLAYPLACE_H
