/*
 * Brings one member back from the recycle bin when the rules allow, and reports why not otherwise.
 * Retired slots of badge changes never return, and a badge already held outside the bin blocks the
 * restore. An ordinary member's state comes from its subscription's standing today; an
 * administrator returns active with its stored message. MemberSender is told of the restored row
 * so its record reaches the device.
 */
#include "sync/binrestore.h"

#include "store/dbupdate.h"
#include "store/memberrules.h"
#include "store/memberstore.h"
#include "store/syncstore.h"
#include "sync/membersender.h"

BinRestore::Result BinRestore::restore(int primaryId)
{
    Result out;
    out.primaryId = primaryId;
    BinnedMember row;
    bool found = false;
    StoreResult result = MemberStore::binnedMember(primaryId, &row, &found);
    if (!result.ok) {
        out.outcome = Result::StoreFailed;
        out.error = result.error;
        return out;
    }
    if (!found)
        return out;
    out.nome = row.nome;
    out.cognome = row.cognome;
    if (SyncStore::isRetired(primaryId)) {
        out.outcome = Result::Retired;
        return out;
    }
    // Two active members never hold one badge: the bin's row comes back
    // only while no member outside the bin holds its badge.
    bool isNumber = false;
    const qlonglong badge = row.badge.toLongLong(&isNumber, 10);
    bool held = false;
    // A badge that is not a decimal number is checked as 0.
    result = SyncStore::badgeHeldByActive(isNumber ? badge : 0, primaryId, &held);
    if (!result.ok) {
        out.outcome = Result::StoreFailed;
        out.error = result.error;
        return out;
    }
    if (held) {
        out.outcome = Result::BadgeTaken;
        return out;
    }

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
    // One store call restores the row with the decided state and message; on failure MemberSender
    // is not told.
    result = MemberStore::restoreFromBin(primaryId, active, message);
    if (!result.ok) {
        out.outcome = Result::StoreFailed;
        out.error = result.error;
        return out;
    }
    out.active = active;
    out.outcome = Result::Restored;
    MemberSender::instance()->changed(primaryId);
    return out;
}
