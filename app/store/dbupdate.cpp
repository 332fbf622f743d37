#include "store/dbupdate.h"
#include "base/wallclock.h"
#include "store/activitybyte.h"
#include "store/globaldbupdate.h"
#include "store/globaleventsdb.h"
#include "store/globalpeopledb.h"

#include "base/errorreport.h"
#include "base/settingsfile.h"
#include "base/appclock.h"
#include "base/logcategories.h"
#include "store/storekillpoint.h"
#include "store/rowreader.h"
#include "store/formernumbers.h"
#include "store/openguard.h"
#include "store/storesql.h"
#include "store/passageroad.h"
#include "store/searchindexbuild.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QAtomicInt>
#include <QBitArray>
#include <QHash>
#include <QPair>
#include <QVector>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <limits>

// The program-wide database handles and the database object. The handles
// stay empty until start-up registers the connections.
QSqlDatabase peopleDb;
QSqlDatabase eventsDb;
DbUpdate dbUpdate;

const char *const DbUpdate::ServiceWord = "zudero";
const char *const DbUpdate::EntryOutcome = "INGRESSO";
const char *const DbUpdate::ManualEntryOutcome = "INGRESSO MANUALE";
const char *const DbUpdate::HeldTable = "PassaggiTrattenuti";

using namespace StoreSql;

namespace {

const char *const DateFormat = "yyyy-MM-dd";
// Successful upgrades of the events database in this process: a copy of the
// held-back passages read before the last one may belong to another file.
int eventsUpgrades = 0;
// Upper bounds for the list lengths read from the settings file, so that a
// damaged count cannot make the loader run away.
const int MaxMessages = 128;
const int MaxCourses = 1000;

// Whether an upgrade may open the handle. SQLite makes a missing file on
// open; an upgrade must never do that, since the empty file would pass for
// the database at the next start.
bool upgradeMayOpen(const QSqlDatabase &db)
{
    if (db.isOpen() || QFileInfo::exists(db.databaseName()))
        return true;
    qCWarning(lcStore) << "database not upgraded, there is no file:" << db.connectionName() << db.databaseName();
    return false;
}

// The two statements that fill the member lists.
const char *const SubscriptionTypesSql = "SELECT PrimaryID, Tipo FROM Abbonamenti ORDER BY rowid";
const char *const MembersSql =
    "SELECT id, Codice_rfid, Nome, Cognome, Attivo, Orario, Orario2, Orario3, Orario4,"
    " SuperUtente, messaggio, Data_scadenza, Duplicato, PrimaryId, Sincronizzato,"
    " Data_scadenza2, Data_scadenza3 FROM Persone ORDER BY id";

// The subscription type of each member id, the last row of an id counting.
// The ids of a register are mostly small numbers near the member count: a
// plain table by id then answers each member without a hash; any other ids
// are looked up in a hash.
class TypeTable
{
public:
    void add(int id, int type)
    {
        rows.append(qMakePair(id, type));
        if (id < 0 || id >= DenseLimit) {
            sparse.insert(id, type);
            sparseIds = true;
        }
    }
    // Lays the rows out once they are all read.
    void seal()
    {
        int top = -1;
        for (const auto &r : qAsConst(rows)) {
            if (r.first >= 0 && r.first < DenseLimit)
                top = qMax(top, r.first);
        }
        // a few huge ids must not make a huge table
        if (top >= 4 * rows.size() + 1024) {
            for (const auto &r : qAsConst(rows))
                sparse.insert(r.first, r.second);
            sparseIds = true;
            dense.clear();
            known.clear();
            return;
        }
        dense.fill(0, top + 1);
        known.fill(false, top + 1);
        for (const auto &r : qAsConst(rows)) {
            if (r.first >= 0 && r.first <= top) {
                dense[r.first] = r.second;
                known.setBit(r.first);
            }
        }
    }
    int rowCount() const { return rows.size(); }
    int value(int id, int absent) const
    {
        if (id >= 0 && id < dense.size())
            return known.testBit(id) ? dense.at(id) : absent;
        return sparseIds ? sparse.value(id, absent) : absent;
    }

private:
    static constexpr int DenseLimit = 1 << 26;
    QVector<QPair<int, int>> rows;
    QVector<int> dense;
    QBitArray known;
    QHash<int, int> sparse;
    bool sparseIds = false;
};

// The common stored form "yyyy-MM-dd..." read digit by digit: the format
// parser reaches the time-zone code for every date, which at three dates
// per member made the member lists cost more than reading the table. Any
// other form (or a date that does not exist) takes the parser's road.
QDate plainIsoDate(const QString &text)
{
    if (text.size() < 10 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return QDate();
    int parts[3] = {0, 0, 0};
    const int starts[3] = {0, 5, 8};
    const int lengths[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p) {
        for (int i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            const ushort c = text.at(i).unicode();
            if (c < '0' || c > '9')
                return QDate();
            parts[p] = parts[p] * 10 + (c - '0');
        }
    }
    return QDate(parts[0], parts[1], parts[2]);
}

QDate dateFrom(const QVariant &value)
{
    if (value.isNull())
        return QDate();
    if (value.type() == QVariant::Date || value.type() == QVariant::DateTime)
        return value.toDate();
    const QString text = value.toString().trimmed();
    const QDate plain = plainIsoDate(text);
    if (plain.isValid())
        return plain;
    QDate date = QDate::fromString(text.left(10), QString::fromLatin1(DateFormat));
    if (!date.isValid())
        date = QDate::fromString(text, Qt::ISODate);
    return date;
}

// An earlier date of two, where an empty date counts as the earliest.
QDate earlier(const QDate &a, const QDate &b)
{
    if (!a.isValid())
        return a;
    if (!b.isValid())
        return b;
    return b < a ? b : a;
}

// The layout version of a database. A read that fails (a file locked by
// another program, a damaged file) is an error, never version 0: taking it
// for 0 would run every upgrade step against a file already upgraded.
bool userVersion(QSqlDatabase db, int *version, QString *failure)
{
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next()) {
        *version = query.value(0).toInt();
        return true;
    }
    *failure = query.lastError().text();
    qCWarning(lcStore) << "layout version not read:" << db.connectionName() << *failure;
    return false;
}

bool hasColumn(QSqlDatabase db, const QString &table, const QString &column)
{
    const QSqlRecord record = db.record(table);
    return record.indexOf(column) >= 0;
}

// Runs one statement of an upgrade; on failure keeps the driver's text.
bool run(QSqlDatabase db, const QString &sql, QString *failure)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    *failure = query.lastError().text();
    qCWarning(lcStore) << "upgrade statement failed:" << sql << *failure;
    return false;
}

// Adds a column unless the table has it already (a half-upgraded file).
bool addColumn(QSqlDatabase db, const QString &table, const QString &column,
               const QString &type, QString *failure)
{
    if (hasColumn(db, table, column))
        return true;
    return run(db, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, type), failure);
}

// Whether the file lacks either index of the history's member and badge
// searches.
bool searchIndexesMissing(QSqlDatabase db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'"
                               " AND name IN ('Eventi_Nome_Cognome_Data_nascita', 'Eventi_rfid')"))
        || !q.next())
        return true;
    return q.value(0).toInt() < 2;
}

// The number of passages, near enough and at once: the largest row
// identity.
qint64 passagesAbout(QSqlDatabase db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT IFNULL(MAX(rowid), 0) FROM Eventi")) || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

// Indexes that speed up the lookups of the event recording and change no
// result; created whenever missing, failures only logged.
void createIndexes(QSqlDatabase db, const QStringList &statements)
{
    for (const QString &sql : statements) {
        QSqlQuery query(db);
        if (!query.exec(sql))
            qCWarning(lcStore) << "index not created:" << sql << query.lastError().text();
    }
}

// Depth of the device-road scopes alive (DbUpdate::DeviceRoad).
int deviceRoadDepth = 0;

// A failed change on the people database: in a box for the operator, or on
// the device road reported as a store failure of that change (what).
void showChangeFailure(const QString &text, const QString &what)
{
    if (deviceRoadDepth > 0)
        dbUpdate.reportStoreFailure(text, what);
    else
        ErrorReport::plain(text);
}

void showSqlError(const QSqlQuery &query, const QString &what)
{
    const QString text = query.lastError().text();
    qCWarning(lcStore) << "statement failed:" << query.lastQuery() << text;
    showChangeFailure(text, what);
}

// Runs one change on the people database, opened for the call when it is
// closed. A failure is shown to the operator with the driver's text; on the
// device road it stays reported until the same change (the statement on
// the same row, the last value) goes in.
bool changePeople(const QString &sql, std::initializer_list<QVariant> values)
{
    const QString what = sql + QLatin1Char('|') + (values.size() ? (values.end() - 1)->toString() : QString());
    OpenGuard guard(peopleDb);
    if (!guard.ok) {
        showChangeFailure(peopleDb.lastError().text(), what);
        return false;
    }
    QSqlQuery query(peopleDb);
    if (!execBound(query, sql, values)) {
        showSqlError(query, what);
        return false;
    }
    dbUpdate.clearStoreFailure(what);
    return true;
}

// Ends an upgrade transaction: stamps the current layout version and
// commits, or rolls everything back and keeps the driver's text in failure.
bool finishUpgrade(QSqlDatabase db, bool ok, QString *failure)
{
    if (ok)
        ok = run(db, QStringLiteral("PRAGMA user_version = %1").arg(DbUpdate::SchemaVersion), failure);
    if (ok && !db.commit()) {
        *failure = db.lastError().text();
        ok = false;
    }
    if (!ok)
        db.rollback();
    return ok;
}

} // namespace

DbUpdate::DbUpdate(QObject *parent)
    : QObject(parent)
    , road(new PassageRoad(*this))
{
    resetCurrentMember();
    loadSettings();
}

DbUpdate::~DbUpdate() = default;

int DbUpdate::eventsUpgradeCount()
{
    return eventsUpgrades;
}

// ---------------------------------------------------------------- settings

void DbUpdate::loadSettings()
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);

    for (int b = 0; b < 4; ++b) {
        for (int d = 0; d < 7; ++d) {
            const QString key = QStringLiteral("Shift/week%1day%2").arg(b).arg(d);
            timeBands[b].start[d] = QTime(s.value(key + "starth", "8").toInt(),
                                          s.value(key + "startm", "0").toInt(), 0);
            timeBands[b].end[d] = QTime(s.value(key + "endh", "20").toInt(),
                                        s.value(key + "endm", "0").toInt(), 0);
        }
        timeBands[b].used = uchar(s.value(QStringLiteral("Shift/week%1used").arg(b), "").toInt());
        bandNames[b] = s.value(QStringLiteral("Shift/weekDesc%1").arg(b), "").toString();
    }

    messageCount = qBound(0, s.value("Message/NMessages", "4").toInt(), MaxMessages);
    messages.clear();
    for (int k = 0; k < messageCount; ++k)
        messages.append(s.value(QStringLiteral("Message/%1").arg(k), "").toString());

    coursesUsed = s.value("Corsi/Used", "0").toBool();
    courseCount = qBound(0, s.value("Corsi/NCorsi", "0").toInt(), MaxCourses);
    courses.clear();
    for (int k = 0; k < courseCount; ++k)
        courses.append(s.value(QStringLiteral("Corsi/%1").arg(k), "").toString());

    company = s.value("Message/Company", "").toString();

    expiryWarningUsed = uchar(s.value("Message/ExpUsed", "0").toInt());
    autoExpire = uchar(s.value("Message/AutoExp", "0").toInt());
    expiryDays = s.value("Message/ExpDays", "15").toInt();
    certificateUsed = uchar(s.value("Message/CertUsed", "0").toInt());
    cardUsed = uchar(s.value("Message/TessUsed", "0").toInt());

    serviceLocked = s.value("Port/service", "").toString() != QLatin1String(ServiceWord);

    minTimeIn = s.value("Monitor/MinTimeIn", "0").toInt();
}

// ----------------------------------------------------------------- members

uchar DbUpdate::activityFor(const Subscription &m) const
{
    const bool bands[4] = {m.Orario != 0, m.Orario2 != 0, m.Orario3 != 0, m.Orario4 != 0};
    const bool used[4] = {timeBands[0].used != 0, timeBands[1].used != 0, timeBands[2].used != 0,
                          timeBands[3].used != 0};
    return ActivityByte::forMember(m.Attivo != 0, bands, used, m.SuperUtente != 0);
}

void DbUpdate::activityByte()
{
    currentMember.activity = activityFor(currentMember);
}

QDate DbUpdate::effectiveExpiry(int tipo, const QDate &d1, const QDate &d2, const QDate &d3,
                                bool useCertificate, bool useCard, const QDate &today)
{
    if (tipo == Subscription::ByEntries) {
        if (useCertificate && useCard)
            return earlier(d2, d3);
        if (useCertificate)
            return d2;
        if (useCard)
            return d3;
        return today.addDays(100);
    }
    // expiry-based, daily, and any type the program does not know
    if (useCertificate && useCard) {
        const QDate e = earlier(d1, d2);
        if (d3.isValid() && e.isValid() && d3 < e)
            return d3;
        return e;
    }
    if (useCertificate)
        return earlier(d1, d2);
    if (useCard)
        return earlier(d1, d3);
    return d1;
}

bool DbUpdate::loadPeople(QSqlDatabase db)
{
    loadError.clear();
    OpenGuard guard(db);
    if (!guard.ok) {
        loadError = db.lastError().text();
        return false;
    }

    memberCount = 0;
    binCount = 0;
    allSynchronised = true;
    unsynchronisedCount = 0;
    memberPrimaryIds.clear();
    memberFlags.clear();
    // the texts of the last read, to keep those that did not change
    QStringList previousNames;
    QStringList previousSurnames;
    QStringList previousIds;
    QStringList previousCodes;
    previousNames.swap(memberNames);
    previousSurnames.swap(memberSurnames);
    previousIds.swap(memberIds);
    previousCodes.swap(memberCodes);
    memberActivity.clear();
    memberMessages.clear();
    memberExpiry.clear();
    memberTypes.clear();
    expiryDates.clear();
    certificateDates.clear();
    cardDates.clear();

    // The subscription type of every member in one pass; when a member has
    // several rows the last one counts.
    TypeTable types;
    {
        QSqlQuery subs(db);
        subs.setForwardOnly(true);
        if (subs.exec(QLatin1String(SubscriptionTypesSql))) {
            RowReader rows(subs);
            while (rows.next())
                types.add(rows.toInt(0), rows.toInt(1));
            types.seal();
        } else {
            // without the types every member would be judged by its date
            loadError = subs.lastError().text();
            qCWarning(lcStore) << "subscriptions not read:" << loadError;
            return false;
        }
    }

    // read once, front to back: a scrollable result would keep a copy of
    // every row besides the lists
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QLatin1String(MembersSql))) {
        loadError = query.lastError().text();
        qCWarning(lcStore) << "members not read:" << loadError;
        return false;
    }
    // most members hold one subscription row: room for them all at once
    const int expected = types.rowCount();
    memberIds.reserve(expected);
    memberCodes.reserve(expected);
    memberNames.reserve(expected);
    memberSurnames.reserve(expected);
    memberActivity.reserve(expected);
    memberMessages.reserve(expected);
    memberExpiry.reserve(expected);
    memberTypes.reserve(expected);
    expiryDates.reserve(expected);
    certificateDates.reserve(expected);
    cardDates.reserve(expected);
    memberPrimaryIds.reserve(expected);
    memberFlags.reserve(expected);
    const QDate today = AppClock::today();
    RowReader row(query);
    while (row.next()) {
        const int i = memberCount;
        const auto text = [&](int column, const QStringList &previous) {
            return i < previous.size() ? row.toString(column, previous.at(i)) : row.toString(column);
        };
        memberIds.append(text(0, previousIds));
        memberCodes.append(text(1, previousCodes));
        memberNames.append(text(2, previousNames));
        memberSurnames.append(text(3, previousSurnames));

        Subscription m;
        m.Attivo = uchar(row.toInt(4) != 0);
        m.Orario = uchar(row.toInt(5) != 0);
        m.Orario2 = uchar(row.toInt(6) != 0);
        m.Orario3 = uchar(row.toInt(7) != 0);
        m.Orario4 = uchar(row.toInt(8) != 0);
        m.SuperUtente = uchar(row.toInt(9) != 0);
        memberActivity.append(char(activityFor(m)));
        memberMessages.append(char(row.toInt(10)));

        const QDate d1 = row.isoDate(11, dateFrom);
        expiryDates.append(d1);
        char flags = 0;
        if (row.toInt(12) == 1) {
            ++binCount;
            flags |= 1;
        }

        const int tipo = types.value(row.toInt(13), Subscription::ByExpiry);
        memberTypes.append(char(tipo));
        memberPrimaryIds.append(row.toInt(13));
        if (row.toInt(14) == 0) {
            allSynchronised = false;
            ++unsynchronisedCount;
            flags |= 2;
        }
        memberFlags.append(flags);

        const QDate d2 = row.isoDate(15, dateFrom);
        const QDate d3 = row.isoDate(16, dateFrom);
        certificateDates.append(d2);
        cardDates.append(d3);
        memberExpiry.append(effectiveExpiry(tipo, d1, d2, d3, certificateUsed, cardUsed, today));
        ++memberCount;
    }
    // a read cut short by the driver is no complete list either
    if (row.lastError().isValid()) {
        loadError = row.lastError().text();
        qCWarning(lcStore) << "members not read to the end:" << loadError;
        return false;
    }
    return true;
}

void DbUpdate::removeMemberAt(int i)
{
    memberIds.removeAt(i);
    memberCodes.removeAt(i);
    memberNames.removeAt(i);
    memberSurnames.removeAt(i);
    memberActivity.remove(i, 1);
    memberMessages.remove(i, 1);
    memberExpiry.removeAt(i);
    memberTypes.remove(i, 1);
    expiryDates.removeAt(i);
    certificateDates.removeAt(i);
    cardDates.removeAt(i);
    memberPrimaryIds.remove(i);
    const char flags = memberFlags.at(i);
    memberFlags.remove(i, 1);
    if (flags & 1)
        --binCount;
    if (flags & 2)
        --unsynchronisedCount;
    allSynchronised = unsynchronisedCount == 0;
    --memberCount;
}

bool DbUpdate::refreshMember(QSqlDatabase db, int primaryId)
{
    return refreshMembers(db, {primaryId});
}

bool DbUpdate::refreshMembers(QSqlDatabase db, const QList<int> &primaryIds)
{
    loadError.clear();
    OpenGuard guard(db);
    if (!guard.ok) {
        loadError = db.lastError().text();
        return false;
    }
    struct Entry
    {
        int primary = 0;
        int after = 0;
        QString id, code, name, surname;
        char activity = 0, message = 0, type = 0, flags = 0;
        QDate expiry, certificate, card;
    };
    QList<Entry> stored;
    const QDate today = AppClock::today();
    for (int primaryId : primaryIds) {
        // the stored row, read as loadPeople reads every row
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(QString::fromLatin1(MembersSql).replace(QLatin1String(" ORDER BY id"),
                                                               QLatin1String(" WHERE PrimaryID = ?")));
        query.addBindValue(primaryId);
        if (!query.exec()) {
            loadError = query.lastError().text();
            qCWarning(lcStore) << "member not read:" << loadError;
            return false;
        }
        RowReader row(query);
        if (!row.next()) {
            if (row.lastError().isValid()) {
                loadError = row.lastError().text();
                return false;
            }
            continue;  // gone: only dropped from the lists
        }
        // the id as stored (number or text) places the member in id order
        const QVariant storedId = row.value(0);
        Entry e;
        e.primary = primaryId;
        // its subscription type: the last row of its PrimaryID counts
        int tipo = Subscription::ByExpiry;
        {
            QSqlQuery type(db);
            type.setForwardOnly(true);
            type.prepare(QStringLiteral("SELECT Tipo FROM Abbonamenti WHERE PrimaryID = ? ORDER BY rowid DESC LIMIT 1"));
            type.addBindValue(primaryId);
            if (!type.exec()) {
                loadError = type.lastError().text();
                return false;
            }
            if (type.next())
                tipo = type.value(0).toInt();
        }
        // Its place in "ORDER BY id", which walks the id index: by id, then
        // by PrimaryID (the rowid); counted from the end, where a new member
        // lands.
        {
            QSqlQuery count(db);
            count.setForwardOnly(true);
            if (storedId.isNull()) {
                count.prepare(QStringLiteral("SELECT (SELECT COUNT(*) FROM Persone WHERE id IS NOT NULL)"
                                             " + (SELECT COUNT(*) FROM Persone WHERE id IS NULL AND PrimaryID > ?)"));
                count.addBindValue(primaryId);
            } else {
                count.prepare(QStringLiteral("SELECT (SELECT COUNT(*) FROM Persone WHERE id > ?)"
                                             " + (SELECT COUNT(*) FROM Persone WHERE id = ? AND PrimaryID > ?)"));
                count.addBindValue(storedId);
                count.addBindValue(storedId);
                count.addBindValue(primaryId);
            }
            if (!count.exec() || !count.next()) {
                loadError = count.lastError().text();
                return false;
            }
            e.after = count.value(0).toInt();
        }
        e.id = row.toString(0);
        e.code = row.toString(1);
        e.name = row.toString(2);
        e.surname = row.toString(3);
        Subscription m;
        m.Attivo = uchar(row.toInt(4) != 0);
        m.Orario = uchar(row.toInt(5) != 0);
        m.Orario2 = uchar(row.toInt(6) != 0);
        m.Orario3 = uchar(row.toInt(7) != 0);
        m.Orario4 = uchar(row.toInt(8) != 0);
        m.SuperUtente = uchar(row.toInt(9) != 0);
        e.activity = char(activityFor(m));
        e.message = char(row.toInt(10));
        e.expiry = row.isoDate(11, dateFrom);
        e.certificate = row.isoDate(15, dateFrom);
        e.card = row.isoDate(16, dateFrom);
        e.type = char(tipo);
        if (row.toInt(12) == 1)
            e.flags |= 1;
        if (row.toInt(14) == 0)
            e.flags |= 2;
        stored.append(e);
    }

    for (int primaryId : primaryIds) {
        const int old = memberPrimaryIds.indexOf(primaryId);
        if (old >= 0)
            removeMemberAt(old);
    }
    // The last in id order goes in first: the rows after each one in the
    // register are then all in the lists, and its place is the count of the
    // lists less the rows after it.
    std::sort(stored.begin(), stored.end(), [](const Entry &a, const Entry &b) { return a.after < b.after; });
    for (const Entry &e : qAsConst(stored)) {
        const int i = qBound(0, memberCount - e.after, memberCount);
        memberIds.insert(i, e.id);
        memberCodes.insert(i, e.code);
        memberNames.insert(i, e.name);
        memberSurnames.insert(i, e.surname);
        memberActivity.insert(i, e.activity);
        memberMessages.insert(i, e.message);
        expiryDates.insert(i, e.expiry);
        certificateDates.insert(i, e.certificate);
        cardDates.insert(i, e.card);
        memberTypes.insert(i, e.type);
        memberExpiry.insert(i, effectiveExpiry(quint8(e.type), e.expiry, e.certificate, e.card, certificateUsed,
                                               cardUsed, today));
        memberPrimaryIds.insert(i, e.primary);
        memberFlags.insert(i, e.flags);
        if (e.flags & 1)
            ++binCount;
        if (e.flags & 2)
            ++unsynchronisedCount;
        ++memberCount;
    }
    allSynchronised = unsynchronisedCount == 0;
    return true;
}

bool DbUpdate::hasIdGap(QSqlDatabase db)
{
    return firstFreeId(db) < memberCount;
}

int DbUpdate::firstFreeId(QSqlDatabase db)
{
    loadPeople(db);
    for (int i = 0; i < memberIds.size(); ++i) {
        if (memberIds.at(i).toInt() > i)
            return i;
    }
    return memberCount;
}

int DbUpdate::memberTotal(QSqlDatabase db)
{
    loadPeople(db);
    return memberIds.size();
}

bool DbUpdate::peopleReadable(QSqlDatabase db)
{
    OpenGuard guard(db);
    if (!guard.ok)
        return false;
    for (const char *sql : {SubscriptionTypesSql, MembersSql}) {
        QSqlQuery probe(db);
        probe.setForwardOnly(true);
        if (!probe.exec(QLatin1String(sql) + QLatin1String(" LIMIT 0")))
            return false;
    }
    return true;
}

int DbUpdate::maxUserId(QSqlDatabase db)
{
    // The id index answers without reading the register: its numbers in
    // descending order up to the first one that reads as a number of the
    // lists (a fraction or a number too large reads as 0 there), and the
    // texts, which the index keeps after every number, each read as the
    // lists read it. Only when the lists could not be read, or the index
    // cannot be asked, is the register read as a whole (and answers as it
    // always answered).
    if (peopleReadable(db)) {
        OpenGuard guard(db);
        if (guard.ok) {
            int max = 0;
            bool ok = true;
            {
                QSqlQuery numbers(db);
                numbers.setForwardOnly(true);
                ok = numbers.exec(QStringLiteral("SELECT id FROM Persone WHERE id < '' ORDER BY id DESC"));
                while (ok && numbers.next()) {
                    bool isNumber = false;
                    const int id = numbers.value(0).toString().toInt(&isNumber);
                    if (isNumber) {
                        max = qMax(max, id);
                        break;
                    }
                }
                ok = ok && !numbers.lastError().isValid();
            }
            if (ok) {
                QSqlQuery texts(db);
                texts.setForwardOnly(true);
                ok = texts.exec(QStringLiteral("SELECT id FROM Persone WHERE id >= ''"));
                while (ok && texts.next())
                    max = qMax(max, texts.value(0).toString().toInt());
                ok = ok && !texts.lastError().isValid();
            }
            if (ok)
                return max;
        }
    }
    // A register that cannot be read at all (another program holds it
    // locked) answers with the lists of the last read, which every save of
    // this program keeps level with the rows it stored: a new member's save
    // leaves "Monitor/maxid" alone, so empty lists would hand out the number
    // of a stored member.
    const QStringList lastRead = memberIds;
    const bool read = loadPeople(db);
    int max = 0;
    for (const QString &id : read ? qAsConst(memberIds) : lastRead)
        max = qMax(max, id.toInt());
    return max;
}

int DbUpdate::nextUserId(QSqlDatabase db)
{
    qint64 largest = maxUserId(db);
    // A number no row holds any more may still name its member for the
    // passages the device keeps (a retired or restored-away number): it is
    // not handed out again, whatever "Monitor/maxid" says.
    {
        OpenGuard guard(db);
        int held = 0;
        QString failure;
        if (guard.ok && FormerNumbers::largestHeld(db, &held, &failure))
            largest = qMax<qint64>(largest, held);
        else if (guard.ok)
            qCWarning(lcStore) << "numbers the device may hold not read:" << failure;
    }
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    qint64 stored = s.value("Monitor/maxid", "0").toLongLong();
    // A damaged value must neither overflow nor hand out a number no member
    // can hold: it is ignored, with a trace.
    if (stored < 0 || stored >= std::numeric_limits<int>::max()) {
        qCWarning(lcStore) << "Monitor/maxid ignored, out of range:" << stored;
        stored = 0;
    }
    return int(qMin<qint64>(qMax(largest, stored) + 1, std::numeric_limits<int>::max()));
}

void DbUpdate::storeMaxId(int id, bool force)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    const int stored = s.value("Monitor/maxid", "0").toInt();
    if (force || stored < id)
        s.setValue("Monitor/maxid", id);
    s.sync();
}

// ----------------------------------------------------------------- lookups

void DbUpdate::resetCurrentMember()
{
    lookupError.clear();
    currentMember = Subscription();
    currentMember.Data_nascita = QDate(1900, 1, 1);
    currentMember.PrimaryID = -1;
    found = false;
}

QString DbUpdate::photoFor(int code) const
{
    return QDir::currentPath() + (code == -2 ? "/open.png" : "/unknown.png");
}

QString DbUpdate::lookupPersonByCode(const QString &code, QSqlDatabase db)
{
    resetCurrentMember();
    bool isNumber = false;
    const int number = code.trimmed().toInt(&isNumber);
    if (!isNumber) {
        // empty, not a number or out of range: nobody, not member 0
        currentMember.id = -1;
        return photoFor(-1);
    }
    currentMember.id = number;
    if (number < 0)
        return photoFor(number);
    return lookupPersonWhere(QStringLiteral("id = ? ORDER BY id"), number, db, number);
}

QString DbUpdate::lookupPassageMember(const QString &code, QSqlDatabase db)
{
    bool isNumber = false;
    const int number = code.trimmed().toInt(&isNumber);
    if (!isNumber || number < 0)
        return lookupPersonByCode(code, db);
    bool noted = false;
    int primaryId = -1;
    QString failure;
    {
        OpenGuard guard(db);
        if (!guard.ok || !FormerNumbers::personOf(db, number, &noted, &primaryId, &failure)) {
            resetCurrentMember();
            currentMember.id = number;
            lookupError = guard.ok ? failure : db.lastError().text();
            return QString();
        }
    }
    if (!noted)
        return lookupPersonByCode(code, db);
    // the device gave a passage its number took before the register gave
    // the number up: it is the passage of the member who held it then
    resetCurrentMember();
    currentMember.id = number;
    if (primaryId < 0)
        return photoFor(number);
    return lookupPersonWhere(QStringLiteral("PrimaryID = ?"), primaryId, db, number);
}

QString DbUpdate::lookupPersonWhere(const QString &condition, const QVariant &value, QSqlDatabase db, int number)
{
    OpenGuard guard(db);
    if (!guard.ok) {
        lookupError = db.lastError().text();
        return QString();
    }
    QSqlQuery query(db);
    const bool queryOk = execBound(query, QStringLiteral(
        "SELECT id, percorso_foto, Codice_rfid, Nome, Cognome, Data_nascita, Corso, PrimaryId,"
        " messaggio, Attivo, Orario, Orario2, Orario3, Orario4, SuperUtente"
        " FROM Persone WHERE %1 LIMIT 1").arg(condition),
        {value});
    if (!queryOk) {
        lookupError = query.lastError().text();
        qCWarning(lcStore) << "member lookup failed:" << lookupError;
        return photoFor(number);
    }
    if (!query.next()) {
        if (query.lastError().isValid())
            lookupError = query.lastError().text();
        return photoFor(number);
    }

    found = true;
    Subscription &m = currentMember;
    m.percorso_foto = query.value(1).toString();
    m.Codice_rfid = query.value(2).toLongLong();
    m.Nome = query.value(3).toString();
    m.Cognome = query.value(4).toString();
    m.Data_nascita = dateFrom(query.value(5));
    m.Corso = query.value(6).toString();
    m.PrimaryID = query.value(7).toInt();
    m.messaggio = query.value(8).toInt();
    m.Attivo = uchar(query.value(9).toInt() != 0);
    m.Orario = uchar(query.value(10).toInt() != 0);
    m.Orario2 = uchar(query.value(11).toInt() != 0);
    m.Orario3 = uchar(query.value(12).toInt() != 0);
    m.Orario4 = uchar(query.value(13).toInt() != 0);
    m.SuperUtente = uchar(query.value(14).toInt() != 0);
    activityByte();
    return m.percorso_foto;
}

QString DbUpdate::nameLookupSql()
{
    // Every change of the history's current row asks it: SQLite uses an
    // index on expressions only for the very same expressions, those of
    // Persone_Nome_Cognome_id, which then orders the matches by number.
    return QStringLiteral("SELECT Codice_rfid, percorso_foto, id, Nome, Cognome FROM Persone"
                          " WHERE IFNULL(Nome, '') = ? AND IFNULL(Cognome, '') = ? ORDER BY id LIMIT 1");
}

QString DbUpdate::lookupPersonByName(const QString &nome, const QString &cognome, QSqlDatabase db)
{
    resetCurrentMember();
    return lookupPersonSummary(db, nameLookupSql(), {textValue(nome), textValue(cognome)});
}

QString DbUpdate::lookupPersonByBadge(const QString &code, QSqlDatabase db)
{
    resetCurrentMember();
    currentMember.id = -1;
    bool isNumber = false;
    const qint64 badge = code.trimmed().toLongLong(&isNumber);
    if (!isNumber)
        return photoFor(-1);
    return lookupPersonSummary(db, QStringLiteral(
        "SELECT Codice_rfid, percorso_foto, id, Nome, Cognome FROM Persone"
        " WHERE Codice_rfid = ? ORDER BY Codice_rfid LIMIT 1"),
        {badge});
}

// The first row of a query selecting "Codice_rfid, percorso_foto, id, Nome,
// Cognome" becomes the current member. Returns its photo, the photo of an
// unknown person when there is no row, or an empty text when the database
// cannot be opened.
QString DbUpdate::lookupPersonSummary(QSqlDatabase db, const QString &sql,
                                      std::initializer_list<QVariant> values)
{
    OpenGuard guard(db);
    if (!guard.ok)
        return QString();
    QSqlQuery query(db);
    if (execBound(query, sql, values) && query.next()) {
        found = true;
        currentMember.Codice_rfid = query.value(0).toLongLong();
        currentMember.percorso_foto = query.value(1).toString();
        currentMember.id = query.value(2).toInt();
        currentMember.Nome = query.value(3).toString();
        currentMember.Cognome = query.value(4).toString();
        return currentMember.percorso_foto;
    }
    currentMember.id = -1;
    return photoFor(-1);
}

int DbUpdate::remainingTokens(const QString &code)
{
    lookupPersonByCode(code, peopleDb);
    if (found)
        loadSubscription(currentMember.PrimaryID, currentMember);
    return currentMember.Tipo == Subscription::ByEntries ? currentMember.Tokens : 1;
}

// ---------------------------------------------------------- update helpers

bool DbUpdate::setActivityById(const QString &id, int active, int message)
{
    bool isNumber = false;
    const int number = id.trimmed().toInt(&isNumber);
    if (!isNumber) {
        qCWarning(lcStore) << "activity not set, member number is not a number:" << id;
        return false;
    }
    return changePeople(QStringLiteral("UPDATE Persone SET Attivo = ?, messaggio = ? WHERE id = ?"),
        {active, message, number});
}

bool DbUpdate::setActivityByPrimaryId(int primaryId, int active, int message)
{
    return changePeople(QStringLiteral("UPDATE Persone SET Attivo = ?, messaggio = ? WHERE PrimaryId = ?"),
        {active, message, primaryId});
}

bool DbUpdate::setSynchronised(int id, int value)
{
    return changePeople(QStringLiteral("UPDATE Persone SET Sincronizzato = ? WHERE id = ?"),
        {value, id});
}

void DbUpdate::saveProgressivo()
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    s.setValue("Monitor/progressivo", progressivo);
    s.sync();
    progressivoWaiting = false;
    progressivoWritten.start();
}

// "Monitor/progressivo" only mirrors the highest sequence number in Eventi,
// which is what the program itself reads. Writing the settings file through
// for every passage cost about as much as storing the passage, so during a
// run of passages it is written at most once a minute; flushProgressivo
// writes a value still waiting when the program ends.
void DbUpdate::noteProgressivo()
{
    if (!progressivoWritten.isValid() || progressivoWritten.elapsed() >= ProgressivoWriteIntervalMs)
        saveProgressivo();
    else
        progressivoWaiting = true;
}

void DbUpdate::flushProgressivo()
{
    if (progressivoWaiting)
        saveProgressivo();
}

int DbUpdate::lastProgressivo()
{
    OpenGuard guard(eventsDb);
    if (!guard.ok)
        return -1;
    QSqlQuery query(eventsDb);
    if (query.exec(QStringLiteral("SELECT progressivo FROM Eventi ORDER BY progressivo DESC LIMIT 1"))
        && query.next())
        return query.value(0).toInt();
    return -1;
}

// --------------------------------------------------------- event recording

DbUpdate::DevicePassage DbUpdate::readDevicePassage(const QString &record)
{
    auto field = [&record](int position, int length) { return record.mid(position, length).toInt(); };
    const QDate date(field(6, 4), field(3, 2), field(0, 2));
    const QTime time(field(11, 2), field(14, 2), field(17, 2));
    DevicePassage p;
    // The device's own wall-clock time, never read as the computer's local
    // time: a time the computer's clock skips or gives twice is a time of
    // the device like any other.
    p.when = WallClock::of(date, time);

    const QChar etb(0x17);
    const int first = record.indexOf(etb);
    if (first >= 0) {
        const int second = record.indexOf(etb, first + 1);
        if (second >= 0) {
            p.code = record.mid(first + 1, second - first - 1);
            p.outcome = record.mid(second + 1);
        } else {
            p.code = record.mid(first + 1);
        }
    }
    return p;
}

QString DbUpdate::passageTimeText(const QDateTime &when)
{
    return WallClock::text(when);
}

int DbUpdate::parseDeviceEvent(const QString &record, bool *stored)
{
    QString failure;
    const bool ok = road->takeDevicePassage(record, &failure);
    if (ok) {
        clearStoreFailure();
    } else {
        // The device keeps the passage and sends it again; nobody has to
        // click for the download to go on.
        reportStoreFailure(failure);
    }
    if (stored)
        *stored = ok;
    return progressivo;
}

bool DbUpdate::deviceEventStored(const QString &record)
{
    return road->deviceEventStored(record);
}

void DbUpdate::deviceEmptied()
{
    QString failure;
    if (!road->deviceEmptied(&failure))
        reportStoreFailure(failure);
}

int DbUpdate::heldBackCount()
{
    return road->heldBackCount();
}

bool DbUpdate::heldBackNow(QStringList *texts, QString *place)
{
    return road->heldNow(texts, place);
}

bool DbUpdate::takeDeviceClockRequest()
{
    return road->takeDeviceClockRequest();
}

void DbUpdate::deviceClockRead(const QDateTime &deviceNow)
{
    // the device's own wall-clock time, as its passages are read
    QString failure;
    if (!road->deviceClockRead(WallClock::of(deviceNow.date(), deviceNow.time()), &failure))
        reportStoreFailure(failure);
}

void DbUpdate::deviceClockSet(const QDateTime &setTo)
{
    road->deviceClockSet(WallClock::of(setTo.date(), setTo.time()));
}

bool DbUpdate::createEventsDatabase(QString *failure)
{
    return StoreSql::onFile(eventsDb.databaseName(), QStringLiteral("kelo-new-events"), [&](QSqlDatabase &db) {
        bool ok = db.transaction()
                  && run(db, QStringLiteral("CREATE TABLE Eventi (id INTEGER, Data_ora TEXT, rfid INTEGER, esito TEXT,"
                                            " Nome TEXT, Cognome TEXT, progressivo INTEGER)"), failure)
                  && run(db, QStringLiteral("PRAGMA user_version = 0"), failure);
        if (ok && !db.commit()) {
            *failure = db.lastError().text();
            ok = false;
        }
        if (!ok)
            db.rollback();
        return ok;
    }, failure);
}

bool DbUpdate::addManualEvent(const QString &outcome, const QString &code, const QDateTime &when)
{
    esito = outcome;
    QString failure;
    if (insertEvent(code, when, &failure)) {
        clearStoreFailure();
        return true;
    }
    // The operator registered the entry and waits for the answer.
    ErrorReport::plain(failure);
    return false;
}

bool DbUpdate::insertEvent(const QString &code, const QDateTime &when, QString *failureText)
{
    return road->store(code, when, failureText, false, nullptr);
}

bool DbUpdate::applyTokens(const QString &code, const QDateTime &when, QString *failureText)
{
    Q_UNUSED(code);
    QString ignored;
    QString &failure = failureText ? *failureText : ignored;
    charged = false;
    // For the member of the last lookup (insertEvent has just made it).
    if (!found)
        return true;
    QString readFailure;
    StoreKillPoint::reached("subscription");
    loadSubscription(currentMember.PrimaryID, currentMember, &readFailure);
    if (!readFailure.isEmpty()) {
        failure = readFailure;
        return false;
    }
    if (currentMember.Tipo != Subscription::ByEntries)
        return true;
    if (esito != QLatin1String(EntryOutcome) && esito != QLatin1String(ManualEntryOutcome))
        return true;
    StoreKillPoint::reached("re-entry check");
    const bool absent = recentEntryAbsentIn(peopleDb, PassageRoad::attachedEvents(),
                                            currentMember.PrimaryID, when, &readFailure);
    if (!readFailure.isEmpty()) {
        failure = readFailure;
        return false;
    }
    if (!absent)
        return true;

    Subscription &m = currentMember;
    m.Tokens -= 1;
    StoreKillPoint::reached("charge");
    if (!execStoreWrite(peopleDb, QStringLiteral("UPDATE Abbonamenti SET Data_scadenza = ?, Corso = ?, Tipo = ?,"
                                         " Tokens = ?, Note = ? WHERE PrimaryId = ?"),
                {dateText(m.Data_scadenza), textValue(m.Corso), m.Tipo, m.Tokens, textValue(m.Note), m.PrimaryID},
                &failure)) {
        m.Tokens += 1; // not charged
        return false;
    }
    const QString number = QString::number(m.id);
    // The member is marked as not synchronised with the same commit: until
    // the device acknowledges the new record, a kill cannot leave a member
    // whose record the device never got marked as in order.
    const QString setActivity = QStringLiteral("UPDATE Persone SET Attivo = ?, messaggio = ?, Sincronizzato = 0"
                                               " WHERE PrimaryId = ?");
    if (m.Tokens == 2) {
        m.messaggio = 3;
        StoreKillPoint::reached("expiry message");
        if (!execStoreWrite(peopleDb, setActivity, {int(m.Attivo), 3, m.PrimaryID}, &failure))
            return false;
        activityByte();
        activityToSend.append({number, m.activity, 3});
    }
    if (m.Tokens <= 0) {
        m.Attivo = 0;
        StoreKillPoint::reached("deactivation");
        if (!execStoreWrite(peopleDb, setActivity, {0, m.messaggio, m.PrimaryID}, &failure))
            return false;
        activityByte();
        activityToSend.append({number, m.activity, uchar(m.messaggio)});
    }
    charged = true;
    return true;
}

bool DbUpdate::recentEntryAbsent(int primaryId, const QDateTime &when, QString *failure)
{
    OpenGuard guard(eventsDb);
    if (!guard.ok) {
        if (failure)
            *failure = eventsDb.lastError().text();
        return true;
    }
    return recentEntryAbsentIn(eventsDb, QStringLiteral("Eventi"), primaryId, when, failure);
}

// An entry is a re-entry, and not charged, when the member has any passage
// (whatever its outcome, by hand or from the device) from the start of the
// minute "Monitor/MinTimeIn" minutes before it up to its own time. Passages
// dated after it do not count: one stamped earlier than the member's last
// passages (the device's clock went back, or was a year ahead before) is
// charged, or the member would pass free until the clock reached the old
// time again. The member's passages inside the window are read through the
// index on (PrimaryID, Data_ora): the cost does not grow with the table.
bool DbUpdate::recentEntryAbsentIn(QSqlDatabase db, const QString &table, int primaryId, const QDateTime &when,
                                   QString *failure)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    const int minutes = s.value("Monitor/MinTimeIn", "0").toInt();
    // The window is counted on the passage's own wall clock, as the stored
    // texts are: minutes back from 03:10 end at 02:10 on the day the
    // computer's clock skips that hour, and at 01:40 from the second 02:40
    // of the hour that comes twice.
    const QDateTime wall = WallClock::of(when);
    if (minutes <= 0 || !wall.isValid())
        return true;
    const QString from = wall.addSecs(-60LL * minutes).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    QSqlQuery query(db);
    if (!execBound(query, reentrySql(table), {primaryId, from, passageTimeText(wall)})) {
        qCWarning(lcStore) << "re-entry check failed:" << query.lastError().text();
        if (failure)
            *failure = query.lastError().text();
        return true;
    }
    return !query.next();
}

QString DbUpdate::reentrySql(const QString &table)
{
    return QStringLiteral("SELECT 1 FROM %1 WHERE PrimaryID = ? AND Data_ora >= ? AND Data_ora <= ? LIMIT 1")
        .arg(table);
}

QString DbUpdate::storedCopySql(const QString &table)
{
    return QStringLiteral("SELECT 1 FROM %1 WHERE Data_ora = ? AND id = ? AND esito = ? LIMIT 1").arg(table);
}

void DbUpdate::reportStoreFailure(const QString &text, const QString &what)
{
    storeErrorText = text;
    const bool first = failing.isEmpty();
    failing.insert(what, text);
    if (first)
        emit storeFailed(text);
}

void DbUpdate::clearStoreFailure(const QString &what)
{
    if (failing.remove(what) == 0 || !failing.isEmpty())
        return;
    storeErrorText.clear();
    emit storeRecovered();
}

DbUpdate::DeviceRoad::DeviceRoad()
{
    ++deviceRoadDepth;
}

DbUpdate::DeviceRoad::~DeviceRoad()
{
    --deviceRoadDepth;
}


// ----------------------------------------------------------- subscriptions

bool DbUpdate::loadSubscription(int primaryId, Subscription &out, QString *failure)
{
    OpenGuard guard(peopleDb);
    if (!guard.ok) {
        if (failure)
            *failure = peopleDb.lastError().text();
        return false;
    }
    QSqlQuery query(peopleDb);
    const bool queryOk = execBound(
        query, QStringLiteral("SELECT PrimaryID, Data_scadenza, Corso, Tipo, Tokens, Note"
                              " FROM Abbonamenti WHERE PrimaryID = ? ORDER BY rowid"),
        {primaryId});
    bool any = false;
    if (queryOk) {
        while (query.next()) {
            any = true;
            out.PrimaryID = query.value(0).toInt();
            out.Data_scadenza = dateFrom(query.value(1));
            out.Corso = query.value(2).toString();
            out.Tipo = query.value(3).toInt();
            out.Tokens = query.value(4).toInt();
            out.Note = query.value(5).toString();
        }
    } else {
        qCWarning(lcStore) << "subscription not read:" << query.lastError().text();
        if (failure)
            *failure = query.lastError().text();
        return false;
    }
    if (!any) {
        // a member without a subscription row has none: nothing is carried
        // over from the member looked at before
        out.Data_scadenza = QDate();
        out.Tipo = Subscription::ByExpiry;
        out.Tokens = 0;
        out.Note.clear();
    }
    return any;
}

bool DbUpdate::updateSubscription(const Subscription &s)
{
    return changePeople(QStringLiteral("UPDATE Abbonamenti SET Data_scadenza = ?, Corso = ?, Tipo = ?,"
                                       " Tokens = ?, Note = ? WHERE PrimaryId = ?"),
        {dateText(s.Data_scadenza), textValue(s.Corso), s.Tipo, s.Tokens, textValue(s.Note), s.PrimaryID});
}

bool DbUpdate::insertSubscription(int primaryId, const Subscription &s)
{
    return changePeople(QStringLiteral("INSERT INTO Abbonamenti (PrimaryID, Data_scadenza, Corso, Tipo,"
                                       " Tokens, Corso2, Corso3, Note) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {primaryId, dateText(s.Data_scadenza), textValue(s.Corso), s.Tipo, s.Tokens,
         QStringLiteral(""), QStringLiteral(""), textValue(s.Note)});
}

// ----------------------------------------------------------------- upgrades

bool DbUpdate::upgradeEventsSchema(QString *failureText)
{
    if (!upgradeEvents(eventsDb, failureText))
        return false;
    ++eventsUpgrades;
    return true;
}

bool DbUpdate::upgradeEventsAtStart(QString *failureText)
{
    if (!upgradeEvents(eventsDb, failureText, true))
        return false;
    ++eventsUpgrades;
    return true;
}

const QStringList &DbUpdate::searchIndexStatements()
{
    // the history's searches of a member and of a badge select a few rows
    // of millions: each finds them through its index, in stored order (an
    // index lists the rows of one key by row identity)
    static const QStringList statements{
        QStringLiteral("CREATE INDEX IF NOT EXISTS Eventi_Nome_Cognome_Data_nascita"
                       " ON Eventi (Nome, Cognome, Data_nascita)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS Eventi_rfid ON Eventi (rfid)"),
    };
    return statements;
}

bool DbUpdate::upgradeEventsCopy(const QString &path, QString *failure)
{
    // a name of its own: a restore and a start's index build may each
    // bring a copy up on a thread of their own at once
    static QAtomicInt copies;
    const QString connection = QStringLiteral("kelo-events-copy-%1").arg(copies.fetchAndAddRelaxed(1));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        ok = upgradeEvents(db, failure);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

// The body of the two above, on the file of `db` (the live events
// database or a copy), which it opens and closes again.
bool DbUpdate::upgradeEvents(QSqlDatabase db, QString *failureText, bool searchIndexesLater)
{
    if (!upgradeMayOpen(db)) {
        if (failureText)
            *failureText = QStringLiteral("File %1 non trovato").arg(db.databaseName());
        return false;
    }
    if (!db.open()) {
        qCWarning(lcStore) << "events database not upgraded, cannot open it:" << db.lastError().text();
        if (failureText)
            *failureText = db.lastError().text();
        return false;
    }
    QString journalFailure;
    if (!rollbackJournal(db, QStringLiteral("main"), &journalFailure)) {
        db.close();
        if (failureText)
            *failureText = journalFailure;
        return false;
    }
    int version = 0;
    QString readFailure;
    if (!userVersion(db, &version, &readFailure)) {
        db.close();
        if (failureText)
            *failureText = readFailure;
        return false;
    }
    bool ok = true;
    if (version != SchemaVersion) {
        QString failure;
        db.transaction();
        // A column that is there already (a half-upgraded file) is skipped.
        const QString table = QStringLiteral("Eventi");
        if (version == 0)
            ok = addColumn(db, table, "Data_nascita", "DATETIME", &failure);
        if (ok && version >= 0 && version <= 2)
            ok = addColumn(db, table, "Corso", "TEXT", &failure);
        if (ok && version >= 0 && version <= 3)
            ok = addColumn(db, table, "Tokens", "TEXT", &failure)
                 && addColumn(db, table, "PrimaryID", "INTEGER", &failure);
        if (!finishUpgrade(db, ok, &failure)) {
            // the file stays as it was and the next try starts over
            db.close();
            if (failureText)
                *failureText = failure;
            else
                ErrorReport::plain(failure);
            return false;
        }
    }
    createIndexes(db, {
        QStringLiteral("CREATE INDEX IF NOT EXISTS Eventi_progressivo ON Eventi (progressivo)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS Eventi_PrimaryID_Data_ora"
                       " ON Eventi (PrimaryID, Data_ora)"),
        // finds a passage stored before, however far back and after a
        // restart (its device date-time, member number and outcome); the
        // history's searches by time use it too
        QStringLiteral("CREATE INDEX IF NOT EXISTS Eventi_Data_ora_id_esito ON Eventi (Data_ora, id, esito)"),
        // an index by time alone: the one above serves every search by time
        QStringLiteral("DROP INDEX IF EXISTS Eventi_Data_ora"),
    });
    // On a long history of the previous layout they cost what CREATE INDEX
    // costs, seconds at millions of passages: at start they are built
    // beside the file in use (SearchIndexBuild) while the program runs.
    if (!searchIndexesLater || !searchIndexesMissing(db) || passagesAbout(db) < SearchIndexesAtOnceBelow)
        createIndexes(db, searchIndexStatements());
    // A build that ended with the program leaves its log of changes on the
    // file: the next one starts afresh, and a file that has the indexes
    // needs it no more.
    if (!searchIndexesLater || !searchIndexesMissing(db))
        SearchIndexBuild::dropChangeLog(db);
    // The passages held back as the start of a replay: the device's text as
    // given, in their order, and the stored rows the replay may have
    // reached ("repliche", the list; "replica", the newest of them, all a
    // file of an earlier version holds).
    // Whatever the layout version (a file made again, one restored from a
    // backup of before), the store needs it.
    QString heldFailure;
    if (!run(db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (ordine INTEGER PRIMARY KEY,"
                                      " testo TEXT NOT NULL, replica INTEGER, repliche TEXT)").arg(HeldTable),
             &heldFailure)
        || !addColumn(db, QString::fromLatin1(HeldTable), QStringLiteral("repliche"), QStringLiteral("TEXT"),
                      &heldFailure)) {
        db.close();
        if (failureText)
            *failureText = heldFailure;
        return false;
    }
    db.close();
    return true;
}

bool DbUpdate::upgradePeopleSchema(QString *failureText)
{
    if (!upgradeMayOpen(peopleDb)) {
        if (failureText)
            *failureText = QStringLiteral("File %1 non trovato").arg(peopleDb.databaseName());
        return false;
    }
    OpenGuard guard(peopleDb);
    if (!guard.ok) {
        if (failureText)
            *failureText = peopleDb.lastError().text();
        return false;
    }
    QString journalFailure;
    if (!rollbackJournal(peopleDb, QStringLiteral("main"), &journalFailure)) {
        if (failureText)
            *failureText = journalFailure;
        return false;
    }
    int version = 0;
    QString readFailure;
    if (!userVersion(peopleDb, &version, &readFailure)) {
        if (failureText)
            *failureText = readFailure;
        return false;
    }
    if (version != SchemaVersion) {
        // The whole upgrade is one transaction: a failure leaves the file as
        // it was, with its old version, and the next start tries again.
        QString failure;
        bool ok = peopleDb.transaction();
        if (!ok)
            failure = peopleDb.lastError().text();
        const QString persone = QStringLiteral("Persone");
        if (ok && version >= 0 && version <= 1)
            ok = addColumn(peopleDb, persone, "Sincronizzato", "INTEGER", &failure);
        if (ok && version >= 0 && version <= 2)
            ok = addColumn(peopleDb, persone, "Corso", "TEXT", &failure);
        if (ok && version >= 0 && version <= 3) {
            // Rebuild with PrimaryID: every member keeps its id as PrimaryID,
            // and gets one subscription with its expiry date and course.
            QString ignored;
            run(peopleDb, QStringLiteral("CREATE TABLE 'Persone2' (id INTEGER NOT NULL,"
                                         " PrimaryID INTEGER PRIMARY KEY AUTOINCREMENT)"), &ignored);
            const QStringList rebuild = {
                QStringLiteral("INSERT INTO Persone2 SELECT id, id FROM Persone"),
                QStringLiteral("CREATE TABLE 'Persone3' (Nome TEXT, Cognome TEXT NOT NULL, Indirizzo TEXT,"
                               "Data_iscrizione DATETIME NOT NULL, Data_scadenza DATETIME, Telefono TEXT,"
                               "Codice_rfid INTEGER, percorso_foto  TEXT, id  INTEGER, Orario  INTEGER,"
                               " Orario2  INTEGER,Orario3 INTEGER, Orario4 INTEGER, Attivo INTEGER,"
                               " Data_nascita DATETIME,messaggio  INTEGER, SuperUtente  INTEGER,"
                               " Duplicato  INTEGER, Email  TEXT,Sincronizzato INTEGER, Corso TEXT,"
                               " PrimaryID INTEGER PRIMARY KEY AUTOINCREMENT)"),
                QStringLiteral("INSERT INTO Persone3(Nome, Cognome, Indirizzo, Data_iscrizione, Data_scadenza,"
                               " Telefono,Codice_rfid,percorso_foto ,id,Orario,Orario2,Orario3,Orario4,Attivo,"
                               "Data_nascita,messaggio,SuperUtente,Duplicato,Email,Sincronizzato,Corso,"
                               " PrimaryId )SELECT * FROM Persone LEFT OUTER JOIN Persone2 USING(id)"),
                QStringLiteral("DROP TABLE Persone2"),
                QStringLiteral("DROP TABLE Persone"),
                QStringLiteral("ALTER TABLE Persone3 RENAME TO Persone"),
                QStringLiteral("CREATE TABLE 'Abbonamenti' (PrimaryID INTEGER NOT NULL,"
                               " Data_scadenza DATETIME, Corso TEXT)"),
                QStringLiteral("INSERT INTO Abbonamenti SELECT PrimaryID, Data_scadenza, Corso FROM Persone"),
                QStringLiteral("ALTER TABLE Abbonamenti ADD COLUMN Tipo INTEGER"),
                QStringLiteral("ALTER TABLE Abbonamenti ADD COLUMN Tokens INTEGER"),
                QStringLiteral("ALTER TABLE Abbonamenti ADD COLUMN Corso2 TEXT"),
                QStringLiteral("ALTER TABLE Abbonamenti ADD COLUMN Corso3 TEXT"),
            };
            for (const QString &sql : rebuild) {
                if (!(ok = run(peopleDb, sql, &failure)))
                    break;
            }
        }
        if (ok && version >= 0 && version <= 4)
            ok = addColumn(peopleDb, QStringLiteral("Abbonamenti"), "Note", "TEXT", &failure);
        if (ok && version >= 0 && version <= 5)
            ok = addColumn(peopleDb, persone, "Data_scadenza2", "DATETIME", &failure)
                 && addColumn(peopleDb, persone, "Data_scadenza3", "DATETIME", &failure);
        if (!finishUpgrade(peopleDb, ok, &failure)) {
            if (failureText)
                *failureText = failure;
            else
                ErrorReport::plain(failure);
            return false;
        }
    }
    createIndexes(peopleDb, {
        QStringLiteral("CREATE INDEX IF NOT EXISTS Persone_id ON Persone (id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS Abbonamenti_PrimaryID ON Abbonamenti (PrimaryID)"),
        // the owner of a badge is asked at every save
        QStringLiteral("CREATE INDEX IF NOT EXISTS Persone_Codice_rfid ON Persone (Codice_rfid)"),
        // the photo of the history's current row is looked up by the names
        // (a NULL name as empty), the first member in number order: the
        // same expressions as the lookup's (nameLookupSql)
        QStringLiteral("CREATE INDEX IF NOT EXISTS Persone_Nome_Cognome_id"
                       " ON Persone (IFNULL(Nome, ''), IFNULL(Cognome, ''), id)"),
    });
    return true;
}
