#ifndef TEMPWORKDIR_H
#define TEMPWORKDIR_H

#include <QString>
#include <QTemporaryDir>

// Runs a test inside a fresh temporary working directory and goes back to
// the previous one when it ends.
class TempWorkDir
{
public:
    TempWorkDir();
    ~TempWorkDir();
    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    QString previous;
};

#endif // TEMPWORKDIR_H
