#ifndef MEMBERRECORDSENDER_H
#define MEMBERRECORDSENDER_H

#include <QString>

class CKiroProtocol;

// One member as the device stores it: the "US" record.
struct MemberRecord {
    QString id;        // the member number, the device's slot
    QString fullName;  // name, blank, surname; empty when only the activity changes
    QString badge;     // badge code; empty when only the activity changes
    unsigned char activity = 0;  // bit 0 active, bits 1-4 time bands, bit 5 administrator
    unsigned char message = 0;   // index of the device message
};

// Sends member records to the device. Every "US" record of the program goes
// through here; the caller keeps its own state of the record in flight and
// waits for the reply routed by the kind given.
class MemberRecordSender
{
public:
    // Which window waits for the "US" reply.
    enum ReplyKind { MainWindowReply = 1, MemberWindowReply = 2, AdministratorWindowReply = 3 };

    // Builds the record's frame and writes it through `protocol`. False when
    // the record was refused and nothing was written: its fields do not fit
    // a frame, it has no number, or it has a name but no badge, or the port
    // did not take it (closed or gone). The refusal is traced.
    static bool send(CKiroProtocol &protocol, const MemberRecord &record, ReplyKind kind);
};

#endif // MEMBERRECORDSENDER_H
