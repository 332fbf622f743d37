#ifndef GLOBALPASSWORDGIVEN_H
#define GLOBALPASSWORDGIVEN_H

// The administrator password was accepted "for this session".
inline bool passwordGiven = false;

#endif // GLOBALPASSWORDGIVEN_H
