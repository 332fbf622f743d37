/*
 * Loads the register's members into dbUpdate's parallel lists, runs each through the expiry rules
 * for today, and turns each member those rules deactivate or warn into a device change. Members
 * the rules leave alone give no change; a failed load returns an empty list with *read false.
 */
#include "sync/expirychanges.h"

#include "store/dbupdate.h"
#include "store/globaldbupdate.h"
#include "store/globalpeopledb.h"
#include "store/memberrules.h"

QList<DeviceChange> ExpiryChanges::compute(bool *read)
{
    QList<DeviceChange> changes;
    *read = dbUpdate.loadPeople(peopleDb);
    if (!*read)
        return changes;
    const QDate today = MemberRules::today();
    const MemberRules::Options options = MemberRules::readOptions();
    const int count = dbUpdate.memberIds.size();
    // Bounded by the shortest parallel list, so no index past any one of them is read.
    for (int i = 0; i < count && i < dbUpdate.memberExpiry.size() && i < dbUpdate.memberActivity.size()
                    && i < dbUpdate.memberMessages.size();
         ++i) {
        // A member with no type entry is judged as type 0.
        const int type = i < dbUpdate.memberTypes.size() ? quint8(dbUpdate.memberTypes.at(i)) : 0;
        const MemberRules::DeviceRecord r =
            MemberRules::onDevice(uchar(dbUpdate.memberActivity.at(i)), uchar(dbUpdate.memberMessages.at(i)), type,
                                  dbUpdate.memberExpiry.at(i), options, today);
        if (!r.deactivated && !r.warned)
            continue;
        DeviceChange c;
        c.id = dbUpdate.memberIds.at(i).toInt();
        // Active only when the activity the rules return keeps the Active bit.
        c.active = (r.activity & MemberRules::Active) ? 1 : 0;
        c.message = r.message;
        changes << c;
    }
    return changes;
}
