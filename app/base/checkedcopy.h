#ifndef CHECKEDCOPY_H
#define CHECKEDCOPY_H

#include <QString>

#include <functional>

// Replaces a file with a copy of another one, so that the target is never
// left half written: the copy goes to a temporary file beside the target,
// which takes the target's place only once it is complete. Backups and the
// restore of a database both rely on that.
//
// The last step, the complete copy taking the target's place, can fail on
// its own (a target held open by another program, a folder that refuses
// the rename). To prove that such a failure is reported and leaves the
// target alone, the environment variable KELO_FAIL_COPY_INTO=name makes that
// step fail for every target whose file name is name: the copy is made in
// full and then thrown away. Without the variable nothing happens.
class CheckedCopy
{
public:
    // Asked with the path of the complete copy before it takes the target's
    // place: false (with *why) throws the copy away.
    using CopyCheck = std::function<bool(const QString &copy, QString *why)>;

    // On any failure the target is left as it was and *error (when given)
    // tells why. `sourceUnchanged`, when given, is asked once the copy is
    // complete, before it takes the target's place: false (the source was
    // written meanwhile, the copy may mix two states) throws the copy away.
    // `copyCheck`, when given, is asked after it.
    static bool replaceFile(const QString &source, const QString &target,
                            QString *error = nullptr,
                            const std::function<bool()> &sourceUnchanged = {},
                            const CopyCheck &copyCheck = {});

    // Puts a complete file made beside the target in the target's place in
    // one rename, the target replaced whole or left as it was; the same
    // fault point as the copy's last step. On failure `made` stays where
    // it is and *error (when given) tells why.
    static bool moveInto(const QString &made, const QString &target, QString *error = nullptr);
};

#endif // CHECKEDCOPY_H
