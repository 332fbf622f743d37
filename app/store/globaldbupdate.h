#ifndef GLOBALDBUPDATE_H
#define GLOBALDBUPDATE_H

#include "store/dbupdate.h"

// The program's one database object: settings copy, member lists, event
// recording.
extern DbUpdate dbUpdate;

#endif // GLOBALDBUPDATE_H
