#ifndef GLOBALPOLLINGSUSPENDED_H
#define GLOBALPOLLINGSUSPENDED_H

// A full member send is running: the status poll of the main window stays
// quiet until it ends.
inline bool pollingSuspended = false;

#endif // GLOBALPOLLINGSUSPENDED_H
