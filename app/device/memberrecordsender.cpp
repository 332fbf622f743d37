#include "device/memberrecordsender.h"

#include "device/ckiroprotocol.h"

#include <QDebug>

namespace {
// Larger than any frame the protocol builds: the frame's own limit decides.
const int RecordBufferSize = 200;
}

bool MemberRecordSender::send(CKiroProtocol &protocol, const MemberRecord &record, ReplyKind kind)
{
    char buffer[RecordBufferSize];
    protocol.writeUser(buffer, RecordBufferSize, record.id, record.fullName, record.badge, record.activity,
                       record.message, int(kind));
    if (buffer[0] != 0)
        return true;
    qWarning() << "member record refused, not sent:" << record.id << record.fullName << record.badge;
    return false;
}
