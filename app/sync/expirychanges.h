#ifndef EXPIRYCHANGES_H
#define EXPIRYCHANGES_H

#include "store/syncstore.h"

#include <QList>

// What the expiry rules change on the device for the members as they are
// stored now: expired members turned inactive (when so configured), members
// close to expiry given the expiry message. Read from the register's member
// lists; *read false when the members could not be read (nothing changes).
class ExpiryChanges
{
public:
    static QList<DeviceChange> compute(bool *read);
};

#endif // EXPIRYCHANGES_H
