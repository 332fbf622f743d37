#ifndef OPENGUARD_H
#define OPENGUARD_H

#include <QSqlDatabase>

// Opens a database handle for one piece of work when it is closed, and
// closes it again at the end only in that case: the handle is left as the
// caller had it, open or closed. A handle that cannot be opened is traced.
class OpenGuard
{
public:
    explicit OpenGuard(QSqlDatabase db);
    ~OpenGuard();
    OpenGuard(const OpenGuard &) = delete;
    OpenGuard &operator=(const OpenGuard &) = delete;

    bool ok = false;

private:
    QSqlDatabase handle;
    bool wasOpen = false;
};

#endif // OPENGUARD_H
