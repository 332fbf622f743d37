#ifndef DEVICE_GLOBALLINKLOST_H
#define DEVICE_GLOBALLINKLOST_H

// The serial link to the device is marked lost. It lives with the device
// layer because the member synchronisation (below the windows) reads it.
inline bool linkLost = false;

#endif // DEVICE_GLOBALLINKLOST_H
