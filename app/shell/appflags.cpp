/*
 * Defines the three run-wide flags the header declares, each starting false.
 */
#include "shell/appflags.h"

bool pollingSuspended = false;
bool linkLost = false;
bool passwordGiven = false;
