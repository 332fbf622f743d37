/*
 * Counts every call in the process and, when the count reaches KELO_KILL_AT_STATEMENT, reports the
 * statement and ends the process at once.
 */
#include "store/storekillpoint.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

void StoreKillPoint::reached(const char *statement)
{
    static const int target = qEnvironmentVariableIntValue("KELO_KILL_AT_STATEMENT");
    static int count = 0;
    // An unset, unparsable, zero or negative value disables it.
    if (target <= 0 || ++count != target)
        return;
    std::fprintf(stderr, "kelo: killed before statement %d of the passage store: %s\n", count, statement);
    std::fflush(stderr);
#ifdef Q_OS_UNIX
    // As a kill from outside: no destructor, no handler, no flush.
    std::raise(SIGKILL);
#endif
    std::_Exit(137);
}
