#ifndef APPFLAGS_H
#define APPFLAGS_H

// Run-wide flags shared by the main window and the dialogs.
//  pollingSuspended: a full member send is running; the status poll stays quiet.
//  linkLost:         the serial link to the device is marked lost.
//  passwordGiven:    the administrator password was accepted "for this session".
extern bool pollingSuspended;
extern bool linkLost;
extern bool passwordGiven;

#endif // APPFLAGS_H
