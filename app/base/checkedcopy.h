#ifndef CHECKEDCOPY_H
#define CHECKEDCOPY_H

#include <QString>

// Replaces a file with a copy of another one, so that the target is never
// left half written: the copy goes to a temporary file beside the target,
// which takes the target's place only once it is complete. Backups and the
// restore of a database both rely on that.
class CheckedCopy
{
public:
    // On any failure the target is left as it was and *error (when given)
    // tells why.
    static bool replaceFile(const QString &source, const QString &target,
                            QString *error = nullptr);
};

#endif // CHECKEDCOPY_H
