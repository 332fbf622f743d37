#ifndef BINRESTORE_H
#define BINRESTORE_H

#include <QString>

// Brings a member of the recycle bin back, as its subscription stands now
// (no free entries, no extra days for an expired or used-up subscription),
// pending for the device in the same statement.
class BinRestore
{
public:
    struct Result
    {
        enum Outcome {
            Restored,     // back in the member list, pending for the device
            NoRow,        // no such row in the bin: nothing changed
            BadgeTaken,   // an active member holds its badge: nothing changed
            Retired,      // the old slot of a badge change: it is being removed
            StoreFailed   // error: the driver's text
        } outcome = NoRow;
        QString error;
        int primaryId = -1;
        bool active = false;
        QString nome;
        QString cognome;
    };
    static Result restore(int primaryId);
};

#endif // BINRESTORE_H
