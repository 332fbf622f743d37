#ifndef PEOPLERESTORE_H
#define PEOPLERESTORE_H

#include <QString>

#include <functional>

// Puts a backup of the people database in the place of the register in use.
// The copy is made ready beside the live file first (no member marked
// synchronised, the full send stage of the register in use, the numbers it
// loses to disable on the device) and only then takes the live file's place
// in one step: a kill at any moment leaves either the register as it was or
// the restored one ready for the device, never the backup's marks in force.
// Once it is in place, the sender starts writing it to the device.
class PeopleRestore
{
public:
    enum class Step { CopyMade, CopyReady, Replaced };

    struct Result
    {
        bool ok = false;
        QString error;
        // only a full send makes the device match: the restored numbers
        // leave a gap, or the register replaced could not be read, so what
        // the device holds is not known
        bool needsFullSend = false;
    };

    static Result restore(const QString &backupPath, const QString &livePath);

    // A test's stand-in for a kill: called after each step; when it answers
    // false nothing more of the restore runs, as if the program had died
    // there. Empty: the restore runs through.
    using StepHook = std::function<bool(Step)>;
    static void setStepHook(StepHook hook);
};

#endif // PEOPLERESTORE_H
