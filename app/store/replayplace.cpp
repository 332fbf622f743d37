/*
 * Reads the stored rows alike a device passage, each with the device row just before it, and keeps
 * a place as a sorted set of row numbers. advancedBy, wentBack and givenAgain compare such rows
 * with the place to tell how the replay moved. text and fromStored write the place out and read it
 * back.
 */
#include "store/replayplace.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>

bool ReplayPlace::readAlike(QSqlDatabase db, const QString &table, const QString &time, const QVariant &code,
                            const QVariant &outcome, const QString &manualOutcome, QVector<Alike> *alike,
                            QString *failure)
{
    alike->clear();
    QSqlQuery query(db);
    if (!query.prepare(alikeSql(table))) {
        *failure = query.lastError().text();
        return false;
    }
    // The bind order follows the placeholders in the text: the subquery's manual outcome comes
    // first, then time, code and outcome. A stored outcome of NULL compares as empty text.
    query.addBindValue(manualOutcome);
    query.addBindValue(time);
    query.addBindValue(code);
    query.addBindValue(outcome);
    if (!query.exec()) {
        *failure = query.lastError().text();
        return false;
    }
    while (query.next()) {
        Alike a;
        a.row = query.value(0).toInt();
        // A row with no earlier device row gets -1. add never keeps a negative row, so advancedBy
        // can never reach that row.
        a.previous = query.value(1).isNull() ? -1 : query.value(1).toInt();
        alike->append(a);
    }
    return true;
}

QString ReplayPlace::alikeSql(const QString &table)
{
    // The alike rows come through the index on (Data_ora, id, esito), each
    // one's predecessor through the one on progressivo.
    return QStringLiteral(
        "SELECT m.progressivo, (SELECT MAX(p.progressivo) FROM %1 p WHERE p.progressivo < m.progressivo"
        " AND IFNULL(p.esito, '') <> ?) FROM %1 m WHERE m.Data_ora = ? AND m.id = ? AND m.esito = ?").arg(table);
}

// For example, standing at {27} with alike rows 28 (previous 27) and 31 (previous 30) gives {28}.
ReplayPlace ReplayPlace::advancedBy(const QVector<Alike> &alike) const
{
    ReplayPlace reached;
    for (const Alike &a : alike) {
        if (contains(a.previous))
            reached.add(a.row);
    }
    return reached;
}

// Standing at {27,30}, alike rows 12 and 35 give {12}. From an empty place newest is -1 and
// nothing is below it.
ReplayPlace ReplayPlace::wentBack(const QVector<Alike> &alike) const
{
    ReplayPlace back;
    for (const Alike &a : alike) {
        if (a.row < newest())
            back.add(a.row);
    }
    return back;
}

bool ReplayPlace::givenAgain(const QVector<Alike> &alike) const
{
    for (const Alike &a : alike) {
        if (contains(a.row))
            return true;
    }
    return false;
}

ReplayPlace ReplayPlace::of(const QVector<Alike> &alike)
{
    ReplayPlace place;
    for (const Alike &a : alike)
        place.add(a.row);
    return place;
}

ReplayPlace ReplayPlace::at(int row)
{
    ReplayPlace place;
    place.add(row);
    return place;
}

int ReplayPlace::newest() const
{
    // rows are ascending, so the last is the largest.
    return rows.isEmpty() ? -1 : rows.last();
}

QString ReplayPlace::text() const
{
    QStringList parts;
    for (int row : rows)
        parts << QString::number(row);
    return parts.join(QLatin1Char(','));
}

ReplayPlace ReplayPlace::fromStored(const QVariant &list, const QVariant &single)
{
    ReplayPlace place;
    // A null list means the file kept only one row, read as a place of that row or as empty.
    if (list.isNull()) {
        if (!single.isNull())
            place.add(single.toInt());
        return place;
    }
    // Parts that are not numbers, or that are negative, are dropped: " 5, x,-2" gives {5}.
    const QStringList parts = list.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool ok = false;
        const int row = part.trimmed().toInt(&ok);
        if (ok && row >= 0)
            place.add(row);
    }
    return place;
}

void ReplayPlace::add(int row)
{
    if (row < 0)
        return;
    // Inserting at the lower bound keeps rows ascending, and a row already present is not added
    // twice.
    const auto at = std::lower_bound(rows.begin(), rows.end(), row);
    if (at == rows.end() || *at != row)
        rows.insert(at, row);
}
