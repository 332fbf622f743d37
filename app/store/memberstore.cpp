/*
 * Reads and changes the members register through the shared peopleDb connection: person rows in
 * Persone, subscription rows in Abbonamenti joined by PrimaryID, and the keys table on the default
 * connection. A row with Duplicato = 1 sits in the bin, and one with SuperUtente = 1 is an
 * administrator. The statements that write Persone set Sincronizzato = 0, so the change is noted
 * as not yet on the device. saveMember writes the person and subscription rows in one transaction,
 * first merging in values that changed in the store since the form was loaded. Member helpers
 * leave the connection open; administrator helpers close it after each change.
 */
#include "store/memberstore.h"

#include "store/openguard.h"

#include "base/likepattern.h"
#include "base/logcategories.h"
#include "store/globaldbupdate.h"
#include "store/globalpeopledb.h"
#include "store/memberrules.h"
#include "store/storesql.h"

#include <QDebug>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

// searchFilter starts every member search from this filter, which leaves out administrators and
// the bin. Under SQL rules, a row whose flag is NULL fails <> 1 and is also left out.
const char *const MemberStore::MemberFilter = "Superutente <> 1 AND Duplicato <> 1";
const char *const MemberStore::BinFilter = "Duplicato = 1";
const char *const MemberStore::BadgeFilter = "Codice_rfid = ?";

namespace {

const char *const DateFormat = "yyyy-MM-dd";
// The expiry columns are written as text in this layout with a fixed time. searchFilter compares
// them as text against bounds built in the same layout.
const char *const ExpiryFormat = "yyyy-MM-dd 00:01";

// A text that is never NULL in the database.
QString text(const QString &s)
{
    // A null QString would bind as SQL NULL; the empty literal binds an empty text instead.
    return s.isNull() ? QStringLiteral("") : s;
}

// Runs a prepared statement with its values; the failure's text goes to
// *failure and the trace.
bool run(QSqlQuery &query, const QVariantList &values, QString *failure)
{
    // Values bind positionally, so the list must follow the order of the ? placeholders.
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (query.exec())
        return true;
    *failure = query.lastError().text();
    qCWarning(lcStore) << "statement failed:" << query.lastQuery() << *failure;
    return false;
}

// One change on the open people database. (Opening an open SQLite handle
// opens it anew, which would end a transaction: the callers open it once.)
StoreResult exec(const QString &sql, const QVariantList &values, int *rowsAffected = nullptr)
{
    // The query runs on whatever state peopleDb is in; the caller opens it first.
    QSqlQuery query(peopleDb);
    query.prepare(sql);
    QString failure;
    if (!run(query, values, &failure))
        return StoreResult::failure(failure);
    if (rowsAffected)
        *rowsAffected = query.numRowsAffected();
    return StoreResult::success();
}

// One change on the people database, which stays open as the member window
// keeps it.
StoreResult change(const QString &sql, const QVariantList &values)
{
    peopleDb.open();
    return exec(sql, values);
}

// One change with the database closed afterwards, as the administrators
// window keeps it.
StoreResult changeAndClose(const QString &sql, const QVariantList &values, int *rowsAffected = nullptr)
{
    peopleDb.open();
    const StoreResult result = exec(sql, values, rowsAffected);
    peopleDb.close();
    return result;
}

// The operator's value where it differs from the loaded one, else the
// stored one; notes `field` when both changed.
template <typename T>
T merged(const T &form, const T &loaded, const T &stored, int field, int *overridden)
{
    // Example with loaded tokens 5: form 5 and stored 3 give 3, keeping the other writer's change.
    // Form 8 and stored 3 give 8 and set the Entries bit. Form 8 and stored 5 give 8 with no bit.
    if (form == loaded)
        return stored;
    if (stored != loaded)
        *overridden |= field;
    return form;
}

// Inside the save's transaction: the values of `loaded` that the operator
// left alone become the stored ones. False (with *failure) when the row
// cannot be read; a row that is gone leaves the form's values.
bool mergeStored(const MemberLoaded &loaded, MemberForm *form, Subscription *sub, int *overridden,
                 QString *failure)
{
    QSqlQuery query(peopleDb);
    query.prepare(QStringLiteral("SELECT p.Attivo, p.messaggio, a.Tokens, a.Data_scadenza FROM Persone p"
                                 " LEFT JOIN Abbonamenti a ON a.PrimaryID = p.PrimaryID WHERE p.PrimaryID = ?"));
    if (!run(query, {loaded.primaryId}, failure))
        return false;
    // A row that is gone is not an error: the form's values stay, and the UPDATE that follows
    // matches no person row.
    if (!query.next())
        return true;
    // When retiredActive is 0 or more, it is taken as the stored activity in place of the Attivo
    // column.
    const bool storedActive = loaded.retiredActive >= 0 ? loaded.retiredActive != 0 : query.value(0).toInt() != 0;
    const int storedMessage = query.value(1).toInt();
    // The LEFT JOIN yields NULL when there is no subscription row. The loaded values are then
    // used, so the merge sees those fields as unchanged.
    const int storedTokens = query.value(2).isNull() ? loaded.tokens : query.value(2).toInt();
    // Only the date part is kept. A value that does not parse falls back to the loaded expiry for
    // the same reason.
    QDate storedExpiry = QDate::fromString(query.value(3).toString().left(10), QString::fromLatin1(DateFormat));
    if (!storedExpiry.isValid())
        storedExpiry = loaded.expiry;

    // Taken before merging, because merged overwrites form->active.
    const bool activeTouched = form->active != loaded.active;
    form->active = merged(form->active, loaded.active, storedActive, MemberSaved::Activity, overridden);
    form->message = merged(form->message, loaded.message, storedMessage, MemberSaved::Message, overridden);
    sub->Tokens = merged(sub->Tokens, loaded.tokens, storedTokens, MemberSaved::Entries, overridden);
    sub->Data_scadenza = merged(sub->Data_scadenza, loaded.expiry, storedExpiry, MemberSaved::Expiry, overridden);
    // The person's expiry follows the merged subscription expiry, so both tables get the same day.
    form->scadenza = sub->Data_scadenza;
    if (sub->Tipo == Subscription::ByEntries) {
        // no entry left: the member the operator did not turn on stays off
        if (!activeTouched && sub->Tokens <= 0)
            form->active = false;
        // a top-up above the few entries takes the expiry message back
        if (sub->Tokens > MemberRules::FewEntries && form->message == MemberRules::ExpiryMessage)
            form->message = 0;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- members

QString MemberStore::searchFilter(Search search, const QString &text, const QDate &today, QVariantList *values)
{
    // Each case appends its values in the order of its placeholders. The caller binds them after
    // the values of any text placed before the filter.
    const char *fragment = "";
    switch (search) {
    case BySurname:
        fragment = " AND Cognome LIKE ? ESCAPE '\\'";
        *values << LikePattern::contains(text);
        break;
    case ByName:
        fragment = " AND Nome LIKE ? ESCAPE '\\'";
        *values << LikePattern::contains(text);
        break;
    case ByCourse:
        fragment = " AND Corso LIKE ? ESCAPE '\\'";
        *values << LikePattern::contains(text);
        break;
    case ExpiringInAMonth:
        fragment = " AND Data_scadenza < ?";
        *values << today.addDays(30).toString(QString::fromLatin1(ExpiryFormat));
        break;
    case ExpiringIn15Days:
        fragment = " AND Data_scadenza < ?";
        *values << today.addDays(15).toString(QString::fromLatin1(ExpiryFormat));
        break;
    case Inactive:
        fragment = " AND Attivo = 0";
        break;
    case NotSynchronised:
        fragment = " AND Sincronizzato = 0";
        break;
    case Dailies:
        fragment = " AND Nome = 'Utente' AND Cognome = 'Giornaliero'";
        break;
    // SearchCount adds nothing, giving the plain member filter.
    case SearchCount:
        break;
    }
    return QLatin1String(MemberFilter) + QLatin1String(fragment);
}

StoreResult MemberStore::saveMember(const MemberForm &formIn, const Subscription &subIn, bool isNew, int *primaryId,
                                    const MemberLoaded *loaded, MemberSaved *saved)
{
    // A failure is reported after the rollback, so that nothing else can
    // write into the open transaction while its message is up.
    peopleDb.open();
    // The transaction covers the merge's read as well as the writes, so a failure anywhere rolls
    // all of it back.
    if (!peopleDb.transaction())
        return StoreResult::failure(peopleDb.lastError().text());
    QString failure;
    MemberForm form = formIn;
    Subscription sub = subIn;
    int overridden = 0;
    // The merge runs only for a member loaded from the store (primaryId 0 or more). A new member
    // keeps the form's values as they are.
    if (loaded && loaded->primaryId >= 0 && !mergeStored(*loaded, &form, &sub, &overridden, &failure)) {
        peopleDb.rollback();
        return StoreResult::failure(failure);
    }

    // The dates are formatted after the merge, so they hold the merged values, including the
    // expiry copied into form.scadenza.
    const QString indate = form.iscrizione.toString(QString::fromLatin1(DateFormat));
    const QString expiry = form.scadenza.toString(QString::fromLatin1(ExpiryFormat));
    const QString certificate = form.scadenza2.toString(QString::fromLatin1(ExpiryFormat));
    const QString card = form.scadenza3.toString(QString::fromLatin1(ExpiryFormat));
    const QString birth = form.nascita.toString(QString::fromLatin1(DateFormat));
    const QString subscriptionDate = sub.Data_scadenza.toString(QString::fromLatin1(DateFormat));

    // For an update the subscription is found by sub.PrimaryID; for an insert this is replaced by
    // the new person row's id.
    int primary = sub.PrimaryID;
    bool ok = false;
    {
        QSqlQuery query(peopleDb);
        QSqlQuery subQuery(peopleDb);
        if (isNew) {
            query.prepare(QStringLiteral(
                "insert into Persone (Nome, Cognome, Indirizzo, Data_iscrizione, Data_scadenza, Telefono,"
                " Codice_rfid, percorso_foto, id, Orario, Orario2,Orario3, Orario4, Attivo, Data_nascita,"
                " messaggio, SuperUtente, Duplicato, Email, Sincronizzato, Corso, Data_scadenza2, Data_scadenza3)"
                " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            // A new person is stored as a plain member, not in the bin and not synchronised.
            ok = run(query, {text(form.nome), text(form.cognome), text(form.indirizzo), indate, expiry,
                             text(form.telefono), form.badgeText, text(form.percorsoFoto), form.id, form.bands[0],
                             form.bands[1], form.bands[2], form.bands[3], form.active ? 1 : 0, birth, form.message,
                             0, 0, text(form.email), 0, text(form.corso), certificate, card},
                     &failure);
            if (ok) {
                // The new person's row id links the Abbonamenti row inserted next.
                primary = query.lastInsertId().toInt();
                subQuery.prepare(QStringLiteral("INSERT INTO Abbonamenti (PrimaryID, Data_scadenza, Corso, Tipo,"
                                                " Tokens, Corso2, Corso3, Note) VALUES (?, ?, ?, ?, ?, '', '', ?)"));
                ok = run(subQuery, {primary, subscriptionDate, text(sub.Corso), sub.Tipo, sub.Tokens, text(sub.Note)},
                         &failure);
            }
        } else {
            query.prepare(QStringLiteral(
                "UPDATE Persone SET Nome = ?, Cognome = ?, Indirizzo = ?, Data_iscrizione = ?, Data_scadenza = ?,"
                " Telefono = ?, Codice_rfid = ?, percorso_foto = ?, Data_scadenza2 = ?, Data_scadenza3 = ?,"
                " Orario = ?, Orario2 = ?, Orario3 = ?, Orario4 = ?, Attivo = ?, Data_nascita = ?, messaggio = ?,"
                " Email = ?, Sincronizzato = 0, Corso = ? WHERE id = ?"));
            // The person row is matched by id, while the subscription row below is matched by
            // PrimaryID.
            ok = run(query, {text(form.nome), text(form.cognome), text(form.indirizzo), indate, expiry,
                             text(form.telefono), form.badge, text(form.percorsoFoto), certificate, card,
                             form.bands[0], form.bands[1], form.bands[2], form.bands[3], form.active ? 1 : 0, birth,
                             form.message, text(form.email), text(form.corso), form.id},
                     &failure);
            if (ok) {
                subQuery.prepare(QStringLiteral("UPDATE Abbonamenti SET Data_scadenza = ?, Corso = ?, Tipo = ?,"
                                                " Tokens = ?, Note = ? WHERE PrimaryID = ?"));
                ok = run(subQuery, {subscriptionDate, text(sub.Corso), sub.Tipo, sub.Tokens, text(sub.Note),
                                    sub.PrimaryID},
                         &failure);
                // No subscription row matched the PrimaryID, so one is inserted with the same
                // values.
                if (ok && subQuery.numRowsAffected() < 1) {
                    // a member stored without a subscription row gets one now
                    QSqlQuery add(peopleDb);
                    add.prepare(QStringLiteral("INSERT INTO Abbonamenti (PrimaryID, Data_scadenza, Corso, Tipo,"
                                               " Tokens, Corso2, Corso3, Note) VALUES (?, ?, ?, ?, ?, '', '', ?)"));
                    ok = run(add, {sub.PrimaryID, subscriptionDate, text(sub.Corso), sub.Tipo, sub.Tokens,
                                   text(sub.Note)},
                             &failure);
                }
            }
        }
    }
    // A commit that fails falls into the rollback below, just like a failed statement.
    if (ok && !peopleDb.commit()) {
        failure = peopleDb.lastError().text();
        ok = false;
    }
    if (!ok) {
        peopleDb.rollback();
        return StoreResult::failure(failure);
    }
    // The outputs are written only after a successful commit.
    if (primaryId)
        *primaryId = primary;
    if (saved) {
        saved->active = form.active;
        saved->message = form.message;
        saved->tokens = sub.Tokens;
        saved->expiry = sub.Data_scadenza;
        // The bits of overridden name the fields where the operator's value replaced one changed
        // in the store since loading.
        saved->overridden = overridden;
    }
    return StoreResult::success();
}

StoreResult MemberStore::storedMember(int id, bool *found, int *primaryId)
{
    *found = false;
    peopleDb.open();
    QSqlQuery query(peopleDb);
    // IS NOT 1 also accepts rows whose flag is NULL, which MemberFilter's <> 1 would leave out.
    bool ok = query.prepare(QStringLiteral("SELECT PrimaryID FROM Persone WHERE id = ? AND Duplicato IS NOT 1"
                                           " AND SuperUtente IS NOT 1"));
    if (ok) {
        query.addBindValue(id);
        ok = query.exec();
    }
    if (!ok)
        return StoreResult::failure(query.lastError().text());
    // No row sets found to false and still returns success; only a failed statement is a failure.
    if (query.next()) {
        *found = true;
        if (primaryId)
            *primaryId = query.value(0).toInt();
    }
    return StoreResult::success();
}

StoreResult MemberStore::moveToBin(int primaryId)
{
    // A binned member is also made inactive.
    return change(QStringLiteral("UPDATE Persone SET Duplicato = 1, Attivo = 0, Sincronizzato = 0 WHERE PrimaryID = ?"), {primaryId});
}

StoreResult MemberStore::binnedMember(int primaryId, BinnedMember *member, bool *found)
{
    *found = false;
    peopleDb.open();
    QSqlQuery query(peopleDb);
    query.prepare(QStringLiteral("SELECT id, Nome, Cognome, Codice_rfid, Orario, Orario2, Orario3, Orario4,"
                                 " messaggio, SuperUtente, Data_scadenza FROM Persone"
                                 " WHERE PrimaryID = ? AND Duplicato = 1"));
    QString failure;
    if (!run(query, {primaryId}, &failure))
        return StoreResult::failure(failure);
    if (!query.next())
        return StoreResult::success();
    *found = true;
    // A NULL id gives -1. The badge is trimmed, and an expiry that does not parse gives an invalid
    // QDate.
    member->id = query.value(0).isNull() ? -1 : query.value(0).toInt();
    member->nome = query.value(1).toString();
    member->cognome = query.value(2).toString();
    member->badge = query.value(3).toString().trimmed();
    for (int b = 0; b < 4; ++b)
        member->bands[b] = query.value(4 + b).toInt();
    member->message = query.value(8).toInt();
    member->administrator = query.value(9).toInt() == 1;
    member->expiry = QDate::fromString(query.value(10).toString().left(10), QString::fromLatin1(DateFormat));
    return StoreResult::success();
}

StoreResult MemberStore::restoreFromBin(int primaryId, bool active, int message)
{
    // Only a row that is in the bin changes. For any other row the statement matches nothing and
    // still reports success.
    return change(QStringLiteral("UPDATE Persone SET Duplicato = 0, Attivo = ?, messaggio = ?, Sincronizzato = 0"
                                 " WHERE PrimaryID = ? AND Duplicato = 1"),
                  {active ? 1 : 0, message, primaryId});
}

bool MemberStore::storedBadgeDiffers(int id, qlonglong badge)
{
    peopleDb.open();
    QSqlQuery stored(peopleDb);
    stored.prepare(QStringLiteral("SELECT Codice_rfid FROM Persone WHERE id = ?"));
    stored.addBindValue(id);
    // A failed read or a missing row answers false. A badge stored as non-numeric text reads as 0.
    return stored.exec() && stored.next() && stored.value(0).toLongLong() != badge;
}

StoreResult MemberStore::binExpiredDailies()
{
    // Only daily members that are already inactive go to the bin; their activity is left as it is.
    return change(QStringLiteral("UPDATE Persone SET Duplicato = 1, Sincronizzato = 0 WHERE Nome = 'Utente'"
                                 " AND Cognome = 'Giornaliero' AND Attivo = 0 AND Duplicato IS NOT 1"),
                  {});
}

StoreResult MemberStore::badgeTaken(int badge, int exceptId, bool *taken)
{
    *taken = true;
    // A badge other than 0 is asked of the badge index: the members holding
    // that number, and those whose badge is stored as a text (the index keeps
    // texts after every number), each judged as the member lists judge it.
    // Badge 0 also stands for every badge that is no number, which only the
    // whole register answers; and lists that could not be read answer the
    // check with their failure, as they always did.
    if (badge != 0 && DbUpdate::peopleReadable(peopleDb)) {
        // -1 means the index gave no answer, and the check falls through to the full register
        // below.
        int answer = -1;
        const OpenGuard open(peopleDb);
        if (open.ok) {
            QSqlQuery owners(peopleDb);
            owners.setForwardOnly(true);
            // The second part selects every badge stored as text: SQLite orders text after
            // numbers, so >= '' takes all text values. A text "123" is then compared by its number
            // in the loop.
            owners.prepare(QStringLiteral("SELECT id, Codice_rfid FROM Persone WHERE Codice_rfid = ?"
                                          " UNION ALL SELECT id, Codice_rfid FROM Persone WHERE Codice_rfid >= ''"));
            owners.addBindValue(badge);
            if (owners.exec()) {
                bool found = false;
                while (!found && owners.next()) {
                    bool isNumber = false;
                    // Non-numeric text counts as 0, so with a badge other than 0 it never matches.
                    // exceptId leaves out the member being edited.
                    const int code = owners.value(1).toString().toInt(&isNumber, 10);
                    found = (isNumber ? code : 0) == badge && owners.value(0).toString().toInt() != exceptId;
                }
                // An error while stepping leaves answer at -1, so the register is scanned instead.
                if (!owners.lastError().isValid())
                    answer = found ? 1 : 0;
            }
        }
        if (answer >= 0) {
            *taken = answer == 1;
            return StoreResult::success();
        }
    }
    // Example for badge 0: any other member whose code is "0", empty or not a number counts as
    // holding it.
    if (!dbUpdate.loadPeople(peopleDb))
        return StoreResult::failure(dbUpdate.loadError);
    *taken = false;
    for (int i = 0; i < dbUpdate.memberIds.size(); ++i) {
        bool isNumber = false;
        const int code = dbUpdate.memberCodes.at(i).toInt(&isNumber, 10);
        if ((isNumber ? code : 0) == badge && dbUpdate.memberIds.at(i).toInt() != exceptId) {
            *taken = true;
            break;
        }
    }
    return StoreResult::success();
}

// ---------------------------------------------------------------- full send

StoreResult MemberStore::needsRenumbering(bool *needed)
{
    *needed = false;
    peopleDb.open();
    QSqlQuery query(peopleDb);
    if (!query.exec(QStringLiteral("SELECT id FROM Persone WHERE Duplicato IS NOT 1 ORDER BY id")))
        return StoreResult::failure(query.lastError().text());
    // The members outside the bin must be numbered 0, 1, 2… with no gap or repeat. For example,
    // ids 0, 1, 3 fail at the third row, and 0, 0 fails at the second.
    int expected = 0;
    while (query.next()) {
        if (query.value(0).toInt() != expected++) {
            *needed = true;
            break;
        }
    }
    return StoreResult::success();
}

// ---------------------------------------------------------------- administrators

NamedQuery MemberStore::administrators()
{
    return NamedQuery(QStringLiteral("administrators list"),
                      QStringLiteral("select Nome, Cognome, Codice_rfid, id, SuperUtente, Sincronizzato from Persone"
                                     " WHERE SuperUtente = 1 AND Duplicato <> 1"),
                      {}, false);
}

bool MemberStore::isStoredAdmin(int id)
{
    // A failed open or statement answers false, the same as a member who is not an administrator.
    const OpenGuard open(peopleDb);
    if (!open.ok)
        return false;
    QSqlQuery query(peopleDb);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM Persone WHERE id = ? AND SuperUtente = 1"
                                 " AND Duplicato <> 1"));
    query.addBindValue(id);
    return query.exec() && query.next() && query.value(0).toInt() > 0;
}

StoreResult MemberStore::insertAdmin(const AdminForm &form, const QDate &today)
{
    // An administrator is stored active, with SuperUtente 1, no time bands and an expiry one year
    // after today.
    return changeAndClose(
        QStringLiteral("insert into Persone (Nome, Cognome, Indirizzo, Data_iscrizione, Data_scadenza, Telefono,"
                       " Codice_rfid, percorso_foto, id, Orario, Orario2,Orario3, Orario4, Attivo, Data_nascita,"
                       " messaggio, SuperUtente, Duplicato, Email, Sincronizzato, Corso)"
                       " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {form.nome, form.cognome, QStringLiteral(""), today.toString(QLatin1String(DateFormat)),
         today.addYears(1).toString(QLatin1String(DateFormat)), QStringLiteral(""), form.badge, text(form.percorsoFoto),
         form.id, 0, 0, 0, 0, 1, QStringLiteral(""), 0, 1, 0, QStringLiteral(""), 0, QStringLiteral("")});
}

StoreResult MemberStore::updateAdmin(const AdminForm &form)
{
    int rows = 0;
    StoreResult result = changeAndClose(
        QStringLiteral("UPDATE Persone SET SuperUtente = 1, Nome = ?, Cognome = ?, Codice_rfid = ?, Attivo = 1,"
                       " Sincronizzato = 0, percorso_foto = ? WHERE ID = ?"),
        {form.nome, form.cognome, form.badge, text(form.percorsoFoto), form.id}, &rows);
    // Zero matching rows is reported as a failure with an empty text, so the caller can tell that
    // the row no longer exists.
    if (result.ok && rows < 1)
        return StoreResult::failure(QString()); // the row went away meanwhile
    return result;
}

StoreResult MemberStore::binAdmin(int id)
{
    return changeAndClose(QStringLiteral("UPDATE Persone SET Duplicato = 1, Attivo = 0, Sincronizzato = 0 WHERE id = ?"), {id});
}

// ---------------------------------------------------------------- restored backup

StoreResult MemberStore::markFileUnsynchronised(const QString &path)
{
    QString failure;
    // Runs on a connection of its own on that file and marks every row, administrators and bin
    // included.
    const bool ok = StoreSql::onFile(path, QStringLiteral("kelo-restored-people"), [&failure](QSqlDatabase &db) {
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("UPDATE Persone SET Sincronizzato = 0")))
            return true;
        failure = query.lastError().text();
        return false;
    }, &failure);
    return ok ? StoreResult::success() : StoreResult::failure(failure);
}

// A new member's save leaves "Monitor/maxid" alone: its row holds its number.
// A register replaced by an older copy takes those numbers with it, while the
// device and the passages still hold them for the members saved since the
// copy was made. The setting keeps them given until the next full send.
//
// Invariant: the largest stored number and "Monitor/maxid" together cover
// every number handed out since the device was last erased, also across a
// restore of the people database.
StoreResult MemberStore::keepNumbersOf(const QString &path)
{
    // Without a file there are no numbers to keep.
    if (!QFileInfo::exists(path))
        return StoreResult::success();
    int largest = 0;
    QString failure;
    const bool ok = StoreSql::onFile(path, QStringLiteral("kelo-replaced-people"), [&](QSqlDatabase &db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // every row, the bin's and a badge change's old number included;
        // each number read as the member lists read it
        if (query.exec(QStringLiteral("SELECT id FROM Persone"))) {
            while (query.next())
                largest = qMax(largest, query.value(0).toString().toInt());
        }
        if (!query.lastError().isValid())
            return true;
        failure = query.lastError().text();
        return false;
    }, &failure);
    if (!ok)
        return StoreResult::failure(failure);
    DbUpdate::storeMaxId(largest, false);
    return StoreResult::success();
}

// ---------------------------------------------------------------- keys

MemberStore::KeyResult MemberStore::addKey(int code, QString *error)
{
    // Takes the default connection without opening it on lookup, then opens it here.
    QSqlDatabase db = QSqlDatabase::database(QSqlDatabase::defaultConnection, false);
    if (!db.open()) {
        *error = db.lastError().text();
        return KeyFailed;
    }
    KeyResult result = KeyAdded;
    {
        QSqlQuery query(db);
        // code is an int, so only digits reach the statement text.
        if (!query.exec(QStringLiteral("SELECT * from keys WHERE rfid = %1").arg(code))) {
            *error = query.lastError().text();
            result = KeyFailed;
        } else if (query.next() && query.value(0).isValid()) {
            result = KeyPresent;
        } else if (!query.exec(QStringLiteral("INSERT INTO keys(rfid) values (%1)").arg(code))) {
            *error = query.lastError().text();
            result = KeyFailed;
        }
    }
    // The query's block has ended, so the connection closes with no statement left on it.
    db.close();
    return result;
}
