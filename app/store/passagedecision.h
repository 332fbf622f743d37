#ifndef PASSAGEDECISION_H
#define PASSAGEDECISION_H

#include "store/replayplace.h"

#include <QVector>

// What becomes of one passage of the device, told from the stored rows it
// reads and where a replay of the device stands: no database is asked
// here, so every turn of the road can be tried on rows made up.
//
// A passage alike no stored row is stored. One alike stored rows is a copy
// (the device lost our confirmation, its read pointer went back, or the
// line replayed it) unless it may be a passage of a clock that stands
// still: alike only rows of the last second stored, not the last row
// itself, and on no replay's way. Such a passage is held back until what
// comes next tells a replay (the held ones were copies) from passages of
// the device's own (they are stored, in their order), or the device's
// clock, read, is found standing at that second: then only a passage equal
// to the last one stored (a repeat) is not stored.
class PassageDecision
{
public:
    enum Kind {
        Store,         // a new passage: stored and charged
        GivenAgain,    // the passage the device gave last, given again
        Copy,          // a stored passage, confirmed without a row
        CopiesSettled, // a replay reached the last row: the held ones were copies
        Hold,          // held back beside the ones held already
    };

    // What the transaction read of the stored rows for one passage.
    struct Reading
    {
        // the stored rows alike the passage, each with the one before it
        QVector<ReplayPlace::Alike> alike;
        // the last device row stored is this passage / of its second
        bool equalsLast = false;
        bool sameTime = false;
        int lastRow = -1;   // its sequence number, -1 without a device row
        // The device's own clock was read standing at the passage's second
        // (well after the passage came): every passage of it has that time,
        // and nothing but the repeat of the last one tells a copy.
        bool clockStuck = false;
    };

    Kind kind = Store;
    // Where the replay stands after the passage (for Store: nowhere).
    ReplayPlace place;

    // The passage read as `stored`, with the replay at `at` and passages
    // held back (`held`) or not.
    static PassageDecision of(const Reading &stored, const ReplayPlace &at, bool held);

    // With passages held back: the passage (alike the rows `alike`; alike
    // a row of an older second than the last device row: `olderSecond`)
    // goes on with the replay, so the held ones are not settled yet. A
    // replay goes on with the passage stored right after one it may have
    // given last (or gives that one again: our confirmation was lost), or
    // its read pointer went back again (a copy of a row before the one it
    // stood on, or of an older second). Anything else, a new passage above
    // all, shows that the passages held back were the device's own.
    static bool replayGoesOn(const QVector<ReplayPlace::Alike> &alike, bool olderSecond, const ReplayPlace &at);
};

#endif // PASSAGEDECISION_H
