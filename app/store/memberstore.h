#ifndef MEMBERSTORE_H
#define MEMBERSTORE_H

#include "store/namedquery.h"
#include "store/storeresult.h"
#include "store/subscription.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

// The member's Persone row as the member window edits it.
struct MemberForm {
    QString nome;
    QString cognome;
    QString indirizzo;
    QString telefono;
    QString email;
    QString percorsoFoto;
    QString corso;
    // The badge as typed: a new row stores the text, a changed row the number.
    QString badgeText;
    int badge = 0;
    int id = -1;  // member number
    QDate iscrizione;
    QDate scadenza;
    QDate scadenza2;  // certificate
    QDate scadenza3;  // membership card
    QDate nascita;
    int bands[4] = {0, 0, 0, 0};
    bool active = false;
    int message = 0;
};

// The values of a member that the device road also changes while a form is
// open (a passage charges an entry and may turn the member inactive or give
// it the expiry message), as the form was filled with them. A save keeps the
// stored value of every one the operator left as it was loaded.
struct MemberLoaded {
    int primaryId = -1;  // the row they were read from; -1: nothing to keep
    bool active = false;
    int message = 0;
    int tokens = 0;
    QDate expiry;
    // A badge change: the row was retired (inactive) by the change itself,
    // and this is its Attivo from before; -1 otherwise.
    int retiredActive = -1;
};

// What a save stored for those values, and which of them the operator's
// value replaced after the device road had changed it meanwhile.
struct MemberSaved {
    enum Field { Entries = 1, Activity = 2, Message = 4, Expiry = 8 };
    bool active = false;
    int message = 0;
    int tokens = 0;
    QDate expiry;
    int overridden = 0;  // Field bits
};

// A member row of the recycle bin as a restore reads it.
struct BinnedMember {
    int id = -1;
    QString nome;
    QString cognome;
    QString badge;
    int bands[4] = {0, 0, 0, 0};
    int message = 0;
    bool administrator = false;
    QDate expiry;  // Persone's own, for a member without a subscription row
};

// The administrator's row as the administrators window edits it.
struct AdminForm {
    QString nome;
    QString cognome;
    int badge = 0;
    QString percorsoFoto;
    int id = -1;
};

// The operations of the member and administrator windows on the people
// database (peopleDb). Each answers success and, on failure, the driver's
// text; the windows keep their widgets and show their own boxes.
class MemberStore
{
public:
    // ---- member list filters ----
    // Members shown by default: not administrators, not in the recycle bin.
    static const char *const MemberFilter;
    // The recycle bin.
    static const char *const BinFilter;
    // The member who holds one badge (bound to the badge number).
    static const char *const BadgeFilter;
    // The searches of the member window, in the order it lists them.
    enum Search {
        BySurname, ByName, ByCourse, ExpiringInAMonth, ExpiringIn15Days, Inactive, NotSynchronised, Dailies,
        SearchCount
    };
    // The filter of a search among the members MemberFilter shows, its
    // values in *values: `text` is searched anywhere in the field, the
    // expiry searches count from `today`.
    static QString searchFilter(Search search, const QString &text, const QDate &today, QVariantList *values);

    // ---- members ----
    // The member row and its subscription, written together or not at all.
    // A new member gets a new row and a subscription row (its PrimaryID in
    // *primaryId); a stored one is changed by member number, and its
    // subscription row (given by sub.PrimaryID) is changed, or added when
    // it has none. With `loaded`, the values the operator did not touch
    // (form value equal to the loaded one) are those stored now, read in the
    // save's own transaction; *saved (when given) receives what was stored.
    static StoreResult saveMember(const MemberForm &form, const Subscription &sub, bool isNew, int *primaryId,
                                  const MemberLoaded *loaded = nullptr, MemberSaved *saved = nullptr);
    // Whether a stored member (not in the bin, not an administrator) has
    // this member number, and its PrimaryID. A failed read is a failure.
    static StoreResult storedMember(int id, bool *found, int *primaryId);
    // Moves the member to the recycle bin, inactive and pending for the
    // device (every change below that the device must learn of leaves the
    // member pending in the same statement).
    static StoreResult moveToBin(int primaryId);
    // The row of the recycle bin with this PrimaryID; *found false when
    // there is none (not in the bin, or gone).
    static StoreResult binnedMember(int primaryId, BinnedMember *member, bool *found);
    // Brings a member of the recycle bin back, active or not and with the
    // device message given.
    static StoreResult restoreFromBin(int primaryId, bool active, int message);
    // Whether the stored row with this member number holds another badge
    // than `badge`; false when there is no such row.
    static bool storedBadgeDiffers(int id, qlonglong badge);
    // Moves the daily members that are no longer active to the bin.
    static StoreResult binExpiredDailies();
    // Whether another member than `exceptId` holds `badge` (reads the member
    // lists of the database object again). A list that cannot be read proves
    // no badge free: the answer is then a failure with the driver's text.
    static StoreResult badgeTaken(int badge, int exceptId, bool *taken);

    // ---- full send ----
    // Whether the member numbers (outside the bin) are not 0, 1, 2, ... A
    // failed read is a failure.
    static StoreResult needsRenumbering(bool *needed);

    // ---- administrators ----
    // The administrators list.
    static NamedQuery administrators();
    // Whether `id` is a stored administrator (not in the bin).
    static bool isStoredAdmin(int id);
    // A new administrator's row.
    static StoreResult insertAdmin(const AdminForm &form, const QDate &today);
    // A stored administrator's row; fails with the driver's text, or with an
    // empty text when no row has that number.
    static StoreResult updateAdmin(const AdminForm &form);
    // Moves the administrator to the recycle bin, inactive.
    static StoreResult binAdmin(int id);

    // ---- restored backup ----
    // Marks every member of the people database file at `path` (a restored
    // backup, on a connection of its own) unsynchronised.
    static StoreResult markFileUnsynchronised(const QString &path);
    // Raises "Monitor/maxid" to the largest member number held by the people
    // database file at `path` (on a connection of its own), before that file
    // is replaced by an older copy. A missing file holds no number.
    static StoreResult keepNumbersOf(const QString &path);

    // ---- keys table ----
    enum KeyResult { KeyAdded, KeyPresent, KeyFailed };
    // Adds a badge code to the keys table unless it is there already;
    // *error receives the driver's text on failure.
    static KeyResult addKey(int code, QString *error);
};

#endif // MEMBERSTORE_H
