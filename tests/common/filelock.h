#ifndef FILELOCK_H
#define FILELOCK_H

#include <QString>

// Another program holding a database file with BEGIN EXCLUSIVE on a
// connection of its own: nobody else can read or write it until the lock is
// let go (by release() or the destructor). With WritesOnly it holds BEGIN
// IMMEDIATE instead (a program in the middle of its own write): others still
// read the file but cannot write it.
class FileLock
{
public:
    enum Mode { Exclusive, WritesOnly };
    explicit FileLock(const QString &path, Mode mode = Exclusive);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    void release();
    bool held = false;

private:
    QString name;
};

#endif // FILELOCK_H
