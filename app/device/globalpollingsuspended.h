#ifndef DEVICE_GLOBALPOLLINGSUSPENDED_H
#define DEVICE_GLOBALPOLLINGSUSPENDED_H

// A full member send is running: the status poll of the main window stays
// quiet until it ends. It lives with the device layer because the member
// synchronisation (below the windows) sets and clears it.
inline bool pollingSuspended = false;

#endif // DEVICE_GLOBALPOLLINGSUSPENDED_H
