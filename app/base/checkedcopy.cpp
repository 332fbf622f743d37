#include "base/checkedcopy.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// The fault point of the last step (see the header): read at every call, so
// that a test can set and clear it while the program runs.
bool lastStepRefused(const QString &target)
{
    const QString name = qEnvironmentVariable("KELO_FAIL_COPY_INTO");
    return !name.isEmpty() && QFileInfo(target).fileName() == name;
}

} // namespace

bool CheckedCopy::replaceFile(const QString &source, const QString &target, QString *error,
                              const std::function<bool()> &sourceUnchanged)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString());

    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return fail(out.errorString());

    char block[64 * 1024];
    for (;;) {
        const qint64 n = in.read(block, sizeof block);
        if (n < 0) {
            out.cancelWriting();
            return fail(in.errorString());
        }
        if (n == 0)
            break;
        if (out.write(block, n) != n) {
            out.cancelWriting();
            return fail(out.errorString());
        }
    }
    // The last block may still sit in the buffer: a full disk shows when it
    // is flushed, and the commit would not look at a failed flush.
    if (!out.flush()) {
        const QString why = out.errorString();
        out.cancelWriting();
        return fail(why);
    }
    if (sourceUnchanged && !sourceUnchanged()) {
        out.cancelWriting();
        return fail(QStringLiteral("the file changed while it was copied"));
    }
    // A commit that fails leaves the target as it was and removes the copy.
    // The caller must hear of it, or last week's backup or the database in
    // use would pass for the copy just made: the fault point stands here.
    if (lastStepRefused(target))
        out.cancelWriting();
    if (!out.commit())
        return fail(out.errorString());
    return true;
}
