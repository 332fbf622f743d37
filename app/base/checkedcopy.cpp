#include "base/checkedcopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

// The fault point of the last step (see the header): read at every call, so
// that a test can set and clear it while the program runs.
bool lastStepRefused(const QString &target)
{
    const QString name = qEnvironmentVariable("KELO_FAIL_COPY_INTO");
    return !name.isEmpty() && QFileInfo(target).fileName() == name;
}

// The whole source into `out`; false with *why on a failure.
bool copyInto(QFile &in, QFileDevice &out, QString *why)
{
    char block[64 * 1024];
    for (;;) {
        const qint64 n = in.read(block, sizeof block);
        if (n < 0) {
            *why = in.errorString();
            return false;
        }
        if (n == 0)
            break;
        if (out.write(block, n) != n) {
            *why = out.errorString();
            return false;
        }
    }
    // The last block may still sit in the buffer: a full disk shows when it
    // is flushed.
    if (!out.flush()) {
        *why = out.errorString();
        return false;
    }
    return true;
}

// A copy that must be looked at before it takes the target's place needs a
// name to be opened by, which the save file does not give: a temporary file
// of its own beside the target, renamed over it once whole and looked at.
bool replaceThroughNamedCopy(QFile &in, const QString &target, QString *why,
                             const std::function<bool()> &sourceUnchanged,
                             const CheckedCopy::CopyCheck &copyCheck)
{
    const QFileInfo info(target);
    QTemporaryFile out(info.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(info.fileName())));
    if (!out.open()) {
        *why = out.errorString();
        return false;
    }
    if (!copyInto(in, out, why))
        return false;
#ifdef Q_OS_UNIX
    // on disk before its name is the target's, as the save file does it
    if (::fsync(out.handle()) != 0) {
        *why = QStringLiteral("the copy could not be written to the disk");
        return false;
    }
#endif
    if (sourceUnchanged && !sourceUnchanged()) {
        *why = QStringLiteral("the file changed while it was copied");
        return false;
    }
    if (!copyCheck(out.fileName(), why))
        return false;
    if (lastStepRefused(target)) {
        *why = QStringLiteral("rename refused");
        return false;
    }
    // the target's permissions, not the private ones of a temporary file
    const QFileDevice::Permissions permissions = info.exists()
        ? QFile::permissions(target)
        : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    out.setPermissions(permissions);
    out.close();
    if (std::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        *why = QStringLiteral("rename refused");
        return false;
    }
    out.setAutoRemove(false);
    return true;
}

} // namespace

bool CheckedCopy::replaceFile(const QString &source, const QString &target, QString *error,
                              const std::function<bool()> &sourceUnchanged, const CopyCheck &copyCheck)
{
    QString why;
    auto fail = [error, &why]() {
        if (error)
            *error = why;
        return false;
    };

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        why = in.errorString();
        return fail();
    }
    if (copyCheck)
        return replaceThroughNamedCopy(in, target, &why, sourceUnchanged, copyCheck) || fail();

    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        why = out.errorString();
        return fail();
    }
    if (!copyInto(in, out, &why)) {
        out.cancelWriting();
        return fail();
    }
    if (sourceUnchanged && !sourceUnchanged()) {
        out.cancelWriting();
        why = QStringLiteral("the file changed while it was copied");
        return fail();
    }
    // A commit that fails leaves the target as it was and removes the copy.
    // The caller must hear of it, or last week's backup or the database in
    // use would pass for the copy just made: the fault point stands here.
    if (lastStepRefused(target))
        out.cancelWriting();
    if (!out.commit()) {
        why = out.errorString();
        return fail();
    }
    return true;
}

bool CheckedCopy::moveInto(const QString &made, const QString &target, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (lastStepRefused(target))
        return fail(QStringLiteral("rename refused"));
#ifdef Q_OS_WIN
    if (!MoveFileExW(reinterpret_cast<const wchar_t *>(made.utf16()), reinterpret_cast<const wchar_t *>(target.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(QStringLiteral("rename failed (error %1)").arg(GetLastError()));
#else
    // The file replaced is held open across the rename and let go on a
    // thread of its own: its last name gone, freeing its blocks takes the
    // time of its size (80 ms for 180 MB here), which the caller, the
    // window's thread, does not wait for.
    const int replaced = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC);
    // rename(2) replaces the target in one step: whoever opens it finds the
    // old file or the new one
    if (std::rename(QFile::encodeName(made).constData(), QFile::encodeName(target).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        if (replaced >= 0)
            ::close(replaced);
        return fail(why);
    }
    if (replaced >= 0)
        std::thread([replaced]() { ::close(replaced); }).detach();
#endif
    return true;
}
