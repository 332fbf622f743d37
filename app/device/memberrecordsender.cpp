#include "device/memberrecordsender.h"

#include "device/ckiroprotocol.h"
#include "base/logcategories.h"

#include <QDebug>

namespace {
// Larger than any frame the protocol builds: the frame's own limit decides.
const int RecordBufferSize = 200;
}

bool MemberRecordSender::send(CKiroProtocol &protocol, const MemberRecord &record, ReplyKind kind)
{
    // A record without a number, or a whole record (one with a name) without
    // a badge, would give the device a member nobody can be or one that any
    // empty read matches. Only an activity change leaves badge and name empty.
    if (record.id.trimmed().isEmpty() || (record.badge.trimmed().isEmpty() && !record.fullName.isEmpty())) {
        qCWarning(lcDevice) << "member record without number or badge, not sent:" << record.id << record.fullName;
        return false;
    }
    char buffer[RecordBufferSize];
    protocol.writeUser(buffer, RecordBufferSize, record.id, record.fullName, record.badge, record.activity,
                       record.message, int(kind));
    if (buffer[0] == 0) {
        qCWarning(lcDevice) << "member record refused, not sent:" << record.id << record.fullName << record.badge;
        return false;
    }
    // a frame that never reached the line was not sent
    if (!protocol.lastFrameWritten) {
        qCWarning(lcDevice) << "member record not written, the port is closed:" << record.id;
        return false;
    }
    return true;
}
