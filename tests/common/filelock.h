#ifndef FILELOCK_H
#define FILELOCK_H

#include <QString>

// Another program holding a database file with BEGIN EXCLUSIVE on a
// connection of its own: nobody else can read or write it until the lock is
// let go (by release() or the destructor).
class FileLock
{
public:
    explicit FileLock(const QString &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    void release();
    bool held = false;

private:
    QString name;
};

#endif // FILELOCK_H
