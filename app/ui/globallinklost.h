#ifndef GLOBALLINKLOST_H
#define GLOBALLINKLOST_H

// The serial link to the device is marked lost.
inline bool linkLost = false;

#endif // GLOBALLINKLOST_H
