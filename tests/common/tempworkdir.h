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

// Writes at `path` the complete settings file of a new installation, as the
// working-directory kit lays it down (a file already there is replaced).
bool writeWholeSettings(const QString &path);
// Gives the settings file at `path` every key of that file it lacks, with
// the new installation's value; the keys it has keep theirs.
bool completeSettings(const QString &path);

#endif // TEMPWORKDIR_H
