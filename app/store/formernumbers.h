#ifndef FORMERNUMBERS_H
#define FORMERNUMBERS_H

#include <QSqlDatabase>
#include <QString>

// The device records a passage under the member number it holds for the
// badge, and gives it when the program asks, maybe long after. A number the
// register takes from its member (a badge change retires it, a restored
// backup holds it for somebody else or for nobody) keeps naming that member
// for the passages the device still gives under it: the register notes here
// whose passages they are, by the member's row (PrimaryID, -1 for a member
// the register no longer has). Such a number is never handed out again
// while it is noted, nor is any number the device may hold (the highest
// number given is noted here too, beside "Monitor/maxid", which a settings
// restore could take back). Only a full send, once it has downloaded every
// passage and erased the device, forgets them.
class FormerNumbers
{
public:
    // Creates the tables where they are missing (older files gain them
    // without an upgrade step).
    static bool ensure(QSqlDatabase db, QString *failure);

    // Whose passages the device gives under `number`: *noted false when the
    // number names its present holder; else *primaryId is the member's row
    // (-1: nobody the register has). Reads only: a file without the table
    // notes nothing.
    static bool personOf(QSqlDatabase db, int number, bool *noted, int *primaryId, QString *failure);

    // Inside the caller's transaction: the number's passages are the
    // member's with this row from now on. The names tell the member in
    // another copy of the register (a restore), also when this one has no
    // row for it (-1).
    static bool note(QSqlDatabase db, int number, int primaryId, const QString &nome, const QString &cognome,
                     QString *failure);
    // The member moved to a new row (a badge change): its numbers follow.
    static bool follow(QSqlDatabase db, int oldPrimary, int newPrimary, QString *failure);
    // Inside the caller's transaction, at the same move: the old row, and
    // every row the member left before, lead to the new one, each with the
    // badge it held. The link outlives the old row (deleted once the device
    // disabled its slot): a restore tells by it that a row of an older copy
    // is this member, whatever its names say since. A link is good only
    // while its new row still holds `newBadge` (a row identity may be given
    // again once its row is gone).
    static bool moved(QSqlDatabase db, int oldPrimary, const QString &oldBadge, int newPrimary,
                      const QString &newBadge, QString *failure);
    // The device was emptied of passages and members: nothing is noted.
    static bool forgetAll(QSqlDatabase db, QString *failure);

    // The highest number the device may hold that no row of the register
    // holds: noted numbers, slots to disable and the highest number given.
    // 0 when there is none (or the file has no such tables).
    static bool largestHeld(QSqlDatabase db, int *largest, QString *failure);
    // Raises the highest number given to at least `number`.
    static bool raiseGiven(QSqlDatabase db, int number, QString *failure);

    // Whether the file has the table (reads only).
    static bool hasTable(QSqlDatabase db, const QString &name, bool *has, QString *failure);
};

#endif // FORMERNUMBERS_H
