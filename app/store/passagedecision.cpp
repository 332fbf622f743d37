#include "store/passagedecision.h"

PassageDecision PassageDecision::of(const Reading &stored, const ReplayPlace &at, bool held)
{
    PassageDecision d;
    if (stored.alike.isEmpty())
        return d;
    d.place = at;
    // A clock that stands still stamps every passage alike: a replay cannot
    // be told from passages of the device's own, and no passage is dropped
    // but the repeat of the last one stored.
    if (stored.clockStuck) {
        if (stored.equalsLast) {
            d.kind = Copy;
            d.place = ReplayPlace::at(stored.lastRow);
        } else {
            d.place = ReplayPlace();
        }
        return d;
    }
    // The passage the device gave last, given again (our confirmation was
    // lost): it stands where it stood.
    if (at.givenAgain(stored.alike)) {
        d.kind = GivenAgain;
        return d;
    }
    // The row right after one where it stood: the replay goes on, and at
    // the last row stored it has given everything. Else its read pointer
    // went back: to the last row, to an older second, or into the last
    // second stored, where a clock that stands still stamps passages of its
    // own alike.
    ReplayPlace place = at.advancedBy(stored.alike);
    const bool followed = !place.isEmpty();
    if (!followed && held && stored.sameTime)
        place = at.wentBack(stored.alike);
    if (place.isEmpty())
        place = stored.equalsLast ? ReplayPlace::at(stored.lastRow) : ReplayPlace::of(stored.alike);
    // With passages held, only the replay's way reaches the last row: that
    // row given out of the way is a passage of the device's own.
    const bool reachedLast = place.contains(stored.lastRow) && (followed || !held);
    if (reachedLast)
        place = ReplayPlace::at(stored.lastRow);
    d.place = place;
    // Alike only rows of the last second stored, not the last one and on
    // no replay's way: held back until what comes next tells a replay from
    // passages of the device's own. While passages are held, each of that
    // second on the replay's way joins them (replayGoesOn lets no other
    // come here): a replay reaching the last row shows them all copies, and
    // a passage stored nowhere, or nothing left, all the device's own (a
    // replay gives every passage up to the last before any new one).
    const bool toHold = stored.sameTime && !reachedLast && (held || (!followed && !stored.equalsLast));
    if (toHold)
        d.kind = Hold;
    else if (held && reachedLast)
        d.kind = CopiesSettled;
    else
        d.kind = Copy;
    return d;
}

bool PassageDecision::replayGoesOn(const QVector<ReplayPlace::Alike> &alike, bool olderSecond, const ReplayPlace &at)
{
    return at.givenAgain(alike) || !at.advancedBy(alike).isEmpty() || !at.wentBack(alike).isEmpty() || olderSecond;
}
