#ifndef EVENTSRESTORE_H
#define EVENTSRESTORE_H

#include "store/storeresult.h"

#include <QString>

#include <functional>

// Puts a backup of the events database in the place of the one in use,
// through the passage store. The copy is made ready beside the live file
// first: brought to the present layout (a backup of an earlier version has
// no table of held passages), and given the passages held back now with
// the replay's place beside them (confirmed to the device, stored nowhere
// yet) in place of the ones the backup held (the live file has settled
// those since: stored, or dropped as copies; stored again they would be
// charged twice). Only then does it take the live file's place, in one
// step: a kill at any moment leaves either the file in use as it was or
// the restored one ready. The running program takes the held passages up
// from it at once.
class EventsRestore
{
public:
    enum class Step { CopyMade, CopyReady, Replaced };

    static StoreResult restore(const QString &backupPath, const QString &livePath);

    // A test's stand-in for a kill: called after each step; when it answers
    // false nothing more of the restore runs, as if the program had died
    // there. Empty: the restore runs through.
    using StepHook = std::function<bool(Step)>;
    static void setStepHook(StepHook hook);
};

#endif // EVENTSRESTORE_H
